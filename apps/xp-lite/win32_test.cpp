// Tests of the Windows platform layer; they run under Wine in the test script.
// The test program doubles as the child for the process tests: started with
// kChildFlag as its first argument it does one small job and exits before
// GoogleTest starts.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codepage936.h"
#include "console.h"
#include "photo.h"
#include "platform.h"
#include "testkit.h"
#include "text.h"
#include "win32_windows.h"

namespace {

const char kChildFlag[] = "--win32-test-child";

std::u16string u16(const std::string& s) {
  std::u16string u = utf16FromStringRaw(s);
  u.pop_back();
  return u;
}

// The child's jobs:
//   args A B ...     prints [A] [B] ... one a line, then "err" to standard error
//   exit N           exits with N
//   cwd              prints the working folder
//   stdin            reads standard input to its end and prints stdin:<bytes>
//   conwrite         writes through the console writer after start-up
//   spawn MARKER     starts a grandchild that writes MARKER after 1.5 s, sleeps
//   marker MARKER    (the grandchild)
//   export FOLDER READY   a video export stand-in: registers FOLDER and waits
//                    for a grandchild that holds a file open in it; once READY
//                    exists, Ctrl+C is pressed on the child's own console
//   hold FILE READY  (that grandchild) holds FILE open, writes READY, sleeps
DWORD WINAPI pressCtrlCWhenReady(void* readyFile) {
  platform::FileInfo info;
  while (platform::statPath(*static_cast<std::string*>(readyFile), &info).failed()) Sleep(10);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  return 0;
}

int childMain(const std::vector<std::string>& a) {
  const std::string mode = a.size() > 1 ? a[1] : "";
  if (mode == "args") {
    for (size_t i = 2; i < a.size(); ++i) platform::writeStdout("[" + a[i] + "]\n");
    platform::writeStderr("err\n");
    return 0;
  }
  if (mode == "exit" && a.size() > 2) return atoi(a[2].c_str());
  if (mode == "cwd") {
    std::string wd;
    platform::currentDir(&wd);
    platform::writeStdout(wd);
    return 0;
  }
  if (mode == "stdin") {
    size_t total = 0;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) total += got;
    platform::writeStdout(format("stdin:%u", static_cast<unsigned>(total)));
    return 0;
  }
  if (mode == "conwrite") {
    platform::init();
    platform::detectConsole();
    platform::conWrite("a\n照片\r  1 / 2\n");
    platform::conWrite("");
    return 0;
  }
  if (mode == "spawn" && a.size() > 2) {
    // The grandchild inherits this child's output, as a real helper would.
    std::u16string line = platform::win32::buildCommandLine(platform::executablePath(), {kChildFlag, "marker", a[2]});
    line.push_back(u'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return 9;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    platform::writeStdout("spawned\n");
    Sleep(60000);
    return 0;
  }
  if (mode == "export" && a.size() > 3) {
    platform::init();
    platform::registerTempFolder(a[2]);
    static std::string readyFile = a[3];
    CreateThread(nullptr, 0, pressCtrlCWhenReady, &readyFile, 0, nullptr);
    platform::runProcess(platform::executablePath(),
                         {kChildFlag, "hold", platform::joinPath(a[2], "out.mp4"), a[3]}, "", 60);
    return 3;  // not the code of an end by Ctrl+C
  }
  if (mode == "hold" && a.size() > 3) {
    std::u16string w = utf16FromStringRaw(a[2]);
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(w.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 9;
    platform::writeFile(a[3], "ready");
    Sleep(60000);
    return 0;
  }
  if (mode == "marker" && a.size() > 2) {
    Sleep(1500);
    platform::writeFile(a[2], "late");
    return 0;
  }
  return 64;
}

// Runs before GoogleTest's main when this program is started as the child.
struct ChildEntry {
  ChildEntry() {
    std::vector<std::string> args = platform::commandLineArgs(0, nullptr);
    if (!args.empty() && args[0] == kChildFlag) ExitProcess(static_cast<UINT>(childMain(args)));
  }
} childEntry;

platform::ProcessResult runChild(const std::vector<std::string>& args, const std::string& workDir = "",
                                 double timeout = 60) {
  std::vector<std::string> all = {kChildFlag};
  all.insert(all.end(), args.begin(), args.end());
  return platform::runProcess(platform::executablePath(), all, workDir, timeout);
}

}  // namespace

TEST(Win32Process, CommandLineReadsBackAsTheSameArguments) {
  const std::vector<std::string> args = {
      "plain",       "two words", "",          "say \"hi\"", "trail\\",  "trail space\\", "back\\\\\"quote",
      "\\\\server\\", "tab\there", "中文 路径", "a\\b\\c",    "\"",       "\\\"",
  };
  std::u16string line = platform::win32::buildCommandLine("C:\\Program Files\\tool.exe", args);
  line.push_back(u'\0');
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[0])), "C:\\Program Files\\tool.exe");
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[i + 1])), args[i]) << i;
  }
  LocalFree(argv);
}

