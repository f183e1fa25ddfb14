// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include "platform/error.h"
#include "platform/unicode.h"

namespace platform {

Error SystemError(long code, const std::string& context) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason;
  if (n > 0 && buffer != nullptr) {
    reason = Narrow(std::wstring_view(buffer, n));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (reason.empty()) reason = "system error " + std::to_string(static_cast<unsigned long>(code));
  return Error{context.empty() ? reason : context + ": " + reason, code};
}

Error LastError(const std::string& context) {
  return SystemError(static_cast<long>(GetLastError()), context);
}

}  // namespace platform
