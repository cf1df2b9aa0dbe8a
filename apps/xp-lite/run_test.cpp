#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <sstream>

#include "festivals.h"
#include "names.h"
#include "platform.h"
#include "render.h"
#include "testalbum.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A run that fails once it holds the output folder returns its exit code
// instead of ending the process, with the folder's lock released and the
// stage ended by the phase that failed: what it staged is gone.
TEST(RunFailure, ReturnsThroughThePhasesWithEveryGuardUnwound) {
  initNamePatterns();
  buildFestivalTable();
  const std::string photo = testJPEG(32, 24, [](int, int) { return std::array<uint8_t, 3>{120, 120, 120}; });
  const struct {
    const char* what;
    std::vector<std::string> files;  // in the photo folder
    platform::FaultPlan fault;
  } cases[] = {
      {"no photo in the folder", {"a.txt"}, {}},
      {"the index cannot be staged",
       {"a.jpg"},
       {platform::FaultPlan::Fail, 1, 0, "create", "index.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    for (const std::string& name : c.files) t.write("照片/" + name, photo);
    platform::setFaultPlan(c.fault);
    const int code = runMain({"-quiet", "-in", t.at("照片"), "-out", t.at("album")});
    platform::setFaultPlan(platform::FaultPlan());
    EXPECT_EQ(code, kRunFailed);
    platform::FolderLock lock;
    bool busy = true;
    EXPECT_TRUE(platform::lockFolder(t.at("album"), &lock, &busy).isOk());
    EXPECT_FALSE(busy);
    for (const std::string& file : filesUnder(t.at("album"))) {
      EXPECT_EQ(file.find("recollect.html"), std::string::npos) << file;
    }
  }
}

TEST(OutputFolder, NamedAsWindowsNamesIt) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"D:\\相册.", "D:\\相册"},
      {"D:\\相册. . ", "D:\\相册"},
      {"D:\\老照片 \\相册.\\", "D:\\老照片\\相册\\"},
      {"D:/a./b", "D:/a/b"},
      {"D:\\a\\...\\b", "D:\\a\\b"},
      {"\\\\server\\share.\\相册", "\\\\server\\share\\相册"},
      {"..\\相册.", "..\\相册"},
      {".\\x", ".\\x"},
      {"相册.jpg", "相册.jpg"},
      {"D:\\v1.0\\", "D:\\v1.0\\"},
      {"\\\\?\\D:\\相册.", "\\\\?\\D:\\相册."},  // the literal name the user asked for
      {"\\\\.\\D:\\相册.", "\\\\.\\D:\\相册."},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsFolderPath(c.path), c.want) << c.path;
}

// A Chinese input method left in its full-width mode types "C：\相册".
TEST(OutputFolder, AFullWidthColonAfterADriveLetterIsTheColonMeant) {
  const struct {
    const char* typed;
    const char* meant;  // null: stays as typed
  } cases[] = {
      {"C：\\相册", "C:\\相册"},
      {"d：/照片/2015", "d:/照片/2015"},
      {"Z：\\", "Z:\\"},
      {"C：", nullptr},           // the drive's current folder: not what anyone means by it
      {"C：相册", nullptr},
      {"C：＼相册", nullptr},      // a full-width backslash may be part of a name
      {"相册\\C：\\x", nullptr},
      {"CD：\\x", nullptr},
      {"1：\\x", nullptr},
      {"：\\x", nullptr},
      {"C:\\相册", nullptr},
  };
  for (const auto& c : cases) {
    bool fixed = true;
    EXPECT_EQ(driveColonTypoFixed(c.typed, &fixed), c.meant ? c.meant : c.typed) << c.typed;
    EXPECT_EQ(fixed, c.meant != nullptr) << c.typed;
  }
  EXPECT_EQ(driveColonTypoNote("C：\\相册", "C:\\相册"),
            "提示：已把路径开头的全角冒号“：”当作半角冒号“:”，C：\\相册 按 C:\\相册 处理。\n");
}

// n photos of one day in 2015 (one year group, one month group, no place,
// no festival), numbered 1 to n.
AlbumFixture photosOf2015(int n) {
  AlbumFixture f;
  for (int i = 1; i <= n; ++i) f.add("D:\\照片", format("p%04d.jpg", i), localTime(2015, 6, 3, 12, 0, i % 60));
  f.build("D:\\照片", "D:\\照片\\相册");
  return f;
}

