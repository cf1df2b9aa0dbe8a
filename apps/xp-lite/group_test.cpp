/*
 * Checks the path from photo records to a finished album, and the identifier and date-range
 * helpers on their own. The AlbumTest fixture fixes the time zone, builds the festival table and
 * collects hand-made photos; a test adds them, calls build once and compares the groups and
 * statistics with literal values. Expected groups are listed in display order, so a change to a
 * sort shows as well as a change to a text.
 */
#include "group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "festivals.h"
#include "testalbum.h"
#include "testkit.h"
#include "text.h"

namespace {

// Keeps list order, so a comparison with a literal vector checks the sorting as well.
std::vector<std::string> ids(const std::vector<Group*>& groups) {
  std::vector<std::string> out;
  for (const Group* g : groups) out.push_back(g->ID);
  return out;
}

std::vector<std::string> paths(const Group& g) {
  std::vector<std::string> out;
  for (const Photo* p : g.Photos) out.push_back(p->RelPath);
  return out;
}

// Photo records made by hand, in the order of the catalogue (list_).
class AlbumTest : public ::testing::Test {
 protected:
  // The zone has to be in force before the table is built, because the festival bounds are local
  // midnights.
  AlbumTest() : tz_("CST-8") { buildFestivalTable(); }

  Photo* add(const std::string& rel, const DateTime& taken, const char* source = "exif") {
    Photo* p = fixture_.add("D:/照片", rel, taken);
    p->TakenSource = source;
    list_.push_back(p);
    return p;
  }
  Photo* addAt(const std::string& rel, const DateTime& taken, double lat, double lon) {
    Photo* p = add(rel, taken);
    AlbumFixture::locateAt(p, lat, lon);
    return p;
  }
  // Moves the album out of the fixture, which no longer holds it afterwards, so a test calls this
  // once.
  std::unique_ptr<Album> build() {
    fixture_.build("D:/照片", "D:/回忆相册");
    return std::move(fixture_.album);
  }

