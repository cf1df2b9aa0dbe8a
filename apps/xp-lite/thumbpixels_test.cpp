/*
 * Checks the thumbnail sampling from several sides: the size chosen, the average of nine samples
 * per pixel, the turning for each orientation, and equality with a plain reference. orientedThumb
 * samples a picture held in memory and thumbFromFile samples rows as a JPEG is decoded. Both use
 * the same sampler, so their agreement proves only the row handling; the rule itself is held by
 * referenceThumb and by pictures whose result can be worked out by hand. Comparisons are exact
 * except where original colours have passed through lossy JPEG coding.
 */
#include "thumbpixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

#include "platform.h"
#include "testjpeg.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"

namespace {

// Four bytes a pixel, row after row. Nothing checks the range, and the pointer lasts only as long
// as the image's bytes stay where they are.
const uint8_t* rgbaAt(const ThumbImage& t, int x, int y) {
  return &t.rgba[(static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x)) * 4];
}

}  // namespace

// The shorter side is scaled, rounded by adding 0.5 and cutting, and kept at 1 or more: 1000 x 2
// gives 2 * 168 / 1000 + 0.5 = 0.836, cut to 0 and raised to 1. Orientations 0 and 9 count as
// upright.
TEST(ThumbPixels, SizesFollowTheUprightPictureWithTheLongerSideAt168) {
  struct Case {
    int w, h, orientation;
    int tw, th;
  } cases[] = {
      {4000, 3000, 1, 168, 126}, {3000, 4000, 1, 126, 168},  // 126.5 has the whole part 126
      {4000, 3000, 6, 126, 168}, {4000, 3000, 8, 126, 168}, {4000, 3000, 5, 126, 168},
      {4000, 3000, 3, 168, 126}, {4000, 2250, 1, 168, 95},   // 94.5 + 0.5 = 95
      {100, 50, 1, 168, 84},     {500, 500, 1, 168, 168},    {1000, 2, 1, 168, 1},
      {2, 1000, 7, 168, 1},      {4000, 3000, 9, 168, 126},  {4000, 3000, 0, 168, 126},
      {1, 1, 1, 168, 168},
  };
  for (const Case& c : cases) {
    Picture pic;
    pic.width = c.w;
    pic.height = c.h;
    // One even colour makes the average independent of where the samples fall: 9 * 200 / 9 = 200.
    pic.rgb.assign(static_cast<size_t>(c.w) * static_cast<size_t>(c.h) * 3, 200);
    ThumbImage t = orientedThumb(pic, c.orientation, kThumbBox);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h << " o" << c.orientation;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h << " o" << c.orientation;
    ASSERT_EQ(t.rgba.size(), static_cast<size_t>(c.tw) * static_cast<size_t>(c.th) * 4);
    EXPECT_EQ(t.rgba[0], 200);
    EXPECT_EQ(t.rgba[3], 255);
  }
  Picture empty;
  EXPECT_EQ(orientedThumb(empty, 1, kThumbBox).width, 0);
  empty.width = 5;  // a size without pixels behind it is no picture either
  empty.height = 5;
  // 5 x 5 needs 75 bytes and there are none, so orientedThumb gives up before it reads a row.
  EXPECT_EQ(orientedThumb(empty, 1, kThumbBox).width, 0);
}

// At equal size the samples lie a third of a pixel either side of the centre: for column j at j +
// 0.17, j + 0.5 and j + 0.83. All are cut to j, so the nine samples read one pixel and the average
// returns it unchanged.
TEST(ThumbPixels, A168x126PictureIsItsOwnThumbnail) {
  Picture pic = noisePicture(168, 126, 1);
  ThumbImage t = orientedThumb(pic, 1, kThumbBox);
  ASSERT_EQ(t.width, 168);
  ASSERT_EQ(t.height, 126);
  for (int y = 0; y < 126; ++y) {
    for (int x = 0; x < 168; ++x) {
      const uint8_t* a = rgbAt(pic, x, y);
      const uint8_t* b = rgbaAt(t, x, y);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && b[3] == 255) << x << "," << y;
    }
  }
}

