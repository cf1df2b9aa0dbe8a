#include "main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "albumstate.h"
#include "platform.h"
#include "render.h"
#include "testutil.h"
#include "text.h"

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

struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  bool help;
  std::string errorLine;
  Options want;
};

TEST(ParseOptions, Cases) {
  auto opts = [](std::string in, std::string out, std::string mp4, bool nothumbs, bool open, bool quiet,
                 bool version, std::vector<std::string> positional) {
    Options o;
    o.in = in, o.out = out, o.mp4 = mp4;
    o.nothumbs = nothumbs, o.open = open, o.quiet = quiet, o.version = version;
    o.positional = positional;
    return o;
  };
  const Options none;
  const ParseCase cases[] = {
      {{}, true, false, "", none},
      {{"-in", "D:\\照片", "--out=x"}, true, false, "", opts("D:\\照片", "x", "", false, false, false, false, {})},
      {{"-in=a", "-in", "b"}, true, false, "", opts("b", "", "", false, false, false, false, {})},
      {{"-in="}, true, false, "", none},
      {{"-mp4", "-quiet"}, true, false, "", opts("", "", "-quiet", false, false, false, false, {})},
      {{"-quiet", "-nothumbs=T", "-open=0", "--version=True"}, true, false, "",
       opts("", "", "", true, false, true, true, {})},
      {{"照片", "-quiet"}, true, false, "", opts("", "", "", false, false, false, false, {"照片", "-quiet"})},
      {{"-quiet", "-", "-open"}, true, false, "", opts("", "", "", false, false, true, false, {"-", "-open"})},
      {{"--", "-open", "x"}, true, false, "", opts("", "", "", false, false, false, false, {"-open", "x"})},
      {{"-quiet", "yes"}, true, false, "", opts("", "", "", false, false, true, false, {"yes"})},
      {{"-bogus"}, false, false, "flag provided but not defined: -bogus", none},
      {{"--bogus=1"}, false, false, "flag provided but not defined: -bogus", none},
      {{"-out"}, false, false, "flag needs an argument: -out", none},
      {{"-quiet=yes"}, false, false, "invalid boolean value \"yes\" for -quiet: parse error", none},
      {{"-open="}, false, false, "invalid boolean value \"\" for -open: parse error", none},
      {{"---x"}, false, false, "bad flag syntax: ---x", none},
      {{"-=x"}, false, false, "bad flag syntax: -=x", none},
      {{"-h"}, false, true, "", none},
      {{"--help", "-bogus"}, false, true, "", none},
  };
  for (const ParseCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    ParsedOptions r = parseOptions(c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.help, c.help);
    EXPECT_EQ(r.errorLine, c.errorLine);
    if (!c.ok) continue;
    EXPECT_EQ(r.options.in, c.want.in);
    EXPECT_EQ(r.options.out, c.want.out);
    EXPECT_EQ(r.options.mp4, c.want.mp4);
    EXPECT_EQ(r.options.nothumbs, c.want.nothumbs);
    EXPECT_EQ(r.options.open, c.want.open);
    EXPECT_EQ(r.options.quiet, c.want.quiet);
    EXPECT_EQ(r.options.version, c.want.version);
    EXPECT_EQ(r.options.positional, c.want.positional);
  }
}

TEST(Usage, ListsOptionsAlphabeticallyWithHelp) {
  const std::string u = usageText();
  EXPECT_TRUE(startsWith(u, "Orlavo XP 精简版 1.0.0 —— 老照片整理成 IE8 可看的回忆相册\n\n用法：\n"
                            "  orlavo-xp.exe                        双击运行，弹文件夹选择框\n"
                            "  orlavo-xp.exe -in D:\\照片 -out D:\\相册\n\n参数：\n"
                            "  -in string\n    \t输入照片文件夹（不填则弹窗选择）\n"
                            "  -mp4 string\n"));
  EXPECT_TRUE(endsWith(u, "  -quiet\n    \t安静模式：只输出关键信息\n  -version\n    \t显示版本信息后退出\n"));
  EXPECT_NE(u.find("  -out string\n    \t输出文件夹（默认：exe 同目录\\回忆相册）\n"), std::string::npos);
}

