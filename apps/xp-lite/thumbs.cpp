#include "thumbs.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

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

Status prepareThumbFolder(const std::string& thumbDir) {
  bool keptSomething = false;
  platform::walkTree(thumbDir, [&](const platform::WalkEntry& e) {
    if (!e.isDir && isThumbFileName(e.name) && platform::dirName(e.path) == thumbDir) {
      if (platform::removeFile(e.path).failed()) keptSomething = true;
    } else {
      keptSomething = true;
    }
    return platform::WalkAction::SkipDir;
  });
  // A folder that held only old thumbnails is removed and made anew, as if it
  // had been deleted whole.
  if (!keptSomething) platform::removeAll(thumbDir);
  return platform::makeDirs(thumbDir);
}

// ---- Decoding -----------------------------------------------------------------
//
// libjpeg reports errors through callbacks that must not return; the error
// manager below jumps back to the one function that drives the decoder, which
// turns the jump into a Status. Between setjmp and any jump only libjpeg's own
// frames and trivially destructible state lie, and everything the jump must
// see lives in a heap object reached through an unchanged pointer.

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr c) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  c->err->format_message(c, e->text);
  longjmp(e->jump, 1);
}

// Warnings about damaged data still give a picture, as a browser shows it. Data
// that ends before the picture does is fatal, since the decoder would fill the
// missing rows with grey: the file ends early, or the end-of-image marker comes
// in the middle of the scan.
void jpegEmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  const int code = c->err->msg_code;
  if (code == JWRN_JPEG_EOF) jpegErrorExit(c);
  if (code == JWRN_HIT_MARKER && c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->unread_marker == JPEG_EOI) {
    jpegErrorExit(c);
  }
  c->err->num_warnings++;
}

// The library would print to stderr; the run driver alone reports failures.
void jpegOutputMessage(j_common_ptr) {}

void initJpegError(JpegError* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = jpegErrorExit;
  e->pub.emit_message = jpegEmitMessage;
  e->pub.output_message = jpegOutputMessage;
  e->text[0] = '\0';
}

// A blocking source reading the file in pieces through the platform layer, so
// that a large file never sits in memory whole. A read error counts as the end
// of the data.
struct JpegFileSource {
  jpeg_source_mgr pub;
  platform::InputFile* file;
  JOCTET buf[65536];
};

void sourceInit(j_decompress_ptr) {}
void sourceTerm(j_decompress_ptr) {}

size_t readChunk(JpegFileSource* s) {
  size_t got = 0;
  if (s->file->read(s->buf, sizeof s->buf, &got).failed()) got = 0;
  return got;
}

// Holds no object with a destructor: the warning at the end of the data jumps
// out of it.
boolean sourceFill(j_decompress_ptr d) {
  JpegFileSource* s = reinterpret_cast<JpegFileSource*>(d->src);
  size_t got = readChunk(s);
  if (got == 0) {
    WARNMS(d, JWRN_JPEG_EOF);  // does not return
    s->buf[0] = 0xFF;
    s->buf[1] = JPEG_EOI;
    got = 2;
  }
  s->pub.next_input_byte = s->buf;
  s->pub.bytes_in_buffer = got;
  return TRUE;
}

void sourceSkip(j_decompress_ptr d, long n) {
  if (n <= 0) return;
  JpegFileSource* s = reinterpret_cast<JpegFileSource*>(d->src);
  size_t left = static_cast<size_t>(n);
  while (left > s->pub.bytes_in_buffer) {
    left -= s->pub.bytes_in_buffer;
    s->pub.bytes_in_buffer = 0;
    sourceFill(d);
  }
  s->pub.next_input_byte += left;
  s->pub.bytes_in_buffer -= left;
}

