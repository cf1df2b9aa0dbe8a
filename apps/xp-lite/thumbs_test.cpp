#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform.h"
#include "testjpeg.h"
#include "thumbs.h"
#include "testheap.h"
#include "testkit.h"
#include "text.h"

TEST(Thumbs, AFolderOrNoneMayBeTheAlbumsButAFileOfThatNameStays) {
  TempFolder t;
  EXPECT_TRUE(prepareThumbFolder(t.at("fresh/thumbs")).isOk());
  EXPECT_TRUE(prepareThumbFolder(t.mkdir("old/thumbs")).isOk());
  // A file named thumbs is the user's: it stays.
  t.write("user/thumbs", "a user's notes");
  EXPECT_TRUE(prepareThumbFolder(t.at("user/thumbs")).failed());
  std::string kept;
  ASSERT_TRUE(platform::readFile(t.at("user/thumbs"), &kept).isOk());
  EXPECT_EQ(kept, "a user's notes");
}

namespace {
// The thumbnail phase of a run into outDir as the program runs it: in a new
// stage, which then becomes the album.
ThumbReport phaseInto(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress, int workers) {
  AlbumStage stage;
  EXPECT_TRUE(recoverAlbumFolder(outDir).isOk());
  EXPECT_TRUE(stage.open(outDir, true).isOk());
  const ThumbReport report = makeThumbnailsWith(photos, stage, progress, workers);
  EXPECT_TRUE(stage.commit().isOk());
  return report;
}
}  // namespace

namespace {

const uint8_t* rgbaAt(const ThumbImage& t, int x, int y) {
  return &t.rgba[(static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x)) * 4];
}

std::unique_ptr<Photo> photoFor(const std::string& path, int index, int orientation) {
  auto p = std::make_unique<Photo>();
  p->AbsPath = path;
  p->Index = index;
  p->Orientation = orientation;
  // What loading the photo would have read of it.
  std::string bytes;
  platform::FileInfo info;
  if (platform::statPath(path, &info).isOk() && platform::readFile(path, &bytes).isOk()) {
    p->Size = info.size;
    p->ModTime = info.mtime;
    p->ModTimeNs = info.mtimeNs;
    p->HeadHash = thumbHash(bytes.substr(0, kPhotoHashBytes));
    p->TailHash = thumbHash(bytes.substr(bytes.size() - std::min(bytes.size(), kPhotoHashBytes)));
    p->HashesRead = true;
  }
  return p;
}

}  // namespace

TEST(Thumbs, MakeThumbnailWritesABaselineQuality82FileAndFillsTheRecord) {
  TempFolder t;
  const std::string photo = t.write("in/a.jpg", encodeFixture(noisePicture(400, 300, 3), Coding::Ycc420));
  // The name comes from the picture's key, whatever the photo's place.
  std::string named;
  for (int index : {7, 9999, 12345}) {
    t.mkdir(format("out%d/thumbs", index));
    const std::string out = t.at(format("out%d", index));
    auto p = photoFor(photo, index, 6);
    makeThumbnail(*p, out);
    EXPECT_EQ(p->Key, pictureKeyOf(*p));
    EXPECT_EQ(p->Thumb, thumbRelName(p->Key));
    if (named.empty()) named = p->Thumb;
    EXPECT_EQ(p->Thumb, named);
    struct {
      std::string rel;
    } c{p->Thumb};
    EXPECT_EQ(p->ThumbWidth, 126);
    EXPECT_EQ(p->ThumbHeight, 168);
    EXPECT_EQ(p->Width, 300);  // unknown sizes take the decoded picture's, upright
    EXPECT_EQ(p->Height, 400);
    std::string bytes;
    ASSERT_TRUE(platform::readFile(platform::joinRelative(out, c.rel), &bytes).isOk());
    // Markers before the scan: a baseline frame, no EXIF, and the luminance
    // table of quality 82 (16 scaled by 36 %, rounded, is 6).
    bool sof0 = false, app1 = false, sof2 = false;
    int firstQuant = -1;
    for (size_t i = 2; i + 4 < bytes.size() && static_cast<uint8_t>(bytes[i]) == 0xFF;) {
      const uint8_t marker = static_cast<uint8_t>(bytes[i + 1]);
      const size_t len = static_cast<size_t>(static_cast<uint8_t>(bytes[i + 2])) << 8 |
                         static_cast<uint8_t>(bytes[i + 3]);
      if (marker == 0xC0) sof0 = true;
      if (marker == 0xC2) sof2 = true;
      if (marker == 0xE1) app1 = true;
      if (marker == 0xDB && firstQuant < 0 && i + 5 < bytes.size()) firstQuant = static_cast<uint8_t>(bytes[i + 5]);
      if (marker == 0xDA) break;
      i += 2 + len;
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(sof2);
    EXPECT_FALSE(app1);
    EXPECT_EQ(firstQuant, 6);
    Picture back;
    ASSERT_TRUE(openJPEG(platform::joinRelative(out, c.rel), &back).isOk());
    EXPECT_EQ(back.width, 126);
    EXPECT_EQ(back.height, 168);
  }
  // Known sizes stay.
  auto known = photoFor(photo, 1, 1);
  known->Width = 400;
  known->Height = 300;
  makeThumbnail(*known, t.at("out7"));
  EXPECT_EQ(known->Width, 400);
  EXPECT_EQ(known->Height, 300);
  EXPECT_EQ(known->ThumbHeight, 126);
}

TEST(Thumbs, BrokenFilesGiveNoThumbnailAndNoFile) {
  TempFolder t;
  const std::string good = encodeFixture(noisePicture(200, 150, 4), Coding::Ycc420);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text.jpg", "this is not a picture"},
      {"empty.jpg", ""},
      {"half.jpg", good.substr(0, good.size() / 2)},
      {"header-only.jpg", good.substr(0, 700)},
      // Beyond what the decoder supports at all, and within it but beyond the
      // memory budget (refused before anything is allocated) or the data.
      {"max-size.jpg", withDeclaredSize(good, 65535, 65535, false)},
      {"huge-baseline.jpg", withDeclaredSize(good, 60000, 60000, false)},
      {"huge-progressive.jpg", withDeclaredSize(good, 60000, 60000, true)},
  };
  t.mkdir("out/thumbs");
  for (const Case& c : cases) {
    const std::string path = t.write(c.name, c.bytes);
    auto p = photoFor(path, 1, 1);
    EXPECT_EQ(makeThumbnail(*p, t.at("out")).kind, ThumbResult::NotDecoded) << c.name;
    EXPECT_EQ(p->Thumb, "") << c.name;
    EXPECT_EQ(p->ThumbWidth, 0) << c.name;
    EXPECT_EQ(p->Width, 0) << c.name;
    EXPECT_TRUE(filesUnder(t.at("out/thumbs")).empty()) << c.name;
    Picture pic;
    EXPECT_TRUE(openJPEG(path, &pic).failed()) << c.name;
  }
  auto missing = photoFor(t.at("nowhere.jpg"), 1, 1);
  makeThumbnail(*missing, t.at("out"));
  EXPECT_EQ(missing->Thumb, "");
}

