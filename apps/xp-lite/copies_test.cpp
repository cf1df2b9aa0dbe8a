#include "copies.h"

#include <gtest/gtest.h>

#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"

namespace {

std::string plainJPEG() {
  return testJPEG(24, 16, [](int x, int y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 13), 77};
  });
}

// The JPEG with an EXIF block holding only DateTimeOriginal.
std::string withExifDate(const std::string& jpeg, const char* date) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  // IFD0 at 8: one entry, the Exif IFD pointer (0x8769, LONG) to offset 26.
  tiff += std::string("\x01\0\x69\x87\x04\0\x01\0\0\0\x1A\0\0\0\0\0\0\0", 18);
  // Exif IFD at 26: DateTimeOriginal (0x9003, ASCII, 20 bytes) at offset 44.
  tiff += std::string("\x01\0\x03\x90\x02\0\x14\0\0\0\x2C\0\0\0\0\0\0\0", 18);
  tiff += std::string(date, 19) + '\0';
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const size_t len = payload.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload +
         jpeg.substr(2);
}

PhotoList loadFolder(const TempFolder& t) {
  std::vector<std::string> files;
  EXPECT_TRUE(scanPhotos(t.path(), &files).isOk());
  return loadPhotos(t.path(), files, nullptr);
}

// "1 a.jpg [b.jpg c.jpg]" per photo: its number, path and copies.
std::vector<std::string> summary(const PhotoList& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) {
    std::string s = format("%d ", p->Index) + p->RelPath;
    if (!p->Copies.empty()) {
      s += " [";
      for (size_t i = 0; i < p->Copies.size(); ++i) s += (i ? " " : "") + p->Copies[i].RelPath;
      s += "]";
    }
    out.push_back(s);
  }
  return out;
}

struct File {
  const char* rel;
  int64_t mtime;  // 0: as written
};

}  // namespace