TEST(HumanSize, Boundaries) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.00 MB"},       {5 * 1048576LL + 5243, "5.01 MB"},
      {3LL << 32, "12288.00 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanSize(c.bytes), c.want) << c.bytes;
}

// The lines the two progress displays write over a run of n files.
std::string loadLines(int n, bool quiet, const std::string& name = "a.jpg") {
  std::string all;
  for (int i = 1; i <= n; ++i) all += loadProgressText(i, n, name, quiet);
  return all;
}
std::string thumbLines(int n, bool quiet) {
  std::string all;
  for (int i = 1; i <= n; ++i) all += thumbProgressText(i, n, quiet);
  return all;
}

TEST(Progress, ThrottledAndClosedByLineFeed) {
  EXPECT_EQ(loadLines(25, false), "\r  20 / 25  a.jpg\r  25 / 25  a.jpg\n");
  EXPECT_EQ(thumbLines(25, false), "\r  10 / 25\r  20 / 25\r  25 / 25\n");
  EXPECT_EQ(loadLines(20, false), "\r  20 / 20  a.jpg\n");
  EXPECT_EQ(loadLines(1, false), "\r  1 / 1  a.jpg\n");
  EXPECT_EQ(loadLines(25, true), "");
  EXPECT_EQ(thumbLines(25, true), "");
}

TEST(Progress, LongNamesCutAtFortyCharacters) {
  const std::string forty(40, 'x');
  EXPECT_EQ(loadProgressText(1, 1, forty, false), "\r  1 / 1  " + forty + "\n");
  EXPECT_EQ(loadProgressText(1, 1, forty + "y", false), "\r  1 / 1  " + std::string(39, 'x') + "…\n");
  // 20 Chinese characters are 60 bytes but not more than 40 characters.
  std::string chinese;
  for (int i = 0; i < 20; ++i) chinese += "照";
  EXPECT_EQ(loadProgressText(1, 1, chinese, false), "\r  1 / 1  " + chinese + "\n");
  std::string longChinese;
  for (int i = 0; i < 41; ++i) longChinese += "照";
  std::string cut;
  for (int i = 0; i < 39; ++i) cut += "照";
  EXPECT_EQ(loadProgressText(1, 1, longChinese, false), "\r  1 / 1  " + cut + "…\n");
}

TEST(Progress, ThumbnailFailuresSayWhetherPhotosAreDamagedOrThumbnailsUnwritten) {
  auto text = [](int notDecoded, int notWritten, const std::string& error) {
    ThumbReport r;
    r.notDecoded = notDecoded;
    r.notWritten = notWritten;
    r.writeError = error;
    return thumbFailureText(r);
  };
  const std::string damaged = "\n  有 2 张无法生成缩略图（文件损坏或不是标准 JPEG），页面会直接引用原图\n";
  const std::string unwritten = "\n  有 3 张缩略图无法写入，页面会直接引用原图：write: No space left on device\n";
  EXPECT_EQ(text(0, 0, ""), "");
  EXPECT_EQ(text(2, 0, ""), damaged);
  EXPECT_EQ(text(0, 3, "write: No space left on device"), unwritten);
  EXPECT_EQ(text(2, 3, "write: No space left on device"), damaged + unwritten);
}

// ---- The program as a user runs it ---------------------------------------------

std::string exe() {
  const char* e = std::getenv("ORLAVO_EXE");
  return e ? e : "";
}

// A small baseline JPEG of solid colour, without EXIF.
std::string tinyJPEG(int w, int h) {
  return testJPEG(w, h, [](int, int) { return std::array<uint8_t, 3>{120, 120, 120}; });
}

