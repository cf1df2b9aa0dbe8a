#include "thumbs.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "albumstate.h"
#include "platform.h"
#include "text.h"

// ---- The thumbnail folder ---------------------------------------------------

// The thumbnails are made in the stage; the folder of the current album only
// has to be one (or missing). A file of the user's of that name stays.
Status prepareThumbFolder(const std::string& thumbDir) {
  platform::FileInfo info;
  if (platform::statPath(thumbDir, &info).isOk() && !info.isDir) {
    return platform::makeDirs(thumbDir);  // fails, in the system's words
  }
  return Status::ok();
}

// ---- Sampling -----------------------------------------------------------------

namespace {

// Where the samples of a thumbnail fall. For orientations 1 to 4 a sample's
// column depends only on the thumbnail column and its row only on the thumbnail
// row; for 5 to 8 the two swap. The tables hold, three per entry (dx or dy = -1,
// 0, 1), the source columns (cols, indexed by the thumbnail column, or row when
// on its side) and source rows (rows, indexed by the other one), computed with
// exactly the per-pixel arithmetic so that they equal it bit for bit.
struct SamplePlan {
  int srcW = 0, srcH = 0;
  int tw = 0, th = 0;
  bool side = false;
  std::vector<int> cols;
  std::vector<int> rows;
};

// The plan's arithmetic must round every operation to a 64-bit double, so that
// borderline samples hit the same pixel on every build and thread. The 32-bit
// Windows build does it on the x87 unit, whose precision is a per-thread setting:
// the C runtime leaves the main thread at 64-bit mantissas, Windows starts other
// threads at 53. Pin it to 53 (IEEE double) while planning.
class DoubleRounding {
 public:
#if defined(_WIN32) && defined(__i386__) && !defined(__SSE2_MATH__)
  DoubleRounding() : old_(_controlfp(0, 0)) { _controlfp(_PC_53, _MCW_PC); }
  ~DoubleRounding() { _controlfp(old_, _MCW_PC); }

 private:
  unsigned old_;
#endif
};

bool planThumb(int srcW, int srcH, int orientation, int box, SamplePlan* p) {
  if (srcW <= 0 || srcH <= 0 || box <= 0) return false;
  [[maybe_unused]] DoubleRounding rounding;
  const bool side = orientation >= 5 && orientation <= 8;
  const int ow = side ? srcH : srcW, oh = side ? srcW : srcH;
  int tw, th;
  if (ow < oh) {
    th = box;
    tw = std::max(1, static_cast<int>(static_cast<double>(ow) * box / oh + 0.5));
  } else {
    tw = box;
    th = std::max(1, static_cast<int>(static_cast<double>(oh) * box / ow + 0.5));
  }
  double sx = static_cast<double>(srcW) / tw, sy = static_cast<double>(srcH) / th;
  if (sx < 1) sx = 1;
  if (sy < 1) sy = 1;
  // fx is 1 - u (or 1 - v on its side) for 2, 3, 7, 8; fy is 1 - v (or 1 - u) for 3, 4, 6, 7.
  const bool flipX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
  const bool flipY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
  const int nx = side ? th : tw, ny = side ? tw : th;
  p->srcW = srcW;
  p->srcH = srcH;
  p->tw = tw;
  p->th = th;
  p->side = side;
  p->cols.resize(static_cast<size_t>(nx) * 3);
  p->rows.resize(static_cast<size_t>(ny) * 3);
  for (int a = 0; a < nx; ++a) {
    const double t = (a + 0.5) / nx;
    const double cx = (flipX ? 1 - t : t) * srcW;
    for (int dx = -1; dx <= 1; ++dx) {
      int64_t x = static_cast<int64_t>(dx * sx / 3 + cx);
      p->cols[static_cast<size_t>(a) * 3 + static_cast<size_t>(dx + 1)] =
          static_cast<int>(std::min<int64_t>(std::max<int64_t>(x, 0), srcW - 1));
    }
  }
  for (int b = 0; b < ny; ++b) {
    const double t = (b + 0.5) / ny;
    const double cy = (flipY ? 1 - t : t) * srcH;
    for (int dy = -1; dy <= 1; ++dy) {
      int64_t y = static_cast<int64_t>(dy * sy / 3 + cy);
      p->rows[static_cast<size_t>(b) * 3 + static_cast<size_t>(dy + 1)] =
          static_cast<int>(std::min<int64_t>(std::max<int64_t>(y, 0), srcH - 1));
    }
  }
  return true;
}

// Averages the 9 samples of every thumbnail pixel; pixel(x, y) gives the RGB of
// a source pixel by the plan's column and row values.
template <typename PixelAt>
ThumbImage sampleThumb(const SamplePlan& p, const PixelAt& pixel) {
  ThumbImage img;
  img.width = p.tw;
  img.height = p.th;
  img.rgba.resize(static_cast<size_t>(p.tw) * static_cast<size_t>(p.th) * 4);
  uint8_t* out = img.rgba.data();
  for (int i = 0; i < p.th; ++i) {
    for (int j = 0; j < p.tw; ++j, out += 4) {
      const int* xs = &p.cols[static_cast<size_t>(p.side ? i : j) * 3];
      const int* ys = &p.rows[static_cast<size_t>(p.side ? j : i) * 3];
      unsigned sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) {
          const uint8_t* px = pixel(xs[dx], ys[dy]);
          sum[0] += px[0];
          sum[1] += px[1];
          sum[2] += px[2];
        }
      }
      out[0] = static_cast<uint8_t>(sum[0] / 9);
      out[1] = static_cast<uint8_t>(sum[1] / 9);
      out[2] = static_cast<uint8_t>(sum[2] / 9);
      out[3] = 255;
    }
  }
  return img;
}

