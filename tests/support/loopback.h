// The fake storage endpoint, the CONNECT proxy that routes the program's storage host to it, and
// the proxy settings that send the program there, made once for a whole test suite (under Wine
// the settings are registry writes, so they are not made per test).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/storage_server.h"

namespace e2e {

class LoopbackStorageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    storage_ = new FakeStorage();
    proxy_ = new ConnectProxy(storage_->port());
    route_ = new ProxyRoute(*proxy_);
  }
  static void TearDownTestSuite() {
    delete route_;
    delete proxy_;
    delete storage_;
    route_ = nullptr;
    proxy_ = nullptr;
    storage_ = nullptr;
  }

  static inline FakeStorage* storage_ = nullptr;
  static inline ConnectProxy* proxy_ = nullptr;
  static inline ProxyRoute* route_ = nullptr;
};

// The version message for a version, as a frame.
inline std::string VersionMessage(const std::string& version) {
  std::string escaped;
  for (char c : version) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return Frame(R"({"command":"version","expected":")" + escaped + R"("})");
}

// The final message the program writes for a code name.
inline std::string FinalMessage(const std::string& code_name) {
  return R"({"bootstrapError":")" + code_name + "\"}";
}

// Reads one frame from the program's standard output; nothing at its end or after `timeout`.
inline std::optional<std::string> ReadFrame(
    Subprocess& host, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::string header = host.ReadStdout(4, timeout);
  if (header.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  std::string body = host.ReadStdout(n, timeout);
  if (body.size() < n) return std::nullopt;
  return body;
}

// A suite of browser launches that look into one test home's cache folder: where a version's
// binary lies, what else is in its folder, what the log says, and how a launch ended.
class CacheFolderTest : public LoopbackStorageTest {
 protected:
  std::string VersionFolder(const std::string& version) const {
    return home_.CacheFolder() + "/binary/" + version;
  }
  std::string BinaryPath(const std::string& version) const {
    return VersionFolder(version) + "/corvadesk-" + storage_->DigestOf(version).substr(0, 10) +
           ".exe";
  }
  std::string BinaryName(const std::string& version) const {
    return std::filesystem::path(BinaryPath(version)).filename().string();
  }
  // The names in the version folder (no temporary file may stay behind).
  std::vector<std::string> FolderEntries(const std::string& version) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(VersionFolder(version), ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Log lines from `from` on that hold this level and message.
  int CountLog(const std::string& level, const std::string& message, size_t from = 0) const {
    auto lines = ReadLines(home_.LogFile());
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(" level=" + level + " msg=\"" + message) != std::string::npos) ++n;
    return n;
  }
  size_t LogSize() const { return ReadLines(home_.LogFile()).size(); }

  static void ExpectFailure(const Subprocess::Result& result, int status, const char* name) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, status) << result.err;
    auto frames = Frames(result.out);
    ASSERT_EQ(frames.size(), 1u) << result.out;
    EXPECT_EQ(frames[0], FinalMessage(name));
  }
  static void ExpectSuccess(const Subprocess::Result& result) {
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& frame : Frames(result.out))
      EXPECT_EQ(frame.find("bootstrapError"), std::string::npos) << frame;
  }

  TestHome home_;
};

}  // namespace e2e
