/*
 * Checks the index writer with GoogleTest, first the two value formatters alone, then whole
 * documents against text written out by hand. Most document tests start from one small hand-made
 * album whose expected text is a constant, and tests that change the album patch the same spots in
 * that text. Local times are made under the zone in force, so a ScopedTimeZone has to stand before
 * the album or photo that uses it. A second, larger album has enough bytes to fill several pieces,
 * for the failing sink.
 */
#include "indexjson.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit.h"

namespace {

TEST(JsonQuote, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain ASCII ~", "\"plain ASCII ~\""},
      {"D:\\照片", "\"D:\\\\照片\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\x01\x1f\x7f\b\f", 5) + std::string(1, '\0'), "\"\\u0001\\u001f\x7f\\u0008\\u000c\\u0000\""},
      {"<b>&amp;", "\"\\u003cb\\u003e\\u0026amp;\""},
      {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
      {"中文 😀 é", "\"中文 😀 é\""},  // kept as they are, four-byte characters too
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xe4\xb8", "\"\\ufffd\\ufffd\""},          // cut-off sequence: one per byte
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // encoded surrogate
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},          // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.want) << c.in;
}

// The value is scaled to a whole number of millionths, rounded, and printed without trailing
// zeros: -33.8688004 becomes -33868800 and so -33.8688, while -33.8688006 becomes -33868801. A
// tiny negative rounds to 0 and must lose its sign. From 1e9 on another path tries more and more
// digits until the text reads back equal: 1e10 + 0.25 fails with 0 and 1 digits and stops at 2.
TEST(JsonCoordinate, RoundsToMillionthsAndWritesShortestPlainForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {31.2304163, "31.230416"}, {-33.8688004, "-33.8688"}, {-33.8688006, "-33.868801"},
      {121.5, "121.5"},          {0, "0"},                  {-0.0000004, "0"},
      {180, "180"},              {-179.9999996, "-180"},    {0.000001, "0.000001"},
      {1e-7, "0"},               {0.0000015, "0.000002"},   {-0.0000025, "-0.000003"},
      {39.9042, "39.9042"},      {116.407396, "116.407396"},
      // one to six fraction digits, either sign
      {0.1, "0.1"},              {-0.12, "-0.12"},          {1.123, "1.123"},
      {-12.1234, "-12.1234"},    {123.12345, "123.12345"},  {-0.123456, "-0.123456"},
      {-0.5, "-0.5"},            {99.999999, "99.999999"},  {-45.0000001, "-45"},
      // far outside any coordinate: still the shortest form that reads back
      {123456789.123456, "123456789.123456"}, {1e10 + 0.25, "10000000000.25"}, {-3e11, "-300000000000"},
      // JSON has no NaN or infinity
      {std::nan(""), "0"}, {HUGE_VAL, "0"}, {-HUGE_VAL, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonCoordinate(c.in), c.want) << c.in;
}

// A small album made by hand, so that every optional key is both present and
// absent somewhere.
struct SmallAlbum {
  // The album's lists hold pointers to these three members, so they are declared before it and the
  // object must stay where it was built; a copy's lists would still point to the first object's
  // photos.
  Photo a, b, c;
  Album album;

