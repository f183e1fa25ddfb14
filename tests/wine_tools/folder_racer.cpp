// Swaps a folder over and over, as a local attacker would race a program that checks a file and
// then starts it by its path: it waits for the moment the file is in use (an open for deleting
// it meets a sharing violation, as it does while a launch holds the file it hashed), then the
// folder is renamed away, a new folder of the same name takes
// its place holding another program at the file's place below it (FILE is relative to FOLDER
// and may name one folder on the way), and after a pause the original comes back, until the
// stop file exists or the time is up. The pauses leave the single wineserver
// free for everyone else. Prints "swapped=N refused=M": swaps whose folder rename went through,
// and those that the folder's sharing (or anything else) refused.
// Usage: folder_racer.exe FOLDER FILE OTHER_PROGRAM STOP_FILE MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/base/unicode.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  const auto& args = platform::Arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: folder_racer FOLDER FILE OTHER_PROGRAM STOP_FILE MILLISECONDS\n");
    return 2;
  }
  const std::wstring folder = platform::Widen(args[1]);
  const std::wstring relative = platform::Widen(args[2]);
  const size_t slash = relative.find(L'\\');
  // The folder between FOLDER and the file, when FILE names one.
  const std::wstring middle =
      slash == std::wstring::npos ? L"" : folder + L"\\" + relative.substr(0, slash);
  const std::wstring file = folder + L"\\" + relative;
  const std::wstring other = platform::Widen(args[3]);
  const std::wstring stop_file = platform::Widen(args[4]);
  const std::wstring away = folder + L".away";
  const ULONGLONG end = GetTickCount64() + std::stoull(args[5]);
  long swapped = 0;
  long refused = 0;
  while (GetTickCount64() < end &&
         GetFileAttributesW(stop_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    HANDLE probe =
        CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
      if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
      Sleep(1);
      continue;
    }
    if (!MoveFileExW(folder.c_str(), away.c_str(), 0)) {
      ++refused;
      Sleep(1);
      continue;
    }
    ++swapped;
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      if (!middle.empty()) CreateDirectoryW(middle.c_str(), nullptr);
      CopyFileW(other.c_str(), file.c_str(), FALSE);
      // Long enough for the launch that held the file to reach its start.
      Sleep(300);
      // The other program may be running or held by a launch: then the swap stays a while.
      for (int tries = 0; tries < 1000 && !DeleteFileW(file.c_str()) &&
                          GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
           ++tries) {
        Sleep(5);
      }
      // A launch may have downloaded the client into the new folder meanwhile.
      const std::wstring innermost = middle.empty() ? folder : middle;
      WIN32_FIND_DATAW found;
      HANDLE listing = FindFirstFileW((innermost + L"\\*").c_str(), &found);
      if (listing != INVALID_HANDLE_VALUE) {
        do {
          DeleteFileW((innermost + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
      }
      if (!middle.empty()) RemoveDirectoryW(middle.c_str());
      RemoveDirectoryW(folder.c_str());
    }
    for (int tries = 0; tries < 1000 && !MoveFileExW(away.c_str(), folder.c_str(), 0); ++tries) {
      Sleep(5);
    }
    Sleep(2);
  }
  std::printf("swapped=%ld refused=%ld\n", swapped, refused);
  return 0;
}