TEST(Thumbs, WritingFailuresLeaveTheSizesSetAndNoFile) {
  TempFolder t;
  const std::string photo = t.write("a.jpg", encodeFixture(noisePicture(400, 300, 7), Coding::Ycc420));
  // A file of the user's where the folder of its key's first digit goes:
  // the file cannot be created, and the user's stays.
  auto p = photoFor(photo, 1, 1);
  const std::string shard = platform::dirName(t.at("bare/" + thumbRelName(pictureKeyOf(*p))));
  t.write(shard.substr(t.path().size() + 1), "the user's");
  ThumbResult r = makeThumbnail(*p, t.at("bare"));
  EXPECT_EQ(r.kind, ThumbResult::NotWritten);
  EXPECT_EQ(r.error.text(), platform::makeDirs(shard).text());
  EXPECT_EQ(p->Thumb, "");
  EXPECT_EQ(p->ThumbWidth, 168);
  EXPECT_EQ(p->ThumbHeight, 126);
  EXPECT_EQ(p->Width, 400);
  EXPECT_EQ(p->Height, 300);
  EXPECT_EQ(contentOf(shard), "the user's");
#ifndef _WIN32
  // A link planted under the thumbnail's name, and links in place of the
  // thumbs folder and of a key's folder, are never written through: each
  // goes itself, and the picture lies in real folders.
  for (const char* planted : {"name", "thumbs", "shard"}) {
    SCOPED_TRACE(planted);
    TempFolder u;
    const std::string theirs = u.write("theirs.jpg", "another program's"), elsewhere = u.mkdir("elsewhere");
    auto q = photoFor(photo, 2, 1);
    const std::string rel = thumbRelName(pictureKeyOf(*q)), out = u.mkdir("linked");
    const std::string linkAt = planted == std::string("thumbs") ? u.at("linked/thumbs")
                               : planted == std::string("shard") ? platform::dirName(u.at("linked/" + rel))
                                                                  : u.at("linked/" + rel);
    platform::makeDirs(platform::dirName(linkAt));
    ASSERT_EQ(symlink(planted == std::string("name") ? theirs.c_str() : elsewhere.c_str(), linkAt.c_str()), 0);
    r = makeThumbnail(*q, out);
    EXPECT_EQ(r.kind, ThumbResult::Made) << r.error.text();
    EXPECT_EQ(contentOf(theirs), "another program's");
    EXPECT_TRUE(filesUnder(elsewhere).empty());
    platform::FileInfo info;
    for (const std::string& real : {u.at("linked/thumbs"), platform::dirName(u.at("linked/" + rel)), u.at("linked/" + rel)}) {
      ASSERT_TRUE(platform::linkStatus(real, &info).isOk()) << real;
      EXPECT_FALSE(info.isLink) << real;
    }
    EXPECT_EQ(static_cast<int64_t>(contentOf(u.at("linked/" + rel)).size()), r.bytes);
  }
#endif
  // A full disk: the file is created, writing fails, and it is deleted again.
  t.mkdir("full/thumbs");
  platform::FaultPlan full;
  full.mode = platform::FaultPlan::Fail;
  full.at = 1;
  full.kind = "write";
  platform::setFaultPlan(full);
  auto w = photoFor(photo, 3, 1);
  r = makeThumbnail(*w, t.at("full"));
  platform::setFaultPlan({});
  EXPECT_EQ(r.kind, ThumbResult::NotWritten);
  EXPECT_THAT(r.error.text(), ::testing::HasSubstr("injected fault"));
  EXPECT_EQ(w->Thumb, "");
  EXPECT_EQ(w->ThumbWidth, 168);
  EXPECT_TRUE(filesUnder(t.at("full/thumbs")).empty());
}

TEST(Thumbs, ThePhaseCountsWriteFailuresApartFromPhotosThatDoNotDecode) {
  TempFolder t;
  PhotoList photos;
  for (int k = 1; k <= 5; ++k) {
    const std::string bytes = k == 4   ? std::string("broken")
                              : k == 5 ? flatProgressiveColour(10328, 7760)  // 80 megapixels: too large, not damaged
                                       : encodeFixture(noisePicture(60, 40, 20u + k), Coding::Ycc420);
    photos.push_back(photoFor(t.write(format("in/%d.jpg", k), bytes), k, 1));
  }
  // The second thumbnail's file cannot be made, the third cannot be written.
  platform::FaultPlan plan;
  plan.mode = platform::FaultPlan::Fail;
  plan.at = 1;
  const std::string second = thumbRelName(pictureKeyOf(*photos[1]));
  plan.pathPart = second.substr(second.rfind('/') + 1);
  platform::setFaultPlan(plan);
  const ThumbReport report = phaseInto(photos, t.mkdir("out"), nullptr, 2);
  platform::setFaultPlan({});
  EXPECT_EQ(report.notDecoded, 2);
  EXPECT_EQ(report.tooLarge, 1);
  EXPECT_EQ(report.notWritten, 1);
  EXPECT_EQ(report.decoded, 3);
  // Written in place, through a temporary file beside it.
  const std::string shardDir = platform::dirName(t.at("out/" + second));
  EXPECT_THAT(report.writeError, ::testing::StartsWith("create " + platform::joinPath(shardDir, ".") +
                                                       second.substr(second.rfind('/') + 1) + ".orlavo-tmp-"));
  EXPECT_THAT(report.writeError, ::testing::EndsWith(": injected fault"));
  EXPECT_EQ(photos[0]->Thumb, thumbRelName(photos[0]->Key));
  EXPECT_EQ(photos[1]->Thumb, "");
  EXPECT_EQ(photos[1]->ThumbWidth, 168);
}

