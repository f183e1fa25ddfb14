#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/fs/fs_folder.h"
#include "platform/fs/fs_folder_internal.h"
#include "platform/fs/fs_posix_internal.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the entry `name` of `parent` (or the path itself when `parent` is AT_FDCWD) is no folder
// to use, in the words of RequireRealFolder; the system's error when the open failed for a reason
// of its own (no descriptor left, no permission), or when the entry is a folder after all.
Error refusal(int parent, const std::string& name, const std::string& path, int open_errno) {
  if (open_errno != ENOENT && open_errno != ELOOP && open_errno != ENOTDIR)
    return SystemError(open_errno, "open " + path);
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error::System(path + " does not exist", ENOENT);
    return LastError("open " + path);
  }
  if (S_ISLNK(st.st_mode)) return Error::System(path + " is a link, not a folder: refused", ELOOP);
  if (!S_ISDIR(st.st_mode)) return Error::System(path + " is not a folder", ENOTDIR);
  return SystemError(open_errno, "open " + path);
}

// The group that only the running user belongs to (a user private group: the user's primary
// group, with no members listed), when it has one. Looked up once per process.
std::optional<gid_t> privateGroup() {
  static std::once_flag once;
  static std::optional<gid_t> group;
  std::call_once(once, [] {
    struct passwd pw;
    struct passwd* user = nullptr;
    char buffer[16384];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &user) != 0 || user == nullptr)
      return;
    if (user->pw_gid != ::getegid()) return;
    struct group gr;
    struct group* found = nullptr;
    char group_buffer[16384];
    if (::getgrgid_r(user->pw_gid, &gr, group_buffer, sizeof group_buffer, &found) != 0 ||
        found == nullptr)
      return;
    if (found->gr_mem != nullptr && found->gr_mem[0] != nullptr) return;
    group = user->pw_gid;
  });
  return group;
}

}  // namespace

namespace internal {

std::optional<Error> NotOwn(const struct stat& st, const std::string& path) {
  const char* what = S_ISDIR(st.st_mode) ? "folder" : "file";
  if (st.st_uid != ::geteuid())
    return Error::System(path + " is a " + what + " of another user: refused", EPERM);
  // Writable by the group only when the group is the user alone.
  const bool group_writable = (st.st_mode & S_IWGRP) != 0 && st.st_gid != privateGroup();
  if ((st.st_mode & S_IWOTH) != 0 || group_writable)
    return Error::System(path + " is a " + what + " that other users can write: refused", EPERM);
  return std::nullopt;
}

}  // namespace internal

namespace {

// Takes the folder open as `fd` when it is the user's own.
Expected<UniqueHandle> ownFolder(int fd, const std::string& path) {
  UniqueHandle held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(LastError("stat " + path));
  if (auto refused = internal::NotOwn(st, path)) return Fail(*refused);
  return held;
}

// The most links followed on the way to a folder, as the system's own limit.
constexpr int kMostLinks = 40;

// The text of the link open (O_PATH | O_NOFOLLOW) as `link`: fixed for that link, whatever
// stands at its name by now.
Expected<std::string> linkText(int link, const std::string& path) {
  std::string text(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(link, "", text.data(), text.size());
  if (n < 0) return Fail(LastError("readlink " + path));
  if (static_cast<size_t>(n) >= text.size())
    return Fail(path + " is a link whose target is too long", ENAMETOOLONG);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Opens (O_PATH) what `target` names relative to the folder open as `base`, one name at a time
// and never through a link by its name: a link on the way is opened as itself, its owner checked
// on that very link (the user's own, or the system's), and its own text followed.
Expected<UniqueHandle> follow(int base, const std::string& target, const std::string& path,
                              int& links) {
  int start = target.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return Fail(LastError("open " + path));
  UniqueHandle at(start);
  size_t from = 0;
  while (from <= target.size()) {
    size_t end = target.find('/', from);
    if (end == std::string::npos) end = target.size();
    const std::string name = target.substr(from, end - from);
    from = end + 1;
    if (name.empty() || name == ".") continue;
    int next = ::openat(static_cast<int>(at.Get()), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOENT) return Fail(path + " is a link to something that does not exist", errno);
      return Fail(LastError("open " + path));
    }
    UniqueHandle entry(next);
    struct stat st;
    if (::fstat(next, &st) != 0) return Fail(LastError("stat " + path));
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(entry);
      continue;
    }
    if (++links > kMostLinks) return Fail(path + " leads through too many links", ELOOP);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return Fail(path + " leads through a link that another user made: refused", EPERM);
    auto text = linkText(next, path);
    if (!text) return Fail(text.error());
    auto reached = follow(static_cast<int>(at.Get()), *text, path, links);
    if (!reached) return reached;
    at = std::move(*reached);
  }
  return at;
}

}  // namespace

