// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include "platform/base/unicode.h"
#include "platform/process/environ.h"

namespace platform {

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return Narrow(value);
}

bool SetEnv(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str()) != 0;
}

bool UnsetEnv(const std::string& name) {
  return SetEnvironmentVariableW(Widen(name).c_str(), nullptr) != 0;
}

std::vector<std::pair<std::string, std::string>> Environment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // Entries such as "=C:=C:\" name per-drive folders; skip them.
    size_t eq = entry.find(L'=', 1);
    if (entry[0] == L'=' || eq == std::wstring::npos) continue;
    out.emplace_back(Narrow(entry.substr(0, eq)), Narrow(entry.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace platform
