#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "codepage936.h"
#include "console.h"
#include "datetime.h"
#include "platform.h"
#include "testkit.h"
#include "text.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sched.h>
#include <string.h>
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
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"×", "×"},             // U+00D7 sits among the capitals but is none
      {"Ÿ", "ÿ"},             // U+0178 to U+00FF
      {"ĹŽ", "ĺž"},           // ranges whose capitals have odd numbers
      {"ĀǅĊ", "āǅċ"},         // ...and even ones
      {"ЀЏ", "ѐџ"},           // U+0400-U+040F move by 80
      {"\xCE\xA2", "\xCE\xA2"},  // U+03A2, the gap among the Greek capitals
      {"ＺＡ", "ｚａ"},        // the last full-width capital
      {"\xFF" "A\xC3", "\xFF" "a\xC3"},  // invalid bytes pass through as they are
  };
  for (const Case& c : cases) EXPECT_EQ(toLowerUnicode(c.in), c.want) << c.in;
}

TEST(Text, DecodesUtf8AndRefusesMalformedSequences) {
  struct Case {
    std::string in;
    bool ok;
    char32_t cp;
    size_t used;
  } cases[] = {
      {"a", true, 'a', 1},
      {"\xC2\x80", true, 0x80, 2},
      {"\xE7\x85\xA7", true, 0x7167, 3},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\xC0\xAF", false, 0xFFFD, 1},          // overlong lead bytes
      {"\xC1\xBF", false, 0xFFFD, 1},
      {"\xE0\x80\xAF", false, 0xFFFD, 1},     // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false, 0xFFFD, 1},  // overlong four bytes
      {"\xED\xA0\x80", false, 0xFFFD, 1},     // a surrogate
      {"\xF4\x90\x80\x80", false, 0xFFFD, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, 0xFFFD, 1},  // no such lead byte
      {"\xF7\xBF\xBF\xBF", false, 0xFFFD, 1},
      {"\xC3\xC3", false, 0xFFFD, 1},          // a lead byte where a continuation belongs
      {"\xE7\x85\xE7", false, 0xFFFD, 1},
      {"\x85", false, 0xFFFD, 1},               // a continuation alone
  };
  for (const Case& c : cases) {
    size_t i = 0;
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8(c.in, i, cp), c.ok) << c.in;
    EXPECT_EQ(cp, c.cp) << c.in;
    EXPECT_EQ(i, c.used) << c.in;
  }
  // A sequence cut off by the end of the view, whatever lies beyond it.
  const std::string whole = "\xE7\x85\xA7";
  for (size_t len : {size_t{1}, size_t{2}}) {
    size_t i = 0;
    char32_t cp = 0;
    EXPECT_FALSE(decodeUtf8(std::string_view(whole).substr(0, len), i, cp)) << len;
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(i, 1u);
  }
  EXPECT_EQ(validUtf8("a\xC3\xC3\xA9\xE7\x85"), "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(codePointCount("a\xFF\xE7\x85照"), 5u);  // each stray byte is one
}

TEST(Text, EncodesEachLengthOfUtf8) {
  struct Case {
    char32_t cp;
    std::string want;
  } cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendUtf8(out, c.cp);
    EXPECT_EQ(out, c.want) << std::hex << static_cast<uint32_t>(c.cp);
  }
  // Surrogates that are not a pair are replaced one by one.
  EXPECT_EQ(utf8FromUtf16(u"\xD83D" "a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(utf8FromUtf16(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8FromUtf16(u"\xDE00"), "\xEF\xBF\xBD");
  std::u16string u;
  ASSERT_TRUE(utf16FromString("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", &u));
  EXPECT_EQ(u, (std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0}));
}

