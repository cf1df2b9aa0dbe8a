#include "thumbs.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <new>
#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "albumstate.h"
#include "copies.h"
#include "resaves.h"
#include "thumblist.h"
#include "platform.h"
#include "text.h"

// ---- The thumbnail folder ---------------------------------------------------

// The pictures are written into the album's thumbs folder itself, which has
// to be a folder (or missing), and so has each folder of a key's first
// digit. A file of the user's under one of those names stays; a link under
// them is never written through (makeShard replaces it when a picture goes
// there).
Status prepareThumbFolder(const std::string& thumbDir) {
  platform::FileInfo info;
  if (platform::linkStatus(thumbDir, &info).failed() || info.isLink) return Status::ok();
  if (!info.isDir) return platform::makeDirs(thumbDir);  // fails, in the system's words
  static const char kDigits[] = "0123456789abcdef";
  for (const char* d = kDigits; *d; ++d) {
    const std::string shard = platform::joinPath(thumbDir, std::string(1, *d));
    if (platform::linkStatus(shard, &info).isOk() && !info.isLink && !info.isDir) return platform::makeDirs(shard);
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

// Adds up the 9 samples of every pixel of an upright picture as the rows of
// the stored picture come in, so that only the sums are kept (2 bytes a
// colour a pixel), whatever the size of the stored picture. The sums are kept
// in the plan's order: per row value b (a row of the result, or a column when
// on its side) the column values a, so that each stored row adds to one run
// of them.
class UprightSampler : public RowSink {
 public:
  UprightSampler(int orientation, int box) : orientation_(orientation), box_(box) {}
  void setBox(int box) { box_ = box; }

  // The bytes the sums and tables take for a picture of that size.
  uint64_t keptBytes() const {
    return static_cast<uint64_t>(plan_.tw) * static_cast<uint64_t>(plan_.th) * 3 * sizeof(uint16_t) +
           (static_cast<uint64_t>(plan_.srcH) + 1 + plan_.rows.size()) * sizeof(int);
  }
  bool plan(int width, int height) {
    if (!planThumb(width, height, orientation_, box_, &plan_)) return false;
    nx_ = plan_.side ? plan_.th : plan_.tw;
    ny_ = plan_.side ? plan_.tw : plan_.th;
    return true;
  }
  // Takes the memory once the plan fits; before, nothing is allocated.
  void allocate() {
    useStart_.assign(static_cast<size_t>(plan_.srcH) + 1, 0);
    for (int y : plan_.rows) ++useStart_[static_cast<size_t>(y) + 1];
    for (size_t y = 1; y < useStart_.size(); ++y) useStart_[y] += useStart_[y - 1];
    uses_.assign(plan_.rows.size(), 0);
    std::vector<int> fill(useStart_.begin(), useStart_.end() - 1);
    for (size_t k = 0; k < plan_.rows.size(); ++k) {
      uses_[static_cast<size_t>(fill[static_cast<size_t>(plan_.rows[k])]++)] = static_cast<int>(k / 3);
    }
    sums_.assign(static_cast<size_t>(nx_) * static_cast<size_t>(ny_) * 3, 0);
    rowSums_.assign(static_cast<size_t>(nx_) * 3, 0);
  }

  Status start(int width, int height, uint64_t decoderBytes) override {
    if (!plan(width, height)) return Status::error("the picture has no pixels");
    if (decoderBytes + keptBytes() > kPictureBudget) return Status::error(budgetError(decoderBytes + keptBytes()));
    allocate();
    return Status::ok();
  }
  bool wants(int y) const override {
    return useStart_[static_cast<size_t>(y)] != useStart_[static_cast<size_t>(y) + 1];
  }
  void row(int y, const uint8_t* rgb) override {
    const int* cols = plan_.cols.data();
    uint16_t* rs = rowSums_.data();
    for (int a = 0; a < nx_; ++a, cols += 3, rs += 3) {
      const uint8_t* p0 = rgb + static_cast<size_t>(cols[0]) * 3;
      const uint8_t* p1 = rgb + static_cast<size_t>(cols[1]) * 3;
      const uint8_t* p2 = rgb + static_cast<size_t>(cols[2]) * 3;
      rs[0] = static_cast<uint16_t>(p0[0] + p1[0] + p2[0]);
      rs[1] = static_cast<uint16_t>(p0[1] + p1[1] + p2[1]);
      rs[2] = static_cast<uint16_t>(p0[2] + p1[2] + p2[2]);
    }
    const size_t run = static_cast<size_t>(nx_) * 3;
    for (int k = useStart_[static_cast<size_t>(y)]; k < useStart_[static_cast<size_t>(y) + 1]; ++k) {
      uint16_t* out = &sums_[static_cast<size_t>(uses_[static_cast<size_t>(k)]) * run];
      for (size_t i = 0; i < run; ++i) out[i] = static_cast<uint16_t>(out[i] + rowSums_[i]);
    }
  }
  // The picture, once every row it wants has come.
  ThumbImage image() const {
    ThumbImage img;
    img.width = plan_.tw;
    img.height = plan_.th;
    img.rgba.resize(static_cast<size_t>(plan_.tw) * static_cast<size_t>(plan_.th) * 4);
    uint8_t* out = img.rgba.data();
    for (int i = 0; i < plan_.th; ++i) {
      for (int j = 0; j < plan_.tw; ++j, out += 4) {
        const int a = plan_.side ? i : j, b = plan_.side ? j : i;
        const uint16_t* s = &sums_[(static_cast<size_t>(b) * static_cast<size_t>(nx_) + static_cast<size_t>(a)) * 3];
        out[0] = static_cast<uint8_t>(s[0] / 9);
        out[1] = static_cast<uint8_t>(s[1] / 9);
        out[2] = static_cast<uint8_t>(s[2] / 9);
        out[3] = 255;
      }
    }
    return img;
  }

 private:
  int orientation_, box_;
  SamplePlan plan_;
  int nx_ = 0, ny_ = 0;
  std::vector<int> useStart_;  // per stored row y: its uses are uses_[useStart_[y] .. useStart_[y + 1])
  std::vector<int> uses_;      // the row values b that read a stored row, once per sample
  std::vector<uint16_t> sums_;
  std::vector<uint16_t> rowSums_;  // one stored row's three samples per column value a
};

// The thumbnail and, when asked for, the upright view of one photo from one
// decode: the rows either reads are decoded. A view that does not fit the
// memory one picture may take is left out; the thumbnail alone is still made.
class PhotoSink : public RowSink {
 public:
  PhotoSink(int orientation, bool withView)
      : thumb_(orientation, kThumbBox), view_(orientation, kViewBox), withView_(withView) {}

  Status start(int width, int height, uint64_t decoderBytes) override {
    width_ = width;
    height_ = height;
    Status st = thumb_.start(width, height, decoderBytes);
    if (st.failed() || !withView_) return st;
    // Never enlarged: a picture within the box keeps its size.
    view_.setBox(std::min(kViewBox, std::max(width, height)));
    withView_ = view_.plan(width, height) && decoderBytes + thumb_.keptBytes() + view_.keptBytes() <= kPictureBudget;
    if (withView_) view_.allocate();
    return Status::ok();
  }
  bool wants(int y) const override { return thumb_.wants(y) || (withView_ && view_.wants(y)); }
  void row(int y, const uint8_t* rgb) override {
    if (thumb_.wants(y)) thumb_.row(y, rgb);
    if (withView_ && view_.wants(y)) view_.row(y, rgb);
  }
  ThumbImage thumb() const { return thumb_.image(); }
  bool hasView() const { return withView_; }
  ThumbImage view() const { return view_.image(); }
  // The picture as stored.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  UprightSampler thumb_, view_;
  bool withView_;
  int width_ = 0, height_ = 0;
};

// Reads no more than the frame header: the stored picture's size.
class SizeSink : public RowSink {
 public:
  Status start(int width, int height, uint64_t) override {
    width_ = width;
    height_ = height;
    return Status::error("the size alone");
  }
  bool wants(int) const override { return false; }
  void row(int, const uint8_t*) override {}
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0, height_ = 0;
};

// Width and height of the upright picture of a stored one.
void setUprightSize(Photo& photo, int storedWidth, int storedHeight) {
  const bool side = photo.Orientation >= 5 && photo.Orientation <= 8;
  photo.Width = side ? storedHeight : storedWidth;
  photo.Height = side ? storedWidth : storedHeight;
}

}  // namespace

ThumbImage orientedThumb(const Picture& pic, int orientation, int box) {
  UprightSampler sampler(orientation, box);
  if (pic.rgb.size() < static_cast<size_t>(std::max(pic.width, 0)) * static_cast<size_t>(std::max(pic.height, 0)) * 3 ||
      !sampler.plan(pic.width, pic.height)) {
    return ThumbImage();
  }
  sampler.allocate();
  const size_t stride = static_cast<size_t>(pic.width) * 3;
  for (int y = 0; y < pic.height; ++y) {
    if (sampler.wants(y)) sampler.row(y, &pic.rgb[static_cast<size_t>(y) * stride]);
  }
  return sampler.image();
}

Status thumbFromFile(const std::string& path, int orientation, int box, ThumbImage* out) {
  UprightSampler sink(orientation, box);
  DecodeError why;
  Status st = decodeJPEG(path, sink, &why);
  if (st.failed()) return st;
  *out = sink.image();
  return Status::ok();
}

bool needsView(int orientation) { return orientation >= 2 && orientation <= 8; }

// ---- Writing ---------------------------------------------------------------------

namespace {

// Writes one picture file under its name, through a temporary file that
// replaces whatever lies there (a link itself, never its target) once it is
// whole. Not flushed: the list and the journal record each file's length
// and hash, so a file that never reached the disk is made again by the next
// run, and the journal is flushed in batches instead.
Status writePictureFile(const std::string& path, const std::string& bytes) {
  return platform::replaceFile(path, bytes, false);
}

// The folder at path, made when missing (by whichever worker comes first);
// a link in its place goes itself, and a real folder takes its place.
Status realFolder(const std::string& path) {
  platform::FileInfo info;
  if (platform::linkStatus(path, &info).isOk()) {
    if (info.isDir && !info.isLink) return Status::ok();
    if (!info.isLink) return platform::makeDirs(path);  // a file of the user's: fails, in the system's words
    platform::removeAll(path);  // the link itself (on Windows a junction too)
  }
  bool existed = false;
  Status st = platform::makeNewDir(path, &existed);
  if (!existed) return st;
  if (platform::linkStatus(path, &info).isOk() && info.isDir && !info.isLink) return Status::ok();
  return Status::error(path + ": 不是文件夹");
}

// The folder of a key's pictures (path) in a thumbs folder, and the thumbs
// folder itself: real folders, made when missing.
Status makeShard(const std::string& path) {
  Status st = realFolder(platform::dirName(path));
  return st.isOk() ? realFolder(path) : st;
}

}  // namespace

ThumbResult makeThumbnail(Photo& photo, const std::string& outDir) {
  ThumbResult r;
  try {
    // The one decode gives the view too, where the photo needs turning.
    PhotoSink sink(photo.Orientation, needsView(photo.Orientation));
    DecodeError why;
    r.error = decodeJPEG(photo.AbsPath, sink, &why);
    if (r.error.failed()) {
      r.tooLarge = why == DecodeError::TooLarge;
      return r;
    }
    const ThumbImage img = sink.thumb();
    if (img.width == 0) {
      r.error = Status::error(photo.AbsPath + ": the picture has no pixels");
      return r;
    }
    // The metadata read found no frame header (one past its first 4 MiB):
    // the decoded picture's size, not the thumbnail's, whose rounding would
    // squash a long panorama.
    if (photo.Width < 1 || photo.Height < 1) setUprightSize(photo, sink.width(), sink.height());
    photo.ThumbWidth = img.width;
    photo.ThumbHeight = img.height;

    // Memory that runs out while the pictures are encoded leaves the photo
    // without a thumbnail, to be made again by the next run; only what the
    // disk does not take counts as not written (which ends the run).
    std::string jpeg, viewJpeg;
    ThumbImage view;
    if (sink.hasView()) {
      view = sink.view();
      r.error = encodeView(view, &viewJpeg);
      if (r.error.failed()) return r;
    }
    r.error = encodeThumb(img, &jpeg);
    if (r.error.failed()) return r;
    r.kind = ThumbResult::NotWritten;
    // A photo made on its own, outside a run's list, is named by its own key.
    if (photo.Key == 0) photo.Key = pictureKeyOf(photo);
    const std::string rel = thumbRelName(photo.Key), viewRel = viewRelName(photo.Key);
    const std::string path = platform::joinRelative(outDir, rel), viewPath = platform::joinRelative(outDir, viewRel);
    r.error = makeShard(platform::dirName(path));
    if (r.error.failed()) return r;
    if (!viewJpeg.empty()) {
      r.error = writePictureFile(viewPath, viewJpeg);
      if (r.error.failed()) return r;
    }
    // A view written without its thumbnail stays: under a name the
    // current album lists it is that album's own picture again, and any
    // other one goes with the next switch.
    r.error = writePictureFile(path, jpeg);
    if (r.error.failed()) return r;
    photo.Thumb = rel;
    photo.Sig = signatureOf(img);
    r.kind = ThumbResult::Made;
    r.bytes = static_cast<int64_t>(jpeg.size());
    r.hash = thumbHash(jpeg);
    if (!viewJpeg.empty()) {
      photo.View = viewRel;
      photo.ViewWidth = view.width;
      photo.ViewHeight = view.height;
      r.viewBytes = static_cast<int64_t>(viewJpeg.size());
      r.viewHash = thumbHash(viewJpeg);
    }
  } catch (const std::bad_alloc&) {
    // A photo that does not fit in memory is left without thumbnail like any other failure.
    r.error = Status::error(photo.AbsPath + ": out of memory");
  }
  return r;
}

// ---- What earlier runs made ------------------------------------------------------

#define ORLAVO_STR2(x) #x
#define ORLAVO_STR(x) ORLAVO_STR2(x)
// Everything the bytes of a thumbnail and a view depend on besides the photo:
// change it with any change to decoding, sampling or encoding.
// The decoder's limits are rules too: a photo past them has no thumbnail.
static_assert(kMaxScans == 300 && kPictureBudget == 160ull << 20 && kScanPasses == 32 && kScanBlocksPerByte == 16,
              "the rules below name the decoder's limits: change both together");
static_assert(kThumbBox == 168 && kViewBox == 1280, "the rules below name the boxes: change both together");
static_assert(kSignatureSide == 16 && kSignatureBytes == kSignatureCells,
              "the rules below name the signature's blocks: change both together");
// A list remembers which files joined: the rule is a rule of the list too.
static_assert(kMaxHashBits == 4 && kMaxBlockDifference == 10 && kFlatSpread == 4.0 && kExifSecondsApart == 2 &&
                  kBucketDepth == 48 && kMaxWholeRules == 16,
              "the rules below name the re-saves' limits: change both together");
const char kThumbRules[] = "box 168, 3x3 samples, quality 82 baseline, islow fancy smooth, libjpeg-turbo "
                           ORLAVO_STR(LIBJPEG_TURBO_VERSION_NUMBER) " api " ORLAVO_STR(JPEG_LIB_VERSION)
                           ", limits 300 scans, 160 MiB, 32 passes + 16 blocks a byte"
                           ", views of orientations 2-8 in box 1280 at quality 85 baseline"
                           ", signatures of 16x16 grey blocks"
                           ", re-saves within 4 bits, 10 levels, 2 s, not flat below 4, bounds 48 and 16";

namespace {

// The journal is flushed once this many thumbnails or seconds have come
// since its last flush: a power cut costs at most the last batch.
constexpr int kJournalBatch = 200;
constexpr double kJournalBatchSeconds = 5;


// The bytes of the file at path when they are exactly the remembered ones;
// *opened gets the status the open gave. The size is looked at first: a
// file grown to any length is never read past the remembered one.
bool holds(const std::string& path, int64_t length, uint64_t hash, std::string* bytes, platform::FileInfo* opened) {
  platform::InputFile file;
  if (file.open(path, opened).failed() || opened->size != length) return false;
  bytes->assign(static_cast<size_t>(length), '\0');
  size_t have = 0;
  while (have < bytes->size()) {
    size_t got = 0;
    if (file.read(&(*bytes)[have], bytes->size() - have, &got).failed() || got == 0) return false;
    have += got;
  }
  return thumbHash(*bytes) == hash;
}

// What tells of earlier pictures in the album's thumbs folder: the current
// album's catalogue or the journal of a stage of a run cut short.
struct Source {
  Catalogue listed;  // a stage's journal; the current album's is the memory's
  // Per photo path, the other files that an earlier run found to hold the
  // same bytes and that still are as they were then: a thumbnail listed
  // under one of them is this photo's too.
  std::map<std::string, std::vector<std::string>> sameBytes;
  bool current = false;
};

// Fills s.sameBytes for the photos whose files are still as a remembered set
// of copies has them.
void addCopies(Source& s, const std::vector<RememberedCopies>& sets, const PhotoList& photos) {
  std::map<std::string, const Photo*> byPath;
  for (const auto& p : photos) byPath[p->RelPath] = p.get();
  for (const RememberedCopies& set : sets) {
    std::vector<std::string> unchanged;
    for (const RememberedCopies::Member& m : set.Members) {
      auto it = byPath.find(m.RelPath);
      if (it == byPath.end()) continue;
      const Photo& p = *it->second;
      if (p.HashesRead && p.Size == set.Size && p.HeadHash == set.HeadHash && p.TailHash == set.TailHash &&
          p.ModTime == m.ModTime && p.ModTimeNs == m.ModTimeNs) {
        unchanged.push_back(m.RelPath);
      }
    }
    for (const std::string& path : unchanged) {
      for (const RememberedCopies::Member& m : set.Members) {
        if (m.RelPath != path) s.sameBytes[path].push_back(m.RelPath);
      }
    }
  }
}

// The files of the thumbnail (and view) of a key in the album or stage at dir.
struct PictureFiles {
  std::string thumb, view;
};
PictureFiles picturesIn(const std::string& dir, uint64_t key) {
  return {platform::joinRelative(dir, thumbRelName(key)), platform::joinRelative(dir, viewRelName(key))};
}

// What the walk of the current album's thumbs folder found under a key
// (nothing there: a picture not found).
const PictureSeen* seenAt(const std::vector<std::pair<uint64_t, PictureSeen>>& seen, int64_t key) {
  static const PictureSeen nothing;
  const uint64_t k = static_cast<uint64_t>(key);
  auto it = std::lower_bound(seen.begin(), seen.end(), k,
                             [](const std::pair<uint64_t, PictureSeen>& e, uint64_t v) { return e.first < v; });
  return it != seen.end() && it->first == k ? &it->second : &nothing;
}

// One picture of a remembered entry: where it lies, what it must hold, when
// it was last read back, what the walk of thumbs saw there.
struct Picture {
  std::string path;
  int64_t bytes = 0;
  uint64_t hash = 0;
  int64_t time = 0, timeNs = 0;
  const PictureSeen* seen = nullptr;
};

// Whether the picture may be taken for what the entry says without a read:
// read back by an earlier run, and still of that length and time, a time
// far enough before that run's start that a later change shows in it.
bool trustedByTime(const Picture& p, int64_t since) {
  return p.seen->found && (p.time != 0 || p.timeNs != 0) && p.seen->size == p.bytes &&
         p.seen->mtime == p.time && p.seen->mtimeNs == p.timeNs && p.time < since - kRacySeconds;
}

// Checks one picture: by its time when trusted, else by reading it whole
// (into *bytes). A link under the name is never taken. *time and *timeNs get
// the time it is now known good at, 0 0 when none.
bool pictureGood(const Picture& p, int64_t since, std::string* bytes, int64_t* time, int64_t* timeNs, bool* read) {
  *read = false;
  // What the walk did not see as a regular file (a link, a folder,
  // nothing) is not taken.
  if (!p.seen->found) return false;
  if (trustedByTime(p, since)) {
    *time = p.time;
    *timeNs = p.timeNs;
    return true;
  }
  platform::FileInfo opened;
  *read = true;
  if (!holds(p.path, p.bytes, p.hash, bytes, &opened)) return false;
  *time = opened.mtime;
  *timeNs = opened.mtimeNs;
  return true;
}

// The pictures of entry r in the album at dir, with what the walk of its
// thumbs folder found under their names.
struct EntryPictures {
  Picture thumb, view;
  bool withView = false;
};
EntryPictures entryPictures(const std::string& dir, const ThumbEntry& r, const ThumbMemory& walked) {
  const PictureFiles f = picturesIn(dir, static_cast<uint64_t>(r.number));
  EntryPictures e;
  e.thumb = {f.thumb, r.bytes, r.hash, r.thumbTime, r.thumbTimeNs, seenAt(walked.thumbs, r.number)};
  e.view = {f.view, r.viewBytes, r.viewHash, r.viewTime, r.viewTimeNs, seenAt(walked.views, r.number)};
  e.withView = r.viewBytes > 0;
  return e;
}

// Whether the pictures of entry r lie under their names and hold what it
// records; *e gets the times they are known good at.
bool picturesGood(const EntryPictures& pics, int64_t since, ThumbEntry* e, std::string* bytes, std::string* viewBytes) {
  bool read = false;
  return pictureGood(pics.thumb, since, bytes, &e->thumbTime, &e->thumbTimeNs, &read) &&
         (!pics.withView || pictureGood(pics.view, since, viewBytes, &e->viewTime, &e->viewTimeNs, &read));
}

// The bytes of a picture pictureGood vouched for (read there, or now when
// it was trusted by its time).
bool pictureBytes(const Picture& p, bool read, std::string* bytes) {
  platform::FileInfo opened;
  return read || holds(p.path, p.bytes, p.hash, bytes, &opened);
}

// Writes the pictures of entry r, good under their names, under key's names
// as new files of this run's (a photo that stands now for a copy that went,
// or whose key is another now). Nothing is linked: the new names are new
// files, read back once by the next run.
Status copyPictures(const EntryPictures& from, const std::string& outDir, uint64_t key, int64_t since, ThumbEntry* e) {
  std::string bytes, viewBytes;
  bool read = false, viewRead = false;
  int64_t t = 0, tn = 0;
  if (!pictureGood(from.thumb, since, &bytes, &t, &tn, &read) || !pictureBytes(from.thumb, read, &bytes) ||
      (from.withView && (!pictureGood(from.view, since, &viewBytes, &t, &tn, &viewRead) ||
                         !pictureBytes(from.view, viewRead, &viewBytes)))) {
    return Status::error(from.thumb.path + ": changed since it was made");
  }
  const PictureFiles to = picturesIn(outDir, key);
  Status st = makeShard(platform::dirName(to.thumb));
  if (st.isOk() && from.withView) st = writePictureFile(to.view, viewBytes);
  if (st.isOk()) st = writePictureFile(to.thumb, bytes);
  e->thumbTime = e->thumbTimeNs = e->viewTime = e->viewTimeNs = 0;
  return st;
}

// Adds a line to those bound for the journal, written a piece at a time:
// a large album's lines are megabytes. The caller writes the rest, flushed,
// once all are there (*recorded: there are some).
void journalInPieces(AlbumStage& stage, std::string* lines, const std::string& line, bool* recorded) {
  *lines += line;
  *recorded = true;
  if (lines->size() < (64u << 10)) return;
  stage.journal(*lines);
  lines->clear();
}

// Takes, for every photo it can, the pictures an earlier run made of the
// same file, where they lie in the album's thumbs folder: first those the
// stages of runs cut short list (newest first), then the current album's.
// A picture under the key the photo has now is taken as it lies, once it
// is known good (by its time, or read back); one under another key (of a
// copy that stood for the photo) is written under the photo's key (its
// key recorded in *copied). Kept photos get their record fields and their
// `made` entry, and those not taken as the current album lists them their
// journal line; the rest is left to the decoder.
int keepEarlierThumbnails(PhotoList& photos, AlbumStage& stage, const ThumbMemory& memory, std::vector<ThumbEntry>& made,
                          std::vector<bool>& kept, std::vector<uint64_t>* copied) {
  std::vector<Source> sources;
  const std::vector<std::string> stages = earlierStages(stage.outDir());
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    if (*it != stage.dir()) {
      Source s;
      s.listed = parseJournal(journalLines(*it), kThumbRules);
      sources.push_back(std::move(s));
    }
  }
  Source current;
  current.current = true;
  addCopies(current, memory.copies, photos);

  std::string lines, bytes, viewBytes;
  bool recorded = false;
  int count = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    Photo& p = *photos[k];
    for (size_t n = 0; n <= sources.size(); ++n) {
      const Source& s = n < sources.size() ? sources[n] : current;
      const Catalogue& listed = s.current ? memory.listed : s.listed;
      // The photo's own entry, or that of a file with the same bytes (the
      // copy that stood for it before).
      const ThumbEntry* found = listed.find(p.RelPath);
      if (found && !sameSource(*found, made[k])) found = nullptr;
      const bool own = found != nullptr;
      auto same = s.sameBytes.find(p.RelPath);
      for (size_t a = 0; !found && same != s.sameBytes.end() && a < same->second.size(); ++a) {
        const ThumbEntry* other = listed.find(same->second[a]);
        if (other && sameContent(*other, made[k])) found = other;
      }
      if (!found) continue;
      const ThumbEntry& r = *found;
      ThumbEntry& e = made[k];
      // Only the current album's pictures are trusted by their times: a
      // journal's are read back.
      const int64_t since = s.current ? memory.since : 0;
      const EntryPictures pics = entryPictures(stage.outDir(), r, memory);
      const bool inPlace = own && static_cast<uint64_t>(r.number) == p.Key;
      const bool taken = inPlace ? picturesGood(pics, since, &e, &bytes, &viewBytes)
                                 : copyPictures(pics, stage.outDir(), p.Key, since, &e).isOk();
      if (!taken) {
        e.thumbTime = e.thumbTimeNs = e.viewTime = e.viewTimeNs = 0;
        continue;
      }
      if (!inPlace) copied->push_back(p.Key);
      // As when the thumbnail was made: the picture's size from its frame
      // header, which the metadata read did not reach (rare: one read of the
      // file's head, no decode).
      if (p.Width < 1 || p.Height < 1) {
        SizeSink size;
        DecodeError why;
        decodeJPEG(p.AbsPath, size, &why);
        if (size.width() > 0 && size.height() > 0) setUprightSize(p, size.width(), size.height());
      }
      p.ThumbWidth = static_cast<int32_t>(r.width);
      p.ThumbHeight = static_cast<int32_t>(r.height);
      p.Thumb = thumbRelName(p.Key);
      signatureFromBytes(r.signature, &p.Sig);
      if (r.viewBytes > 0) {
        p.View = viewRelName(p.Key);
        p.ViewWidth = static_cast<int32_t>(r.viewWidth);
        p.ViewHeight = static_cast<int32_t>(r.viewHeight);
      }
      e.number = static_cast<int64_t>(p.Key);
      e.width = r.width;
      e.height = r.height;
      e.bytes = r.bytes;
      e.hash = r.hash;
      e.viewWidth = r.viewWidth;
      e.viewHeight = r.viewHeight;
      e.viewBytes = r.viewBytes;
      e.viewHash = r.viewHash;
      e.signature = signatureView(p.Sig);
      kept[k] = true;
      if (!s.current || !inPlace) journalInPieces(stage, &lines, entryLine(e), &recorded);
      ++count;
      break;
    }
  }
  // Once these are recorded on the disk, the stages they came from are not
  // needed: a power cut after their removal still finds the lines. Without
  // lines nothing was taken from them, and there is nothing to flush.
  if (!recorded || stage.journal(lines, true).isOk()) stage.removeEarlierStages();
  return count;
}

