#include "run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "albumstate.h"
#include "console.h"
#include "festivals.h"
#include "indexjson.h"
#include "jpegcodec.h"
#include "names.h"
#include "platform.h"
#include "product.h"
#include "render.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"
#include "thumbs.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

std::string exe() {
  const char* e = std::getenv("ORLAVO_EXE");
  return e ? e : "";
}

// A small baseline JPEG of solid colour, without EXIF.
std::string tinyJPEG(int w, int h) {
  return testJPEG(w, h, [](int, int) { return std::array<uint8_t, 3>{120, 120, 120}; });
}

// The same picture as another file: a comment segment after the start marker
// holds n, so that files of different n are not copies of one photo.
std::string numbered(const std::string& jpeg, int n) {
  const std::string text = format("%08d", n);
  return jpeg.substr(0, 2) + "\xFF\xFE" + '\0' + static_cast<char>(text.size() + 2) + text + jpeg.substr(2);
}

platform::ProcessResult run(const std::vector<std::string>& args, const std::string& workDir = ".") {
  return platform::runProcess(exe(), args, workDir, 60);
}

// Whether a stage of outDir holds the record of a switch under way.
bool switchRecorded(const std::string& outDir) {
  for (const std::string& s : earlierStages(outDir)) {
    if (exists(platform::joinPath(s, kSwitchRecordName))) return true;
  }
  return false;
}

// The thumbnail index.json names for the photo of that path
// ("thumbs/3/t3fa9c01b2d4e.jpg"), empty without one; its view and its
// page have the same key.
std::string thumbOf(const std::string& outDir, const std::string& relPath) {
  const std::string index = contentOf(platform::joinPath(outDir, "index.json"));
  const size_t at = index.find("\"path\": \"" + relPath + "\"");
  if (at == std::string::npos) return "";
  const size_t next = index.find("\"path\": ", at + 1), field = index.find("\"thumb\": \"", at);
  if (field == std::string::npos || field > next) return "";
  const size_t from = field + 10;
  return index.substr(from, index.find('"', from) - from);
}
// The photo pages of an album, "photos/3/p3fa9c01b2d4e.html".
std::vector<std::string> photoPagesOf(const std::string& outDir) {
  std::vector<std::string> out;
  for (const std::string& rel : filesUnder(platform::joinPath(outDir, "photos"))) {
    if (rel.find('/') != std::string::npos && isPhotoPageFileName(rel.substr(rel.find('/') + 1))) out.push_back("photos/" + rel);
  }
  return out;
}
std::string keyedAs(const std::string& thumb, const char* folder, char letter, const char* suffix) {
  if (thumb.size() < 26) return "";
  return std::string(folder) + "/" + thumb.substr(7, 2) + letter + thumb.substr(10, 12) + suffix;
}
std::string viewOf(const std::string& outDir, const std::string& relPath) {
  return keyedAs(thumbOf(outDir, relPath), "thumbs", 'v', ".jpg");
}
std::string pageOf(const std::string& outDir, const std::string& relPath) {
  return keyedAs(thumbOf(outDir, relPath), "photos", 'p', ".html");
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (exe().empty()) GTEST_SKIP() << "ORLAVO_EXE is not set";
  }
};

