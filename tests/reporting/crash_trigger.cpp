// Linked into corvadesk-host-reporting only, the test build that reports: with the variable
// CORVADESK_TEST_CRASH set, the program crashes in the way it names when it writes its first
// error entry, deep in its own road, so that tests see the crash watch report a real crash.
// The mode "task-overflow" instead overflows the stack of the first task other than the
// program's first that writes an entry of info level or above (in a launch, the relay's copy of
// the browser's messages, at the end of its input). Without the variable nothing changes.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/helper/log/log.h"
#include "platform/process/environ.h"

namespace {

// What the test's exception says.
constexpr char kExceptionText[] = "the test asked for an uncaught exception";

class CrashHook : public logging::Hook {
 public:
  explicit CrashHook(std::string mode) : mode_(std::move(mode)) {}

  std::vector<logging::Level> Levels() const override {
    if (mode_ == "task-overflow") {
      return {logging::Level::kInfo, logging::Level::kWarning, logging::Level::kError,
              logging::Level::kFatal, logging::Level::kPanic};
    }
    return {logging::Level::kError, logging::Level::kFatal, logging::Level::kPanic};
  }

  std::optional<::Error> Fire(const logging::Entry&) override {
    if (mode_ == "task-overflow") {
      if (std::this_thread::get_id() != first_task_) Overflow(0);
      return std::nullopt;
    }
    Crash();
    return std::nullopt;
  }

 private:
  [[gnu::noinline]] void Crash() {
    if (mode_ == "exception") throw std::runtime_error(kExceptionText);
    if (mode_ == "fault") {
      // Not null: the undefined-behaviour sanitizer would stop a store to null before it faults.
      static volatile std::uintptr_t nowhere = 8;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
    asm volatile("" ::: "memory");  // A frame of its own, with no tail call out of it.
  }

  // Calls itself until the stack ends, a kilobyte a frame: below a page, so that the frame is
  // made without the Windows build's stack probe, where the walk would find no unwind tables.
  [[gnu::noinline]] static int Overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (keep_going_) frame[1] = static_cast<char>(Overflow(depth + 1));
    return frame[0] + frame[1];
  }

  static inline volatile bool keep_going_ = true;
  std::string mode_;
  const std::thread::id first_task_ = std::this_thread::get_id();  // Armed before main.
};

// Before the entry runs, so that the hook comes first, ahead of the error-reporting one.
const bool kArmed = [] {
  auto mode = platform::GetEnv("CORVADESK_TEST_CRASH");
  if (!mode || mode->empty()) return false;
  logging::AddHook(std::make_shared<CrashHook>(*mode));
  return true;
}();

}  // namespace
