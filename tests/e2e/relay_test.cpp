// A browser launch from the first frame to the last: the program fetches the sample client
// binary from the fake storage endpoint, starts it, and relays frames both ways until either
// side ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/helper/bugsnag/crashwatch.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/robustness.h"
#include "tests/support/storage_server.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

constexpr char kVersion[] = "2.4.0";
// Spaces and a member the program does not know: the child must see these very bytes.
const std::string kVersionMessage =
    R"({ "id": 7, "command": "version", "expected": "2.4.0", "payload": {"a": [1, 2]} })";
const std::string kVersionResponse = R"({"version":"2.4.0"})";
const std::string kProtocolError = R"({"bootstrapError":"NativeProtocolError"})";

// The sample client is published for the whole suite, and the program's downloads go to the
// fake endpoint, so that every launch goes the whole road. The endpoint, the proxy and its
// settings (registry writes under Wine) are made once for all tests.
class Relay : public LoopbackStorageTest {
 protected:
  static void SetUpTestSuite() {
    LoopbackStorageTest::SetUpTestSuite();
    storage_->PublishFile(kVersion, Host().sample_client);
  }

  static HostRun Launch(std::vector<std::string> extra_args = {}) {
    HostRun run{BrowserLaunchArgs(), route_->Env()};
    run.args.insert(run.args.end(), extra_args.begin(), extra_args.end());
    return run;
  }

  // Frames other than `last` may only be the child's answer to the version message, which
  // races with the end of the run.
  static void ExpectEndsWith(const std::vector<std::string>& frames, const std::string& last) {
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), last);
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i], kVersionResponse);
  }

  TestHome home_;
};

TEST_F(Relay, BrowserClosingTheInputEndsTheRunWithStatus0) {
  auto result = RunHost(home_, Launch(), Frame(kVersionMessage));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::string rest;
  auto frames = Frames(result.out, &rest);
  EXPECT_EQ(rest, "");
  // The child's answer may or may not have come before the end was seen.
  EXPECT_LE(frames.size(), 1u);
  for (const auto& frame : frames) EXPECT_EQ(frame, kVersionResponse);
  auto lines = ReadLines(home_.LogFile());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" level=info msg=\"No message left, exiting normally\""),
            std::string::npos)
      << lines.back();
}

// Closing its output ends the run even while the child goes on. Wine, though, keeps the pipe
// open until the child ends when the child has a console of its own without a window (as the
// program starts it); there the child ends after closing its output.
std::string CloseCommand() {
  return Host().wine ? R"({"command":"close","count":2,"exit":true})"
                     : R"({"command":"close","count":2})";
}

