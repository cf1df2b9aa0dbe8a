/*
 * Checks the video export from its text helpers up to a real encoding. Most tests run small helper
 * programs from a "testprogs" folder in place of ffmpeg; these log their command line and either
 * write a predictable file or fail in one particular way. The Export fixture gives each test its
 * own temporary root, photos and progress log, so a test can compare the exact messages, the
 * number of ffmpeg runs, the bytes of the result and whether a staging folder stayed behind. Other
 * tests exercise platform::runProcess directly, because runFFmpeg relies on its error texts, its
 * time limit and its handling of arguments. The last test uses an installed ffmpeg and is skipped
 * without one.
 */
#include "video.h"

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filecopy.h"
#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"
#include "text.h"
#include "thumbs.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Lets the tests name a helper program the same way on each system.
const char kExeSuffix[] = ".exe";
#else
const char kExeSuffix[] = "";
#endif

// Looks beside the test executable, so the tests do not depend on the folder they are started
// from.
std::string testProg(const std::string& name) {
  std::string dir = platform::joinPath(platform::dirName(platform::executablePath()), "testprogs");
  return platform::joinPath(dir, name + kExeSuffix);
}

// Splits at blanks so that an expected command line can be written as one string. This works
// because none of the expected arguments holds a blank.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// n counts copies, not bytes: 26 copies of a three-byte character are 78 bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A file that was merely written has no execute permission on Unix systems, where running it needs
// one.
void makeExecutable(const std::string& path) {
#ifndef _WIN32
  chmod(path.c_str(), 0755);
#else
  (void)path;
#endif
}

}  // namespace

// Command lines.

TEST(BuildFFmpegArgs, TheThreeAttemptsWithDefaultOptions) {
  // Size and rate are the options that reach the command line. The seconds go into the concat
  // list, and the output is out.mp4 whatever OutPath says.
  videoOptions opt;
  opt.Width = 640;
  opt.Height = 480;
  opt.FPS = 25;
  const std::string first =
      "-y -hide_banner -loglevel error -f concat -safe 0 -i list.txt -f lavfi -i anullsrc=r=44100:cl=stereo "
      "-vf scale=640:480:force_original_aspect_ratio=decrease:in_range=full:out_range=limited,"
      "pad=640:480:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p -r 25 -c:v libx264 -profile:v baseline "
      "-level 3.0 -preset veryfast -crf 24 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest -color_range tv "
      "-movflags +faststart out.mp4";
  const std::string second =
      "-y -hide_banner -loglevel error -f concat -safe 0 -i list.txt -f lavfi -i anullsrc=r=44100:cl=stereo "
      "-vf scale=640:480:force_original_aspect_ratio=decrease,"
      "pad=640:480:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p -r 25 -c:v libx264 -profile:v baseline "
      "-level 3.0 -preset veryfast -crf 24 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "
      "-movflags +faststart out.mp4";
  const std::string third =
      "-y -hide_banner -loglevel error -f concat -safe 0 -i list.txt "
      "-vf scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2,setsar=1,"
      "format=yuv420p -r 25 -c:v mpeg4 -q:v 4 -pix_fmt yuv420p -an -movflags +faststart out.mp4";
  const std::vector<videoAttempt>& attempts = videoAttempts();
  // An assertion that ends the test, since the lines below index the attempts.
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[0]), words(first));
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[1]), words(second));
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[2]), words(third));
  // The counts follow from the flags: without range conversion "-color_range tv" goes, which makes
  // 38 of 40, while the change inside the filter leaves its single argument single.
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[0]).size(), 40u);
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[1]).size(), 38u);
  EXPECT_EQ(buildFFmpegArgs(opt, attempts[2]).size(), 24u);
  EXPECT_EQ(attempts[0].label, "640x480 / h264 baseline + AAC");
  EXPECT_EQ(attempts[1].label, "640x480 / h264 baseline + AAC（兼容色域）");
  EXPECT_EQ(attempts[2].label, "640x480 / mpeg4（兼容模式）");
}

// Covers combinations that videoAttempts() does not contain, to show that encoder, sound and range
// are decided independently of each other.
TEST(BuildFFmpegArgs, SizeRateAndEncoderChoice) {
  videoOptions opt;
  opt.Width = 320;
  opt.Height = 240;
  opt.FPS = 10;
  // Only exactly "libx264" selects H.264; audio and range flags work with either.
  std::vector<std::string> args = buildFFmpegArgs(opt, {"LIBX264", true, true, ""});
  EXPECT_EQ(args, words("-y -hide_banner -loglevel error -f concat -safe 0 -i list.txt -f lavfi -i "
                        "anullsrc=r=44100:cl=stereo -vf scale=320:240:force_original_aspect_ratio=decrease:in_range="
                        "full:out_range=limited,pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p -r 10 "
                        "-c:v mpeg4 -q:v 4 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest -color_range tv "
                        "-movflags +faststart out.mp4"));
  // Without sound the silent input and -shortest must go together: -shortest exists to end that
  // endless input.
  args = buildFFmpegArgs(opt, {"libx264", false, false, ""});
  EXPECT_THAT(args, ::testing::Contains("-an"));
  EXPECT_THAT(args, ::testing::Not(::testing::Contains("lavfi")));
  EXPECT_THAT(args, ::testing::Not(::testing::Contains("-shortest")));
  EXPECT_THAT(args, ::testing::Contains("libx264"));
}

