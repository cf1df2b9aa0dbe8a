// cutbench: what a run cut short costs the next one. Runs the whole program on
// a folder of photos:
//
//   cutbench [--at FRACTION] PROGRAM PHOTODIR WORKDIR
//
//  1. a first run into an empty output folder, then an unchanged re-run into the
//     folder it left (best of three each, the first runs each into a new folder);
//  2. for SIGKILL and for SIGINT: a first run into an empty folder, ended by the
//     signal as soon as its thumbnail counter reaches FRACTION (default 0.75) of
//     the photos, then the next run into the same folder, timed.
// The cut is made on what the program reports (its counter line "\r  N / M",
// written for every 10th photo), never after a guessed delay, so choose a photo
// count whose FRACTION is a multiple of 10 (120 for 0.75). After each next run
// the thumbnails must be byte for byte those of an uncut run.
// Targets: the next run within 0.40 of a first run, the re-run within 5 %.
// Run it on one core (taskset -c 0): the targets are for one core.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "paths.h"
#include "photo.h"
#include "platform.h"
#include "text.h"

extern char** environ;

namespace {

std::string gProgram, gPhotos;

struct Run {
  double seconds = 0;
  int exitCode = -1;       // or 128 + the signal that ended it
  int counterAtCut = 0;    // the last counter the program wrote before the signal
  std::string output;
};

// Runs the program into outDir; with cutAt > 0, sends sig once the thumbnail
// counter reaches cutAt of the given number of photos.
bool runProgram(const std::string& outDir, int photos, int cutAt, int sig, Run* run) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  std::vector<std::string> args = {gProgram, "-in", gPhotos, "-out", outDir};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const double start = platform::monotonicSeconds();
  pid_t pid;
  const int err = posix_spawn(&pid, gProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    std::fprintf(stderr, "cutbench: %s: %s\n", gProgram.c_str(), std::strerror(err));
    return false;
  }
  // The thumbnail phase starts with its heading; from then on every "\r" opens
  // a counter line.
  const std::string heading = "生成缩略图";
  bool sent = false;
  size_t scanned = 0;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run->output.append(buf, static_cast<size_t>(n));
    if (cutAt <= 0 || sent) continue;
    const size_t phase = run->output.find(heading);
    if (phase == std::string::npos) continue;
    scanned = std::max(scanned, phase);
    for (;;) {
      const size_t cr = run->output.find('\r', scanned);
      if (cr == std::string::npos) break;
      int done = 0, total = 0;
      // The line is read as soon as it is whole, not when the next one comes:
      // " / " ends the count done, and the total is whole once it equals the
      // number of photos (a part of its digits is a smaller number).
      if (std::sscanf(run->output.c_str() + cr, "\r  %d / %d", &done, &total) != 2 || total != photos) {
        if (run->output.find_first_of("\r\n", cr + 1) == std::string::npos) break;  // not whole yet
        scanned = cr + 1;
        continue;
      }
      scanned = cr + 1;
      if (done >= cutAt) {
        kill(pid, sig);
        sent = true;
        run->counterAtCut = done;
        break;
      }
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  run->seconds = platform::monotonicSeconds() - start;
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// The thumbnail files below dir (at any depth, so that a folder the program
// stages them in counts too) with their bytes, by path below dir.
void thumbnailsIn(const std::string& dir, std::map<std::string, std::string>* out) {
  out->clear();
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    const std::string& name = e.name;
    if (!e.isDir && startsWith(name, "thumb_") && endsWith(name, ".jpg")) {
      std::string rel, bytes;
      paths::below(dir, e.path, paths::kNative, &rel);
      platform::readFile(e.path, &bytes);
      (*out)[rel] = bytes;
    }
    return platform::WalkAction::Continue;
  });
}

}  // namespace

int main(int argc, char** argv) {
  double at = 0.75;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--at" && i + 1 < argc) {
      at = std::atof(argv[++i]);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 3 || !(at > 0 && at < 1)) {
    std::fprintf(stderr, "usage: cutbench [--at FRACTION] PROGRAM PHOTODIR WORKDIR\n");
    return 2;
  }
  gProgram = rest[0];
  gPhotos = rest[1];
  const std::string work = rest[2];
  std::vector<std::string> files;
  scanPhotos(gPhotos, &files);
  const int m = static_cast<int>(files.size());
  if (m == 0) {
    std::fprintf(stderr, "cutbench: no JPEG files in %s\n", gPhotos.c_str());
    return 1;
  }
  const int cutAt = static_cast<int>(std::ceil(at * m));
  if (cutAt % 10 != 0 && cutAt != m) {
    std::fprintf(stderr, "cutbench: %d photos: the counter never shows %d (every 10th photo); choose another count\n",
                 m, cutAt);
    return 2;
  }
  platform::removeAll(work);
  platform::makeDirs(work);

  bool ok = true;
  auto fail = [&](const std::string& what, const Run& r) {
    std::fprintf(stderr, "cutbench: %s: exit %d\n%s\n", what.c_str(), r.exitCode, r.output.c_str());
    ok = false;
  };

  // A first run and its re-run, best of three each.
  double first = 0, again = 0;
  std::map<std::string, std::string> reference;
  for (int round = 0; round < 3 && ok; ++round) {
    const std::string out = platform::joinPath(work, format("full-%d", round));
    Run a, b;
    if (!runProgram(out, m, 0, 0, &a) || a.exitCode != 0) fail("first run", a);
    if (ok && (!runProgram(out, m, 0, 0, &b) || b.exitCode != 0)) fail("re-run", b);
    if (!ok) break;
    if (round == 0 || a.seconds < first) first = a.seconds;
    if (round == 0 || b.seconds < again) again = b.seconds;
    if (round == 0) thumbnailsIn(platform::joinPath(out, "thumbs"), &reference);
    platform::removeAll(out);
  }
  if (!ok) return 1;
  std::printf("photos: %d, cores: %d\n", m, platform::cpuCount());
  std::printf("first run        : %7.2f s\n", first);
  std::printf("unchanged re-run : %7.2f s  (%.1f %% of a first run; target <= 5 %%)\n", again, 100 * again / first);
  bool met = again <= 0.05 * first && static_cast<int>(reference.size()) == m;

  const std::pair<int, const char*> signals[] = {{SIGKILL, "SIGKILL"}, {SIGINT, "SIGINT"}};
  for (const auto& [sig, name] : signals) {
    const std::string out = platform::joinPath(work, format("cut-%s", name));
    Run cut, next;
    if (!runProgram(out, m, cutAt, sig, &cut)) return 1;
    std::map<std::string, std::string> left, after;
    thumbnailsIn(out, &left);
    if (!runProgram(out, m, 0, 0, &next) || next.exitCode != 0) {
      fail(std::string("the run after ") + name, next);
      return 1;
    }
    thumbnailsIn(platform::joinPath(out, "thumbs"), &after);
    const bool same = after == reference;
    std::printf("cut by %-7s at %d / %d (exit %d after %.2f s, %zu thumbnail files on disk); next run: %7.2f s "
                "(%.2f of a first run; target <= 0.40)%s\n",
                name, cut.counterAtCut, m, cut.exitCode, cut.seconds, left.size(), next.seconds,
                next.seconds / first, same ? "" : "; ITS THUMBNAILS DIFFER FROM AN UNCUT RUN'S");
    met = met && same && cut.counterAtCut >= cutAt && next.seconds <= 0.40 * first;
    platform::removeAll(out);
  }
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}
