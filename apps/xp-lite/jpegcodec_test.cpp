#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpegcodec.h"
#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"

namespace {

// Keeps every fifth row, as the thumbnail decode keeps only the rows its
// samples read: the rows between are skipped, not decoded to pixels.
class SparseSink : public RowSink {
 public:
  static constexpr int kEvery = 5;
  Status start(int width, int, uint64_t) override {
    width_ = width;
    return Status::ok();
  }
  bool wants(int y) const override { return y % kEvery == 0; }
  void row(int, const uint8_t* rgb) override { kept.insert(kept.end(), rgb, rgb + static_cast<size_t>(width_) * 3); }
  std::vector<uint8_t> kept;

 private:
  int width_ = 0;
};

// The rows SparseSink keeps of bytes written to path; none when the decode fails.
std::vector<uint8_t> decodeOf(const std::string& path, const std::string& bytes, Status* st = nullptr) {
  EXPECT_TRUE(platform::writeFile(path, bytes).isOk());
  SparseSink sink;
  DecodeError why;
  Status s = decodeJPEG(path, sink, &why);
  EXPECT_EQ(s.isOk(), why == DecodeError::None) << s.text();
  if (st) *st = s;
  return s.isOk() ? sink.kept : std::vector<uint8_t>();
}

// Where the entropy-coded data of a file's first scan starts: after its
// start-of-scan segment.
size_t firstScanData(const std::string& jpeg) {
  const size_t sos = jpeg.find("\xFF\xDA");
  return sos + 2 + (static_cast<size_t>(static_cast<uint8_t>(jpeg[sos + 2])) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
}

// A restart interval segment (FF DD) of n blocks, placed before the scan.
std::string withRestartInterval(const std::string& jpeg, int n) {
  const size_t sos = jpeg.find("\xFF\xDA");
  return jpeg.substr(0, sos) + std::string("\xFF\xDD\x00\x04", 4) + static_cast<char>(n >> 8) +
         static_cast<char>(n & 0xFF) + jpeg.substr(sos);
}

// Keeps every n-th row: with n past a row of blocks, whole rows of blocks
// are skipped, and so are the rows after the last one kept.
class EveryNthSink : public RowSink {
 public:
  explicit EveryNthSink(int n) : n_(n) {}
  Status start(int, int, uint64_t) override { return Status::ok(); }
  bool wants(int y) const override { return y % n_ == 0; }
  void row(int, const uint8_t*) override {}

 private:
  int n_;
};

// Where each restart marker of a file's first scan starts.
std::vector<size_t> restartMarkers(const std::string& jpeg) {
  std::vector<size_t> at;
  const size_t end = scanDataEnd(jpeg, 0);
  for (size_t i = firstScanData(jpeg); i + 1 < end; ++i) {
    const uint8_t next = static_cast<uint8_t>(jpeg[i + 1]);
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && next >= 0xD0 && next <= 0xD7) at.push_back(i);
  }
  return at;
}

}  // namespace

TEST(Codec, GrayAndCmykPicturesDecodeToRgb) {
  TempFolder t;
  // Flat colours: gray 90; CMYK cyan ink only (stored inverted: 0, 255, 255, 255).
  Picture grayPic = makePicture(32, 32, [](int, int) { return Rgb{0, 90, 0}; });
  Picture cyanPic = makePicture(32, 32, [](int, int) { return Rgb{0, 255, 255}; });
  struct Case {
    const char* name;
    std::string bytes;
    Rgb want;
  } cases[] = {
      {"gray.jpg", encodeFixture(grayPic, Coding::Gray, 100), {90, 90, 90}},
      {"cmyk.jpg", encodeFixture(cyanPic, Coding::CmykAdobe, 100), {0, 255, 255}},
  };
  for (const Case& c : cases) {
    Picture pic;
    ASSERT_TRUE(openJPEG(t.write(c.name, c.bytes), &pic).isOk()) << c.name;
    ASSERT_EQ(pic.rgb.size(), 32u * 32 * 3);
    const uint8_t* px = rgbAt(pic, 16, 16);
    EXPECT_NEAR(px[0], c.want.r, 2) << c.name;
    EXPECT_NEAR(px[1], c.want.g, 2) << c.name;
    EXPECT_NEAR(px[2], c.want.b, 2) << c.name;
  }
}