TEST(Text, AffixesLinesAndFormatting) {
  EXPECT_TRUE(endsWith(".jpg", ".jpg"));
  EXPECT_TRUE(endsWith("a.jpg", ".jpg"));
  EXPECT_FALSE(endsWith("jpg", ".jpg"));
  EXPECT_TRUE(startsWith("ab", "ab"));
  EXPECT_FALSE(startsWith("a", "ab"));
  EXPECT_EQ(wholeLines("a\n\nb\nc"), (std::vector<std::string>{"a", "", "b"}));  // "c" was cut short
  EXPECT_EQ(wholeLines("c"), std::vector<std::string>{});
  EXPECT_EQ(format("%d", 7), "7");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format("%s-%03d", "照片", 5), "照片-005");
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

TEST(HumanSize, Boundaries) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.00 MB"},       {5 * 1048576LL + 5243, "5.01 MB"},
      {3LL << 32, "12288.00 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanSize(c.bytes), c.want) << c.bytes;
}

// The values are stored in thumbnail lists, so both builds must give these.
TEST(Text, ThumbHashFixedValues) {
  std::string pattern(4096, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + 7);
  struct Case {
    std::string in;
    uint64_t want;
  } cases[] = {
      {"", 0x9ca066f1a4ab2eeaull},
      {"a", 0x7898d352d6e27491ull},
      {"abcdefg", 0x809bedf3d3b9698aull},    // tail only
      {"abcdefgh", 0xf5169a05bd4d9f9aull},   // one word, no tail
      {"abcdefghi", 0x3e21cf15368ed7c5ull},  // a word and a byte
      {"thumb_0001.jpg", 0x047d5d7291b4079bull},
      {pattern, 0x893da9973caa3913ull},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbHash(c.in), c.want) << c.in.size() << " bytes";
}

// Every bit of the input, in the words and in the tail, and the length
// itself (zero bytes at the end) change the value.
TEST(Text, ThumbHashSeesEveryBitAndTheLength) {
  std::string base(29, '\0');
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>(i * 37 + 1);
  std::vector<uint64_t> seen = {thumbHash(base)};
  for (size_t i = 0; i < base.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string s = base;
      s[i] = static_cast<char>(s[i] ^ (1 << bit));
      seen.push_back(thumbHash(s));
    }
  }
  for (size_t n = 0; n <= 17; ++n) seen.push_back(thumbHash(std::string(n, '\0')));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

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

  // A GBK byte pair in a child's message: only those bytes are replaced,
  // on the bytes path and on the console alike.
  const std::string gbk = "ffmpeg：\xB4\xED 失败\n";
  FakeConsole redirectedGbk;
  conWriteTo(redirectedGbk, false, gbk);
  EXPECT_EQ(redirectedGbk.bytes, "ffmpeg：\xEF\xBF\xBD\xEF\xBF\xBD 失败\n");
  FakeConsole consoleGbk;
  conWriteTo(consoleGbk, true, gbk);
  EXPECT_EQ(consoleGbk.shown, u"ffmpeg：\uFFFD\uFFFD 失败\r\n");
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
  conWriteTo(stalled, true, "abcde\xFF");
  EXPECT_EQ(stalled.shown, u"ab");
  EXPECT_EQ(stalled.bytes, "abcde\xEF\xBF\xBD");

  FakeConsole refused;  // the NUL device: WriteConsoleW refuses
  refused.fail = true;
  conWriteTo(refused, true, "a\nb");
  EXPECT_EQ(refused.bytes, "a\nb");

  FakeConsole zero;
  conWriteTo(zero, true, std::string("a\0b\xC3", 4));
  EXPECT_EQ(zero.calls, 0u);
  EXPECT_EQ(zero.bytes, std::string("a\0b\xEF\xBF\xBD", 6));

  FakeConsole empty;
  conWriteTo(empty, true, "");
  EXPECT_EQ(empty.calls, 0u);
  EXPECT_EQ(empty.bytes, "");

  FakeConsole astral;
  conWriteTo(astral, true, "\xF0\x9F\x98\x80");
  EXPECT_EQ(astral.shown.size(), 2u);
}

