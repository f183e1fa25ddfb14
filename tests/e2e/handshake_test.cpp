// A browser launch up to the end of the version handshake: codes, final message, log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

struct HandshakeCase {
  const char* name;
  std::string input;  // Bytes on standard input, then it closes.
  int status;
  std::string final_message;  // The one frame on standard output; empty for none.
  std::string stderr_prefix;
};

class Handshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, EndsWithItsCodeAndFinalMessage) {
  const HandshakeCase& c = GetParam();
  RecordFault(
      std::string("hostile first message: ") + c.name,
      "exit status " + std::to_string(c.status) + ", one final message, a standard-error line");
  TestHome home;
  auto result = RunHost(home, {BrowserLaunchArgs()}, c.input);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, c.status) << result.err;
  std::string rest;
  auto frames = Frames(result.out, &rest);
  EXPECT_TRUE(rest.empty());
  if (c.final_message.empty()) {
    EXPECT_TRUE(frames.empty());
  } else {
    ASSERT_EQ(frames.size(), 1u) << result.out;
    EXPECT_EQ(frames[0], c.final_message);
  }
  EXPECT_EQ(result.err.compare(0, c.stderr_prefix.size(), c.stderr_prefix), 0) << result.err;
  EXPECT_EQ(result.err.back(), '\n');
}

const std::string kCode1 = R"({"bootstrapError":"CannotReadInitialVersionCommand"})";

INSTANTIATE_TEST_SUITE_P(
    Launch, Handshake,
    testing::Values(
        HandshakeCase{"StdinClosedAtOnce", "", 1, kCode1, "Error parsing message: "},
        HandshakeCase{"NotJson", Frame("hello"), 1, kCode1, "Error parsing message: "},
        HandshakeCase{"TrailingData", Frame(R"({"command":"version","expected":"1"} x)"), 1, kCode1,
                      "Error parsing message: "},
        HandshakeCase{"IdOutOfRange",
                      Frame(R"({"id":2147483648,"command":"version","expected":"1"})"), 1, kCode1,
                      "Error parsing message: "},
        HandshakeCase{"IdWithFraction", Frame(R"({"id":1.5,"command":"version","expected":"1"})"),
                      1, kCode1, "Error parsing message: "},
        HandshakeCase{"CutShortFrame", std::string("\x10\0\0\0{\"a\"", 8), 1, kCode1,
                      "Error reading message, stopping early: "},
        HandshakeCase{"CapitalVersion", Frame(R"({"command":"Version","expected":"1"})"), 2,
                      R"({"bootstrapError":"InitialMessageNotVersionCommand"})",
                      "Not a version message"},
        HandshakeCase{"NoExpected", Frame(R"({"command":"version"})"), 3,
                      R"({"bootstrapError":"EmptyExpectedVersion"})", "Empty expected version"},
        HandshakeCase{"EmptyExpected", Frame(R"({"command":"version","expected":""})"), 3,
                      R"({"bootstrapError":"EmptyExpectedVersion"})", "Empty expected version"}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

// First messages of about 60 MiB, as a hostile or broken extension could send: wide (many small
// values, or many keys) and deep. Each is refused with code 1 and its line, or read to the
// end, without running out of memory in the 32-bit build.
struct HugeCase {
  const char* name;
  std::string (*make)();
  int status;
  std::string final_message;
  std::string stderr_line;
};

constexpr size_t kHugeSize = 60u << 20;

std::string Repeated(std::string_view head, std::string_view unit, std::string_view tail) {
  std::string text(head);
  text.reserve(kHugeSize + head.size() + tail.size() + unit.size());
  while (text.size() < kHugeSize) text += unit;
  text += tail;
  return text;
}

class HugeFirstMessage : public testing::TestWithParam<HugeCase> {};

TEST_P(HugeFirstMessage, EndsWithItsCodeAndLine) {
  const HugeCase& c = GetParam();
  RecordFault(std::string("huge first message (60 MiB): ") + c.name,
              "exit status " + std::to_string(c.status) +
                  ", one final message, its standard-error line, no crash");
  TestHome home;
  auto result = RunHost(home, {BrowserLaunchArgs()}, Frame(c.make()));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, c.status) << result.err.substr(0, 2000);
  std::string rest;
  auto frames = Frames(result.out, &rest);
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(frames.size(), 1u) << result.out.substr(0, 200);
  EXPECT_EQ(frames[0], c.final_message);
  EXPECT_EQ(result.err, c.stderr_line);
}

INSTANTIATE_TEST_SUITE_P(
    Launch, HugeFirstMessage,
    testing::Values(
        HugeCase{"EmptyObjects", [] { return Repeated("[", "{},", "{}]"); }, 1, kCode1,
                 "Error parsing message: cannot decode array into a version message\n"},
        HugeCase{"Numbers", [] { return Repeated("[", "1,", "1]"); }, 1, kCode1,
                 "Error parsing message: cannot decode array into a version message\n"},
        HugeCase{"OpenBrackets", [] { return Repeated("", "[", ""); }, 1, kCode1,
                 "Error parsing message: JSON nested deeper than 10000 levels\n"},
        HugeCase{"DeepPayload",
                 [] { return Repeated(R"({"command":"version","expected":"1","p":)", "[", ""); }, 1,
                 kCode1, "Error parsing message: JSON nested deeper than 10000 levels\n"},
        HugeCase{"ManyKeys",
                 [] {
                   std::string text = "{";
                   for (int i = 0; text.size() < kHugeSize; ++i)
                     text += "\"k" + std::to_string(i) + "\":{},";
                   return text + R"("command":"Version","expected":"1"})";
                 },
                 2, R"({"bootstrapError":"InitialMessageNotVersionCommand"})",
                 "Not a version message\n"}),
    [](const testing::TestParamInfo<HugeCase>& info) { return info.param.name; });

// An expected version of 60 MiB cannot name a folder: it is refused before any folder or
// request, and neither the log nor standard error repeats it whole.
TEST(Launch, AHugeExpectedVersionIsRefusedInShortLines) {
  RecordFault("huge first message (60 MiB): one expected version of 60 MiB",
              "BinaryNotAvailable before any folder or request; log lines of a few KiB, nothing "
              "on standard error");
  TestHome home;
  auto result = RunHost(home, {BrowserLaunchArgs()},
                        Frame(Repeated(R"({"command":"version","expected":")", "a", "\"}")));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 5) << result.err.substr(0, 2000);
  auto frames = Frames(result.out);
  ASSERT_EQ(frames.size(), 1u) << result.out.substr(0, 200);
  EXPECT_EQ(frames[0], R"({"bootstrapError":"BinaryNotAvailable"})");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(home.CacheFolder() + "/binary"));
  bool refused = false;
  for (const std::string& line : ReadLines(home.LogFile())) {
    EXPECT_LT(line.size(), 3 * 4096u) << line.substr(0, 200);
    if (line.find("level=error msg=\"Expected version cannot name a folder: aaaa") !=
        std::string::npos) {
      refused = true;
      // The message: its 39 bytes of text and the version, which fills the frame up to kHugeSize
      // after the 33 bytes of JSON before it.
      EXPECT_NE(
          line.find("aaa... (cut: " + std::to_string(kHugeSize - 33 + 39) + " bytes in all)\""),
          std::string::npos)
          << line.substr(line.size() - 200);
    }
  }
  EXPECT_TRUE(refused);
}