// Without Adobe's marker CMYK is stored as it is, not inverted: the cyan
// fixture's stored bytes then read as full black ink.
TEST(Codec, CmykWithoutTheAdobeMarkerIsNotInverted) {
  TempFolder t;
  std::string jpeg = encodeFixture(makePicture(32, 32, [](int, int) { return Rgb{0, 255, 255}; }), Coding::CmykAdobe, 100);
  const size_t adobe = jpeg.find("\xFF\xEE");
  ASSERT_NE(adobe, std::string::npos);
  const size_t length = static_cast<size_t>(static_cast<uint8_t>(jpeg[adobe + 2])) << 8 | static_cast<uint8_t>(jpeg[adobe + 3]);
  jpeg.erase(adobe, 2 + length);
  Picture pic;
  ASSERT_TRUE(openJPEG(t.write("plain-cmyk.jpg", jpeg), &pic).isOk());
  const uint8_t* px = rgbAt(pic, 16, 16);
  EXPECT_LE(px[0] + px[1] + px[2], 6);
}

// A segment the decoder skips may reach past the source's buffer.
TEST(Codec, ASkippedSegmentLongerThanTheBufferLeftDecodes) {
  TempFolder t;
  const Picture pic = noisePicture(48, 32, 7);
  std::string jpeg = encodeFixture(pic, Coding::Ycc420);
  std::string app9 = "\xFF\xE9\xFF\xFF";
  app9 += std::string(65533, 'x');
  jpeg.insert(2, app9 + app9);
  Picture out;
  const Status st = openJPEG(t.write("long-app.jpg", jpeg), &out);
  ASSERT_TRUE(st.isOk()) << st.text();
  EXPECT_EQ(out.width, 48);
  Picture plain;
  ASSERT_TRUE(openJPEG(t.write("plain.jpg", encodeFixture(pic, Coding::Ycc420)), &plain).isOk());
  EXPECT_EQ(out.rgb, plain.rgb);
}

TEST(Codec, TruncatedFilesFailUnlessOnlyTheEndMarkerIsMissing) {
  TempFolder t;
  const std::string path = t.at("cut.jpg");
  const Coding codings[] = {Coding::Ycc420, Coding::Ycc444, Coding::Gray, Coding::CmykAdobe,
                            Coding::Progressive420, Coding::Restart420, Coding::ProgressiveGray};
  for (Coding coding : codings) {
    SCOPED_TRACE(static_cast<int>(coding));
    // Small pictures are cut at every length near their end and at many
    // before it; large ones (whose data spans many reads and whose rows are
    // partly skipped) around their end.
    for (int size : {0, 1}) {
      const std::string good = size == 0 ? encodeFixture(noisePicture(48, 32, 5), coding)
                                         : encodeFixture(noisePicture(1000, 750, 9), coding, 80);
      const std::vector<uint8_t> whole = decodeOf(path, good);
      ASSERT_FALSE(whole.empty());
      std::vector<size_t> lengths;
      if (size == 0) {
        for (size_t len = 0; len < good.size(); ++len) {
          if (len + 300 >= good.size() || len % 13 == 0) lengths.push_back(len);
        }
      } else {
        lengths = {good.size() / 2, good.size() - 4, good.size() - 3, good.size() - 2, good.size() - 1};
      }
      for (size_t len : lengths) {
        Status st;
        const std::vector<uint8_t> cut = decodeOf(path, good.substr(0, len), &st);
        if (len < good.size() - 2) {
          EXPECT_TRUE(st.failed()) << len << " of " << good.size();
        } else {
          // All the picture's data is there: the rows of the whole file.
          EXPECT_TRUE(st.isOk()) << len << " of " << good.size() << ": " << st.text();
          EXPECT_TRUE(cut == whole) << len << " of " << good.size();
        }
      }
    }
  }
}

