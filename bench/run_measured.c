/* Runs one measured command as a fresh process and reports what it cost:
     bench/run_measured RESULT-FILE COMMAND [ARGS...]
   forks, execs COMMAND (stdin, stdout and stderr as given), waits for it and writes
   "<exit status> <wall seconds> <peak resident KiB>" to RESULT-FILE. The command is forked
   from this small program, not from the harness, so its peak resident set (wait4's
   ru_maxrss, its own children included) is its own: a child forked from a large parent
   counts the parent's pages until it execs. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: run_measured RESULT-FILE COMMAND [ARGS...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(out, "%d %.6f %ld\n", code, (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
          usage.ru_maxrss);
  fclose(out);
  return 0;
}