TEST(Win32Process, ChildGetsUnicodeArgumentsAndOutputIsCombined) {
  platform::ProcessResult r = runChild({"args", "中文 路径", "a\"b", "end\\", ""});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.error.isOk()) << r.error.text();
  EXPECT_EQ(r.output, "[中文 路径]\n[a\"b]\n[end\\]\n[]\nerr\n");

  r = runChild({"exit", "3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.error.text(), "exit status 3");
}

TEST(Win32Process, WorkingFolderAndEmptyStandardInput) {
  TempFolder tmp;
  std::string dir = tmp.mkdir("工作 目录");
  platform::ProcessResult r = runChild({"cwd"}, dir);
  EXPECT_EQ(r.output, dir);
  r = runChild({"stdin"});
  EXPECT_EQ(r.output, "stdin:0");
}

TEST(Win32Process, StartErrors) {
  platform::ProcessResult r = platform::runProcess("no-such-program-here", {}, "", 10);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error.text(), "exec: \"no-such-program-here\": executable file not found in %PATH%");

  TempFolder tmp;
  r = platform::runProcess(tmp.at("missing.exe"), {}, "", 10);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(startsWith(r.error.text(), "fork/exec " + tmp.at("missing.exe") + ": ")) << r.error.text();

  r = runChild({"cwd"}, tmp.at("没有这个目录"));
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(startsWith(r.error.text(), "chdir " + tmp.at("没有这个目录") + ": ")) << r.error.text();
}

TEST(Win32Process, SystemMessagesNeverShowAnInsert) {
  struct Case {
    const char* text;
    const char* insert;
    const char* want;
  } cases[] = {
      {"%1 的 EXE 格式无效。", "C:\\照片\\ffmpeg.exe", "C:\\照片\\ffmpeg.exe 的 EXE 格式无效。"},
      {"%1 is not a valid Win32 application.", "", " is not a valid Win32 application."},
      {"Invalid EXE file format for %1.", "", "Invalid EXE file format for."},
      {"%1 needs %2!s! and %3; %10 too", "a", "a needs  and ;  too"},
      {"100%% sure, %1!d!%", "x", "100% sure, x%"},
      {"The file %1 is in use.", "%2 50%", "The file %2 50% is in use."},  // the insert itself is not read
      {"no inserts", "x", "no inserts"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::win32::fillMessageInserts(c.text, c.insert), c.want) << c.text;

  // A file that is no program: the system's message names it.
  TempFolder tmp;
  tmp.write("不是程序.exe", "just text, no program header");
  platform::ProcessResult r = platform::runProcess(tmp.at("不是程序.exe"), {}, "", 10);
  EXPECT_FALSE(r.started);
  const std::string prefix = "fork/exec " + tmp.at("不是程序.exe") + ": ";
  ASSERT_TRUE(startsWith(r.error.text(), prefix)) << r.error.text();
  EXPECT_EQ(r.error.text().find('%'), std::string::npos) << r.error.text();
  EXPECT_NE(r.error.text().find(tmp.at("不是程序.exe"), prefix.size()), std::string::npos) << r.error.text();
}

TEST(Win32Process, TimeoutEndsTheChildAndWhatItStarted) {
  TempFolder tmp;
  const std::string marker = tmp.at("grandchild-was-here");
  double start = platform::monotonicSeconds();
  platform::ProcessResult r = runChild({"spawn", marker}, "", 0.5);
  double took = platform::monotonicSeconds() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(r.error.failed());
  EXPECT_EQ(r.output, "spawned\n");
  EXPECT_LT(took, 10.0);
  Sleep(2500);  // the grandchild would have written its marker by now
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(marker, &info).failed()) << "the grandchild outlived the timeout";
}

