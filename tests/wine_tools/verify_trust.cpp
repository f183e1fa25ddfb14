// Asks WinVerifyTrust whether a file's Authenticode signature holds, as Windows checks a signed
// executable or package before it runs or installs it.
// Usage: verify_trust.exe <file>. Prints the result as eight hexadecimal digits (00000000 when
// the signature holds, 80096010 TRUST_E_BAD_DIGEST for a file changed after signing, 800b0100
// TRUST_E_NOSIGNATURE for an unsigned one); exit status 0 when it holds, 1 otherwise.
#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: verify_trust.exe <file>\n");
    return 1;
  }
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = argv[1];
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // No revocation check: the test certificate names no place to ask, and no network is used.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::printf("%08lx\n", static_cast<unsigned long>(result));
  return result == ERROR_SUCCESS ? 0 : 1;
}