// Receives the decoded rows of one picture as 8-bit RGB.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // After the header: the picture's size and the bytes the decoder's own buffers
  // take. A failure refuses the picture before any row is decoded.
  virtual Status start(int width, int height, uint64_t decoderBytes) = 0;
  // Whether row y is read; rows nobody reads are skipped.
  virtual bool wants(int y) const = 0;
  virtual void row(int y, const uint8_t* rgb) = 0;
};

// Stored CMYK is inverted in the files Adobe writes (the usual source of CMYK
// JPEGs), plain otherwise. Ink to RGB as a 16-bit colour model does it, high byte.
void cmykToRgb(const uint8_t* in, uint8_t* out, int width, bool inverted) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    uint32_t ink[4];
    for (int k = 0; k < 4; ++k) ink[k] = inverted ? 255u - in[k] : in[k];
    uint32_t w = 0xffff - ink[3] * 0x101;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(((0xffff - ink[k] * 0x101) * w / 0xffff) >> 8);
  }
}

// What the decoder allocates for a picture: a few rows per component for the
// row pipeline, and for progressive or multi-scan files the coefficients of the
// whole picture.
uint64_t decoderBytes(const jpeg_decompress_struct& d) {
  uint64_t bytes = (1u << 20) + static_cast<uint64_t>(d.image_width) * static_cast<uint64_t>(d.num_components) * 64;
  if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&d))) {
    for (int c = 0; c < d.num_components; ++c) {
      const jpeg_component_info& ci = d.comp_info[c];
      bytes += (static_cast<uint64_t>(ci.width_in_blocks) + static_cast<uint64_t>(ci.h_samp_factor)) *
               (static_cast<uint64_t>(ci.height_in_blocks) + static_cast<uint64_t>(ci.v_samp_factor)) *
               DCTSIZE2 * sizeof(JCOEF);
    }
  }
  return bytes;
}

struct DecodeState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegFileSource src;
  bool created = false;
  std::vector<uint8_t> line;  // one row as decoded
  std::vector<uint8_t> rgb;   // the same row as RGB
};

Status decodeJPEG(const std::string& path, RowSink& sink) {
  platform::InputFile file;
  Status st = file.open(path);
  if (st.failed()) return st;
  std::unique_ptr<DecodeState> s;
  try {
    s = std::make_unique<DecodeState>();
  } catch (const std::bad_alloc&) {
    return Status::error(path + ": out of memory");
  }
  DecodeState* const ds = s.get();
  jpeg_decompress_struct* const d = &ds->cinfo;
  initJpegError(&ds->err);
  d->err = &ds->err.pub;
  if (setjmp(ds->err.jump)) {
    if (ds->created) jpeg_destroy_decompress(d);
    return Status::error(path + ": " + ds->err.text);
  }
  try {
    jpeg_create_decompress(d);
    ds->created = true;
    ds->src.file = &file;
    ds->src.pub.init_source = sourceInit;
    ds->src.pub.fill_input_buffer = sourceFill;
    ds->src.pub.skip_input_data = sourceSkip;
    ds->src.pub.resync_to_restart = jpeg_resync_to_restart;
    ds->src.pub.term_source = sourceTerm;
    ds->src.pub.bytes_in_buffer = 0;
    ds->src.pub.next_input_byte = nullptr;
    d->src = &ds->src.pub;

    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) {
      jpeg_destroy_decompress(d);
      return Status::error(path + ": no picture in the file");
    }
    const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
    d->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The same settings on every build, so that every build writes the same
    // thumbnail bytes.
    d->dct_method = JDCT_ISLOW;
    d->do_fancy_upsampling = TRUE;
    d->do_block_smoothing = TRUE;
    d->scale_num = 1;
    d->scale_denom = 1;
    d->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(kPictureBudget, LONG_MAX));
    const int width = static_cast<int>(d->image_width), height = static_cast<int>(d->image_height);
    st = sink.start(width, height, decoderBytes(*d));
    if (st.failed()) {
      jpeg_destroy_decompress(d);
      return Status::error(path + ": " + st.text());
    }

    jpeg_start_decompress(d);
    const int comps = d->output_components;
    if (static_cast<int>(d->output_width) != width || static_cast<int>(d->output_height) != height ||
        (comps != 3 && comps != 4)) {
      jpeg_destroy_decompress(d);
      return Status::error(path + ": unexpected output format");
    }
    ds->line.resize(static_cast<size_t>(width) * static_cast<size_t>(comps));
    if (comps == 4) ds->rgb.resize(static_cast<size_t>(width) * 3);
    const bool inverted = d->saw_Adobe_marker;
    while (static_cast<int>(d->output_scanline) < height) {
      const int y = static_cast<int>(d->output_scanline);
      if (!sink.wants(y)) {
        int end = y + 1;
        while (end < height && !sink.wants(end)) ++end;
        jpeg_skip_scanlines(d, static_cast<JDIMENSION>(end - y));
        if (static_cast<int>(d->output_scanline) <= y) break;
        continue;
      }
      JSAMPROW row = ds->line.data();
      if (jpeg_read_scanlines(d, &row, 1) != 1) break;
      if (comps == 4) {
        cmykToRgb(ds->line.data(), ds->rgb.data(), width, inverted);
        sink.row(y, ds->rgb.data());
      } else {
        sink.row(y, ds->line.data());
      }
    }
    const bool complete = static_cast<int>(d->output_scanline) >= height;
    // Not jpeg_finish_decompress: what follows the last row (the end marker,
    // trailing bytes) does not change the picture.
    jpeg_destroy_decompress(d);
    if (!complete) return Status::error(path + ": the decoder stopped before the last row");
    return Status::ok();
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(d);
    return Status::error(path + ": out of memory");
  }
}

