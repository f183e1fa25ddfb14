// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs.h"
#include "platform/unicode.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

std::chrono::system_clock::time_point FromFileTime(const FILETIME& ft) {
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  auto since_epoch = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks - kEpochDifference);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

FILETIME ToFileTime(std::chrono::system_clock::time_point time) {
  auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                   time.time_since_epoch()).count() + kEpochDifference;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

FileKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kFile;
}

}  // namespace

Status MakeDirs(const std::string& path, unsigned) {
  std::string clean = CleanPath(path);
  DWORD attributes = GetFileAttributesW(Widen(clean).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(SystemError(ERROR_ALREADY_EXISTS, "mkdir " + clean));
  }
  std::string parent = DirName(clean);
  if (parent != clean && parent != ".") {
    if (auto made = MakeDirs(parent, 0); !made) return made;
  }
  if (!CreateDirectoryW(Widen(clean).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Fail(LastError("mkdir " + clean));
  return {};
}

Expected<FileInfo> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
      return FileInfo{};
    return Fail(SystemError(static_cast<long>(code), "stat " + path));
  }
  FileInfo info;
  info.kind = KindOf(data.dwFileAttributes);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = FromFileTime(data.ftLastWriteTime);
  return info;
}

Expected<FileInfo> StatHandle(NativeHandle handle) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(H(handle), &data)) return Fail(LastError("stat"));
  FileInfo info;
  info.kind = KindOf(data.dwFileAttributes);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = FromFileTime(data.ftLastWriteTime);
  return info;
}

Status SetModTime(const std::string& path, std::chrono::system_clock::time_point time) {
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("chtimes " + path));
  FILETIME ft = ToFileTime(time);
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  Error error = ok ? Error{} : LastError("chtimes " + path);
  CloseHandle(h);
  if (!ok) return Fail(error);
  return {};
}

Status SetMode(const std::string& path, unsigned mode) {
  std::wstring wpath = Widen(path);
  DWORD attributes = GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError("chmod " + path));
  if (mode & 0200) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (!SetFileAttributesW(wpath.c_str(), attributes)) return Fail(LastError("chmod " + path));
  return {};
}

Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Widen(JoinPath({path, "*"})).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  std::vector<DirEntry> entries;
  do {
    std::string name = Narrow(data.cFileName);
    if (name == "." || name == "..") continue;
    // A junction or symbolic link is not walked into: removing "its" content would remove
    // the target's.
    FileKind kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kOther
                                                                             : KindOf(data.dwFileAttributes);
    entries.push_back(DirEntry{name, kind});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status RemovePath(const std::string& path) {
  std::wstring wpath = Widen(path);
  DWORD attributes = GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError("remove " + path));
  BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wpath.c_str())
                                                    : DeleteFileW(wpath.c_str());
  if (!ok) return Fail(LastError("remove " + path));
  return {};
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(path)), ec);
  if (ec) return Fail(Error{"remove " + path + ": " + ec.message(), ec.value()});
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return Fail(LastError("rename " + from + " " + to));
  return {};
}

Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned) {
  DWORD access = GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_ALWAYS;
  switch (open_mode) {
    case OpenMode::kRead:
      access = GENERIC_READ;
      share |= FILE_SHARE_DELETE;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::kWriteTruncate: disposition = CREATE_ALWAYS; break;
    case OpenMode::kWriteNew: disposition = CREATE_NEW; break;
    case OpenMode::kAppend: access = FILE_APPEND_DATA | SYNCHRONIZE; break;
  }
  // Folders open for reading only (their reads then fail, as on POSIX); a folder never opens
  // for writing.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (open_mode == OpenMode::kRead) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  return UniqueHandle(reinterpret_cast<NativeHandle>(h));
}

Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  DWORD method = from == SeekFrom::kStart ? FILE_BEGIN : from == SeekFrom::kCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(H(handle), distance, &position, method)) return Fail(LastError("seek"));
  return static_cast<std::uint64_t>(position.QuadPart);
}

}  // namespace platform
