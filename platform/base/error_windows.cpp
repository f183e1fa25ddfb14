// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include "platform/base/error.h"
#include "platform/base/unicode.h"

namespace platform {
namespace {

// Winsock's numbers, which WinHTTP passes through and for which Wine's message table has no text.
const char* WinsockReason(long code) {
  static const struct {
    long code;
    const char* reason;
  } kReasons[] = {
      {10004, "the call was interrupted"},
      {10013, "permission denied"},
      {10048, "the address is already in use"},
      {10050, "the network is down"},
      {10051, "the network is unreachable"},
      {10053, "the connection was aborted by this machine"},
      {10054, "the connection was reset by the peer"},
      {10057, "the socket is not connected"},
      {10058, "the connection was shut down"},
      {10060, "the connection timed out (the other side did not answer in time)"},
      {10061, "the connection was refused"},
      {10064, "the host is down"},
      {10065, "no route to the host"},
      {11001, "the host is not known"},
      {11002, "the host name could not be resolved for now (try again)"},
      {11004, "the host name has no address"},
  };
  for (const auto& known : kReasons)
    if (known.code == code) return known.reason;
  return nullptr;
}

}  // namespace

Error SystemError(long code, const std::string& context) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason;
  if (n > 0 && buffer != nullptr) {
    reason = Narrow(std::wstring_view(buffer, n));
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (reason.empty()) {
    if (const char* winsock = WinsockReason(code)) reason = winsock;
  }
  if (reason.empty()) reason = "system error " + std::to_string(static_cast<unsigned long>(code));
  reason = FillInserts(std::move(reason), context);
  return Error::System(context.empty() ? reason : context + ": " + reason, code);
}

Error LastError(const std::string& context) {
  return SystemError(static_cast<long>(GetLastError()), context);
}

}  // namespace platform