  SmallAlbum() {
    a.RelPath = "2015/IMG_20150301_101530.jpg";
    a.Name = "IMG_20150301_101530.jpg";
    a.Size = 1234;
    // Made in the zone in force when the constructor runs. The expected text has +08:00, so a test
    // that compares with it sets CST-8 before it builds the album.
    a.TakenAt = localTime(2015, 3, 1, 10, 15, 30);
    a.TakenSource = "filename";
    a.Orientation = 0;  // no size, orientation or thumbnail: none of the keys

    b.RelPath = "2019/上海 & <外滩>.jpg";
    b.Name = "上海 & <外滩>.jpg";
    // Too large for 32 bits, so a size or total cut to an int would show up. The total is 1234 +
    // 5000000000 + 7 = 5000001241.
    b.Size = 5000000000LL;
    b.TakenAt = localTime(2019, 5, 1, 14, 3, 22);
    b.TakenSource = "exif";
    b.HasGPS = true;
    b.Latitude = 31.2304163;
    b.Longitude = 121.5;
    b.Location = "上海";
    b.LocationKey = "c1";
    // Only the make is set here and only the model in c, so "camera" appears once with each of its
    // keys alone. The writer reads Make and Model, not Camera.
    b.Make = "Canon";
    b.Camera = "Canon";
    b.Orientation = 6;
    b.Width = 3000;
    b.Height = 4000;
    b.Thumb = "thumbs/thumb_0002.jpg";

    c.RelPath = "2019/春节/x.jpg";
    c.Name = "x.jpg";
    c.Size = 7;
    c.TakenAt = localTime(2019, 2, 5, 9, 0, 0);
    c.TakenSource = "dirname";
    c.HasGPS = true;  // a position that no place matched
    // Rounds away from zero to -33.868801. The photo counts in withGps though it has no location,
    // and its record has "gps" without "location".
    c.Latitude = -33.8688006;
    c.Longitude = 151.2093;
    c.Model = "DMC-FZ8";
    c.Camera = "DMC-FZ8";
    c.Orientation = 1;
    c.Width = 640;
    c.Height = 480;
    c.ThumbWidth = 168;
    c.ThumbHeight = 126;
    c.Thumb = "thumbs/thumb_0003.jpg";

    album.Root = "D:\\照片";
    album.OutDir = "D:\\回忆相册";
    album.Photos = {&a, &b, &c};
    // Fills the numbers under "stats", so it must run after the photos are complete and listed. A
    // test that later changes a size has to call it again.
    album.computeStats();
    // Written in the order given, here newest first; the writer does not sort.
    album.Years = {2019, 2015};
    // The order of the photos matters: the first one becomes the cover and "media" keeps the
    // sequence.
    add(album.YearGroups, "year-2019", "year", "2019 年", {&c, &b});
    add(album.YearGroups, "year-2015", "year", "2015 年", {&a});
    add(album.MonthGroups, "month-2019-05", "month", "2019 年 5 月", {&b});
    add(album.LocGroups, "loc-c1", "location", "上海", {&b});
    add(album.FestGroups, "fest-chunjie-2019", "festival", "2019 年 春节 & 团圆", {&c});
    // A group without members or dates still gets all its always-written keys.
    add(album.FestGroups, "fest-empty", "festival", "", {});
  }

  // The range grows from the photos' own times, so Start and End are the earliest and latest of
  // them. With no photos the loop does nothing and both stay unset, which gives the empty group a
  // "date" of "" and neither "start", "end" nor "cover".
  void add(std::vector<Group*>& list, const char* id, const char* kind, const char* title,
           std::vector<Photo*> photos) {
    Group* g = album.newGroup();
    g->ID = id;
    g->Kind = kind;
    g->Title = title;
    g->Photos = photos;
    for (Photo* p : photos) extendGroupRange(*g, p->TakenAt);
    // The index does not go by this flag: it writes a range when both Start and End are set.
    g->HasDates = !photos.empty();
    list.push_back(g);
  }
};

