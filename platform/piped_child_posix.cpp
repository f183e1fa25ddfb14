#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/piped_child.h"

extern char** environ;

namespace platform {
namespace {

// posix_spawn's set-up objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Expected<PipedChild> SpawnWithPipes(const std::string& program,
                                    const std::vector<std::string>& args) {
  // Both pipes are close-on-exec; the file actions place the child's ends on 0 and 1.
  auto input = CreatePipe();
  if (!input) return Fail(input.error());
  auto output = CreatePipe();
  if (!output) return Fail(output.error());

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_adddup2(&setup.actions, static_cast<int>(input->read.Get()), 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, static_cast<int>(output->write.Get()), 1);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever else is open without close-on-exec (a library's socket, say) stays here: only
  // the three standard streams reach the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // This process ignores SIGPIPE (its writes report a gone reader instead), and an ignored
  // signal would stay ignored across exec; the child starts with the default and no mask.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &no_mask);
  if (rc == 0) {
    rc =
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc != 0) return Fail(SystemError(rc, "prepare " + program));

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn (not posix_spawnp): the path is used as given. glibc reports a failed exec
  // (missing file, no permission, not a program) here rather than in the child.
  rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return Fail(SystemError(rc, "start " + program));

  // The child has its own copies of these ends now. Closing ours is what lets each side see
  // the other go: the child's output ends only when no writer is left, so a writing end kept
  // here would hide the child's end from the relay; and with our reading end of its input
  // gone, writes to a child that has ended fail instead of filling the pipe.
  input->read.Reset();
  output->write.Reset();

  PipedChild child;
  child.to_child = std::move(input->write);
  child.from_child = std::move(output->read);
  child.pid = static_cast<long>(pid);
  return child;
}

}  // namespace platform