// What no browser can show either is marked so: a file the decoder cannot
// read at all and of no known size. A photo cut short is of a known size
// (a browser draws what there is), and a whole one keeps its thumbnail.
TEST(Thumbs, APhotoOfNoSizeThatDoesNotDecodeIsNoPicture) {
  TempFolder t;
  const std::string whole = encodeFixture(noisePicture(60, 40, 5u), Coding::Ycc420);
  const struct {
    const char* name;
    std::string bytes;
    int width;
    bool thumb, noPicture;
  } cases[] = {
      {"exif-only.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x08" "Exif\x00\x00", 12), 0, false, true},
      {"sized.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x08" "Exif\x00\x00", 12), 4000, false, false},
      {"cut.jpg", whole.substr(0, whole.size() - 40), 60, false, false},
      {"whole.jpg", whole, 60, true, false},
  };
  PhotoList photos;
  for (const auto& c : cases) {
    photos.push_back(photoFor(t.write(std::string("in/") + c.name, c.bytes), static_cast<int>(photos.size()) + 1, 1));
    photos.back()->Width = c.width;
    photos.back()->Height = c.width * 3 / 4;
  }
  phaseInto(photos, t.mkdir("out"), nullptr, 1);
  for (size_t i = 0; i < photos.size(); ++i) {
    EXPECT_EQ(!photos[i]->Thumb.empty(), cases[i].thumb) << cases[i].name;
    EXPECT_EQ(photos[i]->NoPicture, cases[i].noPicture) << cases[i].name;
  }
}

TEST(Thumbs, TheNewAlbumHasOnlyItsOwnThumbnailsAndTheUsersFiles) {
  TempFolder t;
  t.write("out/thumbs/thumb_0001.jpg", "old");
  t.write("out/thumbs/thumb_12345.jpg", "old");
  t.write("out/thumbs/thumb_0009.jpg.moving", "left by a run cut short");
  t.write("out/thumbs/mine.jpg", "a user's photo");
  t.write("out/thumbs/sub/thumb_0002.jpg", "kept: not ours");
  t.mkdir("out/thumbs/thumb_0003.jpg");
  PhotoList photos;
  photos.push_back(photoFor(t.write("in/a.jpg", "not a picture"), 1, 1));
  const ThumbReport report = phaseInto(photos, t.at("out"), nullptr, 1);
  EXPECT_EQ(report.notDecoded, 1);
  EXPECT_EQ(report.notWritten, 0);
  EXPECT_FALSE(exists(t.at("out/thumbs/thumb_0001.jpg")));
  EXPECT_FALSE(exists(t.at("out/thumbs/thumb_12345.jpg")));
  EXPECT_FALSE(exists(t.at("out/thumbs/thumb_0009.jpg.moving")));
  EXPECT_TRUE(exists(t.at("out/thumbs/mine.jpg")));
  EXPECT_TRUE(exists(t.at("out/thumbs/sub/thumb_0002.jpg")));
  EXPECT_TRUE(exists(t.at("out/thumbs/thumb_0003.jpg")));
}

TEST(Thumbs, ManyWorkersGiveTheFilesRecordsAndProgressOfOne) {
  TempFolder t;
  std::vector<std::string> paths;
  for (int k = 0; k < 23; ++k) {
    std::string bytes = k == 5 ? std::string("broken") : encodeFixture(noisePicture(120 + 37 * k, 90 + 11 * k, 10u + k),
                                                                        k % 3 ? Coding::Ycc420 : Coding::Progressive420);
    paths.push_back(t.write(format("in/%02d.jpg", k), bytes));
  }
  struct Run {
    PhotoList photos;
    std::vector<int> progress;
    int failures = 0;
  };
  auto run = [&](int workers, const std::string& out) {
    Run r;
    for (size_t k = 0; k < paths.size(); ++k) r.photos.push_back(photoFor(paths[k], static_cast<int>(k) + 1, 1 + k % 8));
    const ThumbReport report = phaseInto(r.photos, t.mkdir(out), [&](int done, int total) {
      EXPECT_EQ(total, 23);
      r.progress.push_back(done);
    }, workers);
    r.failures = report.notDecoded + report.notWritten;
    return r;
  };
  Run one = run(1, "one");
  Run many = run(6, "many");
  EXPECT_EQ(one.failures, 1);
  EXPECT_EQ(many.failures, 1);
  std::vector<int> inOrder;
  for (int i = 1; i <= 23; ++i) inOrder.push_back(i);
  EXPECT_EQ(one.progress, inOrder);
  EXPECT_EQ(many.progress, inOrder);
  for (size_t k = 0; k < paths.size(); ++k) {
    const Photo& a = *one.photos[k];
    const Photo& b = *many.photos[k];
    EXPECT_EQ(a.Thumb, b.Thumb);
    EXPECT_EQ(a.ThumbWidth, b.ThumbWidth);
    EXPECT_EQ(a.ThumbHeight, b.ThumbHeight);
    EXPECT_EQ(a.Width, b.Width);
    if (a.Thumb.empty()) continue;
    std::string x, y;
    ASSERT_TRUE(platform::readFile(t.at("one/" + a.Thumb), &x).isOk());
    ASSERT_TRUE(platform::readFile(t.at("many/" + b.Thumb), &y).isOk());
    EXPECT_TRUE(x == y) << a.Thumb;
  }
  // A worker a processor, no more than photos, and no more decodes at once
  // than fit in 1.25 GiB (32 bits) or 4 GiB of 160 MiB each: 8 or 25.
  const int byMemory = sizeof(void*) <= 4 ? 8 : 25;
  EXPECT_EQ(thumbWorkerCount(1000), std::min(platform::cpuCount(), byMemory));
  EXPECT_EQ(thumbWorkerCount(2), std::min(platform::cpuCount(), 2));
  EXPECT_EQ(thumbWorkerCount(1), 1);
  EXPECT_EQ(thumbWorkerCount(0), 1);
}

