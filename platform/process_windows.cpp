// Implementation here must contain only Win32 specific code.
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <delayimp.h>

#include <string>

#include "platform/process.h"
#include "platform/unicode.h"

namespace {

// Loads a delay-loaded library (every library outside the KnownDLLs, see CMakeLists.txt) from
// the system folder alone, whenever its first function is called, even before main. Returning
// nothing would let the delay-load helper search the usual places, the executable's folder
// first.
FARPROC WINAPI loadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  HMODULE module = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    // A system without that flag (an unpatched Windows 7): the full path in the system folder,
    // whose own dependencies are then looked for in that folder first.
    char folder[MAX_PATH];
    UINT size = GetSystemDirectoryA(folder, MAX_PATH);
    if (size > 0 && size < MAX_PATH) {
      std::string path = std::string(folder, size) + "\\" + info->szDll;
      module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  // WinHTTP loads the certificate library by its name at its first secure connection, and
  // Wine's loader then looks for that library's own imports (bcrypt among them) along the
  // default search path, the executable's folder first. Loaded from here, they come from the
  // system folder; Windows itself keeps to the default directories set at start.
  if (module != nullptr && lstrcmpiA(info->szDll, "winhttp.dll") == 0)
    LoadLibraryExA("crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

// The delay-load helper's notification hook, set before any code runs.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;
}

namespace platform {
namespace {

// A standard handle that names no open object: never set, or closed by whoever started us.
bool namesNothing(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  SetLastError(NO_ERROR);
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

void replaceMissingStdHandle(DWORD which, DWORD access) {
  if (!namesNothing(GetStdHandle(which))) return;
  HANDLE null_device = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(which, null_device);
}

std::vector<std::string> readCommandLine() {
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr || *line == L'\0') {
    // An empty command line names the program by its path, as the system's own parser does.
    auto path = ExecutablePath();
    return {path.value_or("")};
  }
  return SplitCommandLine(Narrow(line));
}

}  // namespace

void StartProcess() {
  // Resolved at run time: a Windows 7 without its loader update lacks the function.
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  auto set_directories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_directories == nullptr || !set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // At least no library from the current folder.
    SetDllDirectoryW(L"");
  }
  replaceMissingStdHandle(STD_INPUT_HANDLE, GENERIC_READ);
  replaceMissingStdHandle(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  replaceMissingStdHandle(STD_ERROR_HANDLE, GENERIC_WRITE);
}

void InitArguments(int, char**) {}

const std::vector<std::string>& Arguments() {
  static const std::vector<std::string> arguments = readCommandLine();
  return arguments;
}

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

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
