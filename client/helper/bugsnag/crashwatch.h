// What passes between a watched copy and its watcher on the copy's standard error.
//
// The watcher makes up a token for each run and hands it to the copy in the marker variable.
// A copy that is about to die writes its crash report as lines that start with the token (the
// markers, read and dropped by the watcher) around the lines of its message (passed on to the
// watcher's standard error like everything else), so the browser's side sees the message alone.
// No other program knows the token: the copy takes the variable out of its environment before
// it starts anything.
//
// Threading: the watcher's reader runs on the watcher's start-up task. The copy's side is set
// once during start-up and read by the task that stops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash/crash_handler.h"
#include "platform/crash/crash_lines.h"
#include "platform/crash/stack.h"
#include "platform/process/watch.h"

namespace bugsnag {

// The environment variable that tells a copy that it is watched; its value is the token.
inline constexpr char kWatchMarker[] = "CORVADESK_CRASH_WATCH";

// The class of a stop at once, as the copy names it in its report.
inline constexpr char kStopAtOnceClass[] = "StopAtOnce";

// The marker lines for a token.
platform::CrashMarkers MarkersFor(const std::string& token);

// A crash report that a copy wrote.
struct Crash {
  std::string errorClass;
  std::string message;  // Its lines, joined by line feeds.
  std::vector<platform::StackFrame> frames;
};

// Reads the copy's standard error: hands everything but the marker lines on, as soon as it can
// tell that a line is no marker, and keeps the first crash report.
class CrashReader {
 public:
  using Sink = std::function<void(std::string_view)>;
  CrashReader(std::string token, Sink pass_on);

  void Feed(std::string_view piece);
  // The end of the stream: passes on a line that was held back.
  void Finish();

  // The first crash report, once its first marker was seen (cut short when the copy died
  // while writing it).
  const std::optional<Crash>& crash() const { return crash_; }

 private:
  void Line(std::string_view marker_line);

  std::string token_;
  Sink pass_on_;
  std::string held_;  // Start of a line that may still turn out to be a marker.
  bool at_line_start_ = true;
  bool in_marker_ = false;  // Reading a marker line, up to its line feed.
  std::string marker_;      // The marker line read so far, without the token.
  bool in_crash_ = false;   // Between a crash's first and last marker.
  bool crash_done_ = false;
  std::string message_line_;  // The crash's message text read so far.
  std::optional<Crash> crash_;
};

// In a watched copy: remembers the token, so that stops at once are reported (WriteStop becomes
// the stop's writer).
void SetWatchToken(std::string token);
bool Watched();

// Writes a stop at once's message line (line feed included) to standard error. In a watched copy
// the line goes out inside the markers of a crash report, with the stack of the code at
// `where`; elsewhere alone.
void WriteStop(std::string_view line, std::source_location where);

// The frame of the code at `where`, with its source file, line and function.
platform::StackFrame SiteFrame(std::source_location where);

// The callers of the code that made a report, from a stack that CaptureStack took inside the
// reporting code: the frames beyond the outermost one in one of `own_functions` (the entry
// points of the reporting code: the logger's, the stop's, given as where they start), less the
// frame of the code that called into it, which SiteFrame tells better. Nothing when the stack
// holds no frame of the reporting code (a platform that cannot tell where functions start).
std::vector<platform::StackFrame> CallerFrames(const std::vector<platform::StackFrame>& stack,
                                               const std::vector<std::uintptr_t>& own_functions);

// Where a function starts, as stack frames tell it.
template <typename Function>
std::uintptr_t FunctionStart(Function* function) {
  return reinterpret_cast<std::uintptr_t>(function);
}

}  // namespace bugsnag
