// Starts that fail in the child, after the fork, on POSIX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process/start.h"

namespace platform {
namespace {

// With no descriptor left for the child's own copies (a descriptor limit that the parent only
// just fits in), the start fails with the system's reason and leaves no process: a child that
// ended without a word would pass for the program's own end (the crash watch would hand its
// status on as the copy's instead of going on unwatched).
TEST(StartProgram, NoDescriptorLeftInTheChildIsAFailedStart) {
  int program = ::open("/bin/true", O_PATH | O_CLOEXEC);
  ASSERT_GE(program, 0);
  // The two lowest free descriptors, which the report pipe will take: every one below the
  // higher of them is taken by then.
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ::close(first);
  ::close(second);
  StartPlan plan;
  plan.program = "/bin/true";
  plan.program_file = program;
  plan.name = "true";
  plan.input = 0;
  plan.output = 1;
  plan.error = 2;
  plan.context = "start /bin/true";
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The report pipe's two ends, and not one more.
  struct rlimit tight = limit;
  tight.rlim_cur = static_cast<rlim_t>(std::max(first, second) + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto started = StartProgram(plan);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ::close(program);
  ASSERT_FALSE(started.has_value()) << "the child ended as if it were the program";
  EXPECT_EQ(started.error().SystemCode(), EMFILE) << started.error().text;
  EXPECT_TRUE(started.error().text.starts_with("start /bin/true: ")) << started.error().text;
}

}  // namespace
}  // namespace platform