TEST(Win32Process, EndedFromTheConsoleTheRunEndsItsChildAndRemovesTheFolder) {
  TempFolder tmp;
  const std::string folder = tmp.mkdir("orlavo-mp4-1");
  const std::string ready = tmp.at("ready");
  // A console of its own, so that Ctrl+C there reaches the child only.
  std::u16string line =
      platform::win32::buildCommandLine(platform::executablePath(), {kChildFlag, "export", folder, ready});
  line.push_back(u'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, FALSE,
                             CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  platform::FileInfo info;
  for (int i = 0; i < 3000 && platform::statPath(ready, &info).failed(); ++i) Sleep(10);
  ASSERT_TRUE(platform::statPath(ready, &info).isOk()) << "the grandchild did not start";
  DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child did not end";
  // Ended by the system's own handler after the program's, not by its run
  // going on; Wine's handler ends the process with 0.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(code, wine ? 0u : static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_TRUE(platform::statPath(folder, &info).failed()) << "the folder is left";
}

TEST(Win32Console, RedirectedOutputKeepsTheExactBytes) {
  platform::ProcessResult r = runChild({"conwrite"});
  EXPECT_EQ(r.output, "a\n照片\r  1 / 2\n");
}

// The committed table, made from glibc's converter, against the system's
// own code page 936 (without its best-fit stand-ins, which are other
// characters).
TEST(Win32Console, CodePage936TableIsWhatWindowsWritesInTwoBytes) {
  ASSERT_TRUE(IsValidCodePage(936));
  int two = 0;
  for (unsigned cp = 0; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const wchar_t unit = static_cast<wchar_t>(cp);
    char out[8];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &unit, 1, out, sizeof out, nullptr, &usedDefault);
    const bool want = n == 2 && !usedDefault;
    if (want) ++two;
    if (takesTwoBytesIn936(cp) != want) ADD_FAILURE() << std::hex << "U+" << cp;
  }
  EXPECT_EQ(two, 21791 + 2149);
  // Code page 936 has nothing beyond U+FFFF: a pair of surrogates is two '?'.
  const wchar_t pair[] = {0xD83D, 0xDE00};
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(936, 0, pair, 2, out, sizeof out, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(out, 2), "??");
}