TEST(Codec, DataThatStopsAtAMarkerFailsHoweverTheFileEnds) {
  TempFolder t;
  const std::string path = t.at("stop.jpg");
  const std::string small = encodeFixture(noisePicture(64, 64, 11), Coding::Gray);
  const std::string progressive = encodeFixture(noisePicture(64, 64, 12), Coding::ProgressiveGray);
  // A few bytes of real data, then a restart marker: without restart intervals,
  // or with one interval longer than the rest of the picture, nothing follows
  // it; with short intervals the next interval finds no data.
  auto stopped = [](const std::string& jpeg, const std::string& tail) {
    return jpeg.substr(0, firstScanData(jpeg) + 6) + tail;
  };
  const std::string rst0("\xFF\xD0", 2), eoi("\xFF\xD9", 2), dht("\xFF\xC4", 2);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"restart marker, no intervals", stopped(withDeclaredSize(small, 65500, 65500, false), rst0)},
      {"restart marker and end marker, no intervals", stopped(small, rst0 + eoi)},
      {"restart marker, one long interval", stopped(withRestartInterval(withDeclaredSize(small, 65500, 65500, false), 65535), rst0)},
      {"restart marker and end marker, one long interval", stopped(withRestartInterval(small, 65535), rst0 + eoi)},
      {"restart marker, short intervals", stopped(withRestartInterval(small, 2), rst0)},
      {"another marker", stopped(small, dht + eoi)},
      {"progressive: restart marker", stopped(progressive, rst0 + eoi)},
      {"progressive: restart marker, one long interval", stopped(withRestartInterval(progressive, 65535), rst0 + eoi)},
  };
  for (const auto& c : cases) {
    Status st;
    decodeOf(path, c.bytes, &st);
    EXPECT_TRUE(st.failed()) << c.name;
  }
  // A restart interval whose data is cut short is damage the next one recovers
  // from: every row still decodes.
  const std::string restarts = encodeFixture(noisePicture(200, 150, 13), Coding::Restart420);
  const size_t start = firstScanData(restarts), rst = restarts.find("\xFF\xD0", start);
  ASSERT_NE(rst, std::string::npos);
  std::string damaged = restarts.substr(0, start + (rst - start) / 2) + restarts.substr(rst);
  Status st;
  EXPECT_FALSE(decodeOf(path, damaged, &st).empty()) << st.text();
}

TEST(Codec, FilesWithMoreScansThanAnyPhotoFail) {
  TempFolder t;
  const std::string path = t.at("scans.jpg");
  const std::string good = encodeFixture(noisePicture(64, 48, 14), Coding::ProgressiveGray);
  int scans = 0;
  for (size_t at = good.find("\xFF\xDA"); at != std::string::npos; at = good.find("\xFF\xDA", at + 2)) ++scans;
  // The last scan again and again (the decoder takes repeated scans with a
  // warning), up to the cap of 300 and one beyond it.
  const size_t last = good.rfind("\xFF\xDA");
  const std::string scan = good.substr(last, good.size() - 2 - last);
  auto withScans = [&](int n) {
    std::string out = good.substr(0, good.size() - 2);
    for (int k = scans; k < n; ++k) out += scan;
    return out + "\xFF\xD9";
  };
  Status st;
  EXPECT_FALSE(decodeOf(path, withScans(300), &st).empty()) << st.text();
  decodeOf(path, withScans(301), &st);
  EXPECT_TRUE(st.failed());
}

TEST(Codec, DamagedDataThatStillYieldsEveryRowDecodes) {
  TempFolder t;
  std::string bytes = encodeFixture(noisePicture(200, 150, 6), Coding::Ycc420);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] = 0x55;
  Status st;
  EXPECT_FALSE(decodeOf(t.at("damaged.jpg"), bytes, &st).empty()) << st.text();
  Picture pic;
  ASSERT_TRUE(openJPEG(t.at("damaged.jpg"), &pic).isOk());
  EXPECT_EQ(pic.height, 150);
}

// A valid script of 298 scans for a grayscale picture: the DC coefficients,
// then each AC coefficient alone, sent bit by bit (the first 45 in five scans,
// the rest in four). Every scan covers every block of the picture.
static std::vector<ScanSpec> bitByBitScans() {
  std::vector<ScanSpec> scans{{{0}, 0, 0, 0, 0}};
  for (int k = 1; k <= 63; ++k) {
    const int top = k <= 45 ? 4 : 3;
    scans.push_back({{0}, k, k, 0, top});
    for (int bit = top; bit > 0; --bit) scans.push_back({{0}, k, k, bit, bit - 1});
  }
  return scans;
}