TEST_F(Program, VersionAndOptionErrors) {
  platform::ProcessResult r = run({"-version", "-in", "/nowhere"});
  ASSERT_TRUE(r.started) << r.error.text();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(startsWith(r.output, "Orlavo XP 精简版 1.0.0\nOrlavo XP 精简版 1.0.0 ("));
  // The build names its real target: windows-386 only for the Windows program.
#ifdef _WIN32
  EXPECT_NE(r.output.find(" / windows-386)\n"), std::string::npos) << r.output;
#else
  EXPECT_EQ(r.output.find("windows-386"), std::string::npos) << r.output;
#endif

  r = run({"-bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(startsWith(r.output, "flag provided but not defined: -bogus\nOrlavo XP 精简版 1.0.0 ——")) << r.output;

  r = run({"-help"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(startsWith(r.output, "Orlavo XP 精简版 1.0.0 ——")) << r.output;
}

// The Windows program would show the real folder picker (its dialogs have
// tests of their own under a virtual display).
#ifndef _WIN32
TEST_F(Program, WithoutAFolderTheRunIsInteractiveAndCancellingEndsIt) {
  // Options alone do not make a command-line run. The stand-in's folder
  // picker reads standard input, which is empty here: the pick is cancelled.
  platform::ProcessResult r = run({"-quiet", "-nothumbs"});
  ASSERT_TRUE(r.started) << r.error.text();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(startsWith(r.output, "==============================================\n Orlavo XP 精简版 1.0.0\n"
                                   " 老照片 → 按时间/地点/节日整理 → IE8 可看的相册\n"
                                   "==============================================\n\n"))
      << r.output;
  EXPECT_TRUE(endsWith(r.output, "已取消，没有生成相册。\n")) << r.output;
  EXPECT_EQ(r.output.find("输出目录："), std::string::npos);
}
#endif

TEST_F(Program, BadPhotoFoldersEndWithTheirMessage) {
  TempFolder t;
  t.write("photo.jpg", "not a folder");
  t.write("empty/notes.txt", "no photos here");
  const struct {
    std::string in;
    std::string message;
  } cases[] = {
      {t.at("missing"), "\n[出错] 找不到文件夹：" + t.at("missing") + "\n"},
      {t.at("photo.jpg"), "\n[出错] 不是文件夹：" + t.at("photo.jpg") + "\n"},
      {t.at("empty"), "\n[出错] 这个文件夹里没有找到 JPG/JPEG 照片：\n" + t.at("empty") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    platform::ProcessResult r = run({"-in", c.in, "-out", t.at("album")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Nothing was written but the output folder with its lock file, which on
  // Windows goes with the run.
  std::vector<std::string> want = {"album/", "empty/", "empty/notes.txt", "photo.jpg"};
#ifndef _WIN32
  want.insert(want.begin() + 1, std::string("album/") + platform::kLockFileName);
#endif
  EXPECT_EQ(treeUnder(t.path()), want);
}

TEST_F(Program, UnwritableOutputFallsBackToTheTemporaryFolder) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  t.write("blocked", "a file where the output folder should be");
  const std::string tmp = t.mkdir("tmp");
  platform::ProcessResult r;
  {
    // The system's temporary folder, as either system's runtime finds it.
    ScopedEnv tmpdir("TMPDIR", tmp.c_str()), tmpvar("TMP", tmp.c_str()), temp("TEMP", tmp.c_str());
    r = run({"-in", t.at("照片"), "-out", t.at("blocked/album"), "-quiet"});
  }
  const std::string fallback = platform::joinPath(tmp, "Orlavo回忆相册");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("无法写入 " + t.at("blocked/album") + "（"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("），改用 " + fallback + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("输出目录：" + fallback + "\n\n"), std::string::npos);
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(platform::joinPath(fallback, "recollect.html"), &info).isOk());
}

TEST_F(Program, CommandLineRunWritesTheAlbum) {
  TempFolder t;
  for (int i = 1; i <= 25; ++i) t.write(format("照片/2015年3月/p%02d.jpg", i), numbered(tinyJPEG(64, 48), i));
  t.write("work/.keep", "");
  // A relative -out is made absolute against the working folder.
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", "album"}, t.at("work"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string out = t.at("work/album");
  const std::string& o = r.output;
  EXPECT_NE(o.find("照片文件夹：" + t.at("照片") + "\n输出目录：" + out + "\n\n扫描照片…\n找到 25 张 JPEG 照片（耗时 "),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("读取拍摄时间 / GPS / 相机型号…\n\r  20 / 25  p20.jpg\r  25 / 25  p25.jpg\n\n"), std::string::npos)
      << o;
  EXPECT_NE(o.find("生成缩略图（IE8 加载更快）…\n\r  10 / 25  p10.jpg\r  20 / 25  p20.jpg\r  25 / 25  p25.jpg\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("\n整理结果：1 年 / 1 个月 / 0 个地点 / "), std::string::npos) << o;
  EXPECT_NE(o.find("  时间来源：EXIF 0 张，文件名 0 张，目录名 25 张，文件时间 0 张\n"), std::string::npos) << o;
  EXPECT_NE(o.find("  带 GPS：0 张（没有 GPS 的 25 张只出现在年份视图）\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\n已生成：\n  " + platform::joinPath(out, "recollect.html") + "  ("), std::string::npos) << o;
  EXPECT_NE(o.find("  " + platform::joinPath(out, "thumbs") + platform::kSeparator + "  (25 张缩略图)\n"), std::string::npos) << o;
  EXPECT_NE(o.find("相册页面：" + platform::joinPath(out, "recollect.html") + "\n"), std::string::npos) << o;
  // No dialogs in a command-line run.
  EXPECT_EQ(o.find("=============================================="), std::string::npos);
  platform::FileInfo info;
  const std::string last = thumbOf(out, "2015年3月/p25.jpg");
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(platform::statPath(platform::joinRelative(out, last), &info).isOk());
  EXPECT_TRUE(platform::statPath(platform::joinPath(out, "index.json"), &info).isOk());

  // Quiet: no progress displays, but the empty line after loading stays.
  r = run({"-in", t.at("照片"), "-out", out, "-quiet", "-nothumbs"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("读取拍摄时间 / GPS / 相机型号…\n\n\n整理结果："), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("生成缩略图"), std::string::npos);
  EXPECT_EQ(r.output.find("张缩略图)"), std::string::npos);
  // -nothumbs leaves the earlier thumbnails alone.
  EXPECT_TRUE(platform::statPath(platform::joinRelative(out, last), &info).isOk());
}

// The page and the index land in the output folder with the time of the
// run: the page's footer to the minute, the index in RFC 3339 with the
// zone's offset, naming the folders and the page.
TEST_F(Program, ThePageAndTheIndexCarryTheTimeOfTheRun) {
  ScopedTimeZone tz("CST-8");
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("album"), "-quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string page = contentOf(t.at("album/recollect.html"));
  const std::string index = contentOf(t.at("album/index.json"));
  const std::string mark = "由「Orlavo XP 精简版」生成于 ";
  const size_t at = page.find(mark);
  ASSERT_NE(at, std::string::npos);
  const std::string minute = page.substr(at + mark.size(), 16);
  EXPECT_TRUE(std::regex_match(minute, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"))) << minute;
  EXPECT_EQ(page.compare(at + mark.size() + 16, 4, " · "), 0);
  const std::string key = "\n  \"generatedAt\": \"";
  const size_t from = index.find(key) + key.size();
  ASSERT_GE(from, key.size());
  const std::string generatedAt = index.substr(from, index.find('"', from) - from);
#ifdef _WIN32
  // Wine's zone is the build machine's.
  EXPECT_TRUE(std::regex_match(generatedAt, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                       "(Z|[+-][0-9]{2}:[0-9]{2})")))
      << generatedAt;
#else
  EXPECT_TRUE(std::regex_match(generatedAt, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\+08:00")))
      << generatedAt;
#endif
  EXPECT_NE(index.find("\n    \"root\": " + jsonQuote(t.at("照片")) + ",\n    \"outDir\": " + jsonQuote(t.at("album")) +
                       ",\n    \"html\": \"recollect.html\"\n"),
            std::string::npos)
      << index.substr(0, 400);
}

// A photo whose frame header lies past the 4 MiB the metadata read takes
// (a 4.5 MB comment before it), and an 80-megapixel progressive colour photo,
// too large for the memory of one decode.
TEST_F(Program, LargeAndOddPhotosGetTheirSizesBoxesAndMessages) {
  TempFolder t;
  const std::string tall = tinyJPEG(30, 80);
  std::string comments;
  for (int k = 0; k < 70; ++k) comments += std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
  t.write("照片/tall.jpg", tall.substr(0, 2) + comments + tall.substr(2));
  t.write("照片/huge.jpg", flatProgressiveColour(10328, 7760));
  // The photo's record in index.json, up to its last field.
  auto record = [](const std::string& index, const std::string& name) {
    const size_t at = index.find("\"path\": \"" + name + "\"");
    return at == std::string::npos ? std::string() : index.substr(at, index.find('}', at) - at);
  };
  // The <img> of the photo's cell.
  auto image = [](const std::string& page, const std::string& href) {
    const size_t at = page.find("<img src=\"" + href + "\"");
    return at == std::string::npos ? std::string() : page.substr(at, page.find('>', at) + 1 - at);
  };
  const std::string out = t.at("album");
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass == 1 ? "first run" : "re-run");
    platform::ProcessResult r = run({"-in", t.at("照片"), "-out", out, "-quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("有 1 张照片太大，解码所需的内存超出上限，无法生成缩略图，页面会直接引用原图"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("损坏"), std::string::npos) << r.output;
    // The decoded picture's size, on the first run and on the re-run that keeps its thumbnail.
    const std::string index = contentOf(platform::joinPath(out, "index.json"));
    EXPECT_THAT(record(index, "tall.jpg"), ::testing::HasSubstr("\"width\": 30,\n      \"height\": 80,\n")) << index;
    EXPECT_THAT(record(index, "huge.jpg"), ::testing::HasSubstr("\"width\": 10328,\n      \"height\": 7760,\n"));
    const std::string page = contentOf(platform::joinPath(out, "recollect.html"));
    EXPECT_THAT(image(page, thumbOf(out, "tall.jpg")), ::testing::HasSubstr(" width=\"63\" height=\"168\" ")) << page;
    EXPECT_THAT(image(page, "../照片/huge.jpg"), ::testing::HasSubstr(" width=\"168\" height=\"126\" ")) << page;
  }
  // Without thumbnails the size of the tall photo is unknown: no box squashes it.
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("plain"), "-quiet", "-nothumbs"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string page = contentOf(t.at("plain/recollect.html"));
  EXPECT_THAT(image(page, "../照片/tall.jpg"), ::testing::HasSubstr(" width=\"168\" alt=")) << page;
  EXPECT_EQ(record(contentOf(t.at("plain/index.json")), "tall.jpg").find("\"width\""), std::string::npos);
}

TEST_F(Program, AThumbnailThatCannotBeWrittenFailsTheRunAndAFileNamedThumbsStays) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  t.write("照片/b.jpg", tinyJPEG(48, 64));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
  ASSERT_EQ(run(args).exitCode, 0);
  const std::string oldPage = contentOf(t.at("album/recollect.html"));
  // A thumbnail the disk does not take, at its creation or while it is
  // written: a failed run, the old album whole, no page that names it.
  t.write("照片/0.jpg", tinyJPEG(40, 40));
  const std::vector<std::string> before = thumbsUnder(t.at("album/thumbs"));
  ASSERT_EQ(before.size(), 2u);
  for (const char* faultAt : {"fail:1:create:", "fail:1:write:"}) {
    // The new photo's thumbnail, the one file of a name no earlier run wrote.
    const std::string fault = faultAt + std::string(".jpg");
    SCOPED_TRACE(fault);
    platform::ProcessResult r;
    {
      ScopedEnv env("ORLAVO_FAULT", fault);
      r = run(args);
    }
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("\n[出错] 写入缩略图失败："), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("缩略图无法写入"), std::string::npos) << r.output;
    EXPECT_TRUE(contentOf(t.at("album/recollect.html")) == oldPage);
    EXPECT_EQ(thumbsUnder(t.at("album/thumbs")), before);
  }
  platform::ProcessResult r;

  // A file of the user's named thumbs, or where one of its folders of keys'
  // first digits goes, stays; the page shows the photos themselves.
  for (const std::string mine : {"thumbs", "thumbs/7"}) {
    SCOPED_TRACE(mine);
    const std::string out = "other-" + std::to_string(mine.size());
    t.write(out + "/" + mine, "a user's notes");
    r = run({"-in", t.at("照片"), "-out", t.at(out)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("无法创建缩略图目录，将直接引用原图："), std::string::npos) << r.output;
    std::string notes, page;
    ASSERT_TRUE(platform::readFile(t.at(out + "/" + mine), &notes).isOk());
    EXPECT_EQ(notes, "a user's notes");
    ASSERT_TRUE(platform::readFile(t.at(out + "/recollect.html"), &page).isOk());
    EXPECT_EQ(page.find("src=\"thumbs/"), std::string::npos);
    EXPECT_NE(page.find("a.jpg\" width="), std::string::npos);
  }
}

TEST_F(Program, PhotoLinksComeFromWhereThePhotosAre) {
  TempFolder t;
  t.write("work/照片/a.jpg", tinyJPEG(64, 48));
  const std::string work = t.at("work"), photos = t.at("work/照片");
  const std::string zhao = "照片";
  struct Case {
    std::string in, out, workDir, url;
  };
  std::vector<Case> cases = {
      {"照片", "相册", work, "../" + zhao + "/a.jpg"},
      {".", "相册", photos, "../a.jpg"},
      {".", t.at("album"), photos, "../work/" + zhao + "/a.jpg"},
  };
#ifdef _WIN32
  // Under Wine the temporary folder is on C: and the program on Z:.
  const std::string elsewhere = platform::joinPath(platform::dirName(exe()), "相册-" + platform::baseName(t.path()));
  ASSERT_NE(toLowerAscii(elsewhere.substr(0, 2)), toLowerAscii(work.substr(0, 2)));
  std::string photosURL = photos;
  std::replace(photosURL.begin(), photosURL.end(), '\\', '/');
  cases.push_back({"照片", t.at("album"), work, "../work/" + zhao + "/a.jpg"});
  cases.push_back({"照片", elsewhere, work, "file:///" + escapePath(photosURL) + "/a.jpg"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    platform::ProcessResult r = platform::runProcess(exe(), {"-in", c.in, "-out", c.out, "-nothumbs"}, c.workDir, 60);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The folder stays as typed where it is shown and stored.
    EXPECT_NE(r.output.find("照片文件夹：" + c.in + "\n"), std::string::npos) << r.output;
    const std::string out = platform::absolutePathFrom(c.workDir, c.out);
    EXPECT_NE(contentOf(platform::joinPath(out, "index.json")).find("\"root\": \"" + c.in + "\""), std::string::npos);
    const std::string html = contentOf(platform::joinPath(out, "recollect.html"));
    EXPECT_NE(html.find("<img src=\"" + c.url + "\" "), std::string::npos);
    // The photo's page lies two folders lower.
    const std::string up = startsWith(c.url, "file:") ? "" : "../../";
    const std::vector<std::string> pages = photoPagesOf(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(contentOf(platform::joinRelative(out, pages[0])).find("<a href=\"" + up + c.url + "\" target=\"orlavo-original\">原图</a>"),
              std::string::npos);
  }
#ifdef _WIN32
  platform::removeAll(elsewhere);
#endif
}

#ifndef _WIN32
TEST_F(Program, OddNamesInThePhotoFolder) {
  TempFolder t;
  // Photos below the output folder, named like URL schemes, beside a FIFO
  // named like a photo that nothing will ever write to.
  t.write("album/javascript:alert(1)/p.jpg", tinyJPEG(64, 48));
  t.write("album/shot:1.jpg", numbered(tinyJPEG(64, 48), 1));
  ASSERT_EQ(mkfifo(t.at("album/x.jpg").c_str(), 0644), 0);
  platform::ProcessResult r =
      platform::runProcess(exe(), {"-in", t.at("album"), "-out", t.at("album"), "-nothumbs"}, ".", 30);
  ASSERT_FALSE(r.timedOut) << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("找到 2 张 JPEG 照片"), std::string::npos) << r.output;
  const std::string html = contentOf(t.at("album/recollect.html"));
  EXPECT_NE(html.find("<img src=\"./javascript:alert%281%29/p.jpg\""), std::string::npos);
  EXPECT_NE(html.find("<img src=\"./shot:1.jpg\""), std::string::npos);
  EXPECT_EQ(html.find("=\"javascript:"), std::string::npos);
  EXPECT_EQ(html.find("=\"shot:"), std::string::npos);
  ASSERT_EQ(photoPagesOf(t.at("album")).size(), 2u);
  for (const std::string& page : photoPagesOf(t.at("album"))) {
    const std::string text = contentOf(t.at("album/" + page));
    EXPECT_NE(text.find("src=\"../../."), std::string::npos) << text;
    EXPECT_EQ(text.find("=\"javascript:"), std::string::npos);
    EXPECT_EQ(text.find("=\"shot:"), std::string::npos);
  }
}
#endif

#ifdef _WIN32
TEST_F(Program, PhotosNamedLikeDevicesAreReadAsFiles) {
  TempFolder t;
  const std::string dir = t.mkdir("照片");
  int n = 0;
  for (const char* name : {"com1.jpg", "aux .jpg", "nul.jpg", "con.jpeg"}) {
    // Only the \\?\ form makes such a file whatever the code that writes it.
    ASSERT_TRUE(platform::writeFile("\\\\?\\" + platform::joinPath(dir, name), numbered(tinyJPEG(64, 48), ++n)).isOk())
        << name;
  }
  // A run that opened a serial port would wait for it for ever.
  platform::ProcessResult r = platform::runProcess(exe(), {"-in", dir, "-out", t.at("album")}, ".", 30);
  ASSERT_FALSE(r.timedOut) << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("找到 4 张 JPEG 照片"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(4 张缩略图)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("无法生成缩略图"), std::string::npos) << r.output;
  const std::string json = contentOf(t.at("album/index.json"));
  size_t sized = 0;
  for (size_t at = json.find("\"width\": 64"); at != std::string::npos; at = json.find("\"width\": 64", at + 1)) ++sized;
  EXPECT_EQ(sized, 4u) << json;
}
#endif

// Longer Chinese names, then shorter ones: each progress line covers what
// the one before left (here 26 columns, then 17).
TEST_F(Program, ProgressLinesCoverTheEndsOfLongerOnes) {
  TempFolder t;
  for (int i = 1; i <= 20; ++i) t.write(format("照片/a照片第%02d张.jpg", i), numbered(tinyJPEG(32, 24), i));
  for (int i = 1; i <= 5; ++i) t.write(format("照片/b%d.jpg", i), numbered(tinyJPEG(32, 24), 20 + i));
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("album")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string last = "\r  25 / 25  b5.jpg" + std::string(9, ' ') + "\n";
  EXPECT_NE(r.output.find("相机型号…\n\r  20 / 25  a照片第20张.jpg" + last), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("加载更快）…\n\r  10 / 25  a照片第10张.jpg\r  20 / 25  a照片第20张.jpg" + last),
            std::string::npos)
      << r.output;
}

// Ctrl+C once the thumbnails are made, before their list: the console says
// the run stopped and that the next goes on from there (which
// ARunEndedAfterItsThumbnailsLeavesThemForTheNext checks); a run that is not
// stopped says nothing of the kind.
TEST_F(Program, CtrlCSaysTheNextRunGoesOnFromWhereItStopped) {
  TempFolder t;
  for (int i = 1; i <= 12; ++i) t.write(format("照片/p%02d.jpg", i), numbered(tinyJPEG(32, 24), i));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
  platform::ProcessResult r;
  {
    ScopedEnv fault("ORLAVO_FAULT", "interrupt:1:create:.orlavo-catalogue");
    r = run(args);
  }
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(endsWith(r.output, "\r  12 / 12  p12.jpg\n\n已停止。下次运行会从停下的地方继续。\n")) << r.output;
  r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("已停止"), std::string::npos) << r.output;
}

// An output folder whose album would have paths XP cannot open is named
// before the long work, and the run goes on.
TEST_F(Program, AnOutputFolderTooDeepForXPIsWarnedOfBeforeTheRun) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(32, 24));
  const std::string out = t.at(std::string(240, 'd') + "/相册");
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::u16string units;
  ASSERT_EQ(photoPagesOf(out).size(), 1u);
  utf16FromString(platform::joinRelative(out, photoPagesOf(out)[0]), &units);
  const size_t said = r.output.find(format("\r  1 / 1  a.jpg\n\n\n[注意] 输出目录的路径太长：相册里最长的文件路径有 %d "
                                           "个字符，超过了 Windows XP 能打开的 259 个字符",
                                           static_cast<int>(units.size() - 1)));
  EXPECT_NE(said, std::string::npos) << r.output;
  EXPECT_LT(said, r.output.find("生成缩略图")) << r.output;
  EXPECT_TRUE(exists(platform::joinPath(out, "recollect.html")));

  // A short folder: no word of it.
  r = run({"-in", t.at("照片"), "-out", t.at("album")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("[注意]"), std::string::npos) << r.output;
}

// Photos whose links XP cannot follow are counted and named before the long
// work; they still get their thumbnails.
TEST_F(Program, PhotosXPCannotOpenByTheirLinksAreNamedBeforeTheRun) {
  TempFolder t;
  int n = 0;
  for (const char* rel : {"照片/2015./a.jpg", "照片/aux.jpg", "照片/旅行/b.jpg"}) {
    t.write(rel, numbered(tinyJPEG(32, 24), ++n));
  }
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("相册")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t said = r.output.find("\n[注意] 有 2 张照片在 Windows XP 上无法从相册打开：");
  EXPECT_NE(said, std::string::npos) << r.output;
  EXPECT_GT(said, r.output.find("读取拍摄时间")) << r.output;
  EXPECT_LT(said, r.output.find("生成缩略图")) << r.output;
  EXPECT_NE(r.output.find("         " + t.at("照片/2015./a.jpg") + "（文件夹名以“.”或空格结尾）\n         " +
                          t.at("照片/aux.jpg") + "（文件名是 Windows 的设备名）\n       请把"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("(3 张缩略图)"), std::string::npos) << r.output;

  platform::removeAll(t.at("照片/2015."));
  platform::removeAll(t.at("照片/aux.jpg"));
  r = run({"-in", t.at("照片"), "-out", t.at("相册")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("[注意]"), std::string::npos) << r.output;
}

// "相册." is a folder Explorer and IE8 cannot open: the Windows program makes
// "相册", as Windows itself names it. Elsewhere such a name opens, and stays.
TEST_F(Program, AnOutputFolderEndingInADotIsNamedAsWindowsNamesIt) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(32, 24));
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("相册. .")});
#ifdef _WIN32
  const std::string made = "相册";
#else
  const std::string made = "相册. .";
#endif
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("输出目录：" + t.at(made) + "\n"), std::string::npos) << r.output;
  EXPECT_EQ(namesIn(t.path()), (std::vector<std::string>{"照片", made}));
  EXPECT_TRUE(exists(t.at(made + "/recollect.html")));
}

#ifdef _WIN32
// Folders typed "Z：\..." with the full-width colon: the album goes where
// the user meant, and nothing named "Z：" is made in the working folder.
TEST_F(Program, AFullWidthColonAfterTheDriveIsTakenAsTheColon) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(32, 24));
  const std::string work = t.mkdir("work");
  auto typo = [](const std::string& path) { return path.substr(0, 1) + "：" + path.substr(2); };
  const std::string in = typo(t.at("照片")), out = typo(t.at("相册"));
  ASSERT_EQ(t.at("照片")[1], ':');
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-in", in, "-out", out}, std::vector<std::string>{"-out", out, in}}) {
    platform::removeAll(t.at("相册"));
    platform::ProcessResult r = run(args, work);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(startsWith(r.output, driveColonTypoNote(in, t.at("照片")) + "照片文件夹：" + t.at("照片") + "\n" +
                                         driveColonTypoNote(out, t.at("相册")) + "输出目录：" + t.at("相册") + "\n"))
        << r.output;
    EXPECT_TRUE(exists(t.at("相册/recollect.html")));
    EXPECT_TRUE(namesIn(work).empty());
  }
}
#endif

TEST_F(Program, MP4WithoutFFmpegIsSkippedWithAHint) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  platform::ProcessResult withKeyword, plain;
  {
    // The program looks for ffmpeg beside itself and on PATH: hide it.
    ScopedEnv path("PATH", t.path().c_str());
    withKeyword = run({"-in", t.at("照片"), "-out", t.at("album"), "-mp4", "  "});
    plain = run({"-in", t.at("照片"), "-out", t.at("album")});
  }
  EXPECT_EQ(withKeyword.exitCode, 0);
  EXPECT_NE(withKeyword.output.find("\n没有找到 ffmpeg.exe，跳过 MP4 导出。\n  把 32 位（XP 可用）的 ffmpeg.exe "
                                    "放到本程序同目录，再次运行并加 -mp4 auto 即可。\n"),
            std::string::npos)
      << withKeyword.output;
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_NE(plain.output.find("\n提示：未找到 ffmpeg.exe，未导出视频。需要 640x480 回忆短片时，\n      把 32 位 "
                              "ffmpeg.exe 放到本程序同目录即可（不加参数时会自动询问）。\n"),
            std::string::npos)
      << plain.output;
}


// A JPEG with an EXIF block that gives only its orientation (the same size for
// every orientation).
std::string withOrientation(const std::string& jpeg, int orientation) {
  const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) +
                           static_cast<char>(orientation) + std::string(7, '\0');
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const size_t len = payload.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload +
         jpeg.substr(2);
}

// The same with a comment segment of 4200 bytes before the EXIF block: the
// orientation lies beyond the first 4 KiB.
std::string withLateOrientation(const std::string& jpeg, int orientation) {
  const size_t len = 4200 + 2;
  return jpeg.substr(0, 2) + "\xFF\xFE" + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) +
         std::string(4200, 'c') + withOrientation(jpeg, orientation).substr(2);
}

// The same file with its first quantisation value doubled: other pixels,
// the same size.
std::string withOtherQuantisation(std::string jpeg) {
  const size_t dqt = jpeg.find("\xFF\xDB");
  jpeg[dqt + 5] = static_cast<char>(static_cast<uint8_t>(jpeg[dqt + 5]) * 2);
  return jpeg;
}

// Replaces the digits (and decimal points) that follow each occurrence of marker.
std::string maskNumbersAfter(std::string text, const std::string& marker) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t end = at + marker.size();
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == '-' ||
                                 text[end] == ':' || text[end] == ' ')) {
      ++end;
    }
    text.replace(at + marker.size(), end - at - marker.size(), "#");
  }
  return text;
}

