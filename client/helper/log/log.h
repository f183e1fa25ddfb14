// The process-wide levelled logger, and the log file that start-up points it at.
//
// Threading: any task may log at any time. Each line is formatted by its caller and written
// with one write under the logger's lock; hooks run on the calling task, outside that lock.
// Output, level and hooks are set during start-up, before a second task exists.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs_folder.h"

namespace logging {

enum class Level { kPanic = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5 };

// The word that stands for a level in a line and in the level setting.
const char* LevelWord(Level level);
// Reads a level setting without regard to case ("warn" too); anything else gives info.
Level ParseLevel(std::string_view text);

// One log entry, as hooks see it.
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  std::optional<::Error> error;                             // The field "error".
  std::vector<std::pair<std::string, std::string>> fields;  // Other fields; none in this program.
  std::source_location location;                            // The code that wrote the entry.
};

// Runs for the entries of its levels before they are written. A failure it returns is
// reported on standard error; the entry is written all the same.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual std::optional<::Error> Fire(const Entry& entry) = 0;
};

void AddHook(std::shared_ptr<Hook> hook);
// Where lines go: standard error until the log file is open. Not owned.
void SetOutput(platform::NativeHandle output);
void SetLevel(Level level);
// True when entries of this level are written; lets callers skip building costly messages.
bool Enabled(Level level);

// The longest value, in bytes, that a log line or a line on standard error shows whole. A value
// can be as large as what the browser sent (a first message of 60 MiB); a line stays readable.
inline constexpr size_t kLongestValue = 4096;
// A value as lines show it: the value itself when it has at most kLongestValue bytes, otherwise
// its start (no UTF-8 character split) followed by "... (cut: N bytes in all)".
std::string Shorten(std::string_view value);

// The line for an entry, line feed included.
std::string FormatLine(const Entry& entry);

// Writes an entry: hooks, then the line. Fatal exits with status 1, panic stops at once. The
// message and the error's text are shortened first, for the hooks too.
void Write(Level level, std::string message, const ::Error* error, std::source_location location);

#define CORVADESK_LOG_LEVEL_FUNCTIONS(Name, level)                                    \
  inline void Name(std::string message,                                               \
                   std::source_location location = std::source_location::current()) { \
    Write(level, std::move(message), nullptr, location);                              \
  }                                                                                   \
  inline void Name(std::string message, const ::Error& error,                         \
                   std::source_location location = std::source_location::current()) { \
    Write(level, std::move(message), &error, location);                               \
  }

CORVADESK_LOG_LEVEL_FUNCTIONS(Debug, Level::kDebug)
CORVADESK_LOG_LEVEL_FUNCTIONS(Info, Level::kInfo)
CORVADESK_LOG_LEVEL_FUNCTIONS(Warning, Level::kWarning)
CORVADESK_LOG_LEVEL_FUNCTIONS(Error, Level::kError)
#undef CORVADESK_LOG_LEVEL_FUNCTIONS

// An error-level entry that is written to standard error as well, as one line: for refusals the
// person at the console (or the browser's log) must see even when the log file is elsewhere.
void ErrorWithStderr(std::string message, const ::Error& error,
                     std::source_location location = std::source_location::current());

[[noreturn]] void Fatal(std::string message,
                        std::source_location location = std::source_location::current());

// The open log file, held by start-up until CloseLogger.
struct LogFile {
  platform::UniqueHandle handle;
  std::string path;
  platform::Folder folder;  // The log folder, held: old files and a deletion go through it.
};

// Creates the log folder, opens the file for appending, points the logger at it with the
// given level, and deletes old files in the folder (never the file it opened). Exits with status
// 1 when the folder cannot be created, when it is a link, or when the folder that holds it (the
// cache folder) is a link that is not the user's own to a folder of the user's own; stops at
// once when the file cannot be opened. The log folder is held, and the file and the old files are
// reached relative to it: a link planted as the log file is replaced, never followed. A file that
// ends inside a line (a disk that filled) gets a line feed first, so that the run's first entry
// starts a line of its own.
LogFile InitLogger(const std::string& path, const std::string& level);

// Closes the file (and deletes it when asked). Later entries fail to be written.
void CloseLogger(std::optional<LogFile> file, bool delete_file);

// The names of the entries of `folder` to delete: all but the `keep` newest (by modification
// time in whole seconds), among those last modified before `max_age_days` calendar days ago.
std::vector<std::string> getOldLogFiles(const std::string& folder, size_t keep, int max_age_days);
std::vector<std::string> getOldLogFiles(const platform::Folder& folder, size_t keep,
                                        int max_age_days);

}  // namespace logging
