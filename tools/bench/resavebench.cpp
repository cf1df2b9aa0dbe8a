// resavebench: what joining re-saves costs for a large album, on one core.
//
//   resavebench [N]
//   resavebench --list CATALOGUE
//
// Makes N photos (default 50,000) with signatures of their own, most of
// them alike in the way photos are (brighter above than below, a few broad
// shapes), and one in twenty a re-save of another (a little brighter,
// noisy, some turned a quarter as a copy stripped of its orientation); or
// takes the photos of an album's catalogue (.orlavo-catalogue)
// with their signatures. Then times findResaves over all of them three
// times, the hashes of every orientation made from the signatures included,
// and prints the best.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform.h"
#include "resaves.h"
#include "catalogue.h"
#include "thumbs.h"

namespace {

Signature photoLike(std::mt19937& rng) {
  std::uniform_real_distribution<double> d(0, 1);
  Signature s;
  s.made = true;
  const double horizon = 0.3 + 0.4 * d(rng), sky = 150 + 80 * d(rng), ground = 40 + 90 * d(rng);
  const double cx = d(rng), cy = d(rng), radius = 0.1 + 0.3 * d(rng), shade = 255 * d(rng);
  const double f = 1 + 6 * d(rng), phase = 6.28 * d(rng);
  for (int y = 0; y < kSignatureSide; ++y) {
    for (int x = 0; x < kSignatureSide; ++x) {
      const double u = (x + 0.5) / kSignatureSide, v = (y + 0.5) / kSignatureSide;
      double g = v < horizon ? sky - 40 * v : ground + 20 * std::sin(f * u * 6.28 + phase);
      if ((u - cx) * (u - cx) + (v - cy) * (v - cy) < radius * radius) g = shade;
      g += 8 * (d(rng) - 0.5);
      s.grey[y * kSignatureSide + x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, g)));
    }
  }
  return s;
}

Signature resaveOf(const Signature& s, std::mt19937& rng) {
  std::uniform_int_distribution<int> noise(-1, 1);
  Signature r = transformed(s, rng() % 4 == 0 ? 5 : 0);
  for (uint8_t& g : r.grey) g = static_cast<uint8_t>(std::min(255, std::max(0, g + 1 + noise(rng))));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init();
  const bool fromList = argc == 3 && std::string(argv[1]) == "--list";
  int n = fromList ? 0 : argc > 1 ? std::atoi(argv[1]) : 50000;
  std::vector<Signature> sigs;
  std::vector<std::pair<int, int>> shapes;
  if (fromList) {
    std::string text;
    if (platform::readFile(argv[2], &text).failed()) {
      std::fprintf(stderr, "resavebench: cannot read %s\n", argv[2]);
      return 1;
    }
    const ParsedCatalogue list = parseCatalogue(std::move(text), kThumbRules);
    for (const ThumbEntry& e : list.entries.entries()) {
      Signature s;
      if (!signatureFromBytes(e.signature, &s)) continue;
      sigs.push_back(s);
      shapes.push_back({static_cast<int>(e.width), static_cast<int>(e.height)});
    }
    n = static_cast<int>(sigs.size());
  } else if (n >= 1) {
    std::mt19937 rng(2027);
    sigs.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      sigs.push_back(i % 20 == 19 ? resaveOf(sigs[rng() % sigs.size()], rng) : photoLike(rng));
      shapes.push_back({126, 126});  // square: every orientation has the shape
    }
  }
  if (n < 1) {
    std::fprintf(stderr, "usage: resavebench [N] | --list CATALOGUE\n");
    return 2;
  }
  double best = 1e9;
  ResaveReport report;
  size_t kept = 0;
  for (int pass = 0; pass < 3; ++pass) {
    PhotoList photos;
    photos.reserve(sigs.size());
    for (int i = 0; i < n; ++i) {
      auto p = std::make_unique<Photo>();
      p->Index = i + 1;
      p->Sig = sigs[static_cast<size_t>(i)];
      p->ThumbWidth = shapes[static_cast<size_t>(i)].first;
      p->ThumbHeight = shapes[static_cast<size_t>(i)].second;
      p->Width = 4000 - (i % 20 == 19 ? 2720 : 0);
      p->Height = 3000;
      p->TakenSource = "mtime";
      p->TakenAt.unix = 1400000000 + i;
      photos.push_back(std::move(p));
    }
    const double start = platform::monotonicSeconds();
    PhotoList joined = findResaves(std::move(photos), &report);
    best = std::min(best, platform::monotonicSeconds() - start);
    kept = joined.size();
  }
  std::printf("findResaves: %.3f s for %d photos (%zu after joining, %d re-saves, %d pairs given the whole rule)\n",
              best, n, kept, report.resaves, report.compared);
  return 0;
}
