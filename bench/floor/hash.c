/* The floor of hashing the cached binary: SHA-256 of one file with the crypto library the
 * program uses (OpenSSL on Linux, BCrypt on Windows), read in pieces of 1 MiB. The library is
 * loaded inside the timed part, as the program loads it on its first digest. Prints the
 * milliseconds from its start (library loading and set-up included) to the digest, then the
 * digest. */
#include <stdio.h>
#include <stdlib.h>

static unsigned char buffer[1 << 20];

#ifdef _WIN32
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <bcrypt.h>

#define LOAD(name)                                                    \
  name##_t name##_ = (name##_t)(void*)GetProcAddress(library, #name); \
  if (name##_ == NULL) return 1
typedef NTSTATUS(WINAPI* BCryptOpenAlgorithmProvider_t)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR,
                                                        ULONG);
typedef NTSTATUS(WINAPI* BCryptCreateHash_t)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                             PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* BCryptHashData_t)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* BCryptFinishHash_t)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  HMODULE library = LoadLibraryW(L"bcrypt.dll");
  if (library == NULL) return 1;
  LOAD(BCryptOpenAlgorithmProvider);
  LOAD(BCryptCreateHash);
  LOAD(BCryptHashData);
  LOAD(BCryptFinishHash);
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  if (BCryptOpenAlgorithmProvider_(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) != 0) return 1;
  if (BCryptCreateHash_(algorithm, &hash, NULL, 0, NULL, 0, 0) != 0) return 1;
  DWORD got;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
    BCryptHashData_(hash, buffer, got, 0);
  }
  unsigned char digest[32];
  BCryptFinishHash_(hash, digest, sizeof digest, 0);
  QueryPerformanceCounter(&end);
  printf("%.3f ", (double)(end.QuadPart - start.QuadPart) * 1000 / (double)frequency.QuadPart);
  for (int i = 0; i < 32; ++i) printf("%02x", digest[i]);
  printf("\n");
  return 0;
}
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  double start = now_ms();
  void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 1;
  EVP_MD_CTX* (*md_ctx_new)(void) = (EVP_MD_CTX * (*)(void)) dlsym(library, "EVP_MD_CTX_new");
  const EVP_MD* (*sha256)(void) = (const EVP_MD* (*)(void))dlsym(library, "EVP_sha256");
  int (*digest_init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) =
      (int (*)(EVP_MD_CTX*, const EVP_MD*, ENGINE*))dlsym(library, "EVP_DigestInit_ex");
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t) =
      (int (*)(EVP_MD_CTX*, const void*, size_t))dlsym(library, "EVP_DigestUpdate");
  int (*digest_final)(EVP_MD_CTX*, unsigned char*, unsigned int*) =
      (int (*)(EVP_MD_CTX*, unsigned char*, unsigned int*))dlsym(library, "EVP_DigestFinal_ex");
  if (!md_ctx_new || !sha256 || !digest_init || !digest_update || !digest_final) return 1;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  EVP_MD_CTX* context = md_ctx_new();
  if (digest_init(context, sha256(), NULL) != 1) return 1;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) digest_update(context, buffer, (size_t)got);
  unsigned char digest[32];
  digest_final(context, digest, NULL);
  double end = now_ms();
  printf("%.3f ", end - start);
  for (int i = 0; i < 32; ++i) printf("%02x", digest[i]);
  printf("\n");
  return 0;
}
#endif
