// Lexical path handling shared by both platforms; the separator is the one difference.
#include <vector>

#include "platform/fs/fs.h"

namespace platform {

#ifdef _WIN32
char PathSeparator() { return '\\'; }
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
char PathSeparator() { return '/'; }
bool IsPathSeparator(char c) { return c == '/'; }
#endif

namespace {

// The length of a Windows volume prefix ("C:" or "\\server\share"), 0 elsewhere.
size_t VolumeLength(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  if (path.size() >= 5 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
      !IsPathSeparator(path[2])) {
    size_t n = 2;
    while (n < path.size() && !IsPathSeparator(path[n])) ++n;  // server
    if (n + 1 < path.size()) {
      ++n;
      while (n < path.size() && !IsPathSeparator(path[n])) ++n;  // share
      return n;
    }
  }
#else
  (void)path;
#endif
  return 0;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const char sep = PathSeparator();
  size_t vol_len = VolumeLength(path);
  std::string volume(path.substr(0, vol_len));
  for (char& c : volume) {
    if (IsPathSeparator(c)) c = sep;
  }
  std::string_view rest = path.substr(vol_len);
  bool rooted = !rest.empty() && IsPathSeparator(rest[0]);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsPathSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsPathSeparator(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out = volume;
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  if (out == volume && !rooted) out += ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined += PathSeparator();
    joined += part;
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t vol_len = VolumeLength(path);
  size_t i = path.size();
  while (i > vol_len && !IsPathSeparator(path[i - 1])) --i;
  return CleanPath(path.substr(0, i));
}

std::string BaseName(std::string_view path) {
  while (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  path = path.substr(VolumeLength(path));
  size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  std::string_view base = path.substr(i);
  if (base.empty()) return std::string(1, PathSeparator());
  return std::string(base);
}

}  // namespace platform