// Whether the current album's list already says what this run's would of
// the pictures: the same entry for each photo with a thumbnail (so the same
// numbers), no other entry, the same sets of copies; the times pictures were
// read back at apart (*sameToTheByte tells whether those are the same too).
// Compared entry by entry, without writing the megabytes of a large album's
// list.
bool listSaysAlready(const ThumbMemory& memory, const PhotoList& photos, const std::vector<ThumbEntry>& made,
                     const std::vector<RememberedCopies>& copies, const std::vector<RememberedResave>& resaves,
                     bool* sameToTheByte) {
  *sameToTheByte = false;
  if (!memory.whole || !sameCopies(copies, memory.copies) || !sameResaves(resaves, memory.resaves)) return false;
  size_t entries = 0;
  bool byte = true;
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    if (p.Thumb.empty() || made[k].number == 0) continue;
    const ThumbEntry* listed = memory.listed.find(p.RelPath);
    if (!listed || !samePictures(*listed, made[k])) return false;
    byte = byte && sameEntry(*listed, made[k]);
    ++entries;
  }
  *sameToTheByte = byte;
  return entries == memory.listed.size();
}

// Whether an entry of the list, the same in the new one, is trusted by the
// next run only with this run's since: its photo or one of its pictures was
// too close to the old list's since, and is not to the new one's (a time
// past both, a clock set wrong, is not worth a new list every run).
bool trustedOnlyWithNewSince(const ThumbEntry& e, int64_t oldSince, int64_t newSince) {
  auto newlyTrusted = [&](int64_t t, bool known) {
    return known && t >= oldSince - kRacySeconds && t < newSince - kRacySeconds;
  };
  return newlyTrusted(e.mtime, true) || newlyTrusted(e.thumbTime, e.thumbTime != 0 || e.thumbTimeNs != 0) ||
         newlyTrusted(e.viewTime, e.viewTime != 0 || e.viewTimeNs != 0);
}

