#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "paths.h"
#include "photo.h"
#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"

TEST(Scan, JpegExtension) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"a.JPG", true}, {"b.Jpeg", true}, {".jpg", true}, {"dir.x/a.jpeg", true},
      {"c.jpe", false}, {"d.jfif", false}, {"e", false}, {"a.jpg.png", false}, {"jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegExt(c.name), c.want) << c.name;
}

TEST(Scan, SkipsThumbsAndOwnFoldersBelowTheRootAndSortsByBytes) {
  TempFolder t;
  const std::string root = t.mkdir("thumbs");  // a root named thumbs is still scanned
  for (const char* rel : {"thumbs/a/z.jpg", "thumbs/a.b/y.jpg", "thumbs/thumbs/no.jpg", "thumbs/x/Thumbs/yes.JPG",
                          "thumbs/Orlavo回忆相册/no.jpg", "thumbs/Orlavo备份/no.jpg", "thumbs/x/Orlavo.jpg",
                          "thumbs/empty.jpeg", "thumbs/notes.txt", "thumbs/照片/b.jpg"}) {
    t.write(rel, "");
  }
  std::vector<std::string> files;
  ASSERT_TRUE(scanPhotos(root, &files).isOk());
  std::vector<std::string> rel;
  for (const std::string& f : files) {
    std::string r;
    ASSERT_TRUE(paths::below(root, f, paths::kNative, &r)) << f;
    rel.push_back(r);
  }
  // The dot sorts before the separator: a.b/y.jpg comes before a/z.jpg.
  // Only the exact name "thumbs" is skipped; "Thumbs" lives apart from it so that the
  // case holds on file systems that ignore case too.
  EXPECT_EQ(rel, (std::vector<std::string>{"a.b/y.jpg", "a/z.jpg", "empty.jpeg", "x/Orlavo.jpg", "x/Thumbs/yes.JPG",
                                           "照片/b.jpg"}));
}

// A whole drive or card holds the Recycle Bin and the restore points: what
// lies there was deleted. Each folder stands in a parent of its own, so that
// names differing only in case do not meet on a file system that ignores it.
TEST(Scan, SkipsTheSystemsFoldersWhereverTheyStand) {
  TempFolder t;
  const std::string root = t.mkdir("drive");
  for (const char* rel : {"drive/RECYCLER/S-1-5-21-1004/Dc12.jpg", "drive/a/recycled/Dc1.jpg",
                          "drive/b/$Recycle.Bin/S-1-5-21/$RAB12.jpg", "drive/c/System Volume Information/x.jpg",
                          "drive/d/x/y/$RECYCLE.BIN/z.jpg", "drive/e/ReCyClEr/w.jpg",
                          // Names that only resemble them are the user's, and so is a hidden folder.
                          "drive/RECYCLER2/keep.jpg", "drive/my recycler/keep.jpg", "drive/.hidden/keep.jpg",
                          "drive/System Volume/keep.jpg", "drive/RECYCLER.jpg"}) {
    t.write(rel, "");
  }
  std::vector<std::string> files;
  ASSERT_TRUE(scanPhotos(root, &files).isOk());
  std::vector<std::string> rel;
  for (const std::string& f : files) {
    std::string r;
    ASSERT_TRUE(paths::below(root, f, paths::kNative, &r)) << f;
    rel.push_back(r);
  }
  EXPECT_EQ(rel, (std::vector<std::string>{".hidden/keep.jpg", "RECYCLER.jpg", "RECYCLER2/keep.jpg",
                                           "System Volume/keep.jpg", "my recycler/keep.jpg"}));
  // The root itself is what the user chose, whatever its name.
  ASSERT_TRUE(scanPhotos(t.at("drive/RECYCLER"), &files).isOk());
  EXPECT_EQ(files.size(), 1u);
}

TEST(Scan, MissingRootGivesNoFilesAndNoError) {
  TempFolder t;
  std::vector<std::string> files{"stale"};
  EXPECT_TRUE(scanPhotos(t.at("missing"), &files).isOk());
  EXPECT_TRUE(files.empty());
}

