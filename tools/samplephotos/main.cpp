// samplephotos: writes a folder of real JPEG photos with EXIF blocks, for the
// demo, the end-to-end tests and the benchmarks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "photofile.h"
#include "samples.h"

namespace sp = samplephotos;

namespace {

const char kUsage[] =
    "usage: samplephotos [--manifest FILE] OUTDIR\n"
    "       samplephotos --list\n"
    "       samplephotos --bench N [--size WxH] [--manifest FILE] OUTDIR\n"
    "       samplephotos --album N [--size WxH] [--manifest FILE] OUTDIR\n"
    "\n"
    "  OUTDIR           write the sample photo set there (created; files replaced)\n"
    "  --manifest FILE  also write a tab-separated manifest of what a reader must derive\n"
    "  --list           print the description table\n"
    "  --bench N        write N large photos instead (default size 4000x3000)\n"
    "  --album N        write a family album of N small photos over 20 years (default size 160x120)\n"
    "  --orientations L with --bench or --album: the EXIF orientations, a comma-separated list\n"
    "                   taken in turn (default 1,6,1,8,1,3 for --bench)\n";

// Returns 2 for a mistake on the command line, where fail() below returns 1 for an error while
// working. Callers pass the result straight on as the exit status.
int usage(const std::string& why) {
  std::fprintf(stderr, "samplephotos: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "samplephotos: %s\n", why.c_str());
  return 1;
}

// Takes digits only, so signs, blanks and an empty text are refused, and at most nine of them, so
// atoi cannot overflow an int. out is written before the range check: "9" with max 8 leaves 9 in
// out and returns false, so use out only after true.
bool parsePositive(const std::string& text, int max, int& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::atoi(text.c_str());
  return out >= 1 && out <= max;
}

// Writes every sample, on several threads when there are many; returns the
// first error, or an empty text.
std::string writeAll(const std::string& outDir, const std::vector<sp::Sample>& samples, bool natural, int quality) {
  // At most 8 threads: the machines that run the benchmarks are shared.
  unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  // Three samples need no more than three threads. An empty set gives 0 here, and the calling
  // thread then finds nothing to do.
  threads = std::min<unsigned>(threads, unsigned(samples.size()));
  if (!natural) threads = 1;  // the small set is written in well under a second
  // The next sample to take. Each atomic increment hands an index to one thread only, so the
  // samples need no lock; mu guards firstError.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::string firstError;
  auto work = [&]() {
    for (size_t i = next++; i < samples.size(); i = next++) {
      std::vector<uint8_t> bytes;
      std::string err;
      // The seed comes from the sample's position, not from the thread, so the pictures are the
      // same however the work is shared out.
      if (!sp::sampleFileBytes(samples[i], natural, quality, uint32_t(i + 1), bytes, err) ||
          !sp::writeSampleFile(outDir, samples[i], bytes, err)) {
        std::lock_guard<std::mutex> lock(mu);
        if (firstError.empty()) firstError = err;
        // Moves the counter to the end so that the other threads take no further samples. Photos
        // already begun are still finished, and files already written stay.
        next = samples.size();
      }
    }
  };
  // The calling thread works too, so 8 threads means 7 in the pool. All must be joined before the
  // return: they use this function's locals by reference, and firstError is read without the lock.
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return firstError;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false, bench = false, album = false, sized = false;
  std::vector<int> orientations;
  int benchCount = 0, width = 4000, height = 3000;
  std::string manifest, outDir;
  bool haveManifest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the main loop does not read it
    // again as an option or folder. False means the command line ended.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--manifest") {
      if (!value(manifest) || manifest.empty()) return usage("--manifest needs a file name");
      haveManifest = true;
    } else if (a == "--bench") {
      if (!value(v) || !parsePositive(v, 100000, benchCount)) return usage("--bench needs a count from 1 to 100000");
      bench = true;
    } else if (a == "--album") {
      if (!value(v) || !parsePositive(v, 100000, benchCount)) return usage("--album needs a count from 1 to 100000");
      album = true;
    } else if (a == "--orientations") {
      if (!value(v) || v.empty()) return usage("--orientations needs a list such as 1,1,1,6");
      size_t start = 0;
      // "1,6,8" is cut at each comma. For the last item comma is npos, and substr stops at the end
      // of the text by itself. An empty item, as in "1,,6", fails in parsePositive.
      for (;;) {
        const size_t comma = v.find(',', start);
        int o = 0;
        if (!parsePositive(v.substr(start, comma - start), 8, o)) return usage("orientations are 1 to 8");
        orientations.push_back(o);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--size") {
      // A missing value and a missing x both end as npos and give the same message. "800x600"
      // splits at 3 into 800 and 600; "800x600x2" fails because "600x2" is not all digits.
      const size_t x = value(v) ? v.find('x') : std::string::npos;
      if (x == std::string::npos || !parsePositive(v.substr(0, x), 65500, width) ||
          !parsePositive(v.substr(x + 1), 65500, height))
        return usage("--size needs WxH, each from 1 to 65500");
      // A lone "-" is not an option and becomes the folder name. An empty argument or a second
      // folder ends in the last branch.
      sized = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (outDir.empty() && !a.empty()) {
      outDir = a;
    } else {
      return usage("one output folder expected");
    }
  }

  if (list) {
    if (bench || album || sized || haveManifest || !outDir.empty()) return usage("--list takes no other arguments");
    std::fputs(sp::listText(sp::defaultSamples(), sp::defaultOtherFiles()).c_str(), stdout);
    return 0;
  }
  // Both modes store their count in benchCount, so only one can be in force. These checks wait
  // until all arguments are read, so options may come in any order, and they run before anything
  // is created.
  if (bench && album) return usage("--bench or --album, not both");
  if (sized && !bench && !album) return usage("--size goes with --bench or --album");
  if (!orientations.empty() && !bench && !album) return usage("--orientations goes with --bench or --album");
  // The starting 4000x3000 is the default for --bench. An explicit --size is kept for either mode.
  if (album && !sized) width = 160, height = 120;
  if (outDir.empty()) return usage("no output folder given");

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(outDir), ec);
  // An existing folder is no error for create_directories, so the set can be written over an older
  // one.
  if (ec || !std::filesystem::is_directory(std::filesystem::u8path(outDir)))
    return fail("cannot create the folder " + outDir + (ec ? ": " + ec.message() : ""));

  const auto start = std::chrono::steady_clock::now();
  std::vector<sp::Sample> samples = bench   ? sp::benchSamples(benchCount, width, height)
                                   : album ? sp::albumSamples(benchCount, width, height)
                                           : sp::defaultSamples();
  // With the list 1,6 the samples at 0, 2, 4 get 1 and those at 1, 3, 5 get 6. This must come
  // before writeAll and manifestText, since the pixels, the EXIF tag and the manifest all take the
  // orientation from the sample.
  for (size_t i = 0; i < samples.size() && !orientations.empty(); ++i) {
    samples[i].orientation = orientations[i % orientations.size()];
  }
  const std::string err = writeAll(outDir, samples, bench || album, 90);
  if (!err.empty()) return fail(err);
  size_t others = 0;
  if (!bench && !album) {
    for (const sp::OtherFile& o : sp::defaultOtherFiles()) {
      std::string e;
      if (!sp::writeOtherFile(outDir, o, e)) return fail(e);
      ++others;
    }
  }
  // Comes after the files, so a failed run leaves an earlier manifest as it was. Only the photos
  // are passed on; the other files get no line.
  if (haveManifest) {
    std::ofstream f(std::filesystem::u8path(manifest), std::ios::binary | std::ios::trunc);
    f << sp::manifestText(samples);
    f.close();
    // Tested after close, because the last buffered bytes are written there and a full disk may
    // show only then.
    if (!f) return fail("cannot write the manifest " + manifest);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("samplephotos: wrote %zu photos and %zu other files to %s in %.2f s\n", samples.size(), others,
              outDir.c_str(), secs);
  return 0;
}
