#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/fs.h"

namespace platform {
namespace {

std::chrono::system_clock::time_point ToTimePoint(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

FileInfo ToInfo(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kDirectory;
  } else {
    info.kind = FileKind::kOther;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = ToTimePoint(st.st_mtim);
  return info;
}

}  // namespace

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

Expected<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return Fail(LastError("stat " + path));
  }
  return ToInfo(st);
}

Expected<FileInfo> StatHandle(NativeHandle handle) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Fail(LastError("fstat"));
  return ToInfo(st);
}

Status SetModTime(const std::string& path, std::chrono::system_clock::time_point time) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Fail(LastError("chtimes " + path));
  return {};
}

Status SetMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return Fail(LastError("chmod " + path));
  return {};
}

Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(LastError("open " + path));
  std::vector<DirEntry> entries;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, FileKind::kOther};
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) entry.kind = FileKind::kDirectory;
      else if (S_ISREG(st.st_mode)) entry.kind = FileKind::kFile;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status RemovePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Fail(LastError("remove " + path));
  return {};
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail(Error{"remove " + path + ": " + ec.message(), ec.value()});
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(LastError("rename " + from + " " + to));
  return {};
}

Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned mode) {
  int flags = O_CLOEXEC;
  switch (open_mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kWriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::kWriteNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(LastError("open " + path));
  return UniqueHandle(fd);
}

Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (pos < 0) return Fail(LastError("seek"));
  return static_cast<std::uint64_t>(pos);
}

}  // namespace platform