// What a run leaves that a fresh run into an empty folder must equal: index.json
// without the time it was written, the page without the time it shows, every
// file of thumbs, and the console without the seconds things took.
struct AlbumFiles {
  std::string json, html, console;
  std::map<std::string, std::string> thumbs;
  std::string catalogue;  // without its since and the times pictures were read back at
};

// The catalogue without what differs between a fresh run and a re-run of
// the same album: the moment the run began, and the times its pictures were
// read back at (the 16th to 19th fields of an entry line).
std::string maskedCatalogue(const std::string& text) {
  std::string out;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string l = text.substr(start, end - start);
    if (startsWith(l, "since ")) l = "since #";
    std::vector<std::string> f;
    for (size_t a = 0, tab;; a = tab + 1) {
      tab = l.find('\t', a);
      f.push_back(l.substr(a, tab == std::string::npos ? std::string::npos : tab - a));
      if (tab == std::string::npos) break;
    }
    if (f.size() > 19 && f[0] != "copy") {
      for (size_t k = 15; k <= 18; ++k) f[k] = "#";
      l.clear();
      for (size_t k = 0; k < f.size(); ++k) l += (k ? "\t" : "") + f[k];
    }
    out += l + "\n";
  }
  return out;
}

AlbumFiles albumFiles(const std::string& out, const std::string& console) {
  AlbumFiles a;
  platform::readFile(platform::joinPath(out, "index.json"), &a.json);
  const size_t at = a.json.find("  \"generatedAt\": ");
  if (at != std::string::npos) a.json.erase(at, a.json.find('\n', at) - at);
  platform::readFile(platform::joinPath(out, "recollect.html"), &a.html);
  a.html = maskNumbersAfter(a.html, "生成于 ");
  a.console = maskNumbersAfter(maskNumbersAfter(console, "（耗时 "), "用时 ");
  for (const std::string& rel : filesUnder(platform::joinPath(out, "thumbs"))) {
    platform::readFile(platform::joinRelative(out, "thumbs/" + rel), &a.thumbs[rel]);
  }
  platform::readFile(platform::joinPath(out, kCatalogueName), &a.catalogue);
  a.catalogue = maskedCatalogue(a.catalogue);
  return a;
}

// The photo folder typed relative, with a step up and back, or absolute:
// the same album, its index aside, which stores the folder as typed.
TEST_F(Program, ARelativePhotoFolderGivesThePagesOfAnAbsoluteOne) {
  TempFolder t;
  t.write("work/照片/2015/a.jpg", tinyJPEG(64, 48));
  t.write("work/照片/2016/春节/b c.jpg", tinyJPEG(48, 64));
  t.write("work/照片/d.jpg", tinyJPEG(40, 40));
  const std::string work = t.at("work");
  struct Run {
    std::string in, out;
  } runs[] = {{t.at("work/照片"), t.at("albums/absolute")},
              {"照片", t.at("albums/relative")},
              {platform::joinPath(platform::joinPath("照片", ".."), "照片"), t.at("albums/stepped")}};
  std::vector<AlbumFiles> albums;
  std::vector<std::vector<std::string>> photoPages;
  for (const Run& r : runs) {
    SCOPED_TRACE(r.in);
    platform::ProcessResult p = platform::runProcess(exe(), {"-in", r.in, "-out", r.out}, work, 60);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    albums.push_back(albumFiles(r.out, p.output));
    photoPages.emplace_back();
    for (const std::string& page : photoPagesOf(r.out)) {
      photoPages.back().push_back(contentOf(platform::joinRelative(r.out, page)));
    }
  }
  ASSERT_NE(albums[0].html.find("src=\"thumbs/"), std::string::npos);
  ASSERT_EQ(photoPages[0].size(), 3u);
  for (size_t k = 1; k < albums.size(); ++k) {
    SCOPED_TRACE(runs[k].in);
    EXPECT_EQ(albums[k].html, albums[0].html);
    EXPECT_EQ(photoPages[k], photoPages[0]);
    EXPECT_EQ(albums[k].thumbs, albums[0].thumbs);
    std::string typed;  // as JSON writes it
    for (char c : runs[k].in) typed += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(albums[k].json.find("\"root\": \"" + typed + "\""), std::string::npos);
  }
}

TEST_F(Program, ReRunsKeepTheThumbnailsOfUnchangedPhotosAndWriteWhatAFreshRunWrites) {
  const int64_t kOld = 978307200;  // 2001-01-01: the time run 1's thumbnails get
  const std::string base = tinyJPEG(96, 64);
  auto picture = [](int w, int h, uint8_t shade) {
    return testJPEG(w, h, [shade](int x, int y) {
      return std::array<uint8_t, 3>{shade, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4)};
    });
  };
  // a and b share size and time but not their pixels.
  const std::string a = picture(80, 60, 10);
  const std::string noisy = testJPEG(160, 120, [](int x, int y) {
    const uint32_t v = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
    return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8)};
  });
  const std::map<std::string, std::string> start = {
      {"2019/a.jpg", a},
      {"2019/b.jpg", withOtherQuantisation(a)},
      {"2019/c.jpg", picture(64, 96, 40)},
      {"2020/d.jpg", picture(100, 50, 70)},
      {"2020/e.jpg", picture(50, 100, 100)},
      {"2020/f.jpg", picture(120, 90, 130)},
      {"2020/g.jpg", withOrientation(picture(90, 60, 160), 6)},
      // Long enough that its first and last 4 KiB leave bytes between them.
      {"2021/h.jpg", withLateOrientation(noisy, 6)},
  };
  struct Case {
    const char* name;
    std::function<void(TempFolder&)> change;
    std::set<std::string> kept;  // the photos whose thumbnails are kept
    // False for an edit a re-run does not see: it keeps size and time, and
    // the time lies well before the run that read the photo. The album is
    // then the one before the edit.
    bool seen = true;
    // Before the first run.
    std::function<void(TempFolder&)> before = nullptr;
  };
  const std::set<std::string> all = {"2019/a.jpg", "2019/b.jpg", "2019/c.jpg", "2020/d.jpg",
                                     "2020/e.jpg", "2020/f.jpg", "2020/g.jpg", "2021/h.jpg"};
  // Rewrites a photo with other bytes of the same size, its time as it was.
  auto sameSizeAndTime = [](TempFolder& t, const std::string& rel, const std::string& bytes) {
    platform::FileInfo info;
    platform::statPath(t.at(rel), &info);
    EXPECT_EQ(static_cast<size_t>(info.size), bytes.size());
    t.write(rel, bytes);
    setFileTime(t.at(rel), info.mtime);
  };
  auto allBut = [&](std::set<std::string> but) {
    std::set<std::string> s = all;
    for (const std::string& b : but) s.erase(b);
    return s;
  };
  const std::string memory = std::string("album/") + kCatalogueName;
  const Case cases[] = {
      {"nothing", [](TempFolder&) {}, all},
      // Every number from b on moves one up: a chain.
      {"one added", [&](TempFolder& t) { t.write("照片/2019/ab.jpg", picture(70, 70, 200)); }, all},
      {"one removed", [](TempFolder& t) { platform::removeFile(t.at("照片/2019/b.jpg")); }, allBut({"2019/b.jpg"})},
      {"one rewritten with a new time",
       [&](TempFolder& t) {
         t.write("照片/2019/c.jpg", picture(64, 96, 41));
         setFileTime(t.at("照片/2019/c.jpg"), kOld + 86400);
       },
       allBut({"2019/c.jpg"})},
      {"one rewritten keeping size and time but not orientation",
       [&](TempFolder& t) {
         platform::FileInfo info;
         platform::statPath(t.at("照片/2020/g.jpg"), &info);
         t.write("照片/2020/g.jpg", withOrientation(picture(90, 60, 160), 3));
         setFileTime(t.at("照片/2020/g.jpg"), info.mtime);
       },
       all, false},
      {"one edited in its last 4 KiB keeping size and time",
       [&](TempFolder& t) {
         std::string bytes = withLateOrientation(noisy, 6);
         bytes[bytes.size() - 40] = static_cast<char>(bytes[bytes.size() - 40] ^ 0x10);
         sameSizeAndTime(t, "照片/2021/h.jpg", bytes);
       },
       all, false},
      // Its time as the first run read it lay within the steps a file system
      // keeps times in: an edit keeping size and time is seen all the same.
      {"one rewritten keeping size, time and its first 4 KiB, its time close to the first run",
       [&](TempFolder& t) { sameSizeAndTime(t, "照片/2021/h.jpg", withLateOrientation(noisy, 3)); },
       allBut({"2021/h.jpg"}), true,
       [](TempFolder& t) { setFileTime(t.at("照片/2021/h.jpg"), platform::nowUnix() - 1); }},
      {"one grown at its end, its time kept",
       [&](TempFolder& t) {
         platform::FileInfo info;
         platform::statPath(t.at("照片/2020/e.jpg"), &info);
         t.write("照片/2020/e.jpg", contentOf(t.at("照片/2020/e.jpg")) + "tail");
         setFileTime(t.at("照片/2020/e.jpg"), info.mtime);
       },
       allBut({"2020/e.jpg"})},
#ifndef _WIN32
      {"only the fraction of a second of one time changed",
       [](TempFolder& t) {
         struct timespec times[2];
         times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(kOld + 3600);
         times[0].tv_nsec = times[1].tv_nsec = 500000000;
         utimensat(AT_FDCWD, t.at("照片/2020/f.jpg").c_str(), times, 0);
       },
       allBut({"2020/f.jpg"})},
#endif
      {"a rename",
       [](TempFolder& t) { platform::renamePath(t.at("照片/2020/d.jpg"), t.at("照片/2020/dd.jpg")); },
       allBut({"2020/d.jpg"})},
      {"a swap of two names of the same size and time",
       [](TempFolder& t) {
         platform::renamePath(t.at("照片/2019/a.jpg"), t.at("照片/2019/x.jpg"));
         platform::renamePath(t.at("照片/2019/b.jpg"), t.at("照片/2019/a.jpg"));
         platform::renamePath(t.at("照片/2019/x.jpg"), t.at("照片/2019/b.jpg"));
       },
       all, false},
      {"a thumbnail deleted by hand",
       [](TempFolder& t) { platform::removeFile(t.at("album/" + thumbOf(t.at("album"), "2020/e.jpg"))); },
       allBut({"2020/e.jpg"})},
#ifndef _WIN32
      {"a thumbnail replaced by a link to its own bytes",
       [](TempFolder& t) {
         const std::string thumb = t.at("album/" + thumbOf(t.at("album"), "2019/c.jpg"));
         platform::renamePath(thumb, t.at("theirs.jpg"));
         ASSERT_EQ(symlink(t.at("theirs.jpg").c_str(), thumb.c_str()), 0);
       },
       allBut({"2019/c.jpg"})},
#endif
      // No catalogue lists the names: what lies under them is no one's
      // picture, and each run's write replaces it (a link itself).
      {"the catalogue gone, a thumbnail's file another's bytes",
       [&](TempFolder& t) {
         platform::removeFile(t.at(memory));
         t.write("album/" + thumbOf(t.at("album"), "2019/a.jpg"), contentOf(t.at("album/" + thumbOf(t.at("album"), "2019/b.jpg"))));
       },
       {}},
#ifndef _WIN32
      {"the catalogue gone, a thumbnail a link to another's bytes",
       [&](TempFolder& t) {
         const std::string thumb = t.at("album/" + thumbOf(t.at("album"), "2019/a.jpg"));
         platform::removeFile(t.at(memory));
         t.write("theirs.jpg", contentOf(t.at("album/" + thumbOf(t.at("album"), "2019/b.jpg"))));
         platform::removeFile(thumb);
         ASSERT_EQ(symlink(t.at("theirs.jpg").c_str(), thumb.c_str()), 0);
       },
       {}},
#endif
      // As a run cut short in the middle of writing it leaves it.
      {"a thumbnail cut short",
       [](TempFolder& t) {
         std::string bytes;
         const std::string thumb = t.at("album/" + thumbOf(t.at("album"), "2019/b.jpg"));
         platform::readFile(thumb, &bytes);
         platform::writeFile(thumb, bytes.substr(0, bytes.size() / 2));
       },
       allBut({"2019/b.jpg"})},
      {"the memory file cut short",
       [&](TempFolder& t) {
         std::string text;
         platform::readFile(t.at(memory), &text);
         platform::writeFile(t.at(memory), text.substr(0, text.size() - 3));
       },
       {}},
      {"the memory file of another version",
       [&](TempFolder& t) {
         std::string text;
         platform::readFile(t.at(memory), &text);
         platform::writeFile(t.at(memory), "orlavo-thumbs 0" + text.substr(text.find('\n')));
       },
       {}},
      {"the memory file with an absurd size",
       [&](TempFolder& t) {
         std::string text;
         platform::readFile(t.at(memory), &text);
         const size_t line = text.find("\n", text.find("\nsince ") + 1) + 1;
         const size_t size = text.find('\t', line) + 1;
         text.replace(size, text.find('\t', size) - size, "99999999999999999999");
         platform::writeFile(t.at(memory), text);
       },
       {}},
#ifndef _WIN32
      {"the memory file a link to a whole one",
       [&](TempFolder& t) {
         platform::renamePath(t.at(memory), t.at("elsewhere"));
         ASSERT_EQ(symlink(t.at("elsewhere").c_str(), t.at(memory).c_str()), 0);
       },
       {}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    for (const auto& f : start) {
      t.write("照片/" + f.first, f.second);
      setFileTime(t.at("照片/" + f.first), kOld + 3600);
    }
    if (c.before) c.before(t);
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
    platform::ProcessResult firstRun = run(args);
    ASSERT_EQ(firstRun.exitCode, 0);
    const AlbumFiles before = albumFiles(t.at("album"), firstRun.output);
    platform::walkTree(t.at("album/thumbs"), [&](const platform::WalkEntry& e) {
      uint64_t key = 0;
      bool view = false;
      if (pictureKeyOfName(e.name, &key, &view) && !view) setFileTime(e.path, kOld);
      return platform::WalkAction::Continue;
    });
    c.change(t);
    platform::ProcessResult again = run(args);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const AlbumFiles reRun = albumFiles(t.at("album"), again.output);

    // Which thumbnails were kept: those that still have run 1's time, under
    // the names this run gives them.
    const std::vector<std::string> photos = filesUnder(t.at("照片"));
    std::set<std::string> kept;
    for (size_t k = 0; k < photos.size(); ++k) {
      platform::FileInfo info;
      const std::string& rel = photos[k];
      const std::string named = thumbOf(t.at("album"), rel);
      if (!named.empty() && platform::statPath(t.at("album/" + named), &info).isOk() && info.mtime == kOld) {
        kept.insert(rel);
      }
    }
    EXPECT_EQ(kept, c.kept);
    if (!c.seen) {
      EXPECT_EQ(reRun.json, before.json);
      EXPECT_EQ(reRun.html, before.html);
      continue;
    }

    platform::removeAll(t.at("album"));
    platform::ProcessResult fresh = run(args);
    ASSERT_EQ(fresh.exitCode, 0);
    const AlbumFiles first = albumFiles(t.at("album"), fresh.output);
    EXPECT_EQ(reRun.json, first.json);
    EXPECT_EQ(reRun.html, first.html);
    EXPECT_EQ(reRun.console, first.console);
    EXPECT_EQ(reRun.catalogue, first.catalogue);
    EXPECT_EQ(reRun.thumbs.size(), first.thumbs.size());
    for (const auto& f : first.thumbs) {
      auto it = reRun.thumbs.find(f.first);
      EXPECT_TRUE(it != reRun.thumbs.end() && it->second == f.second) << f.first;
    }
  }
}

