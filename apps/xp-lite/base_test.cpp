#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "console.h"
#include "datetime.h"
#include "platform.h"
#include "testutil.h"
#include "text.h"

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

TEST(Text, TrimSpaceRemovesTheWholeWhiteSpaceList) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  D:\\照片  ", "D:\\照片"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85" "a" "\xC2\xA0", "a"},                         // U+0085, U+00A0
      {"\xE3\x80\x80照片\xE3\x80\x80", "照片"},                 // ideographic space
      {"\xE1\x9A\x80" "a\xE2\x80\x8A", "a"},                    // U+1680, U+200A
      {"\xE2\x80\xA8" "a\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "a"},  // U+2028 U+2029 U+202F U+205F
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                 // U+200B is not white space
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Text, Utf16Conversions) {
  std::u16string u;
  ASSERT_TRUE(utf16FromString("a照\xF0\x9F\x98\x80", &u));
  EXPECT_EQ(u, (std::u16string{u'a', 0x7167, 0xD83D, 0xDE00, 0}));
  EXPECT_FALSE(utf16FromString(std::string("a\0b", 3), &u));
  EXPECT_EQ(utf16FromStringRaw(std::string("a\0b", 3)), (std::u16string{0x61, 0, 0x62, 0}));
  EXPECT_EQ(utf16FromStringRaw("\xFF" "a"), (std::u16string{0xFFFD, 0x61, 0}));
  EXPECT_EQ(utf8FromUtf16(u"a照\xD83D\xDE00"), "a照\xF0\x9F\x98\x80");
  EXPECT_EQ(codePointCount("a照片"), 3u);
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(toLowerUnicode("AUTO Ärger ΣΑΣ ДОМ ＡＢ 春节"), "auto ärger σασ дом ａｂ 春节");
}

namespace {
struct FakeConsole : ConsoleSink {
  std::vector<uint32_t> accept;  // units accepted per call; 0 refuses; past the end accepts all
  bool fail = false;
  std::u16string shown;
  std::string bytes;
  size_t calls = 0;
  bool writeUnits(const char16_t* p, uint32_t n, uint32_t* written) override {
    if (fail) return false;
    uint32_t take = calls < accept.size() ? std::min(accept[calls], n) : n;
    ++calls;
    shown.append(p, take);
    *written = take;
    return true;
  }
  void writeBytes(const std::string& b) override { bytes += b; }
};
}  // namespace

TEST(Console, CarriageReturnRule) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"\n", "\r\n"},
      {"\r  3 / 5", "\r  3 / 5"},
      {"\n\n", "\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withCarriageReturns(c.in), c.want) << c.in;
}

TEST(Console, WritesUnitsToAConsoleAndBytesOtherwise) {
  FakeConsole con;
  conWriteTo(con, true, "照片\n");
  EXPECT_EQ(con.shown, u"照片\r\n");
  EXPECT_EQ(con.bytes, "");

  FakeConsole redirected;
  conWriteTo(redirected, false, "照片\n\r  1 / 2");
  EXPECT_EQ(redirected.bytes, "照片\n\r  1 / 2");
  EXPECT_EQ(redirected.calls, 0u);
}

TEST(Console, Fallbacks) {
  FakeConsole partial;
  partial.accept = {2, 1};
  conWriteTo(partial, true, "abcde");
  EXPECT_EQ(partial.shown, u"abcde");
  EXPECT_EQ(partial.calls, 3u);
  EXPECT_EQ(partial.bytes, "");

  FakeConsole stalled;  // accepts some units, then none: the whole text goes out as bytes
  stalled.accept = {2, 0};
  conWriteTo(stalled, true, "abcde");
  EXPECT_EQ(stalled.shown, u"ab");
  EXPECT_EQ(stalled.bytes, "abcde");

  FakeConsole refused;  // the NUL device: WriteConsoleW refuses
  refused.fail = true;
  conWriteTo(refused, true, "a\nb");
  EXPECT_EQ(refused.bytes, "a\nb");

  FakeConsole zero;
  conWriteTo(zero, true, std::string("a\0b", 3));
  EXPECT_EQ(zero.calls, 0u);
  EXPECT_EQ(zero.bytes, std::string("a\0b", 3));

  FakeConsole empty;
  conWriteTo(empty, true, "");
  EXPECT_EQ(empty.calls, 0u);
  EXPECT_EQ(empty.bytes, "");

  FakeConsole astral;
  conWriteTo(astral, true, "\xF0\x9F\x98\x80");
  EXPECT_EQ(astral.shown.size(), 2u);
}

TEST(DateTime, MakeLocalNormalisesAndFormats) {
  ScopedTimeZone tz("CST-8");
  DateTime t;
  ASSERT_TRUE(makeLocal(2015, 3, 1, 10, 15, 60, &t));
  EXPECT_EQ(formatRFC3339(t), "2015-03-01T10:16:00+08:00");
  ASSERT_TRUE(makeLocal(2015, 13, 1, 0, 0, 0, &t));
  EXPECT_EQ(formatDay(t), "2016-01-01");
  ASSERT_TRUE(makeLocal(2015, 2, 30, 0, 0, 0, &t));
  EXPECT_EQ(formatDay(t), "2015-03-02");
  ASSERT_TRUE(makeLocal(2040, 1, 2, 3, 4, 5, &t));  // after 2038
  EXPECT_EQ(formatRFC3339(t), "2040-01-02T03:04:05+08:00");
  EXPECT_EQ(formatMinute(t), "2040-01-02 03:04");
  EXPECT_EQ(t.unix, 2209057445);
}

