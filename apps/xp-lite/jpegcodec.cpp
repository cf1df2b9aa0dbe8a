#include "jpegcodec.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform.h"
#include "text.h"

//
// libjpeg reports errors through callbacks that must not return; the error
// manager below jumps back to the one function that drives the decoder, which
// turns the jump into a Status. Between setjmp and any jump only libjpeg's own
// frames and trivially destructible state lie, and everything the jump must
// see lives in a heap object reached through an unchanged pointer.

namespace {

// Error codes that refuse a picture for what it is (its coding, its size), not
// for the state of its data.
bool refusedKind(int code) {
  switch (code) {
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
      return true;
    default:
      return false;
  }
}

DecodeError errorKind(int code) {
  if (code == JERR_OUT_OF_MEMORY) return DecodeError::TooLarge;
  return refusedKind(code) ? DecodeError::Refused : DecodeError::Damaged;
}

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  DecodeError kind;
  bool sawEnd;        // the file ended before its end-of-image marker
  bool shortSegment;  // a restart interval's data ended before its blocks
};

[[noreturn]] void failDecode(j_common_ptr c, DecodeError kind, const char* text) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  e->kind = kind;
  snprintf(e->text, sizeof e->text, "%s", text);
  longjmp(e->jump, 1);
}

void jpegErrorExit(j_common_ptr c) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  e->kind = errorKind(c->err->msg_code);
  c->err->format_message(c, e->text);
  longjmp(e->jump, 1);
}

bool isRestartMarker(int marker) { return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7; }

// Warnings about damaged data still give a picture, as a browser shows it; data
// that is missing does not, since the decoder would fill what is missing with
// grey. The end of the file alone proves nothing: the decoder reads ahead, so a
// file that lacks only its end marker reports it too (the checks after the
// decode decide). The entropy decoder needing bits at a marker does: at the end
// of the data, at any marker but a restart marker, or at a restart marker in a
// scan without restart intervals, the rest of the scan is gone. A restart
// interval that ends early is damage the next interval recovers from; that it
// does recover is checked after the decode. A restart marker found between
// scans was never reached by a restart.
void jpegEmitMessage(j_common_ptr c, int level) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  const int code = c->err->msg_code;
  if (!c->is_decompressor) {
    if (level < 0) c->err->num_warnings++;
    return;
  }
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
  if (code == JTRC_PARMLESS_MARKER && isRestartMarker(d->unread_marker)) {
    failDecode(c, DecodeError::Damaged, "the data of a scan ends at a restart marker");
  }
  if (level >= 0) return;
  if (code == JWRN_JPEG_EOF) e->sawEnd = true;
  if (code == JWRN_HIT_MARKER) {
    if (!isRestartMarker(d->unread_marker) || d->restart_interval == 0) {
      failDecode(c, DecodeError::Damaged, "the data ends before the picture does");
    }
    e->shortSegment = true;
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
  e->kind = DecodeError::None;
  e->sawEnd = false;
  e->shortSegment = false;
}

// A blocking source reading the file in pieces through the platform layer, so
// that a large file never sits in memory whole. A read error counts as the end
// of the data.
struct JpegFileSource {
  jpeg_source_mgr pub;
  platform::InputFile* file;
  uint64_t delivered;  // bytes of the file read so far
  JOCTET buf[65536];
};

// Called by the decoder between pieces of work: caps the scans and the work
// they take, and notes which components the scans of a sequential multi-scan
// file covered.
struct JpegProgress {
  jpeg_progress_mgr pub;
  bool seen[MAX_COMPONENTS];
  int scan;       // the scan counted last
  uint64_t work;  // the blocks of the scans begun, added up
};

uint64_t blocksOf(const jpeg_component_info& ci) {
  return static_cast<uint64_t>(ci.width_in_blocks) * static_cast<uint64_t>(ci.height_in_blocks);
}

