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

#include "platform.h"
#include "text.h"

// ---- The thumbnail folder ---------------------------------------------------

bool isThumbFileName(const std::string& name) {
  const std::string prefix = "thumb_", suffix = ".jpg";
  if (name.size() < prefix.size() + 4 + suffix.size() || !startsWith(name, prefix) || !endsWith(name, suffix)) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Old thumbnails are not removed here: the thumbnail phase keeps what it can
// of them. A file of the user's that bears the folder's name makes the
// creation fail and stays as it is.
Status prepareThumbFolder(const std::string& thumbDir) { return platform::makeDirs(thumbDir); }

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

std::string thumbRelName(int index) { return format("thumbs/thumb_%04d.jpg", index); }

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
    const std::string path = platform::joinPath(platform::joinPath(outDir, "thumbs"), platform::baseName(rel));

    std::string jpeg;
    r.error = encodeThumb(img, &jpeg);
    if (r.error.failed()) return r;
    platform::OutputFile file;
    r.error = file.create(path);
    if (r.error.failed()) return r;
    Status written = file.write(jpeg.data(), jpeg.size());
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

// ---- What the run before made ---------------------------------------------------
//
// The memory file, UTF-8 text, one item a line:
//   orlavo-thumbs 1
//   rules <kThumbRules>
//   <number> <size> <mtime> <mtimeNs> <head> <orientation> <width> <height> <bytes> <hash> <path>
//   ...one line a thumbnail...
//   end <count of thumbnail lines>
// Fields are separated by one tab; head is the hash of the photo's first
// kHeadBytes, hash that of the thumbnail file, both 16 hexadecimal digits; in the
// relative path '%', tab, line ends and other control bytes are written as %XX.

const char kThumbMemoryName[] = ".orlavo-thumbs";

#define ORLAVO_STR2(x) #x
#define ORLAVO_STR(x) ORLAVO_STR2(x)
// Everything the bytes of a thumbnail depend on besides the photo: change it
// with any change to decoding, sampling or encoding.
const char kThumbRules[] = "box 168, 3x3 samples, quality 82 baseline, islow fancy smooth, libjpeg-turbo "
                           ORLAVO_STR(LIBJPEG_TURBO_VERSION_NUMBER) " api " ORLAVO_STR(JPEG_LIB_VERSION);

namespace {

const char kMemoryHeader[] = "orlavo-thumbs 1";

// The head of a photo file (its markers, EXIF block and the start of its
// data) tells apart two files that swapped names but share size and time,
// and costs nothing: loading the photo has just read it.
constexpr size_t kHeadBytes = 4096;

// The key a thumbnail is kept under, and what is known of its file.
struct Remembered {
  int number = 0;  // of its file, thumb_NNNN.jpg
  int64_t size = 0;
  int64_t mtime = 0;
  int32_t mtimeNs = 0;
  uint64_t head = 0;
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
  if (f.size() != 11) return false;
  // Fields 0-3 and 5-8 are numbers; 4 and 9 hashes; 10 the path.
  const int numeric[8] = {0, 1, 2, 3, 5, 6, 7, 8};
  const int64_t limits[8][2] = {{1, INT32_MAX}, {0, INT64_MAX / 2}, {INT64_MIN / 2, INT64_MAX / 2}, {0, 999999999},
                                {INT32_MIN, INT32_MAX}, {1, kThumbBox}, {1, kThumbBox}, {1, INT64_MAX / 2}};
  int64_t v[8];
  for (int k = 0; k < 8; ++k) {
    if (!parseNumber(f[static_cast<size_t>(numeric[k])], limits[k][0], limits[k][1], &v[k])) return false;
  }
  if (!parseHash(f[4], &r->head) || !parseHash(f[9], &r->hash) || !unescapeField(f[10], path) || path->empty()) {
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

std::string memoryText(const PhotoList& photos, const std::vector<Remembered>& made) {
  std::string text = std::string(kMemoryHeader) + "\nrules " + kThumbRules + "\n";
  int count = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    const Remembered& r = made[k];
    if (p.Thumb.empty() || r.number == 0) continue;
    text += format("%d\t%lld\t%lld\t%d\t%016llx\t%d\t%d\t%d\t%lld\t%016llx\t", r.number, static_cast<long long>(r.size),
                   static_cast<long long>(r.mtime), r.mtimeNs, static_cast<unsigned long long>(r.head), r.orientation,
                   r.width, r.height, static_cast<long long>(r.bytes), static_cast<unsigned long long>(r.hash)) +
            escapeField(p.RelPath) + "\n";
    ++count;
  }
  return text + format("end %d\n", count);
}

// A photo file's key as it is now; a file that cannot be read gets a size no
// remembered file has.
Remembered sourceKey(const Photo& p) {
  Remembered r;
  r.orientation = p.Orientation;
  r.size = -1;
  platform::FileInfo info;
  platform::InputFile file;
  if (platform::statPath(p.AbsPath, &info).failed() || info.isDir || file.open(p.AbsPath).failed()) return r;
  std::string head(kHeadBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    size_t got = 0;
    if (file.read(&head[have], head.size() - have, &got).failed()) return r;
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  r.size = info.size;
  r.mtime = info.mtime;
  r.mtimeNs = info.mtimeNs;
  r.head = thumbHash(head);
  return r;
}

std::string thumbFileName(int number) { return platform::baseName(thumbRelName(number)); }

// The name a kept thumbnail waits under while the numbers are moved: one of
// this program's, never a thumbnail's.
std::string parkedName(int number) { return format("thumb_%04d.jpg.moving", number); }
bool isParkedName(const std::string& name) {
  return endsWith(name, ".moving") && isThumbFileName(name.substr(0, name.size() - 7));
}

// Whether the file holds exactly the remembered bytes.
bool holds(const std::string& path, const Remembered& r) {
  std::string bytes;
  return platform::readFile(path, &bytes).isOk() && static_cast<int64_t>(bytes.size()) == r.bytes &&
         thumbHash(bytes) == r.hash;
}

// Takes over, for every photo it can, the thumbnail the run before made of the
// same file, under the photo's number of this run; removes every other
// thumbnail file and whatever an interrupted run left parked. Kept photos get
// their record fields and `made` entry; the rest is left to the decoder.
int keepEarlierThumbnails(PhotoList& photos, const std::string& thumbDir,
                          const std::map<std::string, Remembered>& memory, std::vector<Remembered>& made,
                          std::vector<bool>& kept) {
  const size_t m = photos.size();
  std::vector<int> from(m, 0);  // the number of the file a photo keeps, 0 for none
  std::vector<const Remembered*> listed(m, nullptr);
  std::set<int> claimed;
  for (size_t k = 0; k < m; ++k) {
    const Photo& p = *photos[k];
    auto it = memory.find(p.RelPath);
    if (it == memory.end()) continue;
    const Remembered& r = it->second;
    if (r.size != made[k].size || r.mtime != made[k].mtime || r.mtimeNs != made[k].mtimeNs || r.head != made[k].head ||
        r.orientation != p.Orientation || !claimed.insert(r.number).second) {
      continue;
    }
    if (holds(platform::joinPath(thumbDir, thumbFileName(r.number)), r)) {
      from[k] = r.number;
      listed[k] = &r;
    }
  }
  // Files that change their number wait under a name of their own first, so
  // that numbers moving in chains or cycles do not overwrite each other.
  for (size_t k = 0; k < m; ++k) {
    if (from[k] == 0 || from[k] == photos[k]->Index) continue;
    if (platform::renamePath(platform::joinPath(thumbDir, thumbFileName(from[k])),
                             platform::joinPath(thumbDir, parkedName(from[k])))
            .failed()) {
      from[k] = 0;
    }
  }
  // Every other thumbnail goes, with whatever an interrupted run left parked.
  std::set<std::string> keep;
  for (size_t k = 0; k < m; ++k) {
    if (from[k] != 0) keep.insert(from[k] == photos[k]->Index ? thumbFileName(from[k]) : parkedName(from[k]));
  }
  platform::walkTree(thumbDir, [&](const platform::WalkEntry& e) {
    if (!e.isDir && (isThumbFileName(e.name) || isParkedName(e.name)) && !keep.count(e.name)) {
      platform::removeFile(e.path);
    }
    return platform::WalkAction::SkipDir;
  });
  int count = 0;
  for (size_t k = 0; k < m; ++k) {
    if (from[k] == 0) continue;
    Photo& p = *photos[k];
    if (from[k] != p.Index && platform::renamePath(platform::joinPath(thumbDir, parkedName(from[k])),
                                                   platform::joinPath(thumbDir, thumbFileName(p.Index)))
                                  .failed()) {
      platform::removeFile(platform::joinPath(thumbDir, parkedName(from[k])));
      continue;
    }
    const Remembered& r = *listed[k];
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
    ++count;
  }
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

ThumbReport makeThumbnails(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress) {
  return makeThumbnailsWith(photos, outDir, progress, thumbWorkerCount(static_cast<int>(photos.size())));
}

ThumbReport makeThumbnailsWith(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress,
                               int workers) {
  const int m = static_cast<int>(photos.size());
  const std::string thumbDir = platform::joinPath(outDir, "thumbs");
  ThumbReport report;

  // Each photo's file as it is now, taken before anything is decoded: what
  // the next run compares with.
  std::vector<Remembered> made(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) made[static_cast<size_t>(k)] = sourceKey(*photos[static_cast<size_t>(k)]);
  std::vector<bool> kept(static_cast<size_t>(m), false);
  report.reused = keepEarlierThumbnails(photos, thumbDir, readMemory(thumbDir), made, kept);

  workers = std::max(1, std::min(workers, m - report.reused));
  // Each photo is handed to exactly one worker, which alone touches its record
  // and its file; the rest is the order of the progress calls. Whoever finishes
  // a photo reports every finished photo in list order from the first not yet
  // reported; a worker that finds another one reporting leaves it to that one,
  // which looks again after letting go (all operations sequentially consistent,
  // so a photo finished meanwhile is always seen by one of the two).
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<size_t>(std::max(m, 1))]);
  for (int k = 0; k < m; ++k) done[static_cast<size_t>(k)].store(kept[static_cast<size_t>(k)]);
  std::vector<ThumbResult> results(static_cast<size_t>(m));
  std::atomic<int> next{0};
  std::atomic<bool> reporting{false};
  int reported = 0;  // guarded by reporting

  auto reportDone = [&]() {
    for (;;) {
      if (reporting.exchange(true)) return;
      while (reported < m && done[static_cast<size_t>(reported)].load()) {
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
      results[i] = makeThumbnail(*photos[i], outDir);
      done[i].store(true);
      reportDone();
    }
  });

  for (int k = 0; k < m; ++k) {
    const size_t i = static_cast<size_t>(k);
    if (kept[i]) continue;
    const ThumbResult& r = results[i];
    if (r.kind == ThumbResult::Made) {
      made[i].number = photos[i]->Index;
      made[i].width = photos[i]->ThumbWidth;
      made[i].height = photos[i]->ThumbHeight;
      made[i].bytes = r.bytes;
      made[i].hash = r.hash;
    } else if (r.kind == ThumbResult::NotWritten) {
      if (report.notWritten++ == 0) report.writeError = r.error.text();
    } else {
      ++report.notDecoded;
    }
  }
  // What this run wrote, for the next one; without it the next run decodes
  // everything again, which is slower but never wrong.
  // It replaces the old list only once complete, so that a run cut short
  // leaves the old one, whose every thumbnail is checked by its bytes.
  const std::string memory = platform::joinPath(thumbDir, kThumbMemoryName);
  if (platform::replaceFile(memory, memoryText(photos, made)).failed()) platform::removeFile(memory);
  return report;
}
