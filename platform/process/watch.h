// The crash watch's copy: this program started again and watched until it ends, its standard
// error read by the watcher (where a dying copy's crash handler, crash_handler.h, writes).
//
// Threading: RunWatchedCopy runs on the start-up task and hands the copy's standard error to its
// sink there, while it waits.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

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
// or the executable's path when there is none or, on Windows, when it holds a double quote, which
// a command line cannot pass on to every parser alike), while the file started is always this
// process's executable: the copy sees the command line that this process got.
// Waits for the copy to end, ignoring interrupts (Ctrl+C) meanwhile: the copy handles its own.
// Fails, changing nothing, when the copy cannot be started.
Expected<CopyEnd> RunWatchedCopy(const std::vector<std::string>& args, const std::string& marker,
                                 const std::string& value, const StderrSink& on_stderr);

}  // namespace platform
