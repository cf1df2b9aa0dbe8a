#include "thumbpixels.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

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

}  // namespace

class PhotoPictures::Sink : public PhotoSink {
 public:
  using PhotoSink::PhotoSink;
};

PhotoPictures::PhotoPictures(int orientation, bool withView) : sink_(new Sink(orientation, withView)) {}
PhotoPictures::~PhotoPictures() = default;
Status PhotoPictures::decode(const std::string& path, DecodeError* why) { return decodeJPEG(path, *sink_, why); }
ThumbImage PhotoPictures::thumb() const { return sink_->thumb(); }
bool PhotoPictures::hasView() const { return sink_->hasView(); }
ThumbImage PhotoPictures::view() const { return sink_->view(); }
int PhotoPictures::storedWidth() const { return sink_->width(); }
int PhotoPictures::storedHeight() const { return sink_->height(); }

void storedPictureSize(const std::string& path, int* width, int* height) {
  SizeSink size;
  DecodeError why;
  decodeJPEG(path, size, &why);
  *width = size.width();
  *height = size.height();
}

PictureSize uprightSize(int orientation, int storedWidth, int storedHeight) {
  const bool side = orientation >= 5 && orientation <= 8;
  PictureSize s;
  s.width = side ? storedHeight : storedWidth;
  s.height = side ? storedWidth : storedHeight;
  return s;
}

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
