// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/base/text.h"
#include "platform/base/unicode.h"
#include "platform/sys/mime.h"

namespace platform {
namespace {

// The "Content Type" value of one extension key, or empty.
std::wstring ContentType(const std::wstring& extension) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return L"";
  std::wstring value;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, L"Content Type", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
    value.resize(bytes / sizeof(wchar_t));
    if (RegQueryValueExW(key, L"Content Type", nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
      value.clear();
    }
    // The stored text may or may not end in a terminator; keep what comes before the first one.
    value.resize(std::min<size_t>(value.size(), bytes / sizeof(wchar_t)));
    size_t nul = value.find(L'\0');
    if (nul != std::wstring::npos) value.resize(nul);
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

std::vector<MimeEntry> SystemMimeEntries() {
  std::vector<MimeEntry> entries;
  HKEY root = HKEY_CLASSES_ROOT;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(name));
    LONG result = RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    if (length < 2 || name[0] != L'.') continue;  // Extension keys only.
    std::wstring extension(name, length);
    std::wstring type = ContentType(extension);
    if (type.empty()) continue;
    std::string narrow_type = Narrow(type);
    // Some machines register ".js" as text/plain, which would give scripts a wrong name.
    if (extension == L".js" && ParseMediaType(narrow_type) == "text/plain") continue;
    entries.emplace_back(std::move(narrow_type), text::AsciiLowered(Narrow(extension)));
  }
  return entries;
}

}  // namespace platform
