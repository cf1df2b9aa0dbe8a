#include "resaves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"
#include "thumbs.h"

namespace {

// A scene as a camera might take it: sky, a textured field, a house, a red
// ball and a dark figure. shift moves the ball and the figure (a burst), pan
// the whole view (a minute later); gamma below 1 lifts the shadows (an HDR
// twin); stamp draws an orange date into the lower right corner.
struct Scene {
  double shift = 0, pan = 0, gamma = 1;
  bool stamp = false;
  bool flat = false;      // one blue
  bool halfGrey = false;  // the lower half grey, as a damaged file decodes
};

Rgb sceneAt(const Scene& s, double u, double v) {
  if (s.flat) return {40, 90, 200};
  if (s.halfGrey && v > 0.5) return {128, 128, 128};
  u += s.pan;
  double r, g, b;
  if (v < 0.5) {
    r = 90 + 90 * v, g = 140 + 70 * v, b = 225;
  } else {
    r = 100 + 35 * std::sin(u * 23), g = 125 + 30 * std::sin(v * 17 + u * 9), b = 60 + 20 * std::sin(u * 41);
  }
  if (u > 0.58 && u < 0.82 && v > 0.3 && v < 0.68) r = 215, g = 190, b = 120;          // the house
  if (u > 0.64 && u < 0.7 && v > 0.4 && v < 0.5) r = 40, g = 50, b = 70;              // its window
  const double bu = u - (0.28 + s.shift), bv = v - 0.7;
  if (bu * bu + bv * bv < 0.011) r = 200, g = 30, b = 35;                               // the ball
  const double fu = (u - (0.45 + 2 * s.shift)) / 0.05, fv = (v - 0.62) / 0.2;
  if (fu * fu + fv * fv < 1) r = 30, g = 28, b = 35;                                     // the figure
  if (s.stamp && u - s.pan > 0.7 && u - s.pan < 0.95 && v > 0.88 && v < 0.95) {
    // Seven-segment digits: every other stroke lit.
    const int cell = static_cast<int>((u - s.pan - 0.7) / 0.025);
    const bool stroke = std::fmod(u - s.pan, 0.025) < 0.006 || (cell % 2 == 0 && std::fmod(v, 0.035) < 0.008);
    if (stroke) r = 255, g = 140, b = 0;
  }
  auto tone = [&](double c) {
    c = std::min(255.0, std::max(0.0, c));
    return static_cast<uint8_t>(std::lround(255 * std::pow(c / 255, s.gamma)));
  };
  return {tone(r), tone(g), tone(b)};
}

// The scene as a w x h picture; on its side (turned a quarter to the left,
// as a camera held upright stores it with orientation 6) when lying.
Picture scenePicture(const Scene& s, int w, int h, bool lying) {
  if (!lying) return makePicture(w, h, [&](int x, int y) { return sceneAt(s, (x + 0.5) / w, (y + 0.5) / h); });
  // Stored h x w: stored (x, y) shows upright (y, h - 1 - x) of a w x h picture.
  return makePicture(h, w, [&](int x, int y) { return sceneAt(s, (y + 0.5) / w, (h - 0.5 - x) / h); });
}

// One file of a fixture: the scene, how large it is stored and at what
// quality, its orientation, its EXIF time (none when 0).
struct Shot {
  Scene scene;
  int width = 1600, height = 1200;
  int quality = 92;
  bool lying = false;  // stored on its side
  int orientation = 1;
  int64_t exifTime = 0;
};

ResaveCandidate candidateFor(const TempFolder& t, const std::string& name, const Shot& shot) {
  const Picture pic = scenePicture(shot.scene, shot.width, shot.height, shot.lying);
  const std::string path = t.write(name, encodeFixture(pic, Coding::Ycc420, shot.quality));
  ThumbImage img;
  EXPECT_TRUE(thumbFromFile(path, shot.orientation, kThumbBox, &img).isOk());
  Photo p;
  p.Sig = signatureOf(img);
  p.ThumbWidth = img.width;
  p.ThumbHeight = img.height;
  if (shot.exifTime != 0) {
    p.TakenSource = "exif";
    p.TakenAt.unix = shot.exifTime;
  } else {
    p.TakenSource = "mtime";
  }
  return candidateOf(p);
}

constexpr int64_t kTaken = 1425200000;

TEST(Resaves, EachPairJoinsOrNotAsTheRuleSays) {
  Shot original;
  original.exifTime = kTaken;
  auto resave = [&](int w, int q, bool exif) {
    Shot s = original;
    s.width = w;
    s.height = w * 3 / 4;
    s.quality = q;
    s.exifTime = exif ? kTaken : 0;
    return s;
  };
  Shot upright = original;  // stored on its side, shown upright by its orientation
  upright.lying = true;
  upright.orientation = 6;
  Shot stripped = upright;  // its EXIF gone, the pixels not turned
  stripped.orientation = 1;
  stripped.exifTime = 0;
  stripped.width = 1280, stripped.height = 960, stripped.quality = 75;
  Shot burst = original;
  burst.scene.shift = 0.03;
  Shot stamped = original;
  stamped.scene.stamp = true;
  stamped.exifTime = 0;
  Shot later = original;
  later.scene.pan = 0.06;
  later.exifTime = kTaken + 60;
  Shot laterNoExif = later;
  laterNoExif.exifTime = 0;
  Shot hdr = original;
  hdr.scene.gamma = 0.6;
  Shot flat = original;
  flat.scene.flat = true;
  Shot flatResave = resave(800, 75, false);
  flatResave.scene.flat = true;
  Shot damaged = resave(1280, 75, false);
  damaged.scene.halfGrey = true;
  Shot wrongClock = resave(1280, 75, true);
  wrongClock.exifTime = kTaken + 10;
  Shot sameSecond = resave(1280, 75, true);
  sameSecond.exifTime = kTaken + 2;

  struct Case {
    const char* what;
    Shot a, b;
    bool joined;
  } cases[] = {
      {"re-saved at 1280 px, quality 72, EXIF gone", original, resave(1280, 72, false), true},
      {"re-saved at 800 px, quality 70, EXIF gone", original, resave(800, 70, false), true},
      {"re-saved at 1280 px with its EXIF", original, resave(1280, 78, true), true},
      {"re-saved at 800 px with its EXIF 2 s off", original, sameSecond, true},
      {"stripped of EXIF without turning its pixels", upright, stripped, true},
      {"the same picture, EXIF times 10 s apart", original, wrongClock, false},
      {"two burst frames of one second", original, burst, false},
      {"a date stamp drawn into a corner", original, stamped, false},
      {"one scene a minute apart", original, later, false},
      {"one scene a minute apart, EXIF gone from one", original, laterNoExif, false},
      {"a photo and its HDR twin", original, hdr, false},
      {"a flat picture and its re-save", flat, flatResave, false},
      {"a flat picture and a half-grey damaged photo", flat, damaged, false},
      {"a half-grey damaged photo and the photo", original, damaged, false},
  };
  TempFolder t;
  for (const Case& c : cases) {
    const ResaveCandidate a = candidateFor(t, "a.jpg", c.a), b = candidateFor(t, "b.jpg", c.b);
    const int o = resaveOrientation(a, b);
    EXPECT_EQ(o >= 0, c.joined) << c.what << ": orientation " << o;
    // The rule is the same both ways round.
    EXPECT_EQ(resaveOrientation(b, a) >= 0, c.joined) << c.what << ", the other way round";
  }
  // Only a transform that swaps rows and columns matches the stripped copy.
  const int o = resaveOrientation(candidateFor(t, "a.jpg", upright), candidateFor(t, "b.jpg", stripped));
  EXPECT_TRUE(o >= 0 && (o & 4) != 0) << o;
}

// A grey grid of smooth random content.
Signature randomSignature(std::mt19937& rng) {
  Signature s;
  s.made = true;
  std::uniform_real_distribution<double> d(0, 6.283);
  const double p1 = d(rng), p2 = d(rng), p3 = d(rng), f1 = 1 + d(rng) / 2, f2 = 1 + d(rng) / 2;
  for (int y = 0; y < kSignatureSide; ++y) {
    for (int x = 0; x < kSignatureSide; ++x) {
      const double v = 128 + 50 * std::sin(f1 * x / 3.0 + p1) + 40 * std::cos(f2 * y / 3.0 + p2) +
                       25 * std::sin((x + y) / 4.0 + p3);
      s.grey[y * kSignatureSide + x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
  }
  return s;
}

// The picture transformed as transformed() transforms a grid.
ThumbImage transformedImage(const ThumbImage& img, int o) {
  ThumbImage out;
  out.width = o & 4 ? img.height : img.width;
  out.height = o & 4 ? img.width : img.height;
  out.rgba.resize(img.rgba.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int mx = o & 1 ? out.width - 1 - x : x, my = o & 2 ? out.height - 1 - y : y;
      const int sx = o & 4 ? my : mx, sy = o & 4 ? mx : my;
      for (int c = 0; c < 4; ++c) {
        out.rgba[(static_cast<size_t>(y) * out.width + x) * 4 + c] = img.rgba[(static_cast<size_t>(sy) * img.width + sx) * 4 + c];
      }
    }
  }
  return out;
}

// Each pixel counts with the part of it inside a block: a turned or mirrored
// thumbnail gives exactly the turned or mirrored grid, whatever its size.
TEST(Resaves, ATransformedThumbnailGivesTheTransformedSignature) {
  std::mt19937 rng(29);
  for (const auto& size : std::vector<std::pair<int, int>>{{168, 126}, {126, 168}, {168, 95}, {23, 168}, {7, 5}, {1, 1}}) {
    ThumbImage img;
    img.width = size.first;
    img.height = size.second;
    img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
    for (uint8_t& v : img.rgba) v = static_cast<uint8_t>(rng());
    const Signature s = signatureOf(img);
    ASSERT_TRUE(s.made);
    for (int o = 0; o < kOrientations; ++o) {
      EXPECT_EQ(signatureBytes(signatureOf(transformedImage(img, o))), signatureBytes(transformed(s, o)))
          << size.first << "x" << size.second << " orientation " << o;
    }
  }
  // A flat thumbnail gives its grey in every block.
  ThumbImage grey;
  grey.width = 168;
  grey.height = 126;
  grey.rgba.assign(168 * 126 * 4, 77);
  EXPECT_EQ(signatureBytes(signatureOf(grey)), std::string(kSignatureCells, 77));
  EXPECT_FALSE(signatureOf(ThumbImage()).made);
}

TEST(Resaves, TheKeysOfEachOrientationAreThoseOfTheTransformedPicture) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20; ++n) {
    const Signature s = randomSignature(rng);
    const SignatureKeys k = keysOf(s);
    for (int o = 0; o < kOrientations; ++o) {
      const SignatureKeys t = keysOf(transformed(s, o));
      EXPECT_EQ(t.diff[0], k.diff[o]) << n << " " << o;
      EXPECT_EQ(t.dct[0], k.dct[o]) << n << " " << o;
    }
  }
}

