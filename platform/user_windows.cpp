// Implementation here must contain only Win32 specific code.
#include <windows.h>
#include <userenv.h>

#include "platform/unicode.h"
#include "platform/user.h"

namespace platform {

Expected<std::string> HomeFolder() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return Fail(LastError("OpenProcessToken"));
  DWORD size = 0;
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring buffer(size, L'\0');
  BOOL ok = size > 0 && GetUserProfileDirectoryW(token, buffer.data(), &size);
  Error error = ok ? Error{} : LastError("GetUserProfileDirectory");
  CloseHandle(token);
  if (!ok) return Fail(error);
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  return Narrow(buffer);
}

std::string HostName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return "";
  return Narrow(std::wstring_view(buffer, size));
}

}  // namespace platform