TEST(Thumbs, AReRunWithManyWorkersKeepsAndWritesWhatOneWorkerDoes) {
  TempFolder t;
  auto photosIn = [&](const std::vector<std::string>& names) {
    PhotoList photos;
    for (size_t k = 0; k < names.size(); ++k) {
      // Each photo's orientation goes with its file.
      const int number = std::atoi(names[k].c_str() + 1);
      auto p = photoFor(t.at("in/" + names[k]), static_cast<int>(k) + 1, 1 + number % 8);
      p->RelPath = names[k];
      photos.push_back(std::move(p));
    }
    return photos;
  };
  std::vector<std::string> names;
  for (int k = 0; k < 17; ++k) {
    // Names with what the list of thumbnails escapes: '%' everywhere, and
    // where the system allows them a tab and a line feed.
#ifdef _WIN32
    const char* odd = k == 3 ? " 100%.jpg" : ".jpg";
#else
    const char* odd = k == 3 ? " 100%.jpg" : k == 4 ? "\tx\ny.jpg" : ".jpg";
#endif
    names.push_back(format("p%02d%s", 2 * k + 1, odd));
    t.write("in/" + names.back(), k == 6 ? std::string("broken")
                                         : encodeFixture(noisePicture(50 + 9 * k, 40 + 5 * k, 30u + k), Coding::Ycc420));
  }
  for (const char* out : {"one", "many"}) {
    PhotoList first = photosIn(names);
    phaseInto(first, t.mkdir(out), nullptr, 1);
  }
  // New photos between old ones: the numbers after each move up.
  for (int k : {0, 10, 20}) {
    names.push_back(format("p%02d.jpg", k));
    t.write("in/" + names.back(), encodeFixture(noisePicture(64, 64, 90u + k), Coding::Progressive420));
  }
  std::sort(names.begin(), names.end());
  PhotoList one = photosIn(names), many = photosIn(names);
  const ThumbReport a = phaseInto(one, t.at("one"), nullptr, 1);
  const ThumbReport b = phaseInto(many, t.at("many"), nullptr, 6);
  EXPECT_EQ(a.reused, 16);
  EXPECT_EQ(b.reused, 16);
  EXPECT_EQ(a.notDecoded, 1);
  EXPECT_EQ(b.notDecoded, 1);
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(one[k]->Thumb, many[k]->Thumb) << names[k];
    EXPECT_EQ(one[k]->ThumbWidth, many[k]->ThumbWidth) << names[k];
    EXPECT_EQ(one[k]->Width, many[k]->Width) << names[k];
  }
  std::vector<std::string> files[2];
  int i = 0;
  for (const char* out : {"one", "many"}) {
    platform::walkTree(t.at(std::string(out) + "/thumbs"), [&](const platform::WalkEntry& e) {
      if (e.isDir) return platform::WalkAction::Continue;
      std::string bytes;
      platform::readFile(e.path, &bytes);
      files[i].push_back(e.name + ":" + bytes);
      return platform::WalkAction::Continue;
    });
    ++i;
  }
  // 19 thumbnails and the views of the 18 that need turning (all but p00's,
  // orientation 1); the list lies beside thumbs.
  EXPECT_EQ(files[0].size(), 37u);
  EXPECT_TRUE(files[0] == files[1]);
}

// A first run cut (every file operation failing from then on, as when the
// power goes) when k thumbnails are done; the next run decodes exactly the
// rest, in whatever order the photos now have, and leaves what a run from
// the start leaves.
TEST(Thumbs, ARunAfterACutDecodesOnlyWhatWasNotDone) {
  TempFolder t;
  const int m = 6;
  std::vector<std::string> paths;
  for (int k = 0; k < m; ++k) {
    paths.push_back(t.write(format("in/p%d.jpg", 2 * k + 2), encodeFixture(noisePicture(40 + 7 * k, 30, 50u + k), Coding::Ycc420)));
  }
  auto photosOf = [&](const std::vector<std::string>& files) {
    PhotoList photos;
    for (size_t k = 0; k < files.size(); ++k) {
      photos.push_back(photoFor(files[k], static_cast<int>(k) + 1, 1));
      photos.back()->RelPath = platform::baseName(files[k]);
    }
    return photos;
  };
  // A new photo first in the list moves every number of the second run.
  const std::string added = t.write("in/p0.jpg", encodeFixture(noisePicture(33, 33, 7), Coding::Ycc420));
  std::vector<std::string> second = paths;
  second.insert(second.begin(), added);
  PhotoList reference = photosOf(second);
  phaseInto(reference, t.mkdir("fresh"), nullptr, 1);
  const std::map<std::string, std::string> want = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& n : filesUnder(t.at("fresh/thumbs"))) files[n] = contentOf(t.at("fresh/thumbs/" + n));
    return files;
  }();

  for (int done : {0, 1, 4, m}) {
    SCOPED_TRACE(done);
    const std::string out = t.mkdir(format("out%d", done));
    {
      PhotoList first = photosOf(paths);
      AlbumStage stage;
      ASSERT_TRUE(stage.open(out, true).isOk());
      platform::FaultPlan plan;
      plan.mode = platform::FaultPlan::Cut;
      plan.at = done + 1;
      plan.kind = "create";
      plan.pathPart = ".jpg";
      platform::setFaultPlan(plan);
      makeThumbnailsWith(first, stage, nullptr, 1);
      platform::setFaultPlan({});
      // No commit: the run ends here.
    }
    PhotoList again = photosOf(second);
    // The lines of what it takes are on the disk before the stage they come
    // from goes (taking nothing, it has no lines to flush).
    const std::string earlier = earlierStages(out).at(0);
    bool flushed = false, removedFirst = false;
    platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
      const bool journal = platform::baseName(path) == kJournalName;
      if (op == platform::FileOp::Flush && journal && path.find(earlier) == std::string::npos) flushed = true;
      if (op == platform::FileOp::Remove && path.find(earlier) == 0 && !flushed) removedFirst = true;
    });
    const ThumbReport report = phaseInto(again, out, nullptr, 1);
    platform::setFileOpObserver(nullptr);
    EXPECT_EQ(removedFirst, done == 0);
    EXPECT_EQ(report.reused, done);
    EXPECT_EQ(report.decoded, m + 1 - done);
    std::map<std::string, std::string> files;
    for (const std::string& n : filesUnder(platform::joinPath(out, "thumbs"))) {
      files[n] = contentOf(platform::joinPath(out, "thumbs/" + n));
    }
    EXPECT_TRUE(files == want);
    EXPECT_TRUE(earlierStages(out).empty());
    for (size_t k = 0; k < second.size(); ++k) EXPECT_EQ(again[k]->Thumb, reference[k]->Thumb);
  }
}

