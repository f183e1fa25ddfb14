/* An empty program, the floor of a process start. With an argument it first starts itself
 * once more without one and waits for that copy, as a watched launch starts its copy. */
#ifdef _WIN32
#include <windows.h>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    wchar_t command[MAX_PATH + 3];
    command[0] = L'"';
    for (DWORD i = 0; i < n; ++i) command[i + 1] = self[i];
    command[n + 1] = L'"';
    command[n + 2] = 0;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(self, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
      return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  return 0;
}
#else
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    char* args[] = {"/proc/self/exe", NULL};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", NULL, NULL, args, environ) != 0) return 1;
    int status;
    waitpid(pid, &status, 0);
  }
  return 0;
}
#endif
