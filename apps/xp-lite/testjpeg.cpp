/*
 * Makes JPEG files in memory for tests, in two ways. encodeFixture has libjpeg encode a picture in
 * a chosen coding, and testJPEG is a short form of it. The flat functions instead write markers
 * and entropy-coded bits themselves, so a picture of huge dimensions needs neither its pixels nor
 * an encoder. Two more helpers work on finished files: one patches the declared size, the other
 * finds where a scan's data stops.
 */
#include "testjpeg.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

// Deterministic noise, so that every sampled pixel differs from its neighbours.
Picture noisePicture(int w, int h, uint32_t seed) {
  uint32_t state = seed;
  return makePicture(w, h, [&](int x, int y) {
    // The state runs on from pixel to pixel, so the picture depends on the seed and on the order
    // in which makePicture asks for pixels. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    uint8_t n = static_cast<uint8_t>(state >> 24);
    return Rgb{static_cast<uint8_t>(x * 7 + n / 4), static_cast<uint8_t>(y * 5 + n / 3), n};
  });
}

// Encodes pic as a JPEG file of the given coding. For CMYK the picture's red,
// green and blue become cyan, magenta and yellow ink (255 - value) with no
// black, stored inverted the way Adobe stores it: the stored bytes are the RGB.
std::string encodeFixture(const Picture& pic, Coding coding, int quality) {
  return encodeFixture(pic, coding, quality, FixtureOptions());
}

std::string encodeFixture(const Picture& pic, Coding coding, int quality, const FixtureOptions& options) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler exits the process on a libjpeg error, so no failure comes back to the
  // caller.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer of size 0 makes jpeg_mem_dest allocate and grow its own, which is freed here
  // after the copy into out.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(pic.width);
  c.image_height = static_cast<JDIMENSION>(pic.height);
  const bool cmyk = coding == Coding::CmykAdobe;
  const bool gray = coding == Coding::Gray || coding == Coding::ProgressiveGray;
  c.input_components = cmyk ? 4 : gray ? 1 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space set, and resets the coding parameters, so it must come before the changes
  // below.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // The defaults already sample luminance 2x2 for RGB input, which is 4:2:0; 4:2:2 needs 2x1 and
  // 4:4:4 needs 1x1.
  if (coding == Coding::Ycc444 || coding == Coding::Ycc422) {
    c.comp_info[0].h_samp_factor = coding == Coding::Ycc422 ? 2 : 1;
    c.comp_info[0].v_samp_factor = 1;
  }
  if (coding == Coding::Progressive420 || coding == Coding::ProgressiveGray) jpeg_simple_progression(&c);
  if (coding == Coding::Restart420) c.restart_in_rows = 1;
  // libjpeg keeps just a pointer to the script, so it must live until jpeg_finish_compress.
  std::vector<jpeg_scan_info> script;
  for (const ScanSpec& spec : options.scans) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = static_cast<int>(spec.components.size());
    for (size_t k = 0; k < spec.components.size() && k < MAX_COMPS_IN_SCAN; ++k) scan.component_index[k] = spec.components[k];
    scan.Ss = spec.ss;
    scan.Se = spec.se;
    scan.Ah = spec.ah;
    scan.Al = spec.al;
    script.push_back(scan);
  }
  // A given script replaces the scans chosen above, and an empty one leaves them as they are.
  if (!script.empty()) {
    c.scan_info = script.data();
    c.num_scans = static_cast<int>(script.size());
  }
  if (options.arithmetic) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  // Four bytes a pixel is the widest case, CMYK; the other codings fill the front of the row.
  std::vector<uint8_t> row(static_cast<size_t>(pic.width) * 4);
  for (int y = 0; y < pic.height; ++y) {
    const uint8_t* src = &pic.rgb[static_cast<size_t>(y) * static_cast<size_t>(pic.width) * 3];
    for (int x = 0; x < pic.width; ++x) {
      if (cmyk) {
        for (int k = 0; k < 3; ++k) row[static_cast<size_t>(x) * 4 + static_cast<size_t>(k)] = src[x * 3 + k];
        // Inverted like the other inks, so 255 means no black.
        row[static_cast<size_t>(x) * 4 + 3] = 255;
      } else if (gray) {
        row[static_cast<size_t>(x)] = src[x * 3 + 1];
      } else {
        for (int k = 0; k < 3; ++k) row[static_cast<size_t>(x) * 3 + static_cast<size_t>(k)] = src[x * 3 + k];
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(mem), size);
  free(mem);
  return out;
}

std::string testJPEG(int w, int h, const PixelFn& pixel, int quality) {
  return encodeFixture(makePicture(w, h,
                                   [&](int x, int y) {
                                     const std::array<uint8_t, 3> c = pixel(x, y);
                                     return Rgb{c[0], c[1], c[2]};
                                   }),
                       Coding::Ycc420, quality);
}

const uint8_t* rgbAt(const Picture& p, int x, int y) {
  return &p.rgb[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3];
}

// A copy of jpeg with the frame's declared size replaced.
std::string withDeclaredSize(std::string jpeg, int w, int h, bool progressive) {
  // Looks past the two bytes of the start marker for 0xFF 0xC0 or 0xFF 0xC1. Length and precision
  // take the three bytes after it, then come height and width, high byte first: a width of 1000 is
  // stored as 0x03 0xE8. Both must fit 16 bits. The scan data stays as it was.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (static_cast<uint8_t>(jpeg[i + 1]) & 0xFE) == 0xC0) {
      if (progressive) jpeg[i + 1] = static_cast<char>(0xC2);
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h & 0xFF);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w & 0xFF);
      break;
    }
  }
  return jpeg;
}