#ifndef _WIN32
// A kept thumbnail's file grown far past its remembered length is made anew
// without being read: the memory of the run stays small.
TEST(Thumbs, AThumbnailGrownHugeIsNotRead) {
  TempFolder t;
  const std::string photo = t.write("in/a.jpg", encodeFixture(noisePicture(64, 48, 3), Coding::Ycc420));
  PhotoList first;
  first.push_back(photoFor(photo, 1, 1));
  first[0]->RelPath = "a.jpg";
  phaseInto(first, t.mkdir("out"), nullptr, 1);
  const std::string thumb = t.at("out/" + first[0]->Thumb);
  const std::string bytes = contentOf(thumb);
  // Sparse: the same first bytes, then 1 GiB of nothing that takes no disk.
  ASSERT_EQ(::truncate(thumb.c_str(), 1ll << 30), 0);
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  PhotoList again;
  again.push_back(photoFor(photo, 1, 1));
  again[0]->RelPath = "a.jpg";
  const ThumbReport report = phaseInto(again, t.at("out"), nullptr, 1);
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(report.reused, 0);
  EXPECT_EQ(report.decoded, 1);
  EXPECT_TRUE(contentOf(thumb) == bytes);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
}
#endif

namespace {

// The marker a JPEG file's frame starts with and its first luminance table
// entry (16 scaled by the quality), and whether it carries an EXIF block.
struct JpegHead {
  bool baseline = false, progressive = false, exif = false;
  int firstQuant = -1;
};
JpegHead jpegHead(const std::string& bytes) {
  JpegHead h;
  for (size_t i = 2; i + 4 < bytes.size() && static_cast<uint8_t>(bytes[i]) == 0xFF;) {
    const uint8_t marker = static_cast<uint8_t>(bytes[i + 1]);
    const size_t len = static_cast<size_t>(static_cast<uint8_t>(bytes[i + 2])) << 8 | static_cast<uint8_t>(bytes[i + 3]);
    if (marker == 0xC0) h.baseline = true;
    if (marker == 0xC2) h.progressive = true;
    if (marker == 0xE1) h.exif = true;
    if (marker == 0xDB && h.firstQuant < 0 && i + 5 < bytes.size()) h.firstQuant = static_cast<uint8_t>(bytes[i + 5]);
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return h;
}

// A smooth picture with a marked corner, so that JPEG's rounding stays small
// and a turned or mirrored view shows.
Picture smoothPicture(int w, int h) {
  return makePicture(w, h, [&](int x, int y) {
    if (x < w / 8 && y < h / 8) return Rgb{250, 20, 20};
    return Rgb{static_cast<uint8_t>(x * 200 / w + 20), static_cast<uint8_t>(y * 200 / h + 20), 128};
  });
}

}  // namespace

// Every orientation but 1 gets a view from the same decode: the upright
// picture sampled into the 1280 box (or kept at its size when smaller), at
// quality 85, baseline, without EXIF.
TEST(Views, EveryTurnedOrMirroredPhotoGetsItsUprightViewAtTheBoxOrItsOwnSize) {
  TempFolder t;
  struct Size {
    int w, h;
  } sizes[] = {{1600, 1200}, {400, 300}};
  for (const Size& s : sizes) {
    const Picture pic = smoothPicture(s.w, s.h);
    const std::string path = t.write(format("in/%dx%d.jpg", s.w, s.h), encodeFixture(pic, Coding::Ycc420, 95));
    Picture decoded;
    ASSERT_TRUE(openJPEG(path, &decoded).isOk());
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(format("%dx%d orientation %d", s.w, s.h, orientation));
      const std::string out = t.mkdir(format("out-%d-%d/thumbs", s.w, orientation));
      auto p = photoFor(path, 3, orientation);
      ASSERT_EQ(makeThumbnail(*p, platform::dirName(out)).kind, ThumbResult::Made);
      const std::string viewFile = platform::joinRelative(platform::dirName(out), viewRelName(p->Key));
      if (orientation == 1) {
        EXPECT_EQ(p->View, "");
        EXPECT_FALSE(exists(viewFile));
        continue;
      }
      EXPECT_EQ(p->View, viewRelName(p->Key));
      const bool side = orientation >= 5;
      const int box = std::min(1280, std::max(s.w, s.h));
      const int upW = side ? s.h : s.w, upH = side ? s.w : s.h;
      const int wantW = upW >= upH ? box : static_cast<int>(static_cast<double>(upW) * box / upH + 0.5);
      const int wantH = upW >= upH ? static_cast<int>(static_cast<double>(upH) * box / upW + 0.5) : box;
      EXPECT_EQ(p->ViewWidth, wantW);
      EXPECT_EQ(p->ViewHeight, wantH);
      const std::string bytes = contentOf(viewFile);
      const JpegHead head = jpegHead(bytes);
      EXPECT_TRUE(head.baseline);
      EXPECT_FALSE(head.progressive);
      EXPECT_FALSE(head.exif);
      EXPECT_EQ(head.firstQuant, 5);  // quality 85: 16 scaled by 30 %, rounded
      Picture view;
      ASSERT_TRUE(openJPEG(viewFile, &view).isOk());
      ASSERT_EQ(view.width, wantW);
      ASSERT_EQ(view.height, wantH);
      const ThumbImage want = orientedThumb(decoded, orientation, box);
      ASSERT_EQ(want.width, wantW);
      ASSERT_EQ(want.height, wantH);
      // JPEG's rounding: small everywhere, larger only along the corner's edge.
      int far = 0;
      double total = 0;
      for (int y = 0; y < wantH; ++y) {
        for (int x = 0; x < wantW; ++x) {
          const uint8_t* got = rgbAt(view, x, y);
          const uint8_t* exp = rgbaAt(want, x, y);
          for (int c = 0; c < 3; ++c) {
            const int d = std::abs(got[c] - exp[c]);
            if (d > 16) ++far;
            total += d;
          }
        }
      }
      EXPECT_LT(far, 3 * wantW * wantH / 200);
      EXPECT_LT(total / (3.0 * wantW * wantH), 1.5);
      // The red corner stands where the orientation puts the stored top left.
      const bool right = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 6;
      const bool bottom = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
      const uint8_t* corner = rgbAt(view, right ? wantW - 2 : 1, bottom ? wantH - 2 : 1);
      EXPECT_GT(corner[0], 200);
      EXPECT_LT(corner[1], 60);
    }
  }
}

