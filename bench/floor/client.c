/* The floor of the relay's start: starts the client binary named by the first argument (the
 * rest are its arguments) with pipes on its standard input and output and its standard error
 * on the null device, writes one frame holding the text of the variable FLOOR_MESSAGE, reads
 * the first frame of the answer, and prints the milliseconds from just before the start to the
 * end of that answer, then the answer. On Windows the variable FLOOR_START chooses how the
 * client gets its console: "hidden" (the default) a hidden one of its own, as CREATE_NO_WINDOW
 * makes it; "shared" its parent's, as a console program started without flags shares it;
 * "detached" none, as DETACHED_PROCESS starts it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char reply[1 << 16];

#ifdef _WIN32
#include <windows.h>

static int read_full(HANDLE h, char* p, DWORD n) {
  while (n > 0) {
    DWORD got;
    if (!ReadFile(h, p, n, &got, NULL) || got == 0) return -1;
    p += got;
    n -= got;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* message = getenv("FLOOR_MESSAGE");
  if (message == NULL) return 2;
  const char* mode = getenv("FLOOR_START");
  DWORD flags = CREATE_NO_WINDOW;
  if (mode != NULL && strcmp(mode, "shared") == 0) flags = 0;
  if (mode != NULL && strcmp(mode, "detached") == 0) flags = DETACHED_PROCESS;
  /* The command line as the program's own arguments after its name, quoted each. */
  static char command[32768];
  size_t length = 0;
  for (int i = 1; i < argc; ++i) {
    size_t n = strlen(argv[i]);
    if (length + n + 4 >= sizeof command) return 2;
    if (i > 1) command[length++] = ' ';
    command[length++] = '"';
    memcpy(command + length, argv[i], n);
    length += n;
    command[length++] = '"';
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 1 << 20)) return 1;
  if (!CreatePipe(&out_read, &out_write, &inherit, 1 << 20)) return 1;
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, NULL);
  STARTUPINFOA startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = null;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[1], command, NULL, NULL, TRUE, flags, NULL, NULL, &startup, &process)) {
    return 1;
  }
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(null);
  DWORD n = (DWORD)strlen(message), written;
  static char frame[1 << 16];
  frame[0] = (char)(n & 0xff);
  frame[1] = (char)((n >> 8) & 0xff);
  frame[2] = (char)((n >> 16) & 0xff);
  frame[3] = (char)((n >> 24) & 0xff);
  memcpy(frame + 4, message, n);
  if (!WriteFile(in_write, frame, 4 + n, &written, NULL)) return 1;
  unsigned char header[4];
  if (read_full(out_read, (char*)header, 4) != 0) return 1;
  DWORD size = header[0] | header[1] << 8 | header[2] << 16 | (DWORD)header[3] << 24;
  if (size >= sizeof reply || read_full(out_read, reply, size) != 0) return 1;
  QueryPerformanceCounter(&end);
  printf("%.3f %.*s\n", (double)(end.QuadPart - start.QuadPart) * 1000 / (double)frequency.QuadPart,
         (int)size, reply);
  CloseHandle(in_write);
  WaitForSingleObject(process.hProcess, 10000);
  return 0;
}
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

static int read_full(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* message = getenv("FLOOR_MESSAGE");
  if (message == NULL) return 2;
  double start = now_ms();
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  pid_t pid;
  if (posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) return 1;
  close(to_child[0]);
  close(from_child[1]);
  size_t n = strlen(message);
  static char frame[1 << 16];
  frame[0] = (char)(n & 0xff);
  frame[1] = (char)((n >> 8) & 0xff);
  frame[2] = (char)((n >> 16) & 0xff);
  frame[3] = (char)((n >> 24) & 0xff);
  memcpy(frame + 4, message, n);
  if (write(to_child[1], frame, 4 + n) != (ssize_t)(4 + n)) return 1;
  unsigned char header[4];
  if (read_full(from_child[0], (char*)header, 4) != 0) return 1;
  size_t size = header[0] | header[1] << 8 | header[2] << 16 | (size_t)header[3] << 24;
  if (size >= sizeof reply || read_full(from_child[0], reply, size) != 0) return 1;
  double end = now_ms();
  printf("%.3f %.*s\n", end - start, (int)size, reply);
  close(to_child[1]);
  int status;
  waitpid(pid, &status, 0);
  return 0;
}
#endif