// Counts scans from 0 and returns the offset of the marker that follows scan n, or npos when there
// are too few scans or no marker follows.
size_t scanDataEnd(const std::string& jpeg, int n) {
  size_t at = 0;
  for (int k = 0; k <= n; ++k) {
    at = jpeg.find("\xFF\xDA", at == 0 ? 2 : at + 2);
    if (at == std::string::npos) return at;
  }
  // Skips the marker and the scan header, whose length counts its own two bytes: a length of 12
  // moves 14 bytes on.
  at += 2 + (static_cast<size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
  for (; at + 1 < jpeg.size(); ++at) {
    const uint8_t next = static_cast<uint8_t>(jpeg[at + 1]);
    // A stuffed zero, a fill byte and the restart markers 0xD0 to 0xD7 belong to the scan, so they
    // do not end it.
    if (static_cast<uint8_t>(jpeg[at]) == 0xFF && next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) return at;
  }
  return std::string::npos;
}

namespace {

// Entropy-coded bits, with a zero byte stuffed after each 0xFF and the last
// byte padded with ones.
class BitWriter {
 public:
  // Writes the low count bits, highest first: put(5, 4) gives 0101. A count of 0 writes nothing,
  // which emptyBands relies on for a run of one block.
  void put(uint32_t bits, int count) {
    for (int k = count - 1; k >= 0; --k) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((bits >> k) & 1));
      if (++filled_ == 8) flushByte();
    }
  }
  std::string finish() {
    while (filled_ != 0) put(1, 1);
    return out_;
  }

 private:
  void flushByte() {
    out_ += static_cast<char>(acc_);
    // Without the zero a decoder would take the 0xFF for the start of a marker.
    if (acc_ == 0xFF) out_ += '\0';
    acc_ = 0;
    filled_ = 0;
  }
  std::string out_;
  uint8_t acc_ = 0;
  int filled_ = 0;
};

std::string segment(uint8_t marker, const std::string& body) {
  // The length counts itself but not the marker, so a body may hold at most 65533 bytes.
  const size_t n = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + body;
}

std::string u16be(int v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

}  // namespace

