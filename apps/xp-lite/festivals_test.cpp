#include "festivals.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"
#include "text.h"

namespace {

// The 32 windows in table order, holiday first and year second.
struct Window {
  const char* key;
  const char* name;
  int year;
  const char* first;
  const char* last;
};
const Window kWindows[] = {
    {"chunjie", "春节", 2023, "2023-01-21", "2023-01-28"},
    {"chunjie", "春节", 2024, "2024-02-09", "2024-02-16"},
    {"chunjie", "春节", 2025, "2025-01-28", "2025-02-04"},
    {"chunjie", "春节", 2026, "2026-02-16", "2026-02-23"},
    {"yuanxiao", "元宵节", 2023, "2023-02-05", "2023-02-05"},
    {"yuanxiao", "元宵节", 2024, "2024-02-24", "2024-02-24"},
    {"yuanxiao", "元宵节", 2025, "2025-02-12", "2025-02-12"},
    {"yuanxiao", "元宵节", 2026, "2026-03-03", "2026-03-03"},
    {"qingming", "清明节", 2023, "2023-04-05", "2023-04-05"},
    {"qingming", "清明节", 2024, "2024-04-04", "2024-04-04"},
    {"qingming", "清明节", 2025, "2025-04-04", "2025-04-04"},
    {"qingming", "清明节", 2026, "2026-04-05", "2026-04-05"},
    {"laodong", "劳动节", 2023, "2023-05-01", "2023-05-05"},
    {"laodong", "劳动节", 2024, "2024-05-01", "2024-05-05"},
    {"laodong", "劳动节", 2025, "2025-05-01", "2025-05-05"},
    {"laodong", "劳动节", 2026, "2026-05-01", "2026-05-05"},
    {"duanwu", "端午节", 2023, "2023-06-22", "2023-06-22"},
    {"duanwu", "端午节", 2024, "2024-06-10", "2024-06-10"},
    {"duanwu", "端午节", 2025, "2025-05-31", "2025-05-31"},
    {"duanwu", "端午节", 2026, "2026-06-19", "2026-06-19"},
    {"zhongqiu", "中秋节", 2023, "2023-09-29", "2023-09-29"},
    {"zhongqiu", "中秋节", 2024, "2024-09-17", "2024-09-17"},
    {"zhongqiu", "中秋节", 2025, "2025-10-06", "2025-10-06"},
    {"zhongqiu", "中秋节", 2026, "2026-09-25", "2026-09-25"},
    {"guoqing", "国庆节", 2023, "2023-10-01", "2023-10-07"},
    {"guoqing", "国庆节", 2024, "2024-10-01", "2024-10-07"},
    {"guoqing", "国庆节", 2025, "2025-10-01", "2025-10-07"},
    {"guoqing", "国庆节", 2026, "2026-10-01", "2026-10-07"},
    {"yuandan", "元旦", 2023, "2023-01-01", "2023-01-01"},
    {"yuandan", "元旦", 2024, "2024-01-01", "2024-01-01"},
    {"yuandan", "元旦", 2025, "2025-01-01", "2025-01-01"},
    {"yuandan", "元旦", 2026, "2026-01-01", "2026-01-01"},
};

// China without and the US Pacific coast with daylight saving time.
const char* const kZones[] = {"CST-8", "PST8PDT"};

TEST(Festivals, TableHoldsTheWindowsAtLocalMidnights) {
  for (const char* zone : kZones) {
    ScopedTimeZone tz(zone);
    buildFestivalTable();
    buildFestivalTable();  // built twice, still one set of windows
    const std::vector<festOccurrence>& table = festTable();
    ASSERT_EQ(table.size(), std::size(kWindows)) << zone;
    for (size_t i = 0; i < table.size(); ++i) {
      const festOccurrence& o = table[i];
      const Window& w = kWindows[i];
      SCOPED_TRACE(format("%s %s-%d", zone, w.key, w.year));
      EXPECT_EQ(o.Key, w.key);
      EXPECT_EQ(o.Name, w.name);
      EXPECT_EQ(o.Year, w.year);
      EXPECT_EQ(formatDay(o.Start), w.first);
      EXPECT_EQ(formatDay(o.End), w.last);
      EXPECT_EQ(formatClock(o.Start), "00:00");
      EXPECT_EQ(formatClock(o.End), "00:00");
      // The Pacific zone really is on summer time for the windows from May to
      // October (the rule sets of every runtime agree there).
      if (zone[0] == 'C') {
        EXPECT_EQ(o.Start.offsetSeconds, 8 * 3600);
      } else if (o.Start.month >= 5 && o.Start.month <= 10) {
        EXPECT_EQ(o.Start.offsetSeconds, -7 * 3600);
      } else if (o.Start.month <= 2) {
        EXPECT_EQ(o.Start.offsetSeconds, -8 * 3600);
      }
    }
  }
}

TEST(Festivals, MatchByCalendarDay) {
  struct Case {
    int y, mo, d, h, mi;
    const char* want;  // "key-year", or "" for no festival
  } cases[] = {
      // New Year's Eve opens 春节, at any time of day; the eighth day closes it.
      {2023, 1, 21, 0, 0, "chunjie-2023"},
      {2023, 1, 21, 23, 59, "chunjie-2023"},
      {2023, 1, 28, 23, 59, "chunjie-2023"},
      {2023, 1, 29, 0, 0, ""},
      {2023, 1, 20, 23, 59, ""},
      {2025, 1, 28, 8, 0, "chunjie-2025"},
      {2026, 2, 23, 12, 0, "chunjie-2026"},
      // 中秋 2025 falls inside 国庆; the earlier holiday of the calendar wins.
      {2025, 10, 6, 20, 0, "zhongqiu-2025"},
      {2025, 10, 5, 20, 0, "guoqing-2025"},
      {2025, 10, 7, 23, 59, "guoqing-2025"},
      {2025, 10, 8, 0, 0, ""},
      {2024, 5, 5, 23, 59, "laodong-2024"},
      {2024, 5, 6, 0, 0, ""},
      {2024, 4, 30, 23, 59, ""},
      {2026, 3, 3, 0, 0, "yuanxiao-2026"},
      {2024, 4, 4, 12, 0, "qingming-2024"},
      {2025, 5, 31, 12, 0, "duanwu-2025"},
      {2023, 1, 1, 0, 0, "yuandan-2023"},
      {2026, 1, 1, 23, 59, "yuandan-2026"},
      {2024, 12, 31, 23, 59, ""},
      // Outside 2023-2026 nothing matches, fixed dates and lunar ones alike
      // (春节 2008, 2019 and 2030, 中秋 2008 and 2030).
      {2022, 10, 1, 12, 0, ""},
      {2027, 1, 1, 12, 0, ""},
      {2022, 12, 31, 23, 59, ""},
      {2008, 2, 7, 12, 0, ""},
      {2019, 2, 5, 12, 0, ""},
      {2030, 2, 3, 12, 0, ""},
      {2008, 9, 14, 12, 0, ""},
      {2030, 9, 12, 12, 0, ""},
  };
  for (const char* zone : kZones) {
    ScopedTimeZone tz(zone);
    buildFestivalTable();
    for (const Case& c : cases) {
      SCOPED_TRACE(format("%s %04d-%02d-%02d %02d:%02d", zone, c.y, c.mo, c.d, c.h, c.mi));
      festOccurrence occ;
      occ.Key = "stale";
      const bool found = matchFestival(localTime(c.y, c.mo, c.d, c.h, c.mi), &occ);
      EXPECT_EQ(found, c.want[0] != '\0');
      EXPECT_EQ(found ? format("%s-%d", occ.Key.c_str(), occ.Year) : occ.Key, c.want);
    }
  }
}

TEST(Festivals, NoMatchForAnUnsetTime) {
  ScopedTimeZone tz("CST-8");
  buildFestivalTable();
  festOccurrence occ;
  occ.Key = "stale";
  EXPECT_FALSE(matchFestival(DateTime(), &occ));
  EXPECT_EQ(occ.Key, "");
  EXPECT_EQ(occ.Year, 0);
}

TEST(Festivals, DayIsReadInTheZoneTheTimeCarries) {
  // 2024-05-05 20:00 in UTC is already 05-06 in China; the photo's own clock
  // says 05-05, which is still 劳动节.
  DateTime t;
  {
    ScopedTimeZone utc("UTC0");
    t = localTime(2024, 5, 5, 20, 0);
  }
  ScopedTimeZone tz("CST-8");
  buildFestivalTable();
  festOccurrence occ;
  ASSERT_TRUE(matchFestival(t, &occ));
  EXPECT_EQ(occ.Key, "laodong");
}

#ifndef _WIN32
// The Windows C runtime reads no transition rules from TZ, so this zone, whose
// clocks go forward on 2024-02-11 in the middle of 春节, is POSIX only.
TEST(Festivals, WindowAcrossAClockChangeKeepsWholeDays) {
  ScopedTimeZone tz("XST-8XDT,M2.2.0,M11.1.0");
  buildFestivalTable();
  const festOccurrence* chunjie = nullptr;
  for (const festOccurrence& o : festTable()) {
    if (o.Key == "chunjie" && o.Year == 2024) chunjie = &o;
  }
  ASSERT_NE(chunjie, nullptr);
  EXPECT_EQ(formatDay(chunjie->Start), "2024-02-09");
  EXPECT_EQ(formatDay(chunjie->End), "2024-02-16");
  EXPECT_EQ(formatClock(chunjie->End), "00:00");
  // Seven calendar days, one of them an hour short.
  EXPECT_EQ(chunjie->End.unix - chunjie->Start.unix, 7 * 86400 - 3600);

  festOccurrence occ;
  EXPECT_TRUE(matchFestival(localTime(2024, 2, 16, 23, 30), &occ));
  EXPECT_EQ(occ.Key, "chunjie");
  EXPECT_FALSE(matchFestival(localTime(2024, 2, 17, 0, 0), &occ));
}
#endif

}  // namespace
