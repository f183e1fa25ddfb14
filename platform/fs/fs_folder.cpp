// The parts of held folders that are the same on both platforms.
#include "platform/fs/fs_folder.h"

#include <map>
#include <mutex>

#include "platform/fs/fs_folder_internal.h"

namespace platform {

std::string Folder::entryPath(std::string_view name) const { return JoinPath({path_, name}); }

namespace {

struct Held {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Folder>> folders;  // By cleaned path.
};

Held& held() {
  // Never destroyed: tasks may still use a held folder while the process ends.
  static Held* h = new Held();
  return *h;
}

}  // namespace

namespace internal {

void ForgetHeldFolder(const Folder* folder) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  auto it = h.folders.find(CleanPath(folder->Path()));
  if (it != h.folders.end() && it->second.get() == folder) h.folders.erase(it);
}

}  // namespace internal

Expected<std::shared_ptr<const Folder>> HoldOwnFolder(const std::string& path) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  const std::string key = CleanPath(path);
  if (auto it = h.folders.find(key); it != h.folders.end()) return it->second;
  auto opened = Folder::OpenOwn(path);
  if (!opened) return Fail(opened.error());
  auto folder = std::make_shared<const Folder>(std::move(*opened));
  h.folders.emplace(key, folder);
  return folder;
}

Expected<FolderHold> HoldFolders(const std::string& root,
                                 std::initializer_list<std::string_view> names) {
  FolderHold hold;
  auto held = HoldOwnFolder(root);
  if (!held) return Fail(held.error());
  hold.root_ = std::move(*held);
  for (std::string_view name : names) {
    auto child = hold.Last().Child(name);
    if (!child) return Fail(child.error());
    hold.below_.push_back(std::move(*child));
  }
  return hold;
}

Expected<FolderHold> MakeAndHoldFolders(const std::string& root,
                                        std::initializer_list<std::string_view> names,
                                        unsigned mode) {
  // The parents of the root are not ours: they may be links (a home folder on another disk).
  if (auto info = LinkStat(root); info && info->kind == FileKind::kMissing) {
    if (auto made = MakeDirs(root, mode); !made) return Fail(made.error());
  }
  FolderHold hold;
  auto held = HoldOwnFolder(root);
  if (!held) return Fail(held.error());
  hold.root_ = std::move(*held);
  for (std::string_view name : names) {
    auto child = hold.Last().MakeChild(name, mode);
    if (!child) return Fail(child.error());
    hold.below_.push_back(std::move(*child));
  }
  return hold;
}

}  // namespace platform