TEST(ThumbPixels, HalvingAveragesNineSamplesInsideEachTwoByTwoBlock) {
  // Every 2 x 2 block has its own colour, each block's neighbours differ from
  // it: a sample outside a pixel's own block would change the average.
  Picture blocks = noisePicture(168, 126, 2);
  // Halving puts the samples for column j near 2j + 0.33, 2j + 1 and 2j + 1.67. They read only
  // columns 2j and 2j + 1, whichever side of the border the middle one falls, and rows behave the
  // same way.
  Picture pic = makePicture(336, 252, [&](int x, int y) {
    const uint8_t* b = rgbAt(blocks, x / 2, y / 2);
    return Rgb{b[0], b[1], b[2]};
  });
  ThumbImage t = orientedThumb(pic, 1, kThumbBox);
  ASSERT_EQ(t.width, 168);
  ASSERT_EQ(t.height, 126);
  for (int i = 0; i < 126; ++i) {
    for (int j = 0; j < 168; ++j) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rgbaAt(t, j, i)[k], rgbAt(blocks, j, i)[k]) << j << "," << i;
    }
  }
}

TEST(ThumbPixels, SamplesOnPixelBordersFallWhereDoubleArithmeticPutsThem) {
  // Halving 336 columns, the centre of thumbnail column j is (j + 0.5) / 168 * 336,
  // which for these columns comes out just below 2j + 1 in 64-bit arithmetic:
  // their middle sample reads column 2j, not 2j + 1. Even columns are black and
  // odd ones grey 90, so the column's value tells the two apart (30 or 60), on
  // every build and every thread.
  const std::set<int> below = {25, 29, 48, 61, 86, 91, 107, 112};
  Picture pic = makePicture(336, 252, [](int x, int) {
    const uint8_t v = x % 2 ? 90 : 0;
    return Rgb{v, v, v};
  });
  // Sized before the workers start, because each writes its own slot and a growing vector would
  // move the slots under them.
  std::vector<ThumbImage> thumbs(3);
  platform::runWorkers(3, [&](int w) { thumbs[static_cast<size_t>(w)] = orientedThumb(pic, 1, kThumbBox); });
  // The calling thread makes a fourth one. On 32-bit x87 builds the precision is set per thread,
  // so both kinds of thread have to be tried.
  thumbs.push_back(orientedThumb(pic, 1, kThumbBox));
  for (const ThumbImage& t : thumbs) {
    ASSERT_EQ(t.width, 168);
    for (int j = 0; j < 168; ++j) EXPECT_EQ(rgbaAt(t, j, 0)[0], below.count(j) ? 30 : 60) << j;
  }
}