// A scan decodes every block of the components it covers, whether its data
// holds anything or not, so scans of a few hundred bytes each can keep the
// decoder busy for seconds. Each scan is counted before any of its data is
// decoded.
void countScan(j_decompress_ptr d, JpegProgress* p) {
  if (d->input_scan_number == p->scan) return;
  p->scan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    if (d->cur_comp_info[i]) p->work += blocksOf(*d->cur_comp_info[i]);
  }
  uint64_t picture = 0;
  for (int c = 0; c < d->num_components; ++c) picture += blocksOf(d->comp_info[c]);
  const uint64_t read = reinterpret_cast<const JpegFileSource*>(d->src)->delivered;
  if (p->work > kScanPasses * picture + kScanBlocksPerByte * read) {
    failDecode(reinterpret_cast<j_common_ptr>(d), DecodeError::Damaged, "more decoding than any photo needs");
  }
}

void jpegProgress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) failDecode(c, DecodeError::Damaged, "more scans than any photo has");
  JpegProgress* p = reinterpret_cast<JpegProgress*>(c->progress);
  countScan(d, p);
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const int index = d->cur_comp_info[i] ? d->cur_comp_info[i]->component_index : -1;
    if (index >= 0 && index < MAX_COMPONENTS) p->seen[index] = true;
  }
}

// After the whole picture was decoded: whether data is missing that the
// warnings alone cannot show. A restart marker still unread at the end was hit
// by a restart interval that ended early and never followed by a restart, so
// everything after it is grey. Past the end of the file, an arithmetic decoder
// silently decodes zeros, and a multi-scan picture lacks the scans that never
// came unless every coefficient (progressive) or component (sequential) has
// been fully sent.
bool dataComplete(const jpeg_decompress_struct& d, const JpegError& e, const JpegProgress& p) {
  if (e.shortSegment && isRestartMarker(d.unread_marker)) return false;
  if (!e.sawEnd) return true;
  if (d.arith_code) return false;
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&d))) return true;
  for (int c = 0; c < d.num_components; ++c) {
    if (d.progressive_mode) {
      if (!d.coef_bits) return false;
      for (int k = 0; k < DCTSIZE2; ++k) {
        if (d.coef_bits[c][k] != 0) return false;
      }
    } else if (c >= MAX_COMPONENTS || !p.seen[c]) {
      return false;
    }
  }
  return true;
}

void sourceInit(j_decompress_ptr) {}
void sourceTerm(j_decompress_ptr) {}

size_t readChunk(JpegFileSource* s) {
  size_t got = 0;
  if (s->file->read(s->buf, sizeof s->buf, &got).failed()) got = 0;
  s->delivered += got;
  return got;
}

// At the end of the file the decoder gets an end-of-image marker, as libjpeg's
// own sources do, and decides from it what is missing.
boolean sourceFill(j_decompress_ptr d) {
  JpegFileSource* s = reinterpret_cast<JpegFileSource*>(d->src);
  size_t got = readChunk(s);
  if (got == 0) {
    WARNMS(d, JWRN_JPEG_EOF);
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
  JpegProgress progress;
  JpegFileSource src;
  bool created = false;
  std::vector<uint8_t> line;  // one row as decoded
  std::vector<uint8_t> rgb;   // the same row as RGB
};

}  // namespace

namespace {

// Tells the caller what the decode did, on every way out of it.
class WorkReport {
 public:
  WorkReport(const JpegProgress* progress, DecodeWork* out) : progress_(progress), out_(out) {}
  ~WorkReport() {
    if (!out_) return;
    out_->scans = progress_->scan;
    out_->scanBlocks = progress_->work;
  }
  WorkReport(const WorkReport&) = delete;
  WorkReport& operator=(const WorkReport&) = delete;

 private:
  const JpegProgress* progress_;
  DecodeWork* out_;
};

}  // namespace

