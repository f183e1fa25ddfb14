// Implementation here must contain only Win32 specific code.
#include <windows.h>
// Before the known folders' header, so that it defines their identifiers here.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <userenv.h>

#include <algorithm>

#include "platform/base/stream.h"
#include "platform/base/unicode.h"
#include "platform/sys/user.h"

namespace platform {

Expected<std::string> HomeFolder() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return Fail(LastError("OpenProcessToken"));
  const UniqueHandle held(reinterpret_cast<NativeHandle>(token));
  // One call for a folder of the usual length (each call reads the profile list afresh); a
  // second one with the size the first asked for.
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!GetUserProfileDirectoryW(token, buffer.data(), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
      return Fail(LastError("GetUserProfileDirectory"));
    buffer.assign(size, L'\0');
    if (!GetUserProfileDirectoryW(token, buffer.data(), &size))
      return Fail(LastError("GetUserProfileDirectory"));
  }
  buffer.resize(std::min<size_t>(size, buffer.size()));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  return Narrow(buffer);
}

namespace {

bool isAbsolute(std::wstring_view path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 3 && separator(path[0]) && separator(path[1]);  // A share.
}

// A known folder as the system keeps it for this process and user; the environment plays no
// part. An HRESULT of the Win32 facility carries the system code the error text is made from.
Expected<std::string> knownFolder(REFKNOWNFOLDERID id, const char* what) {
  const std::string context = std::string("cannot tell the ") + what + " folder";
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::wstring folder = SUCCEEDED(result) && path != nullptr ? std::wstring(path) : L"";
  CoTaskMemFree(path);  // Owed on failure too.
  if (FAILED(result)) {
    const long code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : result;
    return Fail(SystemError(code, context));
  }
  if (!isAbsolute(folder))
    return Fail(context + ": the system gave a path that is not absolute: " + Narrow(folder));
  return Narrow(folder);
}

}  // namespace

Expected<std::string> ProgramFilesFolder() {
  return knownFolder(FOLDERID_ProgramFiles, "program files");
}

Expected<std::string> RoamingDataFolder() {
  return knownFolder(FOLDERID_RoamingAppData, "roaming application data");
}

std::string HostName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return "";
  return Narrow(std::wstring_view(buffer, size));
}

bool RunningUnderWine() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace platform
