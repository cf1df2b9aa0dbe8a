#pragma once
// JPEG files made in code for the tests: small pictures, encoded by the one
// encoder of the kit in the codings photos come in, and edits of their bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jpegcodec.h"

enum class Coding { Ycc420, Ycc422, Ycc444, Gray, CmykAdobe, Progressive420, Restart420, ProgressiveGray };

struct Rgb {
  uint8_t r, g, b;
};

// A picture of w x h pixels, colour per pixel from fn(x, y).
template <typename Fn>
Picture makePicture(int w, int h, Fn fn) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c = fn(x, y);
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
  }
  return p;
}

// Deterministic noise, so that every sampled pixel differs from its neighbours.
Picture noisePicture(int w, int h, uint32_t seed);

// Encodes pic as a JPEG file of the given coding. For CMYK the picture's red,
// green and blue become cyan, magenta and yellow ink (255 - value) with no
// black, stored inverted the way Adobe stores it: the stored bytes are the RGB.
std::string encodeFixture(const Picture& pic, Coding coding, int quality = 95);

// One scan of a scan script: the components it covers (0 luminance, 1 and 2
// chrominance), its band of coefficients and its successive approximation.
struct ScanSpec {
  std::vector<int> components;
  int ss, se, ah, al;
};

// What encodeFixture can do beyond its codings: a scan script of its own
// (empty: the coding's) and arithmetic instead of Huffman coding.
struct FixtureOptions {
  std::vector<ScanSpec> scans;
  bool arithmetic = false;
};
std::string encodeFixture(const Picture& pic, Coding coding, int quality, const FixtureOptions& options);

// A baseline RGB JPEG file's bytes (YCbCr 4:2:0), w x h at the given quality,
// without EXIF; pixel(x, y) gives each pixel's red, green and blue.
using PixelFn = std::function<std::array<uint8_t, 3>(int x, int y)>;
std::string testJPEG(int w, int h, const PixelFn& pixel, int quality = 90);

// Where the entropy-coded data of a file's scan n (0 for the first) ends: at
// the first marker after it other than a restart marker; npos when the file
// has no such scan.
size_t scanDataEnd(const std::string& jpeg, int n);

const uint8_t* rgbAt(const Picture& p, int x, int y);

// A copy of jpeg with the frame's declared size replaced.
std::string withDeclaredSize(std::string jpeg, int w, int h, bool progressive);

// A flat grey progressive picture of w x h, its two scans (the DC values, then
// every AC coefficient as runs of empty blocks) written without an encoder, so
// that a picture of any size costs about a bit a block and no memory to make.
std::string flatProgressiveGray(int w, int h);
// The same in colour (mid grey as YCbCr 4:2:0, each component's bands in a
// scan of its own).
std::string flatProgressiveColour(int w, int h);