TEST(Codec, ScansUponScansOfNothingFailBeforeTheirWorkIsDone) {
  // A flat picture: nearly every scan holds no more than a few runs of empty
  // blocks, yet each one is decoded over all 128 x 96 blocks.
  TempFolder t;
  const std::string path = t.at("scans.jpg");
  const Picture flat = makePicture(1024, 768, [](int, int) { return Rgb{0, 128, 0}; });
  const uint64_t blocks = 128 * 96;
  const std::vector<ScanSpec> all = bitByBitScans();
  ASSERT_EQ(all.size(), 298u);
  struct Case {
    size_t scans;
    bool decodes;
  } cases[] = {{32, true}, {all.size(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scans);
    FixtureOptions options;
    options.scans.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(c.scans));
    const std::string bytes = encodeFixture(flat, Coding::Gray, 75, options);
    ASSERT_LT(bytes.size(), 40000u);
    ASSERT_TRUE(platform::writeFile(path, bytes).isOk());
    SparseSink sink;
    DecodeError why;
    DecodeWork work;
    const Status st = decodeJPEG(path, sink, &why, &work);
    // 32 passes over the picture and 16 blocks a byte of the file.
    const uint64_t budget = 32 * blocks + 16 * bytes.size();
    if (c.decodes) {
      EXPECT_TRUE(st.isOk()) << st.text();
      EXPECT_EQ(work.scans, static_cast<int>(c.scans));
      EXPECT_EQ(work.scanBlocks, c.scans * blocks);
    } else {
      // Not decodable, like damaged data; and given up at the first scan past
      // the budget, before decoding it.
      EXPECT_TRUE(st.failed());
      EXPECT_EQ(why, DecodeError::Damaged);
      EXPECT_GT(work.scanBlocks, budget);
      EXPECT_LE(work.scanBlocks, budget + blocks);
      EXPECT_EQ(work.scanBlocks, static_cast<uint64_t>(work.scans) * blocks);
      EXPECT_EQ(checkJPEG(path), DecodeError::Damaged);
    }
  }
}

TEST(Codec, CutsThatLeaveArithmeticDataOrLaterScansOutFail) {
  TempFolder t;
  const Picture pic = noisePicture(200, 150, 15);
  FixtureOptions arithmetic;
  arithmetic.arithmetic = true;
  // Luminance and chrominance DC, then each component's AC coefficients in a
  // scan of its own, the luminance first.
  FixtureOptions ownScript;
  ownScript.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}};
  const std::string arith = encodeFixture(pic, Coding::Ycc420, 90, arithmetic);
  const std::string arithProgressive = encodeFixture(pic, Coding::Progressive420, 90, arithmetic);
  const std::string scripted = encodeFixture(pic, Coding::Ycc420, 90, ownScript);
  const size_t afterLuminance = scanDataEnd(scripted, 1);
  ASSERT_NE(afterLuminance, std::string::npos);
  // Sequential, one scan for each component.
  FixtureOptions perComponent;
  perComponent.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
  const std::string sequential = encodeFixture(pic, Coding::Ycc420, 90, perComponent);
  const size_t afterFirstScan = scanDataEnd(sequential, 0);
  ASSERT_NE(afterFirstScan, std::string::npos);
  const struct {
    const char* name;
    std::string whole, cut;
  } cases[] = {
      {"arithmetic coding, cut in half", arith, arith.substr(0, arith.size() / 2)},
      {"arithmetic coding, progressive, cut in half", arithProgressive,
       arithProgressive.substr(0, arithProgressive.size() / 2)},
      {"own scan script, cut after the luminance AC scan", scripted, scripted.substr(0, afterLuminance)},
      {"sequential scan per component, cut after the luminance", sequential, sequential.substr(0, afterFirstScan)},
  };
  for (const auto& c : cases) {
    Status st;
    EXPECT_FALSE(decodeOf(t.at("whole.jpg"), c.whole, &st).empty()) << c.name << ": " << st.text();
    decodeOf(t.at("cut.jpg"), c.cut, &st);
    EXPECT_TRUE(st.failed()) << c.name;
  }
}

