#include "names.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"
#include "text.h"

namespace {

std::string wall(const DateTime& t) {
  return format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// "" when no date is found.
std::string fromName(const std::string& name) {
  DateTime t;
  if (!dateFromFileName(name, &t)) return "";
  EXPECT_TRUE(t.valid) << name;
  return wall(t);
}

}  // namespace

TEST(Names, FileNamePatterns) {
  initNamePatterns();
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"IMG_20150301_101530.jpg", "2015-03-01 10:15:30"},   // 1
      {"VID-20150301-101530.jpg", "2015-03-01 10:15:30"},   // 1, hyphen
      {"20150301 101530.jpg", "2015-03-01 10:15:30"},       // 1, blank
      {"20150301101530.jpg", "2015-03-01 10:15:30"},        // 2: 1 needs a separator
      {"2015-03-01 10.15.30.jpg", "2015-03-01 10:15:30"},   // 3
      {"2015_03_01T101530.jpg", "2015-03-01 10:15:30"},     // 3
      {"2015-03-01_-T 10-15-30.jpg", "2015-03-01 10:15:30"},  // 3, run of separators
      {"2015_03_01.jpg", "2015-03-01 00:00:00"},            // 4
      {"2015.03.01 春游.jpg", "2015-03-01 00:00:00"},       // 4
      {"DSC20150301.jpg", "2015-03-01 00:00:00"},           // 5
      {"春游20150301的照片.jpg", "2015-03-01 00:00:00"},    // 5, among Chinese text
      {"IMG_20150301_101560.jpg", "2015-03-01 10:16:00"},   // second 60 rolls into the next minute
      // Rolling into the next day is refused; pattern 5 then reads the date alone.
      {"IMG_20150301_235960.jpg", "2015-03-01 00:00:00"},
      {"IMG_20151301_101530.jpg", ""},                      // month 13
      {"20150230.jpg", ""},                                 // no February 30
      {"20361231.jpg", ""},                                 // above 2035
      {"19991231.jpg", ""},                                 // no pattern takes 19..
      {"photo 2015.3.1.jpg", ""},                           // two-digit month and day needed
      {"IMG_2015０３０１.jpg", ""},                         // full-width digits are not \d
      {"20160229.jpg", "2016-02-29 00:00:00"},              // leap day
      {"20150229.jpg", ""},
      // The leftmost match of pattern 1 is refused and its later match is not tried;
      // pattern 5 finds the second date.
      {"20151301_101530_20150302_101530.jpg", "2015-03-02 00:00:00"},
      // The leftmost match wins even when a later one is valid too.
      {"20150301 春 20160402.jpg", "2015-03-01 00:00:00"},
      {"", ""},
      {"IMG_0001.JPG", ""},
  };
  {
    ScopedTimeZone tz("CST-8");
    for (const Case& c : cases) EXPECT_EQ(fromName(c.name), c.want) << c.name;
    DateTime t;
    ASSERT_TRUE(dateFromFileName("IMG_20150301_101530.jpg", &t));
    EXPECT_EQ(t.offsetSeconds, 8 * 3600);
    EXPECT_EQ(t.unix, 1425176130);  // 2015-03-01 02:15:30 UTC
  }
  {
    // Wall-clock times do not depend on the zone; the instant does.
    ScopedTimeZone tz("PST8PDT");
    for (const Case& c : cases) EXPECT_EQ(fromName(c.name), c.want) << c.name;
    DateTime t;
    ASSERT_TRUE(dateFromFileName("IMG_20150701_101530.jpg", &t));
    EXPECT_EQ(t.offsetSeconds, -7 * 3600);
  }
}

