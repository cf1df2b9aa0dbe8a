// runbench: what a whole run of the program costs, first and again.
//
//   runbench [--rounds N] [--rerun [--reruns M]] PROGRAM PHOTODIR OUTDIR
//   runbench --again PROGRAM PHOTODIR OUTDIR
//
// Runs "PROGRAM -quiet -in PHOTODIR -out OUTDIR" N times (default 3), each
// into an emptied OUTDIR, and prints the best wall-clock time and the largest
// peak resident memory of those first runs. With --rerun it then runs M
// (default N) unchanged re-runs into the folder the last first run left and
// prints the same for them, with the re-run's time as a fraction of the
// first run's.
// With --again it makes one run into OUTDIR as it is, and prints its time
// and peak alone.
// Every run must end with exit code 0 (its output is shown when it does not).
// Run it under taskset for the one-core figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

extern char** environ;

namespace {

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int exitCode = -1;
  std::string output;
};

bool runProgram(const std::string& program, const std::string& photos, const std::string& out, Run* run) {
  char logName[] = "/tmp/runbench.XXXXXX";
  const int log = mkstemp(logName);
  if (log < 0) return false;
  unlink(logName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  std::vector<std::string> args = {program, "-quiet", "-in", photos, "-out", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const double start = platform::monotonicSeconds();
  pid_t pid;
  const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    close(log);
    std::fprintf(stderr, "runbench: %s: %s\n", program.c_str(), std::strerror(err));
    return false;
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      close(log);
      return false;
    }
  }
  run->seconds = platform::monotonicSeconds() - start;
  run->peakKiB = usage.ru_maxrss;
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buf[4096];
  lseek(log, 0, SEEK_SET);
  for (ssize_t n; (n = read(log, buf, sizeof buf)) > 0;) run->output.append(buf, static_cast<size_t>(n));
  close(log);
  return true;
}

// The best time and the largest peak of rounds runs.
bool timeRuns(const std::string& program, const std::string& photos, const std::string& out, int rounds, bool fresh,
              Run* best) {
  for (int round = 0; round < rounds; ++round) {
    if (fresh) platform::removeAll(out);
    Run r;
    if (!runProgram(program, photos, out, &r) || r.exitCode != 0) {
      std::fprintf(stderr, "runbench: exit %d\n%s\n", r.exitCode, r.output.c_str());
      return false;
    }
    if (round == 0 || r.seconds < best->seconds) best->seconds = r.seconds;
    best->peakKiB = std::max(best->peakKiB, r.peakKiB);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, reruns = 0;
  bool rerun = false, again = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--rerun") {
      rerun = true;
    } else if (a == "--again") {
      again = true;
    } else if (a == "--reruns" && i + 1 < argc) {
      reruns = std::atoi(argv[++i]);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 3 || rounds < 1) {
    std::fprintf(stderr, "usage: runbench [--rounds N] [--rerun [--reruns M]] | --again PROGRAM PHOTODIR OUTDIR\n");
    return 2;
  }
  const std::string& program = rest[0];
  const std::string& photos = rest[1];
  const std::string& out = rest[2];
  Run first, next;
  if (again) {
    if (!timeRuns(program, photos, out, 1, false, &next)) return 1;
    std::printf("%.3f s, peak %.1f MiB\n", next.seconds, next.peakKiB / 1024.0);
    return 0;
  }
  if (!timeRuns(program, photos, out, rounds, true, &first)) return 1;
  std::printf("first run : %8.3f s, peak %7.1f MiB\n", first.seconds, first.peakKiB / 1024.0);
  if (rerun) {
    if (!timeRuns(program, photos, out, reruns > 0 ? reruns : rounds, false, &next)) return 1;
    std::printf("re-run    : %8.3f s, peak %7.1f MiB (%.3f of a first run's time)\n", next.seconds,
                next.peakKiB / 1024.0, next.seconds / first.seconds);
  }
  return 0;
}