// What a run in this process opened for reading and changed on disk, as
// the platform hook saw it.
struct CountedRun {
  int exitCode = -1;
  std::set<std::string> opened;
  std::vector<std::pair<platform::FileOp, std::string>> ops;
  // The opened files below dir, relative to it with '/' separators.
  std::set<std::string> openedBelow(const std::string& dir) const {
    std::set<std::string> out;
    for (const std::string& p : opened) {
      if (p.compare(0, dir.size() + 1, dir + platform::kSeparator) != 0) continue;
      std::string rel = p.substr(dir.size() + 1);
      std::replace(rel.begin(), rel.end(), platform::kSeparator, '/');
      out.insert(rel);
    }
    return out;
  }
  int opsBelow(const std::string& dir) const {
    int n = 0;
    for (const auto& op : ops) n += op.second.compare(0, dir.size(), dir) == 0;
    return n;
  }
};

CountedRun countedRun(const std::vector<std::string>& args) {
  initNamePatterns();
  buildFestivalTable();
  CountedRun c;
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // the thumbnail workers open files too
  auto locked = [&](const std::function<void()>& fn) {
    while (busy.test_and_set()) {
    }
    fn();
    busy.clear();
  };
  platform::setOpenObserver([&](const std::string& path) { locked([&] { c.opened.insert(path); }); });
  platform::setFileOpObserver(
      [&](platform::FileOp op, const std::string& path) { locked([&] { c.ops.push_back({op, path}); }); });
  c.exitCode = runMain(args);
  platform::setOpenObserver(nullptr);
  platform::setFileOpObserver(nullptr);
  return c;
}

// A re-run pays for what changed. After a run that reads each picture back
// once, an unchanged re-run opens no photo and no picture (nor a copy: the
// catalogue remembers it) and changes nothing in thumbs; a re-run after one
// photo is changed, one added at the start and one removed opens only the
// changed and the added photo, and no picture.
TEST(ReRun, OpensOnlyWhatChanged) {
  const int64_t kOld = 978307200;
  TempFolder t;
  auto picture = [](uint8_t shade) {
    return testJPEG(48, 32, [shade](int x, int y) {
      return std::array<uint8_t, 3>{shade, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7)};
    });
  };
  const std::string photos = t.at("照片"), album = t.at("album"), thumbs = t.at("album/thumbs");
  for (const char* name : {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}) t.write(std::string("照片/") + name, picture(name[0]));
  t.write("照片/备份/c.jpg", picture('c'));
  auto age = [&](const std::string& dir) {
    platform::walkTree(dir, [&](const platform::WalkEntry& e) {
      if (!e.isDir) setFileTime(e.path, kOld);
      return platform::WalkAction::Continue;
    });
  };
  age(photos);
  const std::vector<std::string> args = {"-in", photos, "-out", album, "-quiet"};
  const CountedRun first = countedRun(args);
  ASSERT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.openedBelow(photos).size(), 5u);
  const std::vector<std::string> made = thumbsUnder(thumbs);
  ASSERT_EQ(made.size(), 4u);
  const std::set<std::string> pictures(made.begin(), made.end());
  // Pictures written moments before a run's start are read back by it, and
  // by the run after it too: a change within the steps a file system keeps
  // times in would not show in their times.
  for (int k = 0; k < 2; ++k) {
    const CountedRun soon = countedRun(args);
    ASSERT_EQ(soon.exitCode, 0);
    EXPECT_EQ(soon.openedBelow(thumbs), pictures) << k;
  }
  // Its pictures, older than the run after it: that run reads each back once.
  age(thumbs);
  const CountedRun confirming = countedRun(args);
  ASSERT_EQ(confirming.exitCode, 0);
  EXPECT_EQ(confirming.openedBelow(photos), std::set<std::string>());
  EXPECT_EQ(confirming.openedBelow(thumbs), pictures);

  const CountedRun unchanged = countedRun(args);
  ASSERT_EQ(unchanged.exitCode, 0);
  EXPECT_EQ(unchanged.openedBelow(photos), std::set<std::string>());
  EXPECT_EQ(unchanged.openedBelow(thumbs), std::set<std::string>());
  EXPECT_EQ(unchanged.opsBelow(thumbs), 0);

  const std::string bThumb = thumbOf(album, "b.jpg"), cThumb = thumbOf(album, "c.jpg");
  const std::string dThumb = thumbOf(album, "d.jpg"), eThumb = thumbOf(album, "e.jpg");
  t.write("照片/d.jpg", picture('D'));
  setFileTime(t.at("照片/d.jpg"), kOld + 60);
  t.write("照片/a.jpg", picture('a'));
  setFileTime(t.at("照片/a.jpg"), kOld);
  ASSERT_TRUE(platform::removeFile(t.at("照片/e.jpg")).isOk());
  // The copy, rewritten with other bytes of its size: read, and no copy now.
  std::string copy = contentOf(t.at("照片/备份/c.jpg"));
  copy[copy.size() / 2] = static_cast<char>(copy[copy.size() / 2] ^ 0x55);
  t.write("照片/备份/c.jpg", copy);
  setFileTime(t.at("照片/备份/c.jpg"), kOld + 120);
  const CountedRun changed = countedRun(args);
  ASSERT_EQ(changed.exitCode, 0);
  EXPECT_EQ(changed.openedBelow(photos), (std::set<std::string>{"a.jpg", "d.jpg", "备份/c.jpg"}));
  EXPECT_EQ(changed.openedBelow(thumbs), std::set<std::string>());
  // The pictures made are those of the new and the changed photos alone,
  // each through a temporary file renamed over its name; a photo added
  // first in the scan order moves no other photo's names. Nothing else is
  // linked, copied or renamed, the switch moves no path in thumbs (nor a
  // thumbs folder of the stage), and only the old pictures of the changed
  // and the removed photo go, after the switch.
  auto pictureName = [](const std::string& path) {
    std::string name = platform::baseName(path), target;
    if (isTemporaryName(name, &target)) name = target;
    uint64_t key = 0;
    bool view = false;
    return pictureKeyOfName(name, &key, &view) ? name : std::string();
  };
  std::set<std::string> created, renamed, removed, linked, flushed;
  size_t switched = 0, firstRemoval = changed.ops.size();
  int thumbsFolderOps = 0;
  for (size_t k = 0; k < changed.ops.size(); ++k) {
    const platform::FileOp op = changed.ops[k].first;
    const std::string& path = changed.ops[k].second;
    const std::string name = pictureName(path);
    if (op == platform::FileOp::Rename && platform::baseName(path) == kPageName) switched = k;
    if (platform::baseName(path) == kThumbFolderName) ++thumbsFolderOps;
    if (name.empty()) continue;
    if (op == platform::FileOp::Create) created.insert(name);
    if (op == platform::FileOp::Rename) renamed.insert(name);
    if (op == platform::FileOp::Link) linked.insert(name);
    if (op == platform::FileOp::Flush) flushed.insert(name);  // the journal vouches for them instead
    if (op == platform::FileOp::Remove) {
      removed.insert(name);
      firstRemoval = std::min(firstRemoval, k);
    }
  }
  std::set<std::string> want;
  // (The rewritten copy, damaged, decodes to no thumbnail.)
  EXPECT_EQ(thumbOf(album, "备份/c.jpg"), "");
  for (const char* rel : {"a.jpg", "d.jpg"}) {
    const std::string thumb = thumbOf(album, rel);
    ASSERT_FALSE(thumb.empty()) << rel;
    want.insert(platform::baseName(thumb));
  }
  EXPECT_EQ(created, want);
  EXPECT_EQ(renamed, want);
  EXPECT_EQ(linked, std::set<std::string>());
  EXPECT_EQ(flushed, std::set<std::string>());
  EXPECT_EQ(thumbsFolderOps, 0);
  EXPECT_EQ(removed, (std::set<std::string>{platform::baseName(dThumb), platform::baseName(eThumb)}));
  EXPECT_GT(switched, 0u);
  EXPECT_GT(firstRemoval, switched);
  EXPECT_EQ(thumbOf(album, "b.jpg"), bThumb);
  EXPECT_EQ(thumbOf(album, "c.jpg"), cThumb);
  EXPECT_NE(thumbOf(album, "d.jpg"), dThumb);
  EXPECT_FALSE(exists(platform::joinRelative(album, eThumb)));
  EXPECT_FALSE(exists(platform::joinRelative(album, dThumb)));
  // And the album a fresh run gives.
  const AlbumFiles reRun = albumFiles(album, "");
  ASSERT_TRUE(platform::removeAll(album).isOk());
  ASSERT_EQ(countedRun(args).exitCode, 0);
  const AlbumFiles fresh = albumFiles(album, "");
  EXPECT_EQ(reRun.json, fresh.json);
  EXPECT_EQ(reRun.html, fresh.html);
  EXPECT_EQ(reRun.catalogue, fresh.catalogue);
  EXPECT_TRUE(reRun.thumbs == fresh.thumbs);
  EXPECT_EQ(fresh.json.find("\"copyOf\""), std::string::npos);
}

