#include "client/helper/log/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "client/helper/stop/stop.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/process.h"

namespace logging {
namespace {

// The logger's state: set during start-up, read by every task afterwards.
struct State {
  std::mutex write_mutex;                    // One write per line, lines never interleave.
  std::mutex hooks_mutex;                    // Guards hooks.
  std::vector<std::shared_ptr<Hook>> hooks;  // Run for their levels, in the order added.
  platform::NativeHandle output = platform::StdErr();
  Level level = Level::kInfo;
  // The last write failed, perhaps halfway through its line (a full disk): the next line that
  // is written starts with a line feed of its own rather than joined onto that half.
  bool line_cut = false;
};

State& state() {
  static State* s = new State();  // Never destroyed: tasks may log while the process ends.
  return *s;
}

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// A value bare when it needs no quotes, else in double quotes. Backslashes and quotes stay as
// they are; control characters are escaped so that no value can start a forged line.
void AppendValue(std::string& line, std::string_view value) {
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return IsBareChar(static_cast<unsigned char>(c)); })) {
    line += value;
    return;
  }
  line += '"';
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      line += buffer;
    } else {
      line += ch;
    }
  }
  line += '"';
}

std::string FormatTime(std::chrono::system_clock::time_point time) {
  platform::LocalTime t = platform::ToLocalTime(time);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string out = buffer;
  if (t.utc_offset_minutes == 0) {
    out += 'Z';
  } else {
    int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.utc_offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    out += buffer;
  }
  return out;
}

void shortenInPlace(std::string& value) {
  if (value.size() > kLongestValue) value = Shorten(value);
}

void AppendPair(std::string& line, std::string_view key, std::string_view value) {
  line += key;
  line += '=';
  AppendValue(line, value);
  line += ' ';
}

}  // namespace

const char* LevelWord(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
  }
  return "unknown";
}

std::string Shorten(std::string_view value) {
  if (value.size() <= kLongestValue) return std::string(value);
  std::string out(value.substr(0, platform::text::Utf8CutLength(value, kLongestValue)));
  out += "... (cut: " + std::to_string(value.size()) + " bytes in all)";
  return out;
}

Level ParseLevel(std::string_view text) {
  const std::string lower = platform::text::AsciiLowered(text);
  if (lower == "panic") return Level::kPanic;
  if (lower == "fatal") return Level::kFatal;
  if (lower == "error") return Level::kError;
  if (lower == "warn" || lower == "warning") return Level::kWarning;
  if (lower == "debug") return Level::kDebug;
  return Level::kInfo;
}

void AddHook(std::shared_ptr<Hook> hook) {
  std::lock_guard lock(state().hooks_mutex);
  state().hooks.push_back(std::move(hook));
}

void SetOutput(platform::NativeHandle output) {
  std::lock_guard lock(state().write_mutex);
  state().output = output;
  state().line_cut = false;
}
void SetLevel(Level level) { state().level = level; }
bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(state().level); }

std::string FormatLine(const Entry& entry) {
  std::string line;
  line.reserve(64 + entry.message.size());
  line += "time=";
  AppendValue(line, FormatTime(entry.time));
  line += ' ';
  AppendPair(line, "level", LevelWord(entry.level));
  if (!entry.message.empty()) AppendPair(line, "msg", entry.message);
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  if (entry.error) fields.emplace_back("error", entry.error->text);
  for (const auto& [key, value] : entry.fields) fields.emplace_back(key, value);
  std::sort(fields.begin(), fields.end());
  for (const auto& [key, value] : fields) AppendPair(line, key, value);
  line += '\n';
  return line;
}

void Write(Level level, std::string message, const ::Error* error, std::source_location location) {
  State& s = state();
  if (!Enabled(level)) return;
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = std::move(message);
  shortenInPlace(entry.message);
  if (error != nullptr) {
    entry.error = *error;
    shortenInPlace(entry.error->text);
  }
  entry.location = location;

  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard lock(s.hooks_mutex);
    hooks = s.hooks;
  }
  for (const auto& hook : hooks) {
    auto levels = hook->Levels();
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
    if (auto failure = hook->Fire(entry)) {
      platform::WriteStderr("Failed to fire hook: " + Shorten(failure->text) + "\n");
    }
  }

  std::string line = FormatLine(entry);
  {
    std::lock_guard lock(s.write_mutex);
    auto written =
        s.line_cut ? platform::WriteAll(s.output, "\n", line) : platform::WriteAll(s.output, line);
    s.line_cut = !written.has_value();
    if (!written) {
      platform::WriteStderr("Failed to write to log, " + Shorten(written.error().text) + "\n");
    }
  }
  if (level == Level::kFatal) platform::ExitNow(1);
  if (level == Level::kPanic) stop::AtOnce(entry.message, entry.location);
}