TEST_F(Relay, ChildSeesTheWholeConversationFirstMessageFirst) {
  Subprocess host = StartHost(home_, Launch());
  // All in one write: the browser's next frames may arrive before the first one is handed on.
  ASSERT_TRUE(host.Write(Frame(kVersionMessage) + Frame(R"({"command":"first"})") + Frame("") +
                         Frame(CloseCommand())));
  const std::vector<std::string> expected = {
      kVersionResponse, Json{{"first", kVersionMessage}}.dump(), "", R"({"n":0})", R"({"n":1})"};
  for (const std::string& want : expected) {
    auto frame = ReadFrame(host);
    ASSERT_TRUE(frame.has_value()) << "waiting for " << want;
    EXPECT_EQ(*frame, want);
  }
  // The child closed its output: the run ends without the browser closing anything.
  auto result = host.Wait(seconds(60));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

struct EndCase {
  const char* name;
  std::string then;  // Sent after the version message.
  bool close_input;  // The browser closes its side after that.
  int status;
  std::string final_message;  // Empty: none.
  std::string stderr_prefix;
};

class RelayEnd : public Relay, public testing::WithParamInterface<EndCase> {};

TEST_P(RelayEnd, EndsWithItsStatus) {
  const EndCase& c = GetParam();
  RecordFault(
      std::string("during the relay: ") + c.name,
      "exit status " + std::to_string(c.status) +
          (c.final_message.empty() ? ", no final message" : ", final message " + c.final_message));
  Subprocess host = StartHost(home_, Launch());
  ASSERT_TRUE(host.Write(Frame(kVersionMessage) + c.then));
  if (c.close_input) host.CloseStdin();
  auto result = host.Wait(seconds(60));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, c.status) << result.err;
  std::string rest;
  auto frames = Frames(result.out, &rest);
  EXPECT_EQ(rest, "");
  if (c.final_message.empty()) {
    for (const auto& frame : frames) EXPECT_EQ(frame, kVersionResponse);
  } else {
    ExpectEndsWith(frames, c.final_message);
  }
  EXPECT_EQ(result.err.rfind(c.stderr_prefix, 0), 0u) << result.err;
  if (!c.stderr_prefix.empty()) {
    EXPECT_EQ(result.err.back(), '\n');
  }
  if (c.status == 13) {
    auto lines = ReadLines(home_.LogFile());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" level=error msg=\"Exiting with NativeProtocolError (code 13)\""),
              std::string::npos)
        << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, RelayEnd,
    testing::Values(
        // The child's exit status is never collected.
        EndCase{"ChildExitsWithStatus5", Frame(R"({"command":"exit","status":5})"), false, 0, "",
                ""},
        EndCase{"ChildCrashes", Frame(R"({"command":"crash"})"), false, 0, "", ""},
        EndCase{"ChildCutsAFrameShort", Frame(R"({"command":"partial"})"), false, 13,
                kProtocolError, "Error reading message, stopping early: "},
        EndCase{"BrowserCutsAFrameShort", std::string("\x10\0\0\0{\"a\"", 8), true, 13,
                kProtocolError, "Error reading message, stopping early: "},
        EndCase{"BrowserCutsALengthShort", std::string("\x10\0", 2), true, 13, kProtocolError,
                "Error reading message, stopping early: "}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// True once the process has ended (a zombie counts: it is not reaped here, so that Wait still
// gives its status), polled for at most `limit`.
bool EndsWithin(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A child that never reads must not keep a browser that has closed its side waiting, whether
// the pipe to the child holds the version message whole or not: task A sees the end of input
// however far the initial message has gone. Each child starts reading only once its release
// file exists, which the test makes when it is done with it. The program's end is its
// process's end: under Wine the console host of a child started without a window holds the
// program's standard error until that child ends.
TEST_F(Relay, ChildThatNeverReadsDoesNotHoldTheEndOfInput) {
  RecordFault("a client that never reads, a version message of 3 MiB, then the browser's end",
              "exit status 0 at the end of input, without waiting for the client");
  std::vector<std::string> releases;
  struct ReleaseAll {
    const std::vector<std::string>& paths;
    ~ReleaseAll() {
      for (const auto& path : paths) std::ofstream(path) << "done\n";
    }
  } release_at_end{releases};
  // Small; most of the 1 MiB that the program asks of the pipe; more than a pipe holds.
  for (size_t padding : {size_t{0}, size_t{900} << 10, size_t{3} << 20}) {
    SCOPED_TRACE("padding " + std::to_string(padding));
    const std::string release = SuiteTempDir() + "/deaf-client-" + std::to_string(padding);
    std::filesystem::remove(release);
    releases.push_back(release);
    TestHome home;
    HostRun run = Launch();
    run.env["CORVADESK_SAMPLE_DEAF_UNTIL"] = Host().wine ? WinePath(release) : release;
    Json message = {{"command", "version"}, {"expected", kVersion}};
    message["payload"] = std::string(padding, 'p');
    Subprocess host = StartHost(home, run);
    ASSERT_TRUE(host.Write(Frame(message.dump())));
    host.CloseStdin();
    const bool ended = EndsWithin(host.pid(), seconds(60));
    std::ofstream(release) << "done\n";
    auto result = host.Wait(seconds(60));
    ASSERT_TRUE(ended) << "the end of input waited for the client";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    auto lines = ReadLines(home.LogFile());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" level=info msg=\"No message left, exiting normally\""),
              std::string::npos)
        << lines.back();
  }
}