namespace {

// DC: one symbol, difference class 0, coded as the single bit 0.
std::string flatDCTable() {
  // The explicit length keeps the leading zero byte, at which a C string would end.
  std::string table("\x00\x01", 2);
  return table + std::string(15, '\0') + std::string(1, '\0');
}

// AC: the end-of-band runs of classes 0 to 14 (symbols 0x00 ... 0xE0), each
// coded as its class in four bits and followed by the run's low bits.
std::string flatACTable() {
  std::string table(1, '\x10');
  // Sixteen counts, one per code length, with 15 codes of four bits. Taken in order they are 0000
  // to 1110, so each code equals its class; JPEG reserves the code of all ones.
  table += std::string(3, '\0') + std::string(1, '\x0F') + std::string(12, '\0');
  for (int r = 0; r <= 14; ++r) table += static_cast<char>(r << 4);
  return table;
}

// The data of an AC scan over that many blocks, all of them empty.
std::string emptyBands(uint64_t blocks) {
  BitWriter ac;
  for (uint64_t left = blocks; left > 0;) {
    // Class 14 with 14 low bits reaches 16384 + 16383 = 32767 blocks, so longer stretches take
    // several runs.
    const uint32_t run = static_cast<uint32_t>(left < 32767 ? left : 32767);
    int r = 0;
    while ((run >> (r + 1)) != 0) ++r;
    // r is the position of the run's highest bit. A run of 1000 gives r = 9, then 1000 - 512 = 488
    // in nine bits.
    ac.put(static_cast<uint32_t>(r), 4);
    ac.put(run - (1u << r), r);
    left -= run;
  }
  return ac.finish();
}

// Partial blocks at the right and bottom edges count as whole ones: 17 x 8 pixels make 3 blocks.
uint64_t blocksOver(int w, int h) {
  return static_cast<uint64_t>((w + 7) / 8) * static_cast<uint64_t>((h + 7) / 8);
}

}  // namespace

// Every coefficient is zero, so the picture is one even grey. At 8000 x 8000 its 1,000,000 blocks
// take 125,000 bytes in the DC scan and 31 runs in the AC scan.
std::string flatProgressiveGray(int w, int h) {
  const uint64_t blocks = blocksOver(w, h);
  std::string out("\xFF\xD8", 2);
  out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  // The frame header has height before width, and both must fit 16 bits.
  out += segment(0xC2, "\x08" + u16be(h) + u16be(w) + std::string("\x01\x01\x11\x00", 4));
  out += segment(0xC4, flatDCTable());
  out += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
  BitWriter dc;
  for (uint64_t b = 0; b < blocks; ++b) dc.put(0, 1);
  out += dc.finish();
  out += segment(0xC4, flatACTable());
  // The second scan covers coefficients 1 to 63, all that the DC scan left out.
  out += segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6));
  out += emptyBands(blocks);
  return out + "\xFF\xD9";
}

std::string flatProgressiveColour(int w, int h) {
  // 4:2:0: a unit of 16 x 16 pixels holds four luminance blocks and one of
  // each chrominance, whose planes are half as wide and high.
  const uint64_t units = static_cast<uint64_t>((w + 15) / 16) * static_cast<uint64_t>((h + 15) / 16);
  std::string out("\xFF\xD8", 2);
  out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  out += segment(0xC2, "\x08" + u16be(h) + u16be(w) + std::string("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10));
  out += segment(0xC4, flatDCTable());
  out += segment(0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
  BitWriter dc;
  // The DC scan interleaves the three components, so it codes whole units of 4 + 1 + 1 blocks,
  // even where they reach past the picture's edge.
  for (uint64_t u = 0; u < units * 6; ++u) dc.put(0, 1);
  out += dc.finish();
  out += segment(0xC4, flatACTable());
  // An AC scan holds one component and counts just the blocks its plane needs. At 17 x 17 the DC
  // scan has 4 units, or 24 blocks, while the AC scans have 9, 4 and 4.
  const uint64_t chroma = blocksOver((w + 1) / 2, (h + 1) / 2);
  const uint64_t planes[] = {blocksOver(w, h), chroma, chroma};
  for (int c = 0; c < 3; ++c) {
    out += segment(0xDA, std::string{'\x01', static_cast<char>(c + 1), '\x00', '\x01', '\x3F', '\x00'});
    out += emptyBands(planes[c]);
  }
  return out + "\xFF\xD9";
}
