// peakrun: runs a command and reports its wall-clock time and peak memory.
//
//   peakrun COMMAND [ARG...]
//
// Prints "seconds: S" and "peak: K KiB" (the child's largest resident set) on
// standard error after the command ends; the command's own output passes
// through. The exit code is the command's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peakrun COMMAND [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ);
  if (err != 0) {
    std::fprintf(stderr, "peakrun: %s: %s\n", argv[1], std::strerror(err));
    return 127;
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peakrun: wait4");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  std::fprintf(stderr, "seconds: %.3f\npeak: %ld KiB\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
