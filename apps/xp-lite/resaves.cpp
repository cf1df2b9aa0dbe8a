#include "resaves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "text.h"

namespace {

// Where the blocks of a side of `length` pixels lie: block k covers
// [k length / 16, (k + 1) length / 16), and a pixel counts with the part of
// it that lies inside, in sixteenths. A block holds pixels wholly inside it
// (from `whole` to `end`, weight 16) and up to two it shares with its
// neighbours (first and last, with their weights; weight 0 when none).
struct BlockSpan {
  int whole, end;
  int first, firstWeight, last, lastWeight;
};
std::vector<BlockSpan> blockSpans(int length) {
  const int n = kSignatureSide;
  std::vector<BlockSpan> out(n);
  for (int k = 0; k < n; ++k) {
    // In sixteenths of a pixel.
    const int from = k * length * 16 / n, to = (k + 1) * length * 16 / n;
    BlockSpan b{(from + 15) / 16, to / 16, 0, 0, 0, 0};
    if (from % 16 != 0) b.first = from / 16, b.firstWeight = std::min(to, (from / 16 + 1) * 16) - from;
    if (to % 16 != 0 && to / 16 >= b.whole && !(b.firstWeight > 0 && to / 16 == b.first)) {
      b.last = to / 16, b.lastWeight = to - (to / 16) * 16;
    }
    if (b.end < b.whole) b.end = b.whole;  // a block within one pixel
    out[static_cast<size_t>(k)] = b;
  }
  return out;
}

}  // namespace

Signature signatureOf(const ThumbImage& img) {
  Signature s;
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() < static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4) {
    return s;
  }
  // Weighted by the part of each pixel inside a block, so that a picture
  // turned or mirrored gives the grid turned or mirrored, to the last pixel.
  const int w = img.width, h = img.height, n = kSignatureSide;
  const std::vector<BlockSpan> across = blockSpans(w), down = blockSpans(h);
  std::vector<uint32_t> luma(static_cast<size_t>(w));
  std::vector<uint64_t> rows(static_cast<size_t>(h) * n);  // per pixel row, the weighted luma of each block column
  for (int y = 0; y < h; ++y) {
    const uint8_t* px = &img.rgba[static_cast<size_t>(y) * static_cast<size_t>(w) * 4];
    // Luma in thousandths, as the JPEG files' own YCbCr weighs it.
    for (int x = 0; x < w; ++x) luma[static_cast<size_t>(x)] = 299u * px[4 * x] + 587u * px[4 * x + 1] + 114u * px[4 * x + 2];
    for (int bx = 0; bx < n; ++bx) {
      const BlockSpan& b = across[static_cast<size_t>(bx)];
      uint64_t sum = 0;
      for (int x = b.whole; x < b.end; ++x) sum += luma[static_cast<size_t>(x)];
      sum *= 16;
      sum += static_cast<uint64_t>(b.firstWeight) * luma[static_cast<size_t>(b.first)];
      sum += static_cast<uint64_t>(b.lastWeight) * luma[static_cast<size_t>(b.last)];
      rows[static_cast<size_t>(y) * n + static_cast<size_t>(bx)] = sum;
    }
  }
  // A block's area in 256ths of a pixel is w * h, times 1000 for the luma's thousandths.
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 1000;
  for (int by = 0; by < n; ++by) {
    const BlockSpan& b = down[static_cast<size_t>(by)];
    for (int bx = 0; bx < n; ++bx) {
      auto row = [&](int y) { return rows[static_cast<size_t>(y) * n + static_cast<size_t>(bx)]; };
      uint64_t sum = 0;
      for (int y = b.whole; y < b.end; ++y) sum += row(y);
      sum *= 16;
      sum += static_cast<uint64_t>(b.firstWeight) * row(b.first) + static_cast<uint64_t>(b.lastWeight) * row(b.last);
      s.grey[by * n + bx] = static_cast<uint8_t>(std::min<uint64_t>(255, (sum + area / 2) / area));
    }
  }
  s.made = true;
  return s;
}

