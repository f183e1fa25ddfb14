// Adds a CA certificate (a DER file) to the current user's Root store of the Wine prefix it runs
// in, so that WinHTTP in that prefix trusts the suite's test servers.
// Usage: trust_ca.exe <ca.der>. Exit status 0 on success, 1 on failure (reason on stderr).
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca.exe <ca.der>\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "cannot read the certificate file\n");
    return 1;
  }
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()))) {
    std::fprintf(stderr, "CertAddEncodedCertificateToSystemStoreW failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
