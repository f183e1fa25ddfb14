// Clean-up of old folders in the cache folder.
#include <regex>

#include "client/env/env.h"
#include "client/helper/io/io.h"
#include "client/helper/log/log.h"
#include "platform/base/clock.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"

namespace env {
namespace {

constexpr int kMaxAgeDays = 30;

// What must follow ".corvadesk" in a protected path (see IsProtectedPath). Built during static
// initialisation and only read afterwards.
const std::regex protected_folder_pattern(R"([\\/](binary|logs))");

}  // namespace

// The protected-folder pattern ".*\.corvadesk.*[\\/](binary|logs).*", searched for in the whole
// joined path, so that any folder whose name starts with "binary" or "logs" right after a
// separator somewhere past ".corvadesk" is protected. Each ".*" of the pattern takes any run of
// characters but the line ends "\n" and "\r", and the outer ones may take none: a path matches
// when one of its lines holds ".corvadesk" and, after its first ".corvadesk", a separator directly
// followed by "binary" or "logs". The ".*" parts are walked here, and the standard matcher is
// left only the part without repetition: it takes ".*" one recursion per character, so a long
// path would exhaust the stack.
bool IsProtectedPath(std::string_view path) {
  constexpr std::string_view kCacheName = ".corvadesk";
  for (size_t line = 0; line <= path.size();) {
    size_t line_end = path.find_first_of("\r\n", line);
    if (line_end == std::string_view::npos) line_end = path.size();
    const std::string_view text = path.substr(line, line_end - line);
    if (size_t cache = text.find(kCacheName);
        cache != std::string_view::npos &&
        std::regex_search(text.begin() + cache + kCacheName.size(), text.end(),
                          protected_folder_pattern))
      return true;
    line = line_end + 1;
  }
  return false;
}

void Env::Clean() const {
  // Held for the whole clean-up, and reached through a link only when the link and its folder
  // are the user's own: through any other, the clean-up would remove folders wherever it points.
  auto cache = platform::Folder::OpenOwn(CacheFolderPath);
  if (!cache) {
    if (auto info = platform::LinkStat(CacheFolderPath);
        info && info->kind == platform::FileKind::kLink)
      logging::ErrorWithStderr("Clean: cache folder refused", cache.error());
    return;
  }
  cleanDir(*cache, CacheFolderPath);
  // Listed after the first level's clean-up, so the folders it removed are gone.
  auto entries = cache->List();
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::kDirectory) continue;
    std::string path = platform::JoinPath({CacheFolderPath, entry.name});
    if (IsProtectedPath(path)) continue;
    // Opened as the entry itself: a folder that became a link since the listing is not entered.
    auto folder = cache->Child(entry.name);
    if (!folder) continue;
    cleanDir(*folder, path);
  }
}

void Env::cleanDir(const std::string& path) const {
  auto folder = platform::Folder::Open(path);
  if (!folder) return;
  cleanDir(*folder, path);
}

void Env::cleanDir(const platform::Folder& folder, const std::string& path) const {
  // Whatever path it is given, the clean-up stays inside cache folders.
  if (path.find(".corvadesk") == std::string::npos) return;
  auto entries = folder.List();
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::kDirectory) continue;
    std::string joined = platform::JoinPath({path, entry.name});
    auto info = folder.EntryInfo(entry.name);
    if (!info || info->kind != platform::FileKind::kDirectory) continue;
    // Calendar days in local time, read for each folder. File times are compared whole, so a
    // folder dated in the future (or before 1677) is judged by its real date.
    const platform::FileTime cutoff =
        platform::SubtractLocalDays(std::chrono::system_clock::now(), kMaxAgeDays);
    if (!(info->modified < cutoff)) continue;
    if (IsProtectedPath(joined)) continue;
    // Relative to the held folder: the entry is removed as itself, never through a link.
    if (Status removed = folder.RemoveTree(entry.name); !removed) {
      logging::Warning("cleanDir: couldn't remove " + joined, removed.error());
    }
  }
}

}  // namespace env