platform::ProcessResult run(const std::vector<std::string>& args, const std::string& workDir = ".") {
  return platform::runProcess(exe(), args, workDir, 60);
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> all;
  platform::walkTree(root, [&](const platform::WalkEntry& e) {
    all.push_back(e.path);
    return platform::WalkAction::Continue;
  });
  return all;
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
  std::vector<std::string> want = {t.at("album"), t.at("empty"), t.at("empty/notes.txt"), t.at("photo.jpg")};
#ifndef _WIN32
  want.insert(want.begin() + 1, platform::joinPath(t.at("album"), platform::kLockFileName));
#endif
  std::vector<std::string> got = listTree(t.path());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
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
  for (int i = 1; i <= 25; ++i) t.write(format("照片/2015年3月/p%02d.jpg", i), tinyJPEG(64, 48));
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
  EXPECT_NE(o.find("生成缩略图（IE8 加载更快）…\n\r  10 / 25\r  20 / 25\r  25 / 25\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\n整理结果：1 年 / 1 个月 / 0 个地点 / "), std::string::npos) << o;
  EXPECT_NE(o.find("  时间来源：EXIF 0 张，文件名 0 张，目录名 25 张，文件时间 0 张\n"), std::string::npos) << o;
  EXPECT_NE(o.find("  带 GPS：0 张（没有 GPS 的 25 张只出现在年份视图）\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\n已生成：\n  " + platform::joinPath(out, "recollect.html") + "  ("), std::string::npos) << o;
  EXPECT_NE(o.find("  " + platform::joinPath(out, "thumbs") + platform::kSeparator + "  (25 张缩略图)\n"), std::string::npos) << o;
  EXPECT_NE(o.find("相册页面：" + platform::joinPath(out, "recollect.html") + "\n"), std::string::npos) << o;
  // No dialogs in a command-line run.
  EXPECT_EQ(o.find("=============================================="), std::string::npos);
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(platform::joinPath(out, "thumbs/thumb_0025.jpg"), &info).isOk());
  EXPECT_TRUE(platform::statPath(platform::joinPath(out, "index.json"), &info).isOk());

  // Quiet: no progress displays, but the empty line after loading stays.
  r = run({"-in", t.at("照片"), "-out", out, "-quiet", "-nothumbs"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("读取拍摄时间 / GPS / 相机型号…\n\n\n整理结果："), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("生成缩略图"), std::string::npos);
  EXPECT_EQ(r.output.find("张缩略图)"), std::string::npos);
  // -nothumbs leaves the earlier thumbnails alone.
  EXPECT_TRUE(platform::statPath(platform::joinPath(out, "thumbs/thumb_0025.jpg"), &info).isOk());
}

