// Implementation here must contain only Win32 specific code.
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <aclapi.h>

#include <vector>

#include "platform/fs_folder.h"
#include "platform/fs_folder_internal.h"
#include "platform/fs_windows_internal.h"
#include "platform/unicode.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A held folder's handle: without delete sharing, so that nobody renames or deletes the folder
// while it is held. It asks for no delete access itself, so that other runs of the program can
// hold the same folder at the same time.
HANDLE openFolder(const std::string& path, bool as_itself) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (as_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return CreateFileW(Widen(path).c_str(),
                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool isReparsePoint(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isFolder(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when the owner of what `h` is open on is the user of the process's token.
bool ownedByCurrentUser(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      same = EqualSid(user->User.Sid, owner) != FALSE;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

bool writing(OpenMode mode) { return mode != OpenMode::kRead; }

}  // namespace

Expected<Folder> Folder::Open(const std::string& path) {
  // The listing's kind first: under Wine a Unix link shows as a link only there.
  if (auto real = RequireRealFolder(path); !real) return Fail(real.error());
  HANDLE h = openFolder(path, true);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  Folder folder;
  folder.handle_.Reset(reinterpret_cast<NativeHandle>(h));
  folder.path_ = path;
  // Wine opens a Unix link as its target even so; the resolved path tells.
  if (isReparsePoint(h) || internal::ResolvesElsewhere(h, internal::ExpectedFinalPath(path)))
    return Fail(path + " is a link, not a folder: refused", ERROR_CANT_ACCESS_FILE);
  if (!isFolder(h)) return Fail(path + " is not a folder", ERROR_DIRECTORY);
  return folder;
}

Expected<Folder> Folder::OpenOwn(const std::string& path) {
  auto info = LinkStat(path);
  if (!info) return Fail(info.error());
  if (info->kind != FileKind::kLink) return Open(path);
  HANDLE link = openFolder(path, true);
  if (link == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  // Wine opens a Unix link as its target even so: the link's own owner cannot be seen there,
  // and the target's is checked below.
  const bool own_link = internal::ResolvesElsewhere(link, internal::ExpectedFinalPath(path)) ||
                        ownedByCurrentUser(link);
  CloseHandle(link);
  if (!own_link)
    return Fail(path + " is a link that another user made: refused", ERROR_ACCESS_DENIED);
  HANDLE h = openFolder(path, false);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  Folder folder;
  folder.handle_.Reset(reinterpret_cast<NativeHandle>(h));
  folder.path_ = path;
  folder.through_link_ = true;
  if (!isFolder(h))
    return Fail(path + " is a link to something that is not a folder", ERROR_DIRECTORY);
  if (!ownedByCurrentUser(h))
    return Fail(path + " is a link to a folder of another user: refused", ERROR_ACCESS_DENIED);
  return folder;
}

Expected<Folder> Folder::Child(std::string_view name) const { return Open(entryPath(name)); }

Expected<Folder> Folder::MakeChild(std::string_view name, unsigned) const {
  const std::string path = entryPath(name);
  auto info = LinkStat(path);
  if (!info) return Fail(info.error());
  if (info->kind == FileKind::kMissing && !CreateDirectoryW(Widen(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return Fail(LastError("mkdir " + path));
  return Open(path);
}

Expected<std::vector<DirEntry>> Folder::List() const { return ListDir(path_); }

Expected<FileInfo> Folder::EntryInfo(std::string_view name) const {
  return LinkStat(entryPath(name));
}

Expected<UniqueHandle> Folder::OpenFile(std::string_view name, OpenMode open_mode, unsigned) const {
  const std::string path = entryPath(name);
  DWORD access = GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // The truncation waits until the file is known to be ours alone.
  DWORD disposition = OPEN_ALWAYS;
  switch (open_mode) {
    case OpenMode::kRead:
      access = GENERIC_READ;
      share |= FILE_SHARE_DELETE;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::kWriteTruncate:
      break;
    case OpenMode::kWriteAlone:
      share = FILE_SHARE_READ;
      break;
    case OpenMode::kWriteNew:
      disposition = CREATE_NEW;
      break;
    case OpenMode::kAppend:
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
      break;
  }
  const auto expected = internal::ExpectedFinalPath(path);
  // Each pass replaces one thing that stood in the way; another one put there meanwhile is
  // replaced in the next pass, and a run that keeps meeting them gives up. A link is replaced by
  // a rename over its name, never removed through a handle: Wine would delete its target.
  for (int pass = 0; pass < 4; ++pass) {
    auto info = LinkStat(path);
    if (!info) return Fail(info.error());
    if (info->kind == FileKind::kDirectory && writing(open_mode))
      return Fail(path + " is a folder, not a file", ERROR_DIRECTORY);
    if (info->kind == FileKind::kLink) {
      if (!writing(open_mode) || open_mode == OpenMode::kWriteNew)
        return Fail(path + " is a link, not a file: refused", ERROR_CANT_ACCESS_FILE);
      if (auto replaced = internal::ReplaceLinkWithFile(path); !replaced)
        return Fail(replaced.error());
      continue;
    }
    // Nothing visible there: created exclusively, so that a link Wine cannot show (one to a file,
    // or one that leads nowhere) makes the creation fail instead of being followed.
    const DWORD how =
        info->kind == FileKind::kMissing && disposition == OPEN_ALWAYS ? CREATE_NEW : disposition;
    HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, how,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (how == CREATE_NEW && open_mode != OpenMode::kWriteNew &&
          (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
        // Another run may have made the file meanwhile (several launches share a log file): the
        // next pass opens it. Only what still shows as nothing is a link to replace.
        auto again = LinkStat(path);
        if (again && again->kind == FileKind::kMissing) {
          if (auto replaced = internal::ReplaceLinkWithFile(path); !replaced)
            return Fail(replaced.error());
        }
        continue;
      }
      return Fail(SystemError(static_cast<long>(code), "open " + path));
    }
    UniqueHandle file(reinterpret_cast<NativeHandle>(h));
    if (internal::ResolvesElsewhere(h, expected)) {
      file.Reset();
      if (!writing(open_mode) || open_mode == OpenMode::kWriteNew)
        return Fail(path + " is a link, not a file: refused", ERROR_CANT_ACCESS_FILE);
      if (auto replaced = internal::ReplaceLinkWithFile(path); !replaced)
        return Fail(replaced.error());
      continue;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    const bool known = GetFileInformationByHandle(h, &data) != FALSE;
    // A second name of a file elsewhere would take what is written here to that file.
    const bool ours = known && !isReparsePoint(h) &&
                      !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      (!writing(open_mode) || data.nNumberOfLinks == 1);
    if (!ours) {
      if (!writing(open_mode))
        return Fail(path + " is not a plain file: refused", ERROR_CANT_ACCESS_FILE);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(path + " is a folder, not a file", ERROR_DIRECTORY);
      file.Reset();
      (void)RemovePath(path);
      continue;
    }
    if ((open_mode == OpenMode::kWriteTruncate || open_mode == OpenMode::kWriteAlone) &&
        !SetEndOfFile(h))
      return Fail(LastError("truncate " + path));
    return file;
  }
  return Fail(path + " keeps being replaced by something that is not a file of ours",
              ERROR_SHARING_VIOLATION);
}

bool Folder::RefusedAsLink(const Error& error) {
  return error.system_code == ERROR_CANT_ACCESS_FILE;
}

Status Folder::Remove(std::string_view name) const { return RemovePath(entryPath(name)); }

Status Folder::RemoveTree(std::string_view name) const { return RemoveAll(entryPath(name)); }

Status Folder::Rename(std::string_view from, std::string_view to) const {
  // A link at the destination is replaced as itself, never followed.
  return platform::Rename(entryPath(from), entryPath(to));
}

Status RemoveHeldFolder(std::shared_ptr<const Folder> folder) {
  internal::ForgetHeldFolder(folder.get());
  const std::string path = folder->Path();
  // The system refuses while a handle holds the folder; the held one goes first when this was
  // its last holder. The removal then takes the entry as itself, a reparse point put there in
  // the meantime included, never what it points to.
  folder.reset();
  return RemovePath(path);
}

Status SetHandleMode(NativeHandle handle, unsigned mode) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(H(handle), FileBasicInfo, &basic, sizeof basic))
    return Fail(LastError("chmod"));
  if (mode & 0200) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(H(handle), FileBasicInfo, &basic, sizeof basic))
    return Fail(LastError("chmod"));
  return {};
}

}  // namespace platform