TEST(Resaves, SignatureBytesComeBack) {
  std::mt19937 rng(3);
  const Signature s = randomSignature(rng);
  Signature back;
  ASSERT_TRUE(signatureFromBytes(signatureBytes(s), &back));
  EXPECT_TRUE(back.made);
  EXPECT_EQ(signatureBytes(back), signatureBytes(s));
  for (const std::string& bad : {std::string(), signatureBytes(s).substr(1), signatureBytes(s) + "0"}) {
    EXPECT_FALSE(signatureFromBytes(bad, &back)) << bad.size();
  }
}

// A photo record for findResaves: its signature, pixels, time and source.
std::unique_ptr<Photo> photoOf(int index, const Signature& sig, int width, const char* source, int64_t taken) {
  auto p = std::make_unique<Photo>();
  p->Index = index;
  p->RelPath = format("p%03d.jpg", index);
  p->Sig = sig;
  p->Width = width;
  p->Height = width * 3 / 4;
  p->ThumbWidth = 168;
  p->ThumbHeight = 126;
  p->TakenSource = source;
  p->TakenAt.unix = taken;
  return p;
}

// Brighter by that many grey levels: the hashes stay, the blocks move.
Signature nudged(Signature s, int by) {
  for (uint8_t& g : s.grey) g = static_cast<uint8_t>(std::min(255, g + by));
  return s;
}