TEST(Win32Files, ChineseNamesFromCreationToRemoval) {
  TempFolder tmp;
  const std::string deep = platform::joinPath(tmp.path(), "相册\\2012年5月\\深 层");
  ASSERT_TRUE(platform::makeDirs(deep).isOk());
  EXPECT_TRUE(platform::makeDirs(deep).isOk());  // an existing folder is success
  const std::string photo = platform::joinPath(deep, "照片 1.jpg");
  ASSERT_TRUE(platform::writeFile(photo, std::string("ab\0c\n", 5)).isOk());

  platform::FileInfo info;
  ASSERT_TRUE(platform::statPath(photo, &info).isOk());
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.isDir);
  EXPECT_LE(std::llabs(info.mtime - platform::nowUnix()), 120);
  ASSERT_TRUE(platform::statPath(deep, &info).isOk());
  EXPECT_TRUE(info.isDir);

  std::string bytes;
  ASSERT_TRUE(platform::readFile(photo, &bytes).isOk());
  EXPECT_EQ(bytes, std::string("ab\0c\n", 5));

  // A file where a folder should be: the system's error, naming the path.
  Status s = platform::makeDirs(photo);
  EXPECT_TRUE(startsWith(s.text(), "mkdir " + photo + ": ")) << s.text();
  s = platform::statPath(tmp.at("无"), &info);
  EXPECT_TRUE(startsWith(s.text(), "stat " + tmp.at("无") + ": ")) << s.text();
  EXPECT_GT(s.text().size(), ("stat " + tmp.at("无") + ": ").size());
  s = platform::removeFile(tmp.at("无"));
  EXPECT_TRUE(startsWith(s.text(), "remove " + tmp.at("无") + ": ")) << s.text();

  // A rename replaces an existing file, as on POSIX.
  const std::string other = platform::joinPath(deep, "另一张.jpg");
  ASSERT_TRUE(platform::writeFile(other, "old").isOk());
  ASSERT_TRUE(platform::renamePath(photo, other).isOk());
  ASSERT_TRUE(platform::readFile(other, &bytes).isOk());
  EXPECT_EQ(bytes.size(), 5u);
  EXPECT_TRUE(platform::statPath(photo, &info).failed());

  ASSERT_TRUE(platform::removeAll(tmp.at("相册")).isOk());
  EXPECT_TRUE(platform::statPath(tmp.at("相册"), &info).failed());
  EXPECT_TRUE(platform::removeAll(tmp.at("相册")).isOk());  // already gone
}

TEST(Win32Files, WalkSortsByteWiseAndSkipsFolders) {
  TempFolder tmp;
  tmp.write("b.jpg", "x");
  tmp.write("A.jpg", "x");
  tmp.write("照片/c.jpg", "x");
  tmp.write("thumbs/t.jpg", "x");
  tmp.write("z/d.jpg", "x");
  std::vector<std::string> seen;
  platform::walkTree(tmp.path(), [&](const platform::WalkEntry& e) {
    seen.push_back(e.path.substr(tmp.path().size() + 1) + (e.isDir ? "\\" : ""));
    EXPECT_EQ(e.name, platform::baseName(e.path));
    return e.name == "thumbs" ? platform::WalkAction::SkipDir : platform::WalkAction::Continue;
  });
  const std::vector<std::string> want = {"A.jpg", "b.jpg", "thumbs\\", "z\\", "z\\d.jpg", "照片\\", "照片\\c.jpg"};
  EXPECT_EQ(seen, want);
}

