#include "client/helper/bugsnag/crashwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/helper/stop/stop.h"
#include "platform/base/stream.h"
#include "platform/process/environ.h"
#include "platform/process/watch.h"
#include "tests/unit_child.h"

namespace bugsnag {
namespace {

constexpr char kToken[] = "3f1c9a2e-5b7d-4e08-9c61-0a2b4c6d8e10";

std::string Marker(const std::string& rest) { return std::string(kToken) + rest + "\n"; }

struct Read {
  std::string passed;
  std::optional<Crash> crash;
};

// Feeds the text whole, and again cut into pieces of every size from 1 to 7 bytes: the reader's
// results must not depend on where the pipe happened to cut the stream.
std::vector<Read> ReadAllWays(const std::string& text) {
  std::vector<Read> reads;
  for (size_t piece = 0; piece <= 7; ++piece) {
    Read read;
    CrashReader reader(kToken, [&](std::string_view s) { read.passed += s; });
    size_t step = piece == 0 ? text.size() : piece;
    for (size_t at = 0; at < text.size(); at += step)
      reader.Feed(std::string_view(text).substr(at, step));
    reader.Finish();
    read.crash = reader.crash();
    reads.push_back(std::move(read));
  }
  return reads;
}

struct ReaderCase {
  const char* name;
  std::string text;    // What the copy wrote.
  std::string passed;  // What the watcher's standard error gets.
  bool crash;          // A crash report was seen.
  std::string error_class;
  std::string message;
  std::vector<platform::StackFrame> frames;
};

class CrashReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(CrashReaderCases, PassesTextOnAndKeepsTheReport) {
  const ReaderCase& c = GetParam();
  for (const Read& read : ReadAllWays(c.text)) {
    EXPECT_EQ(read.passed, c.passed);
    ASSERT_EQ(read.crash.has_value(), c.crash);
    if (!c.crash) continue;
    EXPECT_EQ(read.crash->errorClass, c.error_class);
    EXPECT_EQ(read.crash->message, c.message);
    ASSERT_EQ(read.crash->frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(read.crash->frames[i].file, c.frames[i].file);
      EXPECT_EQ(read.crash->frames[i].line, c.frames[i].line);
      EXPECT_EQ(read.crash->frames[i].method, c.frames[i].method);
      EXPECT_EQ(read.crash->frames[i].in_project, c.frames[i].in_project);
    }
  }
}

const std::string kStopReport = Marker(" crash StopAtOnce") + "Env qa is not a recognized\n" +
                                Marker(" frame client/env/env.cpp\t34\t1\tenv::Env env::NewEnv()") +
                                Marker(" frame /lib/libc.so.6\t0\t0\t_ZN3env6NewEnvEv") +
                                Marker(" end");

INSTANTIATE_TEST_SUITE_P(
    Watch, CrashReaderCases,
    testing::Values(
        ReaderCase{"PlainLines", "one\ntwo\n\nthree", "one\ntwo\n\nthree", false, "", "", {}},
        ReaderCase{"StopAtOnce",
                   "before\n" + kStopReport + "after\n",
                   "before\nEnv qa is not a recognized\nafter\n",
                   true,
                   "StopAtOnce",
                   "Env qa is not a recognized",
                   {{"client/env/env.cpp", 34, "env::Env env::NewEnv()", true},
                    {"/lib/libc.so.6", 0, "env::NewEnv()", false}}},
        ReaderCase{
            "MessageOfTwoLines",
            Marker(" crash SIGSEGV") + "Fatal signal SIGSEGV\nsecond line\n" + Marker(" end"),
            "Fatal signal SIGSEGV\nsecond line\n",
            true,
            "SIGSEGV",
            "Fatal signal SIGSEGV\nsecond line",
            {}},
        ReaderCase{"CutShortByDeath",
                   Marker(" crash SIGABRT") + "Fatal signal SIGABRT (aborted)\n" + kToken +
                       " frame /bin/x\t0\t1\tma",
                   "Fatal signal SIGABRT (aborted)\n",
                   true,
                   "SIGABRT",
                   "Fatal signal SIGABRT (aborted)",
                   {{"/bin/x", 0, "ma", true}}},
        ReaderCase{"OnlyTheFirstReportCounts",
                   kStopReport + Marker(" crash SIGSEGV") + "later\n" + Marker(" end"),
                   "Env qa is not a recognized\nlater\n",
                   true,
                   "StopAtOnce",
                   "Env qa is not a recognized",
                   {{"client/env/env.cpp", 34, "env::Env env::NewEnv()", true},
                    {"/lib/libc.so.6", 0, "env::NewEnv()", false}}},
        // A line that starts like the token but is not it, and the token in mid-line, are text.
        ReaderCase{"LookAlikes",
                   std::string(kToken, 8) + " almost\nsay " + kToken + " crash X\n" +
                       std::string(kToken, 5),
                   std::string(kToken, 8) + " almost\nsay " + kToken + " crash X\n" +
                       std::string(kToken, 5),
                   false,
                   "",
                   "",
                   {}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST(Watch, PassesTextOnBeforeTheLineEnds) {
  std::string passed;
  CrashReader reader(kToken, [&](std::string_view s) { passed += s; });
  reader.Feed("progress: 10%");
  EXPECT_EQ(passed, "progress: 10%");
  reader.Feed(std::string("\n") + std::string(kToken, 4));
  EXPECT_EQ(passed, "progress: 10%\n");  // The start of the next line may still be a marker.
}

// A frame of a function that starts at `function` (0: unknown), named by `method`.
platform::StackFrame At(std::uintptr_t function, const char* method) {
  platform::StackFrame frame{"module", 0, method, true};
  frame.function = function;
  return frame;
}

TEST(Watch, CallerFramesLeaveTheReportingCodeOut) {
  constexpr std::uintptr_t kWrite = 0x1000, kFatal = 0x2000;
  const std::vector<std::uintptr_t> own = {kWrite, kFatal};
  struct Case {
    std::vector<platform::StackFrame> stack;
    std::vector<std::string> callers;
  };
  const Case cases[] = {
      {{At(0x500, "bugsnag::bugsnagHook::Fire(logging::Entry const&)"),
        At(kWrite, "logging::Write(logging::Level)"), At(0x3000, "autoupdater::exitOnError(int)"),
        At(0x4000, "autoupdater::Main()"), At(0x5000, "main")},
       {"autoupdater::Main()", "main"}},
      // The outermost frame of the reporting code counts: Fatal calls Write.
      {{At(0x500, "Fire"), At(kWrite, "Write"), At(kFatal, "Fatal"), At(0x3000, "site"),
        At(0x4000, "caller"), At(0, "outer")},
       {"caller", "outer"}},
      // Frames whose functions are unknown cannot be told apart: no callers rather than wrong
      // ones.
      {{At(0, ""), At(0, ""), At(0, ""), At(0, "")}, {}},
      // Nothing beyond the caller's own frame.
      {{At(kWrite, "Write"), At(0x3000, "caller()")}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> methods;
    for (const auto& frame : CallerFrames(c.stack, own)) methods.push_back(frame.method);
    EXPECT_EQ(methods, c.callers);
  }
}

// Children for the tests below: the unit test binary run again as a watched copy.
std::string TokenOfCopy() { return platform::GetEnv(kWatchMarker).value_or(""); }

// Tells what it got on standard error, then ends with the status it was given.
const unit_child::Register kEchoChild("watch-echo", [](int argc, char** argv) {
  std::string text = "marker=" + TokenOfCopy() + "\n";
  for (int i = 4; i < argc; ++i) text += std::string("[") + argv[i] + "]\n";
  platform::WriteStderr(text);
  return std::atoi(argv[3]);
});

const unit_child::Register kStopChild("watch-stop", [](int, char**) -> int {
  SetWatchToken(TokenOfCopy());
  stop::AtOnce("Env qa is not a recognized");
});

const unit_child::Register kFaultChild("watch-fault", [](int, char**) {
  platform::InstallCrashHandler(MarkersFor(TokenOfCopy()));
  // Not null: the undefined-behaviour sanitizer would stop a store to null before it faults.
  static volatile std::uintptr_t nowhere = 8;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  return 0;
});

[[gnu::noinline]] void Throw(const std::string& what) {
  if (what == "int") throw 42;
  throw std::runtime_error(what);
}

const unit_child::Register kThrowChild("watch-throw", [](int, char** argv) -> int {
  platform::InstallCrashHandler(MarkersFor(TokenOfCopy()));
  Throw(argv[3]);
  return 0;
});

const unit_child::Register kAbortChild("watch-abort", [](int, char**) -> int {
  platform::InstallCrashHandler(MarkersFor(TokenOfCopy()));
  std::abort();
});

struct Watched {
  platform::CopyEnd end;
  std::string passed;
  std::optional<Crash> crash;
};

Watched RunCopy(const std::vector<std::string>& args) {
  Watched out;
  CrashReader reader(kToken, [&](std::string_view s) { out.passed += s; });
  std::vector<std::string> all = {"--child"};
  all.insert(all.end(), args.begin(), args.end());
  auto end = platform::RunWatchedCopy(all, kWatchMarker, kToken,
                                      [&](std::string_view piece) { reader.Feed(piece); });
  EXPECT_TRUE(end.has_value()) << end.error().text;
  reader.Finish();
  if (end) out.end = *end;
  out.crash = reader.crash();
  return out;
}

TEST(Watch, CopyGetsTheArgumentsAndTheMarkerAndEndsWithItsStatus) {
  Watched w = RunCopy({"watch-echo", "3", "two words", "quote\"d", "", "back\\slash\\"});
  EXPECT_EQ(w.end.status, 3);
  EXPECT_FALSE(w.end.signaled);
  EXPECT_EQ(w.passed,
            std::string("marker=") + kToken + "\n[two words]\n[quote\"d]\n[]\n[back\\slash\\]\n");
  EXPECT_FALSE(w.crash.has_value());
  EXPECT_FALSE(platform::GetEnv(kWatchMarker).has_value());  // Only the copy had it.

  EXPECT_EQ(RunCopy({"watch-echo", "0"}).end.status, 0);
}

TEST(Watch, StopAtOnceOfTheCopyIsACrashAndItsLineStaysAsItIs) {
  Watched w = RunCopy({"watch-stop"});
  EXPECT_EQ(w.end.status, 2);
  EXPECT_EQ(w.passed, "Env qa is not a recognized\n");
  ASSERT_TRUE(w.crash.has_value());
  EXPECT_EQ(w.crash->errorClass, kStopAtOnceClass);
  EXPECT_EQ(w.crash->message, "Env qa is not a recognized");
  ASSERT_FALSE(w.crash->frames.empty());
  const platform::StackFrame& site = w.crash->frames[0];
  EXPECT_EQ(site.file, "client/helper/bugsnag/crashwatch_test.cpp");
  EXPECT_GT(site.line, 0);
  EXPECT_FALSE(site.method.empty());
  EXPECT_TRUE(site.in_project);
}

TEST(Watch, FaultOfTheCopyIsACrashReport) {
  Watched w = RunCopy({"watch-fault"});
  EXPECT_NE(w.end.status, 0);
  ASSERT_TRUE(w.crash.has_value()) << w.passed;
  EXPECT_TRUE(w.crash->errorClass == "SIGSEGV" ||
              w.crash->errorClass == "EXCEPTION_ACCESS_VIOLATION")
      << w.crash->errorClass;
  EXPECT_EQ(w.passed, w.crash->message + "\n");
  EXPECT_NE(w.crash->message.find("at address 0x8"), std::string::npos) << w.crash->message;
  ASSERT_FALSE(w.crash->frames.empty());
  bool own_code = false;
  for (const auto& frame : w.crash->frames) own_code = own_code || frame.in_project;
  EXPECT_TRUE(own_code);
  // Walked from the fault: the faulting code, the child's entry, the test binary's own road.
  EXPECT_GE(w.crash->frames.size(), 4u);
  EXPECT_TRUE(w.crash->frames[0].in_project);
  if (w.crash->errorClass == "SIGSEGV") {
    EXPECT_TRUE(w.end.signaled);
    EXPECT_EQ(w.end.status, 128 + 11);
  } else {
    EXPECT_EQ(static_cast<std::uint32_t>(w.end.status), 0xC0000005u);
  }
}

// An exception that nothing catches ends the copy as an abort would, and the report names it.
TEST(Watch, UncaughtExceptionOfTheCopyIsReportedByTypeAndText) {
  struct Case {
    const char* thrown;
    const char* error_class;
    const char* message;
  };
  const Case cases[] = {
      {"disk on fire\n", "std::runtime_error",
       "Unhandled exception std::runtime_error: disk on fire"},
      {"int", "int", "Unhandled exception int"},
  };
  for (const Case& c : cases) {
    Watched w = RunCopy({"watch-throw", c.thrown});
    ASSERT_TRUE(w.crash.has_value()) << w.passed;
    EXPECT_EQ(w.crash->errorClass, c.error_class);
    EXPECT_EQ(w.crash->message, c.message);
    EXPECT_EQ(w.passed, std::string(c.message) + "\n");
    // The stack is the thrower's: the frames of the library's terminate machinery are left out.
    ASSERT_FALSE(w.crash->frames.empty());
    bool own_code = false;
    for (const auto& frame : w.crash->frames) own_code = own_code || frame.in_project;
    EXPECT_TRUE(own_code);
    EXPECT_GE(w.crash->frames.size(), 3u);
    if (w.end.signaled) {
      EXPECT_EQ(w.end.status, 128 + 6);  // SIGABRT
    } else {
      EXPECT_EQ(w.end.status, 3);  // The status of the C runtime's abort.
    }
  }
}

TEST(Watch, AbortOfTheCopyIsACrashReport) {
  Watched w = RunCopy({"watch-abort"});
  EXPECT_NE(w.end.status, 0);
  ASSERT_TRUE(w.crash.has_value()) << w.passed;
  EXPECT_EQ(w.crash->errorClass, "SIGABRT");
  EXPECT_EQ(w.crash->message, "Fatal signal SIGABRT (aborted)");
}

}  // namespace
}  // namespace bugsnag