namespace internal {

const RefusalCodes kRefusalCodes{ELOOP, EINVAL, EISDIR, EAGAIN};

}  // namespace internal

Expected<Folder> Folder::Open(const std::string& path) {
  Folder folder;
  folder.path_ = path;
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return Fail(refusal(AT_FDCWD, path, path, errno));
  auto own = ownFolder(fd, path);
  if (!own) return Fail(own.error());
  folder.handle_ = std::move(*own);
  return folder;
}

Expected<Folder> Folder::OpenOwn(const std::string& path) {
  // The entry is opened as itself, and what is checked is what is then used: a link is followed
  // by its own text, never by its name again, which by then may be another link.
  const std::string clean = CleanPath(path);
  const std::string base = BaseName(clean);
  if (base.empty() || base == "/" || base == "." || base == "..") return Open(path);
  int parent = ::open(DirName(clean).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Fail(refusal(AT_FDCWD, path, path, errno));
  UniqueHandle held_parent(parent);
  int entry = ::openat(parent, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return Fail(refusal(parent, base, path, errno));
  UniqueHandle held_entry(entry);
  struct stat st;
  if (::fstat(entry, &st) != 0) return Fail(LastError("stat " + path));
  Folder folder;
  folder.path_ = path;
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISDIR(st.st_mode)) return Fail(path + " is not a folder", ENOTDIR);
    int fd = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(LastError("open " + path));
    auto own = ownFolder(fd, path);
    if (!own) return Fail(own.error());
    folder.handle_ = std::move(*own);
    return folder;
  }
  // Only the user's own link, to the user's own folder: the user could move their files anyway,
  // while a link of someone else's (or to someone else's folder) would lead a run of ours there.
  if (st.st_uid != ::geteuid())
    return Fail(path + " is a link that another user made: refused", EPERM);
  auto text = linkText(entry, path);
  if (!text) return Fail(text.error());
  int links = 1;
  auto reached = follow(parent, *text, path, links);
  if (!reached) return Fail(reached.error());
  int fd = ::openat(static_cast<int>(reached->Get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) return Fail(path + " is a link to something that is not a folder", errno);
    return Fail(LastError("open " + path));
  }
  UniqueHandle target(fd);
  struct stat target_st;
  if (::fstat(fd, &target_st) != 0) return Fail(LastError("stat " + path));
  if (target_st.st_uid != ::geteuid())
    return Fail(path + " is a link to a folder of another user: refused", EPERM);
  if (auto refused = internal::NotOwn(target_st, path)) return Fail(*refused);
  folder.handle_ = std::move(target);
  folder.through_link_ = true;
  return folder;
}

Expected<Folder> Folder::Child(std::string_view name) const {
  const std::string child(name);
  Folder folder;
  folder.path_ = entryPath(name);
  int fd = ::openat(Handle(), child.c_str(), kFolderFlags);
  if (fd < 0) return Fail(refusal(Handle(), child, folder.path_, errno));
  auto own = ownFolder(fd, folder.path_);
  if (!own) return Fail(own.error());
  folder.handle_ = std::move(*own);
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
  auto own = ownFolder(fd, folder.path_);
  if (!own) return Fail(own.error());
  folder.handle_ = std::move(*own);
  return folder;
}