TEST(Copies, TheStandingFileHasTheStrongestSourceThenTheEarliestTimeThenComesFirst) {
  ScopedTimeZone tz("CST-8");
  const std::string plain = plainJPEG();
  const std::string exif = withExifDate(plain, "2010:06:01 08:00:00");
  const int64_t t2016 = 1451620800, t2017 = 1483200000;
  const struct Case {
    const char* name;
    const std::string& bytes;
    std::vector<File> files;
    std::vector<std::string> want;
  } cases[] = {
      {"file name before folder name before file time, whatever the scan order", plain,
       {{"a/x.jpg", t2016}, {"b/2012年5月/x.jpg", 0}, {"c/IMG_20150301_101530.jpg", 0}},
       {"1 c/IMG_20150301_101530.jpg [a/x.jpg b/2012年5月/x.jpg]"}},
      {"of two file-name dates the earlier", plain,
       {{"a/IMG_20160101_120000.jpg", 0}, {"照片备份/IMG_20150301_101530.jpg", 0}},
       {"1 照片备份/IMG_20150301_101530.jpg [a/IMG_20160101_120000.jpg]"}},
      {"of two file times the earlier", plain,
       {{"a/p.jpg", t2017}, {"新建文件夹 (2)/p.jpg", t2016}},
       {"1 新建文件夹 (2)/p.jpg [a/p.jpg]"}},
      {"EXIF in every copy: the first in scan order, dated names notwithstanding", exif,
       {{"a/x.jpg", 0}, {"b/IMG_20050301_101530.jpg", 0}, {"c/2001年1月/y.jpg", 0}},
       {"1 a/x.jpg [b/IMG_20050301_101530.jpg c/2001年1月/y.jpg]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    for (const File& f : c.files) {
      t.write(f.rel, c.bytes);
      if (f.mtime) {
        ASSERT_TRUE(setFileTime(t.at(f.rel), f.mtime));
      }
    }
    CopyReport report;
    PhotoList photos = findCopies(loadFolder(t), {}, &report);
    EXPECT_EQ(summary(photos), c.want);
    EXPECT_EQ(report.copies, static_cast<int>(c.files.size()) - 1);
  }
}

TEST(Copies, OnlyTheWholeContentMakesACopy) {
  // Same size, same first and last 4 KiB: only the middle tells them apart.
  std::string bytes = plainJPEG();
  bytes.insert(bytes.size() - 2, std::string(200000, 'm'));
  std::string other = bytes;
  other[131072] = 'n';  // the first byte of a later read
  TempFolder t;
  t.write("a.jpg", bytes);
  t.write("b.jpg", other);
  t.write("c/a.jpg", bytes);
  t.write("d/a.jpg", bytes);
  t.write("e/b.jpg", other);
  CopyReport report;
  PhotoList photos = findCopies(loadFolder(t), {}, &report);
  EXPECT_EQ(summary(photos), (std::vector<std::string>{"1 a.jpg [c/a.jpg d/a.jpg]", "2 b.jpg [e/b.jpg]"}));
  EXPECT_EQ(report.copies, 3);
  // b against a; c, d against a; e against a then b.
  EXPECT_EQ(report.compared, 5);
}

TEST(Copies, EmptyUnreadableAndDamagedFiles) {
  const std::string damaged = "\xFF\xD8\xFF\xE1 cut short";
  TempFolder t;
  t.write("a/empty.jpg", "");
  t.write("b/empty.jpg", "");
  for (const char* rel : {"a/damaged.jpg", "b/damaged.jpg", "c/damaged.jpg"}) t.write(rel, damaged);
  t.write("d/gone.jpg", plainJPEG());
  t.write("e/gone.jpg", plainJPEG());
  t.write("f/grown.jpg", damaged + "!");
  t.write("g/grown.jpg", damaged + "!");
  PhotoList loaded = loadFolder(t);
  ASSERT_EQ(loaded.size(), 9u);
  loaded[4]->HashesRead = false;  // c/damaged.jpg: its hashes describe nothing
  // Changed since they were loaded: one is gone, one is longer.
  ASSERT_TRUE(platform::removeFile(t.at("e/gone.jpg")).isOk());
  t.write("g/grown.jpg", damaged + "!" + damaged);
  CopyReport report;
  PhotoList photos = findCopies(std::move(loaded), {}, &report);
  // The same damaged bytes are one photo (one failed thumbnail, not two);
  // empty files show no picture twice, and a file that cannot be read is
  // nobody's copy: each of those stays as it is.
  EXPECT_EQ(summary(photos),
            (std::vector<std::string>{"1 a/damaged.jpg [b/damaged.jpg]", "2 a/empty.jpg", "3 b/empty.jpg",
                                      "4 c/damaged.jpg", "5 d/gone.jpg", "6 e/gone.jpg", "7 f/grown.jpg",
                                      "8 g/grown.jpg"}));
  EXPECT_EQ(report.copies, 1);
}

TEST(Copies, RememberedCopiesAreNotReadWhileTheirKeysHold) {
  // Files that only a full read tells apart: taken as equal shows they were not read.
  std::string bytes = plainJPEG();
  bytes.insert(bytes.size() - 2, std::string(20000, 'm'));
  std::string other = bytes;
  other[10000] = 'n';
  TempFolder t;
  t.write("a.jpg", bytes);
  t.write("b/a.jpg", other);
  t.write("c/a.jpg", bytes);
  ASSERT_TRUE(setFileTime(t.at("a.jpg"), 1451620800));
  ASSERT_TRUE(setFileTime(t.at("b/a.jpg"), 1451620800));
  ASSERT_TRUE(setFileTime(t.at("c/a.jpg"), 1451620800));

  PhotoList first = findCopies(loadFolder(t), {}, nullptr);
  ASSERT_EQ(summary(first), (std::vector<std::string>{"1 a.jpg [c/a.jpg]", "2 b/a.jpg"}));
  // What a run remembers when b/a.jpg had been a copy too.
  CataloguedCopies all = cataloguedCopies(*first[0]);
  ASSERT_EQ(all.Members.size(), 2u);
  all.Members.push_back({"b/a.jpg", first[1]->ModTime, first[1]->ModTimeNs});
  EXPECT_TRUE(cataloguedCopies(*first[1]).Members.empty());

  CopyReport report;
  PhotoList again = findCopies(loadFolder(t), {all}, &report);
  EXPECT_EQ(summary(again), (std::vector<std::string>{"1 a.jpg [b/a.jpg c/a.jpg]"}));
  EXPECT_EQ(report.compared, 0);
  EXPECT_EQ(report.vouched, 2);

  // The standing file gone: the others still vouch for each other.
  ASSERT_TRUE(platform::removeFile(t.at("a.jpg")).isOk());
  again = findCopies(loadFolder(t), {all}, &report);
  EXPECT_EQ(summary(again), (std::vector<std::string>{"1 b/a.jpg [c/a.jpg]"}));
  EXPECT_EQ(report.compared, 0);

  // A new file time is a file to read again, and the bytes decide.
  ASSERT_TRUE(setFileTime(t.at("b/a.jpg"), 1451620801));
  again = findCopies(loadFolder(t), {all}, &report);
  EXPECT_EQ(summary(again), (std::vector<std::string>{"1 b/a.jpg", "2 c/a.jpg"}));
  EXPECT_EQ(report.compared, 1);
  EXPECT_EQ(report.vouched, 0);
}

TEST(Copies, ThePhotosAreNumberedAgainAcrossTheGroupPageThreshold) {
  // 1,102 files, two of them copies: 1,100 photos (an album the whole page
  // still holds), numbered as the thumbnails will be named.
  const int files = 1102;
  TempFolder t;
  for (int i = 1; i <= files; ++i) {
    // Files 10 and 11 repeat files 1 and 2.
    const int content = i == 10 ? 1 : i == 11 ? 2 : i;
    t.write(format("p%04d.jpg", i), format("photo %d", content));
  }
  CopyReport report;
  PhotoList photos = findCopies(loadFolder(t), {}, &report);
  ASSERT_EQ(photos.size(), 1100u);
  EXPECT_EQ(report.copies, 2);
  for (size_t i = 0; i < photos.size(); ++i) {
    ASSERT_EQ(photos[i]->Index, static_cast<int>(i + 1));
    const int file = static_cast<int>(i) + 1 + (i >= 9 ? 2 : 0);
    ASSERT_EQ(photos[i]->RelPath, format("p%04d.jpg", file));
  }
  EXPECT_EQ(photos[0]->Copies.size(), 1u);
  EXPECT_EQ(photos[9]->RelPath, "p0012.jpg");
}

// What an earlier run remembers vouches only for the very files it
// remembers: the nanoseconds of their times too, and only within one set.
TEST(Copies, ARememberedSetVouchesOnlyForItsOwnFilesAsTheyWere) {
  // Four files that only a full read tells apart: a and b hold one content,
  // c and d another.
  std::string bytes = plainJPEG();
  bytes.insert(bytes.size() - 2, std::string(20000, 'm'));
  std::string other = bytes;
  other[10000] = 'n';
  TempFolder t;
  t.write("a.jpg", bytes);
  t.write("b.jpg", bytes);
  t.write("c.jpg", other);
  t.write("d.jpg", other);
  for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) ASSERT_TRUE(setFileTime(t.at(f), 1451620800));
  auto setOf = [](const PhotoList& photos, size_t i, size_t j) {
    CataloguedCopies s;
    s.Size = photos[i]->Size;
    s.HeadHash = photos[i]->HeadHash;
    s.TailHash = photos[i]->TailHash;
    for (size_t k : {i, j}) s.Members.push_back({photos[k]->RelPath, photos[k]->ModTime, photos[k]->ModTimeNs});
    return s;
  };
  {
    const PhotoList loaded = loadFolder(t);
    CopyReport report;
    PhotoList photos = findCopies(loadFolder(t), {setOf(loaded, 0, 1), setOf(loaded, 2, 3)}, &report);
    // Two sets of the same size and hashes: each vouches for its own pair.
    EXPECT_EQ(summary(photos), (std::vector<std::string>{"1 a.jpg [b.jpg]", "2 c.jpg [d.jpg]"}));
    EXPECT_EQ(report.vouched, 2);
    EXPECT_EQ(report.compared, 1);  // c against a
  }
  {
    // b rewritten within the same second with c's bytes: only its
    // nanoseconds tell it from the b the set remembers.
    PhotoList loaded = loadFolder(t);
    CataloguedCopies ab = setOf(loaded, 0, 1);
    ab.Members[1].ModTimeNs = (ab.Members[1].ModTimeNs + 1) % 1000000000;
    t.write("b.jpg", other);
    CopyReport report;
    PhotoList photos = findCopies(std::move(loaded), {ab}, &report);
    EXPECT_EQ(summary(photos), (std::vector<std::string>{"1 a.jpg", "2 b.jpg [c.jpg d.jpg]"}));
    EXPECT_EQ(report.vouched, 0);
  }
}

// Each copy keeps its own time: what the next run tells it by.
TEST(Copies, ACopyIsRememberedWithItsOwnTime) {
  TempFolder t;
  t.write("a.jpg", plainJPEG());
  t.write("b/a.jpg", plainJPEG());
  ASSERT_TRUE(setFileTime(t.at("a.jpg"), 1451620800));
  ASSERT_TRUE(setFileTime(t.at("b/a.jpg"), 1451620900));
  PhotoList photos = findCopies(loadFolder(t), {}, nullptr);
  ASSERT_EQ(summary(photos), (std::vector<std::string>{"1 a.jpg [b/a.jpg]"}));
  EXPECT_EQ(photos[0]->Copies[0].ModTime, 1451620900);
  const CataloguedCopies set = cataloguedCopies(*photos[0]);
  ASSERT_EQ(set.Members.size(), 2u);
  EXPECT_EQ(set.Members[0].ModTime, 1451620800);
  EXPECT_EQ(set.Members[1].ModTime, 1451620900);
  CopyReport report;
  findCopies(loadFolder(t), {set}, &report);
  EXPECT_EQ(report.vouched, 1);
  EXPECT_EQ(report.compared, 0);
}
