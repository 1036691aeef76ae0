// Runs one program as its own direct child and reports its wall time, its
// user time and its peak resident size, the way the benchmarks measure
// every program.
//
//   spawn RESULT PROGRAM [ARGUMENTS...]
//
// RESULT gets "seconds peak_kib exit_status user_seconds".  Linux counts a child's peak
// from the process that forked it, so this is a small static program: any
// peak below its own (under 1 MiB) reads as its own.  Standard input and
// output are inherited.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn RESULT PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* result = std::fopen(argv[1], "w");
  if (!result) return 1;
  double user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
  std::fprintf(result, "%.9f %ld %d %.6f\n", seconds, usage.ru_maxrss, code, user);
  return std::fclose(result) == 0 ? 0 : 1;
}