TEST_F(Program, ThumbnailsThatCannotBeWrittenAndAFileNamedThumbs) {
  TempFolder t;
  t.write("照片/a.jpg", tinyJPEG(64, 48));
  t.write("照片/b.jpg", tinyJPEG(48, 64));
  // The first thumbnail cannot be written, and the photo is not called damaged.
  platform::ProcessResult r;
  {
    ScopedEnv fault("ORLAVO_FAULT", "fail:1:create:thumb_0001.jpg");
    r = run({"-in", t.at("照片"), "-out", t.at("album")});
  }
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("\n  有 1 张缩略图无法写入，页面会直接引用原图："), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("无法生成缩略图"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(1 张缩略图)"), std::string::npos) << r.output;

  // A file of the user's named thumbs stays; the page shows the photos themselves.
  t.write("other/thumbs", "a user's notes");
  r = run({"-in", t.at("照片"), "-out", t.at("other")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("无法创建缩略图目录，将直接引用原图："), std::string::npos) << r.output;
  std::string notes, page;
  ASSERT_TRUE(platform::readFile(t.at("other/thumbs"), &notes).isOk());
  EXPECT_EQ(notes, "a user's notes");
  ASSERT_TRUE(platform::readFile(t.at("other/recollect.html"), &page).isOk());
  EXPECT_EQ(page.find("src=\"thumbs/"), std::string::npos);
  EXPECT_NE(page.find("a.jpg\" width="), std::string::npos);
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
    EXPECT_NE(html.find("<a href=\"" + c.url + "\" target=\"_blank\""), std::string::npos);
    EXPECT_NE(html.find("<img src=\"" + c.url + "\" "), std::string::npos);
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
  t.write("album/shot:1.jpg", tinyJPEG(64, 48));
  ASSERT_EQ(mkfifo(t.at("album/x.jpg").c_str(), 0644), 0);
  platform::ProcessResult r =
      platform::runProcess(exe(), {"-in", t.at("album"), "-out", t.at("album"), "-nothumbs"}, ".", 30);
  ASSERT_FALSE(r.timedOut) << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("找到 2 张 JPEG 照片"), std::string::npos) << r.output;
  const std::string html = contentOf(t.at("album/recollect.html"));
  EXPECT_NE(html.find("<a href=\"./javascript:alert%281%29/p.jpg\""), std::string::npos);
  EXPECT_NE(html.find("<img src=\"./shot:1.jpg\""), std::string::npos);
  EXPECT_EQ(html.find("=\"javascript:"), std::string::npos);
  EXPECT_EQ(html.find("=\"shot:"), std::string::npos);
}
#endif

#ifdef _WIN32
TEST_F(Program, PhotosNamedLikeDevicesAreReadAsFiles) {
  TempFolder t;
  const std::string dir = t.mkdir("照片");
  for (const char* name : {"com1.jpg", "aux .jpg", "nul.jpg", "con.jpeg"}) {
    // Only the \\?\ form makes such a file whatever the code that writes it.
    ASSERT_TRUE(platform::writeFile("\\\\?\\" + platform::joinPath(dir, name), tinyJPEG(64, 48)).isOk()) << name;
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

// ---- Re-runs ------------------------------------------------------------------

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
};

AlbumFiles albumFiles(const std::string& out, const std::string& console) {
  AlbumFiles a;
  platform::readFile(platform::joinPath(out, "index.json"), &a.json);
  const size_t at = a.json.find("  \"generatedAt\": ");
  if (at != std::string::npos) a.json.erase(at, a.json.find('\n', at) - at);
  platform::readFile(platform::joinPath(out, "recollect.html"), &a.html);
  a.html = maskNumbersAfter(a.html, "生成于 ");
  a.console = maskNumbersAfter(maskNumbersAfter(console, "（耗时 "), "用时 ");
  platform::walkTree(platform::joinPath(out, "thumbs"), [&](const platform::WalkEntry& e) {
    platform::readFile(e.path, &a.thumbs[e.name]);
    return platform::WalkAction::Continue;
  });
  return a;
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
  const std::string memory = std::string("album/thumbs/") + kThumbMemoryName;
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
       allBut({"2020/g.jpg"})},
      {"one rewritten keeping size, time and its first 4 KiB but not orientation",
       [&](TempFolder& t) { sameSizeAndTime(t, "照片/2021/h.jpg", withLateOrientation(noisy, 3)); },
       allBut({"2021/h.jpg"})},
      {"one edited in its last 4 KiB keeping size and time",
       [&](TempFolder& t) {
         std::string bytes = withLateOrientation(noisy, 6);
         bytes[bytes.size() - 40] = static_cast<char>(bytes[bytes.size() - 40] ^ 0x10);
         sameSizeAndTime(t, "照片/2021/h.jpg", bytes);
       },
       allBut({"2021/h.jpg"})},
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
       allBut({"2019/a.jpg", "2019/b.jpg"})},
      {"a thumbnail deleted by hand", [](TempFolder& t) { platform::removeFile(t.at("album/thumbs/thumb_0005.jpg")); },
       allBut({"2020/e.jpg"})},
      // As a run cut short in the middle of writing it leaves it.
      {"a thumbnail cut short",
       [](TempFolder& t) {
         std::string bytes;
         platform::readFile(t.at("album/thumbs/thumb_0002.jpg"), &bytes);
         platform::writeFile(t.at("album/thumbs/thumb_0002.jpg"), bytes.substr(0, bytes.size() / 2));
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    for (const auto& f : start) {
      t.write("照片/" + f.first, f.second);
      setFileTime(t.at("照片/" + f.first), kOld + 3600);
    }
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
    ASSERT_EQ(run(args).exitCode, 0);
    platform::walkTree(t.at("album/thumbs"), [&](const platform::WalkEntry& e) {
      if (startsWith(e.name, "thumb_")) setFileTime(e.path, kOld);
      return platform::WalkAction::Continue;
    });
    c.change(t);
    platform::ProcessResult again = run(args);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const AlbumFiles reRun = albumFiles(t.at("album"), again.output);

    // Which thumbnails were kept: those that still have run 1's time, under
    // the numbers of this run (the photos in path order).
    std::vector<std::string> photos;
    platform::walkTree(t.at("照片"), [&](const platform::WalkEntry& e) {
      if (!e.isDir) photos.push_back(e.path.substr(t.at("照片").size() + 1));
      return platform::WalkAction::Continue;
    });
    std::sort(photos.begin(), photos.end());
    std::set<std::string> kept;
    for (size_t k = 0; k < photos.size(); ++k) {
      platform::FileInfo info;
      const std::string thumb = t.at("album/" + thumbRelName(static_cast<int>(k) + 1));
      std::string rel = photos[k];
      std::replace(rel.begin(), rel.end(), platform::kSeparator, '/');
      if (platform::statPath(thumb, &info).isOk() && info.mtime == kOld) kept.insert(rel);
    }
    EXPECT_EQ(kept, c.kept);

    platform::removeAll(t.at("album"));
    platform::ProcessResult fresh = run(args);
    ASSERT_EQ(fresh.exitCode, 0);
    const AlbumFiles first = albumFiles(t.at("album"), fresh.output);
    EXPECT_EQ(reRun.json, first.json);
    EXPECT_EQ(reRun.html, first.html);
    EXPECT_EQ(reRun.console, first.console);
    EXPECT_EQ(reRun.thumbs.size(), first.thumbs.size());
    for (const auto& f : first.thumbs) {
      auto it = reRun.thumbs.find(f.first);
      EXPECT_TRUE(it != reRun.thumbs.end() && it->second == f.second) << f.first;
    }
  }
}

// An album above the threshold of group pages: the run writes them beside the
// page, a re-run the same bytes; once the album is small again they go.
TEST_F(Program, GroupPagesOfALargeAlbumComeAndGo) {
  const int64_t kTime = 992563200;  // 2001-06-15 00:00 UTC: one year in any zone, no festival
  const int n = kGroupPagesAbove + 1;
  TempFolder t;
  const std::string jpeg = tinyJPEG(64, 48);
  for (int i = 0; i < n; ++i) {
    const std::string rel = format("照片/p%04d.jpg", i);
    t.write(rel, jpeg);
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

  ASSERT_EQ(run(args).exitCode, 0);
  for (const std::string& p : pages) EXPECT_EQ(contentOf(t.at("album/groups/" + p)), before[p]) << p;

  // Small again: the pages go, a file of the user's stays, and with it the folder.
  platform::removeFile(t.at("照片/p0000.jpg"));
  t.write("album/groups/notes.txt", "mine");
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_EQ(namesIn(t.at("album/groups")), (std::vector<std::string>{kGroupsMarkName, "notes.txt"}));
  EXPECT_EQ(contentOf(t.at("album/recollect.html")).find("groups/"), std::string::npos);
  // Large once more: the folder kept for the user's file takes the pages again.
  t.write("照片/p0000.jpg", jpeg);
  setFileTime(t.at("照片/p0000.jpg"), kTime);
  r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(namesIn(t.at("album/groups")).size(), 5u);
  EXPECT_EQ(contentOf(t.at("album/groups/notes.txt")), "mine");
  platform::removeFile(t.at("照片/p0000.jpg"));
  platform::removeFile(t.at("album/groups/notes.txt"));
  ASSERT_EQ(run(args).exitCode, 0);
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(t.at("album/groups"), &info).failed());
}

// ---- A run cut short at any point ---------------------------------------------------

// Every file below dir (paths relative to it, '/' separators) with its bytes;
// the page and the index without the times they were written.
std::map<std::string, std::string> treeOf(const std::string& dir, bool masked = true) {
  std::map<std::string, std::string> out;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    if (e.isDir || e.name == platform::kLockFileName) return platform::WalkAction::Continue;
    std::string rel = e.path.substr(dir.size() + 1);
    std::replace(rel.begin(), rel.end(), platform::kSeparator, '/');
    out[rel] = contentOf(e.path);
    return platform::WalkAction::Continue;
  });
  if (!masked) return out;
  const AlbumFiles album = albumFiles(dir, "");
  if (out.count("index.json")) out["index.json"] = album.json;
  if (out.count("recollect.html")) out["recollect.html"] = album.html;
  return out;
}