std::string budgetError(uint64_t need) {
  return format("the picture needs %llu MiB, more than the %llu MiB one picture may take",
                static_cast<unsigned long long>(need >> 20), static_cast<unsigned long long>(kPictureBudget >> 20));
}

class PictureSink : public RowSink {
 public:
  explicit PictureSink(Picture* pic) : pic_(pic) {}
  Status start(int width, int height, uint64_t decoderBytes) override {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    if (decoderBytes + pixels > kPictureBudget) return Status::error(budgetError(decoderBytes + pixels));
    pic_->width = width;
    pic_->height = height;
    pic_->rgb.assign(static_cast<size_t>(pixels), 0);
    return Status::ok();
  }
  bool wants(int) const override { return true; }
  void row(int y, const uint8_t* rgb) override {
    const size_t stride = static_cast<size_t>(pic_->width) * 3;
    std::copy(rgb, rgb + stride, pic_->rgb.begin() + static_cast<ptrdiff_t>(stride * static_cast<size_t>(y)));
  }

 private:
  Picture* pic_;
};

}  // namespace

Status openJPEG(const std::string& path, Picture* out) {
  Picture pic;
  PictureSink sink(&pic);
  Status st = decodeJPEG(path, sink);
  if (st.failed()) return st;
  *out = std::move(pic);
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
  Status st = decodeJPEG(path, sink);
  if (st.failed()) return st;
  *out = sink.thumb();
  return Status::ok();
}

// ---- Encoding and writing -------------------------------------------------------

namespace {

struct EncodeState {
  jpeg_compress_struct cinfo;
  JpegError err;
  bool created = false;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
};

}  // namespace