// "1 p001.jpg [p003.jpg]" per photo: its number, path and re-saves.
std::vector<std::string> summary(const PhotoList& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) {
    std::string s = format("%d ", p->Index) + p->RelPath;
    if (!p->Resaves.empty()) {
      s += " [";
      for (size_t i = 0; i < p->Resaves.size(); ++i) s += (i ? " " : "") + p->Resaves[i]->RelPath;
      s += "]";
    }
    out.push_back(s);
  }
  return out;
}

TEST(Resaves, TheStandingFileHasTheMostPixelsThenTheStrongestSourceThenTheEarliestTimeThenComesFirst) {
  std::mt19937 rng(11);
  const Signature s = randomSignature(rng), other = randomSignature(rng);
  struct Case {
    const char* what;
    int width2, width3;
    const char* source2;
    int64_t taken2;
    std::vector<std::string> want;
  } cases[] = {
      {"the most pixels, though dated by its file time", 1600, 800, "mtime", kTaken + 900,
       {"1 p002.jpg [p001.jpg p003.jpg]", "2 p004.jpg"}},
      {"as many pixels: the stronger source", 1280, 800, "filename", kTaken - 100,
       {"1 p001.jpg [p002.jpg p003.jpg]", "2 p004.jpg"}},
      {"as many pixels, one source: the earlier time", 1280, 1280, "exif", kTaken - 1,
       {"1 p002.jpg [p001.jpg p003.jpg]", "2 p004.jpg"}},
      {"all alike: the first in scan order", 1280, 1280, "exif", kTaken, {"1 p001.jpg [p002.jpg p003.jpg]", "2 p004.jpg"}},
  };
  for (const Case& c : cases) {
    PhotoList photos;
    photos.push_back(photoOf(1, s, 1280, "exif", kTaken));
    photos.push_back(photoOf(2, nudged(s, 2), c.width2, c.source2, c.taken2));
    photos.push_back(photoOf(3, nudged(s, 3), c.width3, "exif", kTaken));
    photos.push_back(photoOf(4, other, 1280, "exif", kTaken));
    ResaveReport report;
    PhotoList joined = findResaves(std::move(photos), &report);
    EXPECT_EQ(summary(joined), c.want) << c.what;
    EXPECT_EQ(report.resaves, 2) << c.what;
    // Joining again gives the same: the re-saves are taken back in.
    EXPECT_EQ(summary(findResaves(std::move(joined), nullptr)), c.want) << c.what;
  }
}