TEST(Codec, ASinkThatSkipsWholeRowsSeesTheFailuresOfAFullRead) {
  TempFolder t;
  const std::string path = t.at("skip.jpg");
  // One restart interval a row of blocks (16 rows): ten intervals, the last
  // of six rows.
  const std::string restarts = encodeFixture(noisePicture(200, 150, 13), Coding::Restart420);
  const std::vector<size_t> rst = restartMarkers(restarts);
  ASSERT_EQ(rst.size(), 9u);
  const size_t eoi = restarts.rfind("\xFF\xD9");
  auto halfOfInterval = [&](size_t from, size_t to) {
    return restarts.substr(0, from + (to - from) / 2) + restarts.substr(to);
  };
  const std::string baseline = encodeFixture(noisePicture(200, 150, 16), Coding::Ycc420);
  const struct {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"the last restart interval cut in half", halfOfInterval(rst.back() + 2, eoi), false},
      {"the fifth restart interval cut in half", halfOfInterval(rst[3] + 2, rst[4]), true},
      {"the interval ended by RST7 cut in half", halfOfInterval(rst[6] + 2, rst[7]), true},
      {"the data of the last rows cut out", baseline.substr(0, baseline.size() - 300) + "\xFF\xD9", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFile(path, c.bytes).isOk());
    EXPECT_EQ(checkJPEG(path), c.decodes ? DecodeError::None : DecodeError::Damaged) << c.name;
    // Every 32nd row skips two rows of blocks at a time and the last 21 rows;
    // the first row alone skips everything after it.
    for (int n : {32, 1000}) {
      EveryNthSink sink(n);
      DecodeError why;
      const Status st = decodeJPEG(path, sink, &why);
      EXPECT_EQ(st.isOk(), c.decodes) << c.name << ", every " << n << "th row: " << st.text();
    }
  }
}

TEST(Codec, AProgressiveFileOfFortyThreeScansDecodes) {
  // 4:2:0, the DC values in two steps, the luminance AC coefficients one by
  // one up to 38 and the rest together, each chrominance AC band in one scan:
  // 43 scans, 42.5 passes over the luminance (12,288 blocks), 28.3 over the
  // whole picture.
  FixtureOptions options;
  options.scans.push_back({{0, 1, 2}, 0, 0, 0, 1});
  for (int k = 1; k <= 38; ++k) options.scans.push_back({{0}, k, k, 0, 0});
  options.scans.push_back({{0}, 39, 63, 0, 0});
  options.scans.push_back({{1}, 1, 63, 0, 0});
  options.scans.push_back({{2}, 1, 63, 0, 0});
  options.scans.push_back({{0, 1, 2}, 0, 0, 1, 0});
  ASSERT_EQ(options.scans.size(), 43u);
  // Two fields of colour: a file small enough that its bytes pay for next to
  // none of the work.
  const Picture pic = makePicture(1024, 768, [](int x, int) { return x < 512 ? Rgb{200, 60, 40} : Rgb{40, 90, 200}; });
  const std::string bytes = encodeFixture(pic, Coding::Progressive420, 85, options);
  ASSERT_LT(bytes.size(), 7000u);
  TempFolder t;
  const std::string path = t.write("scans.jpg", bytes);
  SparseSink sink;
  DecodeError why;
  DecodeWork work;
  const Status st = decodeJPEG(path, sink, &why, &work);
  EXPECT_TRUE(st.isOk()) << st.text();
  EXPECT_EQ(why, DecodeError::None);
  EXPECT_EQ(work.scans, 43);
  const uint64_t luma = 128 * 96, chroma = 64 * 48;
  EXPECT_EQ(work.scanBlocks, 2 * (luma + 2 * chroma) + 39 * luma + 2 * chroma);
  Picture whole;
  ASSERT_TRUE(openJPEG(path, &whole).isOk());
  for (int x : {100, 900}) {
    const Rgb want = x < 512 ? Rgb{200, 60, 40} : Rgb{40, 90, 200};
    EXPECT_NEAR(rgbAt(whole, x, 600)[0], want.r, 3) << x;
    EXPECT_NEAR(rgbAt(whole, x, 600)[1], want.g, 3) << x;
    EXPECT_NEAR(rgbAt(whole, x, 600)[2], want.b, 3) << x;
  }
}