Status encodeThumb(const ThumbImage& img, std::string* jpeg) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() < static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4) {
    return Status::error("no thumbnail to encode");
  }
  std::unique_ptr<EncodeState> s;
  try {
    s = std::make_unique<EncodeState>();
  } catch (const std::bad_alloc&) {
    return Status::error("out of memory");
  }
  EncodeState* const es = s.get();
  jpeg_compress_struct* const c = &es->cinfo;
  initJpegError(&es->err);
  c->err = &es->err.pub;
  if (setjmp(es->err.jump)) {
    if (es->created) jpeg_destroy_compress(c);
    free(es->mem);
    return Status::error(es->err.text);
  }
  jpeg_create_compress(c);
  es->created = true;
  jpeg_mem_dest(c, &es->mem, &es->size);
  c->image_width = static_cast<JDIMENSION>(img.width);
  c->image_height = static_cast<JDIMENSION>(img.height);
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, 82, TRUE);
  c->dct_method = JDCT_ISLOW;
  c->optimize_coding = FALSE;
  jpeg_start_compress(c, TRUE);
  const size_t stride = static_cast<size_t>(img.width) * 4;
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.rgba[c->next_scanline * stride]);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  Status st;
  try {
    jpeg->assign(reinterpret_cast<const char*>(es->mem), es->size);
  } catch (const std::bad_alloc&) {
    st = Status::error("out of memory");
  }
  free(es->mem);
  return st;
}

std::string thumbRelName(int index) { return format("thumbs/thumb_%04d.jpg", index); }

void makeThumbnail(Photo& photo, const std::string& outDir) {
  try {
    ThumbImage img;
    if (thumbFromFile(photo.AbsPath, photo.Orientation, kThumbBox, &img).failed() || img.width == 0) return;
    if (photo.Width < 1 || photo.Height < 1) {
      photo.Width = img.width;
      photo.Height = img.height;
    }
    photo.ThumbWidth = img.width;
    photo.ThumbHeight = img.height;

    const std::string rel = thumbRelName(photo.Index);
    const std::string path = platform::joinPath(platform::joinPath(outDir, "thumbs"), platform::baseName(rel));

    std::string jpeg;
    if (encodeThumb(img, &jpeg).failed()) return;
    platform::OutputFile file;
    if (file.create(path).failed()) return;
    Status written = file.write(jpeg.data(), jpeg.size());
    Status closed = file.close();
    if (written.failed() || closed.failed()) {
      platform::removeFile(path);
      return;
    }
    photo.Thumb = rel;
  } catch (const std::bad_alloc&) {
    // A photo that does not fit in memory is left without thumbnail like any other failure.
  }
}

// ---- Parallel thumbnails ----------------------------------------------------------

int thumbWorkerCount(int photos) {
  // All decodes together stay within this, which leaves a 32-bit process room
  // in its 2 GiB for everything else.
  const uint64_t all = sizeof(void*) <= 4 ? (1280ull << 20) : (4ull << 30);
  const int byMemory = static_cast<int>(all / kPictureBudget);
  return std::max(1, std::min({platform::cpuCount(), byMemory, photos}));
}

int makeThumbnails(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress) {
  return makeThumbnailsWith(photos, outDir, progress, thumbWorkerCount(static_cast<int>(photos.size())));
}

int makeThumbnailsWith(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress, int workers) {
  const int m = static_cast<int>(photos.size());
  workers = std::max(1, std::min(workers, m));
  // Each photo is handed to exactly one worker, which alone touches its record
  // and its file; the rest is the order of the progress calls. Whoever finishes
  // a photo reports every finished photo in list order from the first not yet
  // reported; a worker that finds another one reporting leaves it to that one,
  // which looks again after letting go (all operations sequentially consistent,
  // so a photo finished meanwhile is always seen by one of the two).
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<size_t>(std::max(m, 1))]);
  for (int k = 0; k < m; ++k) done[static_cast<size_t>(k)].store(false);
  std::atomic<int> next{0};
  std::atomic<bool> reporting{false};
  int reported = 0;  // guarded by reporting

  auto report = [&]() {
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
  platform::runWorkers(workers, [&](int) {
    for (int k = next.fetch_add(1); k < m; k = next.fetch_add(1)) {
      makeThumbnail(*photos[static_cast<size_t>(k)], outDir);
      done[static_cast<size_t>(k)].store(true);
      report();
    }
  });

  int failures = 0;
  for (const auto& p : photos) {
    if (p->Thumb.empty()) ++failures;
  }
  return failures;
}