// An album above the threshold of group pages: the run writes them beside the
// page, a re-run the same bytes; once the album is small again they go.
// Photos stored turned or mirrored open as their upright views, beside the
// thumbnails; -nothumbs makes none and shows the originals in boxes of their
// stored proportions; a view goes with its photo.
TEST_F(Program, TurnedPhotosOpenUprightViewsThatComeAndGoWithThem) {
  TempFolder t;
  // Three pictures: one picture stored thrice under other orientations would
  // be one photo and its re-saves.
  auto picture = [](int kind) {
    return testJPEG(120, 90, [kind](int x, int y) {
      const int v = kind == 0 ? x * 2 : kind == 1 ? (x / 15 + y / 15) % 2 * 200 : 240 - y * 2;
      return std::array<uint8_t, 3>{static_cast<uint8_t>(v), static_cast<uint8_t>(y * 2), 90};
    });
  };
  const std::string stored = picture(0);
  t.write("in/a.jpg", stored);
  t.write("in/b.jpg", withOrientation(picture(1), 6));
  t.write("in/c.jpg", withOrientation(picture(2), 3));
  platform::ProcessResult r = run({"-in", t.at("in"), "-out", t.at("album")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string album = t.at("album");
  EXPECT_EQ(thumbsUnder(t.at("album/thumbs"), true).size(), 2u);
  EXPECT_FALSE(exists(t.at("album/" + viewOf(album, "a.jpg"))));
  Picture view;
  ASSERT_TRUE(openJPEG(t.at("album/" + viewOf(album, "b.jpg")), &view).isOk());
  EXPECT_EQ(view.width, 90);  // upright, and never enlarged
  EXPECT_EQ(view.height, 120);
  ASSERT_TRUE(openJPEG(t.at("album/" + viewOf(album, "c.jpg")), &view).isOk());
  EXPECT_EQ(view.width, 120);
  const std::string page = contentOf(t.at("album/recollect.html"));
  // Each cell opens its photo's page, which shows the view where there is one.
  EXPECT_NE(page.find("<a href=\"" + pageOf(album, "a.jpg") + "\" target=\"orlavo-photo\""), std::string::npos);
  EXPECT_NE(page.find("<a href=\"" + pageOf(album, "b.jpg") + "\" target=\"orlavo-photo\""), std::string::npos);
  EXPECT_NE(contentOf(t.at("album/" + pageOf(album, "a.jpg"))).find("<img src=\"../../../in/a.jpg\""), std::string::npos);
  EXPECT_NE(contentOf(t.at("album/" + pageOf(album, "b.jpg")))
                .find("<img src=\"../../" + viewOf(album, "b.jpg") + "\" width=\"90\" height=\"120\""),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"../in/b.jpg\" target=\"_blank\" class=\"orig\">原图</a>"), std::string::npos);
  EXPECT_EQ(page.find("<a href=\"../in/a.jpg\" target=\"_blank\" class=\"orig\">"), std::string::npos);

  r = run({"-in", t.at("in"), "-out", t.at("plain"), "-nothumbs"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(exists(t.at("plain/thumbs")));
  const std::string plain = contentOf(t.at("plain/recollect.html"));
  EXPECT_EQ(plain.find("view_"), std::string::npos);
  // b, stored 120 x 90 on its side, gets the height of its stored box alone.
  EXPECT_NE(plain.find("<img src=\"../in/b.jpg\" height=\"126\" alt="), std::string::npos) << plain;

  // Without b, c's view keeps its name and b's is gone.
  const std::string bView = viewOf(album, "b.jpg"), cView = viewOf(album, "c.jpg");
  const std::string cBytes = contentOf(t.at("album/" + cView));
  ASSERT_TRUE(platform::removeFile(t.at("in/b.jpg")).isOk());
  r = run({"-in", t.at("in"), "-out", t.at("album")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(viewOf(album, "c.jpg"), cView);
  EXPECT_TRUE(contentOf(t.at("album/" + cView)) == cBytes);
  EXPECT_FALSE(exists(t.at("album/" + bView)));
  EXPECT_EQ(thumbsUnder(t.at("album/thumbs"), true).size(), 1u);
}

TEST_F(Program, GroupPagesOfALargeAlbumComeAndGo) {
  const int64_t kTime = 992563200;  // 2001-06-15 00:00 UTC: one year in any zone, no festival
  const int n = kGroupPagesAbove + 1;
  TempFolder t;
  const std::string jpeg = tinyJPEG(64, 48);
  for (int i = 0; i < n; ++i) {
    const std::string rel = format("照片/p%04d.jpg", i);
    t.write(rel, numbered(jpeg, i));
    setFileTime(t.at(rel), kTime + 60 * i);
  }
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album"), "-nothumbs", "-quiet"};
  platform::ProcessResult r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // One year and nothing else: its pages of 500, 500 and the rest, beside the
  // mark that tells the folder is this program's.
  std::vector<std::string> pages = namesIn(t.at("album/groups"));
  ASSERT_EQ(pages.size(), 4u);
  ASSERT_EQ(pages[0], kGroupsMarkName);
  pages.erase(pages.begin());
  const std::string first = pages[0];
  ASSERT_TRUE(startsWith(first, "year-")) << first;
  const std::string stem = first.substr(0, first.size() - 5);
  EXPECT_EQ(pages, (std::vector<std::string>{first, stem + "_p2.html", stem + "_p3.html"}));
  EXPECT_NE(contentOf(t.at("album/recollect.html")).find("<a href=\"groups/" + first + "\">"), std::string::npos);
  std::map<std::string, std::string> before;
  for (const std::string& p : pages) before[p] = contentOf(t.at("album/groups/" + p));

  // A page that cannot be staged ends the run, and the album stays as it was.
  {
    ScopedEnv fault("ORLAVO_FAULT", "fail:1:create:_p2.html");
    r = run(args);
  }
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("[出错] 生成分组页面失败："), std::string::npos) << r.output;
  EXPECT_EQ(namesIn(t.at("album/groups")).size(), 4u);
  for (const std::string& p : pages) EXPECT_EQ(contentOf(t.at("album/groups/" + p)), before[p]) << p;

  // A page of the user's among the program's, of a name a group page could have.
  t.write("album/groups/year-1999.html", "mine too");
  ASSERT_EQ(run(args).exitCode, 0);
  for (const std::string& p : pages) EXPECT_EQ(contentOf(t.at("album/groups/" + p)), before[p]) << p;
  EXPECT_EQ(contentOf(t.at("album/groups/year-1999.html")), "mine too");

  // Small again: the pages go, a file of the user's stays, and with it the folder.
  platform::removeFile(t.at("照片/p0000.jpg"));
  t.write("album/groups/notes.txt", "mine");
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_EQ(namesIn(t.at("album/groups")), (std::vector<std::string>{kGroupsMarkName, "notes.txt", "year-1999.html"}));
  EXPECT_EQ(contentOf(t.at("album/recollect.html")).find("groups/"), std::string::npos);
  // Large once more: the folder kept for the user's file takes the pages again.
  t.write("照片/p0000.jpg", jpeg);
  setFileTime(t.at("照片/p0000.jpg"), kTime);
  r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(namesIn(t.at("album/groups")).size(), 6u);
  EXPECT_EQ(contentOf(t.at("album/groups/notes.txt")), "mine");
  platform::removeFile(t.at("照片/p0000.jpg"));
  platform::removeFile(t.at("album/groups/notes.txt"));
  platform::removeFile(t.at("album/groups/year-1999.html"));
  ASSERT_EQ(run(args).exitCode, 0);
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(t.at("album/groups"), &info).failed());
}

// A groups folder or file of the user's in the output folder of a large
// album: said before the long work, and the page holds every group whole.
// A folder where a thumbnail was is never taken for the picture: it is
// the user's and stays, and the photo takes the next name of its sequence,
// which no other picture holds; nothing else needs to stop.
TEST_F(Program, AFolderInPlaceOfAThumbnailIsNeverItsPictureAndTheNextNameIsTaken) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(60, 40));
  t.write("照片/b.jpg", tinyJPEG(40, 60));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
  ASSERT_EQ(run(args).exitCode, 0);
  const std::string thumb = thumbOf(t.at("album"), "b.jpg");
  ASSERT_FALSE(thumb.empty());
  platform::removeFile(t.at("album/" + thumb));
  t.mkdir("album/" + thumb);
  t.write("album/" + thumb + "/mine.txt", "the user's");
  const std::string aThumb = thumbOf(t.at("album"), "a.jpg");
  platform::ProcessResult again = run(args);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const std::string now = thumbOf(t.at("album"), "b.jpg");
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now, thumb);
  EXPECT_EQ(contentOf(t.at("album/recollect.html")).find(thumb), std::string::npos);
  EXPECT_EQ(thumbOf(t.at("album"), "a.jpg"), aThumb);
  Picture pic;
  ASSERT_TRUE(openJPEG(t.at("album/" + now), &pic).isOk());
  EXPECT_EQ(pic.width, 112);  // b's, upright 40 x 60
  EXPECT_EQ(contentOf(t.at("album/" + thumb + "/mine.txt")), "the user's");
  // And again: the folder still there, the name taken stays b's.
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_EQ(thumbOf(t.at("album"), "b.jpg"), now);
}

TEST_F(Program, AGroupsFolderOfTheUsersMakesTheWholePage) {
  const int n = kGroupPagesAbove + 1;
  TempFolder t;
  const std::string jpeg = tinyJPEG(64, 48);
  for (int i = 0; i < n; ++i) t.write(format("照片/p%04d.jpg", i), numbered(jpeg, i));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album"), "-quiet"};
  for (const std::string mine : {"groups/mine.html", "groups"}) {
    SCOPED_TRACE(mine);
    platform::removeAll(t.at("album"));
    t.write("album/" + mine, "the user's");
    platform::ProcessResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string said = "无法创建分组页面目录，recollect.html 将完整显示每一组：" + t.at("album/groups") + ": " +
                             (mine == "groups" ? "已有同名的文件" : "不是本程序生成的文件夹") + "\n";
    const size_t at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_LT(at, r.output.find("生成缩略图")) << r.output;
    const std::string page = contentOf(t.at("album/recollect.html"));
    EXPECT_EQ(page.find("groups/"), std::string::npos);
    EXPECT_EQ(page.find("查看这一组全部"), std::string::npos);
    const std::string last = thumbOf(t.at("album"), format("p%04d.jpg", n - 1));
    ASSERT_FALSE(last.empty());
    EXPECT_NE(page.find(last), std::string::npos);  // the last photo of the one group
    EXPECT_EQ(contentOf(t.at("album/" + mine)), "the user's");
    // Nothing left beside the album (the lock file stays on POSIX only).
    std::vector<std::string> names = namesIn(t.at("album"));
    names.erase(std::remove(names.begin(), names.end(), platform::kLockFileName), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kCatalogueName, "groups", "index.json", "photos", "recollect.html", "thumbs"}));
  }
}

// A photos folder or file of the user's where the photo pages go: said
// before the long work, left as it is, and the cells open the pictures as
// before. An earlier album's photos folder is the program's and goes with it.
TEST_F(Program, APhotosFolderOfTheUsersKeepsThePicturesInTheCells) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  t.write("照片/b.jpg", numbered(tinyJPEG(64, 48), 1));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album"), "-quiet"};
  for (const std::string mine : {"photos/mine.html", "photos"}) {
    SCOPED_TRACE(mine);
    platform::removeAll(t.at("album"));
    t.write("album/" + mine, "the user's");
    platform::ProcessResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string said = "无法创建照片单页目录，点缩略图将直接打开照片文件：" + t.at("album/photos") + ": " +
                             (mine == "photos" ? "已有同名的文件" : "不是本程序生成的文件夹") + "\n";
    const size_t at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_LT(at, r.output.find("生成缩略图")) << r.output;
    const std::string page = contentOf(t.at("album/recollect.html"));
    EXPECT_EQ(page.find("photos/"), std::string::npos);
    EXPECT_NE(page.find("target=\"_blank\" title="), std::string::npos);
    EXPECT_NE(page.find("点击缩略图可在新窗口查看原图"), std::string::npos);
    EXPECT_EQ(contentOf(t.at("album/" + mine)), "the user's");
    if (mine != "photos") {
      EXPECT_EQ(namesIn(t.at("album/photos")), std::vector<std::string>{"mine.html"});
    }
  }
  // Once the user's folder is gone, the pages come; a run whose album has
  // them keeps the user's file put into the folder since.
  platform::removeAll(t.at("album"));
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_TRUE(exists(t.at("album/" + pageOf(t.at("album"), "b.jpg"))));
  t.write("照片/c.jpg", numbered(tinyJPEG(64, 48), 2));
  t.write("album/photos/notes.txt", "the user's");
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_TRUE(exists(t.at("album/" + pageOf(t.at("album"), "c.jpg"))));
  EXPECT_EQ(contentOf(t.at("album/photos/notes.txt")), "the user's");
}

// Every file below dir (paths relative to it, '/' separators) with its bytes;
// the page and the index without the times they were written.
std::map<std::string, std::string> treeOf(const std::string& dir, bool masked = true) {
  std::map<std::string, std::string> out = contentsUnder(dir);
  for (auto it = out.begin(); it != out.end();) {
    it = platform::baseName(it->first) == platform::kLockFileName ? out.erase(it) : std::next(it);
  }
  if (!masked) return out;
  const AlbumFiles album = albumFiles(dir, "");
  if (out.count("index.json")) out["index.json"] = album.json;
  if (out.count("recollect.html")) out["recollect.html"] = album.html;
  if (out.count(kCatalogueName)) out[kCatalogueName] = album.catalogue;
  return out;
}

