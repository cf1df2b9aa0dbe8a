/*
 * Draws a sample's pixels, encodes them with libjpeg, splices in the EXIF segment, applies the
 * sample's damage and writes the file with its time. sampleFileBytes does all the work in memory
 * and writeSampleFile only touches the disk, so the caller runs them in that order. The painters
 * visit stored pixels and ask uprightOf where each one lands, so the markers and discs are placed
 * in the upright picture whatever the orientation. There is no shared changing state: random
 * numbers start from the seed passed in, so the same arguments give the same pixels, and samples
 * can be made on several threads.
 */
#include "photofile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <jpeglib.h>
#include <utime.h>

#include "exifwriter.h"

namespace samplephotos {
namespace {

// pub must stay the first member: libjpeg knows only its address, and onError casts that back to
// the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's own handler, which would end the process. libjpeg does not expect
// error_exit to return, so this keeps the text and jumps back into compress.
void onError(j_common_ptr cinfo) {
  ErrorManager* em = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, em->message);
  std::longjmp(em->jump, 1);
}

// Kept free of C++ objects with destructors: a longjmp out of libjpeg skips them.
bool compress(const uint8_t* rgb, int width, int height, int quality, bool jfif, unsigned char** buf,
              unsigned long* size, char* message) {
  jpeg_compress_struct cinfo;
  ErrorManager em;
  // Zeroed so that jpeg_destroy_compress in the error branch also works when jpeg_create_compress
  // itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&em.pub);
  // Set after jpeg_std_error, which fills in every handler and would overwrite it.
  em.pub.error_exit = onError;
  // Returns 0 when first called and 1 when onError jumps here, so it must stand before the first
  // libjpeg call that can fail. The text is copied out because em ends with this function.
  if (setjmp(em.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::memcpy(message, em.message, JMSG_LENGTH_MAX);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buf, size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before. Quality and the JFIF
  // flag come after, or the defaults would replace them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg advances next_scanline itself. The offset is worked out in size_t because a picture
    // of 65500x65500 has far more bytes than an int can count.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * size_t(width) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A state of 0 would stay 0 for ever. The callers add a constant to the scaled seed, so seed 0
// starts from 1 or 7.
uint32_t xorshift(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Offset of the start-of-scan marker, found by walking the segments; 0 when
// there is none.
size_t startOfScan(const std::vector<uint8_t>& jpeg) {
  // Starts after the two-byte start marker. A segment takes its two marker bytes plus a length
  // that counts itself: length 132 moves on by 134. A length that points past the end stops the
  // loop, and the result is 0, which no real find can be.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xDA) return at;
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  return 0;
}

// Where the stored pixel (x, y) lands in the upright picture.
void uprightOf(int x, int y, int sw, int sh, int orientation, int& ux, int& uy) {
  // For 5 to 8 the upright picture is sh wide and sw high. With orientation 6 and 400x300 stored,
  // (0, 0) lands at (299, 0), the top right, and (0, 299) at (0, 0). Orientations 0 and 1 change
  // nothing.
  ux = x, uy = y;
  switch (orientation) {
    case 2: ux = sw - 1 - x; break;
    case 3: ux = sw - 1 - x; uy = sh - 1 - y; break;
    case 4: uy = sh - 1 - y; break;
    case 5: ux = y; uy = x; break;
    case 6: ux = sh - 1 - y; uy = x; break;
    case 7: ux = sh - 1 - y; uy = sw - 1 - x; break;
    case 8: ux = y; uy = sw - 1 - x; break;
    default: break;
  }
}

// Paints the red and blue corner blocks of the upright picture.
void paintMarkers(std::vector<uint8_t>& rgb, int sw, int sh, int orientation) {
  const bool sideways = orientation >= 5 && orientation <= 8;
  const int uw = sideways ? sh : sw, uh = sideways ? sw : sh;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      int ux, uy;
      uprightOf(x, y, sw, sh, orientation, ux, uy);
      // For an upright 400x300 the blocks fill rows 0 to 74, red in columns 0 to 99 and blue in
      // 300 to 399. A picture less than 4 pixels wide or high gets none.
      if (uy >= uh / 4) continue;
      uint8_t* p = &rgb[(size_t(y) * size_t(sw) + size_t(x)) * 3];
      if (ux < uw / 4) {
        p[0] = 220, p[1] = 30, p[2] = 30;
      } else if (ux >= uw - uw / 4) {
        p[0] = 30, p[1] = 60, p[2] = 220;
      }
    }
  }
}

// Paints three discs of the photo's own below the markers, where the seed
// puts them, in colours neither red nor blue: so that no two photos of a set
// show one picture (the album joins a photo and its re-saves by their
// pictures), and the markers stay the only red and blue.
void paintDiscs(std::vector<uint8_t>& rgb, int sw, int sh, int orientation, uint32_t seed) {
  static const uint8_t palette[][3] = {{40, 40, 40}, {230, 210, 60}, {240, 240, 240}, {120, 80, 40}, {60, 160, 70}};
  const bool sideways = orientation >= 5 && orientation <= 8;
  const int uw = sideways ? sh : sw, uh = sideways ? sw : sh;
  uint32_t rng = seed * 2246822519u + 7;
  struct Disc {
    double cx, cy, r;
    const uint8_t* colour;
  } discs[3];
  // All values come from one random sequence, so changing the order or number of draws changes
  // every picture. Centres lie from 0.1 to 0.9 across and 0.35 to 0.9 down; radii run from 0.06 to
  // 0.14.
  for (Disc& d : discs) {
    d.cx = 0.1 + 0.8 * (xorshift(rng) % 1000) / 1000.0;
    d.cy = 0.35 + 0.55 * (xorshift(rng) % 1000) / 1000.0;
    d.r = 0.06 + 0.08 * (xorshift(rng) % 1000) / 1000.0;
    d.colour = palette[xorshift(rng) % 5];
  }
  const double side = std::min(uw, uh);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      int ux, uy;
      uprightOf(x, y, sw, sh, orientation, ux, uy);
      for (const Disc& d : discs) {
        // Dividing both distances by the shorter side keeps the discs round: radius 0.1 is 30
        // pixels in 400x300. The 0.5 measures from the pixel's centre. Where discs overlap, the
        // later one wins.
        const double dx = (ux + 0.5 - d.cx * uw) / side, dy = (uy + 0.5 - d.cy * uh) / side;
        if (dx * dx + dy * dy < d.r * d.r) {
          uint8_t* p = &rgb[(size_t(y) * size_t(sw) + size_t(x)) * 3];
          p[0] = d.colour[0], p[1] = d.colour[1], p[2] = d.colour[2];
        }
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> markedPicture(int sw, int sh, int orientation, uint32_t seed) {
  const bool sideways = orientation >= 5 && orientation <= 8;
  const int uw = sideways ? sh : sw, uh = sideways ? sw : sh;
  // From 0 to 59, so seed 1 gives 37 and seed 2 gives 14. Even with the largest tint the red below
  // stays under 180, and the other channels under 230, so no clamping is needed.
  const int tint = int(seed * 37 % 60);
  std::vector<uint8_t> rgb(size_t(sw) * size_t(sh) * 3);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      int ux, uy;
      uprightOf(x, y, sw, sh, orientation, ux, uy);
      uint8_t* p = &rgb[(size_t(y) * size_t(sw) + size_t(x)) * 3];
      p[0] = uint8_t(60 + tint + 60 * uy / uh);
      p[1] = uint8_t(130 + 100 * ux / uw);
      p[2] = uint8_t(100 + 60 * (uh - uy) / uh);
    }
  }
  paintDiscs(rgb, sw, sh, orientation, seed);
  // Must come last: a disc centred at 0.35 with radius 0.14 reaches up into the top quarter and
  // would cover part of a marker.
  paintMarkers(rgb, sw, sh, orientation);
  return rgb;
}

// Sky and ground follow the stored rows whatever the orientation; only the discs and markers are
// turned.
std::vector<uint8_t> naturalPicture(int w, int h, int orientation, uint32_t seed) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  uint32_t rng = seed * 2654435761u + 1;
  // A sky above, ground below, the horizon wandering by a slow wave.
  std::vector<int> horizon(size_t(w), 0);
  const double phase = (seed % 17) * 0.37;
  for (int x = 0; x < w; ++x) {
    // The two waves together move the line by at most 0.11 of the height, so with h = 3000 it
    // stays between rows 1020 and 1680.
    horizon[size_t(x)] = int(h * (0.45 + 0.08 * std::sin(phase + 6.0 * x / w) + 0.03 * std::sin(phase * 3 + 23.0 * x / w)));
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &rgb[size_t(y) * size_t(w) * 3];
    for (int x = 0; x < w; ++x) {
      // From -8 to 8, and the same for all three channels, so it changes brightness rather than
      // hue.
      const int noise = int(xorshift(rng) % 17) - 8;
      int r, g, b;
      if (y < horizon[size_t(x)]) {
        // At row 1000 of 3000 t is 85, which gives 118, 161, 213 before the noise.
        const int t = 255 * y / h;
        r = 90 + t / 3, g = 140 + t / 4, b = 230 - t / 5;
      } else {
        const int t = 255 * (y - horizon[size_t(x)]) / h;
        r = 70 + t / 2 + 30 * x / w, g = 110 + t / 4, b = 40 + t / 6;
      }
      row[x * 3] = clamp8(r + noise);
      row[x * 3 + 1] = clamp8(g + noise);
      row[x * 3 + 2] = clamp8(b + noise);
    }
  }
  paintDiscs(rgb, w, h, orientation, seed);
  paintMarkers(rgb, w, h, orientation);
  return rgb;
}

bool encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality, bool jfif,
                std::vector<uint8_t>& out, std::string& err) {
  // Null makes jpeg_mem_dest allocate the buffer with malloc, which is why it is released with
  // free. The bytes are copied into out before that.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = "";
  const bool ok = compress(rgb.data(), width, height, quality, jfif, &buf, &size, message);
  if (ok) out.assign(buf, buf + size);
  std::free(buf);
  if (!ok) err = std::string("JPEG encoding failed: ") + message;
  return ok;
}

bool sampleFileBytes(const Sample& s, bool natural, int quality, uint32_t seed, std::vector<uint8_t>& out,
                     std::string& err) {
  const std::vector<uint8_t> rgb =
      natural ? naturalPicture(s.width, s.height, s.orientation, seed) : markedPicture(s.width, s.height, s.orientation, seed);
  // A null make means no EXIF block at all; an empty one still gets a block. The JFIF header is
  // written only in the first case.
  const bool withExif = s.camera.make != nullptr;
  std::vector<uint8_t> jpeg;
  if (!encodeJpeg(rgb, s.width, s.height, quality, !withExif, jpeg, err)) return false;

  out.clear();
  std::vector<uint8_t> exif;
  if (withExif) {
    ExifFields f;
    f.bigEndian = s.camera.bigEndian;
    f.make = s.camera.make;
    f.model = s.camera.model;
    f.orientation = s.orientation;
    f.dateTime = s.dateTime;
    f.dateTimeOriginal = s.taken;
    f.hasGps = s.gps.set;
    f.latitude = s.gps.latitude;
    f.longitude = s.gps.longitude;
    f.hasAltitude = s.gps.hasAltitude;
    f.altitude = s.gps.altitude;
    exif = buildExifSegment(f);
  }
  // Without EXIF the middle part is empty and the result is the JPEG unchanged.
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);  // SOI
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());

  switch (s.damage) {
    // Needs a sample with a camera, since the sum counts on a segment of at least 4 bytes. A
    // segment of 204 bytes has a payload of 200, so the file is cut to 2 + 4 + 100 = 106 bytes.
    case Damage::kCutInExif:
      // Half of the EXIF payload: marker, length, signature and part of the TIFF.
      out.resize(2 + 4 + (exif.size() - 4) / 2);
      break;
    case Damage::kCutBeforeScan: {
      // Searched in out, not jpeg, because the EXIF block has moved the scan back. The cut drops
      // the scan marker and all after it; the frame header with the picture size stays.
      const size_t sos = startOfScan(out);
      if (sos == 0) {
        err = "no start of scan in " + s.relPath;
        return false;
      }
      out.resize(sos);
      break;
    }
    case Damage::kNone:
      break;
  }
  return true;
}