// Keeps, of the decoded rows, only the pixels the plan samples: at most
// 3 * box rows by 3 * box columns, whatever the picture's size.
class ThumbSink : public RowSink {
 public:
  ThumbSink(int orientation, int box) : orientation_(orientation), box_(box) {}

  Status start(int width, int height, uint64_t decoderBytes) override {
    if (!planThumb(width, height, orientation_, box_, &plan_)) return Status::error("the picture has no pixels");
    rowSlot_.assign(static_cast<size_t>(height), -1);
    colSlot_.assign(static_cast<size_t>(width), -1);
    for (int y : plan_.rows) rowSlot_[static_cast<size_t>(y)] = 0;
    for (int x : plan_.cols) colSlot_[static_cast<size_t>(x)] = 0;
    int rows = 0;
    for (int& s : rowSlot_) {
      if (s == 0) s = rows++;
    }
    cols_.clear();
    for (int x = 0; x < width; ++x) {
      if (colSlot_[static_cast<size_t>(x)] == 0) {
        colSlot_[static_cast<size_t>(x)] = static_cast<int>(cols_.size());
        cols_.push_back(x);
      }
    }
    const uint64_t kept = static_cast<uint64_t>(rows) * cols_.size() * 3 +
                          (static_cast<uint64_t>(width) + static_cast<uint64_t>(height)) * sizeof(int);
    if (decoderBytes + kept > kPictureBudget) return Status::error(budgetError(decoderBytes + kept));
    grid_.assign(static_cast<size_t>(rows) * cols_.size() * 3, 0);
    return Status::ok();
  }
  bool wants(int y) const override { return rowSlot_[static_cast<size_t>(y)] >= 0; }
  void row(int y, const uint8_t* rgb) override {
    uint8_t* out = &grid_[static_cast<size_t>(rowSlot_[static_cast<size_t>(y)]) * cols_.size() * 3];
    for (int x : cols_) {
      const uint8_t* px = rgb + static_cast<size_t>(x) * 3;
      *out++ = px[0];
      *out++ = px[1];
      *out++ = px[2];
    }
  }
  ThumbImage thumb() const {
    const size_t stride = cols_.size() * 3;
    return sampleThumb(plan_, [&](int x, int y) {
      return &grid_[static_cast<size_t>(rowSlot_[static_cast<size_t>(y)]) * stride +
                    static_cast<size_t>(colSlot_[static_cast<size_t>(x)]) * 3];
    });
  }