// What a re-run needs of a re-save without a thumbnail of its own.
RememberedResave rememberResave(const Photo& r, const Photo& photo) {
  RememberedResave out;
  out.OfPath = photo.RelPath;
  out.key = photoEntry(r);
  out.key.width = r.ThumbWidth;
  out.key.height = r.ThumbHeight;
  out.Sig = signatureBytes(r.Sig);
  out.RelPath = r.RelPath;
  return out;
}

// What the next run is to remember of the photos' copies and re-saves.
void rememberJoins(const PhotoList& photos, std::vector<RememberedCopies>* copies,
                   std::vector<RememberedResave>* resaves) {
  copies->clear();
  resaves->clear();
  for (const auto& p : photos) {
    if (!p->Copies.empty() && p->HashesRead) copies->push_back(rememberCopies(*p));
    for (const auto& r : p->Resaves) {
      if (!r->Copies.empty() && r->HashesRead) copies->push_back(rememberCopies(*r));
      if (r->HashesRead && r->Sig.made) resaves->push_back(rememberResave(*r, *p));
    }
  }
}

// The re-saves joined over every file, each with the signature of this
// run's thumbnail or of an earlier one, once every thumbnail is done. Where
// that joins otherwise than the join before the thumbnails (a new photo
// joined a memory, a larger copy came), the photos are numbered anew; their
// keys, and so their pictures' names, stay. A re-save's pictures are no
// longer the album's and go with the switch; a file that was a re-save
// before and stands now gets its thumbnail here, with its journal line.
// made, kept and results follow the photos.
void joinAfterThumbnails(PhotoList& photos, AlbumStage& stage, std::vector<ThumbEntry>& made, std::vector<bool>& kept,
                         std::vector<ThumbResult>& results, ThumbReport* report) {
  std::map<const Photo*, size_t> before;
  for (size_t k = 0; k < photos.size(); ++k) before[photos[k].get()] = k;
  ResaveReport joining;
  PhotoList joined = findResaves(std::move(photos), &joining);
  report->resaves = joining.resaves;
  for (const auto& p : joined) {
    for (const auto& r : p->Resaves) {
      r->Thumb.clear();
      r->View.clear();
    }
  }
  std::string lines;
  std::vector<ThumbEntry> madeNow(joined.size());
  std::vector<bool> keptNow(joined.size(), false);
  std::vector<ThumbResult> resultsNow(joined.size());
  for (size_t j = 0; j < joined.size(); ++j) {
    auto it = before.find(joined[j].get());
    if (it != before.end()) {
      const size_t k = it->second;
      madeNow[j] = std::move(made[k]);
      keptNow[j] = kept[k];
      resultsNow[j] = std::move(results[k]);
      continue;
    }
    Photo& p = *joined[j];
    madeNow[j] = photoEntry(p);
    p.Thumb.clear();
    p.View.clear();
    resultsNow[j] = makeThumbnail(p, stage.outDir());
    if (resultsNow[j].kind != ThumbResult::Made) continue;
    ThumbEntry& e = madeNow[j];
    e.number = static_cast<int64_t>(p.Key);
    e.width = p.ThumbWidth;
    e.height = p.ThumbHeight;
    e.bytes = resultsNow[j].bytes;
    e.hash = resultsNow[j].hash;
    e.viewWidth = p.ViewWidth;
    e.viewHeight = p.ViewHeight;
    e.viewBytes = resultsNow[j].viewBytes;
    e.viewHash = resultsNow[j].viewHash;
    e.signature = signatureView(p.Sig);
    lines += entryLine(e);
  }
  if (!lines.empty()) stage.journal(lines, true);
  photos = std::move(joined);
  made = std::move(madeNow);
  kept = std::move(keptNow);
  results = std::move(resultsNow);
}

}  // namespace