// The thumbnails a page or index names.
std::set<std::string> thumbsNamedIn(const std::string& text) {
  std::set<std::string> names;
  for (size_t at = text.find("thumbs/thumb_"); at != std::string::npos; at = text.find("thumbs/thumb_", at + 1)) {
    size_t end = at + 13;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (text.compare(end, 4, ".jpg") == 0) names.insert(text.substr(at, end + 4 - at));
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

// A re-run that adds, removes and renames photos, failed or ended at each of
// its file operations in turn. After each: the old album whole or the new one
// (for an end inside the switch, the next start finishes it), and the run
// after that leaves exactly what a fresh run leaves.
TEST_F(Program, AReRunCutShortAtAnyOperationLeavesOneWholeAlbum) {
  TempFolder t;
  auto picture = [](int w, int h, uint8_t shade) {
    return testJPEG(w, h, [shade](int x, int y) {
      return std::array<uint8_t, 3>{shade, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3)};
    });
  };
  t.write("照片/a.jpg", picture(60, 40, 10));
  t.write("照片/c.jpg", picture(40, 60, 60));
  t.write("照片/d.jpg", picture(50, 50, 110));
  t.write("照片/f.jpg", picture(70, 30, 160));
  const std::string out = t.at("album");
  const std::vector<std::string> args = {"-in", t.at("照片"), "-out", out};
  ASSERT_EQ(run(args).exitCode, 0);
  const std::map<std::string, std::string> before = treeOf(out), files = treeOf(out, false);
  ASSERT_EQ(thumbsNamedIn(before.at("recollect.html")).size(), 4u);

  // b takes number 2 (c moves to 3), d goes, f becomes e.
  t.write("照片/b.jpg", picture(30, 30, 210));
  platform::removeFile(t.at("照片/d.jpg"));
  platform::renamePath(t.at("照片/f.jpg"), t.at("照片/e.jpg"));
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
      if (exists(platform::joinPath(out, kSwitchRecordName))) {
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

// ---- Writing the album files ------------------------------------------------------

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
  for (const std::string entry : {"thumbs", "index.json", "recollect.html"}) {
    SCOPED_TRACE(entry);
    TempFolder t;
    t.write("照片/b.jpg", tinyJPEG(64, 48));
    const std::vector<std::string> args = {"-in", t.at("照片"), "-out", t.at("album")};
    ASSERT_EQ(run(args).exitCode, 0);
    const std::string page = contentOf(t.at("album/recollect.html")), index = contentOf(t.at("album/index.json"));
    const std::string thumb = contentOf(t.at("album/thumbs/thumb_0001.jpg"));
    t.write("照片/a.jpg", tinyJPEG(48, 64));
    platform::ProcessResult r;
    {
      ScopedEnv fault("ORLAVO_FAULT", "fail:1:rename:" + t.at("album/" + entry));
      r = run(args);
    }
    EXPECT_EQ(r.exitCode, 2) << r.output;
    const std::string file = entry == "index.json" ? entry : "recollect.html";
    EXPECT_NE(r.output.find("\n[出错] 生成 " + file + " 失败：rename " + t.at("album/" + entry) + ": injected fault\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(contentOf(t.at("album/recollect.html")) == page);
    EXPECT_TRUE(contentOf(t.at("album/index.json")) == index);
    EXPECT_TRUE(contentOf(t.at("album/thumbs/thumb_0001.jpg")) == thumb);
    // Beside it, the thumbnails of this run, for the next.
    EXPECT_EQ(namesIn(t.at("album")),
              albumFiles({std::string(kStagePrefix) + "1", "index.json", "recollect.html", "thumbs"}));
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
  EXPECT_TRUE(exists(platform::joinPath(out, "thumbs/thumb_0001.jpg")));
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
      ScopedEnv fault("ORLAVO_FAULT", std::string(mode) + ":1:create:.orlavo-thumbs");
      r = run(args);
    }
    ASSERT_NE(r.exitCode, 0);
    EXPECT_EQ(r.output.find("已生成"), std::string::npos) << r.output;
    const std::string staged = "照片/相册/" + std::string(kStagePrefix) + "1/thumbs/";
    for (const char* name : {"thumb_0001.jpg", "thumb_0002.jpg"}) {
      ASSERT_TRUE(setFileTime(t.at(staged + name), 978307200)) << name;
    }
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("找到 2 张 JPEG 照片"), std::string::npos) << r.output;
    for (const char* name : {"thumb_0001.jpg", "thumb_0002.jpg"}) {
      platform::FileInfo info;
      ASSERT_TRUE(platform::statPath(t.at(std::string("照片/相册/thumbs/") + name), &info).isOk());
      EXPECT_EQ(info.mtime, 978307200) << name << " made before the cut was made again";
    }
    EXPECT_EQ(namesIn(t.at("照片/相册")), albumFiles({"index.json", "recollect.html", "thumbs"}));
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
  for (const std::string& name : namesIn(t.at("album/thumbs"))) thumbs[name] = contentOf(t.at("album/thumbs/" + name));
  ASSERT_EQ(thumbs.size(), 3u);  // two thumbnails and the list of them
  ASSERT_GT(page.size(), 4096u);  // the limit below cuts it

  // A photo before the others: every number moves.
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
  EXPECT_EQ(namesIn(t.at("album/thumbs")).size(), thumbs.size());
  const std::string stage = std::string(kStagePrefix) + "1";
  EXPECT_EQ(namesIn(t.at("album")), albumFiles({stage, "index.json", "recollect.html", "thumbs"}));

  // The thumbnails made before the disk filled up are not made again once
  // there is room: the next run takes them (the time marks them).
  std::vector<std::string> staged;
  for (const std::string& name : namesIn(t.at("album/" + stage + "/thumbs"))) {
    if (isThumbFileName(name)) staged.push_back(name);
  }
  ASSERT_EQ(staged, (std::vector<std::string>{"thumb_0001.jpg", "thumb_0002.jpg", "thumb_0003.jpg"}));
  for (const std::string& name : staged) setFileTime(t.at("album/" + stage + "/thumbs/" + name), 978307200);
  r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& name : staged) {
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(t.at("album/thumbs/" + name), &info).isOk());
    EXPECT_EQ(info.mtime, 978307200) << name << " was made again";
  }
  EXPECT_EQ(namesIn(t.at("album")), albumFiles({"index.json", "recollect.html", "thumbs"}));
}

// ---- Output closed early, ended by a signal --------------------------------------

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

}  // namespace