  ScopedTimeZone tz_;
  AlbumFixture fixture_;
  std::vector<Photo*> list_;
};

// Tag comes before sub here, while Group declares Sub before Tag; both are text, so swapped
// columns would still compile.
struct Fields {
  const char* id;
  const char* kind;
  const char* key;
  const char* title;
  const char* tag;
  const char* sub;
};

// Compares position by position, so the order of the groups counts. The size check comes first
// because the loop indexes groups by the length of want; a failed ASSERT in this helper ends the
// helper, not the calling test.
void expectFields(const std::vector<Group*>& groups, const std::vector<Fields>& want) {
  ASSERT_EQ(groups.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Group& g = *groups[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(g.ID, want[i].id);
    EXPECT_EQ(g.Kind, want[i].kind);
    EXPECT_EQ(g.Key, want[i].key);
    EXPECT_EQ(g.Title, want[i].title);
    EXPECT_EQ(g.Tag, want[i].tag);
    EXPECT_EQ(g.Sub, want[i].sub);
    EXPECT_TRUE(g.HasDates);
    ASSERT_FALSE(g.Photos.empty());
    EXPECT_FALSE(g.End.before(g.Start));
  }
}

// Photos go in shuffled, so the expected order can come only from the sorts. Where a time was
// taken from (file time or name) must not matter for grouping.
TEST_F(AlbumTest, YearAndMonthViews) {
  add("2019/a.jpg", localTime(2019, 5, 1, 9));
  add("2018/a.jpg", localTime(2018, 7, 5, 8));
  // Together with 2021/b.jpg at 2021-01-01 00:00 this covers both edges of a year: one year group,
  // but two month groups.
  add("2021/a.jpg", localTime(2021, 12, 31, 23, 59));
  add("2019/b.jpg", localTime(2019, 11, 20, 10), "mtime");
  add("2019/c.jpg", localTime(2019, 5, 1, 18));
  add("2018/b.jpg", localTime(2018, 7, 5, 20));
  add("2019/d.jpg", localTime(2019, 5, 1, 7));
  add("2018/c.jpg", localTime(2018, 7, 5, 14));
  add("2021/b.jpg", localTime(2021, 1, 1, 0, 0), "filename");
  const std::unique_ptr<Album> album = build();

  EXPECT_EQ(album->Root, "D:/照片");
  EXPECT_EQ(album->OutDir, "D:/回忆相册");
  EXPECT_EQ(album->Photos, list_);  // the catalogue's order, untouched
  EXPECT_EQ(album->Years, (std::vector<int32_t>{2021, 2019, 2018}));
  // The subtitle shows the members' range, not the calendar year: 2018 has its three photos on
  // 07-05 and so names that day twice.
  expectFields(album->YearGroups,
               {
                   {"year-2021", "year", "2021", "2021 年", "y2021", "共 2 张 · 2021-01-01 – 2021-12-31"},
                   {"year-2019", "year", "2019", "2019 年", "y2019", "共 4 张 · 2019-05-01 – 2019-11-20"},
                   {"year-2018", "year", "2018", "2018 年", "y2018", "共 3 张 · 2018-07-05 – 2018-07-05"},
               });
  expectFields(album->MonthGroups, {
                                       {"month-2021-12", "month", "2021-12", "2021 年 12 月", "m202112", "1 张"},
                                       {"month-2021-01", "month", "2021-01", "2021 年 1 月", "m202101", "1 张"},
                                       {"month-2019-11", "month", "2019-11", "2019 年 11 月", "m201911", "1 张"},
                                       {"month-2019-05", "month", "2019-05", "2019 年 5 月", "m201905", "3 张"},
                                       {"month-2018-07", "month", "2018-07", "2018 年 7 月", "m201807", "3 张"},
                                   });
  // Members in time order; the range is the members' first and last instant.
  const Group& y2019 = *album->YearGroups[1];
  EXPECT_EQ(paths(y2019), (std::vector<std::string>{"2019/d.jpg", "2019/a.jpg", "2019/c.jpg", "2019/b.jpg"}));
  EXPECT_TRUE(y2019.Start.sameInstant(localTime(2019, 5, 1, 7)));
  EXPECT_TRUE(y2019.End.sameInstant(localTime(2019, 11, 20, 10)));
  EXPECT_EQ(paths(*album->MonthGroups[3]), (std::vector<std::string>{"2019/d.jpg", "2019/a.jpg", "2019/c.jpg"}));

  // Every photo is in one year and one month group, as the same record.
  for (const Photo* p : list_) {
    // std::count compares pointers: a photo left out or copied counts 0, one listed twice counts
    // 2.
    int years = 0, months = 0;
    for (const Group* g : album->YearGroups) years += static_cast<int>(std::count(g->Photos.begin(), g->Photos.end(), p));
    for (const Group* g : album->MonthGroups) months += static_cast<int>(std::count(g->Photos.begin(), g->Photos.end(), p));
    EXPECT_EQ(years, 1) << p->RelPath;
    EXPECT_EQ(months, 1) << p->RelPath;
  }
  EXPECT_TRUE(album->LocGroups.empty());  // no photo has a position
}

TEST_F(AlbumTest, SameInstantOrdersByPathBytes) {
  // Byte order puts an ASCII name before a UTF-8 one (0xE7 > 'b') and
  // capitals before lower case; time still comes first.
  const DateTime t = localTime(2024, 2, 10, 9);
  addAt("照片/1.jpg", t, 31.23, 121.47);
  addAt("b.jpg", t, 31.23, 121.47);
  addAt("B.jpg", t, 31.23, 121.47);
  addAt("z.jpg", localTime(2024, 2, 10, 8, 59, 59), 31.23, 121.47);
  const std::unique_ptr<Album> album = build();
  const std::vector<std::string> want = {"z.jpg", "B.jpg", "b.jpg", "照片/1.jpg"};
  // 2024-02-10 lies in the 春节 window of 02-09 to 02-16 and the position is shared, so each of the
  // four views has one group with the same four photos.
  for (const std::vector<Group*>* list :
       {&album->YearGroups, &album->MonthGroups, &album->LocGroups, &album->FestGroups}) {
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(paths(*list->front()), want) << list->front()->ID;
    // list_[3] is z.jpg, one second before the others; comparing pointers shows that the group
    // holds the record itself, not a copy.
    EXPECT_EQ(list->front()->Photos.front(), list_[3]);
  }
}

TEST_F(AlbumTest, TimesWithinOneSecondAreOrderedByTheirFraction) {
  // Photos copied in one go carry file times a fraction of a second apart.
  const int64_t t = localTime(2024, 2, 10, 9).unix;
  add("a.jpg", localFromUnix(t, 900000000), "mtime");
  add("b.jpg", localFromUnix(t, 500000000), "mtime");
  add("c.jpg", localFromUnix(t, 1), "mtime");
  add("d.jpg", localFromUnix(t, 500000000), "mtime");  // b's instant: path order
  add("e.jpg", localFromUnix(t), "mtime");
  const std::unique_ptr<Album> album = build();
  const std::vector<std::string> want = {"e.jpg", "c.jpg", "b.jpg", "d.jpg", "a.jpg"};
  for (const std::vector<Group*>* list : {&album->YearGroups, &album->MonthGroups}) {
    ASSERT_EQ(list->size(), 1u);
    const Group& g = *list->front();
    EXPECT_EQ(paths(g), want) << g.ID;
    // list_[4] is e.jpg and list_[0] is a.jpg. The five photos have the same unix value, so the
    // range ends differ only in the fraction.
    EXPECT_TRUE(g.Start.sameInstant(list_[4]->TakenAt));
    EXPECT_TRUE(g.End.sameInstant(list_[0]->TakenAt));
  }
}

TEST_F(AlbumTest, PlaceView) {
  const DateTime t = localTime(2015, 3, 1, 12);
  // 10 photos in 上海 before 9 in 北京; equal counts go by title bytes, so a
  // grid name (a digit) comes before 杭州 (E6 9D AD).
  for (int i = 0; i < 9; ++i) addAt(format("bj%d.jpg", i), localTime(2015, 3, 1 + i, 12), 39.9, 116.4);
  for (int i = 0; i < 10; ++i) addAt(format("sh%d.jpg", i), t, 31.23, 121.47);
  addAt("hz.jpg", localTime(2016, 8, 2, 12), 30.27, 120.15);
  addAt("paris.jpg", localTime(2014, 6, 3, 12), 48.85, 2.35);
  // One day before hz.jpg but added after it, and at a slightly different longitude: the shared
  // key c6 still joins them, and the sort swaps them.
  addAt("hz2.jpg", localTime(2016, 8, 1, 12), 30.27, 120.16);
  addAt("paris2.jpg", localTime(2014, 6, 4, 12), 48.9, 2.4);
  // Taken at the same time as the 上海 photos but without a position, so it may appear in no place
  // group.
  add("nogps.jpg", t);
  // Grid cells whose keys differ only in their signs share one token.
  addAt("s.jpg", t, -1.0, 2.0);
  addAt("n.jpg", t, 1.0, 2.0);
  addAt("w.jpg", t, 1.0, -2.0);
  const std::unique_ptr<Album> album = build();

  // The three single-photo cells go by title, not by order of adding: N/E, N/W, S/E. That order
  // hands out the suffixes, so s.jpg, added first of the three, gets -3. The tags stay equal,
  // because ensureUniqueIDs changes only ID.
  expectFields(album->LocGroups,
               {
                   {"loc-c1", "location", "c1", "上海", "lc1", "共 10 张 · 2015-03-01 – 2015-03-01"},
                   {"loc-c0", "location", "c0", "北京", "lc0", "共 9 张 · 2015-03-01 – 2015-03-09"},
                   {"loc-g_49_00__2_50", "location", "g+49.00_+2.50", "49.0°N 2.5°E", "lg_49_00__2_50",
                    "共 2 张 · 2014-06-03 – 2014-06-04"},
                   {"loc-c6", "location", "c6", "杭州", "lc6", "共 2 张 · 2016-08-01 – 2016-08-02"},
                   {"loc-g_1_00__2_00", "location", "g+1.00_+2.00", "1.0°N 2.0°E", "lg_1_00__2_00",
                    "共 1 张 · 2015-03-01 – 2015-03-01"},
                   {"loc-g_1_00__2_00-2", "location", "g+1.00_-2.00", "1.0°N 2.0°W", "lg_1_00__2_00",
                    "共 1 张 · 2015-03-01 – 2015-03-01"},
                   {"loc-g_1_00__2_00-3", "location", "g-1.00_+2.00", "1.0°S 2.0°E", "lg_1_00__2_00",
                    "共 1 张 · 2015-03-01 – 2015-03-01"},
               });
  EXPECT_EQ(paths(*album->LocGroups[3]), (std::vector<std::string>{"hz2.jpg", "hz.jpg"}));
  for (const Group* g : album->LocGroups) {
    for (const Photo* p : g->Photos) EXPECT_TRUE(p->HasGPS) << p->RelPath;
  }
}

TEST_F(AlbumTest, FestivalView) {
  // The eve belongs to 春节 2024: its window opens one day before the festival day, 02-10.
  add("eve.jpg", localTime(2024, 2, 9, 22));
  add("cj24.jpg", localTime(2024, 2, 12, 10));
  add("cj25.jpg", localTime(2025, 2, 1, 10));
  add("cj25b.jpg", localTime(2025, 1, 29, 10), "mtime");
  // 10-06 lies in the windows of both 中秋节 and 国庆节. The first row to match takes the photo, so the
  // 国庆节 group below has only gq25.jpg and starts on 10-07.
  add("zq25.jpg", localTime(2025, 10, 6, 21));
  add("gq25.jpg", localTime(2025, 10, 7, 9));
  add("plain.jpg", localTime(2024, 3, 15, 12));
  // 1 October is a 国庆节 day, but 2019 is not in festYears, so the photo joins no festival group.
  add("old.jpg", localTime(2019, 10, 1, 12));
  add("yd26.jpg", localTime(2026, 1, 1, 0, 0));
  const std::unique_ptr<Album> album = build();

  // Groups follow their keys in falling byte order, not time: z, y, g, c, and within chunjie 2025
  // before 2024. That puts 中秋节 2025 ahead of the later 元旦 2026.
  expectFields(album->FestGroups,
               {
                   {"fest-zhongqiu-2025", "festival", "zhongqiu-2025", "2025 年 中秋节", "fzhongqiu_2025",
                    "共 1 张 · 2025-10-06 – 2025-10-06"},
                   {"fest-yuandan-2026", "festival", "yuandan-2026", "2026 年 元旦", "fyuandan_2026",
                    "共 1 张 · 2026-01-01 – 2026-01-01"},
                   {"fest-guoqing-2025", "festival", "guoqing-2025", "2025 年 国庆节", "fguoqing_2025",
                    "共 1 张 · 2025-10-07 – 2025-10-07"},
                   {"fest-chunjie-2025", "festival", "chunjie-2025", "2025 年 春节", "fchunjie_2025",
                    "共 2 张 · 2025-01-29 – 2025-02-01"},
                   // The members' days: the window runs on to 02-16.
                   {"fest-chunjie-2024", "festival", "chunjie-2024", "2024 年 春节", "fchunjie_2024",
                    "共 2 张 · 2024-02-09 – 2024-02-12"},
               });
  EXPECT_EQ(paths(*album->FestGroups[3]), (std::vector<std::string>{"cj25b.jpg", "cj25.jpg"}));
}

TEST_F(AlbumTest, IdentitiesStayUniqueAcrossAllLists) {
  for (int y = 2023; y <= 2025; ++y) addAt(format("%d.jpg", y), localTime(y, 10, 1, 12), -30.25, -0.25);
  // Mirrors the position of the three photos above with both signs turned: g-30.50_-0.50 and
  // g+30.50_+0.50 give the same token, which forces a suffix.
  addAt("n.jpg", localTime(2024, 5, 2, 12), 30.25, 0.25);
  const std::unique_ptr<Album> album = build();
  std::set<std::string> seen;
  for (const std::vector<Group*>* list :
       {&album->YearGroups, &album->MonthGroups, &album->LocGroups, &album->FestGroups}) {
    for (const Group* g : *list) EXPECT_TRUE(seen.insert(g->ID).second) << g->ID;
  }
  // Years 2023 to 2025; months 2023-10, 2024-05, 2024-10 and 2025-10; two places; 国庆节 in three
  // years plus 劳动节 2024 for 2 May.
  EXPECT_EQ(seen.size(), 3u + 4u + 2u + 4u);
  EXPECT_EQ(ids(album->LocGroups), (std::vector<std::string>{"loc-g_30_50__0_50", "loc-g_30_50__0_50-2"}));
  EXPECT_EQ(album->LocGroups[0]->Key, "g-30.50_-0.50");  // three photos come first
}

// The punctuation row holds the ASCII neighbours of the three accepted ranges (@ and [ around A-Z,
// ` and { around a-z, / and : around 0-9), so a bound that is off by one fails.
TEST(Identity, SanitizeID) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"g+31.00_+121.50", "g_31_00__121_50"},
      {"c7", "c7"},
      {"Chunjie-2024", "chunjie_2024"},
      {"AZaz09", "azaz09"},
      {"上海", "______"},
      {"@[`{/:", "______"},
      {"", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeID(c.in), c.want) << c.in;
}