#ifndef _WIN32
// Opening any of these would block the load or give it nothing to read.
TEST(Scan, LeavesOutWhatIsNotARegularFile) {
  TempFolder t;
  const std::string root = t.mkdir("p");
  t.write("p/a.jpg", "");
  t.write("p/sub/b.jpg", "");
  ASSERT_EQ(mkfifo(t.at("p/x.jpg").c_str(), 0644), 0);
  ASSERT_EQ(symlink("a.jpg", t.at("p/link.jpg").c_str()), 0);  // a link to a photo still counts
  ASSERT_EQ(symlink("gone.jpg", t.at("p/broken.jpg").c_str()), 0);
  ASSERT_EQ(symlink("sub", t.at("p/folder.jpg").c_str()), 0);
  std::vector<std::string> files;
  ASSERT_TRUE(scanPhotos(root, &files).isOk());
  EXPECT_EQ(files, (std::vector<std::string>{t.at("p/a.jpg"), t.at("p/link.jpg"), t.at("p/sub/b.jpg")}));
}
#endif

TEST(Load, UnreadableFilesStillGetRecordsWithFileTimes) {
  ScopedTimeZone tz("CST-8");
  TempFolder t;
  std::string text = t.write("2012年5月/x.jpg", "just text");
  std::string plain = t.write("misc/notes.jpg", "");
  std::vector<int> calls;
  PhotoList photos = loadPhotos(t.path(), {text, plain}, [&](int done, int total, const std::string& name) {
    calls.push_back(done);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(name, done == 1 ? "x.jpg" : "notes.jpg");
  });
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  const Photo& a = *photos[0];
  EXPECT_EQ(a.Index, 1);
  EXPECT_EQ(a.RelPath, "2012年5月/x.jpg");
  EXPECT_EQ(a.Size, 9);
  EXPECT_EQ(a.Orientation, 1);
  EXPECT_EQ(a.Camera, "未知机型");
  EXPECT_EQ(a.TakenSource, "dirname");
  EXPECT_EQ(formatRFC3339(a.TakenAt), "2012-05-01T12:00:00+08:00");
  const Photo& b = *photos[1];
  EXPECT_EQ(b.TakenSource, "mtime");
  platform::FileInfo info;
  ASSERT_TRUE(platform::statPath(plain, &info).isOk());
  EXPECT_EQ(b.TakenAt.unix, info.mtime);
  EXPECT_FALSE(b.HasGPS);
  EXPECT_EQ(b.Location, "");
  // A month the folder hint cannot mean counts as January.
  std::unique_ptr<Photo> c = buildPhoto(t.path(), t.write("2012年13月/y.jpg", "x"), 3);
  EXPECT_EQ(c->TakenSource, "dirname");
  EXPECT_EQ(formatRFC3339(c->TakenAt), "2012-01-01T12:00:00+08:00");
}

// Only a file no decoder can show is one without a picture: empty, not
// begun as a JPEG, or ended before any frame header or scan. A JPEG cut
// short in its data decodes in part.
TEST(Load, TellsAFileWithoutAPictureFromADamagedPhoto) {
  TempFolder t;
  const std::string jpeg = testJPEG(16, 8, [](int, int) { return std::array<uint8_t, 3>{200, 100, 50}; });
  const struct {
    const char* name;
    std::string bytes;
    bool noPicture;
  } cases[] = {
      {"empty.jpg", "", true},
      {"fake.jpg", "not a picture at all", true},
      {"one.jpg", "\xFF", true},
      // Begins as a JPEG, ends before any frame header or scan.
      {"soi-eoi.jpg", std::string("\xFF\xD8\xFF\xD9", 4), true},
      {"exif-only.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x08" "Exif\x00\x00", 12), true},
      {"segment-cut.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x40" "Exif\x00\x00", 12), true},
      // A frame header and no scan: not told apart from a picture cut short.
      {"frame-only.jpg", jpeg.substr(0, jpeg.find("\xFF\xDA")), false},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), false},
      {"whole.jpg", jpeg, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Photo> p = buildPhoto(t.path(), t.write(c.name, c.bytes), 1);
    EXPECT_EQ(p->NoPicture, c.noPicture) << c.name;
  }
}

#ifndef _WIN32
TEST(Load, FileTimeKeepsItsFractionOfASecond) {
  ScopedTimeZone tz("CST-8");
  TempFolder t;
  const std::string path = t.write("misc/a.jpg", "x");
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1700000000;
  times[0].tv_nsec = times[1].tv_nsec = 250000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  std::unique_ptr<Photo> p = buildPhoto(t.path(), path, 1);
  EXPECT_EQ(p->TakenSource, "mtime");
  EXPECT_EQ(p->TakenAt.unix, 1700000000);
  EXPECT_EQ(p->TakenAt.nanos, 250000000);
  EXPECT_EQ(p->ModTimeNs, 250000000);
  EXPECT_EQ(formatRFC3339(p->TakenAt), "2023-11-15T06:13:20+08:00");  // shown to the second
}
#endif

