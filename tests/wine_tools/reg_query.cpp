// Reads registry keys and string values in one process, for the suite's checks of what the
// installer wrote: each start of a Windows program costs a Wine process, and a check often asks
// about several keys of both roots. Each argument is one query: "HKCU\path" or "HKLM\path" asks
// whether the key exists, "HKCU\path|name" for a string value of it ("HKCU\path|" for its
// default value). Prints one line per query, in order: "missing", "key", or "value " and the
// value in UTF-8. Reads through the system's calls only, never through the program's own
// registry layer, which is what the suite checks.
// Usage: reg_query.exe QUERY...
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/base/unicode.h"
#include "platform/process/process.h"

namespace {

std::string query(const std::string& text) {
  const size_t bar = text.find('|');
  const std::string path = text.substr(0, bar);
  HKEY root = nullptr;
  if (path.rfind("HKCU\\", 0) == 0) {
    root = HKEY_CURRENT_USER;
  } else if (path.rfind("HKLM\\", 0) == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else {
    return "bad query";
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, platform::Widen(path.substr(5)).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return "missing";
  std::string answer = "key";
  if (bar != std::string::npos) {
    const std::wstring name = platform::Widen(text.substr(bar + 1));
    DWORD type = 0;
    DWORD size = 0;
    answer = "missing";
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
      if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &size) == ERROR_SUCCESS) {
        value.resize(size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        answer = "value " + platform::Narrow(value);
      }
    }
  }
  RegCloseKey(key);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  const auto& args = platform::Arguments();
  for (size_t i = 1; i < args.size(); ++i) std::printf("%s\n", query(args[i]).c_str());
  return 0;
}