Signature transformed(const Signature& s, int orientation) {
  Signature out;
  out.made = s.made;
  const int last = kSignatureSide - 1;
  for (int y = 0; y < kSignatureSide; ++y) {
    for (int x = 0; x < kSignatureSide; ++x) {
      const int mx = orientation & 1 ? last - x : x, my = orientation & 2 ? last - y : y;
      const int sx = orientation & 4 ? my : mx, sy = orientation & 4 ? mx : my;
      out.grey[y * kSignatureSide + x] = s.grey[sy * kSignatureSide + sx];
    }
  }
  return out;
}

namespace {

constexpr int kBand = 8;  // the DCT hash's band of lowest frequencies, each way

// The grid as 9 x 8 grey cells, in ninths of a block's grey: each of the 9
// columns spans 16/9 blocks, each of the 8 rows two. The columns split the
// grid symmetrically, so that the cells of a mirrored grid are the cells
// mirrored. cells[row * 9 + column]; swapped reads the grid's rows as its
// columns (the cells of the grid with rows and columns swapped).
void greyCells(const uint8_t* g, bool swapped, int cells[72]) {
  static_assert(kSignatureSide == 16, "the cells below split 16 blocks");
  // Column c covers [16c, 16c + 16) ninths; block x covers [9x, 9x + 9).
  struct Part {
    int block, weight;
  };
  static const std::vector<std::vector<Part>> columns = [] {
    std::vector<std::vector<Part>> parts(9);
    for (int c = 0; c < 9; ++c) {
      for (int x = 0; x < kSignatureSide; ++x) {
        const int overlap = std::min(16 * c + 16, 9 * x + 9) - std::max(16 * c, 9 * x);
        if (overlap > 0) parts[static_cast<size_t>(c)].push_back({x, overlap});
      }
    }
    return parts;
  }();
  auto at = [&](int y, int x) { return static_cast<int>(swapped ? g[x * kSignatureSide + y] : g[y * kSignatureSide + x]); };
  for (int row = 0; row < 8; ++row) {
    int pair[kSignatureSide];
    for (int x = 0; x < kSignatureSide; ++x) pair[x] = at(2 * row, x) + at(2 * row + 1, x);
    for (int c = 0; c < 9; ++c) {
      int sum = 0;
      for (const Part& part : columns[static_cast<size_t>(c)]) sum += part.weight * pair[part.block];
      cells[row * 9 + c] = sum;
    }
  }
}

// The difference hash of the grid transformed by orientation o, from the
// cells of the grid (o without its swap) or of the swapped grid: whether each
// cell is brighter than the one to its right.
uint64_t differenceHash(const int cells[72], int o) {
  uint64_t bits = 0;
  int bit = 0;
  for (int row = 0; row < 8; ++row) {
    const int r = o & 2 ? 7 - row : row;
    for (int c = 0; c < 8; ++c, ++bit) {
      const int left = cells[r * 9 + (o & 1 ? 8 - c : c)], right = cells[r * 9 + (o & 1 ? 7 - c : c + 1)];
      if (left > right) bits |= uint64_t{1} << bit;
    }
  }
  return bits;
}

// The cosines of the transform in 1/4096, rounded: integers, so that every
// build gives the same coefficients and the same bits.
const std::array<int32_t, kBand * kSignatureSide>& cosineTable() {
  static const std::array<int32_t, kBand * kSignatureSide> table = [] {
    std::array<int32_t, kBand * kSignatureSide> t{};
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < kBand; ++u) {
      for (int x = 0; x < kSignatureSide; ++x) {
        t[static_cast<size_t>(u * kSignatureSide + x)] =
            static_cast<int32_t>(std::lround(4096 * std::cos(pi * (2 * x + 1) * u / (2.0 * kSignatureSide))));
      }
    }
    return t;
  }();
  return table;
}