// The values sit on both sides of each change of unit. 61000000001 also checks the zero padding,
// since its single nanosecond needs nine digits after the point.
TEST(FormatDuration, CompactHoursMinutesSeconds) {
  const std::pair<int64_t, const char*> cases[] = {
      {kVideoTimeoutNs, "15m0s"},       {0, "0s"},
      {300000000, "300ms"},             {1500000000, "1.5s"},
      {60000000000LL, "1m0s"},          {3600000000000LL, "1h0m0s"},
      {7384500000000LL, "2h3m4.5s"},    {1500, "1.5µs"},
      {999, "999ns"},                   {2250000, "2.25ms"},
      {-2000000000, "-2s"},             {61000000001LL, "1m1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.first), c.second) << c.first;
}

// Names and group choice.

TEST(SanitizeFileName, Table) {
  // Exactly 80 bytes, so the case with "bcd" behind it checks a cut between characters. The
  // four-byte emoji starts at bytes 76 to 79 in turn: from 76 it ends at byte 79 and stays, from
  // the later places it crosses the limit and goes.
  const std::string long80(80, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"2015 春节", "2015 春节"},
      {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"///", "___"},
      {"  / \t", "_"},
      {"   ", "相册"},
      {"", "相册"},
      {"\u3000北京\u3000", "北京"},
      {long80 + "bcd", long80},
      // The cut at 80 bytes between characters, and inside one of two, three
      // and four bytes at each place in it: what it would split is left out whole.
      {"ab" + repeat("春", 30), "ab" + repeat("春", 26)},
      {"a" + repeat("春", 30), "a" + repeat("春", 26)},
      {repeat("春", 30), repeat("春", 26)},
      {std::string(79, 'a') + "é", std::string(79, 'a')},
      {std::string(76, 'a') + "😀b", std::string(76, 'a') + "😀"},
      {std::string(77, 'a') + "😀", std::string(77, 'a')},
      {std::string(78, 'a') + "😀", std::string(78, 'a')},
      {std::string(79, 'a') + "😀", std::string(79, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeFileName(c.first), c.second) << c.first;
}

namespace {

// Builds albums with chosen group sizes without scanning any files.
struct GroupsByHand {
  Photo photo;
  Album album;
  Group* add(std::vector<Group*>& list, const std::string& id, const std::string& title, int photos) {
    Group* g = album.newGroup();
    g->ID = id;
    g->Title = title;
    // The group holds the same photo's address many times over. The choice of a group looks at the
    // count alone, so one photo is enough.
    g->Photos.assign(static_cast<size_t>(photos), &photo);
    list.push_back(g);
    return g;
  }
};

}  // namespace

// The year has 100 photos and the month 90, yet neither may win while places exist. The smaller
// place comes first in its list, so the result shows that size decides within it.
TEST(PickVideoGroup, AutomaticMode) {
  GroupsByHand a;
  a.add(a.album.YearGroups, "year-2015", "2015年", 100);
  a.add(a.album.MonthGroups, "month-2015-03", "2015年3月", 90);
  Group* small = a.add(a.album.LocGroups, "loc-shanghai", "上海", 10);
  Group* place = a.add(a.album.LocGroups, "loc-beijing", "北京", 40);
  Group* fest = a.add(a.album.FestGroups, "fest-2015-spring", "2015 春节", 40);
  for (const char* sel : {"auto", " AUTO ", "", "\tAuto\n"}) EXPECT_EQ(pickVideoGroup(a.album, sel), place) << sel;
  // Breaks the tie of 40 to 40: with 41 photos the festival wins although places are walked first.
  fest->Photos.push_back(&a.photo);
  EXPECT_EQ(pickVideoGroup(a.album, "auto"), fest);
  (void)small;

  // Without places and festivals: the largest year, the first among equals; never a month.
  GroupsByHand b;
  a.add(b.album.MonthGroups, "month-2016-01", "2016年1月", 50);
  a.add(b.album.YearGroups, "year-2014", "2014年", 5);
  Group* y2015 = a.add(b.album.YearGroups, "year-2015", "2015年", 9);
  a.add(b.album.YearGroups, "year-2016", "2016年", 9);
  EXPECT_EQ(pickVideoGroup(b.album, "auto"), y2015);

  // No groups at all must give null, not a crash.
  GroupsByHand empty;
  EXPECT_EQ(pickVideoGroup(empty.album, "auto"), nullptr);

  // Festivals alone still outrank a larger year.
  GroupsByHand c;
  c.add(c.album.YearGroups, "year-2015", "2015年", 50);
  Group* only = c.add(c.album.FestGroups, "fest-chunjie-2015", "2015 年 春节", 5);
  EXPECT_EQ(pickVideoGroup(c.album, "auto"), only);
}

// The keyword "2015" fits the year, the month and the festival. Year and festival hold 30 photos
// each, so the walking order decides between them.
TEST(PickVideoGroup, KeywordMode) {
  GroupsByHand a;
  Group* year = a.add(a.album.YearGroups, "year-2015", "2015年", 30);
  Group* month = a.add(a.album.MonthGroups, "month-2015-03", "2015年3月", 20);
  Group* place = a.add(a.album.LocGroups, "loc-beijing", "北京", 12);
  Group* fest = a.add(a.album.FestGroups, "fest-2015-spring", "春节 2015", 30);
  Group* latin = a.add(a.album.LocGroups, "loc-grid-1", "Ärzte Treffen", 3);
  const std::pair<const char*, const Group*> cases[] = {
      {"2015", fest},         // festival and year tie: festivals are walked first
      {" 北京 ", place},      // trimmed
      {"BEIJING", place},     // only the ID matches, any case
      {"2015年3月", month},   // months are chosen by keyword
      {"ÄRZTE", latin},       // full Unicode lower-casing
      {"nothing", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(pickVideoGroup(a.album, c.first), c.second) << c.first;
  // With 31 photos the year beats the festival's 30, even though its list is walked later.
  year->Photos.push_back(&a.photo);
  EXPECT_EQ(pickVideoGroup(a.album, "2015"), year);
}

// The program exists in all places at first. Each step removes the current winner, so the next
// place in the search order has to answer.
TEST(FindFFmpeg, ProgramFolderThenWorkingFolderThenPath) {
  TempFolder prog, work, path;
  // The PATH names a single test folder, so an ffmpeg installed on the machine cannot be found by
  // accident.
  ScopedEnv env("PATH", path.path().c_str());
  const std::string onPathExe = path.write("ffmpeg.exe", "x");
  const std::string onPath = path.write("ffmpeg", "x");
  makeExecutable(onPathExe);
  makeExecutable(onPath);
  const std::string inWork = work.write("ffmpeg.exe", "x");
  const std::string inProg = prog.write("ffmpeg.exe", "x");

  EXPECT_EQ(findFFmpegIn(prog.path(), work.path()), inProg);
  EXPECT_EQ(findFFmpegIn("", work.path()), inWork);
  platform::removeFile(inProg);
  prog.mkdir("ffmpeg.exe");  // a folder of that name is not the program
  EXPECT_EQ(findFFmpegIn(prog.path(), work.path()), inWork);
  platform::removeFile(inWork);
  EXPECT_EQ(findFFmpegIn(prog.path(), work.path()), onPathExe);
  platform::removeFile(onPathExe);
#ifndef _WIN32
  // Windows completes "ffmpeg" with the executable extensions instead.
  EXPECT_EQ(findFFmpegIn(prog.path(), ""), onPath);
#endif
  platform::removeFile(onPath);
  // With all the copies gone the answer is an empty string, the sign for "not found".
  EXPECT_EQ(findFFmpegIn(prog.path(), work.path()), "");
}

// The process runner.

TEST(RunProcess, CapturesBothStreamsInOrderAndExitCodes) {
  // The middle word goes to the error stream. Its place in the result shows that both streams
  // share one output in the order they were written.
  platform::ProcessResult r = platform::runProcess(testProg("testchild"), {"echo", "out1 ", "err1 ", "out2"}, "", 30);
  ASSERT_TRUE(r.started) << r.error.text();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.error.isOk());
  EXPECT_EQ(r.output, "out1 err1 out2");

  // A nonzero exit is an error of a process that did start. Its text is what the user sees when
  // ffmpeg prints nothing, so the wording is fixed here.
  for (int code : {1, 2, 255}) {
    r = platform::runProcess(testProg("testchild"), {"exit", std::to_string(code)}, "", 30);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.error.text(), "exit status " + std::to_string(code));
  }

  // More output than a pipe holds: read while the child runs.
  r = platform::runProcess(testProg("testchild"), {"big", "1000000"}, "", 30);
  // A runner that waited for the exit before reading would block here, with the child stuck on a
  // full pipe. The failing exit code must not cost any output either.
  EXPECT_EQ(r.output, std::string(1000000, 'z'));
  EXPECT_EQ(r.exitCode, 3);
}

TEST(RunProcess, ArgumentsWorkingFolderAndEmptyInput) {
  // Each argument would be changed by a shell or by careless quoting: a blank, a variable, a
  // wildcard, quotes, a closing backslash and an empty string. All must arrive as they are.
  const std::vector<std::string> args = {"args", "a b", "$HOME", "*", "'q'", "\"", "back\\slash\\", ""};
  platform::ProcessResult r = platform::runProcess(testProg("testchild"), args, "", 30);
  EXPECT_EQ(r.output, "[a b]\n[$HOME]\n[*]\n['q']\n[\"]\n[back\\slash\\]\n[]\n");

  TempFolder dir;
  // A blank and non-ASCII characters in the folder's name, as users' folders have them.
  const std::string sub = dir.mkdir("子 目录");
  r = platform::runProcess(testProg("testchild"), {"cwd"}, sub, 30);
  EXPECT_EQ(r.output, sub);

  // The child reaches the end of its input at once instead of waiting for the console.
  r = platform::runProcess(testProg("testchild"), {"stdin"}, "", 30);
  EXPECT_EQ(r.output, "stdin:0");
}

#ifndef _WIN32
// The child's input is empty even where ours holds bytes, and a program
// named relative to our folder is found from there, whatever the child's.
TEST(RunProcess, EmptyInputAndARelativeProgramWhateverTheChildsFolder) {
  // A pipe holding three bytes takes the place of our standard input. A child that inherited it
  // would count 3, not 0.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  ::close(p[1]);
  // Kept so that the test program gets its own input back afterwards.
  const int saved = dup(0);
  dup2(p[0], 0);
  platform::ProcessResult r = platform::runProcess(testProg("testchild"), {"stdin"}, "", 30);
  dup2(saved, 0);
  ::close(saved);
  ::close(p[0]);
  EXPECT_EQ(r.output, "stdin:0");

  TempFolder dir;
  const std::string sub = dir.mkdir("child");
  // The link makes a program that exists under "./testchild" in this folder but not in the
  // child's.
  ASSERT_EQ(symlink(testProg("testchild").c_str(), dir.at("testchild").c_str()), 0);
  std::string was;
  ASSERT_TRUE(platform::currentDir(&was).isOk());
  // The current folder belongs to the whole process, so it is changed for the one call and set
  // back before the results are looked at.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  r = platform::runProcess("./testchild", {"cwd"}, sub, 30);
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_TRUE(r.error.isOk()) << r.error.text();
  EXPECT_EQ(r.output, sub);
}
#endif

TEST(RunProcess, StartErrors) {
  TempFolder dir;
  // The error must name the program's path, since it is the user's only hint at what is missing.
  const std::string missing = dir.at("nothing-here");
  platform::ProcessResult r = platform::runProcess(missing, {}, "", 30);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.error.failed());
  EXPECT_THAT(r.error.text(), ::testing::HasSubstr(missing));
  EXPECT_TRUE(r.output.empty());

  // This file exists but is no program. That has to count as a failed start, not as a program that
  // ran and returned a code.
  const std::string text = dir.write("plain.txt", "not a program\n");
  r = platform::runProcess(text, {}, "", 30);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.error.failed());

  // The program is fine and its folder is not, so the message has to name the folder.
  r = platform::runProcess(testProg("testchild"), {"cwd"}, dir.at("no-such-folder"), 30);
  EXPECT_FALSE(r.started);
  EXPECT_THAT(r.error.text(), ::testing::HasSubstr("no-such-folder"));
  // A file where the folder should be is named as the folder.
  r = platform::runProcess(testProg("testchild"), {"cwd"}, text, 30);
  EXPECT_FALSE(r.started);
  EXPECT_THAT(r.error.text(), ::testing::HasSubstr("plain.txt"));
}

#ifndef _WIN32
TEST(RunProcess, DeathBySignal) {
  // A killed process has no exit code and reports -1. As an unsigned number that is none of the
  // loader's codes, so runFFmpeg would show the signal's text or the output.
  platform::ProcessResult r = platform::runProcess(testProg("testchild"), {"abort"}, "", 30);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.error.text(), "signal: aborted");
}
#endif

