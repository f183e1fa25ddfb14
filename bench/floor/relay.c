/* The least a relay can do, as the floor of bench_relay: starts the program named by its
 * arguments with pipes on its standard input and output and copies frames both ways, one
 * thread each, each frame read into one reused buffer (length in front) and written with one
 * write. Ends at the end of either direction. No checks beyond what keeps it correct. */
#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

struct direction {
  int from;
  int to;
};

static int read_full(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

static int write_full(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put <= 0) return -1;
    p += put;
    n -= (size_t)put;
  }
  return 0;
}

static void* copy(void* arg) {
  const struct direction* d = arg;
  size_t capacity = 1 << 16;
  char* buffer = malloc(capacity);
  for (;;) {
    if (read_full(d->from, buffer, 4) != 0) exit(0);
    const unsigned char* h = (const unsigned char*)buffer;
    size_t n = (size_t)h[0] | (size_t)h[1] << 8 | (size_t)h[2] << 16 | (size_t)h[3] << 24;
    if (4 + n > capacity) {
      capacity = 4 + n;
      buffer = realloc(buffer, capacity);
      if (buffer == NULL) exit(1);
    }
    if (read_full(d->from, buffer + 4, n) != 0) exit(1);
    if (write_full(d->to, buffer, 4 + n) != 0) exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  pid_t pid;
  if (posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) return 1;
  close(to_child[0]);
  close(from_child[1]);
  struct direction in = {0, to_child[1]}, out = {from_child[0], 1};
  pthread_t thread;
  if (pthread_create(&thread, NULL, copy, &out) != 0) return 1;
  copy(&in);
  return 0;
}
