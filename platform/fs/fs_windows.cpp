// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/base/ticks.h"
#include "platform/base/unicode.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_windows_internal.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

}  // namespace

namespace internal {

OpenWay OpenWayOf(OpenMode mode) {
  const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Writing handles read their file's attributes too: the checks of an opened file ask for its
  // information through the handle, which GENERIC_WRITE alone does not grant.
  const DWORD write = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  switch (mode) {
    case OpenMode::kRead:
      return {GENERIC_READ, shared | FILE_SHARE_DELETE, OPEN_EXISTING};
    case OpenMode::kWriteTruncate:
      return {write, shared, CREATE_ALWAYS};
    case OpenMode::kWriteAlone:
      return {write, FILE_SHARE_READ, CREATE_ALWAYS};
    case OpenMode::kWriteNew:
      return {write, shared, CREATE_NEW};
    case OpenMode::kAppend:
      break;
  }
  // The rights of writing except FILE_WRITE_DATA: with FILE_APPEND_DATA alone the system puts
  // every write at the end, wherever the file's position stands, so that an append never
  // overwrites what is there (another run's lines in a shared log). The attributes are read as
  // the checks of an open file and IsSameFile read them.
  return {(FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES, shared, OPEN_ALWAYS};
}

FileKind KindOfAttributes(std::uint32_t attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kFile;
}

std::optional<std::wstring> FinalPath(void* handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD n = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
  return std::nullopt;
}

std::optional<std::wstring> ExpectedFinalPath(const std::string& path) {
  UniqueHandle parent(N(CreateFileW(Widen(DirName(path)).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!parent.Valid()) return std::nullopt;
  auto folder = FinalPath(H(parent.Get()));
  if (!folder) return std::nullopt;
  return *folder + L"\\" + Widen(BaseName(path));
}

bool ResolvesElsewhere(void* handle, const std::optional<std::wstring>& expected) {
  if (!expected) return false;
  auto final_path = FinalPath(handle);
  if (!final_path) return false;
  return CompareStringOrdinal(final_path->c_str(), static_cast<int>(final_path->size()),
                              expected->c_str(), static_cast<int>(expected->size()),
                              TRUE) != CSTR_EQUAL;
}

Status ReplaceLinkWithFile(const std::string& path) {
  // A name of our own beside it, made exclusively, then renamed over the link: the rename takes
  // the name itself, which is all Wine lets a program do to a Unix link. Wine refuses it for a
  // link to a folder, which then stays.
  const std::string fresh = path + ".unlink-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64());
  UniqueHandle made(N(CreateFileW(Widen(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!made.Valid()) return Fail(LastError("replace " + path));
  made.Reset();
  if (!MoveFileExW(Widen(fresh).c_str(), Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Error error = LastError("replace " + path);
    DeleteFileW(Widen(fresh).c_str());
    return Fail(error);
  }
  return {};
}

}  // namespace internal

namespace {

using internal::KindOfAttributes;

FileTime FromFileTime(const FILETIME& ft) {
  return FromTicks((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Kind of what an open handle shows (links already followed when it was opened).
FileKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kFile;
}

// Deeper trees are left in place.
constexpr int kMaxDepth = 256;

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// The attributes of the entry at `path` as a listing of its folder gives them. Wine shows a Unix
// link as a reparse point only there: GetFileAttributesW and a handle describe its target.
std::optional<DWORD> listingAttributes(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Widen(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(find);
  return data.dwFileAttributes;
}

// Opens an entry itself for its removal (FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as the
// link, never as its target). Without `share_delete`, nobody can rename or delete the entry while
// the handle is open, so a folder held so stays the folder that was checked and listed.
HANDLE openForRemoval(const std::string& path, bool share_delete) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
  return CreateFileW(
      Widen(path).c_str(),
      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
      share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
}

// Removes the entry open as `h`, clearing its read-only attribute first. A folder goes only when
// it is empty.
Status removeThrough(HANDLE h, const std::string& path) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
    return Fail(LastError("remove " + path));
  return {};
}

Status removeEntryAs(const std::string& path, const std::optional<std::wstring>& expected);

// True when the handle, opened as `path` itself, is on another file: Wine opens a Unix link as
// its target whatever it is asked, and deleting through such a handle deletes the target.
bool isAnotherFile(HANDLE h, const std::optional<std::wstring>& expected) {
  return internal::ResolvesElsewhere(h, expected);
}

// Removes a link that the handle could not open as itself: replaced by a file of ours, which
// then goes.
Status removeUnopenableLink(const std::string& path) {
  if (auto replaced = internal::ReplaceLinkWithFile(path); !replaced)
    return Fail(Error{"remove " + path +
                          ": a link that cannot be removed as itself here, left "
                          "in place (" +
                          replaced.error().text + ")",
                      replaced.error().kind, replaced.error().code});
  return removeEntryAs(path, std::nullopt);
}

Status removeEntryAs(const std::string& path, const std::optional<std::wstring>& expected) {
  UniqueHandle entry(N(openForRemoval(path, true)));
  if (!entry.Valid()) return Fail(LastError("remove " + path));
  if (isAnotherFile(H(entry.Get()), expected)) {
    entry.Reset();
    return removeUnopenableLink(path);
  }
  return removeThrough(H(entry.Get()), path);
}

Status removeEntry(const std::string& path) {
  return removeEntryAs(path, internal::ExpectedFinalPath(path));
}

// The entries of the folder open as `h`, read through that handle (not by path, which could name
// another folder by now), each with the kind that the listing gives it.
std::vector<DirEntry> listHeld(HANDLE h) {
  std::vector<DirEntry> entries;
  alignas(8) unsigned char buffer[64 * 1024];
  while (GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      std::string name =
          Narrow(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
      if (name != "." && name != "..")
        entries.push_back(DirEntry{std::move(name), KindOfAttributes(entry->FileAttributes)});
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return entries;
}

// Removes `path` with everything below it; `kind` is what the listing of its folder (or the
// entry's own attributes, for the top) said it is. That kind decides whether it is entered: Wine
// describes the target of a Unix link through a handle opened as the link itself, while its
// listing shows the link. A folder is held open without delete sharing while its entries go and
// its entries are listed through it: so neither it nor any folder above it in the tree can be
// swapped for a junction meanwhile. No link is ever resolved.
Status removeTree(const std::string& path, FileKind kind, int depth,
                  const std::optional<std::wstring>& expected) {
  UniqueHandle held(N(openForRemoval(path, false)));
  if (!held.Valid()) {
    // Gone already (another run's removal): nothing left to do.
    const DWORD code = GetLastError();
    if (IsMissing(code)) return {};
    return Fail(SystemError(static_cast<long>(code), "remove " + path));
  }
  const HANDLE h = H(held.Get());
  if (isAnotherFile(h, expected)) {
    held.Reset();
    return removeUnopenableLink(path);
  }
  std::optional<Error> first_failure;
  // On Windows the handle tells a reparse point too; either source saying link is enough.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool reparse = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                       (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (kind == FileKind::kDirectory && !reparse && depth < kMaxDepth) {
    const auto folder = internal::FinalPath(h);
    for (const DirEntry& entry : listHeld(h)) {
      std::optional<std::wstring> child;
      if (folder) child = *folder + L"\\" + Widen(entry.name);
      Status gone = removeTree(JoinPath({path, entry.name}), entry.kind, depth + 1, child);
      if (!gone && !first_failure) first_failure = gone.error();
    }
  }
  Status removed = removeThrough(h, path);
  held.Reset();
  // An entry that stayed keeps the folder too, whatever its own removal said (under Wine a
  // folder marked for deletion is removed only at the close, and only when empty): the entry's
  // failure is the one that tells why.
  if (first_failure) return Fail(*first_failure);
  return removed;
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

namespace {

// GetFileAttributesExW reports a reparse point's own attributes and time; it does not follow it.
// Stat tells its kind from the folder attribute alone, LinkStat names it a link.
Expected<FileInfo> attributeInfo(const std::string& path, bool link_kind) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return FileInfo{};
    // Under Wine a Unix FIFO, socket or device has no attributes to give (error 87), yet its
    // folder lists it: something that is neither a file nor a folder.
    if (code == ERROR_INVALID_PARAMETER && listingAttributes(path)) {
      FileInfo info;
      info.kind = FileKind::kOther;
      return info;
    }
    return Fail(SystemError(static_cast<long>(code), "stat " + path));
  }
  FileInfo info;
  info.kind = link_kind ? KindOfAttributes(data.dwFileAttributes) : KindOf(data.dwFileAttributes);
  if (link_kind && info.kind != FileKind::kLink) {
    if (auto listed = listingAttributes(path); listed && (*listed & FILE_ATTRIBUTE_REPARSE_POINT))
      info.kind = FileKind::kLink;
  }
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = FromFileTime(data.ftLastWriteTime);
  return info;
}

}  // namespace

Expected<FileInfo> Stat(const std::string& path) { return attributeInfo(path, false); }

Expected<FileInfo> LinkStat(const std::string& path) { return attributeInfo(path, true); }

Expected<FileInfo> StatHandle(NativeHandle handle) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(H(handle), &data)) return Fail(LastError("stat"));
  FileInfo info;
  info.kind = KindOf(data.dwFileAttributes);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = FromFileTime(data.ftLastWriteTime);
  return info;
}

Expected<FileId> FileIdOf(NativeHandle handle) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(H(handle), &data)) return Fail(LastError("stat"));
  return FileId{data.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

Expected<bool> IsSameFile(NativeHandle handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open_info;
  if (!GetFileInformationByHandle(H(handle), &open_info)) return Fail(LastError("stat"));
  UniqueHandle entry(
      N(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!entry.Valid()) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return false;
    return Fail(SystemError(static_cast<long>(code), "stat " + path));
  }
  BY_HANDLE_FILE_INFORMATION path_info;
  if (!GetFileInformationByHandle(H(entry.Get()), &path_info))
    return Fail(LastError("stat " + path));
  return open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
         open_info.nFileIndexHigh == path_info.nFileIndexHigh &&
         open_info.nFileIndexLow == path_info.nFileIndexLow;
}

Status SetModTime(const std::string& path, FileTime time) {
  auto ticks = ToTicks(time);
  if (!ticks)
    return Fail("chtimes " + path + ": time outside 1601 to 30828", ERROR_INVALID_PARAMETER);
  UniqueHandle file(N(CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file.Valid()) return Fail(LastError("chtimes " + path));
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(*ticks & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(*ticks >> 32);
  if (!SetFileTime(H(file.Get()), nullptr, nullptr, &ft)) return Fail(LastError("chtimes " + path));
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
    entries.push_back(DirEntry{name, KindOfAttributes(data.dwFileAttributes)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status RemovePath(const std::string& path) { return removeEntry(path); }

// std::filesystem is not used here: MinGW's libstdc++ cannot tell a junction from a folder.
Status RemoveAll(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return {};
    return Fail(SystemError(static_cast<long>(code), "remove " + path));
  }
  FileKind kind = KindOfAttributes(attributes);
  if (auto listed = listingAttributes(path); listed && (*listed & FILE_ATTRIBUTE_REPARSE_POINT))
    kind = FileKind::kLink;
  return removeTree(path, kind, 0, internal::ExpectedFinalPath(path));
}

Status Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return Fail(LastError("rename " + from + " " + to));
  return {};
}

Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned) {
  const internal::OpenWay way = internal::OpenWayOf(open_mode);
  // Folders open for reading only (their reads then fail, as on POSIX); a folder never opens
  // for writing.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (open_mode == OpenMode::kRead) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h = CreateFileW(Widen(path).c_str(), way.access, way.share, nullptr, way.disposition,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  return UniqueHandle(N(h));
}

Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  DWORD method = from == SeekFrom::kStart     ? FILE_BEGIN
                 : from == SeekFrom::kCurrent ? FILE_CURRENT
                                              : FILE_END;
  if (!SetFilePointerEx(H(handle), distance, &position, method)) return Fail(LastError("seek"));
  return static_cast<std::uint64_t>(position.QuadPart);
}

}  // namespace platform