// The thumbnails a page or index names.
std::set<std::string> thumbsNamedIn(const std::string& text) {
  std::set<std::string> names;
  const std::regex name("thumbs/[0-9a-f]/t[0-9a-f]{12}\\.jpg");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// The photo pages a page names (its cells open them).
std::set<std::string> photoPagesNamedIn(const std::string& text) {
  std::set<std::string> names;
  const std::regex name("\"(photos/[0-9a-f]/p[0-9a-f]{12}\\.html)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// The album in dir is `album` whole: the same page and index, and every
// thumbnail they name with the same bytes. A run that could not write a
// thumbnail names the photo itself instead: wanted, when allowed, is then
// that everything the page does name is the album's.
::testing::AssertionResult albumIs(const std::map<std::string, std::string>& now,
                                   const std::map<std::string, std::string>& album, bool fewerThumbs) {
  auto get = [](const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string("(missing)") : it->second;
  };
  const std::string page = get(now, "recollect.html"), index = get(now, "index.json");
  std::set<std::string> named = thumbsNamedIn(page);
  if (thumbsNamedIn(index) != named) return ::testing::AssertionFailure() << "page and index name other thumbnails";
  if (!fewerThumbs && (page != get(album, "recollect.html") || index != get(album, "index.json"))) {
    return ::testing::AssertionFailure() << "another page or index";
  }
  if (fewerThumbs) {
    // The same photos in the same order: the album's index with only thumbnails left out.
    auto photoPaths = [](const std::string& text) {
      std::vector<std::string> paths;
      for (size_t at = text.find("\"path\": "); at != std::string::npos; at = text.find("\"path\": ", at + 1)) {
        paths.push_back(text.substr(at, text.find('\n', at) - at));
      }
      return paths;
    };
    if (photoPaths(index) != photoPaths(get(album, "index.json"))) return ::testing::AssertionFailure() << "other photos";
  }
  for (const std::string& n : named) {
    if (get(now, n) != get(album, n)) return ::testing::AssertionFailure() << n << " shows another picture";
  }
  return ::testing::AssertionSuccess();
}

// A re-run that adds, removes and renames photos, and one that finds a photo
// touched (its pictures read back by the run before), failed or ended at
// each of its file operations in turn. After each: the old album whole or the new one
// (for an end inside the switch, the next start finishes it), and the run
// after that leaves exactly what a fresh run leaves.
TEST_F(Program, AReRunCutShortAtAnyOperationLeavesOneWholeAlbum) {
  auto picture = [](int w, int h, uint8_t shade) {
    return testJPEG(w, h, [shade](int x, int y) {
      return std::array<uint8_t, 3>{shade, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3)};
    });
  };
  const struct {
    const char* name;
    std::function<void(TempFolder&)> change;
  } changes[] = {
      // b takes number 2 (c moves to 3), d goes, f becomes e.
      {"grown, shrunk and renamed",
       [&](TempFolder& t) {
         t.write("照片/b.jpg", picture(30, 30, 210));
         platform::removeFile(t.at("照片/d.jpg"));
         platform::renamePath(t.at("照片/f.jpg"), t.at("照片/e.jpg"));
       }},
      // Read again for its new time, its thumbnail made again, the others'
      // pictures trusted: they were read back by a run before.
      {"one photo touched", [](TempFolder& t) { setFileTime(t.at("照片/c.jpg"), 1262304000); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    TempFolder t;
    t.write("照片/a.jpg", picture(60, 40, 10));
    t.write("照片/c.jpg", picture(40, 60, 60));
    t.write("照片/d.jpg", picture(50, 50, 110));
    t.write("照片/f.jpg", picture(70, 30, 160));
    for (const char* name : {"a.jpg", "c.jpg", "d.jpg", "f.jpg"}) setFileTime(t.at(std::string("照片/") + name), 978307200);
    const std::string out = t.at("album");
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", out};
    ASSERT_EQ(run(args).exitCode, 0);
    platform::walkTree(t.at("album/thumbs"), [&](const platform::WalkEntry& e) {
      if (!e.isDir) setFileTime(e.path, 978307200);
      return platform::WalkAction::Continue;
    });
    ASSERT_EQ(run(args).exitCode, 0);  // reads the pictures back
    const std::map<std::string, std::string> before = treeOf(out), files = treeOf(out, false);
    ASSERT_EQ(thumbsNamedIn(before.at("recollect.html")).size(), 4u);

    change.change(t);
    platform::removeAll(out);
    ASSERT_EQ(run(args).exitCode, 0);
    const std::map<std::string, std::string> fresh = treeOf(out);
    ASSERT_NE(fresh.at("recollect.html"), before.at("recollect.html"));

    auto restoreOld = [&]() {
      platform::removeAll(out);
      for (const auto& f : files) t.write("album/" + f.first, f.second);
    };
    int64_t operations = 0;
    for (const char* mode : {"end", "fail"}) {
      for (int64_t at = 1; std::string(mode) == "end" || at <= operations; ++at) {
        SCOPED_TRACE(std::string(mode) + ":" + std::to_string(at));
        restoreOld();
        platform::ProcessResult cut;
        {
          ScopedEnv fault("ORLAVO_FAULT", std::string(mode) + ":" + std::to_string(at));
          cut = run(args);
        }
        if (std::string(mode) == "end" && cut.exitCode == 0) {
          operations = at - 1;  // the run came to its end before operation `at`
          break;
        }
        // Ended, failed with the run's error, or whole with a thumbnail left out.
        EXPECT_TRUE(cut.exitCode == 0 || cut.exitCode == 2 || std::string(mode) == "end") << cut.output;
        std::map<std::string, std::string> now = treeOf(out);
        // Whatever the cut left, a page is shown only over its own thumbnails,
        // and its cells open its own photo pages, with their slide shows.
        if (now.count("recollect.html")) {
          const bool oldPage = now.at("recollect.html") == before.at("recollect.html");
          const auto& album = oldPage ? before : fresh;
          for (const std::string& n : thumbsNamedIn(now.at("recollect.html"))) {
            EXPECT_TRUE(now.count(n) && album.count(n) && now.at(n) == album.at(n)) << n << " shows another picture";
          }
          const std::set<std::string> pages = photoPagesNamedIn(now.at("recollect.html"));
          EXPECT_EQ(pages.size(), 4u);  // four photos before and after each change
          for (const std::string& n : pages) {
            const std::string show = n.substr(0, 9) + "s" + n.substr(10);
            EXPECT_TRUE(now.count(n) && album.count(n) && now.at(n) == album.at(n)) << n << " is another album's";
            EXPECT_TRUE(now.count(show) && album.count(show) && now.at(show) == album.at(show)) << show;
          }
        }
        if (switchRecorded(out)) {
          // Inside the switch (or just after it, the record not yet removed):
          // the next start finishes it before anything else (and here ends when
          // it makes its own stage).
          ScopedEnv fault("ORLAVO_FAULT", std::string("end:1:create:") + kStagePrefix);
          run(args);
          now = treeOf(out);
          EXPECT_TRUE(albumIs(now, fresh, false)) << cut.output;
        } else {
          const bool old = now.at("recollect.html") == before.at("recollect.html");
          EXPECT_TRUE(old ? albumIs(now, before, false) : albumIs(now, fresh, cut.exitCode == 0)) << cut.output;
          if (old) {
            // Nothing of the old album was touched, its list of thumbnails included.
            for (const auto& f : before) EXPECT_TRUE(now.count(f.first) && now.at(f.first) == f.second) << f.first;
          }
        }
        platform::ProcessResult next = run(args);
        ASSERT_EQ(next.exitCode, 0) << next.output;
        EXPECT_TRUE(treeOf(out) == fresh) << "the next run left another album";
      }
    }
    EXPECT_GT(operations, 20);
  }
}

// An unchanged re-run, failed or ended at each of its file operations in
// turn: the thumbnails stay byte for byte as they were whatever the cut, a
// page on disk shows only them, and the next run leaves the album it found.
TEST_F(Program, AnUnchangedReRunCutShortAtAnyOperationKeepsTheAlbum) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(60, 40));
  t.write("照片/b.jpg", "not a photo");
  t.write("照片/c.jpg", tinyJPEG(40, 60));
  const std::string out = t.at("album");
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", out};
  ASSERT_EQ(run(args).exitCode, 0);
  const std::map<std::string, std::string> before = treeOf(out);
  ASSERT_EQ(thumbsNamedIn(before.at("recollect.html")).size(), 2u);
  int64_t operations = 0;
  for (const char* mode : {"end", "fail"}) {
    for (int64_t at = 1; std::string(mode) == "end" || at <= operations; ++at) {
      SCOPED_TRACE(std::string(mode) + ":" + std::to_string(at));
      platform::ProcessResult cut;
      {
        ScopedEnv fault("ORLAVO_FAULT", std::string(mode) + ":" + std::to_string(at));
        cut = run(args);
      }
      if (std::string(mode) == "end" && cut.exitCode == 0) {
        operations = at - 1;
        break;
      }
      const std::map<std::string, std::string> now = treeOf(out);
      for (const auto& f : before) {
        if (f.first.rfind("thumbs/", 0) != 0) continue;
        EXPECT_TRUE(now.count(f.first) && now.at(f.first) == f.second) << f.first;
      }
      // The page there is the album's, or one that shows the photos
      // themselves (a run that could not make its thumbs folder).
      if (now.count("recollect.html") && !switchRecorded(out)) {
        EXPECT_TRUE(albumIs(now, before, true));
      }
      const platform::ProcessResult next = run(args);
      ASSERT_EQ(next.exitCode, 0) << next.output;
      EXPECT_TRUE(treeOf(out) == before) << "the next run left another album";
    }
  }
  EXPECT_GT(operations, 10);
}

// What the output folder holds after a -nothumbs run. The lock file goes with
// the run on Windows.
std::vector<std::string> albumFiles(std::vector<std::string> names) {
#ifndef _WIN32
  names.push_back(platform::kLockFileName);
  std::sort(names.begin(), names.end());
#endif
  return names;
}

TEST_F(Program, AnAlbumFileThatCannotBeReplacedEndsTheRun) {
  for (const std::string name : {"recollect.html", "index.json"}) {
    SCOPED_TRACE(name);
    TempFolder t;
    t.write("照片/a.jpg", tinyJPEG(64, 48));
    t.write("album/" + name + "/kept.txt", "kept");  // a folder with something in it
    platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("album"), "-nothumbs"});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("\n[出错] 生成 " + name + " 失败："), std::string::npos) << r.output;
    EXPECT_EQ(contentOf(t.at("album/" + name + "/kept.txt")), "kept");
    // Neither album file is written without the other; nothing of the new album is left.
    EXPECT_EQ(namesIn(t.at("album")), albumFiles({name}));
  }
}

// A switch the system refuses (on Windows, a file or folder held open): the
// run ends with the error of the file it was switching, the old album whole.
TEST_F(Program, ASwitchThatCannotBeMadeEndsTheRunWithTheOldAlbumWhole) {
  for (const std::string& entry : {std::string(kCatalogueName), std::string("index.json"), std::string("recollect.html")}) {
    SCOPED_TRACE(entry);
    TempFolder t;
    t.write("照片/b.jpg", tinyJPEG(64, 48));
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
    ASSERT_EQ(run(args).exitCode, 0);
    const std::string page = contentOf(t.at("album/recollect.html")), index = contentOf(t.at("album/index.json"));
    const std::string thumbName = thumbOf(t.at("album"), "b.jpg");
    const std::string thumb = contentOf(t.at("album/" + thumbName));
    t.write("照片/a.jpg", tinyJPEG(48, 64));
    platform::ProcessResult r;
    {
      ScopedEnv fault("ORLAVO_FAULT", "hold:1:rename:" + t.at("album/" + entry));
      r = run(args);
    }
    EXPECT_EQ(r.exitCode, 2) << r.output;
    // What is held is named, and what to do.
    EXPECT_NE(r.output.find("\n[出错] 无法替换 " + entry +
                            "：它正被其他程序打开（例如显示它的资源管理器窗口或看图软件）。请关闭显示它的窗口，然后再运行一次。"
                            "（rename " + t.at("album/" + entry) + ": injected fault）\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(contentOf(t.at("album/recollect.html")) == page);
    EXPECT_TRUE(contentOf(t.at("album/index.json")) == index);
    EXPECT_FALSE(thumb.empty());
    EXPECT_TRUE(contentOf(t.at("album/" + thumbName)) == thumb);
    // Beside it, the journal of this run's pictures (in thumbs), for the next.
    EXPECT_TRUE(exists(t.at("album/" + std::string(kStagePrefix) + "1/" + kJournalName)));
    EXPECT_EQ(namesIn(t.at("album")),
              albumFiles({kCatalogueName, std::string(kStagePrefix) + "1", "index.json", "photos", "recollect.html", "thumbs"}));
  }
}

TEST_F(Program, ASecondRunIntoTheSameFolderEndsAtOnce) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  const std::string out = t.mkdir("album");
  platform::FolderLock lock;
  bool busy = false;
  ASSERT_TRUE(platform::lockFolder(out, &lock, &busy).isOk());
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", out});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("\n[出错] 另一个 Orlavo XP 精简版正在使用这个输出目录，请等它结束后再试：" + out + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("扫描照片"), std::string::npos) << r.output;
  EXPECT_FALSE(exists(platform::joinPath(out, "thumbs")));
  EXPECT_FALSE(exists(platform::joinPath(out, "recollect.html")));
  EXPECT_FALSE(exists(platform::joinPath(out, "index.json")));

  lock.release();
  r = run({"-in", t.at("照片"), "-out", out});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(thumbsUnder(platform::joinPath(out, "thumbs")).size(), 1u);
  EXPECT_TRUE(exists(platform::joinPath(out, "index.json")));
}

// A run killed, or ended by Ctrl+C, when its thumbnails are made and recorded
// (before their list): the next takes them, and, the output folder lying in
// the photo folder, scans none of what the cut left as a photo.
TEST_F(Program, ARunEndedAfterItsThumbnailsLeavesThemForTheNext) {
  for (const char* mode : {"end", "interrupt"}) {
    SCOPED_TRACE(mode);
    TempFolder t;
    t.write("照片/a.jpg", tinyJPEG(64, 48));
    t.write("照片/b.jpg", tinyJPEG(48, 64));
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("照片/相册")};
    platform::ProcessResult r;
    {
      ScopedEnv fault("ORLAVO_FAULT", std::string(mode) + ":1:create:.orlavo-catalogue");
      r = run(args);
    }
    ASSERT_NE(r.exitCode, 0);
    EXPECT_EQ(r.output.find("已生成"), std::string::npos) << r.output;
    // The pictures lie in thumbs already, and the stage's journal lists them.
    EXPECT_TRUE(exists(t.at("照片/相册/" + std::string(kStagePrefix) + "1/" + kJournalName)));
    const std::string staged = "照片/相册/thumbs/";
    const std::vector<std::string> names = thumbsUnder(t.at(staged));
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
      ASSERT_TRUE(setFileTime(t.at(staged + name), 978307200)) << name;
    }
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("找到 2 张 JPEG 照片"), std::string::npos) << r.output;
    for (const std::string& name : names) {
      platform::FileInfo info;
      ASSERT_TRUE(platform::statPath(t.at(std::string("照片/相册/thumbs/") + name), &info).isOk());
      EXPECT_EQ(info.mtime, 978307200) << name << " made before the cut was made again";
    }
    EXPECT_EQ(namesIn(t.at("照片/相册")), albumFiles({kCatalogueName, "index.json", "photos", "recollect.html", "thumbs"}));
  }
}

#ifndef _WIN32
TEST_F(Program, AFullDiskKeepsThePreviousAlbum) {
  TempFolder t;
  t.write("照片/b.jpg", tinyJPEG(64, 48));
  t.write("照片/c.jpg", tinyJPEG(48, 64));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
  ASSERT_EQ(run(args).exitCode, 0);
  const std::string page = contentOf(t.at("album/recollect.html"));
  const std::string index = contentOf(t.at("album/index.json"));
  std::map<std::string, std::string> thumbs;
  for (const std::string& name : filesUnder(t.at("album/thumbs"))) thumbs[name] = contentOf(t.at("album/thumbs/" + name));
  ASSERT_EQ(thumbs.size(), 2u);
  ASSERT_GT(page.size(), 4096u);  // the limit below cuts it

  // A photo before the others.
  t.write("照片/a.jpg", tinyJPEG(40, 40));
  platform::ProcessResult r;
  {
    FileSizeLimit limit(4096);
    r = run(args);
  }
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("\n[出错] 生成 recollect.html 失败：write " + t.at("album/" + std::string(kStagePrefix)) +
                          "1/recollect.html: " + strerror(EFBIG) + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(contentOf(t.at("album/recollect.html")) == page) << "the previous page was not kept";
  EXPECT_TRUE(contentOf(t.at("album/index.json")) == index) << "the previous index was not kept";
  for (const auto& f : thumbs) EXPECT_TRUE(contentOf(t.at("album/thumbs/" + f.first)) == f.second) << f.first;
  // Beside them the new photo's, which no page names yet.
  const std::vector<std::string> after = filesUnder(t.at("album/thumbs"));
  ASSERT_EQ(after.size(), thumbs.size() + 1);
  for (const std::string& name : after) {
    if (thumbs.count(name) == 0) {
      EXPECT_EQ(page.find(platform::baseName(name)), std::string::npos) << name;
    }
  }
  const std::string stage = std::string(kStagePrefix) + "1";
  EXPECT_EQ(namesIn(t.at("album")), albumFiles({kCatalogueName, stage, "index.json", "photos", "recollect.html", "thumbs"}));

  // The thumbnails made before the disk filled up are not made again once
  // there is room: the next run takes them (the time marks them).
  const std::vector<std::string> staged = thumbsUnder(t.at("album/thumbs"));
  ASSERT_EQ(staged.size(), 3u);
  for (const std::string& name : staged) setFileTime(t.at("album/thumbs/" + name), 978307200);
  r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& name : staged) {
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(t.at("album/thumbs/" + name), &info).isOk());
    EXPECT_EQ(info.mtime, 978307200) << name << " was made again";
  }
  EXPECT_EQ(namesIn(t.at("album")), albumFiles({kCatalogueName, "index.json", "photos", "recollect.html", "thumbs"}));
}