// The crash watch's watcher makes no request, so it never loads the HTTP library (about 34
// libraries with libcurl, 9 ms of every launch); its copy, which made the HEAD and the GET, has
// it. On Linux the watcher takes no digest either, so it never loads libcrypto, which the copy
// loaded for the hash of the cached binary (under Wine the watcher's token comes from bcrypt.dll,
// so only the HTTP library is checked there). Read from the processes' maps once the relay runs.
TEST_F(Relay, TheWatcherNeverLoadsTheHttpLibrary) {
  const std::vector<std::string> libraries = Host().wine
                                                 ? std::vector<std::string>{"winhttp.dll"}
                                                 : std::vector<std::string>{"libcurl", "libcrypto"};
  auto maps_name = [&](int pid, const std::string& library) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
  };
  TestHome home;
  Subprocess host = StartHost(home, Launch());
  ASSERT_TRUE(host.Write(Frame(kVersionMessage)));
  ASSERT_EQ(ReadFrame(host), kVersionResponse);
  for (const auto& library : libraries) {
    EXPECT_FALSE(maps_name(host.pid(), library)) << "the watcher holds " << library;
  }
  // On Linux the copy is the watcher's child (under Wine it is not one in the Linux sense).
  if (!Host().wine) {
    const std::string pid = std::to_string(host.pid());
    const int copy = std::atoi(ReadFile("/proc/" + pid + "/task/" + pid + "/children").c_str());
    ASSERT_GT(copy, 0);
    for (const auto& library : libraries) {
      EXPECT_TRUE(maps_name(copy, library)) << "the copy did its work without " << library;
    }
  }
  host.CloseStdin();
  EXPECT_EQ(host.Wait(seconds(60)).status, 0);
}

TEST_F(Relay, ABinaryThatCannotBeStartedEndsWithStatus12) {
  // Verified and placed like any other, but not a program.
  storage_->Publish("2.4.0-broken", "this is not a program\n");
  auto result =
      RunHost(home_, Launch(), Frame(R"({"command":"version","expected":"2.4.0-broken"})"));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 12) << result.err;
  auto frames = Frames(result.out);
  ASSERT_EQ(frames.size(), 1u) << result.out;
  EXPECT_EQ(frames[0], R"({"bootstrapError":"CannotStartCommand"})");
  EXPECT_EQ(frames[0].size(), 39u);
  const std::string prefix = "Could not start command: ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  EXPECT_GT(result.err.size(), prefix.size() + 1) << result.err;
  EXPECT_EQ(result.err.back(), '\n');
}

