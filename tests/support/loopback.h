// The fake storage endpoint, the CONNECT proxy that routes the program's storage host to it, and
// the proxy settings that send the program there, made once for a whole test suite (under Wine
// the settings are registry writes, so they are not made per test).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace e2e
