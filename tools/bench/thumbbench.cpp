// thumbbench: times the thumbnail phase of a run on a folder of photos, with
// one worker and with all workers, beside djpeg's full decode of the same files;
// with --rerun, a first run and an unchanged re-run of the same folder instead.
//
//   thumbbench [--djpeg PROGRAM] [--workers N] PHOTODIR
//   thumbbench --rerun [--workers N] PHOTODIR
//
// --workers replaces the worker count of a run (thumbWorkerCount) in the second
// phase (with --rerun: in both), to see how the phase scales.
// The photos' orientations come from their EXIF blocks, as in a run. Each phase
// writes its thumbnails into its own folder below the system's temporary
// folder; the two sets must be byte for byte the same. Each thumbnail phase
// counts its best of three rounds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif.h"
#include "photo.h"
#include "platform.h"
#include "text.h"
#include "thumbs.h"

namespace {

struct Phase {
  double seconds = 0;
  double loadSeconds = 0;  // of the records, before the phase
  int failures = 0;
  PhotoList photos;
};

std::string gRoot;  // the photo folder

// The records as a run loads them: the re-run memory compares what loading
// took from each file.
PhotoList recordsFor(const std::vector<std::string>& files) { return loadPhotos(gRoot, files, nullptr); }

// The thumbnail phase as a run has it: made in a stage that then becomes the
// album's thumbs folder.
ThumbReport phaseInto(PhotoList& photos, const std::string& outDir, int workers) {
  AlbumStage stage;
  recoverAlbumFolder(outDir);
  if (stage.open(outDir, true).failed()) return ThumbReport{static_cast<int>(photos.size())};
  const ThumbReport report = makeThumbnailsWith(photos, stage, nullptr, workers);
  stage.commit();
  return report;
}

bool runPhase(const std::vector<std::string>& files, int workers, const std::string& outDir, Phase* out) {
  // The best of three: the machines are shared, and a phase of all workers
  // takes well under a second. Each round starts from an empty folder, so
  // that it decodes every photo.
  for (int round = 0; round < 3; ++round) {
    // The pictures are written into the album's own thumbs folder.
    const std::string thumbDir = platform::joinPath(outDir, "thumbs");
    platform::removeAll(outDir);
    Status st = platform::makeDirs(outDir);
    if (st.isOk()) st = prepareThumbFolder(thumbDir);
    if (st.failed()) {
      std::fprintf(stderr, "thumbbench: %s\n", st.text().c_str());
      return false;
    }
    const double load = platform::monotonicSeconds();
    PhotoList photos = recordsFor(files);
    const double start = platform::monotonicSeconds();
    const ThumbReport report = phaseInto(photos, outDir, workers);
    const int failures = report.notDecoded + report.notWritten;
    const double seconds = platform::monotonicSeconds() - start;
    if (round == 0 || seconds < out->seconds) out->seconds = seconds;
    if (round == 0 || start - load < out->loadSeconds) out->loadSeconds = start - load;
    out->failures = failures;
    out->photos = std::move(photos);
  }
  return true;
}

// A first run into an empty thumbnail folder, then re-runs of the same photos
// into the folder it left, nothing changed: best of three each.
int runReRun(const std::vector<std::string>& files, int workers, const std::string& tmp) {
  const std::string out = platform::joinPath(tmp, "album");
  const int m = static_cast<int>(files.size());
  Phase first;
  if (!runPhase(files, workers, out, &first)) return 1;
  double again = 0;
  int reused = 0, failures = first.failures;
  PhotoList againPhotos;
  std::vector<std::string> before;
  for (const auto& p : first.photos) {
    std::string bytes;
    platform::readFile(platform::joinPath(out, p->Thumb), &bytes);
    before.push_back(bytes);
  }
  // Loading counts here: it reads what the re-run compares.
  for (int round = 0; round < 3; ++round) {
    const double start = platform::monotonicSeconds();
    PhotoList photos = recordsFor(files);
    const ThumbReport r = phaseInto(photos, out, workers);
    const double seconds = platform::monotonicSeconds() - start;
    if (round == 0 || seconds < again) again = seconds;
    reused = r.reused;
    failures += r.notDecoded + r.notWritten;
    againPhotos = std::move(photos);
  }
  int differ = 0;
  for (int k = 0; k < m; ++k) {
    const Photo& a = *first.photos[static_cast<size_t>(k)];
    const Photo& b = *againPhotos[static_cast<size_t>(k)];
    std::string bytes;
    platform::readFile(platform::joinPath(out, b.Thumb), &bytes);
    if (a.Thumb != b.Thumb || a.ThumbWidth != b.ThumbWidth || a.ThumbHeight != b.ThumbHeight ||
        a.Width != b.Width || bytes != before[static_cast<size_t>(k)]) {
      ++differ;
    }
  }
  const double firstSeconds = first.loadSeconds + first.seconds;
  const double share = again / firstSeconds;
  std::printf("photos: %d, workers: %d, cores: %d\n", m, workers, platform::cpuCount());
  std::printf("first run : %8.3f s  %7.1f photos/s  (loading the records %.3f s of it)\n", firstSeconds,
              m / firstSeconds, first.loadSeconds);
  std::printf("re-run    : %8.3f s  %7.1f photos/s  (%.1f %% of the first run; target <= 5 %% on one core)\n", again,
              m / again, 100 * share);
  std::printf("kept: %d of %d; failures: %d; records or thumbnails that differ: %d\n", reused, m, failures, differ);
  const bool met = (workers > 1 || share <= 0.05) && reused == m && failures == 0 && differ == 0;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::commandLineArgs(argc, argv);
  std::string djpeg = "djpeg", dir;
  int workers = 0;
  bool rerun = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rerun") {
      rerun = true;
    } else if (args[i] == "--djpeg" && i + 1 < args.size()) {
      djpeg = args[++i];
    } else if (args[i] == "--workers" && i + 1 < args.size()) {
      workers = std::atoi(args[++i].c_str());
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      std::fprintf(stderr, "usage: thumbbench [--rerun] [--djpeg PROGRAM] [--workers N] PHOTODIR\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: thumbbench [--rerun] [--djpeg PROGRAM] [--workers N] PHOTODIR\n");
    return 2;
  }
  std::string cwd;
  if (!platform::isAbsolutePath(dir) && platform::currentDir(&cwd).isOk()) dir = platform::joinPath(cwd, dir);
  gRoot = dir;
  std::vector<std::string> files;
  scanPhotos(dir, &files);
  if (files.empty()) {
    std::fprintf(stderr, "thumbbench: no JPEG files in %s\n", dir.c_str());
    return 1;
  }
  const int m = static_cast<int>(files.size());
  if (rerun) {
    std::string tmp;
    Status st = platform::makeTempDir("thumbbench-", &tmp);
    if (st.failed()) {
      std::fprintf(stderr, "thumbbench: %s\n", st.text().c_str());
      return 1;
    }
    for (const std::string& f : files) {
      std::string warm;  // every run then reads the files from the cache
      platform::readFile(f, &warm);
    }
    const int code = runReRun(files, workers > 0 ? workers : thumbWorkerCount(m), tmp);
    platform::removeAll(tmp);
    return code;
  }
  std::string djpegPath = platform::isAbsolutePath(djpeg) ? djpeg : platform::lookPath(djpeg);
  if (djpegPath.empty()) {
    std::fprintf(stderr, "thumbbench: %s not found (Debian package libjpeg-turbo-progs)\n", djpeg.c_str());
    return 1;
  }

