#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/process/start.h"
#include "tests/temp_dir.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

// Child: writes the arguments after its mode, one a line, and ends.
const unit_child::Register kEchoChild("start-echo", [](int argc, char** argv) {
  std::string out;
  for (int i = 3; i < argc; ++i) out += std::string(argv[i]) + "\n";
  return WriteAll(StdOut(), out) ? 0 : 1;
});

struct StartRun {
  Expected<StartedProgram> started;
  std::string out;  // The child's whole output.
};

// Starts this test binary in a child mode with its output on a pipe, reads that to its end and
// collects the child.
StartRun startAndRead(const std::string& program, std::vector<std::string> args) {
  auto null_device = OpenNullDevice();
  auto pipe = CreatePipe();
  if (!null_device || !pipe) return {Fail("no pipe"), ""};
  StartPlan plan;
  plan.program = program;
  plan.name = program;
  plan.args = std::move(args);
  plan.input = null_device->Get();
  plan.output = pipe->write.Get();
  plan.error = null_device->Get();
  plan.context = "start " + program;
  StartRun run{StartProgram(plan), ""};
  pipe->write.Reset();
  if (!run.started) return run;
  char buffer[4096];
  for (int reads = 0; reads < 1000; ++reads) {
    auto n = Read(pipe->read.Get(), buffer, sizeof buffer);
    if (!n || *n == 0) break;
    run.out.append(buffer, *n);
  }
  ::waitpid(static_cast<pid_t>(run.started->pid), nullptr, 0);
  return run;
}

// The mask of one line of /proc/<pid>/status ("SigBlk:\t0000000000000000").
unsigned long long maskOf(const std::string& report, const std::string& field) {
  auto at = report.find(field + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::strtoull(report.c_str() + at + field.size() + 1, nullptr, 16);
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

void handler(int) {}

TEST(StartProgram, TheChildGetsDefaultSignalsAndAnEmptyMask) {
  // As the program runs: SIGPIPE ignored, handlers of its own (the crash handler's), signals
  // blocked on the starting thread. None of it may reach the new program, and no handler of
  // this process may run in the child before its exec.
  struct sigaction caught {};
  caught.sa_handler = handler;
  sigemptyset(&caught.sa_mask);
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction old_usr1 {
  }, old_pipe{};
  ::sigaction(SIGUSR1, &caught, &old_usr1);
  ::sigaction(SIGPIPE, &ignored, &old_pipe);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  // cat sets no signal of its own: its status shows what it was started with. (This test
  // binary would not do: the program's own code ignores SIGPIPE as it starts.)
  StartRun run = startAndRead("/bin/cat", {"/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ASSERT_TRUE(run.started.has_value()) << run.started.error().text;
  ASSERT_NE(run.out.find("SigCgt:"), std::string::npos) << run.out;
  EXPECT_EQ(maskOf(run.out, "SigBlk"), 0u) << run.out;
  EXPECT_EQ(maskOf(run.out, "SigIgn") & bit(SIGPIPE), 0u) << run.out;
  EXPECT_EQ(maskOf(run.out, "SigCgt") & bit(SIGUSR1), 0u) << run.out;
}

TEST(StartProgram, TellsWhyTheExecFailed) {
  // The reason comes from the child, after its exec failed: the caller gets that errno.
  testing_support::ScopedTempDir dir;
  const std::string not_a_program = dir.path() + "/not-a-program";
  const std::string not_executable = dir.path() + "/not-executable";
  std::ofstream(not_a_program) << "this is not a program\n";
  ::chmod(not_a_program.c_str(), 0755);
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  const std::string script = dir.path() + "/no-interpreter";
  std::ofstream(script) << "#!" << dir.path() << "/missing-interpreter\n";
  ::chmod(script.c_str(), 0755);
  struct Case {
    std::string program;
    int error;
  };
  for (const Case& c : {Case{not_a_program, ENOEXEC}, Case{not_executable, EACCES},
                        Case{dir.path(), EACCES}, Case{script, ENOENT}}) {
    SCOPED_TRACE(c.program);
    StartRun run = startAndRead(c.program, {});
    ASSERT_FALSE(run.started.has_value());
    EXPECT_EQ(run.started.error().SystemCode(), c.error) << run.started.error().text;
    EXPECT_EQ(run.started.error().text.rfind("start " + c.program + ": ", 0), 0u)
        << run.started.error().text;
  }
}

TEST(StartProgram, StartsFromSeveralThreadsAtOnceWhileOthersAllocate) {
  // The child runs in this process's memory until its exec while the other threads go on: it
  // must take no lock that one of them may hold (the allocator's) and change nothing of theirs.
  std::atomic<bool> stop{false};
  std::vector<std::thread> allocators;
  for (int i = 0; i < 2; ++i) {
    allocators.emplace_back([&stop] {
      for (size_t size = 4096; !stop; size = (size * 7) % 65536 + 4096) {
        auto block = std::make_unique<std::vector<char>>(size, 'x');
        block.reset();
      }
    });
  }
  constexpr int kThreads = 4;
  constexpr int kStarts = 15;
  std::atomic<int> right{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < kStarts; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        StartRun run = startAndRead(ExecutablePath().value_or(""), {"--child", "start-echo", word});
        if (!run.started) {
          failures[t] = run.started.error().text;
        } else if (run.out == word + "\n") {
          ++right;
        } else {
          failures[t] = "child " + word + " wrote " + run.out;
        }
      }
    });
  }
  for (auto& starter : starters) starter.join();
  stop = true;
  for (auto& allocator : allocators) allocator.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(right, kThreads * kStarts);
}

}  // namespace
}  // namespace platform
