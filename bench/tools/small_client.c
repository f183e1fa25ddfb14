/* The smallest client binary that a launch can start: answers a version message
 * {"command":"version","expected":"X"} with {"version":"X"} and echoes every other frame, until
 * the end of its input. About 16 KB, against the several megabytes of the sample client, so
 * that bench_launch measures a launch with a client of either size. On Windows it is built for
 * the GUI subsystem: a client that declares it needs no console. */
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>

static HANDLE in, out;

static int read_full(char* p, unsigned long n) {
  while (n > 0) {
    DWORD got;
    if (!ReadFile(in, p, n, &got, NULL) || got == 0) return -1;
    p += got;
    n -= got;
  }
  return 0;
}

static int write_full(const char* p, unsigned long n) {
  DWORD put;
  return WriteFile(out, p, n, &put, NULL) && put == n ? 0 : -1;
}
#else
#include <unistd.h>

static int read_full(char* p, unsigned long n) {
  while (n > 0) {
    ssize_t got = read(0, p, n);
    if (got <= 0) return -1;
    p += got;
    n -= (unsigned long)got;
  }
  return 0;
}

static int write_full(const char* p, unsigned long n) {
  while (n > 0) {
    ssize_t put = write(1, p, n);
    if (put <= 0) return -1;
    p += put;
    n -= (unsigned long)put;
  }
  return 0;
}
#endif

static const char kPrefix[] = "{\"command\":\"version\",\"expected\":\"";

int main(void) {
#ifdef _WIN32
  in = GetStdHandle(STD_INPUT_HANDLE);
  out = GetStdHandle(STD_OUTPUT_HANDLE);
#endif
  unsigned long capacity = 1 << 16;
  char* frame = malloc(capacity);
  if (frame == NULL) return 1;
  for (;;) {
    unsigned char header[4];
    if (read_full((char*)header, 4) != 0) return 0;
    unsigned long n = header[0] | header[1] << 8 | header[2] << 16 | (unsigned long)header[3] << 24;
    if (n + 32 > capacity) {
      capacity = n + 32;
      frame = realloc(frame, capacity);
      if (frame == NULL) return 1;
    }
    if (read_full(frame + 4, n) != 0) return 1;
    char* body = frame + 4;
    const unsigned long prefix = sizeof kPrefix - 1;
    if (n > prefix + 2 && memcmp(body, kPrefix, prefix) == 0 && body[n - 1] == '}' &&
        body[n - 2] == '"' && memchr(body + prefix, '"', n - prefix - 2) == NULL) {
      /* {"version":"X"}: the expected version moves to where the reply puts it. */
      const unsigned long version = n - prefix - 2;
      memmove(body + 12, body + prefix, version);
      memcpy(body, "{\"version\":\"", 12);
      memcpy(body + 12 + version, "\"}", 2);
      n = 12 + version + 2;
    }
    frame[0] = (char)(n & 0xff);
    frame[1] = (char)((n >> 8) & 0xff);
    frame[2] = (char)((n >> 16) & 0xff);
    frame[3] = (char)((n >> 24) & 0xff);
    if (write_full(frame, 4 + n) != 0) return 1;
  }
}