TEST_F(Relay, ChildGetsTheArgumentsEnvironmentAndFolderUnchanged) {
  // What a browser may add after the origin, and what a Windows command line must quote.
  const std::vector<std::string> extra = {"--reconnect-command=x",
                                          "two words",
                                          "say \"hi\"",
                                          R"(C:\trailing\)",
                                          R"(C:\trailing space\)",
                                          R"(back\"slash)",
                                          ""};
  const std::string folder = SuiteTempDir() + "/relay-cwd folder";
  std::filesystem::create_directories(folder);
  HostRun run = Launch(extra);
  run.env["CORVADESK_RELAY_TEST"] = "from the browser's side";
  run.cwd = folder;
  Subprocess host = StartHost(home_, run);
  ASSERT_TRUE(host.Write(Frame(kVersionMessage) + Frame(R"({"command":"args"})") +
                         Frame(R"({"command":"env","name":"CORVADESK_RELAY_TEST"})") +
                         Frame(R"({"command":"cwd"})") +
                         Frame(R"({"command":"stderr","text":"child's own text\n"})")));
  EXPECT_EQ(ReadFrame(host), kVersionResponse);
  auto args = ReadFrame(host);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(Json::parse(*args)["args"], Json(run.args));
  EXPECT_EQ(ReadFrame(host), R"({"env":"from the browser's side"})");
  auto cwd = ReadFrame(host);
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(Json::parse(*cwd)["cwd"], Host().wine ? WinePath(folder) : folder);
  EXPECT_EQ(ReadFrame(host), R"({"stderr":true})");
  host.CloseStdin();
  auto result = host.Wait(seconds(60));
  EXPECT_EQ(result.status, 0) << result.err;
  // The child's standard error is the null device, not the browser's.
  EXPECT_EQ(result.err, "");
}

TEST_F(Relay, LargeFramesArriveWhole) {
  RecordFault("frames of 64 MiB from the browser and 1 MiB from the client",
              "delivered whole, both ways");
  Subprocess host = StartHost(home_, Launch());
  // The browser's largest (64 MiB) goes to the child and comes back; the child's own largest
  // for the browser (1 MiB) follows. The writer runs apart: neither side reads while it writes.
  const std::string large = "\"" + std::string((64u << 20) - 2, 'b') + "\"";
  std::thread writer([&] {
    host.Write(Frame(kVersionMessage) + Frame(large) +
               Frame(R"({"command":"burst","count":1,"size":1048576})"));
  });
  auto version = ReadFrame(host);
  auto echoed = ReadFrame(host, seconds(120));
  auto burst = ReadFrame(host);
  writer.join();
  EXPECT_EQ(version, kVersionResponse);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->size(), large.size());
  EXPECT_TRUE(*echoed == large);
  ASSERT_TRUE(burst.has_value());
  EXPECT_EQ(burst->size(), 1048576u);
  EXPECT_EQ(burst->rfind(R"({"n":0,"pad":"xxx)", 0), 0u);
  host.CloseStdin();
  EXPECT_EQ(host.Wait(seconds(60)).status, 0);
}

TEST_F(Relay, AFrameAnnouncingGigabytesCostsOnlyWhatArrives) {
  RecordFault("after the handshake, a frame announcing 4 GiB, 1 MiB of it, then the end",
              "held in a buffer that grows as bytes arrive; status 13 at the end");
  HostRun run = Launch();
  run.env[bugsnag::kWatchMarker] = "relay test";  // The relay is then this very process.
  Subprocess host = StartHost(home_, run);
  ASSERT_TRUE(host.Write(Frame(kVersionMessage)));
  ASSERT_EQ(ReadFrame(host), kVersionResponse);
  const long size_before = ProcField(host.pid(), "status", "VmSize");
  const long read_before = ProcField(host.pid(), "io", "rchar");
  ASSERT_GT(size_before, 0);
  const std::uint32_t announced = 0xfffffff0u;
  std::string partial(4, '\0');
  for (int i = 0; i < 4; ++i) partial[i] = static_cast<char>((announced >> (8 * i)) & 0xff);
  partial += std::string(1 << 20, 'g');
  ASSERT_TRUE(host.Write(partial));
  // Until the relay has read what was sent (bounded wait).
  for (int i = 0; i < 500 && ProcField(host.pid(), "io", "rchar") < read_before + (1 << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long size_after = ProcField(host.pid(), "status", "VmSize");
  EXPECT_GT(size_after, 0) << "the relay ended while the frame was still arriving";
  EXPECT_LT(size_after - size_before, 256 << 10) << "KiB of address space for 1 MiB received";
  host.CloseStdin();
  auto result = host.Wait(seconds(60));
  EXPECT_EQ(result.status, 13);
  EXPECT_NE(result.err.find("Error reading message, stopping early: unexpected end of stream "
                            "inside a message (1048576 of 4294967280 bytes)"),
            std::string::npos)
      << result.err;
}

// The browser keeps sending while the child answers each request with more than a pipe holds.
// A write to the child that waits for it to read must not keep the child's answers from
// being passed on: the child reads again only once they are.
TEST_F(Relay, BothDirectionsBusyAtOnceDoNotHoldEachOtherUp) {
  HostRun run = Launch();
  // Unwatched, as a watched copy is: a relay that is stuck can then be ended by its id.
  run.env[bugsnag::kWatchMarker] = "relay test";
  Subprocess host = StartHost(home_, run);
  ASSERT_TRUE(host.Write(Frame(kVersionMessage)));
  ASSERT_EQ(ReadFrame(host), kVersionResponse);
  const int requests = 48, frames_each = 2, frame_size = 768 << 10;
  Json request = {{"command", "burst"}, {"count", frames_each}, {"size", frame_size}};
  request["pad"] = std::string(32 << 10, 'p');  // So that the requests alone fill a pipe.
  const std::string frame = Frame(request.dump());
  std::thread writer([&] {
    for (int i = 0; i < requests; ++i) {
      if (!host.Write(frame)) return;
    }
  });
  int received = 0;
  for (; received < requests * frames_each; ++received) {
    auto answer = ReadFrame(host, seconds(30));
    if (!answer) break;
    ASSERT_EQ(answer->size(), static_cast<size_t>(frame_size));
  }
  EXPECT_EQ(received, requests * frames_each) << "the relay stopped moving";
  host.Kill();  // Unblocks the writer if the relay is stuck.
  writer.join();
}

}  // namespace
}  // namespace e2e