// A raw string, so each backslash here is a byte of the JSON itself. It opens with the brace
// directly after the parenthesis and ends with a line feed, as the document does. GENERATOR stands
// without quotes because the replacement brings its own.
const char kSmallAlbumJSON[] = R"({
  "format": "orlavo.recollect/1",
  "generator": GENERATOR,
  "generatedAt": "2024-02-10T08:00:00+08:00",
  "source": {
    "root": "D:\\照片",
    "outDir": "D:\\回忆相册",
    "html": "recollect.html"
  },
  "stats": {
    "photos": 3,
    "withExifDateTime": 1,
    "withGps": 2,
    "withoutGps": 1,
    "thumbnails": 2,
    "years": [
      2019,
      2015
    ],
    "timeSources": {
      "dirname": 1,
      "exif": 1,
      "filename": 1
    },
    "totalBytes": 5000001241,
    "earliest": "2015-03-01T10:15:30+08:00",
    "latest": "2019-05-01T14:03:22+08:00"
  },
  "groups": [
    {
      "id": "year-2019",
      "kind": "year",
      "title": "2019 年",
      "date": "2019",
      "start": "2019-02-05T09:00:00+08:00",
      "end": "2019-05-01T14:03:22+08:00",
      "count": 2,
      "cover": "2019/春节/x.jpg",
      "media": [
        "2019/春节/x.jpg",
        "2019/上海 \u0026 \u003c外滩\u003e.jpg"
      ]
    },
    {
      "id": "year-2015",
      "kind": "year",
      "title": "2015 年",
      "date": "2015",
      "start": "2015-03-01T10:15:30+08:00",
      "end": "2015-03-01T10:15:30+08:00",
      "count": 1,
      "cover": "2015/IMG_20150301_101530.jpg",
      "media": [
        "2015/IMG_20150301_101530.jpg"
      ]
    },
    {
      "id": "month-2019-05",
      "kind": "month",
      "title": "2019 年 5 月",
      "date": "2019-05",
      "start": "2019-05-01T14:03:22+08:00",
      "end": "2019-05-01T14:03:22+08:00",
      "count": 1,
      "cover": "2019/上海 \u0026 \u003c外滩\u003e.jpg",
      "media": [
        "2019/上海 \u0026 \u003c外滩\u003e.jpg"
      ]
    },
    {
      "id": "loc-c1",
      "kind": "location",
      "title": "上海",
      "date": "2019-05-01",
      "start": "2019-05-01T14:03:22+08:00",
      "end": "2019-05-01T14:03:22+08:00",
      "count": 1,
      "cover": "2019/上海 \u0026 \u003c外滩\u003e.jpg",
      "media": [
        "2019/上海 \u0026 \u003c外滩\u003e.jpg"
      ]
    },
    {
      "id": "fest-chunjie-2019",
      "kind": "festival",
      "title": "2019 年 春节 \u0026 团圆",
      "date": "2019-02-05",
      "start": "2019-02-05T09:00:00+08:00",
      "end": "2019-02-05T09:00:00+08:00",
      "count": 1,
      "cover": "2019/春节/x.jpg",
      "media": [
        "2019/春节/x.jpg"
      ]
    },
    {
      "id": "fest-empty",
      "kind": "festival",
      "title": "",
      "date": "",
      "count": 0,
      "media": []
    }
  ],
  "photos": [
    {
      "path": "2015/IMG_20150301_101530.jpg",
      "name": "IMG_20150301_101530.jpg",
      "size": 1234,
      "takenAt": "2015-03-01T10:15:30+08:00",
      "takenAtSource": "filename"
    },
    {
      "path": "2019/上海 \u0026 \u003c外滩\u003e.jpg",
      "name": "上海 \u0026 \u003c外滩\u003e.jpg",
      "size": 5000000000,
      "takenAt": "2019-05-01T14:03:22+08:00",
      "takenAtSource": "exif",
      "gps": {
        "lat": 31.230416,
        "lon": 121.5
      },
      "location": {
        "name": "上海",
        "key": "c1"
      },
      "camera": {
        "make": "Canon"
      },
      "width": 3000,
      "height": 4000,
      "orientation": 6,
      "thumb": "thumbs/thumb_0002.jpg"
    },
    {
      "path": "2019/春节/x.jpg",
      "name": "x.jpg",
      "size": 7,
      "takenAt": "2019-02-05T09:00:00+08:00",
      "takenAtSource": "dirname",
      "gps": {
        "lat": -33.868801,
        "lon": 151.2093
      },
      "camera": {
        "model": "DMC-FZ8"
      },
      "width": 640,
      "height": 480,
      "orientation": 1,
      "thumb": "thumbs/thumb_0003.jpg"
    }
  ]
}
)";

// The generator text depends on the build and cannot be part of the constant. The search is
// case-sensitive, so it passes over the "generator" key and finds the placeholder; 9 is the
// placeholder's length.
std::string expectedSmallAlbum() {
  std::string want = kSmallAlbumJSON;
  want.replace(want.find("GENERATOR"), 9, jsonQuote(generatorText()));
  return want;
}

TEST(IndexJSON, SmallAlbumWholeDocument) {
  // POSIX zone strings count hours west of Greenwich as positive, so CST-8 is eight hours ahead of
  // UTC, written +08:00.
  ScopedTimeZone tz("CST-8");
  SmallAlbum s;
  EXPECT_EQ(indexJSONText(s.album, "recollect.html", "2024-02-10T08:00:00+08:00"), expectedSmallAlbum());
}

