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

namespace {

enum class Step { kUse, kRemove, kRefuse, kLookAgain };

// The policy, for each open mode, on what stands at the name. Reading takes only a file of the
// user's own, and never removes anything. Writing replaces what is in the way with a file of
// ours: a link or a second name would take the writes to a file elsewhere, a file that others may
// change is not what this run wrote, and a pipe could block the open. A folder is never removed
// in its place. A new file's name must be free: only a file that turns out to be foreign or to
// have another name right after its creation (put there meanwhile) is replaced.
Step decide(OpenMode mode, Found found) {
  const bool writing = mode != OpenMode::kRead;
  switch (found) {
    case Found::kFile:
      return Step::kUse;
    case Found::kSecondName:
      return writing ? Step::kRemove : Step::kUse;
    case Found::kForeign:
      return writing ? Step::kRemove : Step::kRefuse;
    case Found::kFolder:
      return Step::kRefuse;
    case Found::kLink:
    case Found::kOther:
      return writing && mode != OpenMode::kWriteNew ? Step::kRemove : Step::kRefuse;
    case Found::kChanged:
      return Step::kLookAgain;
  }
  return Step::kRefuse;
}

Error refusal(const std::string& path, OpenMode mode, const Sighting& seen) {
  switch (seen.found) {
    case Found::kForeign:
      if (seen.refusal) return *seen.refusal;
      break;
    case Found::kFolder:
      if (mode == OpenMode::kRead)
        return Error::System(path + " is not a plain file: refused", kRefusalCodes.folder);
      return Error::System(path + " is a folder, not a file", kRefusalCodes.folder);
    case Found::kLink:
      return Error::System(path + " is a link, not a file: refused", kRefusalCodes.link);
    default:
      break;
  }
  return Error::System(path + " is not a plain file: refused", kRefusalCodes.not_plain);
}

// Each pass removes one thing that stood in the way; another one put there meanwhile is removed
// in the next pass, and a run that keeps meeting them gives up.
constexpr int kPasses = 4;

}  // namespace

Expected<UniqueHandle> OpenEntry(const std::string& path, OpenMode mode, const EntryCalls& calls) {
  for (int pass = 0; pass < kPasses; ++pass) {
    auto seen = calls.look();
    if (!seen) return Fail(seen.error());
    switch (decide(mode, seen->found)) {
      case Step::kUse:
        return std::move(seen->file);
      case Step::kRefuse:
        return Fail(refusal(path, mode, *seen));
      case Step::kRemove:
        seen->file.Reset();
        if (auto removed = calls.remove(*seen); !removed) return Fail(removed.error());
        break;
      case Step::kLookAgain:
        break;
    }
  }
  return Fail(path + " keeps being replaced by something that is not a file of ours",
              kRefusalCodes.keeps_replaced);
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