  int64_t bytes = 0;
  for (const std::string& f : files) {
    platform::FileInfo info;
    if (platform::statPath(f, &info).isOk()) bytes += info.size;
    std::string warm;  // every phase then reads the files from the cache
    platform::readFile(f, &warm);
  }

  std::string tmp;
  Status st = platform::makeTempDir("thumbbench-", &tmp);
  if (st.failed()) {
    std::fprintf(stderr, "thumbbench: %s\n", st.text().c_str());
    return 1;
  }
  const int all = workers > 0 ? workers : thumbWorkerCount(m);
  Phase one, many;
  bool ok = runPhase(files, 1, platform::joinPath(tmp, "one"), &one) &&
            runPhase(files, all, platform::joinPath(tmp, "all"), &many);

  // djpeg decodes each file fully (fancy upsampling, accurate integer DCT, the
  // same settings as the thumbnails) and writes the pixels to nowhere.
  double djpegSeconds = 0;
  if (ok) {
    const double start = platform::monotonicSeconds();
    for (const std::string& f : files) {
      platform::ProcessResult r = platform::runProcess(djpegPath, {"-dct", "int", "-outfile", "/dev/null", f}, tmp, 600);
      if (!r.started || r.exitCode != 0) {
        std::fprintf(stderr, "thumbbench: djpeg failed on %s: %s\n", f.c_str(), r.error.text().c_str());
        ok = false;
        break;
      }
    }
    djpegSeconds = platform::monotonicSeconds() - start;
  }

  int differ = 0;
  if (ok) {
    for (int k = 0; k < m; ++k) {
      const Photo& a = *one.photos[static_cast<size_t>(k)];
      const Photo& b = *many.photos[static_cast<size_t>(k)];
      std::string x, y;
      if (a.Thumb != b.Thumb || a.ThumbWidth != b.ThumbWidth || a.ThumbHeight != b.ThumbHeight) {
        ++differ;
      } else if (!a.Thumb.empty()) {
        platform::readFile(platform::joinPath(platform::joinPath(tmp, "one"), a.Thumb), &x);
        platform::readFile(platform::joinPath(platform::joinPath(tmp, "all"), b.Thumb), &y);
        if (x != y) ++differ;
      }
    }
  }
  platform::removeAll(tmp);
  if (!ok) return 1;

  const int cores = platform::cpuCount();
  const double speedup = one.seconds / many.seconds;
  std::printf("photos: %d (%s), first %dx%d\n", m, format("%.1f MiB", static_cast<double>(bytes) / 1048576).c_str(),
              one.photos[0]->ThumbWidth, one.photos[0]->ThumbHeight);
  std::printf("cores: %d, workers of a run: %d, in this run: %d\n", cores, thumbWorkerCount(m), all);
  std::printf("djpeg full decode : %7.2f s  %7.1f photos/s\n", djpegSeconds, m / djpegSeconds);
  std::printf("thumbs, 1 worker  : %7.2f s  %7.1f photos/s  (%.2f x djpeg's time; target <= 1.20)\n", one.seconds,
              m / one.seconds, one.seconds / djpegSeconds);
  std::printf("thumbs, %2d workers: %7.2f s  %7.1f photos/s  (%.2f x one worker; target >= %.2f = 0.7 x %d workers)\n",
              all, many.seconds, m / many.seconds, speedup, 0.7 * all, all);
  std::printf("failures: %d and %d; thumbnails that differ between the runs: %d\n", one.failures, many.failures, differ);
  const bool met = one.seconds <= 1.2 * djpegSeconds && speedup >= 0.7 * all && differ == 0 &&
                   one.failures == 0 && many.failures == 0;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}