void rememberedSignatures(PhotoList& photos, const ThumbMemory& memory) {
  std::map<std::string, const RememberedResave*> resaves;
  for (const RememberedResave& r : memory.resaves) resaves[r.RelPath] = &r;
  for (const auto& p : photos) {
    const ThumbEntry key = photoEntry(*p);
    const ThumbEntry* found = memory.listed.find(p->RelPath);
    std::string_view sig = found ? found->signature : std::string_view();
    if (found && !sameSource(*found, key)) found = nullptr;
    auto r = resaves.find(p->RelPath);
    if (!found && r != resaves.end() && sameSource(r->second->key, key)) {
      found = &r->second->key;
      sig = r->second->Sig;
    }
    if (!found || !signatureFromBytes(sig, &p->Sig)) continue;
    p->ThumbWidth = static_cast<int32_t>(found->width);
    p->ThumbHeight = static_cast<int32_t>(found->height);
  }
}

namespace {

// The join an earlier run made, when every file is as its list has it and
// none is missing or new: what findResaves would give again (the same files,
// the same signatures, the same rules), without making every photo's hashes
// anew. False, with photos untouched, otherwise.
bool joinAsRemembered(PhotoList& photos, const ThumbMemory& memory) {
  if (!memory.whole || photos.size() != memory.listed.size() + memory.resaves.size()) return false;
  std::map<std::string, const RememberedResave*> resaves;
  for (const RememberedResave& r : memory.resaves) resaves[r.RelPath] = &r;
  std::map<std::string, size_t> standing;  // by path, its place in photos
  std::vector<const RememberedResave*> of(photos.size(), nullptr);
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    const ThumbEntry key = photoEntry(p);
    const ThumbEntry* listed = memory.listed.find(p.RelPath);
    auto resave = resaves.find(p.RelPath);
    if (listed && sameSource(*listed, key)) {
      standing[p.RelPath] = k;
    } else if (resave != resaves.end() && sameSource(resave->second->key, key)) {
      of[k] = resave->second;
    } else {
      return false;
    }
  }
  for (const RememberedResave* r : of) {
    if (r && standing.find(r->OfPath) == standing.end()) return false;
  }
  // As findResaves leaves them: re-saves in scan order, photos numbered anew.
  PhotoList out;
  out.reserve(standing.size());
  for (size_t k = 0; k < photos.size(); ++k) {
    if (photos[k]->ScanIndex == 0) photos[k]->ScanIndex = photos[k]->Index;
  }
  for (size_t k = 0; k < photos.size(); ++k) {
    if (!of[k]) continue;
    Photo& to = *photos[standing[of[k]->OfPath]];
    to.Resaves.push_back(std::shared_ptr<Photo>(std::move(photos[k])));
  }
  for (auto& p : photos) {
    if (!p) continue;
    p->Index = static_cast<int32_t>(out.size() + 1);
    out.push_back(std::move(p));
  }
  photos = std::move(out);
  return true;
}

}  // namespace

