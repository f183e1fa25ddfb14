#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/helper/nmprotocol/protocol.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/piped_child.h"
#include "platform/process/process.h"
#include "tests/temp_dir.h"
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

TEST(OpenProgramFile, InAHeldFolderTakesOnlyAFileOfItsOwnName) {
  testing_support::ScopedTempDir dir;
  std::filesystem::create_directory(dir.Join("other"));
  {
    std::FILE* f = std::fopen(dir.Join("client").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\n", f);
    std::fclose(f);
  }
  std::filesystem::copy_file(dir.Join("client"), dir.Join("other/client"));
  std::filesystem::create_symlink(dir.Join("other/client"), dir.Join("link"));
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_TRUE(OpenProgramFile(*folder, "client"));
  // A link is refused even when it leads to a file; so is a missing name.
  EXPECT_FALSE(OpenProgramFile(*folder, "link"));
  EXPECT_FALSE(OpenProgramFile(*folder, "missing"));
  // The folder is the one held, whatever its path names by now.
  std::filesystem::rename(dir.path(), dir.path() + ".away");
  std::filesystem::create_directory_symlink(dir.path() + ".away/other", dir.path());
  auto held = OpenProgramFile(*folder, "client");
  ASSERT_TRUE(held);
  auto id = FileIdOf(held->Get());
  auto there = OpenFile(dir.path() + ".away/client", OpenMode::kRead);
  ASSERT_TRUE(id && there);
  EXPECT_EQ(*id, *FileIdOf(there->Get()));
  std::filesystem::remove(dir.path());
  std::filesystem::rename(dir.path() + ".away", dir.path());
}

TEST(SpawnWithPipes, ChildGetsOnlyItsThreeStandardStreams) {
  // A descriptor that any exec would keep: opened without close-on-exec.
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);
  const std::string self = ExecutablePath().value_or("");
  // The held program file, even when it is not close-on-exec, stays behind too.
  int held = ::open(self.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  for (bool from_held : {false, true}) {
    auto child = from_held ? SpawnWithPipes(held, self, {"--child", "piped-descriptors"})
                           : SpawnWithPipes(self, {"--child", "piped-descriptors"});
    ASSERT_TRUE(child.has_value()) << child.error().text;
    auto report = nmprotocol::ReadMessage(child->from_child.Get());
    ASSERT_TRUE(report && *report);
    auto parsed = nlohmann::json::parse(**report);
    EXPECT_EQ(parsed["stderr"], "/dev/null");
    EXPECT_EQ(parsed["fds"], nlohmann::json({0, 1, 2})) << **report;
  }
  ::close(held);
  ::close(leak[0]);
  ::close(leak[1]);
}

TEST(SpawnWithPipes, StartsWithoutStandardStreamsOfItsOwn) {
  // This process without 0, 1 and 2: the pipes then take those numbers (the child's input on
  // 0 and 1, its output's writing end on 2), and the child must still get each end in its
  // place, none of them closed at the exec.
  const std::string self = ExecutablePath().value_or("");
  auto held = OpenProgramFile(self);
  ASSERT_TRUE(held.has_value());
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  auto child = SpawnWithPipes(held->Get(), self, {"--child", "piped-descriptors"});
  // Our own ends move out of the way before the standard streams come back.
  if (child) {
    for (UniqueHandle* end : {&child->to_child, &child->from_child})
      end->Reset(::fcntl(static_cast<int>(end->Get()), F_DUPFD_CLOEXEC, 10));
  }
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ASSERT_TRUE(child.has_value()) << child.error().text;
  auto report = nmprotocol::ReadMessage(child->from_child.Get());
  ASSERT_TRUE(report && *report);
  auto parsed = nlohmann::json::parse(**report);
  EXPECT_EQ(parsed["stderr"], "/dev/null");
  EXPECT_EQ(parsed["fds"], nlohmann::json({0, 1, 2})) << **report;
}

// Everything the child writes, up to the end of its output.
std::string readAll(const PipedChild& child) {
  std::string out;
  char buffer[4096];
  for (int reads = 0; reads < 1000; ++reads) {
    auto n = Read(child.from_child.Get(), buffer, sizeof buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

TEST(SpawnWithPipes, StartsAHeldScriptAndNotWhatWasPutAtItsPathSince) {
  // Removed by the program's own link-safe routine, on every way out of the test.
  testing_support::ScopedTempDir dir;
  const std::string script = dir.Join("corvadesk-0123456789.exe");
  const std::string other = dir.Join("other");
  auto write = [](const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  // The script tells its arguments and what its descriptors beyond the standard three name.
  write(script,
        "#!/bin/sh\n"
        "printf 'held script:%s:%s' \"$1\" \"$2\"\n"
        "for fd in /proc/$$/fd/*; do [ \"${fd##*/}\" -gt 2 ] && printf ' %s' \"$(readlink $fd)\"; "
        "done\n"
        "exit 0\n");
  // A descriptor that any exec would keep: it must not reach the script.
  const std::string leak_path = dir.Join("leak-marker");
  int leak = ::open(leak_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(leak, 0);
  write(other, "#!/bin/sh\nprintf 'replaced'\n");

  for (bool from_held : {true, false}) {
    SCOPED_TRACE(from_held ? "held" : "by path");
    auto held = OpenProgramFile(script);
    ASSERT_TRUE(held.has_value()) << held.error().text;
    auto child = from_held ? SpawnWithPipes(held->Get(), script, {"one", "two words"})
                           : SpawnWithPipes(script, {"one", "two words"});
    ASSERT_TRUE(child.has_value()) << child.error().text;
    child->to_child.Reset();
    // The interpreter reads the script through a descriptor of the held file, and nothing else
    // of this process reaches it.
    std::string out = readAll(*child);
    EXPECT_EQ(out.rfind("held script:one:two words", 0), 0u) << out;
    EXPECT_EQ(out.find("leak-marker"), std::string::npos) << out;
  }

  // Replaced at its path once held: the held file still starts.
  auto held = OpenProgramFile(script);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(::rename(other.c_str(), script.c_str()), 0);
  auto child = SpawnWithPipes(held->Get(), script, {"again", "x"});
  ASSERT_TRUE(child.has_value()) << child.error().text;
  child->to_child.Reset();
  EXPECT_EQ(readAll(*child).rfind("held script:again:x", 0), 0u);

  // A script whose interpreter is missing fails as a missing file does.
  write(other, "#!/no/such/interpreter\n");
  auto missing = SpawnWithPipes(other, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("no such file"), std::string::npos) << missing.error().text;
  ::close(leak);
}

}  // namespace
}  // namespace platform
