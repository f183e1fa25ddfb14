// Cache file naming: from a cloud file's id, name and MIME type to its local path.
#include <algorithm>
#include <string>

#include "client/context/context.h"
#include "client/context/naming.h"
#include "client/helper/filenames/filenames.h"
#include "client/helper/log/log.h"
#include "platform/fs/fs.h"
#include "platform/sys/mime.h"

namespace context {
namespace {

// The part from the last full stop to the end, the full stop included; empty without one.
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the file system could take the local name for the folder's own snapshot: the same
// name in any letter case (Windows compares names so), or its short 8.3 form METADA~n.JSO.
bool NamesSnapshot(std::string_view local) {
  std::string upper(local);
  for (char& c : upper) c = Upper(c);
  if (upper == "METADATA.JSON") return true;
  constexpr std::string_view kShortStem = "METADA~";
  constexpr std::string_view kShortExt = ".JSO";
  if (upper.size() <= kShortStem.size() + kShortExt.size() || !upper.starts_with(kShortStem) ||
      !upper.ends_with(kShortExt))
    return false;
  std::string_view number = std::string_view(upper).substr(
      kShortStem.size(), upper.size() - kShortStem.size() - kShortExt.size());
  return number.find_first_not_of("0123456789") == std::string_view::npos;
}

// An id that could lead outside the cache root: one with a separator or a NUL (which would end
// the path early), or "..". Windows drops full stops and spaces at the end of a path element, so
// any id made only of full stops and spaces with two or more full stops is refused as well.
bool RefusedId(std::string_view id) {
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return true;
  return id.find_first_not_of(". ") == std::string_view::npos &&
         std::count(id.begin(), id.end(), '.') >= 2;
}

}  // namespace

std::string checkFilenameLength(std::string_view name) {
  if (name.size() <= kMaxFilenameLength) return std::string(name);
  std::string_view extension = Extension(name);
  // An "extension" longer than the limit is no extension worth keeping: cut the name as if it
  // had none.
  if (extension.size() > kMaxFilenameLength) return std::string(name.substr(0, kMaxFilenameLength));
  // The cut counts bytes, even inside a multi-byte character.
  std::string out(name.substr(0, kMaxFilenameLength - extension.size()));
  out += extension;
  return out;
}

std::string checkFilenameExt(std::string_view name, std::string_view mime_type) {
  std::string_view extension = Extension(name);
  std::string expected;
  std::vector<std::string> registered = platform::ExtensionsByType(mime_type);
  if (!registered.empty()) expected = mime_type == "text/plain" ? ".txt" : registered.front();
  if (extension.empty() && !expected.empty()) return std::string(name) + expected;
  if (!extension.empty() && extension != expected) {
    logging::Warning("checkFilenameExt: Unexpected extension for file '" + std::string(name) +
                     "' with mime type " + std::string(mime_type) + ", expected " + expected);
  }
  return std::string(name);
}

Expected<std::string> createDirIfRequired(std::initializer_list<std::string_view> parts) {
  std::string path = platform::JoinPath(parts);
  if (auto made = platform::MakeDirs(path, 0700); !made) return Fail(made.error());
  return path;
}

Expected<std::string> Context::GetFileDir(std::string_view id) const {
  if (RefusedId(id)) {
    return Fail("GetFileDir: refused file id \"" + std::string(id) +
                "\": it must name a single folder inside the cache folder");
  }
  return createDirIfRequired({CacheDir, id});
}

PathResult Context::GetFilePath(std::string_view name, std::string_view id,
                                std::string_view mime_type) const {
  std::string local =
      checkFilenameExt(checkFilenameLength(filenames::CheckFilename(name)), mime_type);
  // The snapshot's name is fixed, so the copy is the one that moves aside.
  if (NamesSnapshot(local)) local.insert(0, "_");
  Expected<std::string> dir = GetFileDir(id);
  if (!dir) {
    logging::Debug("GetFilePath: GetFileDir failed for fid:" + std::string(id) + ", mime type " +
                       std::string(mime_type),
                   dir.error());
    return {platform::JoinPath({local}), Fail(dir.error())};
  }
  return {platform::JoinPath({*dir, local}), {}};
}

}  // namespace context
