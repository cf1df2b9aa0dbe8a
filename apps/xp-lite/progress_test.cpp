#include "progress.h"

#include <gtest/gtest.h>

#include "console.h"
#include "platform.h"
#include "product.h"
#include "text.h"

namespace {

// The lines the two progress displays write over a run of n files.
std::string loadLines(int n, bool quiet, const std::string& name = "a.jpg") {
  std::string all;
  for (int i = 1; i <= n; ++i) all += loadProgressText(i, n, name, quiet);
  return all;
}
std::string thumbLines(int n, bool quiet) {
  std::string all;
  for (int i = 1; i <= n; ++i) all += thumbProgressText(i, n, quiet);
  return all;
}

TEST(Progress, ThrottledAndClosedByLineFeed) {
  EXPECT_EQ(loadLines(25, false), "\r  20 / 25  a.jpg\r  25 / 25  a.jpg\n");
  EXPECT_EQ(thumbLines(25, false), "\r  10 / 25\r  20 / 25\r  25 / 25\n");
  EXPECT_EQ(loadLines(20, false), "\r  20 / 20  a.jpg\n");
  EXPECT_EQ(loadLines(1, false), "\r  1 / 1  a.jpg\n");
  EXPECT_EQ(loadLines(25, true), "");
  EXPECT_EQ(thumbLines(25, true), "");
}

TEST(Progress, LongNamesCutByColumns) {
  const std::string forty(40, 'x');
  EXPECT_EQ(loadProgressText(1, 1, forty, false), "\r  1 / 1  " + forty + "\n");
  // "…" takes two columns, as a Chinese console draws it.
  EXPECT_EQ(loadProgressText(1, 1, forty + "y", false), "\r  1 / 1  " + std::string(38, 'x') + "…\n");
  // 20 Chinese characters are 40 columns.
  std::string chinese;
  for (int i = 0; i < 20; ++i) chinese += "照";
  EXPECT_EQ(loadProgressText(1, 1, chinese, false), "\r  1 / 1  " + chinese + "\n");
  EXPECT_EQ(loadProgressText(1, 1, chinese + "x", false),
            "\r  1 / 1  " + chinese.substr(0, 19 * 3) + "…\n");
  // A row too short for any of the name shows the counter alone.
  ConsoleShape narrow;
  narrow.columns = 12;
  EXPECT_EQ(loadProgressText(20, 25, "a.jpg", false, narrow), "\r  20 / 25");
}

namespace {
// A console that takes every unit it is given.
struct UnitConsole : ConsoleSink {
  std::u16string shown;
  std::string bytes;
  bool writeUnits(const char16_t* p, uint32_t n, uint32_t* written) override {
    shown.append(p, n);
    *written = n;
    return true;
  }
  void writeBytes(const std::string& b) override { bytes += b; }
};

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

// The console of a Chinese XP: code page 936, 80 columns. A progress line
// with a photo's name, then the phase's last line, as the run writes them.
// Each line stays short of column 80 (else the console moves on to the next
// row and the next line is written there), the last one covers every column
// the one before took, and the console is given the characters themselves.
TEST(ProgressLine, OnAChineseConsoleNamesAreCutByColumnsAndLinesCovered) {
  const ConsoleShape chinese = consoleShapeFor(936, 80);
  const std::string zhao = "照";
  const std::string left = "约剩 12 小时 10 分钟";  // 20 columns
  const struct {
    const char* what;
    bool thumbs;  // the thumbnail line with the time left, else the load line
    int done, total;
    std::string name, shown;
    int columns;  // of the first line, counted by hand
    std::u16string units;  // what the console is given of the name
  } cases[] = {
      {"24 Chinese characters beside a long counter", true, 123450, 150000, repeated(zhao, 24) + ".jpg",
       repeated(zhao, 18) + "…", 79, std::u16string(18, u'照') + u"…"},
      {"40 Chinese characters", false, 20, 25, repeated(zhao, 40), repeated(zhao, 19) + "…", 51,
       std::u16string(19, u'照') + u"…"},
      {"Cyrillic, two columns a letter", false, 20, 25, "Москва_2015.jpg", "Москва_2015.jpg", 32, u"Москва_2015.jpg"},
      {"pinyin tone letters", false, 20, 25, "Lǚxíng_é.jpg", "Lǚxíng_é.jpg", 26, u"Lǚxíng_é.jpg"},
      {"one GBK byte, shown as one '?'", false, 20, 25, "p\xB4.jpg", "p\xB4.jpg", 17, u"p\uFFFD.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string counter = format("\r  %d / %d", c.done, c.total) + (c.thumbs ? "  " + left : "");
    const std::string first = c.thumbs ? thumbProgressText(c.done, c.total, false, left, c.name, chinese)
                                       : loadProgressText(c.done, c.total, c.name, false, chinese);
    EXPECT_EQ(first, counter + "  " + c.shown);
    EXPECT_EQ(displayWidth(first, chinese.rule), c.columns);
    EXPECT_LT(c.columns, 80);

    LineRewriter line(chinese);
    const std::string written = line.next(first);
    const std::string last = c.thumbs ? thumbProgressText(c.total, c.total, false, "", "a.jpg", chinese)
                                      : loadProgressText(c.total, c.total, "a.jpg", false, chinese);
    const std::string lastBody = last.substr(0, last.size() - 1);
    EXPECT_EQ(line.next(last), lastBody + std::string(c.columns - displayWidth(lastBody, chinese.rule), ' ') + "\n");

    UnitConsole console;
    conWriteTo(console, true, written);
    std::u16string want = utf16FromStringRaw(counter + "  ");
    want.pop_back();
    EXPECT_EQ(console.shown, want + c.units);
    EXPECT_EQ(console.bytes, "");
  }
}

TEST(Progress, ThumbnailFailuresSayWhetherPhotosAreDamagedTooLargeOrThumbnailsUnwritten) {
  auto text = [](int notDecoded, int tooLarge, int notWritten, const std::string& error) {
    ThumbReport r;
    r.notDecoded = notDecoded;
    r.tooLarge = tooLarge;
    r.notWritten = notWritten;
    r.writeError = error;
    return thumbFailureText(r);
  };
  const std::string damaged = "\n  有 2 张无法生成缩略图（文件损坏或不是标准 JPEG），页面会直接引用原图\n";
  const std::string tooLarge = "\n  有 4 张照片太大，解码所需的内存超出上限，无法生成缩略图，页面会直接引用原图\n";
  const std::string unwritten = "\n  有 3 张缩略图无法写入，页面会直接引用原图：write: No space left on device\n";
  EXPECT_EQ(text(0, 0, 0, ""), "");
  EXPECT_EQ(text(2, 0, 0, ""), damaged);
  EXPECT_EQ(text(0, 0, 3, "write: No space left on device"), unwritten);
  EXPECT_EQ(text(2, 0, 3, "write: No space left on device"), damaged + unwritten);
  // The photos too large for the memory are among those not decoded, and only said so.
  EXPECT_EQ(text(4, 4, 0, ""), tooLarge);
  EXPECT_EQ(text(6, 4, 3, "write: No space left on device"), damaged + tooLarge + unwritten);
}

// A clock the test moves by hand, read by the program for as long as the
// object lives.
class FakeClock {
 public:
  FakeClock() { platform::setMonotonicClock([this] { return now; }); }
  ~FakeClock() { platform::setMonotonicClock(nullptr); }
  double now = 100;
};

TEST(TimeLeftEstimate, CountsOnlyThePhotosDoneAfterTheFirstReports) {
  struct Report {
    double at;
    int done;
  };
  // Reports of photos done at a steady rate: `count` from `done`, `step`
  // seconds apart, the first at `at`.
  auto steady = [](double at, int done, int count, double step) {
    std::vector<Report> r;
    for (int k = 0; k < count; ++k) r.push_back({at + k * step, done + k});
    return r;
  };
  auto join = [](std::vector<Report> a, const std::vector<Report>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::vector<Report> reports;  // of 100 photos
    double want;                  // after the last report
  } cases[] = {
      // A first run of 2 s a photo: 10 s after the first photo, 94 more to go.
      {"first run, 9 s after the first", steady(102, 1, 5, 2), -1},
      {"first run, 10 s after the first", steady(102, 1, 6, 2), 188},
      {"first run, half done", steady(102, 1, 50, 2), 100},
      // A run after one cut at 75 of 100: the 75 kept are reported at once,
      // after the seconds their checks took; only the decodes set the rate.
      {"resumed, 8 s of decodes", join(steady(130, 1, 75, 0), steady(132, 76, 4, 2)), -1},
      {"resumed, 10 s of decodes", join(steady(130, 1, 75, 0), steady(132, 76, 5, 2)), 40},
      // Slow photos: not before three of them are counted.
      {"30 s a photo, two counted", steady(130, 1, 3, 30), -1},
      {"30 s a photo, three counted", steady(130, 1, 4, 30), 2880},
      {"all done", steady(102, 1, 100, 2), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    TimeLeft left;
    double got = 0;
    for (const Report& r : c.reports) {
      clock.now = r.at;
      got = left.update(r.done, 100);
    }
    if (c.want < 0) {
      EXPECT_LT(got, 0);
    } else {
      EXPECT_NEAR(got, c.want, 0.01);
    }
  }
}

TEST(TimeLeftEstimate, Texts) {
  const struct {
    double seconds;
    const char* want;
  } cases[] = {
      {-1, ""},
      {0.4, "约剩 10 秒"},
      {41, "约剩 50 秒"},
      {49.9, "约剩 50 秒"},
      {50, "约剩 1 分钟"},
      {89, "约剩 1 分钟"},
      {91, "约剩 2 分钟"},
      {25 * 60 + 10, "约剩 25 分钟"},
      {3569, "约剩 59 分钟"},
      {3570, "约剩 1 小时"},
      {2 * 3600 + 9 * 60, "约剩 2 小时 10 分钟"},
      {30 * 3600, "约剩 30 小时"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeLeftText(c.seconds), c.want) << c.seconds;
}

// Columns under each rule: a console of code page 936 takes two for what
// that code page writes in two bytes and shows a character it cannot write
// as '?'; any other code page keeps the Unicode widths.
TEST(ProgressLine, ColumnsOfChineseAndOtherText) {
  const struct {
    const char* text;
    int want, want936;
  } cases[] = {
      {"", 0, 0},
      {"IMG_1234.JPG", 12, 12},
      {"照片01.jpg", 10, 10},                     // two wide characters
      {"全家福　（春节）.jpg", 20, 20},             // ideographic space and full-width brackets
      {"\xef\xbd\xb1\xef\xbe\x9d", 2, 2},       // half-width katakana: one column each, '?' on 936
      {"…", 2, 2},                                // as a Chinese console draws it
      {"e\xcc\x81", 1, 2},                       // a combining accent takes none, or is a '?'
      {"\xf0\x9f\x98\x80", 2, 2},                // an emoji: two UTF-16 units, two '?' on 936
      {"Москва", 6, 12},                          // Cyrillic
      {"Ωμέγα", 5, 9},                            // Greek, the accented letter not in code page 936
      {"Lǚ é ü", 6, 9},                           // pinyin tone letters
      {"€ ñ 한", 6, 5},                            // one byte, and '?' twice
      {"\xb4\xed", 2, 2},                         // two bytes that are not UTF-8: two U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text), c.want) << c.text;
    EXPECT_EQ(displayWidth(c.text, consoleShapeFor(437, 80).rule), c.want) << c.text;
    EXPECT_EQ(displayWidth(c.text, consoleShapeFor(936, 80).rule), c.want936) << c.text;
  }
  EXPECT_EQ(consoleShapeFor(936, 0).columns, 80);
  EXPECT_EQ(consoleShapeFor(0, 120).columns, 120);
  EXPECT_EQ(consoleShapeFor(0, 120).rule, ColumnRule::Unicode);
}

TEST(ProgressLine, ANewLineCoversWhatTheLongerOneBeforeLeft) {
  LineRewriter line;
  EXPECT_EQ(line.next("\r  20 / 61  春节全家福01.jpg"), "\r  20 / 61  春节全家福01.jpg");
  // 27 columns before, 17 now.
  EXPECT_EQ(line.next("\r  40 / 61  p1.jpg"), "\r  40 / 61  p1.jpg" + std::string(10, ' '));
  EXPECT_EQ(line.next(""), "");
  EXPECT_EQ(line.next("\r  60 / 61  照片.jpg"), "\r  60 / 61  照片.jpg");
  EXPECT_EQ(line.next("\r  61 / 61  a.jpg\n"), "\r  61 / 61  a.jpg" + std::string(3, ' ') + "\n");
  // After the line feed, a new line has nothing to cover.
  EXPECT_EQ(line.next("\r  1 / 2"), "\r  1 / 2");
}

// The thumbnail counter of a run of 40 photos, 2 s a photo.
TEST(ProgressLine, ThumbnailsShowTheTimeLeftInTheLineAndTheTitle) {
  PhotoList photos;
  for (int i = 1; i <= 40; ++i) {
    photos.push_back(std::unique_ptr<Photo>(new Photo));
    photos.back()->Name = format("p%02d.jpg", i);
  }
  const std::string product = kProductTitle;
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    platform::setConsoleTitle("照片整理");
    // The Windows test run may have no console, and then no title.
    const bool titled = platform::consoleTitle() == "照片整理";
#ifndef _WIN32
    ASSERT_TRUE(titled);
#endif
    FakeClock clock;
    LineRewriter line;
    std::string out;
    std::vector<std::string> titles;
    ThumbProgressPrinter printer(photos, quiet, line, [&](const std::string& text) { out += text; });
    for (int i = 1; i <= 40; ++i) {
      clock.now = 100 + 2 * i;
      printer.show(i, 40);
      if (i % 10 == 0) titles.push_back(platform::consoleTitle());
    }
    printer.finish();
    EXPECT_EQ(out, quiet ? "" : "\r  10 / 40  约剩 1 分钟  p10.jpg"
                                "\r  20 / 40  约剩 40 秒  p20.jpg "
                                "\r  30 / 40  约剩 20 秒  p30.jpg"
                                "\r  40 / 40  p40.jpg" + std::string(12, ' ') + "\n");
    if (titled) {
      EXPECT_EQ(titles, (std::vector<std::string>{"约剩 1 分钟（10 / 40）- " + product,
                                                  "约剩 40 秒（20 / 40）- " + product,
                                                  "约剩 20 秒（30 / 40）- " + product, "照片整理"}));
    }
  }
  // A phase that ends before its last photo (a full disk, say) puts the
  // title back too.
  if (platform::consoleTitle() != "照片整理") return;
  FakeClock clock;
  LineRewriter line;
  ThumbProgressPrinter printer(photos, false, line, [](const std::string&) {});
  for (int i = 1; i <= 20; ++i) {
    clock.now = 100 + 2 * i;
    printer.show(i, 40);
  }
  EXPECT_EQ(platform::consoleTitle(), "约剩 40 秒（20 / 40）- " + product);
  printer.finish();
  EXPECT_EQ(platform::consoleTitle(), "照片整理");
}

}  // namespace