Expected<std::vector<DirEntry>> Folder::List() const {
  // A descriptor of its own: readdir owns and moves the one it is given.
  UniqueHandle own(::openat(Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.Valid()) return Fail(LastError("open " + path_));
  DIR* dir = ::fdopendir(static_cast<int>(own.Get()));
  if (dir == nullptr) return Fail(LastError("open " + path_));
  // The stream owns the descriptor from here on, and closes it.
  (void)own.Release();
  std::vector<DirEntry> entries = internal::ReadEntries(dir);
  ::closedir(dir);
  return entries;
}

Expected<FileInfo> Folder::EntryInfo(std::string_view name) const {
  struct stat st;
  if (::fstatat(Handle(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return Fail(LastError("stat " + entryPath(name)));
  }
  return internal::ToInfo(st);
}

Expected<UniqueHandle> Folder::OpenFile(std::string_view name, OpenMode open_mode,
                                        unsigned mode) const {
  const std::string entry(name);
  const std::string path = entryPath(name);
  // O_NONBLOCK keeps a pipe planted under the name from holding the open; it is cleared again.
  // The truncation waits until the file is known to be ours alone.
  const int flags = (internal::OpenFlags(open_mode) & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK;
  internal::EntryCalls calls;
  calls.look = [&]() -> Expected<internal::Sighting> {
    using internal::Found;
    internal::Sighting seen;
    seen.file.Reset(::openat(Handle(), entry.c_str(), flags, static_cast<mode_t>(mode)));
    if (!seen.file.Valid()) {
      const int code = errno;
      // ELOOP: a symbolic link; ENXIO: a pipe without a reader, or a socket; EISDIR: a folder,
      // which is never opened for writing.
      if (code != ELOOP && code != ENXIO && code != EISDIR)
        return Fail(SystemError(code, "open " + path));
      seen.found = code == ELOOP ? Found::kLink : code == ENXIO ? Found::kOther : Found::kFolder;
      return seen;
    }
    struct stat st;
    if (::fstat(static_cast<int>(seen.file.Get()), &st) != 0)
      return Fail(LastError("stat " + path));
    seen.refusal = internal::NotOwn(st, path);
    seen.found = S_ISDIR(st.st_mode)    ? Found::kFolder
                 : !S_ISREG(st.st_mode) ? Found::kOther
                 : seen.refusal         ? Found::kForeign
                 : st.st_nlink != 1     ? Found::kSecondName
                                        : Found::kFile;
    return seen;
  };
  calls.remove = [&](const internal::Sighting&) -> Status {
    // What cannot go shows in the next pass.
    (void)::unlinkat(Handle(), entry.c_str(), 0);
    return {};
  };
  auto file = internal::OpenEntry(path, open_mode, calls);
  if (!file) return file;
  const int fd = static_cast<int>(file->Get());
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return Fail(LastError("open " + path));
  if ((open_mode == OpenMode::kWriteTruncate || open_mode == OpenMode::kWriteAlone) &&
      ::ftruncate(fd, 0) != 0)
    return Fail(LastError("truncate " + path));
  return file;
}

bool Folder::RefusedAsLink(const Error& error) { return error.SystemCode() == ELOOP; }

Status Folder::Remove(std::string_view name) const {
  return internal::RemoveAt(Handle(), std::string(name).c_str(), entryPath(name), false);
}

Status Folder::RemoveTree(std::string_view name) const {
  Status removed = internal::RemoveAt(Handle(), std::string(name).c_str(), entryPath(name), true);
  if (!removed && removed.error().SystemCode() == ENOENT) return {};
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