// Bytes that differ from one position to the next, so that any window but the
// right one hashes differently.
static std::string varied(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(Load, HashesTheFirstAndTheLastBytesInTheMetadataRead) {
  // A JPEG start, an APP segment longer than the walk's buffer (read past it
  // in one piece), the start of the scan, then data up to the size.
  auto jpeg = [](size_t size) {
    std::string app(60000, 'a');
    std::string s = std::string("\xFF\xD8\xFF\xE2", 4) + static_cast<char>((app.size() + 2) >> 8) +
                    static_cast<char>((app.size() + 2) & 0xFF) + app + std::string("\xFF\xDA\x00\x02", 4);
    return s + varied(size - s.size(), static_cast<unsigned>(size));
  };
  const size_t k = kPhotoHashBytes;
  const std::vector<std::string> files = {
      "", "short text", varied(k, 1), varied(k + 1, 2), varied(2 * k - 1, 3),
      jpeg(70000),
      jpeg((5u << 20) + 17),  // past the walk's 4 MiB and several reads of the rest
  };
  TempFolder t;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& bytes = files[i];
    std::unique_ptr<Photo> p = buildPhoto(t.path(), t.write(format("f%d.jpg", static_cast<int>(i)), bytes), 1);
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(p->AbsPath, &info).isOk());
    EXPECT_TRUE(p->HashesRead);
    EXPECT_EQ(p->Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(p->ModTime, info.mtime);
    EXPECT_EQ(p->ModTimeNs, info.mtimeNs);
    EXPECT_EQ(p->HeadHash, thumbHash(bytes.substr(0, k)));
    EXPECT_EQ(p->TailHash, thumbHash(bytes.substr(bytes.size() - std::min(bytes.size(), k))));
  }
  // A file that cannot be read has no hashes to compare.
  for (const std::string& path : {t.at("missing.jpg"), t.mkdir("folder.jpg")}) {
    std::unique_ptr<Photo> p = buildPhoto(t.path(), path, 1);
    EXPECT_FALSE(p->HashesRead) << path;
  }
}

TEST(Load, EachHashCoversFourKibibytesAtItsEnd) {
  // One byte changed at a time, in the first and the last 4,096 bytes and just
  // past them, of files long enough that the two ends do not meet, one of them
  // read in pieces.
  TempFolder t;
  for (size_t size : {size_t{10000}, size_t{70000}}) {
    const std::string bytes = varied(size, 8);
    std::unique_ptr<Photo> original = buildPhoto(t.path(), t.write("a.jpg", bytes), 1);
    struct Case {
      size_t at;
      bool head, tail;
    } cases[] = {
        {0, true, false},           {4095, true, false},           {4096, false, false},
        {size - 4097, false, false}, {size - 4096, false, true}, {size - 1, false, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(c.at));
      std::string changed = bytes;
      changed[c.at] = static_cast<char>(changed[c.at] ^ 0x5A);
      std::unique_ptr<Photo> p = buildPhoto(t.path(), t.write("a.jpg", changed), 1);
      ASSERT_TRUE(p->HashesRead);
      EXPECT_EQ(p->HeadHash != original->HeadHash, c.head);
      EXPECT_EQ(p->TailHash != original->TailHash, c.tail);
    }
  }
}

