// Folders held open while the program works in them. Our folders lie where other processes of the
// user (and, for an elevated run, other users) can rename and relink them, so a folder that was
// checked once and then used by its path again could be another one by then. A held folder is
// the folder that was opened; every entry below it is reached relative to it and never through a
// link.
//
// POSIX: a descriptor of the folder and the openat family with O_NOFOLLOW. Windows: a handle
// held without delete sharing, so that no other process can rename or replace the folder while
// it is held, and entries opened as themselves (a reparse point is never followed).
//
// Threading: a Folder is read-only once opened; its operations may run on any task.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs.h"

namespace platform {

class Folder {
 public:
  Folder() = default;
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  // Opens the real folder at `path`. A link (or missing entry, or file) there is refused with an
  // error that names the path, as RequireRealFolder words it.
  static Expected<Folder> Open(const std::string& path);
  // The same, except that `path` may be a link when the link and the folder it leads to both
  // belong to the user the program runs as: a user who moved their own folder elsewhere.
  static Expected<Folder> OpenOwn(const std::string& path);

  // The path it was opened by, for messages and for callers that still need a path.
  const std::string& Path() const { return path_; }
  NativeHandle Handle() const { return handle_.Get(); }
  // True when it was reached through a link of the user's own (OpenOwn).
  bool ThroughLink() const { return through_link_; }

  // The real folder `name` inside this one; a link there is refused.
  Expected<Folder> Child(std::string_view name) const;
  // The real folder `name` inside this one, created first (with `mode`) when it is missing.
  Expected<Folder> MakeChild(std::string_view name, unsigned mode) const;

  // The entries, without "." and "..", in byte order of their names; the kind of each is that of
  // the entry itself (a link is kLink).
  Expected<std::vector<DirEntry>> List() const;
  // Information about the entry itself, never followed; a missing entry gives kMissing.
  Expected<FileInfo> EntryInfo(std::string_view name) const;

  // Opens the file `name`, never through a link. For writing, whatever is there and is not a
  // plain file of one name (a link, a hard link's second name, a pipe) is removed and a file of
  // ours made in its place; for reading, it is an error.
  Expected<UniqueHandle> OpenFile(std::string_view name, OpenMode open_mode,
                                  unsigned mode = 0600) const;

  // True for the error of OpenFile for reading when the entry is a link.
  static bool RefusedAsLink(const Error& error);

  // Removes a file, a link or an empty folder.
  Status Remove(std::string_view name) const;
  // Removes the entry with everything below it, never following a link; a missing entry is no
  // error.
  Status RemoveTree(std::string_view name) const;
  // Renames an entry within this folder, replacing a file (or a link, itself) at `to`.
  Status Rename(std::string_view from, std::string_view to) const;

 private:
  std::string entryPath(std::string_view name) const;

  UniqueHandle handle_;
  std::string path_;
  bool through_link_ = false;
};

// Opens the folder at `path` as OpenOwn does, once per process: later calls for the same path give
// the folder held by the first, so that the folder is resolved once per run and stays the one
// resolved. A failure is not kept; the next call tries again.
Expected<std::shared_ptr<const Folder>> HoldOwnFolder(const std::string& path);

// Folders held from a root down, so that none of them can be renamed, replaced or removed while
// the hold lasts (on Windows, where a path is opened again by name) and each is the one opened
// (everywhere). The root is the one HoldOwnFolder holds; each folder below is opened relative to
// the one above it, as itself.
class FolderHold {
 public:
  FolderHold() = default;
  FolderHold(FolderHold&&) noexcept = default;
  FolderHold& operator=(FolderHold&&) noexcept = default;

  // The last folder of the hold; only for a hold that HoldFolders gave.
  const Folder& Last() const { return below_.empty() ? *root_ : below_.back(); }
  // Lets go of every folder.
  void Release() {
    below_.clear();
    root_.reset();
  }

 private:
  friend Expected<FolderHold> HoldFolders(const std::string& root,
                                          std::initializer_list<std::string_view> names);
  friend Expected<FolderHold> MakeAndHoldFolders(const std::string& root,
                                                 std::initializer_list<std::string_view> names,
                                                 unsigned mode);

  std::shared_ptr<const Folder> root_;
  std::vector<Folder> below_;
};

// Holds `root` (HoldOwnFolder), then each of `names` below the one before, top down: once a
// folder is held, the path to the next is fixed. Fails at the first that cannot be held (missing,
// not a folder, a link below the root).
Expected<FolderHold> HoldFolders(const std::string& root,
                                 std::initializer_list<std::string_view> names);

// The same, making the root (with its missing parents) and each folder below that is missing,
// with `mode`: the folders made are the folders held, in one walk.
Expected<FolderHold> MakeAndHoldFolders(const std::string& root,
                                        std::initializer_list<std::string_view> names,
                                        unsigned mode);

// Lets go of a folder (held by HoldOwnFolder or not) and removes it when it is empty, as the entry
// itself, and only while its path still names it. Windows refuses to remove a folder that any
// handle holds, so the held folder's own handle is closed first when this was its last holder.
Status RemoveHeldFolder(std::shared_ptr<const Folder> folder);

// Sets permission bits through an open file (on Windows only the owner-write bit counts, as in
// SetMode).
Status SetHandleMode(NativeHandle handle, unsigned mode);

}  // namespace platform
