// samplephotos_check MANIFEST DIR: checks a written sample set against its
// manifest. Every photo that is not broken must decode without warnings at its
// stored size and show the red and blue markers where its orientation puts
// them; a broken one must not decode cleanly. The EXIF segment must be there
// exactly when the manifest says, with the manifest's orientation and make.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// pub has to stay the first member: libjpeg hands the callbacks only cinfo->err, a pointer to pub,
// and they cast it back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings;
};

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp in decode, which
// frees the decoder and reports failure.
void onError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// libjpeg passes -1 for a corrupt-data warning and 0 or more for trace messages; just the warnings
// count, and nothing is printed.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}

// Decodes to RGB; false on an error or any warning (a truncated file only warns).
bool decode(const std::vector<unsigned char>& data, std::vector<unsigned char>& rgb, int& w, int& h) {
  jpeg_decompress_struct cinfo;
  ErrorManager em;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&em.pub);
  em.pub.error_exit = onError;
  em.pub.emit_message = onMessage;
  em.warnings = 0;
  // setjmp gives 0 when first called and 1 when onError jumps back. By then w, h and rgb may
  // already be partly filled, so the caller must look at the result before using them.
  if (setjmp(em.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), (unsigned long)data.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to come after the header is read, which sets a default, and before decompression starts.
  // uprightPixel relies on the three bytes per pixel this gives.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  w = int(cinfo.output_width);
  h = int(cinfo.output_height);
  rgb.assign(size_t(w) * size_t(h) * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &rgb[size_t(cinfo.output_scanline) * size_t(w) * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return em.warnings == 0;
}

// An orientation of 0 means that no such tag was read; main takes it as 1.
struct ExifSeen {
  bool segment = false;  // an APP1 starting with "Exif\0\0", whole or cut
  int orientation = 0;
  std::string make;
};

// Subtracts only after at is known to be within b, so a huge n from a damaged file cannot wrap
// around. With 10 bytes and at 8, n = 2 passes and n = 3 does not.
bool inBounds(const std::vector<unsigned char>& b, size_t at, size_t n) { return at <= b.size() && b.size() - at >= n; }

// Reads IFD0's Make and Orientation from a TIFF block.
void readIfd0(const std::vector<unsigned char>& t, ExifSeen& seen) {
  if (!inBounds(t, 0, 8)) return;
  const bool big = t[0] == 'M';
  // Neither reader checks bounds, so each use follows an inBounds call that covers its bytes. The
  // bytes 01 12 read as 0x0112 in big-endian order and as 0x1201 in little-endian order.
  auto u16 = [&](size_t at) { return big ? unsigned(t[at] << 8 | t[at + 1]) : unsigned(t[at + 1] << 8 | t[at]); };
  auto u32 = [&](size_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
  const size_t ifd = u32(4);
  if (!inBounds(t, ifd, 2)) return;
  const unsigned n = u16(ifd);
  // Entries are 12 bytes each behind the 2-byte count: with the directory at 8, entry 1 starts at
  // 22. A directory cut short still yields the entries that are whole.
  for (unsigned i = 0; i < n && inBounds(t, ifd + 2 + 12 * i, 12); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const unsigned count = u32(e + 4);
    if (u16(e) == 0x0112) seen.orientation = int(u16(e + 8));
    // A value of more than four bytes lies elsewhere, at an offset from the start of the TIFF
    // block. The count includes the closing NUL, which is dropped: a count of 6 gives 5
    // characters.
    if (u16(e) == 0x010F && count > 4 && inBounds(t, u32(e + 8), count))
      seen.make.assign(reinterpret_cast<const char*>(&t[u32(e + 8)]), count - 1);
  }
}

ExifSeen findExif(const std::vector<unsigned char>& b) {
  ExifSeen seen;
  static const unsigned char sig[] = {'E', 'x', 'i', 'f', 0, 0};
  size_t at = 2;
  // Starts behind the two SOI bytes and stops at SOS (0xDA), since the compressed data after it is
  // not divided into segments with lengths.
  while (inBounds(b, at, 4) && b[at] == 0xFF && b[at + 1] != 0xDA) {
    const size_t len = size_t(b[at + 2]) << 8 | b[at + 3];
    if (b[at + 1] == 0xE1 && inBounds(b, at + 4, 6) && std::memcmp(&b[at + 4], sig, 6) == 0) {
      // Set before the length is checked, so that a segment cut off by the end of the file still
      // counts as present; its TIFF block is read only when whole.
      seen.segment = true;
      if (inBounds(b, at + 2, len)) {
        readIfd0(std::vector<unsigned char>(b.begin() + long(at + 10), b.begin() + long(at + 2 + len)), seen);
      }
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + len;
  }
  return seen;
}

// The stored pixel under the upright fraction (u, v), by the EXIF orientation.
const unsigned char* uprightPixel(const std::vector<unsigned char>& rgb, int w, int h, int orientation, double u,
                                  double v) {
  // u and v must lie strictly between 0 and 1, or a flipped fraction of 1 would land outside the
  // picture. Orientations 5 to 8 also swap the axes. For 6 in a stored 320x240 picture, the
  // upright point (0.125, 0.125) becomes (0.125, 0.875), which is pixel (40, 210).
  double fx = u, fy = v;
  switch (orientation) {
    case 2: fx = 1 - u; break;
    case 3: fx = 1 - u; fy = 1 - v; break;
    case 4: fy = 1 - v; break;
    case 5: fx = v; fy = u; break;
    case 6: fx = v; fy = 1 - u; break;
    case 7: fx = 1 - v; fy = 1 - u; break;
    case 8: fx = 1 - v; fy = u; break;
    default: break;
  }
  const int x = int(fx * w), y = int(fy * h);
  return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
}

// Limits instead of exact colours, because JPEG is lossy; white and grey pass neither test.
bool isRed(const unsigned char* p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }
bool isBlue(const unsigned char* p) { return p[2] > 170 && p[0] < 90 && p[1] < 120; }

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  std::string x;
  while (std::getline(ss, x, '\t')) f.push_back(x);
  // getline yields nothing after a final tab, so an empty last column is added here; otherwise the
  // row would fail the count of 16.
  if (!line.empty() && line.back() == '\t') f.push_back("");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: samplephotos_check MANIFEST DIR\n");
    return 2;
  }
  std::ifstream manifest(argv[1], std::ios::binary);
  std::string line;
  // Columns are read by position below, so a header that does not begin with these names in this
  // order ends the check.
  if (!std::getline(manifest, line) ||
      line.rfind("relpath\ttaken\tsource\tmake\tmodel\torientation\tstored_width\tstored_height\tlatitude\t"
                 "longitude\tbroken\tindex\texif_segment\t", 0) != 0) {
    std::fprintf(stderr, "manifest header missing or changed\n");
    return 1;
  }
  int failures = 0, rows = 0, broken = 0, rotated = 0;
  auto bad = [&](const std::string& path, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    ++failures;
  };
  while (std::getline(manifest, line)) {
    const std::vector<std::string> f = split(line);
    // Such a row is not counted in rows, so the index check of the rows after it is off by one as
    // well.
    if (f.size() != 16) {
      bad(line, "expected 16 columns");
      continue;
    }
    ++rows;
    const std::string& rel = f[0];
    const int orientation = std::atoi(f[5].c_str());
    const int sw = std::atoi(f[6].c_str()), sh = std::atoi(f[7].c_str());
    const bool isBroken = f[10] == "1", hasExif = f[12] == "1";
    if (std::atoi(f[11].c_str()) != rows) bad(rel, "index is not the line number");
    std::ifstream in(std::string(argv[2]) + "/" + rel, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Applies to broken photos too: they must exist and begin with SOI. A file that cannot be
    // opened reads as empty and ends up here.
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) {
      bad(rel, "missing or not starting with SOI");
      continue;
    }
    const ExifSeen seen = findExif(data);
    if (seen.segment != hasExif) bad(rel, hasExif ? "EXIF segment missing" : "unexpected EXIF segment");
    // The make in the file may go on after the manifest's: "Abc" in the manifest accepts "Abcd".
    // Broken photos are left out, as their segment may be cut.
    if (hasExif && !isBroken && seen.make != f[3] && seen.make.find(f[3]) != 0) bad(rel, "make differs");
    if (hasExif && !isBroken && (seen.orientation == 0 ? 1 : seen.orientation) != orientation)
      bad(rel, "orientation differs");
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    const bool decoded = decode(data, rgb, w, h);
    if (isBroken) {
      ++broken;
      if (decoded) bad(rel, "broken file decodes cleanly");
      continue;
    }
    if (!decoded) {
      bad(rel, "does not decode");
      continue;
    }
    if (w != sw || h != sh) bad(rel, "decoded size differs from the stored size");
    if (orientation >= 5) ++rotated;
    // Red belongs near the upright top left and blue near the top right, a pair that differs for
    // each of the eight orientations. The point low in the middle must be neither, which rules out
    // a picture of one colour.
    if (!isRed(uprightPixel(rgb, w, h, orientation, 0.125, 0.125)) ||
        !isBlue(uprightPixel(rgb, w, h, orientation, 0.875, 0.125)) ||
        isRed(uprightPixel(rgb, w, h, orientation, 0.5, 0.75)) ||
        isBlue(uprightPixel(rgb, w, h, orientation, 0.5, 0.75)))
      bad(rel, "markers are not where the orientation puts them");
  }
  std::printf("%d photos checked (%d broken, %d turned on their side), %d failures\n", rows, broken, rotated,
              failures);
  return failures == 0 ? 0 : 1;
}
