// Implementation here must contain only Win32 specific code.
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <aclapi.h>

#include <cstring>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/fs/fs_folder.h"
#include "platform/fs/fs_folder_internal.h"
#include "platform/fs/fs_windows_internal.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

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

// The user of the process's token; empty when it cannot be read.
std::vector<unsigned char> currentUserSid() {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  const UniqueHandle held(N(token));
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(user);
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  return sid;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The system's installer service, which owns and may write what Windows itself installed
// (Program Files among it): NT SERVICE\TrustedInstaller.
bool isTrustedInstaller(PSID sid) {
  static const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  static const DWORD sub[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
  if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) != 6) return false;
  if (std::memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof nt) != 0) return false;
  for (DWORD i = 0; i < 6; ++i)
    if (*GetSidSubAuthority(sid, i) != sub[i]) return false;
  return true;
}

// Who may own what a run uses and write to it: the user, the Administrators, the system itself.
bool isTrusted(PSID sid, const std::vector<unsigned char>& user) {
  if (!user.empty() && EqualSid(sid, const_cast<unsigned char*>(user.data()))) return true;
  return isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinLocalSystemSid) ||
         isTrustedInstaller(sid);
}

// The rights that change an object or what a folder holds: writing, appending, adding,
// deleting a child, deleting or renaming it, changing who may do so.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                        DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// True when an entry of `dacl` lets someone other than the trusted ones change the object. The
// owner's stand-ins (CREATOR OWNER, OWNER RIGHTS) count as the owner, which is checked apart. A
// deny entry is not weighed: an allow entry alone counts, so the check can only err on the side
// of refusing.
bool writableByOthers(const ACL* dacl, const std::vector<unsigned char>& user) {
  // No DACL at all lets everyone do everything.
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kChangingRights)) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (isTrusted(sid, user) || isWellKnown(sid, WinCreatorOwnerSid) ||
        isWellKnown(sid, WinCreatorOwnerRightsSid))
      continue;
    return true;
  }
  return false;
}

enum class Trust { kTrusted, kForeignOwner, kWritableByOthers, kUnknown };

// Whether what `h` is open on (it needs READ_CONTROL) is owned by the user, the Administrators or
// the system, and no one else may change it. Under Wine the owner is that of the Unix file (the
// user of the program, or nobody it names), and the entries those of its mode's owner and
// others; a group's bits do not show there.
Trust trustOf(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    // For the caller's LastError.
    SetLastError(code);
    return Trust::kUnknown;
  }
  const auto user = currentUserSid();
  Trust trust = Trust::kTrusted;
  if (owner == nullptr || !isTrusted(owner, user)) {
    trust = Trust::kForeignOwner;
  } else if (writableByOthers(dacl, user)) {
    trust = Trust::kWritableByOthers;
  }
  LocalFree(descriptor);
  return trust;
}

// The handle of `path`'s folder, for its owner and entries: whoever may change that folder may
// have put the entry there.
Status requireTrustedParent(const std::string& path, const char* what_entry) {
  const std::string parent = DirName(path);
  const UniqueHandle folder(
      N(CreateFileW(Widen(parent).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!folder.Valid()) return Fail(LastError("open " + parent));
  const Trust trust = trustOf(H(folder.Get()));
  if (trust == Trust::kTrusted) return {};
  return Fail(path + " is " + what_entry + " in a folder that another user may change: refused",
              ERROR_ACCESS_DENIED);
}

}  // namespace

namespace internal {

const RefusalCodes kRefusalCodes{ERROR_CANT_ACCESS_FILE, ERROR_CANT_ACCESS_FILE, ERROR_DIRECTORY,
                                 ERROR_SHARING_VIOLATION};

// The refusal of something that is not the user's own (`what` names it: "a folder", "a file",
// "a link to a folder"), or nothing when it is.
Status RequireTrusted(void* h, const std::string& path, const char* what) {
  switch (trustOf(static_cast<HANDLE>(h))) {
    case Trust::kTrusted:
      return {};
    case Trust::kForeignOwner:
      return Fail(path + " is " + what + " of another user: refused", ERROR_ACCESS_DENIED);
    case Trust::kWritableByOthers:
      return Fail(path + " is " + what + " that other users may change: refused",
                  ERROR_ACCESS_DENIED);
    case Trust::kUnknown:
      break;
  }
  return Fail(LastError("read the owner of " + path));
}

}  // namespace internal

using internal::RequireTrusted;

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
  if (auto trusted = RequireTrusted(h, path, "a folder"); !trusted) return Fail(trusted.error());
  return folder;
}