// XP's Recycle Bin on a drive or card: hidden and marked as system, with a
// folder for each user. What lies there was deleted; a hidden folder of the
// user's holds photos.
TEST(Win32Files, TheScanPassesTheRecycleBinAndKeepsTheUsersHiddenFolder) {
  TempFolder tmp;
  tmp.write("RECYCLER/S-1-5-21-1004336348-1177238915-682003330-1003/Dc12.jpg", "x");
  tmp.write("System Volume Information/_restore/RP1/A0000001.jpg", "x");
  tmp.write("私密/a.jpg", "x");
  tmp.write("b.jpg", "x");
  for (const char* rel : {"RECYCLER", "System Volume Information", "私密"}) {
    std::u16string w;
    ASSERT_TRUE(platform::win32::widePath(tmp.at(rel), &w));
    ASSERT_TRUE(SetFileAttributesW(reinterpret_cast<const wchar_t*>(w.c_str()),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        << rel;
  }
  std::vector<std::string> files;
  ASSERT_TRUE(scanPhotos(tmp.path(), &files).isOk());
  EXPECT_EQ(files, (std::vector<std::string>{tmp.at("b.jpg"), tmp.at("私密/a.jpg")}));
}

TEST(Win32Files, FoldersDeeperThanMaxPath) {
  TempFolder tmp;
  std::string dir = tmp.path();
  for (int i = 0; i < 12; ++i) dir = platform::joinPath(dir, "很长的文件夹名字-long-folder-name-" + std::to_string(i));
  ASSERT_GT(dir.size(), 300u);
  ASSERT_TRUE(platform::makeDirs(dir).isOk());
  const std::string file = platform::joinPath(dir, "照片.jpg");
  ASSERT_TRUE(platform::writeFile(file, "deep").isOk());
  std::string bytes;
  ASSERT_TRUE(platform::readFile(file, &bytes).isOk());
  EXPECT_EQ(bytes, "deep");
  int files = 0;
  platform::walkTree(tmp.path(), [&](const platform::WalkEntry& e) {
    if (!e.isDir) ++files;
    return platform::WalkAction::Continue;
  });
  EXPECT_EQ(files, 1);
  ASSERT_TRUE(platform::removeAll(platform::joinPath(tmp.path(), "很长的文件夹名字-long-folder-name-0")).isOk());
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(file, &info).failed());
}

// Photos named like devices, as cameras, other systems and \\?\ tools leave
// them. Read the DOS way, each of these names a device whatever its folder.
const char* const kDeviceNames[] = {"com1.jpg", "aux .jpg", "nul.jpg", "con.jpeg"};

TEST(Win32Files, FilesNamedLikeDevicesAreFiles) {
  TempFolder tmp;
  const std::string bytes("\xFF\xD8\xFF\xE0 photo\0bytes", 17);
  for (const char* name : kDeviceNames) {
    ASSERT_TRUE(platform::writeFile("\\\\?\\" + tmp.at(name), bytes).isOk()) << name;
  }
  std::vector<std::string> files;
  platform::walkTree(tmp.path(), [&](const platform::WalkEntry& e) {
    if (e.isFile && !e.isDir) files.push_back(e.name);
    return platform::WalkAction::Continue;
  });
  EXPECT_EQ(files, (std::vector<std::string>{"aux .jpg", "com1.jpg", "con.jpeg", "nul.jpg"}));
  for (const char* name : kDeviceNames) {
    SCOPED_TRACE(name);
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(tmp.at(name), &info).isOk());
    EXPECT_EQ(info.size, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(info.isDir);
    std::string got;
    ASSERT_TRUE(platform::readFile(tmp.at(name), &got).isOk());
    EXPECT_EQ(got, bytes);
  }
  // A device asked for by its own name is opened, but refused: its reads may wait.
  platform::InputFile device;
  EXPECT_EQ(device.open("\\\\.\\NUL").text(), "open \\\\.\\NUL: not a disk file");
  ASSERT_TRUE(platform::removeAll(tmp.at("com1.jpg")).isOk());
  EXPECT_FALSE(exists(tmp.at("com1.jpg")));
}

TEST(Win32Paths, WidePathsAreAbsoluteAndLiteral) {
  std::string wd;
  ASSERT_TRUE(platform::currentDir(&wd).isOk());
  const std::string drive = wd.substr(0, 2);
  const struct {
    std::string path, want;
  } cases[] = {
      {"C:\\x\\com1.jpg", "\\\\?\\C:\\x\\com1.jpg"},
      {"C:/x/./y/../aux .jpg", "\\\\?\\C:\\x\\aux .jpg"},
      {"\\\\srv\\share\\a\\..\\..\\nul.jpg", "\\\\?\\UNC\\srv\\share\\nul.jpg"},
      {"照片\\con.jpeg", "\\\\?\\" + platform::joinPath(wd, "照片\\con.jpeg")},
      {"\\照片", "\\\\?\\" + drive + "\\照片"},
      {drive + "照片", "\\\\?\\" + platform::joinPath(wd, "照片")},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},  // already literal
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::u16string w;
    ASSERT_TRUE(platform::win32::widePath(c.path, &w)) << c.path;
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), u'\0');
    EXPECT_EQ(utf8FromUtf16(std::u16string_view(w.data(), w.size() - 1)), c.want) << c.path;
  }
  // Another drive's current folder: only the system knows it.
  const std::string other = toLowerAscii(drive) == "c:" ? "D:" : "C:";
  std::u16string w;
  ASSERT_TRUE(platform::win32::widePath(other + "照片", &w));
  const std::string got = utf8FromUtf16(std::u16string_view(w.data(), w.size() - 1));
  EXPECT_TRUE(startsWith(got, "\\\\?\\" + other + "\\") && endsWith(got, "\\照片")) << got;
  EXPECT_FALSE(platform::win32::widePath(std::string("a\0b", 3), &w));
}