TEST(Identity, EnsureUniqueIDs) {
  std::vector<std::unique_ptr<Group>> owned;
  auto groups = [&](std::initializer_list<const char*> idList) {
    std::vector<Group*> out;
    for (const char* id : idList) {
      owned.push_back(std::make_unique<Group>());
      owned.back()->ID = id;
      out.push_back(owned.back().get());
    }
    return out;
  };
  // A suffixed candidate that is already taken is skipped; later lists see
  // the identifiers of earlier ones.
  std::vector<Group*> first = groups({"a", "a-2", "a", "b"});
  std::vector<Group*> second = groups({"a", "b", "b-2"});
  std::vector<Group*> empty;
  ensureUniqueIDs({&first, &empty, &second});
  // The third entry tries a-2, finds it taken and becomes a-3. In the second list a goes on to
  // a-4, b becomes b-2, and so the entry already named b-2 has to move to b-2-2.
  EXPECT_EQ(ids(first), (std::vector<std::string>{"a", "a-2", "a-3", "b"}));
  EXPECT_EQ(ids(second), (std::vector<std::string>{"a-4", "b-2", "b-2-2"}));
}

TEST(Identity, ExtendGroupRange) {
  ScopedTimeZone tz("CST-8");
  Group g;
  const DateTime mid = localFromUnix(1000000000);
  extendGroupRange(g, mid);
  EXPECT_TRUE(g.Start.sameInstant(mid));
  EXPECT_TRUE(g.End.sameInstant(mid));
  extendGroupRange(g, localFromUnix(999999000));  // earlier: Start only
  EXPECT_EQ(g.Start.unix, 999999000);
  EXPECT_EQ(g.End.unix, 1000000000);
  extendGroupRange(g, localFromUnix(1000005000));  // later: End only
  EXPECT_EQ(g.Start.unix, 999999000);
  EXPECT_EQ(g.End.unix, 1000005000);
  extendGroupRange(g, localFromUnix(1000000001));  // between: neither
  EXPECT_EQ(g.Start.unix, 999999000);
  EXPECT_EQ(g.End.unix, 1000005000);
  // 1970-01-01 00:00 UTC is a real time, not the unset one.
  Group epoch;
  // If unix 0 counted as unset, the second call would overwrite Start with 60.
  extendGroupRange(epoch, localFromUnix(0));
  extendGroupRange(epoch, localFromUnix(60));
  EXPECT_EQ(epoch.Start.unix, 0);
  EXPECT_EQ(epoch.End.unix, 60);
}