Expected<Folder> Folder::OpenOwn(const std::string& path) {
  auto info = LinkStat(path);
  if (!info) return Fail(info.error());
  if (info->kind != FileKind::kLink) return Open(path);
  UniqueHandle held_link(N(openFolder(path, true)));
  if (!held_link.Valid()) return Fail(LastError("open " + path));
  const HANDLE link = H(held_link.Get());
  // Wine opens a Unix link as its target even so, and the link's own owner cannot be seen there:
  // whoever may change the folder that holds the link may have made it, so that folder decides.
  Status own_link;
  if (internal::ResolvesElsewhere(link, internal::ExpectedFinalPath(path))) {
    own_link = requireTrustedParent(path, "a link");
  } else if (const Trust trust = trustOf(link); trust == Trust::kForeignOwner) {
    own_link = Fail(path + " is a link that another user made: refused", ERROR_ACCESS_DENIED);
  } else if (trust != Trust::kTrusted) {
    own_link = RequireTrusted(link, path, "a link");
  }
  held_link.Reset();
  if (!own_link) return Fail(own_link.error());
  HANDLE h = openFolder(path, false);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open " + path));
  Folder folder;
  folder.handle_.Reset(reinterpret_cast<NativeHandle>(h));
  folder.path_ = path;
  folder.through_link_ = true;
  if (!isFolder(h))
    return Fail(path + " is a link to something that is not a folder", ERROR_DIRECTORY);
  if (auto trusted = RequireTrusted(h, path, "a link to a folder"); !trusted)
    return Fail(trusted.error());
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
  using internal::Found;
  const std::string path = entryPath(name);
  const internal::OpenWay way = internal::OpenWayOf(open_mode);
  // The truncation waits until the file is known to be ours alone.
  const DWORD disposition = way.disposition == CREATE_ALWAYS ? OPEN_ALWAYS : way.disposition;
  const auto expected = internal::ExpectedFinalPath(path);
  internal::EntryCalls calls;
  calls.look = [&]() -> Expected<internal::Sighting> {
    internal::Sighting seen;
    auto info = LinkStat(path);
    if (!info) return Fail(info.error());
    // A FIFO, socket or device (under Wine, a Unix one) is never opened: it could block.
    if (info->kind == FileKind::kDirectory || info->kind == FileKind::kOther ||
        info->kind == FileKind::kLink) {
      seen.found = info->kind == FileKind::kDirectory ? Found::kFolder
                   : info->kind == FileKind::kOther   ? Found::kOther
                                                      : Found::kLink;
      return seen;
    }
    // Nothing visible there: created exclusively, so that a link Wine cannot show (one to a file,
    // or one that leads nowhere) makes the creation fail instead of being followed.
    const DWORD how =
        info->kind == FileKind::kMissing && disposition == OPEN_ALWAYS ? CREATE_NEW : disposition;
    HANDLE h = CreateFileW(Widen(path).c_str(), way.access, way.share, nullptr, how,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (how == CREATE_NEW && open_mode != OpenMode::kWriteNew &&
          (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
        // Another run may have made the file meanwhile (several launches share a log file): the
        // next pass opens it. Only what still shows as nothing is a link.
        auto again = LinkStat(path);
        seen.found = again && again->kind == FileKind::kMissing ? Found::kLink : Found::kChanged;
        return seen;
      }
      return Fail(SystemError(static_cast<long>(code), "open " + path));
    }
    seen.file.Reset(N(h));
    BY_HANDLE_FILE_INFORMATION data{};
    if (internal::ResolvesElsewhere(h, expected) || isReparsePoint(h)) {
      seen.found = Found::kLink;
    } else if (!GetFileInformationByHandle(h, &data) || GetFileType(h) != FILE_TYPE_DISK) {
      seen.found = Found::kOther;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      seen.found = Found::kFolder;
    } else if (auto trusted = RequireTrusted(h, path, "a file"); !trusted) {
      seen.found = Found::kForeign;
      seen.refusal = trusted.error();
    } else {
      seen.found = data.nNumberOfLinks == 1 ? Found::kFile : Found::kSecondName;
    }
    return seen;
  };
  calls.remove = [&](const internal::Sighting& seen) -> Status {
    switch (seen.found) {
      case Found::kLink:
        // Replaced by a rename over its name, never removed through a handle: Wine would delete
        // its target.
        return internal::ReplaceLinkWithFile(path);
      case Found::kOther:
        // Wine can neither remove nor rename a Unix one: then it stays, and is refused.
        if (!RemovePath(path))
          return Fail(path + " is not a plain file, and cannot be removed here: refused",
                      ERROR_CANT_ACCESS_FILE);
        return {};
      case Found::kForeign:
        // What others could change goes, as the folder (the user's own) allows.
        if (!RemovePath(path)) return Fail(*seen.refusal);
        return {};
      default:
        // What cannot go shows in the next pass.
        (void)RemovePath(path);
        return {};
    }
  };
  auto file = internal::OpenEntry(path, open_mode, calls);
  if (!file) return file;
  if ((open_mode == OpenMode::kWriteTruncate || open_mode == OpenMode::kWriteAlone) &&
      !SetEndOfFile(H(file->Get())))
    return Fail(LastError("truncate " + path));
  return file;
}

bool Folder::RefusedAsLink(const Error& error) {
  return error.SystemCode() == ERROR_CANT_ACCESS_FILE;
}

Status Folder::Remove(std::string_view name) const { return RemovePath(entryPath(name)); }

Status Folder::RemoveTree(std::string_view name) const { return RemoveAll(entryPath(name)); }

Status Folder::Rename(std::string_view from, std::string_view to) const {
  // A link at the destination is replaced as itself, never followed. Wine renames over nothing
  // but a plain file: a FIFO (or socket, or device) there goes first.
  if (auto info = LinkStat(entryPath(to)); info && info->kind == FileKind::kOther) {
    if (!RemovePath(entryPath(to)))
      return Fail(entryPath(to) + " is not a plain file, and cannot be removed here: refused",
                  ERROR_CANT_ACCESS_FILE);
  }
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