// The band's coefficients, c[v * kBand + u] for horizontal frequency u.
std::array<int64_t, kBand * kBand> lowBand(const uint8_t* g) {
  const auto& cs = cosineTable();
  int32_t rows[kSignatureSide][kBand];  // at most 255 * 4096 * 16 each
  for (int y = 0; y < kSignatureSide; ++y) {
    for (int u = 0; u < kBand; ++u) {
      int32_t acc = 0;
      for (int x = 0; x < kSignatureSide; ++x) acc += cs[static_cast<size_t>(u * kSignatureSide + x)] * g[y * kSignatureSide + x];
      rows[y][u] = acc;
    }
  }
  std::array<int64_t, kBand * kBand> c{};
  for (int v = 0; v < kBand; ++v) {
    for (int u = 0; u < kBand; ++u) {
      int64_t acc = 0;
      for (int y = 0; y < kSignatureSide; ++y) acc += static_cast<int64_t>(cs[static_cast<size_t>(v * kSignatureSide + y)]) * rows[y][u];
      c[static_cast<size_t>(v * kBand + u)] = acc;
    }
  }
  return c;
}

// The median of the band's 63 coefficients without the mean (the mean says
// only how bright the picture is).
int64_t acMedian(const std::array<int64_t, kBand * kBand>& c) {
  std::array<int64_t, kBand * kBand - 1> ac;
  std::copy(c.begin() + 1, c.end(), ac.begin());
  std::nth_element(ac.begin(), ac.begin() + ac.size() / 2, ac.end());
  return ac[ac.size() / 2];
}

// Whether each coefficient lies above that median.
uint64_t bitsAbove(const std::array<int64_t, kBand * kBand>& c, int64_t median) {
  uint64_t bits = 0;
  for (size_t k = 0; k < c.size(); ++k) {
    if (c[k] > median) bits |= uint64_t{1} << k;
  }
  return bits;
}

}  // namespace

SignatureKeys keysOf(const Signature& s) {
  SignatureKeys k;
  if (!s.made) return k;
  // The transformed pictures' coefficients follow from the picture's own: a
  // mirror left to right negates the odd horizontal frequencies, top to
  // bottom the odd vertical ones, and swapping rows and columns swaps the two.
  const std::array<int64_t, kBand * kBand> c = lowBand(s.grey);
  int cells[72], swappedCells[72];
  greyCells(s.grey, false, cells);
  greyCells(s.grey, true, swappedCells);
  // Swapping rows and columns only reorders the coefficients, a mirror left
  // to right then negating what a mirror top to bottom negated before: the
  // median of o with the swap is that of o with its mirrors exchanged.
  int64_t medians[4] = {};
  for (int o = 0; o < kOrientations; ++o) {
    k.diff[o] = differenceHash(o & 4 ? swappedCells : cells, o);
    std::array<int64_t, kBand * kBand> t{};
    for (int v = 0; v < kBand; ++v) {
      for (int u = 0; u < kBand; ++u) {
        int64_t value = o & 4 ? c[static_cast<size_t>(u * kBand + v)] : c[static_cast<size_t>(v * kBand + u)];
        if ((o & 1) && (u & 1)) value = -value;
        if ((o & 2) && (v & 1)) value = -value;
        t[static_cast<size_t>(v * kBand + u)] = value;
      }
    }
    if (o < 4) medians[o] = acMedian(t);
    k.dct[o] = bitsAbove(t, medians[o & 4 ? (o & 1) << 1 | (o & 2) >> 1 : o]);
  }
  int64_t sum = 0, squares = 0;
  for (uint8_t v : s.grey) {
    sum += v;
    squares += static_cast<int64_t>(v) * v;
  }
  // Variance below kFlatSpread squared, in whole numbers: n * squares - sum^2 < (spread * n)^2.
  const int64_t n = kSignatureCells;
  const double spread = kFlatSpread * static_cast<double>(n);
  k.flat = static_cast<double>(n * squares - sum * sum) < spread * spread;
  return k;
}

ResaveCandidate candidateOf(const Photo& p) {
  ResaveCandidate c;
  c.sig = p.Sig;
  c.keys = keysOf(p.Sig);
  c.thumbWidth = p.ThumbWidth;
  c.thumbHeight = p.ThumbHeight;
  c.hasExifTime = p.TakenSource == "exif";
  c.exifTime = p.TakenAt.unix;
  return c;
}