TEST(Console, ColumnsOfControlsZeroWidthAndDistantCharacters) {
  const struct {
    const char* text;
    int want, want936;
  } cases[] = {
      {"a\xC2\x85" "b", 2, 2},           // U+0085, a C1 control: none
      {"a\x7F" "b", 2, 2},
      {"a\xE2\x80\x8B" "b", 2, 3},      // U+200B takes none, or is a '?'
      {"\xF0\xA0\x80\x80", 2, 2},      // U+20000 beyond the first plane: wide
      {"\xE7\x85\xA7\xE7\x89\x87", 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text, ColumnRule::Unicode), c.want) << c.text;
    EXPECT_EQ(displayWidth(c.text, ColumnRule::CodePage936), c.want936) << c.text;
  }
}

TEST(Console, CutsToTheColumnsGivenAndRewritesEvenOneCharacter) {
  const struct {
    const char* text;
    int columns;
    ColumnRule rule;
    const char* want;
  } cases[] = {
      {"abc", 1, ColumnRule::Unicode, ""},       // "…" is two columns there: nothing fits
      {"abc", 2, ColumnRule::Unicode, "…"},      // room for "…" alone
      {"abc", 3, ColumnRule::Unicode, "abc"},
      {"abcd", 3, ColumnRule::Unicode, "a…"},
      {"照片集", 4, ColumnRule::CodePage936, "照…"},
      {"照片集", 3, ColumnRule::CodePage936, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutToColumns(c.text, c.columns, c.rule), c.want) << c.text << " " << c.columns;
  LineRewriter line;
  EXPECT_EQ(line.next("照片"), "\r照片");
  EXPECT_EQ(line.next("x"), "\rx   ");
  EXPECT_EQ(line.next("\n"), "\r \n");
}

#ifndef _WIN32
// The committed table against glibc's converter, which it was made from
// (the Windows build checks it against the system's code page 936), plus the
// user-defined areas that Windows gives to U+E000-U+E864.
TEST(Console, CodePage936TableIsWhatTheConverterWritesInTwoBytes) {
  iconv_t cd = iconv_open("CP936", "UTF-32LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << strerror(errno);
  int two = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char in[4], out[8];
    for (int k = 0; k < 4; ++k) in[k] = static_cast<char>(cp >> (8 * k));
    char* ip = in;
    char* op = out;
    size_t inLeft = sizeof in, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool converted = iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1);
    const bool want = (converted && sizeof out - outLeft == 2) || (cp >= 0xE000 && cp <= 0xE864);
    if (want) ++two;
    if (takesTwoBytesIn936(cp) != want) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(cp);
  }
  iconv_close(cd);
  EXPECT_EQ(two, 21791 + 2149);
}
#endif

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
  // Months before the first count back into the years before.
  ASSERT_TRUE(makeLocal(2015, 0, 1, 0, 0, 0, &t));
  EXPECT_EQ(formatDay(t), "2014-12-01");
  ASSERT_TRUE(makeLocal(2015, -12, 31, 0, 0, 0, &t));
  EXPECT_EQ(formatDay(t), "2013-12-31");
  // Years no clock shows are refused rather than handed to the system.
  EXPECT_FALSE(makeLocal(100001, 1, 1, 0, 0, 0, &t));
  EXPECT_FALSE(makeLocal(2015, 12 * 200000, 1, 0, 0, 0, &t));
  EXPECT_FALSE(makeLocal(-100001, 1, 1, 0, 0, 0, &t));
}