// A view is kept on a re-run only when its file, like the thumbnail's, still
// holds exactly the recorded bytes; else the photo is decoded again.
TEST(Views, AReRunKeepsAViewOnlyWhenItsFileAndTheThumbnailsHoldTheirBytes) {
  TempFolder t;
  const std::string photo = t.write("in/a.jpg", encodeFixture(smoothPicture(320, 240), Coding::Ycc420));
  auto photosNow = [&] {
    PhotoList photos;
    photos.push_back(photoFor(photo, 1, 6));
    photos[0]->RelPath = "a.jpg";
    return photos;
  };
  const std::string out = t.mkdir("out");
  PhotoList first = photosNow();
  phaseInto(first, out, nullptr, 1);
  const std::string thumb = t.at("out/" + first[0]->Thumb), view = t.at("out/" + first[0]->View);
  const std::string thumbBytes = contentOf(thumb), viewBytes = contentOf(view);
  ASSERT_FALSE(viewBytes.empty());
  // Other bytes of the same length, or no file: the photo is made again.
  auto flipped = [](std::string s) {
    s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x55);
    return s;
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    int reused;
  } cases[] = {
      {"unchanged", [] {}, 1},
      {"a thumbnail of other bytes, same length", [&] { t.write("out/" + first[0]->Thumb, flipped(thumbBytes)); }, 0},
      {"a view of other bytes, same length", [&] { t.write("out/" + first[0]->View, flipped(viewBytes)); }, 0},
      {"no view", [&] { platform::removeFile(view); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    PhotoList again = photosNow();
    const ThumbReport report = phaseInto(again, out, nullptr, 1);
    EXPECT_EQ(report.reused, c.reused);
    EXPECT_EQ(report.decoded, 1 - c.reused);
    EXPECT_EQ(again[0]->View, first[0]->View);
    EXPECT_EQ(again[0]->ViewWidth, 240);
    EXPECT_TRUE(contentOf(thumb) == thumbBytes);
    EXPECT_TRUE(contentOf(view) == viewBytes);
  }
}

// The journal is flushed once a batch, not once a thumbnail, and no
// thumbnail file is flushed: a power cut costs at most the last batch, and a
// run flushes a few times in all, however many photos it has. A batch ends
// at its 200th line, or at the first line 5 seconds after the last flush.
TEST(Thumbs, AFirstRunFlushesInBatchesNotForEveryThumbnail) {
  TempFolder t;
  const std::string bytes = encodeFixture(noisePicture(24, 16, 5), Coding::Ycc420);
  PhotoList photos;
  const int m = 450;
  for (int k = 0; k < m; ++k) {
    photos.push_back(photoFor(t.write(format("in/p%03d.jpg", k), bytes), k + 1, 1));
    photos.back()->RelPath = format("p%03d.jpg", k);
  }
  // The journal's thumbnail lines so far (its header aside).
  auto linesIn = [](const std::string& journal) {
    int n = 0;
    for (const std::string& line : wholeLines(contentOf(journal))) n += endsWith(line, ".jpg") ? 1 : 0;
    return n;
  };
  // The clock stands still but for one step to exactly 5 seconds: the 11th
  // line comes a moment before them, the 12th at them.
  double now = 100;
  platform::setMonotonicClock([&] { return now; });
  std::vector<int> flushedAt;
  int otherFlushes = 0;
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
    if (platform::baseName(path) != kJournalName) {
      if (op == platform::FileOp::Flush) ++otherFlushes;
      return;
    }
    // Each line's time is read before the line is written: the write of
    // the 10th line sets the time of the 11th.
    if (op == platform::FileOp::Write) {
      const int before = linesIn(path);
      if (before == 9) now = 104.999;
      if (before == 10) now = 105;
    }
    if (op == platform::FileOp::Flush) flushedAt.push_back(linesIn(path));
  });
  const ThumbReport report = phaseInto(photos, t.mkdir("out"), nullptr, 1);
  platform::setFileOpObserver(nullptr);
  platform::setMonotonicClock(nullptr);
  EXPECT_EQ(report.decoded, m);
  // The 5 seconds end the first batch; the next ones end at 200 lines each,
  // and the rest is flushed at the end. The keep phase, which keeps
  // nothing, flushes nothing.
  EXPECT_EQ(flushedAt, (std::vector<int>{12, 212, 412, 450}));
  // The list of thumbnails and the switch record, each once when complete.
  EXPECT_EQ(otherFlushes, 2);
}

