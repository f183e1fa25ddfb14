// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <string>

#include "platform/base/unicode.h"
#include "platform/fs/fs_windows_internal.h"
#include "platform/process/piped_child.h"

namespace platform {
namespace {

NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

}  // namespace

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  // Read sharing only: CreateProcessW's own open (read and execute, sharing read and delete)
  // still succeeds, while nobody can write the file, rename it, rename another file over it or
  // delete it before the handle closes.
  //
  // That sharing is refused while anyone has the file open for writing or deleting, which a
  // rename over it does for a moment (other launches placing their downloads): a refusal is
  // waited out for a while rather than taken for a file that cannot be read.
  //
  // The entry is opened as itself (a reparse point is never followed), and only a plain file of
  // one name that is the user's own (or the Administrators' or the system's) and that nobody
  // else may change is held: what starts must be what nobody else could have put there.
  const std::wstring wide = Widen(path);
  const auto expected = internal::ExpectedFinalPath(path);
  constexpr int kTries = 200;
  for (int attempt = 1;; ++attempt) {
    HANDLE h = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      UniqueHandle file(N(h));
      // Wine opens a Unix link as its target even when asked for the link: the resolved path
      // tells.
      if (internal::ResolvesElsewhere(h, expected))
        return Fail(path + " is a link, not a file: refused", ERROR_CANT_ACCESS_FILE);
      // Under Wine a Unix FIFO opens without blocking, and has no file information to give.
      if (GetFileType(h) != FILE_TYPE_DISK)
        return Fail(path + " is not a plain file: refused", ERROR_CANT_ACCESS_FILE);
      FILE_ATTRIBUTE_TAG_INFO tag{};
      BY_HANDLE_FILE_INFORMATION data{};
      if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
          !GetFileInformationByHandle(h, &data))
        return Fail(LastError("stat " + path));
      if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(path + " is a link, not a file: refused", ERROR_CANT_ACCESS_FILE);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(path + " is a folder, not a file", ERROR_DIRECTORY);
      // A second name would let whoever holds it change what starts here.
      if (data.nNumberOfLinks != 1)
        return Fail(
            path + " has " + std::to_string(data.nNumberOfLinks) + " names, not one: refused",
            ERROR_CANT_ACCESS_FILE);
      if (auto trusted = internal::RequireTrusted(h, path, "a file"); !trusted)
        return Fail(trusted.error());
      return file;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == kTries) {
      return Fail(LastError("open " + path));
    }
    Sleep(10);
  }
}

Expected<UniqueHandle> OpenProgramFile(const Folder& folder, std::string_view name) {
  const std::string path = JoinPath({folder.Path(), name});
  // The held folders keep this path to the entry; the entry itself is taken only as itself.
  auto info = folder.EntryInfo(name);
  if (!info) return Fail(info.error());
  if (info->kind == FileKind::kLink)
    return Fail(path + " is a link, not a file: refused", ERROR_CANT_ACCESS_FILE);
  return OpenProgramFile(path);
}

}  // namespace platform