// The paths the album itself will write, not those some other album could:
// a large album of one year has only the year's pages, and an album without
// thumbnails or group pages has none of them.
TEST(OutputFolder, LongestAlbumPathAndTheWarning) {
  // Counted in UTF-16 units: a Chinese character is one.
  const std::string out = "D:\\照片\\相册";
  const AlbumFixture small = photosOf2015(25), large = photosOf2015(kGroupPagesAbove + 1);
  const struct {
    const AlbumFixture* photos;
    bool thumbs, groupPages, photoPages;
    size_t more;  // than the folder's 8 units
  } cases[] = {
      {&small, true, true, false, 1 + 26},     // \thumbs\3\t3fa9c01b2d4e.jpg, every photo's alike
      {&small, true, true, true, 1 + 27},      // \photos\3\p3fa9c01b2d4e.html
      {&small, false, true, false, 1 + 14},    // \recollect.html
      {&large, false, true, false, 1 + 24},    // \groups\year-2015_p3.html
      {&large, true, true, false, 1 + 26},     // the thumbnails' names are longer
      {&large, false, false, false, 1 + 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.photos->photos.size() << " " << c.thumbs << c.groupPages << c.photoPages);
    EXPECT_EQ(longestAlbumPath(out, *c.photos->album, c.thumbs, c.groupPages, c.photoPages), 8 + c.more);
  }

  // 259 units open on XP, 260 do not.
  const std::string fits = "D:\\相册\\" + std::string(259 - 6 - 27, 'x');
  const auto& album = small.album;
  EXPECT_EQ(longestAlbumPath(fits, *album, true, true, false), 259u);
  EXPECT_EQ(longPathWarning(fits, *album, true, true, false), "");
  EXPECT_EQ(longPathWarning(fits + "y", *album, true, true, false),
            "\n[注意] 输出目录的路径太长：相册里最长的文件路径有 260 个字符，超过了 Windows XP 能打开的 259 个字符，"
            "XP 的资源管理器和 IE8 会打不开这些文件。\n       请换一个短一些的输出目录再运行（比如 D:\\相册）。\n\n");
}

TEST(PhotoLinks, WhatXPCannotOpenByALink) {
  TempFolder t;
  std::u16string units;
  ASSERT_TRUE(utf16FromString(t.path(), &units));
  const size_t base = units.size() - 1;
  // Below the photo folder, 259 units in all; one more is too many.
  const std::string deep = std::string(259 - base - 7, 'd') + "/a.jpg";
  const struct {
    std::string rel;
    XPOpenProblem want;
  } cases[] = {
      {"相册/a.jpg", XPOpenProblem::None},
      {"v1.0/a.b.jpg", XPOpenProblem::None},
      {"2015./a.jpg", XPOpenProblem::FolderName},
      {"旅行 /北京/a.jpg", XPOpenProblem::FolderName},
      {"x/.../a.jpg", XPOpenProblem::FolderName},
      {"aux.jpg", XPOpenProblem::DeviceName},
      {"x/CON.jpg", XPOpenProblem::DeviceName},
      {"com1.JPG", XPOpenProblem::DeviceName},
      {"Lpt9.jpeg", XPOpenProblem::DeviceName},
      {"aux .jpg", XPOpenProblem::DeviceName},
      {"nul.tar.jpg", XPOpenProblem::DeviceName},
      {"aux/a.jpg", XPOpenProblem::None},  // only a file's own name opens a device
      {"com0.jpg", XPOpenProblem::None},
      {"com10.jpg", XPOpenProblem::None},
      {"console.jpg", XPOpenProblem::None},
      {"aux_1.jpg", XPOpenProblem::None},
      {deep, XPOpenProblem::None},
      {"d" + deep, XPOpenProblem::TooLong},
  };
  for (const auto& c : cases) EXPECT_EQ(xpOpenProblem(t.at(c.rel)), c.want) << c.rel;
#ifdef _WIN32
  // The \\?\ form names the same file; the link is made without it.
  EXPECT_EQ(xpOpenProblem("\\\\?\\" + t.at(deep)), XPOpenProblem::None);
  EXPECT_EQ(xpOpenProblem("\\\\?\\" + t.at("aux.jpg")), XPOpenProblem::DeviceName);
#endif
}