TEST(DateTime, DaysAddedAndTheStartOfTheDayKeepTheRestOfTheTime) {
  ScopedTimeZone tz("CST-8");
  DateTime t;
  ASSERT_TRUE(makeLocal(2016, 2, 28, 21, 15, 30, &t));
  EXPECT_EQ(formatRFC3339(addDaysLocal(t, 2)), "2016-03-01T21:15:30+08:00");
  EXPECT_EQ(formatRFC3339(addDaysLocal(t, -59)), "2015-12-31T21:15:30+08:00");
  EXPECT_EQ(formatRFC3339(startOfDay(t)), "2016-02-28T00:00:00+08:00");
  DateTime at = localFromUnix(1425176130, 123456789);
  EXPECT_EQ(at.nanos, 123456789);
  EXPECT_EQ(formatRFC3339(at), "2015-03-01T10:15:30+08:00");
}

TEST(DateTime, InstantsBeforeNineteenSeventy) {
  struct Case {
    int64_t unix;
    int offset;
    const char* want;
  } cases[] = {
      {-86400, 0, "1969-12-31T00:00:00Z"},  // a midnight: the day before is not skipped
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-86401, 0, "1969-12-30T23:59:59Z"},
      {-8 * 3600, 8 * 3600, "1970-01-01T00:00:00+08:00"},
      {0, -8 * 3600, "1969-12-31T16:00:00-08:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatRFC3339(dateTimeAt(c.unix, c.offset)), c.want) << c.unix;
}

TEST(DateTime, FormatsPadEachFieldAndShowTheOffsetInMinutes) {
  struct Case {
    int year, month, day, hour, minute, second, offset;
    const char* rfc3339;
    const char* atMinute;
    const char* yearMonth;
  } cases[] = {
      {2008, 7, 5, 9, 5, 3, 8 * 3600, "2008-07-05T09:05:03+08:00", "2008-07-05 09:05", "2008-07"},
      {1999, 12, 31, 23, 59, 59, 0, "1999-12-31T23:59:59Z", "1999-12-31 23:59", "1999-12"},
      {2024, 1, 1, 0, 0, 0, -(9 * 3600 + 30 * 60), "2024-01-01T00:00:00-09:30", "2024-01-01 00:00", "2024-01"},
      {2015, 3, 7, 12, 0, 0, 5 * 3600 + 45 * 60, "2015-03-07T12:00:00+05:45", "2015-03-07 12:00", "2015-03"},
      {1970, 1, 1, 0, 0, 0, -1800, "1970-01-01T00:00:00-00:30", "1970-01-01 00:00", "1970-01"},
      {2030, 6, 1, 1, 2, 3, 3661, "2030-06-01T01:02:03+01:01", "2030-06-01 01:02", "2030-06"},  // seconds dropped
      {10000, 1, 1, 0, 0, 0, 14 * 3600, "10000-01-01T00:00:00+14:00", "10000-01-01 00:00", "10000-01"},
      {7, 1, 2, 3, 4, 5, 0, "0007-01-02T03:04:05Z", "0007-01-02 03:04", "0007-01"},
      {-7, 1, 2, 3, 4, 5, 0, "-007-01-02T03:04:05Z", "-007-01-02 03:04", "-007-01"},  // the sign counts in the width
  };
  for (const Case& c : cases) {
    DateTime t;
    t.valid = true;
    t.year = c.year, t.month = c.month, t.day = c.day;
    t.hour = c.hour, t.minute = c.minute, t.second = c.second;
    t.offsetSeconds = c.offset;
    EXPECT_EQ(formatRFC3339(t), c.rfc3339);
    EXPECT_EQ(formatMinute(t), c.atMinute);
    EXPECT_EQ(formatYearMonth(t), c.yearMonth);
    EXPECT_EQ(formatYear(t), std::string(c.yearMonth).substr(0, std::string(c.yearMonth).rfind('-')));
  }
}

TEST(Text, DecimalsAsPrintfWritesThem) {
  struct Case {
    int64_t v;
    int width;
    const char* want;
  } cases[] = {
      {0, 1, "0"},       {5, 2, "05"},      {123, 2, "123"},   {-5, 2, "-5"},
      {-5, 4, "-005"},   {-123, 2, "-123"}, {42, 0, "42"},
      {INT64_MIN, 1, "-9223372036854775808"}, {INT64_MAX, 1, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    appendZeroPadded(out, c.v, c.width);
    EXPECT_EQ(out, std::string("x") + c.want) << c.v << " " << c.width;
  }
}

namespace {

// Seconds from 1970 of "YYYY-MM-DD hh:mm", read as UTC.
int64_t wallSeconds(const char* text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  EXPECT_EQ(sscanf(text, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << text;
  return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60;
}

// A zone with one clock change, at the given wall time of the offset before it.
struct OneChangeZone {
  const char* change;
  int beforeHours, afterHours;
  int operator()(int64_t t) const {
    return (t < wallSeconds(change) - beforeHours * 3600 ? beforeHours : afterHours) * 3600;
  }
};

}  // namespace

TEST(DateTime, WallTimesAcrossClockChangesOnBothSidesOfUTC) {
  const OneChangeZone eastSpring{"2023-03-26 02:00", 1, 2}, eastAutumn{"2023-10-29 03:00", 2, 1};
  const OneChangeZone westSpring{"2023-03-12 02:00", -5, -4}, westAutumn{"2023-11-05 02:00", -4, -5};
  const OneChangeZone eastMidnight{"2023-04-28 00:00", 2, 3}, eastMidnightBack{"2023-10-27 00:00", 3, 2};
  const OneChangeZone westMidnight{"2018-11-04 00:00", -3, -2}, westMidnightBack{"2019-02-17 00:00", -2, -3};
  struct Case {
    const OneChangeZone* zone;
    const char* wall;
    const char* want;
  } cases[] = {
      // A gap moves the time forward by its length.
      {&eastSpring, "2023-03-26 02:30", "2023-03-26T03:30:00+02:00"},
      {&eastSpring, "2023-03-26 02:00", "2023-03-26T03:00:00+02:00"},
      {&westSpring, "2023-03-12 02:30", "2023-03-12T03:30:00-04:00"},
      {&eastMidnight, "2023-04-28 00:00", "2023-04-28T01:00:00+03:00"},
      {&westMidnight, "2018-11-04 00:30", "2018-11-04T01:30:00-02:00"},
      // A repeated time is its first occurrence.
      {&eastAutumn, "2023-10-29 02:30", "2023-10-29T02:30:00+02:00"},
      {&eastAutumn, "2023-10-29 02:00", "2023-10-29T02:00:00+02:00"},
      {&westAutumn, "2023-11-05 01:30", "2023-11-05T01:30:00-04:00"},
      {&eastMidnightBack, "2023-10-26 23:30", "2023-10-26T23:30:00+03:00"},
      {&westMidnightBack, "2019-02-16 23:30", "2019-02-16T23:30:00-02:00"},
      // Either side of a change, and far from one, a time is what it says.
      {&eastSpring, "2023-03-26 01:59", "2023-03-26T01:59:00+01:00"},
      {&eastSpring, "2023-03-26 03:00", "2023-03-26T03:00:00+02:00"},
      {&eastAutumn, "2023-10-29 03:00", "2023-10-29T03:00:00+01:00"},
      {&westAutumn, "2023-11-05 02:00", "2023-11-05T02:00:00-05:00"},
      {&eastMidnight, "2023-04-27 23:59", "2023-04-27T23:59:00+02:00"},
      {&eastMidnightBack, "2023-10-27 00:00", "2023-10-27T00:00:00+02:00"},
      {&eastSpring, "2023-07-01 12:00", "2023-07-01T12:00:00+02:00"},
      {&westSpring, "2023-01-01 12:00", "2023-01-01T12:00:00-05:00"},
  };
  for (const Case& c : cases) {
    const OneChangeZone& zone = *c.zone;
    int64_t t = instantFromWall(wallSeconds(c.wall), zone);
    EXPECT_EQ(formatRFC3339(dateTimeAt(t, zone(t))), c.want) << c.wall;
  }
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

// The rules themselves are paths_test's: here the working folder and the
// drives' own current folders, which only the system knows.
TEST(Paths, AbsolutePathFromTheWorkingFolder) {
  std::string wd;
  ASSERT_TRUE(platform::currentDir(&wd).isOk());
  EXPECT_EQ(platform::absolutePath("照片"), platform::joinPath(wd, "照片"));
  EXPECT_EQ(platform::absolutePath("."), wd);
  EXPECT_EQ(platform::absolutePath(platform::joinPath(wd, "./照片/")), platform::joinPath(wd, "照片"));
#ifdef _WIN32
  // A path on another drive's current folder takes that folder.
  const char other = (wd[0] == 'Z' || wd[0] == 'z') ? 'C' : 'Z';
  const std::string driveDir = platform::driveCurrentDir(other);
  ASSERT_TRUE(platform::isAbsolutePath(driveDir)) << driveDir;
  EXPECT_EQ(platform::absolutePath(std::string(1, other) + ":照片"), platform::joinPath(driveDir, "照片"));
#else
  EXPECT_EQ(platform::driveCurrentDir('C'), "");
#endif
}

#ifndef _WIN32
TEST(Files, InputFileRefusesWhatIsNotARegularFileWithoutBlocking) {
  TempFolder t;
  const std::string fifo = t.at("x.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::future<Status> opened = std::async(std::launch::async, [&] {
    platform::InputFile f;
    return f.open(fifo);
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "open waits for a writer";
    int writer = ::open(fifo.c_str(), O_WRONLY);  // lets the waiting open return
    if (writer >= 0) ::close(writer);
  }
  Status s = opened.get();
  EXPECT_EQ(s.text(), "open " + fifo + ": not a regular file");
  platform::InputFile folder;
  EXPECT_EQ(folder.open(t.path()).text(), "open " + t.path() + ": not a regular file");
  std::string bytes;
  ASSERT_TRUE(platform::readFile(t.write("a.jpg", "abc"), &bytes).isOk());
  EXPECT_EQ(bytes, "abc");
}

// In byte order, a link to a file a file, a link to a folder neither a
// folder nor followed, and a folder skipped when asked.
TEST(Files, WalkTreeOrderAndLinks) {
  TempFolder t;
  t.write("b.jpg", "b");
  t.write("A.jpg", "a");
  t.write("照片/c.jpg", "c");
  t.write("skip/d.jpg", "d");
  ASSERT_EQ(symlink(t.at("b.jpg").c_str(), t.at("link.jpg").c_str()), 0);
  ASSERT_EQ(symlink(t.at("照片").c_str(), t.at("linkdir").c_str()), 0);
  std::vector<std::string> seen;
  platform::walkTree(t.path(), [&](const platform::WalkEntry& e) {
    seen.push_back(e.path.substr(t.path().size() + 1) + (e.isDir ? "/" : "") + (e.isFile ? " file" : ""));
    return e.name == "skip" ? platform::WalkAction::SkipDir : platform::WalkAction::Continue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A.jpg file", "b.jpg file", "link.jpg file", "linkdir", "skip/",
                                            "照片/", "照片/c.jpg file"}));
}

// An empty element of PATH is the current folder, as the shells take it.
TEST(Files, AnEmptyElementOfThePathIsTheCurrentFolder) {
  TempFolder t;
  const std::string prog = t.write("orlavo-test-prog", "#!/bin/sh\n");
  ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
  std::string was;
  ASSERT_TRUE(platform::currentDir(&was).isOk());
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  std::string found, missing;
  {
    ScopedEnv path("PATH", "/nonexistent::/also-nonexistent");
    found = platform::lookPath("orlavo-test-prog");
    missing = platform::lookPath("orlavo-no-such-prog");
  }
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_EQ(found, "./orlavo-test-prog");
  EXPECT_EQ(missing, "");
}

// A bare name that the PATH does not have is a start error naming the list.
TEST(Files, AProgramThePathDoesNotHaveIsAStartError) {
  ScopedEnv path("PATH", "/nonexistent");
  const platform::ProcessResult r = platform::runProcess("orlavo-no-such-prog", {}, "", 5);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error.text(), "exec: \"orlavo-no-such-prog\": executable file not found in $PATH");
}

// A file rewritten within the same second differs from the old one by its
// nanoseconds alone: every status call gives them.
TEST(Files, FileTimesKeepTheirNanoseconds) {
  TempFolder t;
  const std::string path = t.write("a.jpg", "abcd");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  platform::FileInfo stat, link, open;
  ASSERT_TRUE(platform::statPath(path, &stat).isOk());
  ASSERT_TRUE(platform::linkStatus(path, &link).isOk());
  platform::InputFile f;
  ASSERT_TRUE(f.open(path, &open).isOk());
  for (const platform::FileInfo& info : {stat, link, open}) {
    EXPECT_EQ(info.mtime, 1500000000);
    EXPECT_EQ(info.mtimeNs, 123456789);
    EXPECT_EQ(info.size, 4);
    EXPECT_FALSE(info.isDir);
  }
}
#endif

// Up to the first folder there, then each missing one; the walk is the same
// on every system.
TEST(Files, MakeDirsMakesEveryMissingParentOnce) {
  TempFolder t;
  const std::string deep = platform::joinPath(platform::joinPath(t.at("相册"), "2012年5月"), "深 层");
  std::vector<std::string> ops;
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& p) { ops.push_back(platform::fileOpName(op) + (" " + p)); });
  ASSERT_TRUE(platform::makeDirs(deep).isOk());
  platform::setFileOpObserver(nullptr);
  EXPECT_EQ(ops, std::vector<std::string>{"create " + deep});  // one operation, however many folders
  platform::FileInfo info;
  ASSERT_TRUE(platform::statPath(deep, &info).isOk());
  EXPECT_TRUE(info.isDir);
  EXPECT_TRUE(platform::makeDirs(deep).isOk());  // an existing folder is success
  // A file where a folder should be, as the folder itself or above it.
  const std::string file = t.write("相册/a.jpg", "x");
  for (const std::string& path : {file, platform::joinPath(platform::joinPath(file, "b"), "c")}) {
    const Status s = platform::makeDirs(path);
    EXPECT_TRUE(s.failed()) << path;
    EXPECT_TRUE(startsWith(s.text(), "mkdir ")) << s.text();
  }
  EXPECT_EQ(platform::makeDirs("").text(), "mkdir: empty path");
}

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

// The temporary file is on the disk before it takes the name: a power cut
// leaves the old file or the whole new one. A failure at any of its steps
// leaves the old file and no temporary one.
TEST(ReplaceFile, FlushesTheTemporaryFileBeforeTheRenameAndFailsWholeAtAnyStep) {
  TempFolder dir;
  const std::string path = dir.write("index.json", "yesterday's");
  std::vector<std::string> ops;
  // The hook stands before each system call: what the system was asked to do
  // shows in the real calls counted by the time the rename is asked for.
  using platform::FileOp;
  const int64_t flushes = platform::realCallCount(FileOp::Flush), renames = platform::realCallCount(FileOp::Rename);
  int64_t flushedBeforeRename = -1, renamedBeforeRename = -1;
  platform::setFileOpObserver([&](FileOp op, const std::string& p) {
    ops.push_back(std::string(platform::fileOpName(op)) + (p.empty() ? "" : " " + platform::baseName(p)));
    if (op != FileOp::Rename) return;
    flushedBeforeRename = platform::realCallCount(FileOp::Flush) - flushes;
    renamedBeforeRename = platform::realCallCount(FileOp::Rename) - renames;
  });
  ASSERT_TRUE(platform::replaceFile(path, "today's").isOk());
  platform::setFileOpObserver(nullptr);
  ASSERT_EQ(ops.size(), 4u);
  const std::string tmp = ops[0].substr(7);
  EXPECT_EQ(tmp.rfind(".index.json.orlavo-tmp-", 0), 0u) << tmp;
  EXPECT_EQ(ops, (std::vector<std::string>{"create " + tmp, "write " + tmp, "flush " + tmp, "rename " + tmp}));
  EXPECT_EQ(flushedBeforeRename, 1);
  EXPECT_EQ(renamedBeforeRename, 0);
  EXPECT_EQ(platform::realCallCount(FileOp::Rename) - renames, 1);

  for (int64_t at = 1; at <= 4; ++at) {
    SCOPED_TRACE(at);
    platform::FaultPlan plan;
    plan.mode = platform::FaultPlan::Fail;
    plan.at = at;
    platform::setFaultPlan(plan);
    Status s = platform::replaceFile(path, "tomorrow's");
    platform::setFaultPlan({});
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(contentOf(path), "today's");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"index.json"});
  }
}

