// renderbench: what writing the album's pages and index costs.
//
//   renderbench [--rounds N] [--nothumbs] PHOTODIR OUTDIR
//
// Loads the photos as a run does (scanPhotos, loadPhotos, findCopies,
// buildAlbum), each with the thumbnail name a run gives it unless
// --nothumbs, then times recollect.html, the group pages and index.json,
// best of N rounds (default 3). Nothing is written: OUTDIR only places the
// album, for the URLs of its pages. The pages and the index are made with a
// fixed time, and each part's bytes and a hash of them are printed, so that
// the outputs of two builds can be compared byte for byte. index.json is
// timed twice: as one string (indexJSONText) and streamed in pieces to a
// sink that only counts them (writeIndexJSON), as a run that writes each
// piece on takes it.
// Run it under taskset for the one-core figures.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "albumnames.h"
#include "copies.h"
#include "festivals.h"
#include "group.h"
#include "indexjson.h"
#include "names.h"
#include "photo.h"
#include "platform.h"
#include "render.h"

namespace {

const char kFixedMinute[] = "2026-01-01 08:00";
const char kFixedRFC3339[] = "2026-01-01T08:00:00+08:00";

// FNV-1a over every byte a part gives, piece after piece.
struct Digest {
  uint64_t hash = 0xcbf29ce484222325ull;
  uint64_t bytes = 0;
  void add(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(data[i]);
      hash *= 0x100000001b3ull;
    }
    bytes += n;
  }
};

struct Part {
  const char* name;
  double best = -1;
  uint64_t bytes = 0;
};

void timeRound(Part& part, double seconds, uint64_t bytes) {
  if (part.best < 0 || seconds < part.best) part.best = seconds;
  part.bytes = bytes;
}

int usage() {
  std::fprintf(stderr, "usage: renderbench [--rounds N] [--nothumbs] PHOTODIR OUTDIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool thumbs = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--nothumbs") == 0) {
      thumbs = false;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2 || rounds < 1) return usage();
  // What the program sets up before a run.
  platform::init();
  initNamePatterns();
  buildFestivalTable();
  // As a run settles them: both folders absolute, the photo folder kept as
  // typed for the album.
  const std::string folder = args[0], photoDir = platform::absolutePath(folder),
                    outDir = platform::absolutePath(args[1]);

  const double loadStart = platform::monotonicSeconds();
  std::vector<std::string> files;
  if (scanPhotos(photoDir, &files).failed() || files.empty()) {
    std::fprintf(stderr, "renderbench: no photos in %s\n", folder.c_str());
    return 1;
  }
  PhotoList photos = loadPhotos(photoDir, files, [](int, int, const std::string&) {});
  CopyReport copies;
  photos = findCopies(std::move(photos), {}, &copies);
  std::vector<Photo*> refs;
  refs.reserve(photos.size());
  for (const auto& p : photos) {
    if (thumbs) {
      p->Key = static_cast<uint64_t>(p->Index);
      p->Thumb = thumbRelName(p->Key);
      p->ThumbWidth = 168;
      p->ThumbHeight = 126;
    }
    refs.push_back(p.get());
  }
  std::unique_ptr<Album> album = buildAlbum(folder, outDir, refs);
  std::printf("%d photos loaded in %.2f s\n", static_cast<int>(photos.size()),
              platform::monotonicSeconds() - loadStart);

  Part page{"recollect.html"}, groups{"group pages"}, index{"index.json"}, streamed{"index streamed"};
  int pageCount = 0;
  for (int round = 0; round < rounds; ++round) {
    double t = platform::monotonicSeconds();
    const std::string html = recollectHTMLText(*album, kFixedMinute);
    timeRound(page, platform::monotonicSeconds() - t, html.size());

    uint64_t bytes = 0;
    pageCount = 0;
    t = platform::monotonicSeconds();
    Status st = renderGroupPages(*album, [&](const PageFile& f) {
      bytes += f.bytes.size();
      ++pageCount;
      return Status::ok();
    });
    timeRound(groups, platform::monotonicSeconds() - t, bytes);
    if (st.failed()) return 1;

    t = platform::monotonicSeconds();
    const std::string json = indexJSONText(*album, kPageName, kFixedRFC3339);
    timeRound(index, platform::monotonicSeconds() - t, json.size());

    bytes = 0;
    t = platform::monotonicSeconds();
    st = writeIndexJSON(*album, kPageName, kFixedRFC3339, [&](const char*, size_t n) {
      bytes += n;
      return Status::ok();
    });
    timeRound(streamed, platform::monotonicSeconds() - t, bytes);
    if (st.failed()) return 1;
  }

  // The digests, from one more round outside the timing.
  Digest pageDigest, groupsDigest, indexDigest;
  const std::string html = recollectHTMLText(*album, kFixedMinute);
  pageDigest.add(html.data(), html.size());
  renderGroupPages(*album, [&](const PageFile& f) {
    groupsDigest.add(f.path.data(), f.path.size());
    groupsDigest.add(f.bytes.data(), f.bytes.size());
    return Status::ok();
  });
  const std::string json = indexJSONText(*album, kPageName, kFixedRFC3339);
  indexDigest.add(json.data(), json.size());
  Digest streamedDigest;
  writeIndexJSON(*album, kPageName, kFixedRFC3339, [&](const char* data, size_t n) {
    streamedDigest.add(data, n);
    return Status::ok();
  });

  std::printf("best of %d:\n", rounds);
  std::printf("  %-16s %7.3f s  %10llu bytes  digest %016llx\n", page.name, page.best,
              static_cast<unsigned long long>(page.bytes), static_cast<unsigned long long>(pageDigest.hash));
  std::printf("  %-16s %7.3f s  %10llu bytes  digest %016llx  (%d pages)\n", groups.name, groups.best,
              static_cast<unsigned long long>(groups.bytes), static_cast<unsigned long long>(groupsDigest.hash),
              pageCount);
  std::printf("  %-16s %7.3f s  %10llu bytes  digest %016llx\n", index.name, index.best,
              static_cast<unsigned long long>(index.bytes), static_cast<unsigned long long>(indexDigest.hash));
  std::printf("  %-16s %7.3f s  %10llu bytes  digest %016llx\n", streamed.name, streamed.best,
              static_cast<unsigned long long>(streamed.bytes), static_cast<unsigned long long>(streamedDigest.hash));
  return 0;
}