TEST(Codec, AProgressivePictureIsRefusedJustPastTheMemoryBudget) {
  // A grey progressive picture keeps its coefficients whole: for 8192 pixels
  // across, (1024 + 1) blocks x (rows of blocks + 1) x 128 bytes, beside 1.5
  // MiB of rows. 10,000 rows (1,250 of blocks) take 165,704,064 bytes, within
  // the 167,772,160 of the budget; 10,128 rows (1,266) take 167,806,464.
  TempFolder t;
  struct Case {
    int height;
    DecodeError want;
  } cases[] = {{10000, DecodeError::None}, {10128, DecodeError::TooLarge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const std::string path = t.write("big.jpg", flatProgressiveGray(8192, c.height));
    EXPECT_EQ(checkJPEG(path), c.want);
    struct Budget : RowSink {
      uint64_t bytes = 0;
      Status start(int, int, uint64_t decoderBytes) override {
        bytes = decoderBytes;
        return Status::error("header only");
      }
      bool wants(int) const override { return false; }
      void row(int, const uint8_t*) override {}
    } header;
    DecodeError why;
    decodeJPEG(path, header, &why);
    EXPECT_EQ(header.bytes <= kPictureBudget, c.want == DecodeError::None) << header.bytes;
  }
  // What decodes is the picture the file holds.
  struct Middle : RowSink {
    int seen = -1;
    Status start(int, int, uint64_t) override { return Status::ok(); }
    bool wants(int y) const override { return y == 5000; }
    void row(int, const uint8_t* rgb) override { seen = rgb[3 * 4000]; }
  } middle;
  DecodeError why;
  const Status st = decodeJPEG(t.write("big.jpg", flatProgressiveGray(8192, 10000)), middle, &why);
  EXPECT_TRUE(st.isOk()) << st.text();
  EXPECT_EQ(middle.seen, 128);
}

// An 80-megapixel colour photo stored progressive keeps the coefficients of
// three components, about 240 MB: too large for the memory, however whole
// its data; the same picture in a size that fits decodes.
TEST(Codec, AnEightyMegapixelProgressiveColourPhotoIsTooLargeNotDamaged) {
  TempFolder t;
  Picture small;
  ASSERT_TRUE(openJPEG(t.write("small.jpg", flatProgressiveColour(40, 24)), &small).isOk());
  EXPECT_EQ(small.width, 40);
  EXPECT_EQ(small.height, 24);
  for (int y : {0, 23}) {
    for (int x : {0, 39}) {
      EXPECT_EQ(std::vector<uint8_t>(rgbAt(small, x, y), rgbAt(small, x, y) + 3), std::vector<uint8_t>(3, 128));
    }
  }
  const std::string path = t.write("big.jpg", flatProgressiveColour(10328, 7760));
  EXPECT_EQ(checkJPEG(path), DecodeError::TooLarge);
  Picture pic;
  EXPECT_NE(openJPEG(path, &pic).text().find("more than the 160 MiB one picture may take"), std::string::npos);
}

// The pixels count with the decoder's own memory: a progressive picture of
// 30 megapixels keeps its coefficients (about 90 MB) beside its pixels (as
// many): too much to open, though checking it, which keeps no pixels, fits.
TEST(Codec, OpeningCountsThePixelsWithTheDecodersMemory) {
  TempFolder t;
  const std::string path = t.write("30mp.jpg", flatProgressiveColour(6400, 4800));
  Picture pic;
  const Status st = openJPEG(path, &pic);
  EXPECT_NE(st.text().find("more than the 160 MiB one picture may take"), std::string::npos) << st.text();
  EXPECT_TRUE(pic.rgb.empty());
}

TEST(Codec, ThumbnailsAndViewsAreEncodedAtTheirOwnQuality) {
  ThumbImage img;
  img.width = 16;
  img.height = 8;
  img.rgba.assign(16 * 8 * 4, 200);
  // The first value of the luminance table, 16 at quality 50, scaled.
  auto firstQuantizer = [](const std::string& jpeg) {
    const size_t dqt = jpeg.find("\xFF\xDB");
    return dqt == std::string::npos ? -1 : static_cast<int>(static_cast<uint8_t>(jpeg[dqt + 5]));
  };
  std::string thumb, view;
  ASSERT_TRUE(encodeThumb(img, &thumb).isOk());
  ASSERT_TRUE(encodeView(img, &view).isOk());
  EXPECT_EQ(firstQuantizer(thumb), 6);  // quality 82
  EXPECT_EQ(firstQuantizer(view), 5);   // quality 85
  // Three bytes a pixel are too few: four are read.
  img.rgba.resize(16 * 8 * 3);
  EXPECT_EQ(encodeThumb(img, &thumb).text(), "no thumbnail to encode");
  img.rgba.clear();
  EXPECT_EQ(encodeView(img, &view).text(), "no thumbnail to encode");
}