TEST(Launch, LogFileLinesMatchTheFormat) {
  TestHome home;
  auto result = RunHost(home, {BrowserLaunchArgs()}, Frame(R"({"command":"Version"})"));
  ASSERT_EQ(result.status, 2) << result.err;
  auto lines = ReadLines(home.LogFile());
  ASSERT_GE(lines.size(), 2u);
  const std::regex line_format(
      R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=(info|error|warning|debug) (msg=("[^"]*"|[A-Za-z0-9.-]+) )?)re");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, line_format)) << line;
  std::string cache = home.CacheFolder();
  if (Host().wine)
    cache = "C:\\users\\" + home.path().substr(home.path().rfind('/') + 1) + "\\.corvadesk";
  EXPECT_NE(lines[0].find(" level=info msg=\"Initiliazed env {{com.kelvra.corvadesk "
                          "pjhcnaoblgemdkfipbachnolgjedmkfa .corvadesk} " +
                          cache + " prod 1.0.0}\" "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines.back().find(
                " level=error msg=\"Exiting with InitialMessageNotVersionCommand (code 2)\" "),
            std::string::npos)
      << lines.back();
}

TEST(Launch, CaseFoldedKeysPassAndSecondRunAppends) {
  TestHome home;
  // The handshake passes, so the update follows: it reaches the fake endpoint through the proxy.
  FakeStorage storage;
  storage.PublishFile("1.2.3", Host().sample_client);
  ConnectProxy proxy(storage.port());
  ProxyRoute route(proxy);
  const std::string message =
      R"({"Command":"version","EXPECTED":"1.2.3","id":7,"payload":{"x":1}})";
  auto first = RunHost(home, {BrowserLaunchArgs(), route.Env()}, Frame(message));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.find("bootstrapError"), std::string::npos);
  size_t lines_after_first = ReadLines(home.LogFile()).size();
  auto second = RunHost(home, {BrowserLaunchArgs(), route.Env()}, Frame(message));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_GT(ReadLines(home.LogFile()).size(), lines_after_first);
}

TEST(Launch, LogFolderThatCannotBeCreatedEndsWithStatus1) {
  TestHome home;
  // A file where the log folder should be.
  WriteFile(home.CacheFolder() + "/logs", "in the way");
  auto result =
      RunHost(home, {BrowserLaunchArgs()}, Frame(R"({"command":"version","expected":"1"})"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("Cannot create log file in ", 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace e2e