TEST(RealCalls, AFlushOfAnOpenFileAndARenameReachTheSystem) {
  using platform::FileOp;
  TempFolder dir;
  const int64_t flushes = platform::realCallCount(FileOp::Flush), renames = platform::realCallCount(FileOp::Rename);
  platform::OutputFile f;
  ASSERT_TRUE(f.create(dir.at("journal")).isOk());
  ASSERT_TRUE(f.write("line\n", 5).isOk());
  ASSERT_TRUE(f.flush().isOk());
  EXPECT_EQ(platform::realCallCount(FileOp::Flush) - flushes, 1);
  ASSERT_TRUE(f.close().isOk());
  ASSERT_TRUE(platform::renamePath(dir.at("journal"), dir.at("journal.old")).isOk());
  EXPECT_EQ(platform::realCallCount(FileOp::Rename) - renames, 1);
  EXPECT_EQ(platform::realCallCount(FileOp::Flush) - flushes, 1);
}

#ifndef _WIN32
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

// A file is read into memory only up to the cap its caller gives.
TEST(Files, ReadFileUpToReadsNoFileLargerThanItsCap) {
  TempFolder t;
  const std::string path = t.write("record", "12345");
  struct Case {
    int64_t cap;
    bool ok;
  };
  for (const Case c : {Case{5, true}, Case{4, false}, Case{0, false}}) {
    std::string bytes = "left over";
    EXPECT_EQ(platform::readFileUpTo(path, c.cap, &bytes).isOk(), c.ok) << c.cap;
    EXPECT_EQ(bytes, c.ok ? "12345" : "") << c.cap;
  }
}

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

#ifndef _WIN32
// As under "taskset -c N": the count follows the processors allowed, not the
// machine's, whichever they are. (The Windows build's own test sets the
// process affinity.)
TEST(Threads, WorkersFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::cpuCount(), CPU_COUNT(&all));
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  }
  if (allowed.size() < 4) GTEST_SKIP() << "four processors needed, " << allowed.size() << " allowed";
  // Neither the first processor nor neighbours only.
  const std::vector<std::vector<int>> masks = {
      {allowed[1], allowed[3]}, {allowed[0], allowed[2]}, {allowed[3]}, {allowed[1], allowed[2], allowed[3]}};
  for (const std::vector<int>& mask : masks) {
    // On a thread of its own, whose affinity alone it narrows.
    int seen = 0;
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (int c : mask) CPU_SET(c, &narrow);
      ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
      seen = platform::cpuCount();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(mask.size())) << mask.front() << " ... " << mask.back();
  }
  EXPECT_EQ(platform::cpuCount(), CPU_COUNT(&all));
}
#endif
