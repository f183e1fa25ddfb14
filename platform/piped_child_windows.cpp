// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include "platform/piped_child.h"
#include "platform/unicode.h"

namespace platform {
namespace {

NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

}  // namespace

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  // Read sharing only: CreateProcessW's own open (read and execute, sharing read and delete)
  // still succeeds, while nobody can write the file, rename it, rename another file over it or
  // delete it before the handle closes. Folders open too, as for any read; their reads fail.
  //
  // That sharing is refused while anyone has the file open for writing or deleting, which a
  // rename over it does for a moment (other launches placing their downloads): a refusal is
  // waited out for a while rather than taken for a file that cannot be read.
  const std::wstring wide = Widen(path);
  constexpr int kTries = 200;
  for (int attempt = 1;; ++attempt) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) return UniqueHandle(N(h));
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