// The document as one text (counted, then written) is the streamed one to
// the byte, whatever it holds: every kind of escape, an invalid byte, a
// 19-digit number.
TEST(IndexJSON, AsOneTextItIsTheStreamedDocumentWhateverItHolds) {
  ScopedTimeZone tz("CST-8");
  SmallAlbum odd;
  const char oddName[] = "\x01\xff\xe2\x80\xa8\"\\\n\r\t<>&é\0";
  // The length is given because the text ends in a NUL that belongs to the name; the - 1 drops
  // only the terminator that the compiler adds.
  odd.a.Name = std::string(oddName, sizeof oddName - 1);
  odd.a.Size = 9000000000000000000LL;
  // The size changed after the constructor had counted, so the total is made anew:
  // 9000000000000000000 + 5000000000 + 7, which still fits in 64 signed bits.
  odd.album.computeStats();
  std::string want = expectedSmallAlbum();
  // A failed ASSERT leaves only this lambda, not the test. It still has to come before replace,
  // which throws when given npos as a position.
  auto swap = [&](const std::string& from, const std::string& to) {
    const size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  // Name and size are adjacent lines, so one swap changes both. The path and the group's cover
  // come from RelPath and keep the old name.
  swap("\"name\": \"IMG_20150301_101530.jpg\",\n      \"size\": 1234,",
       R"("name": "\u0001\ufffd\u2028\"\\\n\r\t\u003c\u003e\u0026é\u0000",)" "\n      \"size\": 9000000000000000000,");
  swap("\"totalBytes\": 5000001241,", "\"totalBytes\": 9000000005000000007,");
  SmallAlbum plain;
  Album empty;
  empty.computeStats();
  const Album* albums[] = {&odd.album, &plain.album, &empty};
  for (const Album* a : albums) {
    std::string streamed;
    Status st = writeIndexJSON(*a, "recollect.html", "2024-02-10T08:00:00+08:00", [&](const char* data, size_t n) {
      streamed.append(data, n);
      return Status::ok();
    });
    ASSERT_TRUE(st.isOk());
    EXPECT_EQ(indexJSONText(*a, "recollect.html", "2024-02-10T08:00:00+08:00"), streamed);
  }
  // The comparison in the loop shows only that the two forms agree, and indexJSONText is itself
  // built on writeIndexJSON. This one holds the result against text made without the writer.
  EXPECT_EQ(indexJSONText(odd.album, "recollect.html", "2024-02-10T08:00:00+08:00"), want);
}

TEST(IndexJSON, EveryCopyIsARecordNamingThePhotoItCopies) {
  ScopedTimeZone tz("CST-8");
  SmallAlbum s;
  // The second path has no slash: rfind gives npos, adding 1 wraps to 0, and the whole path
  // becomes the name.
  s.a.Copies = {{"照片备份/IMG_20150301_101530.jpg", 0, 0}, {"a.jpg", 0, 0}};
  s.c.Copies = {{"新建文件夹 (2)/x.jpg", 0, 0}};
  // Statistics and groups count each photo once: the document differs only by
  // a record per copy, after the photo's own, with the photo's fields.
  std::string want = expectedSmallAlbum();
  // Only the first photo's record ends right after its time source; the others go on with "gps".
  // That makes this text a unique place to insert after.
  const std::string aRecord = R"(
      "takenAtSource": "filename"
    })";
  // The inserted text starts with a comma and ends without one, so the comma already there now
  // separates the last copy from the next photo.
  want.insert(want.find(aRecord) + aRecord.size(), R"(,
    {
      "path": "照片备份/IMG_20150301_101530.jpg",
      "copyOf": "2015/IMG_20150301_101530.jpg",
      "name": "IMG_20150301_101530.jpg",
      "size": 1234,
      "takenAt": "2015-03-01T10:15:30+08:00",
      "takenAtSource": "filename"
    },
    {
      "path": "a.jpg",
      "copyOf": "2015/IMG_20150301_101530.jpg",
      "name": "a.jpg",
      "size": 1234,
      "takenAt": "2015-03-01T10:15:30+08:00",
      "takenAtSource": "filename"
    })");
  // This closes the last record of the document, where no comma follows; the copy becomes the new
  // last record.
  const std::string cRecord = R"(
      "thumb": "thumbs/thumb_0003.jpg"
    })";
  want.insert(want.find(cRecord) + cRecord.size(), R"(,
    {
      "path": "新建文件夹 (2)/x.jpg",
      "copyOf": "2019/春节/x.jpg",
      "name": "x.jpg",
      "size": 7,
      "takenAt": "2019-02-05T09:00:00+08:00",
      "takenAtSource": "dirname",
      "gps": {
        "lat": -33.868801,
        "lon": 151.2093
      },
      "camera": {
        "model": "DMC-FZ8"
      },
      "width": 640,
      "height": 480,
      "orientation": 1,
      "thumb": "thumbs/thumb_0003.jpg"
    })");
  EXPECT_EQ(indexJSONText(s.album, "recollect.html", "2024-02-10T08:00:00+08:00"), want);
}

