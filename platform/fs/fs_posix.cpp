#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/fs/fs_posix_internal.h"

namespace platform {

namespace internal {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileInfo ToInfo(const struct stat& st) {
  FileInfo info;
  info.kind = KindOf(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = FileTime(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec));
  return info;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      break;
    case OpenMode::kWriteTruncate:
    case OpenMode::kWriteAlone:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kWriteNew:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::kAppend:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_CLOEXEC | O_RDONLY;
}

std::vector<DirEntry> ReadEntries(DIR* dir) {
  std::vector<DirEntry> entries;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry{e->d_name, FileKind::kOther};
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entry.kind = KindOf(st.st_mode);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace internal

namespace {

using internal::ToInfo;

static_assert(sizeof(time_t) == 8, "file times need 64-bit seconds");

// Deeper trees are left in place rather than held open one descriptor a level.
constexpr int kMaxDepth = 256;

Expected<FileInfo> statPath(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return Fail(LastError("stat " + path));
  }
  return ToInfo(st);
}

// Opens the folder `name` of the folder open as `parent`, never through a link. A folder its owner
// may not read or enter is made so first: its entries are to be removed.
int openFolderAt(int parent, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name, flags);
  if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
    fd = ::openat(parent, name, flags);
  return fd;
}

// Removes the entry `name` of the folder open as `parent` (`path` names it in errors); with
// `tree`, a folder with everything below it. Every step works on the entry itself, relative to
// descriptors of folders already opened without following links, so a link put anywhere in the
// tree, even while the removal runs, is removed as a link and never entered.
Status removeAt(int parent, const char* name, const std::string& path, bool tree, int depth) {
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(LastError("remove " + path));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0) return Fail(LastError("remove " + path));
    return {};
  }
  if (tree && depth < kMaxDepth) {
    // A folder that cannot be opened is still removed when it is empty.
    UniqueHandle folder(openFolderAt(parent, name));
    const int fd = static_cast<int>(folder.Get());
    struct stat opened;
    if (folder.Valid() && ::fstat(fd, &opened) == 0 && (opened.st_mode & 0700) != 0700)
      (void)::fchmod(fd, 0700);
    // The stream owns the descriptor from here on, and closes it.
    if (DIR* dir = folder.Valid() ? ::fdopendir(fd) : nullptr) {
      (void)folder.Release();
      std::vector<std::string> names;
      while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      }
      // Entry errors show in the folder's own removal below.
      for (const std::string& child : names)
        (void)removeAt(::dirfd(dir), child.c_str(), path + "/" + child, true, depth + 1);
      ::closedir(dir);
    }
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return Fail(LastError("remove " + path));
  return {};
}

// The removal of a path as given: its folder is opened as the caller named it, the last element
// is never followed.
Status removePath(const std::string& path, bool tree) {
  const std::string clean = CleanPath(path);
  const std::string base = BaseName(clean);
  if (base == "." || base == ".." || base == "/" || base.empty()) {
    errno = EINVAL;
    return Fail(LastError("remove " + path));
  }
  UniqueHandle parent(::open(DirName(clean).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) return Fail(LastError("remove " + path));
  return removeAt(static_cast<int>(parent.Get()), base.c_str(), clean, tree, 0);
}

}  // namespace

namespace internal {

Status RemoveAt(int parent, const char* name, const std::string& path, bool tree) {
  return removeAt(parent, name, path, tree, 0);
}

}  // namespace internal

Status MakeDirs(const std::string& path, unsigned mode) {
  std::string clean = CleanPath(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    errno = ENOTDIR;
    return Fail(LastError("mkdir " + clean));
  }
  std::string parent = DirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    if (auto made = MakeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return Fail(LastError("mkdir " + clean));
  return {};
}

Expected<FileInfo> Stat(const std::string& path) { return statPath(path, true); }

Expected<FileInfo> LinkStat(const std::string& path) { return statPath(path, false); }

Expected<FileInfo> StatHandle(NativeHandle handle) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Fail(LastError("fstat"));
  return ToInfo(st);
}

Expected<FileId> FileIdOf(NativeHandle handle) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Fail(LastError("fstat"));
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Expected<bool> IsSameFile(NativeHandle handle, const std::string& path) {
  struct stat open_st;
  if (::fstat(static_cast<int>(handle), &open_st) != 0) return Fail(LastError("fstat"));
  struct stat path_st;
  if (::lstat(path.c_str(), &path_st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Fail(LastError("stat " + path));
  }
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

Status SetModTime(const std::string& path, FileTime time) {
  if (time.nanoseconds < 0 || time.nanoseconds > 999999999) {
    errno = EINVAL;
    return Fail(LastError("chtimes " + path));
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Fail(LastError("chtimes " + path));
  return {};
}

Status SetMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return Fail(LastError("chmod " + path));
  return {};
}

Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(LastError("open " + path));
  std::vector<DirEntry> entries = internal::ReadEntries(dir);
  ::closedir(dir);
  return entries;
}

Status RemovePath(const std::string& path) { return removePath(path, false); }

Status RemoveAll(const std::string& path) {
  Status removed = removePath(path, true);
  if (!removed && removed.error().SystemCode() == ENOENT) return {};
  return removed;
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(LastError("rename " + from + " " + to));
  return {};
}

Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned mode) {
  UniqueHandle file(
      ::open(path.c_str(), internal::OpenFlags(open_mode), static_cast<mode_t>(mode)));
  if (!file.Valid()) return Fail(LastError("open " + path));
  return file;
}

Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::kStart     ? SEEK_SET
               : from == SeekFrom::kCurrent ? SEEK_CUR
                                            : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (pos < 0) return Fail(LastError("seek"));
  return static_cast<std::uint64_t>(pos);
}

}  // namespace platform