TEST(Win32Time, ZoneOffsetsBeyond2038AndBefore1970) {
  {
    ScopedTimeZone tz("CST-8");
    for (int64_t t : {int64_t(0), int64_t(-315619200), int64_t(2209057445), int64_t(47000000000)}) {
      EXPECT_EQ(platform::localOffsetSeconds(t), 8 * 3600) << t;
    }
  }
  ScopedTimeZone tz("PST8PDT");
  struct Case {
    int64_t t;
    int offset;
  } cases[] = {
      {1710064799, -8 * 3600},  // 2024-03-10 01:59:59 PST
      {1710064800, -7 * 3600},  // 03:00:00 PDT
      {1730624399, -7 * 3600},  // 2024-11-03 01:59:59 PDT
      {1730624400, -8 * 3600},  // 01:00:00 PST
      {2224051200, -7 * 3600},  // 2040-06-24
  };
  for (const Case& c : cases) EXPECT_EQ(platform::localOffsetSeconds(c.t), c.offset) << c.t;
  EXPECT_GT(platform::nowUnix(), 1700000000);
}

TEST(Win32Time, MonotonicClockMoves) {
  double a = platform::monotonicSeconds();
  Sleep(50);
  double b = platform::monotonicSeconds();
  EXPECT_GE(b - a, 0.04);
  EXPECT_LT(b - a, 5.0);
}

TEST(Win32Threads, EveryWorkerRunsOnItsOwnThread) {
  EXPECT_GE(platform::cpuCount(), 1);
  std::vector<DWORD> ids(6, 0);
  platform::runWorkers(6, [&](int w) { ids[static_cast<size_t>(w)] = GetCurrentThreadId(); });
  std::set<DWORD> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(distinct.size(), 6u);

  DWORD single = 0;
  platform::runWorkers(1, [&](int w) {
    EXPECT_EQ(w, 0);
    single = GetCurrentThreadId();
  });
  EXPECT_EQ(single, GetCurrentThreadId());
}

// As under "start /affinity A": the count follows the processors allowed,
// not the machine's, whichever they are.
TEST(Win32Threads, WorkersFollowTheProcessAffinity) {
  DWORD_PTR all = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &all, &system));
  std::vector<DWORD_PTR> allowed;
  for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
    if (all & bit) allowed.push_back(bit);
  }
  if (allowed.size() < 4) GTEST_SKIP() << "four processors needed, " << allowed.size() << " allowed";
  // Neither the first processor nor neighbours only.
  const struct {
    DWORD_PTR mask;
    int count;
  } cases[] = {{allowed[1] | allowed[3], 2}, {allowed[0] | allowed[2], 2}, {allowed[3], 1},
               {allowed[1] | allowed[2] | allowed[3], 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), c.mask));
    EXPECT_EQ(platform::cpuCount(), c.count) << std::hex << c.mask;
  }
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), all));
  int total = 0;
  for (DWORD_PTR m = all; m != 0; m &= m - 1) ++total;
  EXPECT_EQ(platform::cpuCount(), total);
}

