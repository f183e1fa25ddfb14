#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Subprocess Subprocess::Start(const Options& options) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::map<std::string, std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string entry = *p;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The program starts with the file-size signal at its default, as a browser starts it: this
  // process ignores it (the platform layer it links does), and an ignored signal would stay
  // ignored across the exec, hiding a program that does not handle the limit itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  Subprocess p;
  int rc = posix_spawnp(&p.pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
  }
  p.in_ = in[1];
  p.out_ = out[0];
  p.err_ = err[0];
  if (!options.capture_stderr) {
    close(p.err_);
    p.err_ = -1;
  }
  return p;
}

Subprocess::Subprocess(Subprocess&& o) noexcept
    : pid_(o.pid_),
      in_(o.in_),
      out_(o.out_),
      err_(o.err_),
      err_text_(std::move(o.err_text_)),
      reaped_(o.reaped_),
      status_(o.status_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
  o.reaped_ = true;
}

Subprocess::~Subprocess() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Subprocess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Subprocess::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::string Subprocess::ReadStdout(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string out;
  char buffer[65536];
  while (out.size() < n) {
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int count = err_ >= 0 ? 2 : 1;
    int r = poll(fds, static_cast<nfds_t>(count), RemainingMs(deadline));
    if (r <= 0) break;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t got = read(err_, buffer, sizeof buffer);
      if (got > 0)
        err_text_.append(buffer, static_cast<size_t>(got));
      else {
        close(err_);
        err_ = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t got = read(out_, buffer, std::min(sizeof buffer, n - out.size()));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
  }
  return out;
}

void Subprocess::Kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

Subprocess::Result Subprocess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Result result;
  char buffer[65536];
  while (out_ >= 0 || err_ >= 0) {
    struct pollfd fds[2];
    nfds_t count = 0;
    int out_index = -1, err_index = -1;
    if (out_ >= 0) {
      out_index = static_cast<int>(count);
      fds[count++] = {out_, POLLIN, 0};
    }
    if (err_ >= 0) {
      err_index = static_cast<int>(count);
      fds[count++] = {err_, POLLIN, 0};
    }
    int r = poll(fds, count, RemainingMs(deadline));
    if (r == 0) {
      result.timed_out = true;
      Kill(SIGKILL);
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out_index >= 0 && fds[out_index].revents) {
      ssize_t got = read(out_, buffer, sizeof buffer);
      if (got > 0)
        result.out.append(buffer, static_cast<size_t>(got));
      else {
        close(out_);
        out_ = -1;
      }
    }
    if (err_index >= 0 && fds[err_index].revents) {
      ssize_t got = read(err_, buffer, sizeof buffer);
      if (got > 0)
        err_text_.append(buffer, static_cast<size_t>(got));
      else {
        close(err_);
        err_ = -1;
      }
    }
  }
  if (!reaped_) {
    // The output may close before the process ends (or a grandchild may hold it open).
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() >= deadline) {
        result.timed_out = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(2000);
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.status = status_;
  result.err = err_text_;
  return result;
}

Subprocess::Result RunCommand(const Subprocess::Options& options, std::string_view input,
                              std::chrono::milliseconds timeout) {
  Subprocess p = Subprocess::Start(options);
  // Small inputs fit the pipe; larger ones are fed by the test itself through Write.
  p.Write(input);
  p.CloseStdin();
  return p.Wait(timeout);
}

}  // namespace e2e
