// copybench: what finding copies costs, on a folder of photos.
//
//   copybench PHOTOS
//
// Loads the photos as a run does, then times findCopies three times as a
// first run does it (every candidate pair compared byte by byte) and three
// times with what such a run leaves to remember (cataloguedCopies of every
// photo), and prints the best of each with the counts of its report.
#include <cstdio>
#include <vector>

#include "copies.h"
#include "photo.h"
#include "platform.h"

namespace {

PhotoList load(const std::string& root) {
  std::vector<std::string> files;
  scanPhotos(root, &files);
  return loadPhotos(root, files, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: copybench PHOTOS\n");
    return 2;
  }
  platform::init();
  const std::string root = argv[1];
  std::vector<CataloguedCopies> memory;
  for (int pass = 0; pass < 2; ++pass) {
    double best = 1e9;
    CopyReport report;
    size_t files = 0, photos = 0;
    for (int i = 0; i < 3; ++i) {
      PhotoList loaded = load(root);
      files = loaded.size();
      const double start = platform::monotonicSeconds();
      PhotoList kept = findCopies(std::move(loaded), pass == 0 ? std::vector<CataloguedCopies>() : memory, &report);
      const double took = platform::monotonicSeconds() - start;
      if (took < best) best = took;
      photos = kept.size();
      if (pass == 0 && i == 0) {
        for (const auto& p : kept) {
          if (!p->Copies.empty()) memory.push_back(cataloguedCopies(*p));
        }
      }
    }
    std::printf("%s: %.4f s for %zu files, %zu photos, %d copies, %d pairs compared (%.1f MiB read), %d vouched\n",
                pass == 0 ? "findCopies, first run" : "findCopies, remembered", best, files, photos, report.copies,
                report.compared, static_cast<double>(report.bytesRead) / 1048576.0, report.vouched);
  }
  return 0;
}