Status decodeJPEG(const std::string& path, RowSink& sink, DecodeError* why, DecodeWork* work) {
  *why = DecodeError::Damaged;
  if (work) *work = DecodeWork();
  platform::InputFile file;
  Status st = file.open(path);
  if (st.failed()) return st;
  std::unique_ptr<DecodeState> s;
  try {
    s = std::make_unique<DecodeState>();
  } catch (const std::bad_alloc&) {
    *why = DecodeError::TooLarge;
    return Status::error(path + ": out of memory");
  }
  DecodeState* const ds = s.get();
  const WorkReport report(&ds->progress, work);
  jpeg_decompress_struct* const d = &ds->cinfo;
  initJpegError(&ds->err);
  d->err = &ds->err.pub;
  if (setjmp(ds->err.jump)) {
    if (ds->created) jpeg_destroy_decompress(d);
    *why = ds->err.kind;
    return Status::error(path + ": " + ds->err.text);
  }
  auto refuse = [&](const std::string& text, DecodeError kind = DecodeError::Refused) {
    jpeg_destroy_decompress(d);
    *why = kind;
    return Status::error(path + ": " + text);
  };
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
    ds->progress.pub.progress_monitor = jpegProgress;
    d->progress = &ds->progress.pub;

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
    if (st.failed()) return refuse(st.text(), DecodeError::TooLarge);

    jpeg_start_decompress(d);
    const int comps = d->output_components;
    if (static_cast<int>(d->output_width) != width || static_cast<int>(d->output_height) != height ||
        (comps != 3 && comps != 4)) {
      return refuse("unexpected output format");
    }
    ds->line.resize(static_cast<size_t>(width) * static_cast<size_t>(comps));
    if (comps == 4) ds->rgb.resize(static_cast<size_t>(width) * 3);
    const bool inverted = d->saw_Adobe_marker;
    while (static_cast<int>(d->output_scanline) < height) {
      const int y = static_cast<int>(d->output_scanline);
      // Once a restart interval came up short, every row is decoded, so that
      // the end shows whether a restart followed. The last row is decoded
      // always: a skip to the end reads none of the data left, whatever it holds.
      if (!sink.wants(y) && !ds->err.shortSegment && y < height - 1) {
        int end = y + 1;
        while (end < height - 1 && !sink.wants(end)) ++end;
        jpeg_skip_scanlines(d, static_cast<JDIMENSION>(end - y));
        if (static_cast<int>(d->output_scanline) <= y) break;
        continue;
      }
      JSAMPROW row = ds->line.data();
      if (jpeg_read_scanlines(d, &row, 1) != 1) break;
      if (!sink.wants(y)) continue;
      if (comps == 4) {
        cmykToRgb(ds->line.data(), ds->rgb.data(), width, inverted);
        sink.row(y, ds->rgb.data());
      } else {
        sink.row(y, ds->line.data());
      }
    }
    const bool allRows = static_cast<int>(d->output_scanline) >= height;
    const bool complete = allRows && dataComplete(*d, ds->err, ds->progress);
    // Not jpeg_finish_decompress: what follows the last row (the end marker,
    // trailing bytes) does not change the picture.
    jpeg_destroy_decompress(d);
    if (!allRows) return Status::error(path + ": the decoder stopped before the last row");
    if (!complete) return Status::error(path + ": the data ends before the picture does");
    *why = DecodeError::None;
    return Status::ok();
  } catch (const std::bad_alloc&) {
    return refuse("out of memory", DecodeError::TooLarge);
  }
}

std::string budgetError(uint64_t need) {
  return format("the picture needs %llu MiB, more than the %llu MiB one picture may take",
                static_cast<unsigned long long>(need >> 20), static_cast<unsigned long long>(kPictureBudget >> 20));
}

namespace {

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

// Reads every row and keeps none.
class CheckSink : public RowSink {
 public:
  Status start(int, int, uint64_t decoderBytes) override {
    if (decoderBytes > kPictureBudget) return Status::error(budgetError(decoderBytes));
    return Status::ok();
  }
  bool wants(int) const override { return true; }
  void row(int, const uint8_t*) override {}
};

Status openJPEG(const std::string& path, Picture* out) {
  Picture pic;
  PictureSink sink(&pic);
  DecodeError why;
  Status st = decodeJPEG(path, sink, &why);
  if (st.failed()) return st;
  *out = std::move(pic);
  return Status::ok();
}

DecodeError checkJPEG(const std::string& path) {
  CheckSink sink;
  DecodeError why;
  decodeJPEG(path, sink, &why);
  return why;
}

namespace {

struct EncodeState {
  jpeg_compress_struct cinfo;
  JpegError err;
  bool created = false;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
};

}  // namespace

namespace {

Status encodeAt(const ThumbImage& img, int quality, std::string* jpeg) {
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
  jpeg_set_quality(c, quality, TRUE);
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

}  // namespace

Status encodeThumb(const ThumbImage& img, std::string* jpeg) { return encodeAt(img, 82, jpeg); }
Status encodeView(const ThumbImage& img, std::string* jpeg) { return encodeAt(img, 85, jpeg); }
