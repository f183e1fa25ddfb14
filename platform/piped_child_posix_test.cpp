#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "client/helper/nmprotocol/protocol.h"
#include "platform/piped_child.h"
#include "platform/process.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

// Child: reports its open descriptors and where standard error goes, then ends.
const unit_child::Register kDescriptorChild("piped-descriptors", [](int, char**) {
  nlohmann::json fds = nlohmann::json::array();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::stoi(entry.path().filename().string());
    // The listing's own descriptor is the only one that may not resolve any more.
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string().rfind("/proc/", 0) != 0) fds.push_back(fd);
  }
  auto err = std::filesystem::read_symlink("/proc/self/fd/2", ec);
  (void)nmprotocol::WriteMessage(nlohmann::json{{"fds", fds}, {"stderr", err.string()}}.dump(),
                                 StdOut());
  return 0;
});

TEST(SpawnWithPipes, ChildGetsOnlyItsThreeStandardStreams) {
  // A descriptor that any exec would keep: opened without close-on-exec.
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);
  auto child = SpawnWithPipes(ExecutablePath().value_or(""), {"--child", "piped-descriptors"});
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  auto report = nmprotocol::ReadMessage(child->from_child.Get());
  ASSERT_TRUE(report && *report);
  auto parsed = nlohmann::json::parse(**report);
  EXPECT_EQ(parsed["stderr"], "/dev/null");
  EXPECT_EQ(parsed["fds"], nlohmann::json({0, 1, 2})) << **report;
}

}  // namespace
}  // namespace platform