TEST(Resaves, EveryFileMatchesItsStandingFileItself) {
  std::mt19937 rng(5);
  const Signature s = randomSignature(rng);
  // 2 matches 1 and 3 matches 2, but 3 is too far from 1: no chain through 2.
  PhotoList photos;
  photos.push_back(photoOf(1, s, 1600, "exif", kTaken));
  photos.push_back(photoOf(2, nudged(s, 8), 1280, "mtime", kTaken));
  photos.push_back(photoOf(3, nudged(s, 16), 800, "mtime", kTaken));
  // No signature (no thumbnail): joins nothing, even as a copy of 1's bytes would.
  photos.push_back(photoOf(4, Signature(), 800, "mtime", kTaken));
  EXPECT_EQ(summary(findResaves(std::move(photos), nullptr)),
            (std::vector<std::string>{"1 p001.jpg [p002.jpg]", "2 p003.jpg", "3 p004.jpg"}));
  // The EXIF times of one memory's files all within 2 s, though the standing
  // file has none: 3 contradicts 2, which joined 1 first.
  photos.clear();
  photos.push_back(photoOf(1, s, 1600, "mtime", kTaken));
  photos.push_back(photoOf(2, nudged(s, 1), 1280, "exif", kTaken));
  photos.push_back(photoOf(3, nudged(s, 2), 800, "exif", kTaken + 4));
  EXPECT_EQ(summary(findResaves(std::move(photos), nullptr)),
            (std::vector<std::string>{"1 p001.jpg [p002.jpg]", "2 p003.jpg"}));
}