namespace {

int hashDistance(uint64_t a, uint64_t b) {
#if defined(__GNUC__)
  return __builtin_popcountll(a ^ b);
#else
  uint64_t x = a ^ b;
  int n = 0;
  for (; x; x &= x - 1) ++n;
  return n;
#endif
}

// Within 3 %: thumbnails of one picture at other sizes round their sides
// apart by a pixel at most; a crop is another picture.
bool sameShape(int aw, int ah, int bw, int bh) {
  if (aw <= 0 || ah <= 0 || bw <= 0 || bh <= 0) return false;
  const int64_t x = static_cast<int64_t>(aw) * bh, y = static_cast<int64_t>(ah) * bw;
  return std::llabs(x - y) * 100 <= 3 * std::max(x, y);
}

bool blocksAgree(const Signature& a, const Signature& b) {
  for (int k = 0; k < kSignatureCells; ++k) {
    if (std::abs(static_cast<int>(a.grey[k]) - static_cast<int>(b.grey[k])) > kMaxBlockDifference) return false;
  }
  return true;
}

}  // namespace

int resaveOrientation(const ResaveCandidate& a, const ResaveCandidate& b) {
  if (!a.sig.made || !b.sig.made || a.keys.flat || b.keys.flat) return -1;
  if (a.hasExifTime && b.hasExifTime && std::llabs(a.exifTime - b.exifTime) > kExifSecondsApart) return -1;
  for (int o = 0; o < kOrientations; ++o) {
    const bool swap = (o & 4) != 0;
    if (!sameShape(a.thumbWidth, a.thumbHeight, swap ? b.thumbHeight : b.thumbWidth,
                   swap ? b.thumbWidth : b.thumbHeight)) {
      continue;
    }
    if (hashDistance(a.keys.diff[0], b.keys.diff[o]) > kMaxHashBits ||
        hashDistance(a.keys.dct[0], b.keys.dct[o]) > kMaxHashBits) {
      continue;
    }
    if (blocksAgree(a.sig, transformed(b.sig, o))) return o;
  }
  return -1;
}

namespace {

// Whether a should stand for the memory rather than b.
bool standsBefore(const Photo& a, const Photo& b) {
  const int64_t pa = static_cast<int64_t>(a.Width) * a.Height, pb = static_cast<int64_t>(b.Width) * b.Height;
  if (pa != pb) return pa > pb;
  const int ra = takenSourceRank(a.TakenSource), rb = takenSourceRank(b.TakenSource);
  if (ra != rb) return ra < rb;
  if (a.TakenAt.before(b.TakenAt)) return true;
  if (b.TakenAt.before(a.TakenAt)) return false;
  return a.ScanIndex < b.ScanIndex;
}

// Bands of a 64-bit hash: two hashes at most kMaxHashBits apart agree in at
// least one of kMaxHashBits + 1 bands, so only files sharing a band with a
// standing file are compared with it.
constexpr int kBands = kMaxHashBits + 1;
constexpr int kBandBits = (64 + kBands - 1) / kBands;
uint32_t bandOf(uint64_t hash, int band) {
  return static_cast<uint32_t>((hash >> (band * kBandBits)) & ((uint64_t{1} << kBandBits) - 1));
}

}  // namespace

