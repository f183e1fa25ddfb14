#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs_folder.h"
#include "platform/fs_folder_internal.h"
#include "platform/fs_posix_internal.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

// Why the entry `name` of `parent` (or the path itself when `parent` is AT_FDCWD) is no folder
// to use, in the words of RequireRealFolder; the system's error when it is one after all.
Error refusal(int parent, const std::string& name, const std::string& path, int open_errno) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error{path + " does not exist", ENOENT};
    return LastError("open " + path);
  }
  if (S_ISLNK(st.st_mode)) return Error{path + " is a link, not a folder: refused", ELOOP};
  if (!S_ISDIR(st.st_mode)) return Error{path + " is not a folder", ENOTDIR};
  return SystemError(open_errno, "open " + path);
}

bool writing(OpenMode mode) { return mode != OpenMode::kRead; }

}  // namespace

Expected<Folder> Folder::Open(const std::string& path) {
  Folder folder;
  folder.path_ = path;
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return Fail(refusal(AT_FDCWD, path, path, errno));
  folder.handle_.Reset(fd);
  return folder;
}

Expected<Folder> Folder::OpenOwn(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return Open(path);
  // Only the user's own link, to the user's own folder: the user could move their files anyway,
  // while a link of someone else's (or to someone else's folder) would lead a run of ours there.
  const uid_t self = ::geteuid();
  if (link.st_uid != self) return Fail(path + " is a link that another user made: refused", EPERM);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) return Fail(path + " is a link to something that is not a folder", errno);
    return Fail(LastError("open " + path));
  }
  UniqueHandle held(fd);
  struct stat target;
  if (::fstat(fd, &target) != 0) return Fail(LastError("stat " + path));
  if (target.st_uid != self)
    return Fail(path + " is a link to a folder of another user: refused", EPERM);
  Folder folder;
  folder.path_ = path;
  folder.handle_ = std::move(held);
  folder.through_link_ = true;
  return folder;
}

Expected<Folder> Folder::Child(std::string_view name) const {
  const std::string child(name);
  Folder folder;
  folder.path_ = entryPath(name);
  int fd = ::openat(Handle(), child.c_str(), kFolderFlags);
  if (fd < 0) return Fail(refusal(Handle(), child, folder.path_, errno));
  folder.handle_.Reset(fd);
  return folder;
}

Expected<Folder> Folder::MakeChild(std::string_view name, unsigned mode) const {
  const std::string child(name);
  Folder folder;
  folder.path_ = entryPath(name);
  int fd = ::openat(Handle(), child.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(Handle(), child.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return Fail(LastError("mkdir " + folder.path_));
    fd = ::openat(Handle(), child.c_str(), kFolderFlags);
  }
  if (fd < 0) return Fail(refusal(Handle(), child, folder.path_, errno));
  folder.handle_.Reset(fd);
  return folder;
}

Expected<std::vector<DirEntry>> Folder::List() const {
  // A descriptor of its own: readdir owns and moves the one it is given.
  int fd = ::openat(Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(LastError("open " + path_));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    Error error = LastError("open " + path_);
    ::close(fd);
    return Fail(error);
  }
  std::vector<DirEntry> entries;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry{e->d_name, FileKind::kOther};
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entry.kind = kindOf(st.st_mode);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Expected<FileInfo> Folder::EntryInfo(std::string_view name) const {
  struct stat st;
  if (::fstatat(Handle(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return Fail(LastError("stat " + entryPath(name)));
  }
  FileInfo info;
  info.kind = kindOf(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = FileTime(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec));
  return info;
}

Expected<UniqueHandle> Folder::OpenFile(std::string_view name, OpenMode open_mode,
                                        unsigned mode) const {
  const std::string entry(name);
  const std::string path = entryPath(name);
  // O_NONBLOCK keeps a pipe planted under the name from holding the open; it is cleared again.
  // The truncation waits until the file is known to be ours alone.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  switch (open_mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kWriteTruncate:
    case OpenMode::kWriteAlone:
      flags |= O_WRONLY | O_CREAT;
      break;
    case OpenMode::kWriteNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  // Each pass removes one thing that stood in the way; another one put there meanwhile is
  // removed in the next pass, and a run that keeps meeting them gives up.
  for (int pass = 0; pass < 4; ++pass) {
    int fd = ::openat(Handle(), entry.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) {
      const int code = errno;
      // ELOOP: a symbolic link; ENXIO: a pipe without a reader.
      if (writing(open_mode) && open_mode != OpenMode::kWriteNew &&
          (code == ELOOP || code == ENXIO)) {
        (void)::unlinkat(Handle(), entry.c_str(), 0);
        continue;
      }
      if (code == ELOOP) return Fail(path + " is a link, not a file: refused", code);
      return Fail(SystemError(code, "open " + path));
    }
    UniqueHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(LastError("stat " + path));
    // A second name of a file elsewhere would take what is written here to that file.
    const bool ours = S_ISREG(st.st_mode) && (!writing(open_mode) || st.st_nlink == 1);
    if (!ours) {
      if (!writing(open_mode)) return Fail(path + " is not a plain file: refused", EINVAL);
      if (S_ISDIR(st.st_mode)) return Fail(path + " is a folder, not a file", EISDIR);
      file.Reset();
      (void)::unlinkat(Handle(), entry.c_str(), 0);
      continue;
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      return Fail(LastError("open " + path));
    if ((open_mode == OpenMode::kWriteTruncate || open_mode == OpenMode::kWriteAlone) &&
        ::ftruncate(fd, 0) != 0)
      return Fail(LastError("truncate " + path));
    return file;
  }
  return Fail(path + " keeps being replaced by something that is not a file of ours", EAGAIN);
}

bool Folder::RefusedAsLink(const Error& error) { return error.system_code == ELOOP; }

Status Folder::Remove(std::string_view name) const {
  return internal::RemoveAt(Handle(), std::string(name).c_str(), entryPath(name), false);
}

Status Folder::RemoveTree(std::string_view name) const {
  Status removed = internal::RemoveAt(Handle(), std::string(name).c_str(), entryPath(name), true);
  if (!removed && removed.error().system_code == ENOENT) return {};
  return removed;
}

Status Folder::Rename(std::string_view from, std::string_view to) const {
  if (::renameat(Handle(), std::string(from).c_str(), Handle(), std::string(to).c_str()) != 0)
    return Fail(LastError("rename " + entryPath(from) + " " + entryPath(to)));
  return {};
}

Status RemoveHeldFolder(std::shared_ptr<const Folder> folder) {
  internal::ForgetHeldFolder(folder.get());
  const std::string& path = folder->Path();
  // By its path, which must still name the held folder: a folder put there since is not ours.
  struct stat held;
  struct stat named;
  if (::fstat(folder->Handle(), &held) != 0) return Fail(LastError("remove " + path));
  if (::lstat(path.c_str(), &named) != 0) return Fail(LastError("remove " + path));
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return Fail(path + " is no longer the folder that was held", EBUSY);
  if (::rmdir(path.c_str()) != 0) return Fail(LastError("remove " + path));
  return {};
}

Status SetHandleMode(NativeHandle handle, unsigned mode) {
  if (::fchmod(static_cast<int>(handle), static_cast<mode_t>(mode)) != 0)
    return Fail(LastError("chmod"));
  return {};
}

}  // namespace platform