namespace {

// What lies in the album's thumbs folder under the program's names, from
// one walk of it and of its folders of keys' first digits (the listing
// gives each file's size and time, and tells links, which are never
// followed). A thumbs folder that is a link holds nothing of the album's.
void walkThumbFolder(const std::string& outDir, ThumbMemory* m) {
  const std::string thumbDir = platform::joinPath(outDir, kThumbFolderName);
  platform::FileInfo info;
  if (platform::linkStatus(thumbDir, &info).failed() || info.isLink || !info.isDir) return;
  const std::string top = std::string(kThumbFolderName) + "/";
  std::map<std::string, int> shards;  // entries found in each
  platform::walkTree(
      thumbDir,
      [&](const platform::WalkEntry& w) {
        const std::string parent = platform::dirName(w.path);
        if (parent == thumbDir) {
          if (isThumbShardName(w.name) && w.isDir) {
            shards[w.name];
            return platform::WalkAction::Continue;
          }
          // A link under a folder's name is the program's to remove; a file
          // of the user's there stays.
          if ((isThumbShardName(w.name) && w.isLink) || (!w.isDir && isOwnThumbsEntry(w.name))) {
            m->strays.push_back(top + w.name);
          }
          return platform::WalkAction::SkipDir;
        }
        const std::string shard = platform::baseName(parent), rel = top + shard + "/" + w.name;
        ++shards[shard];
        uint64_t key = 0;
        bool view = false;
        // Under the name the album gives it, in its own folder.
        if (pictureKeyOfName(w.name, &key, &view) && rel == (view ? viewRelName(key) : thumbRelName(key))) {
          auto& list = view ? m->views : m->thumbs;
          list.emplace_back(key, PictureSeen());
          PictureSeen& seen = list.back().second;
          seen.found = w.hasInfo && !w.isLink;
          seen.link = w.isLink;
          seen.size = w.size;
          seen.mtime = w.mtime;
          seen.mtimeNs = w.mtimeNs;
        } else if (!w.isDir && isOwnThumbsEntry(w.name)) {
          m->strays.push_back(rel);
        }
        return platform::WalkAction::SkipDir;
      },
      true);
  for (const auto& s : shards) m->shards.push_back(s);
  // One name lies in one folder only, so no key comes twice.
  auto byKey = [](const std::pair<uint64_t, PictureSeen>& a, const std::pair<uint64_t, PictureSeen>& b) {
    return a.first < b.first;
  };
  std::sort(m->thumbs.begin(), m->thumbs.end(), byKey);
  std::sort(m->views.begin(), m->views.end(), byKey);
}

}  // namespace