void ErrorWithStderr(std::string message, const ::Error& error, std::source_location location) {
  // Before the log file is open the entry itself goes to standard error: once is enough.
  if (state().output != platform::StdErr())
    platform::WriteStderr(Shorten(message) + ": " + Shorten(error.text) + "\n");
  Write(Level::kError, std::move(message), &error, location);
}

void Fatal(std::string message, std::source_location location) {
  Write(Level::kFatal, std::move(message), nullptr, location);
  platform::ExitNow(1);  // Write already ended the process; this tells the compiler so.
}

namespace {

// The log folder, held: made inside the cache folder (itself held for the whole run, and reached
// through a link only when the link and its folder are the user's own), and never a link itself.
// Through a link, the log and the deletion of old files would land elsewhere.
Expected<platform::Folder> openLogFolder(const std::string& folder) {
  const std::string cache = platform::DirName(folder);
  if (auto info = platform::LinkStat(cache); info && info->kind == platform::FileKind::kMissing) {
    if (auto made = platform::MakeDirs(cache, 0700); !made) return Fail(made.error());
  }
  auto held = platform::HoldOwnFolder(cache);
  if (!held) return Fail(held.error());
  return (*held)->MakeChild(platform::BaseName(folder), 0700);
}

// True when the file ends inside a line: a run that could not finish its last line (a full disk)
// left it so, and the next entry must not be joined onto it.
bool endsInsideALine(const platform::Folder& folder, const std::string& name) {
  auto file = folder.OpenFile(name, platform::OpenMode::kRead);
  if (!file) return false;
  auto end = platform::Seek(file->Get(), 0, platform::SeekFrom::kEnd);
  if (!end || *end == 0) return false;
  if (!platform::Seek(file->Get(), -1, platform::SeekFrom::kEnd)) return false;
  char last = '\n';
  auto n = platform::Read(file->Get(), &last, 1);
  return n && *n == 1 && last != '\n';
}

}  // namespace

LogFile InitLogger(const std::string& path, const std::string& level) {
  const std::string folder = platform::DirName(path);
  const std::string name = platform::BaseName(path);
  auto logs = openLogFolder(folder);
  if (!logs) {
    platform::WriteStderr("Cannot create log file in " + folder + ": " + logs.error().text + "\n");
    platform::ExitNow(1);
  }
  // Relative to the held folder, never through a link: one planted as the log file is replaced.
  auto file = logs->OpenFile(name, platform::OpenMode::kAppend, 0600);
  if (!file) stop::AtOnce("Cannot create log file " + path);
  if (endsInsideALine(*logs, name)) (void)platform::WriteAll(file->Get(), "\n");
  LogFile log_file{std::move(*file), path, std::move(*logs)};
  SetOutput(log_file.handle.Get());
  SetLevel(ParseLevel(level));

  for (const std::string& old : getOldLogFiles(log_file.folder, 10, 7)) {
    // The file just opened stays whatever its age: on POSIX its deletion would succeed and the
    // rest of the run would log into a file without a name.
    if (platform::IsSameFile(log_file.handle.Get(), platform::JoinPath({folder, old}))
            .value_or(false))
      continue;
    Info("Deleting old log file " + old);
    (void)log_file.folder.Remove(old);
  }
  return log_file;
}

void CloseLogger(std::optional<LogFile> file, bool delete_file) {
  if (!file) return;
  SetOutput(platform::kInvalidHandle);
  file->handle.Reset();
  if (delete_file) (void)file->folder.Remove(platform::BaseName(file->path));
}

std::vector<std::string> getOldLogFiles(const std::string& folder, size_t keep, int max_age_days) {
  auto held = platform::Folder::Open(folder);
  if (!held) return {};
  return getOldLogFiles(*held, keep, max_age_days);
}

std::vector<std::string> getOldLogFiles(const platform::Folder& folder, size_t keep,
                                        int max_age_days) {
  auto entries = folder.List();
  if (!entries) return {};
  struct Aged {
    std::string name;
    platform::FileTime modified;
  };
  std::vector<Aged> aged;
  for (const auto& entry : *entries) {
    // The entry itself is what would be deleted, so a link's own time counts.
    auto info = folder.EntryInfo(entry.name);
    if (!info || info->kind == platform::FileKind::kMissing) continue;
    aged.push_back({entry.name, info->modified});
  }
  if (aged.size() <= keep) return {};
  std::stable_sort(aged.begin(), aged.end(), [](const Aged& a, const Aged& b) {
    return a.modified.seconds > b.modified.seconds;
  });
  const platform::FileTime limit =
      platform::SubtractLocalDays(std::chrono::system_clock::now(), max_age_days);
  std::vector<std::string> old;
  for (size_t i = keep; i < aged.size(); ++i) {
    if (aged[i].modified < limit) old.push_back(aged[i].name);
  }
  return old;
}

}  // namespace logging