TEST_F(AlbumTest, Statistics) {
  Photo* a = addAt("a.jpg", localTime(2012, 3, 4, 12), 31.23, 121.47);
  a->Camera = "Canon EOS 5D";
  a->Size = 3000000000LL;  // the sum must not wrap at 32 bits
  a->Thumb = "thumbs/thumb_0001.jpg";
  Photo* b = add("b.jpg", localTime(2010, 1, 2, 12), "filename");
  b->Camera = "Canon EOS 5D";
  b->Size = 2000000000LL;
  b->Thumb = "thumbs/thumb_0002.jpg";
  Photo* c = add("c.jpg", localTime(2014, 5, 6, 12), "mtime");  // 未知机型
  c->Size = 7;
  Photo* d = add("d.jpg", localTime(2011, 1, 1, 12));
  // Neither the empty camera here nor the placeholder on c.jpg counts, so a and b give one camera
  // and e the second.
  d->Camera = "";
  Photo* e = add("e.jpg", localTime(2013, 1, 1, 12), "dirname");
  e->Camera = "canon EOS 5D";  // exact text: a second camera
  const std::unique_ptr<Album> album = build();
  const AlbumStats& s = album->Stats;
  EXPECT_EQ(s.Total, 5);
  EXPECT_EQ(s.WithExif, 2);
  EXPECT_EQ(s.WithGPS, 1);
  EXPECT_EQ(s.NoGPS, 4);
  EXPECT_EQ(s.WithThumb, 2);
  EXPECT_EQ(s.Cameras, 2);
  EXPECT_EQ(s.TotalBytes, 5000000007LL);
  // The earliest and latest photos are the second and third added, so neither end can come from
  // just the first or last record.
  EXPECT_TRUE(s.MinDate.sameInstant(b->TakenAt));
  EXPECT_TRUE(s.MaxDate.sameInstant(c->TakenAt));
  EXPECT_EQ(s.SourceCtr,
            (std::map<std::string, int32_t>{{"dirname", 1}, {"exif", 2}, {"filename", 1}, {"mtime", 1}}));
}