ThumbMemory readThumbMemory(const std::string& outDir) {
  ThumbMemory m;
  const std::string path = platform::joinPath(outDir, kCatalogueName);
  // Far more than the lines of any drive of photos, far less than memory.
  const int64_t kMaxListBytes = 64 << 20;
  std::string text;
  platform::FileInfo info;
  // A link in its place is none: only the program's own file tells of its pictures.
  if (platform::linkStatus(path, &info).isOk() && !info.isLink && !info.isDir) {
    if (platform::readFileUpTo(path, kMaxListBytes, &text).failed()) text.clear();
  }
  ParsedList list = parseList(std::move(text), kThumbRules);
  if (list.whole) {
    m.whole = true;
    m.since = list.since;
    m.listed = std::move(list.entries);
    m.copies = std::move(list.copies);
    m.resaves = std::move(list.resaves);
  }
  walkThumbFolder(outDir, &m);
  return m;
}

uint64_t pictureKeyOf(const Photo& photo) {
  // The time in Windows' steps of 100 ns: both builds name a file alike.
  const std::string what = format("%lld %lld %d %016llx %016llx %d ", static_cast<long long>(photo.Size),
                                  static_cast<long long>(photo.ModTime), static_cast<int>(photo.ModTimeNs / 100),
                                  static_cast<unsigned long long>(photo.HeadHash),
                                  static_cast<unsigned long long>(photo.TailHash), static_cast<int>(photo.Orientation)) +
                           kThumbRules;
  const uint64_t key = thumbHash(what) % kPictureKeyLimit;
  return key != 0 ? key : 1;
}