TEST(ThumbPixels, EveryOrientationTurnsTheCornersUpright) {
  // Stored corners: top left red, top right green, bottom left blue, bottom right white.
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  // Four quarters of 32 x 24 pixels, so each corner of the thumbnail samples well inside a single
  // colour.
  Picture pic = makePicture(64, 48, [&](int x, int y) {
    if (y < 24) return x < 32 ? red : green;
    return x < 32 ? blue : white;
  });
  TempFolder t;
  // Full colour resolution and quality 100 keep the coding loss small; the tolerance of 4 below
  // takes up what is left.
  const std::string path = t.write("corners.jpg", encodeFixture(pic, Coding::Ycc444, 100));
  // For orientation 6 the upright top left comes from the stored bottom left, hence blue first.
  // The eight rows are all different, so mixing up two orientations cannot pass.
  struct Case {
    int orientation;
    Rgb tl, tr, bl, br;  // the thumbnail's corners
  } cases[] = {
      {1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
      {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
      {7, white, green, blue, red}, {8, green, white, red, blue},
  };
  for (const Case& c : cases) {
    ThumbImage th;
    ASSERT_TRUE(thumbFromFile(path, c.orientation, kThumbBox, &th).isOk());
    // Enough without an upper limit, since the cases end at 8.
    const bool side = c.orientation >= 5;
    ASSERT_EQ(th.width, side ? 126 : 168) << c.orientation;
    ASSERT_EQ(th.height, side ? 168 : 126) << c.orientation;
    const struct {
      int x, y;
      Rgb want;
      const char* name;
    } corners[] = {{0, 0, c.tl, "top left"},
                   {th.width - 1, 0, c.tr, "top right"},
                   {0, th.height - 1, c.bl, "bottom left"},
                   {th.width - 1, th.height - 1, c.br, "bottom right"}};
    for (const auto& k : corners) {
      const uint8_t* px = rgbaAt(th, k.x, k.y);
      EXPECT_NEAR(px[0], k.want.r, 4) << "orientation " << c.orientation << " " << k.name;
      EXPECT_NEAR(px[1], k.want.g, 4) << "orientation " << c.orientation << " " << k.name;
      EXPECT_NEAR(px[2], k.want.b, 4) << "orientation " << c.orientation << " " << k.name;
    }
  }
}

// The sampling rule written out pixel by pixel, straight from its definition,
// with no tables: what the planned sampling must give bit for bit. On the
// 32-bit x87 build the double arithmetic is pinned to 53 bits here as well.
static ThumbImage referenceThumb(const Picture& pic, int orientation, int box) {
#if defined(_WIN32) && defined(__i386__) && !defined(__SSE2_MATH__)
  // A call with a mask of 0 only reads the control word. The precision is put back by hand at the
  // end, so a return added in between would leave this thread's setting changed.
  const unsigned oldControl = _controlfp(0, 0);
  _controlfp(_PC_53, _MCW_PC);
#endif
  const int srcW = pic.width, srcH = pic.height;
  const bool side = orientation >= 5 && orientation <= 8;
  const int ow = side ? srcH : srcW, oh = side ? srcW : srcH;
  ThumbImage t;
  if (ow < oh) {
    t.height = box;
    t.width = std::max(1, static_cast<int>(static_cast<double>(ow) * box / oh + 0.5));
  } else {
    t.width = box;
    t.height = std::max(1, static_cast<int>(static_cast<double>(oh) * box / ow + 0.5));
  }
  // Held at 1 or more, so that in an enlarged picture the samples still lie a third of a source
  // pixel apart instead of crowding together.
  const double sx = std::max(1.0, static_cast<double>(srcW) / t.width);
  const double sy = std::max(1.0, static_cast<double>(srcH) / t.height);
  t.rgba.resize(static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * 4);
  for (int i = 0; i < t.height; ++i) {
    for (int j = 0; j < t.width; ++j) {
      // The order of operations matches the plan's: divide first, then flip, then multiply by the
      // source side. Another order could round differently and move a borderline sample to the
      // next pixel.
      const double u = (j + 0.5) / t.width, v = (i + 0.5) / t.height;
      double fx = u, fy = v;
      // u and v are positions in the upright picture, fx and fy in the stored one. For 6, the
      // upright top left (u and v near 0) gives fx near 0 and fy near 1, the stored bottom left.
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
      const double cx = fx * srcW, cy = fy * srcH;
      unsigned sum[3] = {0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // The limits matter when enlarging. For 50 columns the last centre is 167.5 / 168 * 50 =
          // 49.85, and a third more is 50.18, cut to 50 and held to 49.
          const int x = std::min(std::max(static_cast<int>(dx * sx / 3 + cx), 0), srcW - 1);
          const int y = std::min(std::max(static_cast<int>(dy * sy / 3 + cy), 0), srcH - 1);
          for (int k = 0; k < 3; ++k) sum[k] += rgbAt(pic, x, y)[k];
        }
      }
      uint8_t* out = &t.rgba[(static_cast<size_t>(i) * static_cast<size_t>(t.width) + static_cast<size_t>(j)) * 4];
      // Whole division drops the remainder, as the sampler does; rounding here would differ by 1
      // in many pixels.
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(sum[k] / 9);
      out[3] = 255;
    }
  }
#if defined(_WIN32) && defined(__i386__) && !defined(__SSE2_MATH__)
  _controlfp(oldControl, _MCW_PC);
#endif
  return t;
}

// 337 x 2 gives a thumbnail of 168 x 1, or 1 x 168 on its side: 2 * 168 / 337 + 0.5 is about
// 1.497, cut to 1.
TEST(ThumbPixels, SamplingEqualsThePixelByPixelRuleForEveryOrientation) {
  // Shrunk both ways, enlarged, and a one-row strip; sides of every parity.
  const struct {
    int w, h;
  } sizes[] = {{1003, 757}, {757, 1003}, {50, 37}, {337, 2}};
  uint32_t seed = 40;
  for (const auto& s : sizes) {
    Picture pic = noisePicture(s.w, s.h, ++seed);
    // 0 and 9 lie outside the EXIF range of 1 to 8, and both sides must treat them as upright.
    for (int orientation = 0; orientation <= 9; ++orientation) {
      ThumbImage want = referenceThumb(pic, orientation, kThumbBox);
      ThumbImage got = orientedThumb(pic, orientation, kThumbBox);
      EXPECT_EQ(got.width, want.width) << s.w << "x" << s.h << " orientation " << orientation;
      EXPECT_EQ(got.height, want.height) << s.w << "x" << s.h << " orientation " << orientation;
      EXPECT_TRUE(got.rgba == want.rgba) << s.w << "x" << s.h << " orientation " << orientation;
    }
  }
}

TEST(ThumbPixels, RowByRowDecodingGivesTheThumbnailOfTheWholeDecodedPicture) {
  // The fast path skips rows no sample reads and keeps only sampled pixels; it
  // must give exactly what sampling the fully decoded picture gives.
  TempFolder t;
  struct Case {
    int w, h;
    Coding coding;
  } cases[] = {
      {1003, 757, Coding::Ycc420}, {757, 1003, Coding::Ycc422}, {640, 480, Coding::Ycc444},
      {999, 333, Coding::Gray},    {401, 307, Coding::CmykAdobe}, {1003, 757, Coding::Progressive420},
      {100, 50, Coding::Ycc420},   {168, 126, Coding::Ycc420},
  };
  // Serves as file name and noise seed, so each case has its own file and its own picture.
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string path =
        t.write(format("f%d.jpg", n), encodeFixture(noisePicture(c.w, c.h, static_cast<uint32_t>(n)), c.coding, 90));
    Picture pic;
    ASSERT_TRUE(openJPEG(path, &pic).isOk()) << path;
    ASSERT_EQ(pic.width, c.w);
    ASSERT_EQ(pic.height, c.h);
    // For 1003 x 757 the thumbnail's short side is 127, so at most 381 of the 757 stored rows are
    // read in any orientation. 100 x 50 is enlarged instead, and one stored row then feeds several
    // rows of the result.
    for (int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
      ThumbImage fast;
      ASSERT_TRUE(thumbFromFile(path, orientation, kThumbBox, &fast).isOk());
      ThumbImage whole = orientedThumb(pic, orientation, kThumbBox);
      EXPECT_EQ(fast.width, whole.width);
      EXPECT_EQ(fast.height, whole.height);
      // No tolerance is needed although JPEG loses detail, because both pictures come from
      // decoding the same file.
      EXPECT_TRUE(fast.rgba == whole.rgba) << c.w << "x" << c.h << " coding " << static_cast<int>(c.coding)
                                           << " orientation " << orientation;
    }
  }
}