namespace {

// A little-endian TIFF block of EXIF for a photo: make, model, orientation,
// the capture time and a GPS position (Beijing), in a JPEG start.
std::string exifPhoto(const std::string& jpegBody, int orientation) {
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [](std::string& s, unsigned v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  // Everything past the three directories lies at `data`.
  const uint32_t ifd0 = 8, ifd0Size = 2 + 5 * 12 + 4, exifAt = ifd0 + ifd0Size, exifSize = 2 + 12 + 4;
  const uint32_t gpsAt = exifAt + exifSize, gpsSize = 2 + 4 * 12 + 4;
  std::string data;
  uint32_t dataAt = gpsAt + gpsSize;
  auto put = [&](const std::string& bytes) {
    const uint32_t at = dataAt + static_cast<uint32_t>(data.size());
    data += bytes;
    return at;
  };
  auto entry = [&](std::string& s, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    u16(s, tag), u16(s, type), u32(s, count), u32(s, value);
  };
  auto rationals = [&](std::initializer_list<uint32_t> parts) {
    std::string r;
    for (uint32_t p : parts) u32(r, p), u32(r, 1);
    return put(r);
  };
  const std::string make("  Canon \0", 9), model("EOS 5D\0", 7), date("2016:03:01 12:34:56\0", 20);
  std::string d0;
  u16(d0, 5);
  entry(d0, 0x010F, 2, static_cast<uint32_t>(make.size()), put(make));
  entry(d0, 0x0110, 2, static_cast<uint32_t>(model.size()), put(model));
  entry(d0, 0x0112, 3, 1, static_cast<uint32_t>(orientation));
  entry(d0, 0x8769, 4, 1, exifAt);
  entry(d0, 0x8825, 4, 1, gpsAt);
  u32(d0, 0);
  std::string de;
  u16(de, 1);
  entry(de, 0x9003, 2, 20, put(date));
  u32(de, 0);
  std::string dg;
  u16(dg, 4);
  entry(dg, 1, 2, 2, 'N');
  entry(dg, 2, 5, 3, rationals({39, 54, 27}));
  entry(dg, 3, 2, 2, 'E');
  entry(dg, 4, 5, 3, rationals({116, 23, 17}));
  u32(dg, 0);
  t += d0 + de + dg + data;
  const std::string payload = std::string("Exif\0\0", 6) + t;
  const size_t len = payload.size() + 2;
  return jpegBody.substr(0, 2) + "\xFF\xE1" + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload +
         jpegBody.substr(2);
}

// Every field of a photo record, as text.
std::string recordOf(const Photo& p) {
  return format("%d %s|%s|%s|%lld %lld %d|%s %s|gps %d %.17g %.17g %s %s|%s|%s|%s|%d|%dx%d|%016llx %016llx %d", p.Index,
                p.AbsPath.c_str(), p.RelPath.c_str(), p.Name.c_str(), static_cast<long long>(p.Size),
                static_cast<long long>(p.ModTime), p.ModTimeNs, formatRFC3339(p.TakenAt).c_str(),
                p.TakenSource.c_str(), p.HasGPS, p.Latitude, p.Longitude, p.Location.c_str(), p.LocationKey.c_str(),
                p.Make.c_str(), p.Model.c_str(), p.Camera.c_str(), p.Orientation, p.Width, p.Height,
                static_cast<unsigned long long>(p.HeadHash), static_cast<unsigned long long>(p.TailHash),
                p.HashesRead);
}

// The catalogue a run would write of these photos (their thumbnails
// aside), and since.
struct Known {
  std::vector<ThumbEntry> entries;
  Catalogue catalogue;
};
Catalogue catalogueOf(const PhotoList& photos, int64_t since) {
  std::vector<ThumbEntry> entries;
  for (const auto& p : photos) {
    ThumbEntry e = photoEntry(*p);
    e.number = p->Index, e.width = e.height = 1, e.bytes = 1;
    entries.push_back(e);
  }
  ParsedCatalogue list = parseCatalogue(catalogueText("rules", since, entries), "rules");
  EXPECT_TRUE(list.whole);
  return std::move(list.entries);
}

std::vector<ScannedFile> scanned(const TempFolder& t) {
  std::vector<ScannedFile> files;
  EXPECT_TRUE(scanPhotoFiles(t.path(), &files).isOk());
  return files;
}

}  // namespace

// A photo the catalogue knows as the walk finds it is made from its entry,
// its file not opened, exactly as reading it makes it; one changed in size
// or time, or whose time lies within the steps of a file system's times of
// the catalogue's run, is read.
TEST(Load, APhotoTheCatalogueKnowsIsMadeAsReadingItMakesItWithoutAnOpen) {
  ScopedTimeZone tz("CST-8");
  const std::string body = testJPEG(40, 30, [](int x, int y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), 40};
  });
  TempFolder t;
  t.write("2016/exif.jpg", exifPhoto(body, 6));
  t.write("2016/exif-upright.jpg", exifPhoto(body, 1));
  t.write("2016/IMG_20150301_101530.jpg", body);
  t.write("2012年5月/folder.jpg", body);
  t.write("misc/mtime.jpg", body + "x");
  t.write("misc/text.jpg", "no photo at all");
  const int64_t kOld = 1451620800;
  for (const ScannedFile& f : scanned(t)) ASSERT_TRUE(setFileTime(f.path, kOld));
  const std::vector<ScannedFile> files = scanned(t);
  ASSERT_EQ(files.size(), 6u);
  for (const ScannedFile& f : files) {
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(f.path, &info).isOk());
    EXPECT_TRUE(f.hasInfo && f.size == info.size && f.mtime == info.mtime && f.mtimeNs == info.mtimeNs) << f.path;
  }
  const PhotoList read = loadPhotosKnown(t.path(), files, KnownPhotos(), nullptr);
  const size_t exif = 3;
  ASSERT_EQ(read[exif]->RelPath, "2016/exif.jpg");
  // The fixture is what it means to be.
  ASSERT_EQ(read[exif]->Camera, "Canon EOS 5D");
  ASSERT_TRUE(read[exif]->HasGPS);
  ASSERT_EQ(read[exif]->Location, "北京");
  ASSERT_EQ(read[exif]->TakenSource, "exif");
  ASSERT_EQ(read[exif]->Orientation, 6);
  ASSERT_EQ(read[1]->TakenSource, "filename");
  ASSERT_EQ(read[0]->TakenSource, "dirname");
  ASSERT_EQ(read[4]->TakenSource, "mtime");
  const Catalogue catalogue = catalogueOf(read, kOld + 100);

  std::vector<std::string> opened;
  platform::setOpenObserver([&](const std::string& path) { opened.push_back(path); });
  LoadReport report;
  const PhotoList known = loadPhotosKnown(t.path(), files, {&catalogue, kOld + 100}, nullptr, &report);
  platform::setOpenObserver(nullptr);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(report.fromCatalogue, 6);
  ASSERT_EQ(known.size(), read.size());
  for (size_t k = 0; k < read.size(); ++k) EXPECT_EQ(recordOf(*known[k]), recordOf(*read[k]));

  struct Case {
    const char* what;
    std::function<void(ScannedFile&)> change;
    int64_t since;
    bool fromCatalogue;
  } cases[] = {
      {"as it was", [](ScannedFile&) {}, kOld + 100, true},
      {"another size", [](ScannedFile& f) { ++f.size; }, kOld + 100, false},
      {"another second", [](ScannedFile& f) { ++f.mtime; }, kOld + 100, false},
      {"another nanosecond", [](ScannedFile& f) { f.mtimeNs = (f.mtimeNs + 1) % 1000000000; }, kOld + 100, false},
      {"no status from the walk (a link)", [](ScannedFile& f) { f.hasInfo = false; }, kOld + 100, false},
      {"its time 2 s before the catalogue's run", [](ScannedFile&) {}, kOld + 2, false},
      {"its time 3 s before the catalogue's run", [](ScannedFile&) {}, kOld + 3, true},
  };
  for (const Case& c : cases) {
    std::vector<ScannedFile> one = files;
    c.change(one[exif]);
    opened.clear();
    platform::setOpenObserver([&](const std::string& path) { opened.push_back(path); });
    const PhotoList p = loadPhotosKnown(t.path(), one, {&catalogue, c.since}, nullptr, &report);
    platform::setOpenObserver(nullptr);
    // The other photos have its time, and their status as it was.
    EXPECT_EQ(report.fromCatalogue, (c.fromCatalogue ? 1 : 0) + (c.since > kOld + 2 ? 5 : 0)) << c.what;
    EXPECT_EQ(std::count(opened.begin(), opened.end(), files[exif].path), c.fromCatalogue ? 0 : 1) << c.what;
    EXPECT_EQ(recordOf(*p[exif]), recordOf(*read[exif])) << c.what;
  }
}

// The tail is hashed up to the size the open gave: bytes a writer appends
// meanwhile are no part of it.
TEST(Load, APhotoGrowingWhileItIsReadHashesTheBytesOfItsSize) {
  std::string bytes = testJPEG(64, 48, [](int x, int y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), 9};
  });
  bytes.insert(bytes.size() - 2, std::string(50000, 'm'));
  TempFolder t;
  const std::string path = t.write("a.jpg", bytes);
  platform::setOpenObserver([&](const std::string& opened) {
    if (opened == path) t.write("a.jpg", bytes + std::string(3 * kPhotoHashBytes, 'g'));
  });
  std::unique_ptr<Photo> p = buildPhoto(t.path(), path, 1);
  platform::setOpenObserver(nullptr);
  EXPECT_TRUE(p->HashesRead);
  EXPECT_EQ(p->Size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(p->TailHash, thumbHash(bytes.substr(bytes.size() - kPhotoHashBytes)));
}