namespace {

// The n-th key of the sequence a photo's picture key starts (n = 0 is the key itself).
uint64_t keyInSequence(uint64_t key, int n) {
  if (n == 0) return key;
  const uint64_t next = thumbHash(format("%016llx again %d", static_cast<unsigned long long>(key), n)) % kPictureKeyLimit;
  return next != 0 ? next : 1;
}

// How far along its sequence a catalogue's key is still taken for a photo's own.
constexpr int kKeptSequence = 16;

}  // namespace

void assignPictureKeys(PhotoList& photos, const Catalogue* listed, const std::vector<uint64_t>& blocked) {
  std::unordered_set<uint64_t> held(blocked.begin(), blocked.end());
  held.reserve(photos.size() * 2 + (listed ? listed->size() : 0));
  std::vector<uint64_t> own(photos.size());
  for (size_t k = 0; k < photos.size(); ++k) {
    photos[k]->Key = 0;
    own[k] = pictureKeyOf(*photos[k]);
  }
  if (listed) {
    // Each name the current album lists shows its one picture until the
    // switch: only a photo that makes that very picture may have it again,
    // its own unchanged photo first, then one renamed or moved (the same
    // file under another path).
    std::unordered_map<uint64_t, const ThumbEntry*> byKey;
    byKey.reserve(listed->size());
    for (const ThumbEntry& e : listed->entries()) {
      held.insert(static_cast<uint64_t>(e.number));
      byKey[static_cast<uint64_t>(e.number)] = &e;
    }
    std::unordered_set<uint64_t> claimed;
    auto samePicture = [&](size_t k, uint64_t key, const ThumbEntry* own) {
      auto it = byKey.find(key);
      return it != byKey.end() && (!own || it->second == own) && sameSource(*it->second, photoEntry(*photos[k])) &&
             std::find(blocked.begin(), blocked.end(), key) == blocked.end() && claimed.insert(key).second;
    };
    for (const bool ownPath : {true, false}) {
      for (size_t k = 0; k < photos.size(); ++k) {
        Photo& p = *photos[k];
        const ThumbEntry* e = ownPath ? listed->find(p.RelPath) : nullptr;
        if (p.Key != 0 || (ownPath && !e)) continue;
        for (int n = 0; n < kKeptSequence && p.Key == 0; ++n) {
          const uint64_t key = keyInSequence(own[k], n);
          if (samePicture(k, key, e)) p.Key = key;
        }
      }
    }
  }
  for (size_t k = 0; k < photos.size(); ++k) {
    Photo& p = *photos[k];
    for (int n = 0; p.Key == 0; ++n) {
      const uint64_t key = keyInSequence(own[k], n);
      if (held.insert(key).second) p.Key = key;
    }
  }
}

void assignPictureKeys(PhotoList& photos, const ThumbMemory& memory) {
  // A name this run cannot write over (a folder, anything but a file or a
  // link) is never a picture's.
  std::vector<uint64_t> blocked;
  for (const auto* seen : {&memory.thumbs, &memory.views}) {
    for (const auto& s : *seen) {
      if (s.second.blocked()) blocked.push_back(s.first);
    }
  }
  assignPictureKeys(photos, memory.whole ? &memory.listed : nullptr, blocked);
}

// ---- The thumbnail phase ------------------------------------------------------------

int thumbWorkerCount(int photos) {
  // All decodes together stay within this, which leaves a 32-bit process room
  // in its 2 GiB for everything else.
  const uint64_t all = sizeof(void*) <= 4 ? (1280ull << 20) : (4ull << 30);
  const int byMemory = static_cast<int>(all / kPictureBudget);
  return std::max(1, std::min({platform::cpuCount(), byMemory, photos}));
}

namespace {

// What this run wrote, for the next one; without it the next run decodes
// everything again, which is slower but never wrong. Streamed into the
// stage, a piece at a time: the catalogue of a large album is megabytes.
Status writeList(const PhotoList& photos, AlbumStage& stage, int64_t since, const std::vector<ThumbEntry>& made,
                 const std::vector<RememberedCopies>& copies, const std::vector<RememberedResave>& resaves) {
  return stage.addFileFrom(kCatalogueName, [&](const AlbumStage::PutBytes& put) {
    constexpr size_t kPiece = 64 << 10;
    std::string piece = listHead(kThumbRules, since);
    int lines = 0;
    Status st;
    auto flushPiece = [&](bool always) {
      if (st.isOk() && (always || piece.size() >= kPiece)) {
        st = put(piece.data(), piece.size());
        piece.clear();
      }
    };
    for (size_t k = 0; k < photos.size(); ++k) {
      if (photos[k]->Thumb.empty() || made[k].number == 0) continue;
      piece += entryLine(made[k]);
      ++lines;
      flushPiece(false);
    }
    // The sets of copies, the re-saves and the end line, as listText writes them.
    const std::string rest = listText(kThumbRules, since, {}, copies, resaves);
    const size_t body = listHead(kThumbRules, since).size();
    piece += rest.substr(body, rest.rfind("end ") - body);
    piece += format("end %d\n", lines + static_cast<int>(copies.size() + resaves.size()));
    flushPiece(true);
    return st;
  });
}

// The folder of a "thumbs/..." name.
std::string folderOf(const std::string& rel) { return rel.substr(0, rel.rfind('/')); }

// The program's files in the album's thumbs folder that the new album does
// not name ("thumbs/..."), and its folders that are empty once those go:
// every file the walk of thumbs found under one of the program's names
// (links too, and a link under a folder's name) or this run wrote, that is
// no picture of the new list. Made from that walk and this run's own
// writes: an album that stays as it is costs no further listing.
PicturesToGo unnamedPictures(const ThumbMemory& memory, const PhotoList& photos, const std::vector<ThumbEntry>& made,
                             const std::vector<std::pair<uint64_t, bool>>& written) {
  std::unordered_set<uint64_t> thumbs, views;
  for (size_t k = 0; k < photos.size(); ++k) {
    if (photos[k]->Thumb.empty() || made[k].number == 0) continue;
    thumbs.insert(static_cast<uint64_t>(made[k].number));
    if (made[k].viewBytes > 0) views.insert(static_cast<uint64_t>(made[k].number));
  }
  PicturesToGo out;
  std::set<std::string> writtenShards, files;
  for (const auto& w : written) {
    writtenShards.insert(folderOf(thumbRelName(w.first)));
    if (thumbs.count(w.first) == 0) files.insert(thumbRelName(w.first));
    if (w.second && views.count(w.first) == 0) files.insert(viewRelName(w.first));
  }
  for (const auto& t : memory.thumbs) {
    if (!t.second.blocked() && thumbs.count(t.first) == 0) files.insert(thumbRelName(t.first));
  }
  for (const auto& v : memory.views) {
    if (!v.second.blocked() && views.count(v.first) == 0) files.insert(viewRelName(v.first));
  }
  for (const std::string& rel : memory.strays) {
    // A link under a folder's name that this run replaced by a folder stays.
    if (writtenShards.count(rel) == 0) files.insert(rel);
  }
  std::map<std::string, int> going;
  for (const std::string& rel : files) ++going[folderOf(rel)];
  for (const auto& shard : memory.shards) {
    const std::string rel = std::string(kThumbFolderName) + "/" + shard.first;
    auto it = going.find(rel);
    if (it != going.end() && it->second == shard.second && writtenShards.count(rel) == 0) out.folders.push_back(rel);
  }
  out.files.assign(files.begin(), files.end());
  return out;
}

}  // namespace

