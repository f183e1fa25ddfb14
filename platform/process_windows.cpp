// Implementation here must contain only Win32 specific code.
#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/unicode.h"

namespace platform {
namespace {

std::vector<std::string> ReadCommandLine() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace

void InitArguments(int, char**) {}

const std::vector<std::string>& Arguments() {
  static const std::vector<std::string> arguments = ReadCommandLine();
  return arguments;
}

void ExitNow(int status) {
  ExitProcess(static_cast<UINT>(status));
}

Expected<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Fail(LastError("GetModuleFileName"));
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