// A file's time in 100 ns steps from 1601: the seconds from 1970, rounded
// down, and the rest in nanoseconds.
TEST(Win32Files, FileTimesKeepTheirFractionOfASecond) {
  TempFolder tmp;
  const std::string path = tmp.write("照片.jpg", "x");
  const int64_t k1970 = 116444736000000000LL;
  struct Case {
    int64_t ticks;
    int64_t mtime;
    int32_t mtimeNs;
  } cases[] = {
      {k1970 + 1400000000LL * 10000000 + 1234567, 1400000000, 123456700},
      {k1970 + 1400000000LL * 10000000 + 9999999, 1400000000, 999999900},
      {k1970 + 1400000001LL * 10000000 + 1, 1400000001, 100},
      {k1970 - 5000000, -1, 500000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    std::u16string w;
    ASSERT_TRUE(platform::win32::widePath(path, &w));
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(w.c_str()), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(c.ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(c.ticks) >> 32);
    const BOOL set = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    ASSERT_TRUE(set);
    platform::FileInfo info;
    ASSERT_TRUE(platform::statPath(path, &info).isOk());
    EXPECT_EQ(info.mtime, c.mtime);
    EXPECT_EQ(info.mtimeNs, c.mtimeNs);
  }
}

TEST(Win32Dialogs, PhotoFileFilterHasTwoPairsAndEndsInThreeZeros) {
  std::u16string want = u16("图片文件 (*.jpg;*.jpeg)") + u'\0' + u16("*.jpg;*.jpeg") + u'\0' + u16("所有文件 (*.*)") +
                        u'\0' + u16("*.*") + u'\0' + u'\0' + u'\0';
  EXPECT_EQ(platform::win32::photoFileFilter(), want);
}

// COM's state on one fresh thread: what CoInitializeEx says after the undo of
// coInit, called in the situation the job sets up.
struct ComProbe {
  int job;
  HRESULT after;
};

DWORD WINAPI comProbeThread(void* arg) {
  ComProbe* p = static_cast<ComProbe*>(arg);
  HMODULE ole = LoadLibraryW(L"ole32.dll");
  auto initEx = reinterpret_cast<HRESULT(WINAPI*)(void*, DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")));
  auto uninit = reinterpret_cast<void(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(ole, "CoUninitialize")));
  if (!initEx || !uninit) return 1;
  const DWORD mode = p->job == 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
  if (p->job != 0) initEx(nullptr, mode);  // 1: already initialised alike, 2: as another apartment
  platform::coInit()();
  if (p->job == 1) uninit();  // the caller's own initialisation
  p->after = initEx(nullptr, mode);
  // S_OK: COM was left uninitialised; S_FALSE: it still was initialised.
  uninit();
  if (p->after == S_FALSE) uninit();
  return 0;
}

TEST(Win32Dialogs, CoInitUndoesOnlyWhatItInitialised) {
  struct Case {
    int job;
    HRESULT want;
    const char* what;
  } cases[] = {
      {0, S_OK, "fresh thread: the undo uninitialises"},
      {1, S_OK, "already initialised (S_FALSE): the undo still uninitialises once"},
      {2, S_FALSE, "initialised as another apartment: the undo does nothing"},
  };
  for (const Case& c : cases) {
    ComProbe p{c.job, E_FAIL};
    HANDLE t = CreateThread(nullptr, 0, comProbeThread, &p, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(p.after, c.want) << c.what;
  }
}

TEST(Win32Dialogs, ShellOpenFailuresGiveTheSmallNumber) {
  TempFolder tmp;
  const std::string unknown = tmp.write("相册.orlavo-no-program", "x");
  struct Case {
    std::string path;
    const char* want;
  } cases[] = {
      {tmp.at("没有这个文件.html"), "ShellExecute 失败（返回值 2）"},      // SE_ERR_FNF
      {unknown, "ShellExecute 失败（返回值 31）"},                         // SE_ERR_NOASSOC
      {std::string("a\0b", 3), "文本里含有空字符"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::shellOpen(c.path).text(), c.want) << c.path;
}