ThumbReport makeThumbnails(PhotoList& photos, AlbumStage& stage, ThumbMemory& memory,
                           const ThumbProgress& progress) {
  return makeThumbnailsWith(photos, stage, progress, thumbWorkerCount(static_cast<int>(photos.size())), &memory, true);
}

ThumbReport makeThumbnailsWith(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress, int workers,
                               ThumbMemory* memory, bool joinResaves) {
  ThumbMemory read;
  if (!memory) {
    read = readThumbMemory(stage.outDir());
    memory = &read;
  }
  // The numbers the thumbnails get: those of the join that what earlier runs
  // remember of the files gives, which is the final one unless a file comes
  // that is new or changed.
  if (joinResaves) {
    rememberedSignatures(photos, *memory);
    if (!joinAsRemembered(photos, *memory)) photos = findResaves(std::move(photos), nullptr);
  }
  const int m = static_cast<int>(photos.size());
  ThumbReport report;
  // A run gives the keys once the album's photos are known; a caller that
  // did not gets them here, the same way.
  bool keyed = true;
  for (const auto& p : photos) keyed = keyed && p->Key != 0;
  if (!keyed) assignPictureKeys(photos, *memory);
  stage.journal(journalHead(kThumbRules));

  // Each photo's file as it was loaded: what the next run compares with.
  std::vector<ThumbEntry> made(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) made[static_cast<size_t>(k)] = photoEntry(*photos[static_cast<size_t>(k)]);
  std::vector<bool> kept(static_cast<size_t>(m), false);
  std::vector<uint64_t> copied;
  report.reused = keepEarlierThumbnails(photos, stage, *memory, made, kept, &copied);

  // What the next run is to remember of this run's copies and re-saves.
  std::vector<RememberedCopies> copies;
  std::vector<RememberedResave> resaves;
  rememberJoins(photos, &copies, &resaves);
  // Whether the current list says what this one would of the thumbnails
  // kept (a thumbnail made below makes it another anyway), known before the
  // decodes: the catalogue is let go before them, so that a re-run's
  // decodes take no more memory than a first run's.
  bool sameToTheByte = false, newSince = false;
  const bool listSame = listSaysAlready(*memory, photos, made, copies, resaves, &sameToTheByte);
  for (const ThumbEntry& e : memory->listed.entries()) {
    newSince = newSince || trustedOnlyWithNewSince(e, memory->since, memory->loadStart);
  }
  memory->listed = Catalogue();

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
  int unflushed = 0;  // journal lines since its last flush, guarded by reporting
  double lastFlush = platform::monotonicSeconds();

  auto record = [&](size_t i) {
    const ThumbResult& r = results[i];
    if (kept[i] || r.kind != ThumbResult::Made) return;
    ThumbEntry& e = made[i];
    e.number = static_cast<int64_t>(photos[i]->Key);
    e.width = photos[i]->ThumbWidth;
    e.height = photos[i]->ThumbHeight;
    e.bytes = r.bytes;
    e.hash = r.hash;
    e.viewWidth = photos[i]->ViewWidth;
    e.viewHeight = photos[i]->ViewHeight;
    e.viewBytes = r.viewBytes;
    e.viewHash = r.viewHash;
    e.signature = signatureView(photos[i]->Sig);
    // Written at once, so that a run that is killed keeps it; on the disk
    // itself with the rest of its batch.
    const bool batchDone = ++unflushed >= kJournalBatch || platform::monotonicSeconds() - lastFlush >= kJournalBatchSeconds;
    stage.journal(entryLine(e), batchDone);
    if (batchDone) {
      unflushed = 0;
      lastFlush = platform::monotonicSeconds();
    }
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
      results[i] = makeThumbnail(*photos[i], stage.outDir());
      done[i].store(true);
      reportDone();
    }
  });
  if (unflushed > 0) stage.journal("", true);
  // The names this run wrote, for what goes after the switch.
  std::vector<std::pair<uint64_t, bool>> written;
  for (uint64_t key : copied) written.push_back({key, true});
  for (int k = 0; k < m; ++k) {
    const ThumbResult& r = results[static_cast<size_t>(k)];
    if (r.kind == ThumbResult::Made) written.push_back({photos[static_cast<size_t>(k)]->Key, r.viewBytes > 0});
  }
  // Only a decode gives a signature the first join did not have: without
  // one, joining again gives what the first join gave.
  bool newSignatures = false;
  for (int k = 0; k < m; ++k) newSignatures = newSignatures || results[static_cast<size_t>(k)].kind != ThumbResult::NotDecoded;
  if (joinResaves && newSignatures) {
    joinAfterThumbnails(photos, stage, made, kept, results, &report);
    rememberJoins(photos, &copies, &resaves);
    for (size_t k = 0; k < photos.size(); ++k) {
      if (!kept[k] && results[k].kind == ThumbResult::Made) written.push_back({photos[k]->Key, results[k].viewBytes > 0});
    }
  } else if (joinResaves) {
    for (const auto& p : photos) report.resaves += static_cast<int>(p->Resaves.size());
  }
  const size_t n = photos.size();
  for (size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    const ThumbResult& r = results[i];
    if (r.kind == ThumbResult::Made) {
      ++report.decoded;
    } else if (r.kind == ThumbResult::NotWritten) {
      ++report.decoded;
      if (report.notWritten++ == 0) report.writeError = r.error.text();
    } else {
      ++report.notDecoded;
      if (r.tooLarge) ++report.tooLarge;
      // A file of no known size that the decoder cannot read at all (an EXIF
      // block and nothing after it) is no picture a browser could show
      // either: its cell shows no broken image. One too large for the
      // decode's memory, or of a known size, may be one this decoder refuses
      // and stays shown.
      if (!r.tooLarge && photos[i]->Width == 0 && photos[i]->Height == 0) photos[i]->NoPicture = true;
    }
  }
  // The list goes with the switch when it says more than the current one:
  // pictures made or read back, or entries the next run trusts only with
  // this run's since. Without it the run ends: the pictures this album
  // names would be unknown to the next run.
  if (!written.empty() || !listSame || !sameToTheByte || newSince) {
    const Status st = writeList(photos, stage, memory->loadStart, made, copies, resaves);
    if (st.failed() && report.notWritten++ == 0) report.writeError = st.text();
  }
  stage.removeAfterSwitch(unnamedPictures(*memory, photos, made, written));
  return report;
}