TEST(DateTime, ZonesAndDaylightSavingTime) {
  {
    ScopedTimeZone tz("UTC0");
    DateTime epoch = localFromUnix(0);
    EXPECT_TRUE(epoch.valid);
    EXPECT_EQ(formatRFC3339(epoch), "1970-01-01T00:00:00Z");
  }
  ScopedTimeZone tz("PST8PDT");
  DateTime summer, winter;
  ASSERT_TRUE(makeLocal(2024, 7, 1, 12, 0, 0, &summer));
  ASSERT_TRUE(makeLocal(2024, 1, 1, 12, 0, 0, &winter));
  EXPECT_EQ(formatRFC3339(summer), "2024-07-01T12:00:00-07:00");
  EXPECT_EQ(formatRFC3339(winter), "2024-01-01T12:00:00-08:00");
  // A day with a clock change is still one calendar day.
  DateTime before;
  ASSERT_TRUE(makeLocal(2024, 3, 9, 0, 0, 0, &before));
  DateTime after = addDaysLocal(before, 2);
  EXPECT_EQ(formatRFC3339(after), "2024-03-11T00:00:00-07:00");
  EXPECT_EQ(after.unix - before.unix, 2 * 86400 - 3600);
}

// ---- Replacing a file and locking a folder ----------------------------------

namespace {

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    names.push_back(e.name);
    return platform::WalkAction::SkipDir;
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const std::string& path) {
  std::string s;
  platform::readFile(path, &s);
  return s;
}

}  // namespace

TEST(ReplaceFile, NewContentAndNothingElseInTheFolder) {
  TempFolder dir;
  const std::string path = dir.write("index.json", std::string(5000, 'o'));
  ASSERT_TRUE(platform::replaceFile(path, "new").isOk());
  EXPECT_EQ(contentOf(path), "new");
  ASSERT_TRUE(platform::replaceFile(dir.at("recollect.html"), "page").isOk());  // no file before
  EXPECT_EQ(contentOf(dir.at("recollect.html")), "page");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"index.json", "recollect.html"}));
}

TEST(ReplaceFile, ATargetThatCannotBeReplacedStaysAndNoTemporaryFileIsLeft) {
  TempFolder dir;
  dir.write("index.json/kept.txt", "kept");  // a folder with something in it
  Status s = platform::replaceFile(dir.at("index.json"), "new");
  EXPECT_TRUE(s.failed());
  EXPECT_NE(s.text().find("index.json"), std::string::npos) << s.text();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"index.json"});
  EXPECT_EQ(contentOf(dir.at("index.json/kept.txt")), "kept");
}

#ifndef _WIN32
namespace {

// Writes past `bytes` fail (EFBIG instead of the signal SIGXFSZ) while the
// object lives; processes started meanwhile inherit both.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit old_;
  void (*oldHandler_)(int);
};

}  // namespace

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWhole) {
  TempFolder dir;
  const std::string path = dir.write("recollect.html", "yesterday's page");
  Status s;
  {
    FileSizeLimit limit(4096);
    s = platform::replaceFile(path, std::string(65536, 'n'));
  }
  EXPECT_TRUE(s.failed());
  EXPECT_NE(s.text().find(strerror(EFBIG)), std::string::npos) << s.text();
  EXPECT_EQ(contentOf(path), "yesterday's page");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"recollect.html"});
}

TEST(ReplaceFile, ALinkIsReplacedNotWrittenThrough) {
  TempFolder dir;
  const std::string target = dir.write("elsewhere.json", "not ours");
  ASSERT_EQ(symlink(target.c_str(), dir.at("index.json").c_str()), 0);
  ASSERT_TRUE(platform::replaceFile(dir.at("index.json"), "new").isOk());
  struct stat st;
  ASSERT_EQ(lstat(dir.at("index.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(contentOf(dir.at("index.json")), "new");
  EXPECT_EQ(contentOf(target), "not ours");
}
#endif

TEST(FolderLock, OneHolderAtATime) {
  TempFolder dir;
  platform::FolderLock first, second;
  bool busy = true;
  ASSERT_TRUE(platform::lockFolder(dir.path(), &first, &busy).isOk());
  EXPECT_FALSE(busy);
  EXPECT_TRUE(platform::lockFolder(dir.path(), &second, &busy).failed());
  EXPECT_TRUE(busy);
  EXPECT_FALSE(second.held());

  platform::FolderLock moved(std::move(first));  // the claim goes with the object
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(platform::lockFolder(dir.path(), &second, &busy).failed());
  moved.release();
  ASSERT_TRUE(platform::lockFolder(dir.path(), &second, &busy).isOk());
  EXPECT_TRUE(second.held());

  // A folder that cannot hold the lock file is not a busy one.
  EXPECT_TRUE(platform::lockFolder(dir.at("missing"), &first, &busy).failed());
  EXPECT_FALSE(busy);
}
