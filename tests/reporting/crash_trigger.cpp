// Linked into corvadesk-host-reporting only, the test build that reports: with the variable
// CORVADESK_TEST_CRASH set, the program crashes in the way it names when it writes its first
// error entry, deep in its own road, so that tests see the crash watch report a real crash.
// Without the variable nothing changes.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/helper/log/log.h"
#include "platform/process/environ.h"

namespace {

// What the test's exception says.
constexpr char kExceptionText[] = "the test asked for an uncaught exception";

class CrashHook : public logging::Hook {
 public:
  explicit CrashHook(std::string mode) : mode_(std::move(mode)) {}

  std::vector<logging::Level> Levels() const override {
    return {logging::Level::kError, logging::Level::kFatal, logging::Level::kPanic};
  }

  std::optional<::Error> Fire(const logging::Entry&) override {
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

  std::string mode_;
};

// Before the entry runs, so that the hook comes first, ahead of the error-reporting one.
const bool kArmed = [] {
  auto mode = platform::GetEnv("CORVADESK_TEST_CRASH");
  if (!mode || mode->empty()) return false;
  logging::AddHook(std::make_shared<CrashHook>(*mode));
  return true;
}();

}  // namespace
