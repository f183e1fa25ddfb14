// The crash watch's processes: a watched copy of this program, and the crash handler that
// makes a dying copy tell the watcher why it died.
//
// Threading: RunWatchedCopy runs on the start-up task and hands the copy's standard error to its
// sink there, while it waits. InstallCrashHandler runs once, before a second task exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// How a watched copy ended.
struct CopyEnd {
  // The status this process ends with to pass the copy's end on: the copy's exit status (on
  // Windows also an exception code), or 128 + the signal's number for a copy that a signal
  // ended (POSIX).
  int status = 0;
  bool signaled = false;  // A signal ended the copy (POSIX only).
};

// Receives what the copy writes to its standard error, in pieces as they come.
using StderrSink = std::function<void(std::string_view piece)>;

// Starts this program's own executable again with `args` after the program name, this process's
// environment plus the variable `marker` set to `value`, the same standard input and output,
// and its standard error on a pipe whose content goes to `on_stderr` (on the calling task).
// The copy's program name is this process's own as it was invoked (the first of Arguments(),
// or the executable's path when there is none), while the file started is always this
// process's executable: the copy sees the command line that this process got.
// Waits for the copy to end, ignoring interrupts (Ctrl+C) meanwhile: the copy handles its own.
// Fails, changing nothing, when the copy cannot be started.
Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr);

// The lines a crash handler writes around its report; each is a whole line without its line
// feed. Between `begin` (followed by the crash's class) and `end` come a line of text telling
// what happened and one `frame` line per stack frame, innermost first: the marker, then file,
// line (0: unknown), 1 for this program's own code or else 0, and method (a symbol as the
// linker knows it, or an offset in the file), separated by tabs.
struct CrashMarkers {
  std::string begin;
  std::string frame;
  std::string end;
};

// Makes a crash of this process (POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT; Windows: an
// unhandled exception, or abort) write its report to standard error before the process ends
// as it would have without the handler.
void InstallCrashHandler(const CrashMarkers& markers);

}  // namespace platform