// With no photo there is no earliest date, so "earliest" and "latest" are left out, while empty
// lists and objects are still written, as [] and {} on the key's own line.
TEST(IndexJSON, EmptyAlbumHasEmptyContainersAndNoRange) {
  ScopedTimeZone tz("UTC0");
  Album album;
  album.Root = "/p";
  album.OutDir = "/o";
  album.computeStats();
  std::string want = R"({
  "format": "orlavo.recollect/1",
  "generator": )" + jsonQuote(generatorText()) + R"(,
  "generatedAt": "2024-02-10T00:00:00Z",
  "source": {
    "root": "/p",
    "outDir": "/o",
    "html": "recollect.html"
  },
  "stats": {
    "photos": 0,
    "withExifDateTime": 0,
    "withGps": 0,
    "withoutGps": 0,
    "thumbnails": 0,
    "years": [],
    "timeSources": {},
    "totalBytes": 0
  },
  "groups": [],
  "photos": []
}
)";
  EXPECT_EQ(indexJSONText(album, "recollect.html", "2024-02-10T00:00:00Z"), want);
}

TEST(IndexJSON, GroupDateLayoutsAndMissingRange) {
  ScopedTimeZone tz("CST-8");
  Photo p;
  p.RelPath = "a.jpg";
  Group g;
  g.ID = "x";
  g.Kind = "month";
  g.Photos = {&p};
  // Half past midnight at +08:00 is 16:30 on 30 April in UTC, so a date taken from UTC would give
  // the wrong day and month. The end lies in June to show that the date follows the start.
  g.Start = localTime(2019, 5, 1, 0, 30, 0);
  g.End = localTime(2019, 6, 2, 23, 0, 0);
  EXPECT_EQ(toIdxGroup(g, "YYYY").Date, "2019");
  EXPECT_EQ(toIdxGroup(g, "YYYY-MM").Date, "2019-05");
  // An empty layout, like one that matches neither pattern, falls through to the full day.
  idxGroup d = toIdxGroup(g, "");
  EXPECT_EQ(d.Date, "2019-05-01");
  EXPECT_EQ(d.Start, "2019-05-01T00:30:00+08:00");
  EXPECT_EQ(d.End, "2019-06-02T23:00:00+08:00");
  EXPECT_EQ(d.Count, 1);
  EXPECT_EQ(d.Media, std::vector<std::string>{"a.jpg"});

  g.End = DateTime();  // one end missing: no date and no range
  idxGroup e = toIdxGroup(g, "YYYY");
  EXPECT_FALSE(e.HasRange);
  EXPECT_EQ(e.Date, "");
}

