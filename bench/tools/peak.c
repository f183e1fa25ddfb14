/* Runs a command and prints the peak resident memory of it and the children it waited for, in
 * KiB (ru_maxrss), on standard error as "peak-kib N", then exits with the command's status.
 *
 * Why a program of its own: a child started by posix_spawn (or vfork) runs in its parent's
 * memory until its exec, and the kernel keeps the larger of the two peaks as the child's. A
 * benchmark that is itself large would see its own size in every child's figure; this small
 * process stands between them. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  fprintf(stderr, "peak-kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