TEST(RunProcess, TimeoutKillsTheChildAndWhatItStarted) {
  TempFolder dir;
  // The file that a process started by the child would create if it outlived the time limit.
  const std::string marker = dir.at("grandchild-alive");
  const double start = platform::monotonicSeconds();
  platform::ProcessResult r = platform::runProcess(testProg("testchild"), {"spawn", marker}, "", 0.5);
  const double took = platform::monotonicSeconds() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(r.error.failed());
  // Slightly below the limit of 0.5 s, to allow for the grain of the clock.
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 1.4);  // not waiting for the grandchild that holds the pipe
  // The grandchild would have written its marker 1.5 s after the start.
  platform::runProcess(testProg("testchild"), {"sleep", "2000"}, "", 30);
  // Makes sure that the moment for writing the marker has passed; otherwise its absence would
  // prove nothing.
  EXPECT_GT(platform::monotonicSeconds() - start, 2.0);
  EXPECT_FALSE(exists(marker));
}

// runFFmpeg.

TEST(RunFFmpeg, ErrorTexts) {
  TempFolder dir;
  // runFFmpeg judges the run alone. That this program writes no video is for exportGroupMP4 to
  // notice.
  EXPECT_TRUE(runFFmpeg(testProg("fake-ffmpeg-noout"), dir.path(), {}, 0).isOk());

  // Nothing was printed, so the exit status stands alone, without the colon that introduces
  // output.
  Status s = runFFmpeg(testProg("fake-ffmpeg-silent"), dir.path(), {}, 0);
  EXPECT_EQ(s.text(), "exit status 1");

  // The text the noisy program prints. Running through the alphabet makes a tail that is off by
  // one byte show up as a difference.
  std::string body;
  for (int i = 0; i < 1990; ++i) body += static_cast<char>('A' + i % 26);
  s = runFFmpeg(testProg("fake-ffmpeg-noisy"), dir.path(), {}, 0);
  EXPECT_EQ(s.text(), "exit status 1：" + body.substr(body.size() - 500));

  // 510 bytes of three-byte characters: the last 500 would begin inside one,
  // so the tail begins at the next whole character.
  s = runFFmpeg(testProg("fake-ffmpeg-wide"), dir.path(), {}, 0);
  EXPECT_EQ(s.text(), "exit status 1：" + repeat("错", 166));

  // The limit is given in nanoseconds: 300000000 is 300 ms, and the message shows it in that short
  // form.
  s = runFFmpeg(testProg("fake-ffmpeg-hang"), dir.path(), {}, 300000000);
  EXPECT_EQ(s.text(), "导出超时（300ms），已中止");

  const std::string missing = dir.at("ffmpeg.exe");
  // The same start made directly, to learn the system's own wording. runFFmpeg has to pass it on
  // unchanged.
  platform::ProcessResult start = platform::runProcess(missing, {}, dir.path(), 1);
  s = runFFmpeg(missing, dir.path(), {}, 0);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.text(), start.error.text());
}

// No timeout given is the default one, not none: a hung ffmpeg is still
// ended. The clock runs a minute a look.
TEST(RunFFmpeg, WithoutATimeoutTheDefaultOneHolds) {
  TempFolder dir;
  double now = 1000;
  // Each look at the clock adds 60 seconds, so the default limit of 15 minutes passes within a few
  // looks and the test need not wait.
  platform::setMonotonicClock([&now] { return now += 60; });
  const Status s = runFFmpeg(testProg("fake-ffmpeg-hang"), dir.path(), {}, 0);
  // The clock refers to a local variable, so it must be taken out before that variable ends, and
  // before other tests measure time.
  platform::setMonotonicClock(nullptr);
  EXPECT_EQ(s.text(), "导出超时（15m0s），已中止");
}

// The export pipeline with stand-ins.

TEST(ConcatList, FramesDurationsAndTheLastFrameAgain) {
  // The last frame is named three more times: twice for one frame, then bare.
  const std::string close1 = "file 'f0001.jpg'\nduration 0.040\nfile 'f0001.jpg'\nduration 0.040\nfile 'f0001.jpg'\n";
  // A single photo is both first and last: one entry with its full time, then the closing three.
  EXPECT_EQ(concatList(1, 2.5, 25), "file 'f0001.jpg'\nduration 2.500\n" + close1);
  EXPECT_EQ(concatList(3, 2.5, 25),
            "file 'f0001.jpg'\nduration 2.500\nfile 'f0002.jpg'\nduration 2.500\nfile 'f0003.jpg'\n"
            "duration 2.500\nfile 'f0003.jpg'\nduration 0.040\nfile 'f0003.jpg'\nduration 0.040\nfile 'f0003.jpg'\n");
  // Durations have three decimals, so a third of a second becomes 0.333. At 10 frames per second
  // the short entries last 0.100.
  EXPECT_EQ(concatList(1, 1.0 / 3, 10),
            "file 'f0001.jpg'\nduration 0.333\nfile 'f0001.jpg'\nduration 0.100\nfile 'f0001.jpg'\nduration "
            "0.100\nfile 'f0001.jpg'\n");
  // An entry with a four-digit number takes 17 + 15 = 32 bytes, so the one for frame 10000 starts
  // at 32 * 9999. Its name is one byte longer, which is why 32 bytes end just before the line
  // break.
  EXPECT_EQ(concatList(10000, 2.5, 25).substr(32 * 9999, 32), "file 'f10000.jpg'\nduration 2.500");
}

// The stand-in programs the tests run are what this build makes.
TEST(ProgramKind, TheStandInsAreWhatThisBuildMakes) {
  std::string head;
  // Must succeed first: an empty text would also be classified as no program and hide a missing
  // helper.
  ASSERT_TRUE(platform::readFile(testProg("fake-ffmpeg-ok"), &head).isOk());
#ifdef _WIN32
  // The Windows build makes 32-bit x86 programs. Were it 64-bit, the check would refuse the
  // helpers and most export tests would fail for that reason.
  EXPECT_EQ(programKindOf(head), ProgramKind::WindowsX86);
  EXPECT_TRUE(checkFFmpegRuns(testProg("fake-ffmpeg-ok")).isOk());
#else
  // Elsewhere the same classification would refuse the system's programs, and so checkFFmpegRuns
  // does not use it there.
  EXPECT_EQ(programKindOf(head), ProgramKind::NotAProgram);
  EXPECT_TRUE(checkFFmpegRuns(testProg("fake-ffmpeg-ok")).isOk()) << "the system's own programs run";
#endif
}

namespace {

// Repeats the sentence from video.cpp, whose constant is private to that file. A change of wording
// has to be made in both.
const char kUseXPBuild[] = "请换用为这个 Windows 制作的 32 位（XP 可用）ffmpeg.exe";

}  // namespace

