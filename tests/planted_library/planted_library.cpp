// A library that an attacker plants beside the program under the name of a system library
// (userenv.dll, winhttp.dll, bcrypt.dll), as into a downloads folder. Loaded into a process, it
// leaves a marker file named after itself and the process in the folder that the variable
// CORVADESK_PLANTED_MARKERS names, and it serves the one function the program once imported
// from userenv.dll by calling the system's own, so that a program that loads it runs on.
#include <windows.h>

#include <string>

namespace {

void leaveMarker(HMODULE self) {
  wchar_t folder[MAX_PATH];
  DWORD size = GetEnvironmentVariableW(L"CORVADESK_PLANTED_MARKERS", folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return;
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  std::wstring marker =
      std::wstring(folder, size) + L"\\" + name + L"-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self);
  return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI
    GetUserProfileDirectoryW(HANDLE token, LPWSTR dir, LPDWORD size) {
  using Function = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
  // By its full path: by its name alone, the module of that name already loaded (this one)
  // would come back.
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  HMODULE real = LoadLibraryW((std::wstring(system, length) + L"\\userenv.dll").c_str());
  auto function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(real, "GetUserProfileDirectoryW")));
  return function != nullptr && function(token, dir, size);
}