 private:
  int orientation_, box_;
  SamplePlan plan_;
  std::vector<int> rowSlot_;  // per source row: its row in grid_, or -1
  std::vector<int> colSlot_;  // per source column: its column in grid_, or -1
  std::vector<int> cols_;     // the sampled source columns, left to right
  std::vector<uint8_t> grid_;
};

}  // namespace

ThumbImage orientedThumb(const Picture& pic, int orientation, int box) {
  SamplePlan plan;
  if (pic.rgb.size() < static_cast<size_t>(std::max(pic.width, 0)) * static_cast<size_t>(std::max(pic.height, 0)) * 3 ||
      !planThumb(pic.width, pic.height, orientation, box, &plan)) {
    return ThumbImage();
  }
  const size_t stride = static_cast<size_t>(pic.width) * 3;
  return sampleThumb(plan, [&](int x, int y) {
    return &pic.rgb[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
  });
}

Status thumbFromFile(const std::string& path, int orientation, int box, ThumbImage* out) {
  ThumbSink sink(orientation, box);
  DecodeError why;
  Status st = decodeJPEG(path, sink, &why);
  if (st.failed()) return st;
  *out = sink.thumb();
  return Status::ok();
}

// ---- Writing ---------------------------------------------------------------------

ThumbResult makeThumbnail(Photo& photo, const std::string& outDir) {
  ThumbResult r;
  try {
    ThumbImage img;
    r.error = thumbFromFile(photo.AbsPath, photo.Orientation, kThumbBox, &img);
    if (r.error.failed()) return r;
    if (img.width == 0) {
      r.error = Status::error(photo.AbsPath + ": the picture has no pixels");
      return r;
    }
    if (photo.Width < 1 || photo.Height < 1) {
      photo.Width = img.width;
      photo.Height = img.height;
    }
    photo.ThumbWidth = img.width;
    photo.ThumbHeight = img.height;

    r.kind = ThumbResult::NotWritten;
    const std::string rel = thumbRelName(photo.Index);
    const std::string path = platform::joinPath(platform::joinPath(outDir, kThumbFolderName), platform::baseName(rel));

    std::string jpeg;
    r.error = encodeThumb(img, &jpeg);
    if (r.error.failed()) return r;
    platform::OutputFile file;
    r.error = file.createNew(path);
    if (r.error.failed()) return r;
    // On the disk before it is recorded as done: a power cut after the
    // changeover must not leave an album that names an empty file.
    Status written = file.write(jpeg.data(), jpeg.size());
    if (written.isOk()) written = file.flush();
    Status closed = file.close();
    if (written.failed() || closed.failed()) {
      platform::removeFile(path);
      r.error = written.failed() ? written : closed;
      return r;
    }
    photo.Thumb = rel;
    r.kind = ThumbResult::Made;
    r.bytes = static_cast<int64_t>(jpeg.size());
    r.hash = thumbHash(jpeg);
  } catch (const std::bad_alloc&) {
    // A photo that does not fit in memory is left without thumbnail like any other failure.
    r.error = Status::error(photo.AbsPath + ": out of memory");
  }
  return r;
}

// ---- What earlier runs made ------------------------------------------------------
//
// The memory file, UTF-8 text, one item a line:
//   orlavo-thumbs 2
//   rules <kThumbRules>
//   <number> <size> <mtime> <mtimeNs> <head> <tail> <orientation> <width> <height> <bytes> <hash> <path>
//   ...one line a thumbnail...
//   end <count of thumbnail lines>
// Fields are separated by one tab; head and tail are the photo's HeadHash and
// TailHash, hash that of the thumbnail file, all 16 hexadecimal digits; in the
// relative path '%', tab, line ends and other control bytes are written as %XX.
//
// A stage's journal has the same thumbnail lines, one appended as each
// thumbnail is done, after a header of its own:
//   orlavo-thumb-journal 2
//   rules <kThumbRules>
// and no end line: each line stands alone, and a line cut short is none.

#define ORLAVO_STR2(x) #x
#define ORLAVO_STR(x) ORLAVO_STR2(x)
// Everything the bytes of a thumbnail depend on besides the photo: change it
// with any change to decoding, sampling or encoding.
// The decoder's limits are rules too: a photo past them has no thumbnail.
static_assert(kMaxScans == 300 && kPictureBudget == 160ull << 20 && kScanPasses == 32 && kScanBlocksPerByte == 16,
              "the rules below name the decoder's limits: change both together");
const char kThumbRules[] = "box 168, 3x3 samples, quality 82 baseline, islow fancy smooth, libjpeg-turbo "
                           ORLAVO_STR(LIBJPEG_TURBO_VERSION_NUMBER) " api " ORLAVO_STR(JPEG_LIB_VERSION)
                           ", limits 300 scans, 160 MiB, 32 passes + 16 blocks a byte";

namespace {

const char kMemoryHeader[] = "orlavo-thumbs 2";
const char kJournalHeader[] = "orlavo-thumb-journal 2";

// The key a thumbnail is kept under, and what is known of its file.
struct Remembered {
  int number = 0;  // of its file, thumb_NNNN.jpg
  int64_t size = 0;
  int64_t mtime = 0;
  int32_t mtimeNs = 0;
  uint64_t head = 0, tail = 0;
  int orientation = 0;
  int width = 0, height = 0;
  int64_t bytes = 0;
  uint64_t hash = 0;
};

std::string escapeField(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += format("%%%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unescapeField(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A decimal number of the given range; the whole text must be digits (a
// leading minus where min is negative).
bool parseNumber(const std::string& s, int64_t min, int64_t max, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (min < 0 && !s.empty() && s[0] == '-') negative = true, i = 1;
  if (i >= s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool parseHash(const std::string& s, uint64_t* out) {
  if (s.size() != 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool parseEntry(const std::string& line, std::string* path, Remembered* r) {
  const std::vector<std::string> f = splitOn(line, '\t');
  if (f.size() != 12) return false;
  // Fields 0-3 and 6-9 are numbers; 4, 5 and 10 hashes; 11 the path.
  const int numeric[8] = {0, 1, 2, 3, 6, 7, 8, 9};
  const int64_t limits[8][2] = {{1, INT32_MAX}, {0, INT64_MAX / 2}, {INT64_MIN / 2, INT64_MAX / 2}, {0, 999999999},
                                {INT32_MIN, INT32_MAX}, {1, kThumbBox}, {1, kThumbBox}, {1, INT64_MAX / 2}};
  int64_t v[8];
  for (int k = 0; k < 8; ++k) {
    if (!parseNumber(f[static_cast<size_t>(numeric[k])], limits[k][0], limits[k][1], &v[k])) return false;
  }
  if (!parseHash(f[4], &r->head) || !parseHash(f[5], &r->tail) || !parseHash(f[10], &r->hash) ||
      !unescapeField(f[11], path) || path->empty()) {
    return false;
  }
  r->number = static_cast<int>(v[0]);
  r->size = v[1];
  r->mtime = v[2];
  r->mtimeNs = static_cast<int32_t>(v[3]);
  r->orientation = static_cast<int>(v[4]);
  r->width = static_cast<int>(v[5]);
  r->height = static_cast<int>(v[6]);
  r->bytes = v[7];
  return true;
}

std::string entryLine(const Remembered& r, const std::string& relPath) {
  return format("%d\t%lld\t%lld\t%d\t%016llx\t%016llx\t%d\t%d\t%d\t%lld\t%016llx\t", r.number,
                static_cast<long long>(r.size), static_cast<long long>(r.mtime), r.mtimeNs,
                static_cast<unsigned long long>(r.head), static_cast<unsigned long long>(r.tail), r.orientation,
                r.width, r.height, static_cast<long long>(r.bytes), static_cast<unsigned long long>(r.hash)) +
         escapeField(relPath) + "\n";
}

// The thumbnails the memory file lists, by relative path; none at all when the
// file is missing, cut short, damaged anywhere or made by other rules.
std::map<std::string, Remembered> readMemory(const std::string& thumbDir) {
  std::map<std::string, Remembered> none, out;
  const std::string path = platform::joinPath(thumbDir, kThumbMemoryName);
  // Far more than the lines of any drive of photos, far less than memory.
  const int64_t kMaxMemoryBytes = 64 << 20;
  platform::FileInfo info;
  if (platform::statPath(path, &info).failed() || info.isDir || info.size > kMaxMemoryBytes) return none;
  std::string text;
  if (platform::readFile(path, &text).failed()) return none;
  if (text.empty() || text.back() != '\n') return none;
  text.pop_back();
  const std::vector<std::string> lines = splitOn(text, '\n');
  if (lines.size() < 3 || lines[0] != kMemoryHeader || lines[1] != std::string("rules ") + kThumbRules) return none;
  int64_t count = -1;
  const std::string& last = lines.back();
  if (!startsWith(last, "end ") || !parseNumber(last.substr(4), 0, INT32_MAX, &count) ||
      count != static_cast<int64_t>(lines.size()) - 3) {
    return none;
  }
  std::set<int> numbers;
  for (size_t k = 2; k + 1 < lines.size(); ++k) {
    std::string path;
    Remembered r;
    if (!parseEntry(lines[k], &path, &r) || out.count(path) || !numbers.insert(r.number).second) return none;
    out[path] = r;
  }
  return out;
}

// The thumbnails a stage's journal records; a damaged line is passed over,
// since every entry is checked against its file anyway.
std::map<std::string, Remembered> readJournal(const std::string& stageDir) {
  std::map<std::string, Remembered> out;
  const std::vector<std::string> lines = journalLines(stageDir);
  if (lines.size() < 2 || lines[0] != kJournalHeader || lines[1] != std::string("rules ") + kThumbRules) return out;
  for (size_t k = 2; k < lines.size(); ++k) {
    std::string path;
    Remembered r;
    if (parseEntry(lines[k], &path, &r)) out[path] = r;
  }
  return out;
}

std::string memoryText(const PhotoList& photos, const std::vector<Remembered>& made) {
  std::string text = std::string(kMemoryHeader) + "\nrules " + kThumbRules + "\n";
  int count = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    const Remembered& r = made[k];
    if (p.Thumb.empty() || r.number == 0) continue;
    text += entryLine(r, p.RelPath);
    ++count;
  }
  return text + format("end %d\n", count);
}

// A photo file's key as loading it found the file (no call of its own); a
// file that could not be read gets a size no remembered file has.
Remembered sourceKey(const Photo& p) {
  Remembered r;
  r.orientation = p.Orientation;
  r.size = -1;
  if (!p.HashesRead) return r;
  r.size = p.Size;
  r.mtime = p.ModTime;
  r.mtimeNs = p.ModTimeNs;
  r.head = p.HeadHash;
  r.tail = p.TailHash;
  return r;
}

bool sameSource(const Remembered& a, const Remembered& b) {
  return a.size == b.size && a.mtime == b.mtime && a.mtimeNs == b.mtimeNs && a.head == b.head && a.tail == b.tail &&
         a.orientation == b.orientation;
}

// The bytes of the file at path when they are exactly the remembered ones.
// The size is looked at first: a file grown to any length is never read past
// the remembered one.
bool holds(const std::string& path, const Remembered& r, std::string* bytes) {
  platform::FileInfo info;
  if (platform::statPath(path, &info).failed() || info.isDir || info.size != r.bytes) return false;
  platform::InputFile file;
  if (file.open(path).failed()) return false;
  bytes->assign(static_cast<size_t>(r.bytes), '\0');
  size_t have = 0;
  while (have < bytes->size()) {
    size_t got = 0;
    if (file.read(&(*bytes)[have], bytes->size() - have, &got).failed() || got == 0) return false;
    have += got;
  }
  return thumbHash(*bytes) == r.hash;
}

// Where earlier thumbnails may be taken from: a thumbs folder and what is
// recorded of it.
struct Source {
  std::string thumbDir;
  std::map<std::string, Remembered> listed;
};

// The photo's own file under its number in this run's thumbs folder: a link to
// the earlier one, or a copy of its bytes where links fail.
bool takeOver(const std::string& from, const std::string& bytes, const std::string& to) {
  if (platform::linkFile(from, to).isOk()) return true;
  platform::OutputFile file;
  if (file.createNew(to).failed()) return false;
  Status st = file.write(bytes.data(), bytes.size());
  if (st.isOk()) st = file.flush();
  Status closed = file.close();
  if (st.isOk() && closed.isOk()) return true;
  platform::removeFile(to);
  return false;
}

// Takes over, for every photo it can, a thumbnail an earlier run made of the
// same file: first from the stages of runs cut short (newest first), then
// from the current album. Kept photos get their record fields, their `made`
// entry and a journal line; the rest is left to the decoder.
int keepEarlierThumbnails(PhotoList& photos, AlbumStage& stage, std::vector<Remembered>& made,
                          std::vector<bool>& kept) {
  std::vector<Source> sources;
  const std::vector<std::string> stages = earlierStages(stage.outDir());
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    if (*it != stage.dir()) sources.push_back({platform::joinPath(*it, kThumbFolderName), readJournal(*it)});
  }
  const std::string current = platform::joinPath(stage.outDir(), kThumbFolderName);
  sources.push_back({current, readMemory(current)});

  std::string lines;
  int count = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    Photo& p = *photos[k];
    for (const Source& s : sources) {
      auto it = s.listed.find(p.RelPath);
      if (it == s.listed.end() || !sameSource(it->second, made[k])) continue;
      const Remembered& r = it->second;
      std::string bytes;
      const std::string from = platform::joinPath(s.thumbDir, thumbFileName(r.number));
      if (!holds(from, r, &bytes) ||
          !takeOver(from, bytes, platform::joinPath(stage.thumbDir(), thumbFileName(p.Index)))) {
        continue;
      }
      if (p.Width < 1 || p.Height < 1) {
        p.Width = r.width;
        p.Height = r.height;
      }
      p.ThumbWidth = r.width;
      p.ThumbHeight = r.height;
      p.Thumb = thumbRelName(p.Index);
      made[k].number = p.Index;
      made[k].width = r.width;
      made[k].height = r.height;
      made[k].bytes = r.bytes;
      made[k].hash = r.hash;
      kept[k] = true;
      lines += entryLine(made[k], p.RelPath);
      ++count;
      break;
    }
  }
  // Once these are recorded on the disk, the stages they came from are not
  // needed: a power cut after their removal still finds the lines.
  if (stage.journal(lines, true).isOk()) stage.removeEarlierStages();
  return count;
}

}  // namespace

// ---- The thumbnail phase ------------------------------------------------------------

int thumbWorkerCount(int photos) {
  // All decodes together stay within this, which leaves a 32-bit process room
  // in its 2 GiB for everything else.
  const uint64_t all = sizeof(void*) <= 4 ? (1280ull << 20) : (4ull << 30);
  const int byMemory = static_cast<int>(all / kPictureBudget);
  return std::max(1, std::min({platform::cpuCount(), byMemory, photos}));
}

ThumbReport makeThumbnails(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress) {
  return makeThumbnailsWith(photos, stage, progress, thumbWorkerCount(static_cast<int>(photos.size())));
}

ThumbReport makeThumbnailsWith(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress, int workers) {
  const int m = static_cast<int>(photos.size());
  ThumbReport report;
  stage.journal(std::string(kJournalHeader) + "\nrules " + kThumbRules + "\n");

  // Each photo's file as it was loaded: what the next run compares with.
  std::vector<Remembered> made(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) made[static_cast<size_t>(k)] = sourceKey(*photos[static_cast<size_t>(k)]);
  std::vector<bool> kept(static_cast<size_t>(m), false);
  report.reused = keepEarlierThumbnails(photos, stage, made, kept);

  workers = std::max(1, std::min(workers, m - report.reused));
  // Each photo is handed to exactly one worker, which alone touches its record
  // and its file; the rest is the order of the progress calls. Whoever finishes
  // a photo reports every finished photo in list order from the first not yet
  // reported; a worker that finds another one reporting leaves it to that one,
  // which looks again after letting go (all operations sequentially consistent,
  // so a photo finished meanwhile is always seen by one of the two). The
  // reporter also records each new thumbnail in the journal.
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<size_t>(std::max(m, 1))]);
  for (int k = 0; k < m; ++k) done[static_cast<size_t>(k)].store(kept[static_cast<size_t>(k)]);
  std::vector<ThumbResult> results(static_cast<size_t>(m));
  std::atomic<int> next{0};
  std::atomic<bool> reporting{false};
  int reported = 0;  // guarded by reporting

  auto record = [&](size_t i) {
    const ThumbResult& r = results[i];
    if (kept[i] || r.kind != ThumbResult::Made) return;
    Remembered& e = made[i];
    e.number = photos[i]->Index;
    e.width = photos[i]->ThumbWidth;
    e.height = photos[i]->ThumbHeight;
    e.bytes = r.bytes;
    e.hash = r.hash;
    stage.journal(entryLine(e, photos[i]->RelPath));
  };
  auto reportDone = [&]() {
    for (;;) {
      if (reporting.exchange(true)) return;
      while (reported < m && done[static_cast<size_t>(reported)].load()) {
        record(static_cast<size_t>(reported));
        ++reported;
        if (progress) progress(reported, m);
      }
      const int first = reported;
      reporting.store(false);
      if (first >= m || !done[static_cast<size_t>(first)].load()) return;
    }
  };
  reportDone();
  platform::runWorkers(workers, [&](int) {
    for (int k = next.fetch_add(1); k < m; k = next.fetch_add(1)) {
      const size_t i = static_cast<size_t>(k);
      if (kept[i]) continue;
      results[i] = makeThumbnail(*photos[i], stage.dir());
      done[i].store(true);
      reportDone();
    }
  });

  for (int k = 0; k < m; ++k) {
    const size_t i = static_cast<size_t>(k);
    if (kept[i]) continue;
    const ThumbResult& r = results[i];
    if (r.kind == ThumbResult::Made) {
      ++report.decoded;
    } else if (r.kind == ThumbResult::NotWritten) {
      ++report.decoded;
      if (report.notWritten++ == 0) report.writeError = r.error.text();
    } else {
      ++report.notDecoded;
    }
  }
  // What this run wrote, for the next one; without it the next run decodes
  // everything again, which is slower but never wrong.
  const std::string memory = platform::joinPath(stage.thumbDir(), kThumbMemoryName);
  if (platform::replaceFile(memory, memoryText(photos, made)).failed()) platform::removeFile(memory);
  return report;
}
