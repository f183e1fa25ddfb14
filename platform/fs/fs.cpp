// File helpers that are the same on both platforms.
#include "platform/fs/fs.h"

#include "platform/fs/fs_folder.h"

namespace platform {

Status RequireRealFolder(const std::string& path) {
  auto info = LinkStat(path);
  if (!info) return Fail(info.error());
  switch (info->kind) {
    case FileKind::kDirectory:
      return {};
    case FileKind::kLink:
      return Fail(path + " is a link, not a folder: refused");
    case FileKind::kMissing:
      return Fail(path + " does not exist");
    default:
      return Fail(path + " is not a folder");
  }
}

Status MakeRealFolders(const std::string& root, std::initializer_list<std::string_view> names,
                       unsigned mode) {
  // The parents of the root are not ours: they may be links (a home folder on another disk).
  if (auto info = LinkStat(root); info && info->kind == FileKind::kMissing) {
    if (auto made = MakeDirs(root, mode); !made) return made;
  }
  // The root is resolved once per process and held; each folder below is made and opened
  // relative to the one above it, never through a link.
  auto held = HoldOwnFolder(root);
  if (!held) return Fail(held.error());
  const Folder* parent = held->get();
  Folder child;
  for (std::string_view name : names) {
    auto made = parent->MakeChild(name, mode);
    if (!made) return Fail(made.error());
    child = std::move(*made);
    parent = &child;
  }
  return {};
}

Expected<std::string> ReadFileText(const std::string& path) {
  auto file = OpenFile(path, OpenMode::kRead);
  if (!file) return Fail(file.error());
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = Read(file->Get(), buffer, sizeof buffer);
    if (!n) return Fail(n.error().In("read " + path));
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace platform