TEST(ProgramKind, MadeForANewerWindowsIsRefused) {
  TempFolder t;
  // The two running systems used most below. The rows pair the version a program asks for with one
  // of these or another given version.
  const WindowsVersion xp{5, 1}, seven{6, 1};
  const struct {
    const char* what;
    std::string bytes;
    WindowsVersion running;
    std::string why;  // empty: runs
  } cases[] = {
      {"XP program on XP", peForWindows(5, 1), xp, ""},
      {"NT 4 program on XP", peForWindows(4, 0), xp, ""},
      {"Vista program on XP", peForWindows(6, 0), xp, "它需要 Windows Vista 或更新的系统，本机是 Windows XP。" + std::string(kUseXPBuild)},
      {"Server 2003 program on XP", peForWindows(5, 2), xp,
       "它需要 Windows XP x64 / Server 2003 或更新的系统，本机是 Windows XP。" + std::string(kUseXPBuild)},
      {"Vista program on 7", peForWindows(6, 0), seven, ""},
      // The major version decides first: an XP build runs on every later Windows.
      {"XP program on Vista", peForWindows(5, 1), WindowsVersion{6, 0}, ""},
      {"XP program on 10", peForWindows(5, 1), WindowsVersion{10, 0}, ""},
      {"Server 2003 program on 10", peForWindows(5, 2), WindowsVersion{10, 0}, ""},
      {"Windows 10 program on 7", peForWindows(10, 0), seven, "它需要 Windows 10 或更新的系统，本机是 Windows 7。" + std::string(kUseXPBuild)},
      {"unnamed version", peForWindows(6, 4), WindowsVersion{6, 3},
       "它需要 Windows 6.4 或更新的系统，本机是 Windows 8.1。" + std::string(kUseXPBuild)},
      {"64-bit program", peHead(0x8664, 0x20B) + std::string(64, '\0'), seven, "这是 64 位程序"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each row, and its path then appears in the expected message.
    const std::string path = t.write("ffmpeg.exe", c.bytes);
    Status s = checkProgramRunsOn(path, c.running);
    if (c.why.empty()) {
      EXPECT_TRUE(s.isOk()) << c.what << ": " << s.text();
    } else {
      // The version rows end with advice and the 64-bit row does not, matching the one branch of
      // checkProgramRunsOn that adds it.
      EXPECT_EQ(s.text(), "这个 ffmpeg 无法在本系统上运行（" + path + "）：" + c.why) << c.what;
    }
  }
  // A file that cannot be read is the start's to report.
  EXPECT_TRUE(checkProgramRunsOn(t.at("missing.exe"), xp).isOk());
}

TEST(ProgramKind, TheLoadersRefusalsBecomeASentence) {
  // Unlike the check before the start, this text names no path: loaderFailureText knows the exit
  // code alone.
  const std::string lead = "这个 ffmpeg 无法在本系统上运行：";
  const struct {
    uint32_t code;
    std::string want;
  } cases[] = {
      {0xC0000135, lead + "它需要的 DLL 在这个 Windows 上没有。" + kUseXPBuild},
      {0xC0000139, lead + "它要用的 Windows 函数在这个 Windows 上没有。" + kUseXPBuild},
      {0xC000007B, lead + "它不是这个 Windows 能运行的程序。" + kUseXPBuild},
      {0, ""},
      {1, ""},
      {0xC0000005, ""},  // a crash is ffmpeg's own
  };
  // Zero, an ordinary failure and a crash must give no sentence, so that runFFmpeg reports them
  // with ffmpeg's output.
  for (const auto& c : cases) EXPECT_EQ(loaderFailureText(c.code), c.want) << c.code;
}

// The advice to use an ffmpeg made for XP is given once: by the error when
// it has it, else by the line after it.
TEST(ProgramKind, AFailedExportGivesItsAdviceOnce) {
  // Real error texts feed the first two rows instead of copies, so a changed sentence that
  // exportFailureText no longer recognises is noticed.
  TempFolder t;
  const std::string vista = t.write("ffmpeg.exe", peForWindows(6, 0));
  const std::string refused = checkProgramRunsOn(vista, WindowsVersion{5, 1}).text();
  const std::string unaffected = "  （相册本身不受影响）\n";
  const std::string advice = "  （相册本身不受影响；可换一个 XP 兼容的 32 位 ffmpeg 再试）\n";
  const struct {
    std::string error, next;
  } cases[] = {
      {loaderFailureText(0xC0000135), unaffected},
      {refused, unaffected},
      {"这个 ffmpeg 无法在本系统上运行（D:\\ffmpeg.exe）：这是 64 位程序", advice},
      {"ffmpeg 导出失败：exit status 1", advice},
  };
  for (const auto& c : cases) {
    // An empty error would make the comparison below meaningless, for instance if the loader code
    // were no longer known.
    ASSERT_FALSE(c.error.empty());
    const std::string text = exportFailureText(c.error);
    EXPECT_EQ(text, "  MP4 导出失败：" + c.error + "\n" + c.next);
    size_t advised = 0;
    // "32 位" occurs once in the advice inside an error and once in the advice line after it, so
    // two hits would mean the user is told twice. The "64 位" of the third row does not count.
    for (size_t at = text.find("32 位"); at != std::string::npos; at = text.find("32 位", at + 1)) ++advised;
    EXPECT_EQ(advised, 1u) << text;
  }
}

namespace {

// Every export runs with its own temporary directory, so that a folder left
// behind is seen.
class Export : public ::testing::Test {
 protected:
  // Sets the three variables that name the temporary folder on the various systems, so that the
  // export stages its photos below tmpRoot_.
  Export() : tmpEnv_("TMPDIR", tmpRoot_.path()), tmpEnv2_("TMP", tmpRoot_.path()), tmpEnv3_("TEMP", tmpRoot_.path()) {}

  void SetUp() override {
    out_ = std::make_unique<TempFolder>();
    src_ = std::make_unique<TempFolder>();
    // The log lies with the output, outside the temporary root, so it cannot be mistaken for
    // something the export left there.
    log_ = out_->at("ffmpeg.log");
  }

  // May be called for n = 0 to 4 or more; picture i is 8 * i pixels wide. The group receives plain
  // pointers while photos_ keeps the objects alive.
  void addPhotos(int n) {
    for (int i = 1; i <= n; ++i) {
      auto p = std::make_unique<Photo>();
      p->Name = format("IMG_%d.jpg", i);
      // Real pictures of different sizes, so that every frame's bytes differ.
      p->AbsPath = src_->write(p->Name, testJPEG(8 * i, 8, [](int, int) { return std::array<uint8_t, 3>{90, 90, 90}; }));
      // Takes the pointer before the next line moves the ownership away.
      group_.Photos.push_back(p.get());
      photos_.push_back(std::move(p));
    }
  }

  videoOptions options(const std::string& fake) {
    videoOptions opt;
    opt.Width = 640;
    opt.Height = 480;
    opt.FPS = 25;
    opt.Seconds = 2.5;
    opt.FFmpeg = testProg(fake);
    // The folder "album" does not exist yet, so each successful export also shows that it is
    // created.
    opt.OutPath = out_->at("album/回忆.mp4");
    // Refers to the fixture, so the options must not be used after the test has ended.
    opt.Progress = [this](const std::string& line) { progress_.push_back(line); };
    return opt;
  }

  Status run(const videoOptions& opt) {
    // Tells the helper programs where to log, for the length of this one export.
    ScopedEnv log("FAKE_FFMPEG_LOG", log_.c_str());
    // Without this, a path from an earlier success could pass for the result of a failed export.
    outPath_.clear();
    return exportGroupMP4(&group_, opt, &outPath_);
  }

  // Temporary folders of the export still present.
  int leftovers() const {
    int n = 0;
    platform::walkTree(tmpRoot_.path(), [&](const platform::WalkEntry& e) {
      if (startsWith(e.name, "orlavo-mp4-")) ++n;
      // The staging folders lie directly below the root, so there is no need to walk into them.
      return platform::WalkAction::SkipDir;
    });
    return n;
  }

  // The log has one line for each start of a helper, holding its command line. An empty result
  // means that ffmpeg was not started.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(contentOf(log_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // Must stand before the variables below: members are made in the order of declaration, and their
  // constructors use this folder's path.
  TempFolder tmpRoot_;
  ScopedEnv tmpEnv_, tmpEnv2_, tmpEnv3_;
  std::unique_ptr<TempFolder> out_, src_;
  std::string log_;
  // Owns the photos that group_ points to. A test that removes a photo here must remove it from
  // the group too.
  std::vector<std::unique_ptr<Photo>> photos_;
  Group group_;
  std::vector<std::string> progress_;
  std::string outPath_;
};

// The exact progress lines, shared by the tests that compare whole runs. The labels inside them
// come from videoAttempts().
const char kPrepare3[] = "准备素材：3 张照片…";
const char kStart1[] = "开始编码（640x480 / h264 baseline + AAC），请稍候…";
const char kStart2[] = "开始编码（640x480 / h264 baseline + AAC（兼容色域）），请稍候…";
const char kStart3[] = "开始编码（640x480 / mpeg4（兼容模式）），请稍候…";
const char kSwitch[] = "这一方案不可用，切换下一种…";

}  // namespace

TEST_F(Export, LeavesOutPhotosThatDoNotDecode) {
  addPhotos(3);
  // The middle photo ends inside its picture data.
  const std::string whole = contentOf(photos_[1]->AbsPath);
  // The header stays intact and half of the data is gone, so the file still looks like a JPEG from
  // its start.
  platform::writeFile(photos_[1]->AbsPath, whole.substr(0, whole.size() / 2));
  videoOptions opt = options("fake-ffmpeg-ok");
  ASSERT_TRUE(run(opt).isOk());
  const std::string p1 = contentOf(photos_[0]->AbsPath), p3 = contentOf(photos_[2]->AbsPath);
  // The helper writes out the frames in list order. The last photo appears four times: once for
  // its own time and three times in the closing entries.
  EXPECT_EQ(contentOf(opt.OutPath), p1 + p3 + p3 + p3 + p3);
  // The copy of the list that the helper saved. Two frames, numbered without a gap, although the
  // damaged photo was the second of three.
  EXPECT_EQ(contentOf(log_ + ".list"), concatList(2, 2.5, 25));
  const double mb = static_cast<double>(p1.size() + 4 * p3.size()) / 1048576.0;
  // The first line counts the photos of the group, the last one those that made it into the video.
  EXPECT_EQ(progress_, (std::vector<std::string>{kPrepare3, "跳过无法解码的照片：IMG_2.jpg", kStart1,
                                                  format("MP4 已导出：回忆.mp4（%.1f MB，2 张照片）", mb)}));

  // Nothing left to show: no ffmpeg run, no video.
  progress_.clear();
  platform::removeFile(opt.OutPath);
  for (const auto& p : photos_) platform::writeFile(p->AbsPath, "not a picture");
  EXPECT_EQ(run(opt).text(), "这个分组的照片都无法解码");
  EXPECT_FALSE(exists(opt.OutPath));
  // The log still holds the line of the first export; a second line would mean that ffmpeg was
  // started without frames.
  EXPECT_EQ(runs().size(), 1u);  // the first export's run only
  EXPECT_EQ(leftovers(), 0);
}

// A photo that got its thumbnail in this run was decoded already: it is
// staged without being read again.
TEST_F(Export, PhotosWithAThumbnailAreNotDecodedAgain) {
  addPhotos(2);
  // A filled thumbnail name is all decodable() asks for. The file is then spoiled, so the photo
  // would be skipped if its data were checked after all.
  photos_[1]->Thumb = "thumbs/t_2.jpg";
  platform::writeFile(photos_[1]->AbsPath, "not a picture");
  videoOptions opt = options("fake-ffmpeg-ok");
  ASSERT_TRUE(run(opt).isOk());
  const std::string p1 = contentOf(photos_[0]->AbsPath), p2 = contentOf(photos_[1]->AbsPath);
  EXPECT_EQ(contentOf(opt.OutPath), p1 + p2 + p2 + p2 + p2);
  // Preparing, encoding and done: no line about a skipped photo.
  EXPECT_EQ(progress_.size(), 3u);
  EXPECT_EQ(progress_.front(), "准备素材：2 张照片…");
}

TEST_F(Export, StagesPhotosTheThumbnailDecoderRefusesForTheirKindOrSize) {
  addPhotos(4);
  // Lossless and 12-bit JPEGs, and a progressive picture too large for the
  // thumbnail decoder's memory budget: ffmpeg reads them. A photo whose data
  // ends early is still left out.
  auto patched = [](std::string jpeg, uint8_t marker, uint8_t precision, int w, int h) {
    // The start-of-frame marker. Behind it come two length bytes, the precision at +4, the height
    // at +5 and +6 and the width at +7 and +8, high byte first: 9000 is written as 0x23, 0x28.
    const size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 1] = static_cast<char>(marker);
    jpeg[sof + 4] = static_cast<char>(precision);
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
  };
  const std::string plain = contentOf(photos_[0]->AbsPath);
  // Three versions of the first photo: marker 0xC3 announces a lossless JPEG, the precision 12 a
  // 12-bit one, and 0xC2 a progressive one, here with 9000 x 7000 pixels.
  platform::writeFile(photos_[0]->AbsPath, patched(plain, 0xC3, 8, 8, 8));
  platform::writeFile(photos_[1]->AbsPath, patched(plain, 0xC0, 12, 8, 8));
  platform::writeFile(photos_[2]->AbsPath, patched(plain, 0xC2, 8, 9000, 7000));
  const std::string last = contentOf(photos_[3]->AbsPath);
  // Cuts the two bytes of the end marker and one byte before them.
  platform::writeFile(photos_[3]->AbsPath, last.substr(0, last.size() - 3));
  // Confirms that the decoder really refuses the three. Otherwise their staging would not show
  // that refusal and damage are told apart.
  for (int k = 0; k < 3; ++k) EXPECT_NE(checkJPEG(photos_[static_cast<size_t>(k)]->AbsPath), DecodeError::None);
  videoOptions opt = options("fake-ffmpeg-ok");
  ASSERT_TRUE(run(opt).isOk());
  const std::string p1 = contentOf(photos_[0]->AbsPath), p2 = contentOf(photos_[1]->AbsPath),
                    p3 = contentOf(photos_[2]->AbsPath);
  EXPECT_EQ(contentOf(opt.OutPath), p1 + p2 + p3 + p3 + p3 + p3);
  // Follows the preparing line directly, since the three photos before it were staged without a
  // message.
  EXPECT_EQ(progress_[1], "跳过无法解码的照片：IMG_4.jpg");
  EXPECT_EQ(progress_.back(), format("MP4 已导出：回忆.mp4（%.1f MB，3 张照片）",
                                     static_cast<double>(p1.size() + p2.size() + 4 * p3.size()) / 1048576.0));
}