TEST(IndexJSON, TakenAtKeepsTheMinutesOfTheZoneOffset) {
  struct Case {
    const char* zone;
    // Minutes east of UTC, the opposite sign to the zone string: NST3:30 lies west and is -210.
    int offsetMinutes;
    const char* want;
  } cases[] = {
      {"IST-5:30", 330, "2015-03-01T10:15:30+05:30"},
      {"NPT-5:45", 345, "2015-03-01T10:15:30+05:45"},
      {"NST3:30", -210, "2015-03-01T10:15:30-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone tz(c.zone);
    Photo p;
    p.RelPath = p.Name = "a.jpg";
    p.TakenAt = localTime(2015, 3, 1, 10, 15, 30);
    p.TakenSource = "exif";
    // 36930 is 10:15:30 in seconds. Local time minus the offset gives UTC: for +05:30, 36930 -
    // 19800 = 17130, or 04:45:30. Checking the instant first tells a wrong conversion from a wrong
    // way of writing it.
    EXPECT_EQ(p.TakenAt.unix, daysFromCivil(2015, 3, 1) * 86400 + 36930 - c.offsetMinutes * 60);
    Album album;
    album.Root = "/p";
    album.OutDir = "/o";
    album.Photos = {&p};
    album.computeStats();
    const std::string text = indexJSONText(album, "recollect.html", "2024-02-10T08:00:00Z");
    EXPECT_NE(text.find("\"takenAt\": \"" + std::string(c.want) + "\""), std::string::npos) << text;
  }
}

// An album whose index takes many pieces, one string of it longer than a piece.
struct LargeAlbum {
  // Year and album point into this vector, so it takes its full size before the first pointer is
  // taken; growing it later would leave them dangling.
  std::vector<Photo> photos;
  Group year;
  Album album;

  LargeAlbum() {
    photos.resize(2000);
    for (size_t i = 0; i < photos.size(); ++i) {
      Photo& p = photos[i];
      p.Name = "照片_" + std::to_string(i) + ".jpg";
      p.RelPath = "2015/三月/" + p.Name;
      p.Size = static_cast<int64_t>(i) * 1000;
      // The first photo is at 10:15:30 on 1 March 2015 at +08:00, and each next one a minute
      // later. The offset is passed in, so this album needs no ScopedTimeZone.
      p.TakenAt = dateTimeAt(1425176130 + static_cast<int64_t>(i) * 60, 8 * 3600);
      p.TakenSource = "exif";
      p.HasGPS = i % 2 == 0;
      p.Latitude = 31.2304163 + static_cast<double>(i) / 1e4;
      p.Longitude = -121.5 - static_cast<double>(i) / 1e5;
      p.Thumb = "thumbs/thumb_" + std::to_string(i) + ".jpg";
      year.Photos.push_back(&p);
      album.Photos.push_back(&p);
    }
    // Written twice, in the group's media and in the photo's record. It comes early in the media
    // list, so the third piece lies wholly inside it.
    photos[7].RelPath = "2015/" + std::string(3 * kIndexPieceBytes, 'x') + ".jpg";
    year.ID = "y2015";
    year.Kind = "year";
    year.Title = "2015 年";
    year.Start = photos.front().TakenAt;
    year.End = photos.back().TakenAt;
    album.YearGroups = {&year};
    album.Root = "/p";
    album.OutDir = "/o";
    album.computeStats();
  }
};

// The small album's document with the first photo's name longer than a
// piece, so that the pieces break that string and, as its length grows byte
// by byte, every byte of what follows it. The pieces make the document as
// written out above, whatever the length.
TEST(IndexJSON, StreamedInBoundedPiecesThatMakeTheWholeDocument) {
  ScopedTimeZone tz("CST-8");
  const std::string golden = expectedSmallAlbum();
  const std::string field = "\"name\": \"IMG_20150301_101530.jpg\"";
  const size_t at = golden.find(field);
  ASSERT_NE(at, std::string::npos);
  // Offset of the first byte of the name's value in the document. Nothing before it changes with
  // the name, so it holds for each length tried.
  const size_t nameAt = at + std::string("\"name\": \"").size();
  const size_t rest = golden.size() - (at + field.size()) + 1;  // the closing quote and what follows
  // At k = 0 the second piece ends with the name's last byte, and the closing quote opens a third.
  // At k = rest the document ends exactly with the second piece, and no empty third one may
  // follow.
  for (size_t k = 0; k <= rest; ++k) {
    SCOPED_TRACE(k);
    // The name ends k bytes before the end of the second piece.
    const std::string name = "照片_" + std::string(2 * kIndexPieceBytes - nameAt - k - 7, 'x');
    std::string want = golden;
    want.replace(at, field.size(), "\"name\": \"" + name + "\"");
    SmallAlbum s;
    s.a.Name = name;
    std::string joined;
    std::vector<size_t> sizes;
    Status st = writeIndexJSON(s.album, "recollect.html", "2024-02-10T08:00:00+08:00", [&](const char* data, size_t n) {
      joined.append(data, n);
      sizes.push_back(n);
      return Status::ok();
    });
    ASSERT_TRUE(st.isOk()) << st.text();
    ASSERT_EQ(joined, want);
    // Every piece but the last is full.
    ASSERT_EQ(sizes.size(), (want.size() + kIndexPieceBytes - 1) / kIndexPieceBytes);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], kIndexPieceBytes) << i;
    // A full buffer is handed on only when another byte arrives or the document ends, and the end
    // hands on nothing when the buffer is empty.
    ASSERT_GT(sizes.back(), 0u);
  }
}

TEST(IndexJSON, AFailingPieceStopsTheDocumentAndIsReturned) {
  LargeAlbum large;
  // The first failure hits the piece with the document's opening, the third falls in the middle of
  // the long path, where a single append spans several pieces.
  for (int failAt : {1, 3}) {
    int calls = 0;
    Status st = writeIndexJSON(large.album, "recollect.html", "2024-02-10T08:00:00Z", [&](const char*, size_t) {
      ++calls;
      return calls == failAt ? Status::error("disk full") : Status::ok();
    });
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(st.text(), "disk full");
    // No call may follow the failing one, not even for the bytes left at the end: the writer drops
    // what comes after and stops before the next group or photo.
    EXPECT_EQ(calls, failAt);
  }
}

}  // namespace