TEST_F(AlbumTest, StatisticsOfFileTimesOnly) {
  add("a.jpg", localTime(2012, 3, 4, 12), "mtime")->Camera = "Canon EOS 5D";
  add("b.jpg", localTime(2012, 3, 5, 12), "mtime")->Camera = "Canon EOS 5D";
  add("c.jpg", localTime(2012, 3, 6, 12), "mtime");
  const std::unique_ptr<Album> album = build();
  EXPECT_EQ(album->Stats.SourceCtr, (std::map<std::string, int32_t>{{"mtime", 3}}));
  // Zero although two photos name a camera: the count goes by TakenSource, not by the other
  // fields.
  EXPECT_EQ(album->Stats.WithExif, 0);
  EXPECT_EQ(album->Stats.Cameras, 1);
  // Grouped like any other photo.
  ASSERT_EQ(album->MonthGroups.size(), 1u);
  EXPECT_EQ(album->MonthGroups[0]->Sub, "3 张");
}

TEST_F(AlbumTest, EmptyAlbum) {
  const std::unique_ptr<Album> album = build();
  EXPECT_EQ(album->Stats.Total, 0);
  // With no photo to start from, both dates stay unset, and the views get no groups rather than
  // empty ones.
  EXPECT_TRUE(album->Stats.MinDate.isZero());
  EXPECT_TRUE(album->Stats.MaxDate.isZero());
  EXPECT_TRUE(album->Stats.SourceCtr.empty());
  EXPECT_TRUE(album->YearGroups.empty());
  EXPECT_TRUE(album->MonthGroups.empty());
  EXPECT_TRUE(album->LocGroups.empty());
  EXPECT_TRUE(album->FestGroups.empty());
  EXPECT_TRUE(album->Years.empty());
}

}  // namespace