TEST_F(Export, StagesByteCopiesAndMovesTheVideo) {
  addPhotos(3);
  videoOptions opt = options("fake-ffmpeg-ok");
  ASSERT_TRUE(run(opt).isOk());
  EXPECT_EQ(outPath_, opt.OutPath);
  // The stand-in concatenates the frames of the list: byte copies, in group
  // order, with the last frame named four times.
  const std::string p1 = contentOf(photos_[0]->AbsPath), p2 = contentOf(photos_[1]->AbsPath),
                    p3 = contentOf(photos_[2]->AbsPath);
  EXPECT_EQ(contentOf(opt.OutPath), p1 + p2 + p3 + p3 + p3 + p3);
  EXPECT_EQ(contentOf(log_ + ".list"), concatList(3, 2.5, 25));
  const double mb = static_cast<double>(p1.size() + p2.size() + 4 * p3.size()) / 1048576.0;
  EXPECT_EQ(progress_, (std::vector<std::string>{kPrepare3, kStart1,
                                                  format("MP4 已导出：回忆.mp4（%.1f MB，3 张照片）", mb)}));
  // The first attempt succeeded, so the other two must not run. Its command line has the 40
  // arguments counted earlier.
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(words(runs()[0]).size(), 40u);
  EXPECT_EQ(leftovers(), 0);

  // A second export replaces the first video.
  photos_.pop_back();
  // One photo fewer gives different bytes, so an old video left in place would be noticed.
  group_.Photos.pop_back();
  ASSERT_TRUE(run(opt).isOk());
  EXPECT_EQ(contentOf(opt.OutPath), p1 + p2 + p2 + p2 + p2);
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(Export, FallbacksForMissingOptions) {
  addPhotos(1);
  videoOptions opt = options("fake-ffmpeg-ok");
  // A usable width beside a height of zero: both have to fall back, because a mix such as 800x480
  // was not asked for either.
  opt.Width = 800;
  opt.Height = 0;
  opt.FPS = 0;
  opt.Seconds = -1;
  opt.Progress = nullptr;
  ASSERT_TRUE(run(opt).isOk());
  // Seconds of -1 and a rate of 0 end up as 2.5 and 25 in the list.
  EXPECT_EQ(contentOf(log_ + ".list"), concatList(1, 2.5, 25));
  std::vector<std::string> args = words(runs().at(0));
  // Serves for its 640x480 at 25 alone; the empty program name is not run.
  videoOptions defaults = options("");
  EXPECT_EQ(args, buildFFmpegArgs(defaults, videoAttempts()[0]));
  // The handler was replaced by none, so nothing may reach the fixture's list. That the export
  // succeeded shows that calling progress without a handler is harmless.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(Export, FFmpegInAFolderWithBlanksAndChineseCharacters) {
  addPhotos(2);
  videoOptions opt = options("fake-ffmpeg-ok");
  // Blanks, brackets and Chinese characters together, as a user's tool folder may have them.
  const std::string dir = out_->mkdir("Program Files/视频 工具 (x86)");
  const std::string moved = platform::joinPath(dir, platform::baseName(opt.FFmpeg));
  ASSERT_TRUE(copyFile(opt.FFmpeg, moved).isOk());
  // The copy may not have kept the permission to execute.
  makeExecutable(moved);
  opt.FFmpeg = moved;
  ASSERT_TRUE(run(opt).isOk()) << (progress_.empty() ? "" : progress_.back());
  EXPECT_TRUE(exists(opt.OutPath));
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(Export, WithoutLibx264TheThirdAttemptMakesTheVideo) {
  addPhotos(3);
  ASSERT_TRUE(run(options("fake-ffmpeg-nox264")).isOk());
  // The switch line appears between attempts, twice for three of them. The size does not come from
  // the photos here, so it is a fixed number.
  EXPECT_EQ(progress_, (std::vector<std::string>{kPrepare3, kStart1, kSwitch, kStart2, kSwitch, kStart3,
                                                  "MP4 已导出：回忆.mp4（3.5 MB，3 张照片）"}));
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_EQ(leftovers(), 0);
}

// What a failed attempt left behind is not taken for the video of a later
// attempt that wrote none.
TEST_F(Export, AFailedAttemptsOutputIsNotTakenForTheVideo) {
  addPhotos(3);
  // The third attempt ends successfully without a file. Had the partial output of an earlier
  // attempt been kept, the export would have reported success.
  videoOptions opt = options("fake-ffmpeg-partial");
  EXPECT_EQ(run(opt).text(), "ffmpeg 没有产出有效视频文件");
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_FALSE(exists(opt.OutPath));
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(Export, FailuresOfFFmpeg) {
  addPhotos(3);
  // The same text as in the runFFmpeg test. Here the last 500 bytes must come through the export
  // with its own words in front.
  std::string body;
  for (int i = 0; i < 1990; ++i) body += static_cast<char>('A' + i % 26);
  // After the last attempt there is no switch line, because there is nothing left to switch to.
  const std::vector<std::string> allFailed = {kPrepare3, kStart1, kSwitch, kStart2, kSwitch, kStart3};
  struct Case {
    const char* fake;
    int64_t timeout;
    std::string error;
    std::vector<std::string> progress;
  };
  // The first two programs exit successfully and fail the check of the output, so there is one
  // attempt. The others fail to run properly and use up all three.
  const Case cases[] = {
      {"fake-ffmpeg-noout", 0, "ffmpeg 没有产出有效视频文件", {kPrepare3, kStart1}},
      {"fake-ffmpeg-empty", 0, "ffmpeg 没有产出有效视频文件", {kPrepare3, kStart1}},
      {"fake-ffmpeg-silent", 0, "ffmpeg 导出失败：exit status 1", allFailed},
      {"fake-ffmpeg-noisy", 0, "ffmpeg 导出失败：exit status 1：" + body.substr(body.size() - 500), allFailed},
      {"fake-ffmpeg-hang", 200000000, "ffmpeg 导出失败：导出超时（200ms），已中止", allFailed},
  };
  for (const Case& c : cases) {
    progress_.clear();
    // Starts the log afresh, so that the runs of each case are counted alone.
    platform::removeFile(log_);
    videoOptions opt = options(c.fake);
    opt.Timeout = c.timeout;
    Status s = run(opt);
    EXPECT_EQ(s.text(), c.error) << c.fake;
    EXPECT_EQ(progress_, c.progress) << c.fake;
    // Two progress lines mean that encoding ended after the first attempt, hence one run; the
    // longer lists belong to three.
    EXPECT_EQ(runs().size(), c.progress.size() == 2 ? 1u : 3u) << c.fake;
    EXPECT_FALSE(exists(opt.OutPath)) << c.fake;
    EXPECT_EQ(leftovers(), 0) << c.fake;
  }
}

#ifdef _WIN32
// An ffmpeg.exe that Windows cannot start is named at once: nothing staged,
// no attempt made.
TEST_F(Export, AnFFmpegThisSystemCannotRunIsNamedBeforeAnythingIsStaged) {
  addPhotos(2);
  struct Case {
    std::string bytes, why;
  } cases[] = {
      {peHead(0x8664, 0x20B) + std::string(512, '\0'), "这是 64 位程序"},
      {"@echo off\r\nffmpeg %*\r\n", "这不是 Windows 程序"},
      {peHead(0x1C4, 0x10B), "这是其他处理器（不是 x86）的程序"},
  };
  for (const Case& c : cases) {
    progress_.clear();
    // The path has a blank and a Chinese character and must appear unchanged in the message.
    const std::string ffmpeg = src_->write("新 ffmpeg/ffmpeg.exe", c.bytes);
    videoOptions opt = options("fake-ffmpeg-ok");
    opt.FFmpeg = ffmpeg;
    EXPECT_EQ(run(opt).text(), "这个 ffmpeg 无法在本系统上运行（" + ffmpeg + "）：" + c.why);
    // The first message comes after the folder is made, so no message shows that the refusal came
    // earlier still.
    EXPECT_TRUE(progress_.empty()) << progress_.front();
    EXPECT_EQ(leftovers(), 0);
    EXPECT_FALSE(exists(opt.OutPath));
  }
}
#endif

#ifdef _WIN32
// An ffmpeg.exe linked for a Windows newer than this one: refused before
// anything is staged.
TEST_F(Export, AnFFmpegForANewerWindowsIsRefusedBeforeAnythingIsStaged) {
  addPhotos(2);
  int major = 0, minor = 0;
  ASSERT_TRUE(platform::windowsVersion(&major, &minor));
  EXPECT_GE(major, 5);
  // Version 99.0 is beyond any Windows the test may run on, so the outcome does not depend on the
  // machine.
  const std::string ffmpeg = src_->write("新 ffmpeg/ffmpeg.exe", peForWindows(99, 0) + std::string(512, '\0'));
  videoOptions opt = options("fake-ffmpeg-ok");
  opt.FFmpeg = ffmpeg;
  const std::string text = run(opt).text();
  // Compares up to the name of the running system, which differs between machines; the advice at
  // the end is checked separately.
  EXPECT_TRUE(startsWith(text, "这个 ffmpeg 无法在本系统上运行（" + ffmpeg + "）：它需要 Windows 99.0 或更新的系统，本机是 Windows "))
      << text;
  EXPECT_TRUE(endsWith(text, std::string("。") + kUseXPBuild)) << text;
  EXPECT_TRUE(progress_.empty()) << progress_.front();
  EXPECT_EQ(leftovers(), 0);
}

// An ffmpeg.exe that imports a DLL this Windows lacks: the loader's status
// becomes a sentence, and no other attempt is made.
TEST_F(Export, AnFFmpegWhoseDLLIsMissingIsNamedAfterOneAttempt) {
  addPhotos(2);
  videoOptions opt = options("fake-ffmpeg-ok");
  // This program lies in a folder of its own, beside the other helpers.
  opt.FFmpeg = platform::joinPath(platform::joinPath(platform::dirName(testProg("testchild")), "loader"),
                                  "needs-absent-dll.exe");
  // If the file were missing, the start would fail too and the test would fail for a misleading
  // reason.
  ASSERT_TRUE(exists(opt.FFmpeg)) << opt.FFmpeg;
  EXPECT_EQ(run(opt).text(), "这个 ffmpeg 无法在本系统上运行：它需要的 DLL 在这个 Windows 上没有。" + std::string(kUseXPBuild));
  // Encoding was begun once and no switch line follows: the loader's sentence stops the loop.
  EXPECT_EQ(progress_, (std::vector<std::string>{"准备素材：2 张照片…", kStart1}));
  EXPECT_FALSE(exists(opt.OutPath));
  EXPECT_EQ(leftovers(), 0);
}
#endif

TEST_F(Export, InputErrors) {
  videoOptions opt = options("fake-ffmpeg-ok");
  // Called directly, because run() passes the fixture's group and cannot pass null.
  EXPECT_EQ(exportGroupMP4(nullptr, opt, &outPath_).text(), "这个分组没有照片");
  EXPECT_EQ(run(opt).text(), "这个分组没有照片");
  addPhotos(2);
  opt.FFmpeg.clear();
  EXPECT_EQ(run(opt).text(), "没有找到 ffmpeg.exe");

  // A photo deleted after the scan: named in the error, no video, no ffmpeg run.
  opt = options("fake-ffmpeg-ok");
  // A file that cannot be found passes decodable(), so the export gets as far as copying it and
  // can name it in the error.
  platform::removeFile(photos_[1]->AbsPath);
  platform::InputFile probe;
  // Opening the same missing file gives the system's wording, whatever its language.
  const std::string cause = probe.open(photos_[1]->AbsPath).text();
  Status s = run(opt);
  EXPECT_EQ(s.text(), "复制照片失败（IMG_2.jpg）：" + cause);
  EXPECT_FALSE(exists(opt.OutPath));
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(progress_, (std::vector<std::string>{"准备素材：2 张照片…"}));
  EXPECT_EQ(leftovers(), 0);

  // No temporary folder: the system's error as it is, before any progress.
  progress_.clear();
  opt = options("fake-ffmpeg-ok");
  const std::string gone = tmpRoot_.at("gone");
  // These point to a folder that does not exist and take the place of the fixture's values until
  // the test ends.
  ScopedEnv t1("TMPDIR", gone), t2("TMP", gone), t3("TEMP", gone);
  std::string unused;
  // The same failure provoked directly, to compare its text with the one the export returns.
  const Status cannot = platform::makeTempDir("orlavo-mp4-", &unused);
  ASSERT_TRUE(cannot.failed());
  // The folder's unique suffix may be part of the text.
  auto withoutSuffix = [](std::string text) {
    size_t at = text.find("orlavo-mp4-");
    if (at == std::string::npos) return text;
    // The length of the prefix. The letters and digits behind it are the random part, which
    // differs between two calls.
    at += 11;
    size_t end = at;
    while (end < text.size() && isalnum(static_cast<unsigned char>(text[end]))) ++end;
    return text.erase(at, end - at);
  };
  EXPECT_EQ(withoutSuffix(run(opt).text()), withoutSuffix(cannot.text()));
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(Export, SaveErrors) {
  addPhotos(1);
  // The output's folder cannot be made: a file stands in its place.
  videoOptions opt = options("fake-ffmpeg-ok");
  // A plain file where a folder is needed, so the parent of the video cannot be created.
  out_->write("blocked", "file");
  opt.OutPath = out_->at("blocked/v.mp4");
  Status s = run(opt);
  EXPECT_TRUE(s.failed());
  EXPECT_THAT(s.text(), ::testing::HasSubstr("blocked"));
  EXPECT_EQ(leftovers(), 0);

  // The move fails and the copy that stands in for it fails while writing:
  // no half-written video stays under the final name.
  opt = options("fake-ffmpeg-ok");
  // Failures are injected by counting operations on paths that contain ".mp4". The staged pictures
  // and the list have other names and do not shift the count.
  platform::FaultPlan plan;
  plan.mode = platform::FaultPlan::Fail;
  plan.at = 2;      // 1 removes the old video, 2 moves the new one
  plan.thenAt = 4;  // 3 creates the copy, 4 writes it
  plan.pathPart = ".mp4";
  platform::setFaultPlan(plan);
  s = run(opt);
  // Taken out before the checks, which touch the same files themselves.
  platform::setFaultPlan({});
  EXPECT_TRUE(startsWith(s.text(), "保存 MP4 失败：")) << s.text();
  EXPECT_FALSE(exists(opt.OutPath));
  EXPECT_EQ(leftovers(), 0);

  // Neither renaming nor copying works: a folder has the video's name.
  opt.OutPath = out_->mkdir("taken.mp4");
  out_->write("taken.mp4/keep", "x");
  s = run(opt);
  EXPECT_TRUE(startsWith(s.text(), "保存 MP4 失败：")) << s.text();
  // The user's folder and its contents must survive the failed export.
  EXPECT_TRUE(exists(out_->at("taken.mp4/keep")));
  EXPECT_EQ(leftovers(), 0);
}

#ifndef _WIN32
TEST_F(Export, TemporaryFolderOnAnotherDevice) {
  // A file system in memory that many Linux systems have. It is normally a different device from
  // the one the tests write to, and so a rename out of it fails.
  platform::FileInfo shm;
  if (platform::statPath("/dev/shm", &shm).failed() || !shm.isDir) GTEST_SKIP() << "no /dev/shm";
  addPhotos(2);
  // Made while the fixture's temporary root still applies. The staging folder below is made after
  // the switch to the other device, so source and target end up apart.
  std::string other;
  ASSERT_TRUE(platform::makeTempDir("orlavo-video-test-", &other).isOk());
  ScopedEnv tmp("TMPDIR", "/dev/shm");
  std::string staging;
  ASSERT_TRUE(platform::makeTempDir("orlavo-video-test-", &staging).isOk());
  ScopedEnv tmp2("TMPDIR", staging);
  videoOptions opt = options("fake-ffmpeg-ok");
  opt.OutPath = platform::joinPath(other, "v.mp4");
  EXPECT_TRUE(run(opt).isOk());
  const std::string p2 = contentOf(photos_[1]->AbsPath);
  EXPECT_EQ(contentOf(opt.OutPath), contentOf(photos_[0]->AbsPath) + p2 + p2 + p2 + p2);
  // Counts whatever remains in the staging folder, under any name, since the copy must not leave
  // the original behind.
  int left = 0;
  platform::walkTree(staging, [&](const platform::WalkEntry&) {
    ++left;
    return platform::WalkAction::SkipDir;
  });
  EXPECT_EQ(left, 0);
  // This folder lies outside the fixture's root, so it is removed by hand.
  platform::removeAll(staging);
  platform::removeAll(other);
}
#endif

TEST_F(Export, DoExportVideoNamesTheFileAfterTheGroup) {
  addPhotos(2);
  // The colon and the slash each become an underscore, while the blank between them and the words
  // stays.
  group_.Title = "2015: 春节/除夕";
  const std::string dir = out_->at("相册");
  EXPECT_EQ(doExportVideo(group_, dir, testProg("fake-ffmpeg-ok"), false),
            platform::joinPath(dir, "2015_ 春节_除夕.mp4"));
  EXPECT_TRUE(exists(platform::joinPath(dir, "2015_ 春节_除夕.mp4")));
  // The path is empty after a failure, even though the video of the successful export had the same
  // name.
  EXPECT_EQ(doExportVideo(group_, dir, testProg("fake-ffmpeg-silent"), false), "");
  EXPECT_EQ(leftovers(), 0);
}

#ifndef _WIN32
namespace {

// What fn writes to standard output (the console and the stand-in's message
// boxes both write there directly).
std::string capturedStdout(const std::function<void()>& fn, const std::string& file) {
  // Text still waiting in the buffer belongs to the test program and must go out before the
  // redirection.
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Replaces descriptor 1 itself, so output that bypasses the C library's buffer is caught too.
  // The extra descriptor can then be closed.
  dup2(fd, 1);
  close(fd);
  fn();
  // Sends what fn left in the buffer to the file before the real output returns; later it would
  // appear in the test's own output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return contentOf(file);
}

}  // namespace

TEST_F(Export, DoExportVideoReportsOnTheConsoleAndInTheBox) {
  addPhotos(3);
  const std::string failed =
      "  MP4 导出失败：ffmpeg 导出失败：exit status 1\n"
      "  （相册本身不受影响；可换一个 XP 兼容的 32 位 ffmpeg 再试）\n";
  const std::string box = "\n[Orlavo XP 精简版]\nMP4 导出失败：\nffmpeg 导出失败：exit status 1\n\n相册页面已经生成，可以正常使用。\n";
  // The progress lines as doExportVideo shows them, each moved in by two blanks. Both programs go
  // through three attempts, so the cases share this beginning.
  const std::string tried = format("  %s\n  %s\n  %s\n  %s\n  %s\n  %s\n", kPrepare3, kStart1, kSwitch, kStart2,
                                   kSwitch, kStart3);
  struct Case {
    const char* fake;
    bool interactive;
    std::string path, console;
  };
  const std::string mp4 = platform::joinPath(out_->path(), "北京.mp4");
  // The same failure is run twice to show that the box depends on interactive alone, and that a
  // success shows none even when it is true.
  const Case cases[] = {
      {"fake-ffmpeg-nox264", true, mp4, tried + "  MP4 已导出：北京.mp4（3.5 MB，3 张照片）\n"},
      {"fake-ffmpeg-silent", false, "", tried + failed},
      {"fake-ffmpeg-silent", true, "", tried + failed + box},
  };
  group_.Title = "北京";
  for (const Case& c : cases) {
    platform::removeFile(mp4);
    // Differs from both possible results, so a call that did not assign anything would be seen.
    std::string path = "unset";
    const std::string console = capturedStdout(
        [&] { path = doExportVideo(group_, out_->path(), testProg(c.fake), c.interactive); }, out_->at("stdout.txt"));
    EXPECT_EQ(path, c.path) << c.fake << " " << c.interactive;
    EXPECT_EQ(console, c.console) << c.fake << " " << c.interactive;
  }
  EXPECT_EQ(leftovers(), 0);
}
#endif

// End to end with a real ffmpeg.

namespace {

// A single colour over the whole picture, so that a pixel taken anywhere inside it can be compared
// with that colour.
std::string makeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  return testJPEG(w, h, [=](int, int) { return std::array<uint8_t, 3>{r, g, b}; }, 95);
}

// ffprobe's compact output: one map per line, "kind" holding stream or format.
std::vector<std::map<std::string, std::string>> probe(const std::string& ffprobe, const std::string& file) {
  platform::ProcessResult r = platform::runProcess(
      ffprobe,
      {"-v", "error", "-show_entries",
       "stream=codec_type,codec_name,profile,level,width,height,pix_fmt,sample_rate,channels:format=duration", "-of",
       "compact", file},
      "", 60);
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::map<std::string, std::string> m;
    size_t pos = 0;
    bool first = true;
    // pos reaches line.size() + 1 after the last field, which ends the loop. A line without any
    // '|' is a single field and becomes the kind.
    while (pos <= line.size()) {
      size_t end = line.find('|', pos);
      if (end == std::string::npos) end = line.size();
      std::string field = line.substr(pos, end - pos);
      if (first) {
        m["kind"] = field;
        first = false;
      } else if (size_t eq = field.find('='); eq != std::string::npos) {
        m[field.substr(0, eq)] = field.substr(eq + 1);
      }
      pos = end + 1;
    }
    out.push_back(m);
  }
  return out;
}

// The top-level box types of an MP4 file, in file order.
std::vector<std::string> topLevelBoxes(const std::string& data) {
  // A box begins with a four-byte size, high byte first, and a four-byte type. The size includes
  // this head, so adding it leads to the next box.
  std::vector<std::string> types;
  uint64_t off = 0;
  auto be = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<uint64_t>(i)]);
    return v;
  };
  while (off + 8 <= data.size()) {
    uint64_t size = be(off, 4);
    types.push_back(data.substr(off + 4, 4));
    // Size 1 says that the real size follows as eight bytes, which large boxes use.
    if (size == 1 && off + 16 <= data.size()) size = be(off + 8, 8);
    // Size 0 means that the box reaches to the end of the file, so none follows it.
    if (size == 0) break;
    // A size smaller than the head cannot be right, and following it would read the box's own
    // bytes as a new box.
    if (size < 8) break;
    off += size;
  }
  return types;
}

}  // namespace