TEST(Names, AtoiSmall) {
  struct Case {
    const char* text;
    bool ok;
    int want;
  } cases[] = {
      {"0", true, 0}, {"07", true, 7}, {"2015", true, 2015}, {"9999", true, 9999},
      {"", false, 0}, {"12345", false, 0}, {"1a", false, 0}, {"-1", false, 0}, {" 1", false, 0}, {"１", false, 0},
  };
  for (const Case& c : cases) {
    int v = -42;
    EXPECT_EQ(atoiSmall(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.want : -42) << c.text;
  }
}

TEST(Names, MakeLocalTimeRangesAndRollOver) {
  ScopedTimeZone tz("CST-8");
  struct Case {
    int y, mo, d, h, mi, s;
    const char* want;  // "" when refused
  } cases[] = {
      {1990, 1, 1, 0, 0, 0, "1990-01-01 00:00:00"},
      {2035, 12, 31, 23, 59, 59, "2035-12-31 23:59:59"},
      {1989, 12, 31, 0, 0, 0, ""},
      {2036, 1, 1, 0, 0, 0, ""},
      {2015, 0, 1, 0, 0, 0, ""},
      {2015, 13, 1, 0, 0, 0, ""},
      {2015, 1, 0, 0, 0, 0, ""},
      {2015, 1, 32, 0, 0, 0, ""},
      {2015, 1, 1, 24, 0, 0, ""},
      {2015, 1, 1, 0, 60, 0, ""},
      {2015, 1, 1, 0, 0, 61, ""},
      {2015, 1, 1, 0, 0, -1, ""},
      {2015, 4, 31, 12, 0, 0, ""},
      {2015, 2, 29, 12, 0, 0, ""},
      {2016, 2, 29, 12, 0, 0, "2016-02-29 12:00:00"},
      {2015, 3, 1, 10, 15, 60, "2015-03-01 10:16:00"},
      {2015, 12, 31, 23, 59, 60, ""},  // would be the next year
  };
  for (const Case& c : cases) {
    DateTime t;
    bool ok = makeLocalTime(c.y, c.mo, c.d, c.h, c.mi, c.s, &t);
    EXPECT_EQ(ok ? wall(t) : "", c.want) << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  }
}

TEST(Names, MakeLocalTimeAcrossClockChanges) {
  // Both zones change on today's US dates: second Sunday of March at 02:00,
  // first Sunday of November at 02:00 summer time. glibc puts the changes of
  // a zone written without rules at other hours (it shifts those of its
  // posixrules file), so the rules are spelled out there.
#ifdef _WIN32
  const char* east = "CET-1CEST";
#else
  const char* east = "CET-1CEST,M3.2.0,M11.1.0";
#endif
  const char* west = "PST8PDT";
  struct Case {
    const char* tz;
    int y, mo, d, h, mi;
    const char* want;
  } cases[] = {
      {east, 2023, 3, 12, 2, 30, "2023-03-12T03:30:00+02:00"},  // in the gap: moved forward
      {east, 2023, 11, 5, 1, 30, "2023-11-05T01:30:00+02:00"},  // twice: the first
      {east, 2023, 11, 5, 2, 30, "2023-11-05T02:30:00+01:00"},
      {west, 2023, 3, 12, 2, 30, "2023-03-12T03:30:00-07:00"},
      {west, 2023, 11, 5, 1, 30, "2023-11-05T01:30:00-07:00"},
      {west, 2023, 11, 5, 2, 30, "2023-11-05T02:30:00-08:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    DateTime t;
    bool ok = makeLocalTime(c.y, c.mo, c.d, c.h, c.mi, 0, &t);
    EXPECT_EQ(ok ? formatRFC3339(t) : "refused", c.want) << c.tz;
  }
}

#ifndef _WIN32
// The Windows C runtime knows no zone names.
TEST(Names, ClockChangesOfNamedZones) {
  initNamePatterns();
  struct Case {
    const char* tz;
    const char* name;
    const char* want;
  } cases[] = {
      {"Europe/Berlin", "IMG_20230326_023000.jpg", "2023-03-26T03:30:00+02:00"},
      {"Europe/Berlin", "IMG_20231029_023000.jpg", "2023-10-29T02:30:00+02:00"},
      {"America/New_York", "IMG_20230312_023000.jpg", "2023-03-12T03:30:00-04:00"},
      {"America/New_York", "IMG_20231105_013000.jpg", "2023-11-05T01:30:00-04:00"},
      // Clocks jump from 00:00 to 01:00, so the date alone is 01:00 that day.
      {"Africa/Cairo", "DSC20230428.jpg", "2023-04-28T01:00:00+03:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    DateTime t;
    bool ok = dateFromFileName(c.name, &t);
    EXPECT_EQ(ok ? formatRFC3339(t) : "not found", c.want) << c.tz << " " << c.name;
  }
  // China kept summer time from 1986 to 1991.
  ScopedTimeZone tz("Asia/Shanghai");
  DateTime t;
  ASSERT_TRUE(makeLocalTime(1990, 4, 15, 2, 30, 0, &t));
  EXPECT_EQ(formatRFC3339(t), "1990-04-15T03:30:00+09:00");
  ASSERT_TRUE(makeLocalTime(1990, 9, 16, 1, 30, 0, &t));
  EXPECT_EQ(formatRFC3339(t), "1990-09-16T01:30:00+09:00");
}
#endif

TEST(Names, FolderHints) {
  struct Case {
    const char* name;
    bool found;
    int year, month;
  } cases[] = {
      {"2012年5月", true, 2012, 5},
      {"2012年13月", true, 2012, 0},
      {"2015 年 03 月", true, 2015, 3},
      {"201503", true, 2015, 3},
      {"2015 3", true, 2015, 3},  // 年 is optional as a whole character
      {"2015-03", true, 2015, 0},
      {"2015.03", true, 2015, 0},
      {"2015年00月", true, 2015, 0},
      {"旅行2019", true, 2019, 0},
      {" 2010年 ", true, 2010, 0},
      {"2015年123", true, 2015, 12},   // at most two month digits
      {"2015\u3000年3月", true, 2015, 0},  // U+3000 is not \s: 年 does not follow
      {"2015\v3", true, 2015, 3},          // \v is ASCII white space
      {"2019旅行2020年5月", true, 2019, 0},  // leftmost match only
      {"2035年12月", true, 2035, 12},  // the last year taken
      {"1999年", false, 0, 0},
      {"2036", false, 0, 0},
      {"20", false, 0, 0},
      {"旅行", false, 0, 0},
      {"", false, 0, 0},
      {"２０１５年", false, 0, 0},
  };
  for (const Case& c : cases) {
    int y = -1, m = -1;
    bool found = dateFromDirHint(c.name, &y, &m);
    EXPECT_EQ(found, c.found) << c.name;
    if (found && c.found) {
      EXPECT_EQ(y, c.year) << c.name;
      EXPECT_EQ(m, c.month) << c.name;
    }
  }
}

TEST(Names, LongNames) {
  ScopedTimeZone tz("CST-8");
  int y = 0, m = 0;
  ASSERT_TRUE(dateFromDirHint("2015" + std::string(200000, ' ') + "年" + std::string(200000, '\t') + "3月", &y, &m));
  EXPECT_EQ(m, 3);
  DateTime t;
  EXPECT_FALSE(dateFromFileName(std::string(20000, '2') + ".jpg", &t));
  EXPECT_TRUE(dateFromFileName(std::string(20000, '_') + "2015-03-01" + std::string(20000, ' ') + "101530.jpg", &t));
  EXPECT_EQ(wall(t), "2015-03-01 10:15:30");
}
