#include "platform/base/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace platform {
namespace {

// The relay writes a first message at once only when the pipe to the child holds it whole: a
// write of the capacity into an empty pipe must return while nobody reads.
TEST(PipeCapacity, AnEmptyPipeTakesThatManyBytesWithoutAReader) {
  auto pipe = CreatePipe();
  ASSERT_TRUE(pipe) << pipe.error().text;
  auto capacity = PipeCapacity(pipe->write.Get());
  ASSERT_TRUE(capacity) << capacity.error().text;
  // The program asks for 1 MiB; a system that refuses still gives the usual 64 KiB or a few
  // pages at the least.
  EXPECT_GE(*capacity, size_t{4096});
  EXPECT_LE(*capacity, size_t{1} << 20);
  const std::string fill(*capacity, 'f');
  auto written = std::async(std::launch::async,
                            [&] { return static_cast<bool>(WriteAll(pipe->write.Get(), fill)); });
  ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "a write of the capacity waited for the reader";
  EXPECT_TRUE(written.get());
  // One byte more, written while the reader takes everything.
  auto more = std::async(std::launch::async,
                         [&] { return static_cast<bool>(WriteAll(pipe->write.Get(), "m")); });
  std::string read(*capacity + 1, '\0');
  size_t got = 0;
  while (got < read.size()) {
    auto n = Read(pipe->read.Get(), read.data() + got, read.size() - got);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  EXPECT_TRUE(more.get());
  EXPECT_EQ(read, fill + "m");
}

TEST(PipeCapacity, FailsForWhatIsNotAPipe) { EXPECT_FALSE(PipeCapacity(kInvalidHandle)); }

}  // namespace
}  // namespace platform