// A photo's pictures are named by its key, in the folder of its first
// digit: the photo's place plays no part, so photos that move up or down
// the list keep their files, and a re-run names them as a fresh run does.
TEST(Thumbs, PicturesAreNamedByTheirKeysWhateverThePhotosPlace) {
  TempFolder t;
  for (int k = 0; k < 3; ++k) t.write(format("in/p%d.jpg", k), encodeFixture(noisePicture(40, 30, 9u + k), Coding::Ycc420));
  auto photosAt = [&](const std::vector<int>& indexes) {
    PhotoList photos;
    for (size_t k = 0; k < indexes.size(); ++k) {
      photos.push_back(photoFor(t.at(format("in/p%d.jpg", static_cast<int>(k))), indexes[k], k == 1 ? 6 : 1));
      photos.back()->RelPath = format("p%d.jpg", static_cast<int>(k));
    }
    return photos;
  };
  const std::string out = t.mkdir("out");
  PhotoList first = photosAt({9999, 10000, 23456});
  EXPECT_EQ(phaseInto(first, out, nullptr, 1).decoded, 3);
  std::vector<std::string> thumbs, views;
  for (const auto& p : first) {
    EXPECT_EQ(p->Key, pictureKeyOf(*p));
    EXPECT_EQ(p->Thumb, thumbRelName(p->Key));
    thumbs.push_back(p->Thumb.substr(7));
  }
  EXPECT_EQ(first[1]->View, viewRelName(first[1]->Key));
  std::sort(thumbs.begin(), thumbs.end());
  EXPECT_EQ(thumbsUnder(t.at("out/thumbs")), thumbs);
  EXPECT_EQ(thumbsUnder(t.at("out/thumbs"), true), std::vector<std::string>{first[1]->View.substr(7)});

  // Numbered otherwise now: the same names, the same files, nothing made.
  PhotoList fewer = photosAt({1, 2, 3});
  EXPECT_EQ(phaseInto(fewer, out, nullptr, 1).reused, 3);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(fewer[k]->Thumb, first[k]->Thumb);
  EXPECT_EQ(fewer[1]->View, first[1]->View);
  EXPECT_EQ(thumbsUnder(t.at("out/thumbs")), thumbs);
}

// folder, or a folder in it, that is a link is never taken for the album's.
TEST(Thumbs, AnUnchangedReRunLeavesTheThumbsFolderAsItIs) {
  TempFolder t;
  t.write("in/a.jpg", encodeFixture(noisePicture(40, 30, 4), Coding::Ycc420));
  t.write("in/b.jpg", "broken");
  t.write("in/c.jpg", encodeFixture(noisePicture(30, 40, 5), Coding::Ycc420));
  auto photos = [&] {
    PhotoList list;
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
    const int numbers[] = {1, 2, 10000};
    for (int k = 0; k < 3; ++k) {
      list.push_back(photoFor(t.at(std::string("in/") + names[k]), numbers[k], k == 2 ? 6 : 1));
      list.back()->RelPath = names[k];
    }
    return list;
  };
  auto tree = [](const std::string& dir) {
    std::vector<std::string> files;
    platform::walkTree(dir, [&](const platform::WalkEntry& e) {
      files.push_back(e.path.substr(dir.size()) + (e.isDir ? "/" : ":" + contentOf(e.path)));
      return platform::WalkAction::Continue;
    });
    return files;
  };
  const std::string out = t.mkdir("out"), thumbs = t.at("out/thumbs");
  PhotoList first = photos();
  phaseInto(first, out, nullptr, 1);
  const std::vector<std::string> made = tree(thumbs);
  ASSERT_EQ(thumbsUnder(thumbs).size(), 2u);
  ASSERT_EQ(thumbsUnder(thumbs, true).size(), 1u);

  int touched = 0, links = 0;
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
    if (startsWith(path, thumbs)) ++touched;
    if (op == platform::FileOp::Link) ++links;
  });
  PhotoList again = photos();
  const ThumbReport report = phaseInto(again, out, nullptr, 1);
  platform::setFileOpObserver(nullptr);
  EXPECT_EQ(report.reused, 2);
  EXPECT_EQ(report.notDecoded, 1);
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(tree(thumbs), made);
  EXPECT_TRUE(earlierStages(out).empty());
  EXPECT_EQ(again[2]->View, first[2]->View);

#ifndef _WIN32
  for (const std::string& linked : {std::string("thumbs"), platform::dirName(first[2]->View)}) {
    SCOPED_TRACE(linked);
    // The same files, moved elsewhere and linked back.
    const std::string at = t.at(std::string("out/") + linked), theirs = t.at(std::string("theirs/") + linked);
    platform::makeDirs(platform::dirName(theirs));
    ASSERT_TRUE(platform::renamePath(at, theirs).isOk());
    ASSERT_EQ(symlink(theirs.c_str(), at.c_str()), 0);
    const std::vector<std::string> before = tree(t.at("theirs"));
    PhotoList linkedRun = photos();
    phaseInto(linkedRun, out, nullptr, 1);
    platform::FileInfo info;
    ASSERT_TRUE(platform::linkStatus(at, &info).isOk());
    EXPECT_TRUE(info.isDir && !info.isLink);
    EXPECT_EQ(tree(thumbs), made);
    EXPECT_EQ(tree(t.at("theirs")), before);
    platform::removeAll(t.at("theirs"));
  }