PhotoList findResaves(PhotoList photos, ResaveReport* report) {
  ResaveReport local;
  ResaveReport& rep = report ? *report : local;
  rep = ResaveReport();

  // Every file again, joined before or not, in scan order.
  PhotoList all;
  all.reserve(photos.size());
  for (auto& p : photos) {
    if (p->ScanIndex == 0) p->ScanIndex = p->Index;
    for (auto& r : p->Resaves) all.push_back(std::make_unique<Photo>(std::move(*r)));
    p->Resaves.clear();
    all.push_back(std::move(p));
  }
  std::stable_sort(all.begin(), all.end(), [](const std::unique_ptr<Photo>& a, const std::unique_ptr<Photo>& b) {
    return a->ScanIndex < b->ScanIndex;
  });

  std::vector<size_t> order;
  std::vector<ResaveCandidate> cand(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i]->Sig.made) continue;
    cand[i] = candidateOf(*all[i]);
    if (!cand[i].keys.flat) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return standsBefore(*all[a], *all[b]); });

  // standing[i]: the file that file i is a re-save of, or i itself.
  std::vector<size_t> standing(all.size());
  for (size_t i = 0; i < all.size(); ++i) standing[i] = i;
  struct Memory {
    size_t file;
    bool hasExif;
    int64_t earliest, latest;  // the EXIF times of its files
  };
  std::vector<Memory> memories;
  // Per memory its standing file's own hashes, side by side: what most
  // files found in a bucket are told apart by.
  struct Hashes {
    uint64_t diff, dct;
  };
  std::vector<Hashes> hashes;
  std::vector<std::vector<uint32_t>> buckets(static_cast<size_t>(kBands) << kBandBits);
  std::vector<size_t> seen;  // per memory: the file that last found it close, plus one
  std::vector<uint32_t> found;
  for (size_t f : order) {
    const ResaveCandidate& c = cand[f];
    found.clear();
    for (int o = 0; o < kOrientations; ++o) {
      const uint64_t diff = c.keys.diff[o], dct = c.keys.dct[o];
      for (int band = 0; band < kBands; ++band) {
        for (uint32_t m : buckets[(static_cast<size_t>(band) << kBandBits) | bandOf(dct, band)]) {
          if (seen[m] == f + 1 || hashDistance(hashes[m].dct, dct) > kMaxHashBits ||
              hashDistance(hashes[m].diff, diff) > kMaxHashBits) {
            continue;
          }
          seen[m] = f + 1;
          found.push_back(m);
        }
      }
    }
    // The first memory it matches, in the order they began, among the first
    // kMaxWholeRules whose hashes are close.
    std::sort(found.begin(), found.end());
    if (found.size() > static_cast<size_t>(kMaxWholeRules)) found.resize(static_cast<size_t>(kMaxWholeRules));
    bool joined = false;
    for (uint32_t m : found) {
      Memory& mem = memories[m];
      if (c.hasExifTime && mem.hasExif &&
          (c.exifTime - mem.earliest > kExifSecondsApart || mem.latest - c.exifTime > kExifSecondsApart)) {
        continue;
      }
      ++rep.compared;
      if (resaveOrientation(cand[mem.file], c) < 0) continue;
      standing[f] = mem.file;
      if (c.hasExifTime) {
        mem.earliest = mem.hasExif ? std::min(mem.earliest, c.exifTime) : c.exifTime;
        mem.latest = mem.hasExif ? std::max(mem.latest, c.exifTime) : c.exifTime;
        mem.hasExif = true;
      }
      joined = true;
      break;
    }
    if (joined) continue;
    const uint32_t m = static_cast<uint32_t>(memories.size());
    memories.push_back({f, c.hasExifTime, c.exifTime, c.exifTime});
    hashes.push_back({c.keys.diff[0], c.keys.dct[0]});
    seen.push_back(0);
    for (int band = 0; band < kBands; ++band) {
      std::vector<uint32_t>& bucket = buckets[(static_cast<size_t>(band) << kBandBits) | bandOf(c.keys.dct[0], band)];
      if (bucket.size() < static_cast<size_t>(kBucketDepth)) bucket.push_back(m);
    }
  }

  for (size_t i = 0; i < all.size(); ++i) {
    if (standing[i] == i) continue;
    all[standing[i]]->Resaves.push_back(std::shared_ptr<Photo>(std::move(all[i])));
    ++rep.resaves;
  }
  PhotoList out;
  out.reserve(all.size() - static_cast<size_t>(rep.resaves));
  for (auto& p : all) {
    if (!p) continue;
    p->Index = static_cast<int32_t>(out.size() + 1);
    out.push_back(std::move(p));
  }
  return out;
}

std::string resavesSummaryLine(int resaves) {
  if (resaves <= 0) return "";
  return format("  另有 %d 个文件是其他照片另存的副本（缩小或重新压缩过），相册中已与原照片合为一张\n", resaves);
}

std::string signatureBytes(const Signature& s) {
  return std::string(reinterpret_cast<const char*>(s.grey), kSignatureCells);
}

std::string_view signatureView(const Signature& s) {
  return s.made ? std::string_view(reinterpret_cast<const char*>(s.grey), kSignatureCells) : std::string_view();
}

bool signatureFromBytes(std::string_view bytes, Signature* s) {
  if (bytes.size() != kSignatureCells) return false;
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(s->grey));
  s->made = true;
  return true;
}
