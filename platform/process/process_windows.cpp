// Implementation here must contain only Win32 specific code.
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <delayimp.h>

#include <initializer_list>
#include <string>

#include "platform/base/text.h"
#include "platform/base/unicode.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"

namespace {

// Loads a library from the system folder alone, by its name.
HMODULE loadSystemLibrary(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr) return module;
  // A system without that flag (an unpatched Windows 7): the full path in the system folder,
  // whose own dependencies are then looked for in that folder first.
  char folder[MAX_PATH];
  UINT size = GetSystemDirectoryA(folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return nullptr;
  std::string path = std::string(folder, size) + "\\" + name;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The libraries that a delay-loaded system library loads by their names while it runs (or
// through a delay import of its own), each listed before the ones that load it. Wine 8 looks
// for such a library beside the executable first, whatever the default directories say, unless
// a module of that name is loaded already; so each is loaded here from the system folder right
// after the library that asks for it, or at the first call of the function that asks for it,
// and a run pays only for what it uses. (The static imports of a library loaded from the system
// folder come from there too, and so, as the loader tests show, do the libraries that the ones
// listed here load in turn.) Windows itself keeps to the default directories set at start, and
// loads these anyway when they are asked for.
struct RunTimeLoads {
  const char* library;
  const char* function;  // Null: when the library itself is loaded.
  std::initializer_list<const char*> loads;
};

constexpr RunTimeLoads kRunTimeLoads[] = {
    // The shell's known folders allocate with COM, which brings its runtime and RPC.
    {"shell32.dll", nullptr, {"rpcrt4.dll", "combase.dll", "ole32.dll"}},
    // WinHTTP's certificate library, and the security library of its first secure connection.
    {"winhttp.dll", nullptr, {"crypt32.dll"}},
    {"winhttp.dll", "WinHttpSendRequest", {"secur32.dll"}},
};

void loadRunTimeLoads(const char* library, const char* function) {
  for (const RunTimeLoads& entry : kRunTimeLoads) {
    if (!platform::text::EqualFoldAscii(library, entry.library)) continue;
    if ((entry.function == nullptr) != (function == nullptr)) continue;
    if (function != nullptr && lstrcmpA(function, entry.function) != 0) continue;
    for (const char* name : entry.loads) loadSystemLibrary(name);
  }
}

// Loads a delay-loaded library (every library outside the KnownDLLs, see CMakeLists.txt) from
// the system folder alone, whenever its first function is called, even before main, with the
// libraries it loads by name later. Returning nothing would let the delay-load helper search
// the usual places, the executable's folder first.
FARPROC WINAPI loadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification == dliNotePreGetProcAddress) {
    // The first call of a function: the helper finds it itself.
    if (info->dlp.fImportByName) loadRunTimeLoads(info->szDll, info->dlp.szProcName);
    return nullptr;
  }
  if (notification != dliNotePreLoadLibrary) return nullptr;
  HMODULE module = loadSystemLibrary(info->szDll);
  if (module != nullptr) loadRunTimeLoads(info->szDll, nullptr);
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
