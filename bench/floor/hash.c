/* The floor of hashing the cached binary: SHA-256 of one file with the crypto library the
 * program uses (OpenSSL on Linux, BCrypt on Windows), read in pieces of 1 MiB. Prints the
 * milliseconds from its start (library set-up included) to the digest, then the digest. */
#include <stdio.h>
#include <stdlib.h>

static unsigned char buffer[1 << 20];

#ifdef _WIN32
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <bcrypt.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) != 0) return 1;
  if (BCryptCreateHash(algorithm, &hash, NULL, 0, NULL, 0, 0) != 0) return 1;
  DWORD got;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
    BCryptHashData(hash, buffer, got, 0);
  }
  unsigned char digest[32];
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  QueryPerformanceCounter(&end);
  printf("%.3f ", (double)(end.QuadPart - start.QuadPart) * 1000 / (double)frequency.QuadPart);
  for (int i = 0; i < 32; ++i) printf("%02x", digest[i]);
  printf("\n");
  return 0;
}
#else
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
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1) return 1;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    EVP_DigestUpdate(context, buffer, (size_t)got);
  unsigned char digest[32];
  EVP_DigestFinal_ex(context, digest, NULL);
  double end = now_ms();
  printf("%.3f ", end - start);
  for (int i = 0; i < 32; ++i) printf("%02x", digest[i]);
  printf("\n");
  return 0;
}
#endif