// The buckets find every pair the whole rule would: the result equals that of
// comparing each file with every standing file before it.
TEST(Resaves, TheBucketsMissNoPair) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<int> cell(0, kSignatureCells - 1), step(-2, 2), orientation(0, 7), copies(0, 2);
  PhotoList photos;
  int index = 0;
  for (int scene = 0; scene < 120; ++scene) {
    const Signature s = randomSignature(rng);
    for (int c = 0, n = copies(rng) + 1; c < n; ++c) {
      Signature v = transformed(s, c == 0 ? 0 : orientation(rng));
      for (int k = 0; k < 8; ++k) {
        uint8_t& g = v.grey[cell(rng)];
        g = static_cast<uint8_t>(std::min(255, std::max(0, g + step(rng))));
      }
      photos.push_back(photoOf(++index, v, 800 + 100 * c, "mtime", kTaken));
      photos.back()->ThumbWidth = photos.back()->ThumbHeight = 126;
    }
  }
  // The same greedy walk with every standing file compared.
  std::vector<const Photo*> byStanding;
  for (const auto& p : photos) byStanding.push_back(p.get());
  std::stable_sort(byStanding.begin(), byStanding.end(),
                   [](const Photo* a, const Photo* b) { return a->Width > b->Width; });
  std::vector<const Photo*> heads;
  std::map<std::string, std::vector<std::string>> want;
  for (const Photo* p : byStanding) {
    const ResaveCandidate c = candidateOf(*p);
    const Photo* home = nullptr;
    for (const Photo* h : heads) {
      if (resaveOrientation(candidateOf(*h), c) >= 0) {
        home = h;
        break;
      }
    }
    if (home) {
      want[home->RelPath].push_back(p->RelPath);
    } else {
      heads.push_back(p);
      want[p->RelPath];
    }
  }
  ResaveReport report;
  PhotoList joined = findResaves(std::move(photos), &report);
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& p : joined) {
    std::vector<std::string>& r = got[p->RelPath];
    for (const auto& x : p->Resaves) r.push_back(x->RelPath);
  }
  for (auto& kv : want) std::sort(kv.second.begin(), kv.second.end());
  EXPECT_EQ(got, want);
  EXPECT_GT(report.resaves, 60);
  EXPECT_EQ(static_cast<int>(joined.size()) + report.resaves, index);
}

// A crowd of look-alikes (one composition, each a little changed in one
// corner): none joins, and the whole rule runs a bounded number of times a
// file, not once for every pair.
TEST(Resaves, ACrowdOfLookAlikesCostsABoundedWorkAFile) {
  std::mt19937 rng(23);
  const Signature s = randomSignature(rng);
  PhotoList photos;
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    Signature v = s;
    // Blocks of two rows, each file its own pair of values 12 levels apart or more.
    v.grey[0] = static_cast<uint8_t>(12 * (i % 20));
    v.grey[1] = static_cast<uint8_t>(12 * (i / 20 % 20));
    photos.push_back(photoOf(i + 1, v, 1280, "mtime", kTaken));
  }
  ResaveReport report;
  const PhotoList joined = findResaves(std::move(photos), &report);
  EXPECT_EQ(report.resaves, 0);
  EXPECT_EQ(joined.size(), static_cast<size_t>(n));
  EXPECT_GT(report.compared, n);
  EXPECT_LE(report.compared, n * kMaxWholeRules);
}

TEST(Resaves, SummaryLine) {
  EXPECT_EQ(resavesSummaryLine(0), "");
  EXPECT_EQ(resavesSummaryLine(3), "  另有 3 个文件是其他照片另存的副本（缩小或重新压缩过），相册中已与原照片合为一张\n");
}

}  // namespace