TEST_F(Export, RealFFmpegMakesALetterboxedH264Video) {
  const std::string ffmpeg = platform::lookPath("ffmpeg");
  const std::string ffprobe = platform::lookPath("ffprobe");
  // ffprobe is needed as well, since it reads the properties of the result.
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";

  struct Shot {
    int w, h;
    unsigned char r, g, b;
  };
  // Landscape 2:1, portrait 1:2, square: each shown letterboxed in 640 × 480.
  const Shot shots[] = {{800, 400, 220, 30, 30}, {300, 600, 30, 30, 220}, {400, 400, 30, 200, 30}};
  for (size_t i = 0; i < 3; ++i) {
    auto p = std::make_unique<Photo>();
    p->Name = format("shot%d.jpg", static_cast<int>(i) + 1);
    p->AbsPath = src_->write(p->Name, makeJpeg(shots[i].w, shots[i].h, shots[i].r, shots[i].g, shots[i].b));
    group_.Photos.push_back(p.get());
    photos_.push_back(std::move(p));
  }
  group_.Title = "北京";
  // The settings of an export from the album, but a time limit that ends a
  // hung ffmpeg (one waiting on a command line it cannot use) in seconds, not
  // in the users' 15 minutes.
  videoOptions opt;
  // Set here instead of calling doExportVideo, which fixes the time limit.
  opt.Width = 640;
  opt.Height = 480;
  opt.FPS = 25;
  opt.Seconds = 2.5;
  opt.Timeout = 30LL * 1000000000;
  opt.FFmpeg = ffmpeg;
  opt.OutPath = out_->at("北京.mp4");
  opt.Progress = [](const std::string&) {};
  std::string path;
  const Status exported = exportGroupMP4(&group_, opt, &path);
  ASSERT_TRUE(exported.isOk()) << exported.text();
  ASSERT_EQ(path, out_->at("北京.mp4"));
  EXPECT_EQ(leftovers(), 0);

  // ffprobe prints one line for each stream and one for the format. They are sorted by their
  // fields, so their order does not matter.
  auto info = probe(ffprobe, path);
  std::map<std::string, std::string> video, audio, fmt;
  for (const auto& m : info) {
    if (m.count("codec_type") && m.at("codec_type") == "video") video = m;
    if (m.count("codec_type") && m.at("codec_type") == "audio") audio = m;
    if (m.at("kind") == "format") fmt = m;
  }
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_THAT(video["profile"], ::testing::AnyOf("Baseline", "Constrained Baseline"));
  // ffprobe gives level 3.0 as 30.
  EXPECT_EQ(video["level"], "30");
  EXPECT_EQ(video["width"], "640");
  EXPECT_EQ(video["height"], "480");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], "2");
  // Three photos of 2.5 s make 7.5 s. The closing one-frame entries may add a few hundredths each;
  // a last photo held twice would give about 10 s and fail.
  EXPECT_NEAR(atof(fmt["duration"].c_str()), 7.5, 0.3) << fmt["duration"];

  std::vector<std::string> boxes = topLevelBoxes(contentOf(path));
  // A type that is not found gives the list's length, which the two assertions below reject before
  // the positions are compared.
  auto at = [&](const char* t) { return std::find(boxes.begin(), boxes.end(), t) - boxes.begin(); };
  ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
  ASSERT_LT(at("mdat"), static_cast<long>(boxes.size()));
  // The index lies before the picture data, so a player can begin before it has the whole file.
  EXPECT_LT(at("moov"), at("mdat")) << "fast start";

  // One decoded frame per photo: the picture in the middle, black bars where
  // stretching would have put picture.
  struct Look {
    double t;
    int x, y;
    bool black;
  };
  // The pictures fill rows 80 to 399, columns 200 to 439 and columns 80 to 559. The points lie ten
  // pixels on either side of an edge, or well inside a bar or picture. The times fall well within
  // each photo's 2.5 s.
  const Look looks[] = {
      {1.0, 320, 40, true},   {1.0, 320, 70, true},   {1.0, 320, 240, false}, {1.0, 320, 90, false},
      {3.5, 100, 240, true},  {3.5, 190, 240, true},  {3.5, 320, 240, false}, {3.5, 210, 240, false},
      {6.0, 40, 240, true},   {6.0, 70, 240, true},   {6.0, 320, 240, false}, {6.0, 90, 240, false},
  };
  std::map<double, std::string> frames;
  for (double t : {1.0, 3.5, 6.0}) {
    const std::string raw = out_->at(format("frame-%.1f.rgb", t));
    platform::ProcessResult r =
        platform::runProcess(ffmpeg,
                             {"-v", "error", "-ss", format("%.1f", t), "-i", path, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-y", raw},
                             "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    frames[t] = contentOf(raw);
    // Three bytes a pixel; a shorter file would let the reads below run past its end.
    ASSERT_EQ(frames[t].size(), 640u * 480u * 3u);
  }
  for (const Look& l : looks) {
    const std::string& f = frames[l.t];
    // Rows follow one another without gaps: the point 320,240 starts at byte (240 * 640 + 320) * 3
    // = 461760.
    const size_t at = (static_cast<size_t>(l.y) * 640 + static_cast<size_t>(l.x)) * 3;
    const int r = static_cast<unsigned char>(f[at]), g = static_cast<unsigned char>(f[at + 1]),
              b = static_cast<unsigned char>(f[at + 2]);
    // 1.0 belongs to the first photo, 3.5 to the second and 6.0 to the third.
    const Shot& s = shots[l.t < 2 ? 0 : l.t < 5 ? 1 : 2];
    if (l.black) {
      // Leaves some room, because compression and the colour conversion do not return an exact
      // zero.
      EXPECT_LT(r + g + b, 40) << l.t << " " << l.x << "," << l.y;
    } else {
      // A wide tolerance for the same losses, and still far less than the difference between the
      // three colours.
      EXPECT_NEAR(r, s.r, 40) << l.t << " " << l.x << "," << l.y;
      EXPECT_NEAR(g, s.g, 40) << l.t << " " << l.x << "," << l.y;
      EXPECT_NEAR(b, s.b, 40) << l.t << " " << l.x << "," << l.y;
    }
  }
}
