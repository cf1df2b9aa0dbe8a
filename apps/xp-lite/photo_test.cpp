#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "photo.h"
#include "platform.h"
#include "testutil.h"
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
    ASSERT_TRUE(relativePath(root, f, &r)) << f;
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
    ASSERT_TRUE(relativePath(root, f, &r)) << f;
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

TEST(Scan, RelativePaths) {
  struct Case {
    const char* root;
    const char* path;
    bool ok;
    const char* want;
  } cases[] = {
      {"/p", "/p/a/b.jpg", true, "a/b.jpg"},   {"/p/", "/p/b.jpg", true, "b.jpg"},
      {".", "./b.jpg", true, "b.jpg"},         {"/", "/b.jpg", true, "b.jpg"},
      {"/p", "/pq/b.jpg", false, ""},          {"/p", "/p", false, ""},
#ifdef _WIN32
      {"D:", "D:a\\b.jpg", true, "a/b.jpg"}, {"D:\\", "D:\\a\\b.jpg", true, "a/b.jpg"},
#endif
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(relativePath(c.root, c.path, &got), c.ok) << c.root << " " << c.path;
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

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