#endif
}

// When the album changes, the pictures of the photos that did not are
// taken where they lie: not one operation on their files, whatever the
// drive (no link, no copy, no rename), while the new photo's are written.
TEST(Thumbs, ThePicturesOfUnchangedPhotosAreTakenWithoutAnOperationOnThem) {
  TempFolder t;
  t.write("in/a.jpg", encodeFixture(noisePicture(40, 30, 6), Coding::Ycc420));
  t.write("in/b.jpg", encodeFixture(noisePicture(30, 40, 7), Coding::Ycc420));
  auto photos = [&](int count) {
    PhotoList list;
    for (int k = 0; k < count; ++k) {
      const std::string name = std::string(1, static_cast<char>('a' + k)) + ".jpg";
      list.push_back(photoFor(t.at("in/" + name), k + 1, k == 1 ? 6 : 1));
      list.back()->RelPath = name;
    }
    return list;
  };
  const std::string out = t.mkdir("out");
  PhotoList first = photos(2);
  phaseInto(first, out, nullptr, 1);
  ASSERT_FALSE(first[1]->View.empty());
  t.write("in/c.jpg", encodeFixture(noisePicture(36, 36, 8), Coding::Ycc420));

  AlbumStage stage;
  ASSERT_TRUE(stage.open(out, true).isOk());
  std::vector<std::string> touched;
  platform::setFileOpObserver([&](platform::FileOp, const std::string& path) { touched.push_back(path); });
  PhotoList again = photos(3);
  const ThumbReport report = makeThumbnailsWith(again, stage, nullptr, 1);
  platform::setFileOpObserver(nullptr);
  EXPECT_EQ(report.reused, 2);
  EXPECT_EQ(report.decoded, 1);
  EXPECT_EQ(report.notWritten, 0);
  EXPECT_EQ(again[0]->Thumb, first[0]->Thumb);
  EXPECT_EQ(again[1]->View, first[1]->View);
  bool cWritten = false;
  for (const std::string& path : touched) {
    for (const std::string& rel : {first[0]->Thumb, first[1]->Thumb, first[1]->View}) {
      EXPECT_EQ(path.find(platform::baseName(rel)), std::string::npos) << path;
    }
    cWritten = cWritten || (path.find(platform::joinPath(out, kThumbFolderName)) == 0 &&
                            path.find(platform::baseName(again[2]->Thumb)) != std::string::npos);
  }
  EXPECT_TRUE(cWritten);
  stage.abandon();
}

// The list remembers which files held the same bytes: when the file that
// stood for a photo goes, a copy still as it was then keeps its thumbnail
// without a decode; a copy touched since is decoded.
TEST(Thumbs, ACopyThatStillIsAsItWasKeepsTheThumbnailOfTheFileThatWent) {
  TempFolder t;
  const std::string bytes = encodeFixture(noisePicture(48, 36, 21), Coding::Ycc420);
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "the copy touched since" : "the copy as it was");
    const std::string dir = touched ? "touched" : "same";
    const std::string a = t.write(dir + "/in/a.jpg", bytes), b = t.write(dir + "/in/backup/a.jpg", bytes);
    PhotoList first;
    first.push_back(photoFor(a, 1, 6));
    first[0]->RelPath = "a.jpg";
    const auto copy = photoFor(b, 1, 6);
    first[0]->Copies.push_back({"backup/a.jpg", copy->ModTime, copy->ModTimeNs});
    const std::string out = t.mkdir(dir + "/out");
    EXPECT_EQ(phaseInto(first, out, nullptr, 1).decoded, 1);
    const std::vector<CataloguedCopies> sets = readKnownAlbum(out).copies;
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].Members.size(), 2u);
    EXPECT_EQ(sets[0].Members[1].RelPath, "backup/a.jpg");
    const std::string thumb = contentOf(platform::joinRelative(out, first[0]->Thumb));

    ASSERT_TRUE(platform::removeFile(a).isOk());
    if (touched) {
      ASSERT_TRUE(setFileTime(b, copy->ModTime + 60));
    }
    PhotoList second;
    second.push_back(photoFor(b, 1, 6));
    second[0]->RelPath = "backup/a.jpg";
    const ThumbReport report = phaseInto(second, out, nullptr, 1);
    EXPECT_EQ(report.reused, touched ? 0 : 1);
    EXPECT_EQ(report.decoded, touched ? 1 : 0);
    // Named by its own key; the bytes those of the one that went.
    EXPECT_EQ(second[0]->View, viewRelName(second[0]->Key));
    EXPECT_TRUE(contentOf(platform::joinRelative(out, second[0]->Thumb)) == thumb);
  }
}

// Memory that runs out while a photo's pictures are made leaves it without a
// thumbnail, for the next run to make, not a thumbnail "not written" (which
// ends the run as a full disk does).
TEST(Views, MemoryThatRunsOutForAViewLeavesThePhotoWithoutAThumbnail) {
  TempFolder t;
  const std::string photo = t.write("in/a.jpg", encodeFixture(smoothPicture(1600, 1200), Coding::Ycc420));
  t.mkdir("out/thumbs");
  auto p = photoFor(photo, 1, 6);
  testheap::failAllocationOf(static_cast<size_t>(960) * 1280 * 4);  // the view's pixels
  const ThumbResult r = makeThumbnail(*p, t.at("out"));
  EXPECT_EQ(testheap::allocationToFail(), 0u);  // it was asked for
  EXPECT_EQ(r.kind, ThumbResult::NotDecoded) << r.error.text();
  EXPECT_EQ(p->Thumb, "");
  EXPECT_EQ(p->View, "");
  EXPECT_EQ(filesUnder(t.at("out/thumbs")).size(), 0u);
  testheap::failAllocationOf(0);
  EXPECT_EQ(makeThumbnail(*p, t.at("out")).kind, ThumbResult::Made);
  EXPECT_EQ(p->View, viewRelName(p->Key));
}