// The program started with the given standard input and output (also used
// as standard error), for what runProcess does not offer: streams the test
// controls, and signals while it runs. The signals that matter here have
// their default action in it, whatever the test runner set.
pid_t startProgram(const std::vector<std::string>& args, const std::string& workDir, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  std::vector<std::string> all = {exe()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe().c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to `seconds` for the program's end; one still running is killed,
// and the result is false.
bool waitForEnd(pid_t pid, double seconds, int* status) {
  const double deadline = platform::monotonicSeconds() + seconds;
  while (platform::monotonicSeconds() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

std::string howItEnded(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "?";
}

// Ended, or only a zombie waiting to be reaped by whoever inherited it.
bool processGone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat = contentOf("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

TEST_F(Program, AReaderThatGoesAwayDoesNotEndTheRun) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  const std::string work = t.mkdir("work");
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid;
  {
    ScopedEnv path("PATH", t.path());  // no ffmpeg, no question about it
    // Without a folder the run asks for one and waits for the answer: the
    // test closes the reading end before the run writes on.
    pid = startProgram({"-out", t.at("album"), "-nothumbs"}, work, in[0], out[1]);
  }
  close(in[0]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::string seen;
  char buf[256];
  while (seen.find("\n> ") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const std::string answer = t.at("照片") + "\n";
  EXPECT_EQ(write(in[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  close(in[1]);

  int status = 0;
  ASSERT_TRUE(waitForEnd(pid, 60, &status));
  EXPECT_EQ(howItEnded(status), "exit code 0") << seen;
  EXPECT_TRUE(endsWith(contentOf(t.at("album/recollect.html")), "</html>\n"));
  EXPECT_TRUE(endsWith(contentOf(t.at("album/index.json")), "\n}\n"));
}

TEST_F(Program, EndedDuringTheVideoExportItEndsFFmpegAndRemovesItsFolder) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  t.write("照片/b.jpg", tinyJPEG(64, 48));
  const std::string tmp = t.mkdir("tmp");
  const std::string work = t.mkdir("work");
  // The program takes ffmpeg.exe from its working folder.
  const std::string fake =
      platform::joinPath(platform::dirName(platform::executablePath()), "testprogs/fake-ffmpeg-hang");
  const std::string ffmpeg = t.write("work/ffmpeg.exe", contentOf(fake));
  ASSERT_EQ(chmod(ffmpeg.c_str(), 0755), 0);
  const std::string pidFile = t.at("ffmpeg.pid");

  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int console = open(t.at("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid;
  {
    ScopedEnv tmpdir("TMPDIR", tmp), pidEnv("FAKE_FFMPEG_PID", pidFile);
    pid = startProgram({"-in", t.at("照片"), "-out", t.at("album"), "-mp4", "auto", "-nothumbs"}, work, devNull,
                       console);
  }
  close(devNull);
  close(console);
  ASSERT_GT(pid, 0);

  pid_t ffmpegPid = 0;
  for (double deadline = platform::monotonicSeconds() + 30; platform::monotonicSeconds() < deadline;) {
    std::string text = contentOf(pidFile);
    if (endsWith(text, "\n")) {
      ffmpegPid = static_cast<pid_t>(std::stol(text));
      break;
    }
    usleep(10000);
  }
  if (ffmpegPid <= 0) {
    int status;
    waitForEnd(pid, 0, &status);
    FAIL() << "ffmpeg did not start: " << contentOf(t.at("console.txt"));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(waitForEnd(pid, 30, &status)) << contentOf(t.at("console.txt"));
  EXPECT_EQ(howItEnded(status), std::string("signal ") + strsignal(SIGTERM));

  bool gone = false;
  for (double deadline = platform::monotonicSeconds() + 5; !gone && platform::monotonicSeconds() < deadline;) {
    gone = processGone(ffmpegPid);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "ffmpeg " << ffmpegPid << " still runs";
  if (!gone) kill(ffmpegPid, SIGKILL);
  EXPECT_EQ(namesIn(tmp), std::vector<std::string>{}) << "the export's temporary folder is left";
}
#endif

// What only copies add to an album: the other places in a tooltip (up to the
// end of the attribute) and a record per copy in index.json, which always
// follows another record.
std::string withoutCopies(std::string text) {
  for (size_t at; (at = text.find(" · 其他位置：")) != std::string::npos;) text.erase(at, text.find('"', at) - at);
  for (size_t at; (at = text.find("\"copyOf\"")) != std::string::npos;) {
    const size_t start = text.rfind(",\n    {\n", at);
    text.erase(start, text.find("\n    }", at) + 6 - start);
  }
  return text;
}

TEST_F(Program, AnAlbumWithCopiesIsTheAlbumOfTheFolderWithoutThem) {
  auto picture = [](int w, int h, uint8_t shade) {
    return testJPEG(w, h, [shade](int x, int y) {
      return std::array<uint8_t, 3>{shade, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4)};
    });
  };
  const std::string p1 = picture(80, 60, 10), p2 = picture(60, 80, 90), p3 = withOrientation(picture(90, 60, 160), 6);
  // Each photo's standing file first, then its copies; a/DSC001.jpg (a file
  // time) comes first in scan order but yields to a folder's date.
  const std::vector<std::pair<std::string, std::string>> standing = {
      {"2015/IMG_20150301_101530.jpg", p1},
      {"备份/2016年3月/DSC001.jpg", p2},
      {"2017/c.jpg", p3},
      {"2018/d.jpg", picture(70, 70, 200)},
  };
  const std::vector<std::pair<std::string, std::string>> copies = {
      {"照片备份/IMG_20150301_101530.jpg", p1},
      {"a/DSC001.jpg", p2},
      {"2017/新建文件夹 (2)/c.jpg", p3},
      {"2017/新建文件夹 (2)/c 的副本.jpg", p3},
  };
  TempFolder t;
  for (const auto& f : standing) t.write("照片/" + f.first, f.second);
  for (const auto& f : copies) t.write("照片/" + f.first, f.second);
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};

  platform::ProcessResult withCopies = run(args);
  ASSERT_EQ(withCopies.exitCode, 0) << withCopies.output;
  AlbumFiles a = albumFiles(t.at("album"), withCopies.output);
  for (const auto& f : copies) ASSERT_TRUE(exists(t.at("照片/" + f.first))) << "the user's file is kept";
  for (const auto& f : copies) ASSERT_TRUE(platform::removeFile(t.at("照片/" + f.first)).isOk());
  ASSERT_TRUE(platform::removeAll(t.at("album")).isOk());
  platform::ProcessResult without = run(args);
  ASSERT_EQ(without.exitCode, 0) << without.output;
  AlbumFiles b = albumFiles(t.at("album"), without.output);

  // The console from the thumbnails on (the scan counts files), with one more
  // line (and the sizes of the page and index, which hold more).
  auto fromThumbnails = [](const std::string& console) {
    return maskNumbersAfter(maskNumbersAfter(console.substr(console.find("生成缩略图")), "recollect.html  ("),
                            "index.json  (");
  };
  const std::string line = "  另有 4 个文件与其他照片完全相同，相册中各只显示一次\n";
  std::string console = fromThumbnails(a.console);
  const size_t at = console.find("只出现在年份视图）\n" + line);
  ASSERT_NE(at, std::string::npos) << a.console;
  EXPECT_EQ(console.erase(console.find(line, at), line.size()), fromThumbnails(b.console));
  EXPECT_EQ(b.console.find("另有"), std::string::npos);

  EXPECT_NE(a.html.find("title=\"2016-03-01 12:00 · 其他位置：a/DSC001.jpg\""), std::string::npos);
  EXPECT_NE(a.html.find(" · 其他位置：2017/新建文件夹 (2)/c 的副本.jpg、2017/新建文件夹 (2)/c.jpg\""), std::string::npos);
  EXPECT_EQ(withoutCopies(a.html), b.html);
  EXPECT_NE(a.json.find("\"path\": \"a/DSC001.jpg\",\n      \"copyOf\": \"备份/2016年3月/DSC001.jpg\""),
            std::string::npos)
      << a.json;
  EXPECT_EQ(withoutCopies(a.json), b.json);
  EXPECT_EQ(b.json, withoutCopies(b.json));
  // The list of thumbnails remembers the copies, for the next run; the rest
  // of it, and every thumbnail, are the same.
  auto entriesOnly = [](std::string list) {
    std::string out;
    for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string l = list.substr(start, end - start);
      if (!startsWith(l, "copy\t") && !startsWith(l, "end ")) out += l + "\n";
    }
    return out;
  };
  EXPECT_NE(a.catalogue.find("\ncopy\t"), std::string::npos);
  EXPECT_EQ(entriesOnly(a.catalogue), entriesOnly(b.catalogue));
  EXPECT_EQ(a.thumbs, b.thumbs);
  EXPECT_EQ(a.thumbs.size(), 5u);  // four thumbnails and the view of p3
}

// A picture of a scene, w x h: sky, a textured field, a house, a ball;
// lighter by `light` grey levels.
std::string scenePhoto(int scene, int w, int h, int quality, int light = 0) {
  return testJPEG(w, h, [=](int x, int y) {
    const double u = (x + 0.5) / w, v = (y + 0.5) / h, k = 1 + scene * 0.7;
    double r = 90 + 90 * v, g = 140 + 70 * v, b = 225 - 120 * scene * (v > 0.5);
    if (v > 0.45) r = 100 + 60 * std::sin(u * 11 * k), g = 120 + 50 * std::sin(v * 9 + u * 5 * k), b = 60;
    if (u > 0.15 * k && u < 0.15 * k + 0.3 && v > 0.25 && v < 0.7) r = 220, g = 190 - 40 * scene, b = 120;
    const double bu = u - 0.7, bv = v - 0.75 + 0.1 * scene;
    if (bu * bu + bv * bv < 0.01) r = 200, g = 30, b = 35;
    auto lit = [light](double c) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, c + light))); };
    return std::array<uint8_t, 3>{lit(r), lit(g), lit(b)};
  }, quality);
}

// What only re-saves add to an album: the re-saves in a tooltip (up to the
// end of the attribute) and a record per re-save in index.json, which always
// follows another record.
std::string withoutResaves(std::string text) {
  for (size_t at; (at = text.find(" · 另存的副本：")) != std::string::npos;) text.erase(at, text.find('"', at) - at);
  for (size_t at; (at = text.find("\"resaveOf\"")) != std::string::npos;) {
    const size_t start = text.rfind(",\n    {\n", at);
    text.erase(start, text.find("\n    }", at) + 6 - start);
  }
  return text;
}

// index.json without the output folder it names.
std::string withoutOutDir(std::string json) {
  const size_t at = json.find("    \"outDir\": ");
  if (at != std::string::npos) json.erase(at, json.find('\n', at) - at);
  return json;
}

// The album's catalogue without its re-saves' lines and its end line.
std::string entriesOnly(const std::string& list) {
  std::string out;
  for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string l = list.substr(start, end - start);
    if (!startsWith(l, "resave\t") && !startsWith(l, "end ")) out += l + "\n";
  }
  return out;
}

TEST_F(Program, AnAlbumWithReSavesIsTheAlbumOfTheFolderWithoutThem) {
  const int64_t k2019 = 1560000000;  // June 2019, the chat copies' file time
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"2015/IMG_20150301_101530.jpg", scenePhoto(0, 320, 240, 92)},
      {"2016/VID_x/IMG_20160501_090000.jpg", scenePhoto(1, 320, 240, 92)},
      {"2017/IMG_20170101_120000.jpg", scenePhoto(2, 240, 320, 92)},
  };
  // Sent through a chat program and saved again, at other sizes and qualities.
  const std::vector<std::pair<std::string, std::string>> resaves = {
      {"微信/mmexport1423456789012.jpg", scenePhoto(0, 160, 120, 72)},
      {"微信/mmexport1423456789013.jpg", scenePhoto(1, 200, 150, 75)},
      {"发给妈妈/IMG_20150301_101530.jpg", scenePhoto(0, 240, 180, 78)},
  };
  TempFolder t;
  for (const auto& f : photos) t.write("照片/" + f.first, f.second);
  for (const auto& f : resaves) {
    t.write("照片/" + f.first, f.second);
    setFileTime(t.at("照片/" + f.first), k2019);
  }
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
  platform::ProcessResult joined = run(args);
  ASSERT_EQ(joined.exitCode, 0) << joined.output;
  AlbumFiles a = albumFiles(t.at("album"), joined.output);

  // An unchanged re-run compares the re-saves on what the list remembers: no
  // thumbnail is decoded, linked, copied, moved or removed (any of that ends
  // the run here at once).
  {
    ScopedEnv fault("ORLAVO_FAULT", "end:1::thumb_");
    platform::ProcessResult unchanged = run(args);
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.output;
    const AlbumFiles same = albumFiles(t.at("album"), unchanged.output);
    EXPECT_EQ(same.json, a.json);
    EXPECT_EQ(same.thumbs, a.thumbs);
  }
  // A fresh run of the same folder into another album: the same album.
  platform::ProcessResult again = run({"-in", t.at("照片"), "-out", t.at("again")});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const AlbumFiles fresh = albumFiles(t.at("again"), again.output);
  EXPECT_EQ(withoutOutDir(fresh.json), withoutOutDir(a.json));

  // Without thumbnails there are no signatures, and nothing joins.
  platform::ProcessResult plain = run({"-in", t.at("照片"), "-out", t.at("plain"), "-nothumbs"});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_NE(contentOf(t.at("plain/index.json")).find("\"photos\": 6,"), std::string::npos);
  EXPECT_EQ(contentOf(t.at("plain/index.json")).find("resaveOf"), std::string::npos);
  EXPECT_EQ(plain.output.find("另存"), std::string::npos);

  for (const auto& f : resaves) ASSERT_TRUE(platform::removeFile(t.at("照片/" + f.first)).isOk());
  platform::ProcessResult without = run({"-in", t.at("照片"), "-out", t.at("without")});
  ASSERT_EQ(without.exitCode, 0) << without.output;
  AlbumFiles b = albumFiles(t.at("without"), without.output);

  // No year 2019: the chat copies take their photos' dates.
  EXPECT_EQ(a.html.find("2019"), std::string::npos);
  const std::string line = "  另有 3 个文件是其他照片另存的副本（缩小或重新压缩过），相册中已与原照片合为一张\n";
  // The console from the album's figures on (the scan and the thumbnails
  // count files), with one more line, the output folder aside.
  auto fromFigures = [&](const std::string& console, const std::string& out) {
    std::string c = maskNumbersAfter(maskNumbersAfter(console.substr(console.find("整理结果")), "recollect.html  ("),
                                     "index.json  (");
    for (size_t at; (at = c.find(t.at(out))) != std::string::npos;) c.replace(at, t.at(out).size(), "OUT");
    return c;
  };
  std::string console = fromFigures(a.console, "album");
  const size_t at = console.find("只出现在年份视图）\n" + line);
  ASSERT_NE(at, std::string::npos) << a.console;
  EXPECT_EQ(console.erase(console.find(line, at), line.size()), fromFigures(b.console, "without"));
  EXPECT_EQ(b.console.find("另存"), std::string::npos);

  EXPECT_NE(a.html.find(" · 另存的副本：发给妈妈/IMG_20150301_101530.jpg（240×180 像素，"), std::string::npos) << a.html;
  EXPECT_NE(a.html.find("）、微信/mmexport1423456789012.jpg（160×120 像素，"), std::string::npos) << a.html;
  EXPECT_EQ(withoutResaves(a.html), b.html);
  EXPECT_NE(a.json.find("\"path\": \"微信/mmexport1423456789013.jpg\",\n      \"resaveOf\": "
                        "\"2016/VID_x/IMG_20160501_090000.jpg\""),
            std::string::npos)
      << a.json;
  EXPECT_EQ(withoutOutDir(withoutResaves(a.json)), withoutOutDir(b.json));
  EXPECT_EQ(b.json, withoutResaves(b.json));
  EXPECT_NE(a.catalogue.find("\nresave\t"), std::string::npos);
  EXPECT_EQ(entriesOnly(a.catalogue), entriesOnly(b.catalogue));
  EXPECT_EQ(a.thumbs, b.thumbs);
  EXPECT_EQ(a.thumbs.size(), 3u);
}

// The memory's standing file is its largest; when a larger copy comes it
// stands, and when it goes the one before stands again. Each re-run writes
// what a fresh run of the folder writes.
TEST_F(Program, TheStandingFileChangesWhenALargerCopyComesAndWhenItGoes) {
  TempFolder t;
  t.write("照片/2015/IMG_20150301_101530.jpg", scenePhoto(0, 320, 240, 92));
  t.write("照片/2016/IMG_20160501_090000.jpg", scenePhoto(1, 320, 240, 92));
  t.write("照片/微信/mmexport1423456789012.jpg", scenePhoto(0, 160, 120, 72));
  t.write("照片/微信/mmexport1423456789099.jpg", scenePhoto(2, 200, 150, 75));
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album"), "-quiet"};
  auto sameAsFresh = [&](const char* when) {
    platform::ProcessResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const AlbumFiles rerun = albumFiles(t.at("album"), r.output);
    ASSERT_TRUE(platform::removeAll(t.at("fresh")).isOk());
    platform::ProcessResult f = run({"-in", t.at("照片"), "-out", t.at("fresh"), "-quiet"});
    ASSERT_EQ(f.exitCode, 0) << f.output;
    const AlbumFiles fresh = albumFiles(t.at("fresh"), f.output);
    EXPECT_EQ(withoutOutDir(rerun.json), withoutOutDir(fresh.json)) << when;
    EXPECT_EQ(rerun.html, fresh.html) << when;
    EXPECT_EQ(rerun.thumbs, fresh.thumbs) << when;
  };
  sameAsFresh("first");
  const AlbumFiles firstAlbum = albumFiles(t.at("album"), "");
  const std::string first = contentOf(t.at("album/index.json"));
  EXPECT_NE(first.find("\"path\": \"微信/mmexport1423456789012.jpg\",\n      \"resaveOf\": \"2015/IMG_20150301_101530.jpg\""),
            std::string::npos)
      << first;

  // A larger copy, later in the scan, without a date of its own.
  t.write("照片/备份/大图.jpg", scenePhoto(0, 480, 360, 90));
  sameAsFresh("with the larger copy");
  const std::string larger = contentOf(t.at("album/index.json"));
  for (const char* resave : {"2015/IMG_20150301_101530.jpg", "微信/mmexport1423456789012.jpg"}) {
    EXPECT_NE(larger.find(std::string("\"path\": \"") + resave + "\",\n      \"resaveOf\": \"备份/大图.jpg\""),
              std::string::npos)
        << resave << "\n" << larger;
  }
  ASSERT_TRUE(platform::removeFile(t.at("照片/备份/大图.jpg")).isOk());
  sameAsFresh("the larger copy gone");
  // The album is the first one again, thumbnails and all.
  const AlbumFiles back = albumFiles(t.at("album"), "");
  EXPECT_EQ(back.json, firstAlbum.json);
  EXPECT_EQ(back.thumbs, firstAlbum.thumbs);

  // A file that was a re-save stands again: a larger copy comes that matches
  // the standing file but not it (8 levels darker, it 8 lighter), so that it
  // is numbered before a photo that moves up, and gets its thumbnail then.
  TempFolder u;
  u.write("照片/a/lighter.jpg", scenePhoto(0, 160, 120, 80, 8));
  u.write("照片/b/IMG_20160501_090000.jpg", scenePhoto(1, 320, 240, 92));
  u.write("照片/c/IMG_20150301_101530.jpg", scenePhoto(0, 320, 240, 92));
  const std::vector<std::string> uargs = {"-in", u.at("照片"), "-out", u.at("album"), "-quiet"};
  platform::ProcessResult r = run(uargs);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(contentOf(u.at("album/index.json")).find("\"resaveOf\": \"c/IMG_20150301_101530.jpg\""), std::string::npos);
  u.write("照片/d/darker.jpg", scenePhoto(0, 480, 360, 90, -8));
  r = run(uargs);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const AlbumFiles rerun = albumFiles(u.at("album"), r.output);
  platform::ProcessResult f = run({"-in", u.at("照片"), "-out", u.at("fresh"), "-quiet"});
  ASSERT_EQ(f.exitCode, 0) << f.output;
  const AlbumFiles fresh = albumFiles(u.at("fresh"), f.output);
  EXPECT_EQ(withoutOutDir(rerun.json), withoutOutDir(fresh.json));
  EXPECT_EQ(rerun.html, fresh.html);
  EXPECT_EQ(rerun.thumbs, fresh.thumbs);
  EXPECT_NE(rerun.json.find("\"path\": \"c/IMG_20150301_101530.jpg\",\n      \"resaveOf\": \"d/darker.jpg\""),
            std::string::npos)
      << rerun.json;
  EXPECT_NE(rerun.json.find("\"path\": \"a/lighter.jpg\",\n      \"name\""), std::string::npos) << rerun.json;

  // The standing file itself gone: the chat copy is the photo, dated by its file.
  ASSERT_TRUE(platform::removeFile(t.at("照片/2015/IMG_20150301_101530.jpg")).isOk());
  sameAsFresh("the standing file gone");
  const std::string alone = contentOf(t.at("album/index.json"));
  EXPECT_EQ(alone.find("resaveOf"), std::string::npos) << alone;
  EXPECT_NE(alone.find("\"path\": \"微信/mmexport1423456789012.jpg\""), std::string::npos);
}

TEST_F(Program, CopiesCountOnceForTheGroupPages) {
  // 1,101 files are above the whole page's 1,100 photos; with one a copy they are not.
  TempFolder t;
  for (int i = 1; i <= 1101; ++i) t.write(format("照片/p%04d.jpg", i), format("photo %d", i == 1101 ? 1 : i));
  platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("album"), "-nothumbs", "-quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(exists(t.at("album/groups")));
  EXPECT_NE(contentOf(t.at("album/index.json")).find("\"photos\": 1100,"), std::string::npos);
  t.write("照片/p1101.jpg", "photo 1101");
  r = run({"-in", t.at("照片"), "-out", t.at("album"), "-nothumbs", "-quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(exists(t.at("album/groups")));
}

TEST_F(Program, TheVideoShowsEachPhotoOnce) {
  TempFolder t;
  for (int i = 1; i <= 3; ++i) t.write(format("照片/IMG_2015030%d_101530.jpg", i), numbered(tinyJPEG(64, 48), i));
  t.write("照片/照片备份/IMG_20150301_101530.jpg", numbered(tinyJPEG(64, 48), 1));
  t.write("照片/新建文件夹 (2)/IMG_20150301_101530.jpg", numbered(tinyJPEG(64, 48), 1));
  // The program takes ffmpeg.exe from its working folder.
#ifdef _WIN32
  const char* name = "testprogs/fake-ffmpeg-ok.exe";
#else
  const char* name = "testprogs/fake-ffmpeg-ok";
#endif
  const std::string fake = platform::joinPath(platform::dirName(platform::executablePath()), name);
  const std::string ffmpeg = t.write("work/ffmpeg.exe", contentOf(fake));
#ifndef _WIN32
  ASSERT_EQ(chmod(ffmpeg.c_str(), 0755), 0);
#endif
  platform::ProcessResult r;
  {
    ScopedEnv log("FAKE_FFMPEG_LOG", t.at("ffmpeg.log"));
    r = run({"-in", t.at("照片"), "-out", t.at("album"), "-mp4", "2015", "-nothumbs"}, t.at("work"));
  }
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("准备导出 MP4：2015 年（3 张）\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("准备素材：3 张照片…"), std::string::npos) << r.output;
  // The frames ffmpeg was given: one a photo.
  std::set<std::string> frames;
  const std::string list = contentOf(t.at("ffmpeg.log.list"));
  for (size_t at = list.find("file '"); at != std::string::npos; at = list.find("file '", at + 1)) {
    frames.insert(list.substr(at, list.find('\n', at) - at));
  }
  EXPECT_EQ(frames.size(), 3u) << list;
}

// A lock file that is a folder or a link takes no lock: the run refuses,
// naming it, before it reads a photo.
TEST_F(Program, ALockFileThatIsNoFileStopsTheRun) {
#ifdef _WIN32
  const bool kinds[] = {false};
#else
  const bool kinds[] = {false, true};
#endif
  for (const bool link : kinds) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    TempFolder t;
    t.write("照片/a.jpg", tinyJPEG(64, 48));
    const std::string lock = platform::joinPath(t.mkdir("album"), platform::kLockFileName);
    const std::string theirs = t.write("theirs.txt", "another program's");
    if (link) {
#ifndef _WIN32
      ASSERT_EQ(symlink(theirs.c_str(), lock.c_str()), 0);
#endif
    } else {
      t.mkdir("album/" + std::string(platform::kLockFileName));
    }
    platform::ProcessResult r = run({"-in", t.at("照片"), "-out", t.at("album")});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("\n[出错] 锁文件不是普通文件，请删除或改名后再试：" + lock + "\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("扫描照片"), std::string::npos) << r.output;
    EXPECT_EQ(contentOf(theirs), "another program's");
    EXPECT_EQ(namesIn(t.at("album")), std::vector<std::string>{platform::kLockFileName});
  }
}

#ifndef _WIN32
// Every file below dir with its bytes, links as links (never followed).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    char target[4096];
    const ssize_t n = readlink(e.path.c_str(), target, sizeof target);
    out[e.path.substr(dir.size())] = n >= 0 ? "-> " + std::string(target, static_cast<size_t>(n))
                                            : e.isDir ? "(folder)" : contentOf(e.path);
    return platform::WalkAction::Continue;
  });
  return out;
}

// A link under one of the program's names, to a folder of someone else's
// that looks like an album: the runs after it write, rename and remove
// nothing there, and still leave a whole album.
TEST_F(Program, LinksUnderTheProgramsNamesAreNeverFollowed) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in the album -> below "other"
    std::vector<std::pair<std::string, std::string>> files;  // written into the album first
  };
  const std::string stage1 = std::string(kStagePrefix) + "1", old7 = std::string(kParkedPrefix) + "7";
  const std::string record4 = "orlavo-switch 1\nstage " + stage1 + "\nparked " + old7 + "\nend\n";
  const Case cases[] = {
      {"a stage", {{stage1, ""}}, {}},
      {"a parked album named by a record", {{old7, ""}}, {{"Orlavo.switch", record4}}},
      {"a parked album", {{std::string(kParkedPrefix) + "1", ""}}, {}},
      // (the name of a.jpg's thumbnail, once the first run has made it)
      {"a thumbnail in a stage", {{stage1 + "/@thumb", "thumbs/thumb_0001.jpg"}},
       {{stage1 + "/" + kFolderMarkName, ""}, {stage1 + "/journal", ""}}},
      {"the thumbs folder", {{"thumbs", "thumbs"}}, {}},
      {"the page", {{"recollect.html", "recollect.html"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    t.write("照片/a.jpg", tinyJPEG(64, 48));
    t.write("other/journal", "theirs");
    t.write("other/recollect.html", "their page");
    t.write("other/index.json", "their index");
    t.write("other/.orlavo-folder", "");
    t.write("other/thumbs/thumb_0001.jpg", "their picture");
    t.write("other/thumbs/.orlavo-thumbs", "their list");
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
    ASSERT_EQ(run(args).exitCode, 0);
    for (const auto& f : c.files) t.write("album/" + f.first, f.second);
    for (const auto& l : c.links) {
      std::string rel = l.first;
      if (rel.find("@thumb") != std::string::npos) rel.replace(rel.find("@thumb"), 6, thumbOf(t.at("album"), "a.jpg"));
      const std::string at = t.at("album/" + rel);
      platform::removeAll(at);
      platform::makeDirs(platform::dirName(at));
      ASSERT_EQ(symlink(t.at("other/" + l.second).c_str(), at.c_str()), 0) << at;
    }
    const auto theirs = snapshot(t.at("other"));
    t.write("照片/b.jpg", tinyJPEG(48, 64));
    for (int k = 0; k < 2; ++k) {
      platform::ProcessResult r = run(args);
      EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    EXPECT_EQ(snapshot(t.at("other")), theirs);
    EXPECT_EQ(thumbsNamedIn(contentOf(t.at("album/recollect.html"))).size(), 2u);
  }
}
#endif

}  // namespace