bool writeSampleFile(const std::string& outDir, const Sample& s, const std::vector<uint8_t>& bytes,
                     std::string& err) {
  namespace fs = std::filesystem;
  const fs::path path = fs::u8path(outDir) / fs::u8path(s.relPath);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    err = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closed before the check, so a failed flush is seen, and before the time is set, since a
    // later write would change it again.
    f.close();
    if (!f) {
      err = "cannot write " + path.string();
      return false;
    }
  }
  std::tm tm{};
  if (std::sscanf(s.mtime.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6) {
    err = "bad file time for " + s.relPath + ": " + s.mtime;
    return false;
  }
  // tm counts years from 1900 and months from 0, so 2025-12 becomes 125 and 11. The -1 lets mktime
  // decide whether summer time applied on that date.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // Access and modification time get the same value.
  utimbuf times{t, t};
  if (t == std::time_t(-1) || utime(path.c_str(), &times) != 0) {
    err = "cannot set the file time of " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool writeOtherFile(const std::string& outDir, const OtherFile& o, std::string& err) {
  std::vector<uint8_t> bytes;
  if (o.jpeg) {
    // Size, orientation and seed are fixed, so all these JPEGs show the same picture.
    if (!encodeJpeg(markedPicture(160, 120, 1, 7), 160, 120, 80, true, bytes, err)) return false;
  } else {
    const std::string text = "爸爸的照片备份。\n相机的照片按年份放好了，手机的在 2015/手机。\n";
    bytes.assign(text.begin(), text.end());
  }
  Sample s{o.relPath, {nullptr, nullptr, false}, "", 0, {}, 0, 0, "2025-12-20 20:00:00"};
  return writeSampleFile(outDir, s, bytes, err);
}

}  // namespace samplephotos