TEST(PhotoLinks, TheWarningCountsThemAllAndNamesTheFirstFive) {
  TempFolder t;
  PhotoList photos;
  for (const std::string rel : {"ok/a.jpg", "2015./a.jpg", "aux.jpg", "2015./b.jpg", "ok/b.jpg", "2015./c.jpg",
                                "2015./d.jpg", "2015./e.jpg", "2015./f.jpg"}) {
    photos.push_back(std::make_unique<Photo>());
    photos.back()->AbsPath = t.at(rel);
  }
  photos.push_back(std::make_unique<Photo>());
  photos.back()->AbsPath = t.at(std::string(300, 'd') + "/a.jpg");
  std::u16string units;
  utf16FromString(photos.back()->AbsPath, &units);
  std::vector<Photo*> refs;
  for (const auto& p : photos) refs.push_back(p.get());
  const std::string said = format(
      "\n[注意] 有 8 张照片在 Windows XP 上无法从相册打开：%sXP 的资源管理器和 IE8 打不开它们的链接（文件夹名以“.”或"
      "空格结尾、文件名是 CON、AUX、COM1 这样的设备名，或路径超过 259 个字符）。\n       例如：\n"
      "         %s（文件夹名以“.”或空格结尾）\n         %s（文件名是 Windows 的设备名）\n"
      "         %s（文件夹名以“.”或空格结尾）\n         %s（文件夹名以“.”或空格结尾）\n"
      "         %s（文件夹名以“.”或空格结尾）\n         …… 另有 3 张\n"
      "       请把这些文件夹或照片改个名字，或移到短一些的路径下，再运行一次。\n\n",
      "%s", t.at("2015./a.jpg").c_str(), t.at("aux.jpg").c_str(), t.at("2015./b.jpg").c_str(),
      t.at("2015./c.jpg").c_str(), t.at("2015./d.jpg").c_str());
  EXPECT_EQ(unopenablePhotosWarning(refs, true), format(said.c_str(), "相册里照样有它们的缩略图，但 "));
  EXPECT_EQ(unopenablePhotosWarning(refs, false), format(said.c_str(), ""));
  // A long path says how long.
  refs.erase(refs.begin() + 1, refs.end() - 1);
  EXPECT_NE(unopenablePhotosWarning(refs, true)
                .find(photos.back()->AbsPath + format("（路径有 %d 个字符）", static_cast<int>(units.size() - 1))),
            std::string::npos);
  refs.pop_back();
  EXPECT_EQ(unopenablePhotosWarning(refs, true), "");
}

#ifndef _WIN32
// The time a run reports leaves out the time its dialogs stood open: the
// folder picker and the video question each wait 60 s for the answer here.
// The run is made in this process, for the clock: the stand-in's dialogs
// read their answers from standard input, and the console and the boxes
// write to standard output.
TEST(RunTime, LeavesOutTheTimeTheDialogsStoodOpen) {
  TempFolder t;
  t.write("照片/a.jpg", testJPEG(64, 48, [](int, int) { return std::array<uint8_t, 3>{120, 120, 120}; }));
  // An ffmpeg on the PATH, for the video question.
  const std::string fake = platform::joinPath(platform::dirName(platform::executablePath()), "testprogs/fake-ffmpeg-ok");
  ASSERT_EQ(chmod(t.write("bin/ffmpeg", contentOf(fake)).c_str(), 0755), 0);
  initNamePatterns();
  buildFestivalTable();

  const std::string typed = t.at("照片") + "\nn\n";
  std::istringstream answers(typed);
  // Each answer comes 60 s after the one before.
  platform::setMonotonicClock([&] {
    const std::streamoff at = answers.tellg();
    const size_t read = at < 0 ? typed.size() : static_cast<size_t>(at);
    return 100 + 60.0 * static_cast<double>(std::count(typed.begin(), typed.begin() + read, '\n'));
  });
  std::streambuf* cin = std::cin.rdbuf(answers.rdbuf());
  int code = -1;
  std::string out;
  {
    ScopedEnv path("PATH", t.at("bin").c_str());
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(t.at("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    code = runMain({"-out", t.at("album"), "-nothumbs"});
    dup2(saved, 1);
    close(saved);
  }
  std::cin.rdbuf(cin);
  platform::setMonotonicClock(nullptr);
  out = contentOf(t.at("stdout.txt"));
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("已跳过 MP4 导出。\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n完成，用时 0.0 秒。\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n用时 0.0 秒\n"), std::string::npos) << out;
}
#endif

}  // namespace
