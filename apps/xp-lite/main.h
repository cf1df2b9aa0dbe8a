#pragma once
// The program entry and its run sequence, with the small shared operations
// other areas use.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "group.h"
#include "product.h"
#include "thumbs.h"

struct Options {
  std::string in, out, mp4;
  bool nothumbs = false, open = false, quiet = false, version = false;
  std::vector<std::string> positional;
};

// The command line as the option parser reads it. On an option error,
// errorLine holds the line for standard error; help is set for -h and -help.
// Either way the caller prints the usage text and ends with exit code 2.
struct ParsedOptions {
  Options options;
  bool ok = true;
  bool help = false;
  std::string errorLine;
};
ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();

// The whole run; returns the exit code (fatal errors exit the process).
int runMain(const std::vector<std::string>& args);

// Ends the run after an unrecoverable error: message on the console, an error
// box when showBox, exit code 2. Nothing runs after it.
[[noreturn]] void fatal(const std::string& message, bool showBox);

// The most columns a photo's name takes in a progress line.
constexpr int kShownNameColumns = 40;
// The texts the two progress displays write for one step ("" when nothing is
// written) on a console of that shape. The photo's name is cut by columns, to
// kShownNameColumns and to what the row leaves it, so that the line stays
// short of the row's last column; a name for which nothing is left is not
// shown.
std::string loadProgressText(int done, int total, const std::string& name, bool quiet,
                             const ConsoleShape& shape = ConsoleShape());
// The thumbnail counter, followed (when not empty) by the time left and the
// name of the photo done last, each after two blanks.
std::string thumbProgressText(int done, int total, bool quiet, const std::string& timeLeft = "",
                              const std::string& name = "", const ConsoleShape& shape = ConsoleShape());

// The time a phase of many photos has left, from the rate at which they get
// done, on platform::monotonicSeconds. Photos reported within the first
// second of the first report are not counted: they are those kept from an
// earlier run, which are all reported at once, or the first few decoded.
// What follows is taken to cost as much as what has been done since, kept
// photos among them included. No estimate before kMinSeconds and kMinPhotos
// counted.
class TimeLeft {
 public:
  static constexpr double kMinSeconds = 10;
  static constexpr int kMinPhotos = 3;
  // done of total are done now. Seconds left, or a negative value while there
  // is no sound estimate.
  double update(int done, int total);

 private:
  bool started_ = false;
  bool settled_ = false;
  double first_ = 0;
  double baseTime_ = 0;
  int baseDone_ = 0;
};
// "约剩 40 秒", "约剩 25 分钟", "约剩 2 小时 10 分钟"; "" for a negative value.
std::string timeLeftText(double seconds);
// The console window's title while thumbnails are made with that time left.
std::string progressTitle(const std::string& timeLeft, int done, int total);

// The thumbnail phase's progress: the counter line, rewritten in place, with
// the time left once there is an estimate and the name of the photo done
// last; the time left also in the console window's title (which a minimised
// window shows in the taskbar), quiet runs included. finish puts back the
// title the window had when the printer was made.
class ThumbProgressPrinter {
 public:
  ThumbProgressPrinter(const PhotoList& photos, bool quiet, LineRewriter& line,
                       std::function<void(const std::string&)> write);
  // The progress callback of makeThumbnails.
  void show(int done, int total);
  void finish();

 private:
  const PhotoList& photos_;
  bool quiet_;
  LineRewriter& line_;
  std::function<void(const std::string&)> write_;
  std::string titleBefore_;
  std::string titleShown_;
  TimeLeft timeLeft_;
};
// The lines after the thumbnail counter about photos left without a thumbnail
// ("" when every photo has one).
std::string thumbFailureText(const ThumbReport& report);

// The folder path as Windows itself names what it opens: each element
// without the dots and blanks it ends in ("." and ".." stay, an element of
// nothing else goes). Folders made with the \\?\ prefix keep such names,
// and Explorer and IE8 then cannot open them. A path that begins with the
// \\?\ or \\.\ prefix is the user's literal name and stays as it is. Both
// separators count.
std::string windowsFolderPath(const std::string& path);

// "C：\相册", typed with a Chinese input method still in its full-width
// mode: the full-width colon (U+FF1A) right after a drive letter, followed
// by a separator, is the colon the user meant. Only that exact shape at the
// start is changed (a full-width backslash is a letter a name may hold, and
// "C：" alone or "C：相册" stay as typed); *fixed says whether it was.
std::string driveColonTypoFixed(const std::string& path, bool* fixed);
// The line that says so, for the path as typed.
std::string driveColonTypoNote(const std::string& typed, const std::string& fixed);

// The longest path Windows XP's Explorer and IE8 open (MAX_PATH, 260 units
// with the terminator).
constexpr size_t kLongestOpenPath = 259;

// The files the album writes into outDir that a page links to: the page,
// the index, each photo's thumbnail and view when withThumbs (as if every
// photo got one: nearly all do), each group's pages when groupPages and the
// album has them (above kGroupPagesAbove photos), and each photo's page and
// slide when photoPages.
// The longest of their paths, in UTF-16 units without the terminator.
size_t longestAlbumPath(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                        bool photoPages);
// The warning before the long work when that passes kLongestOpenPath ("" when not).
std::string longPathWarning(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                            bool photoPages);

// Why Explorer and IE8 on Windows XP cannot open the file at path (taken
// absolute against the working folder) by a link, though the program reads
// it through the \\?\ prefix: a folder whose name ends in a dot or a blank
// (Windows drops them, and finds another folder or none), a file named like
// a device (con, aux, com1 ..., whatever follows the first dot), or a path
// longer than kLongestOpenPath. None when it can.
enum class XPOpenProblem { None, FolderName, DeviceName, TooLong };
XPOpenProblem xpOpenProblem(const std::string& path);
// The warning before the long work about the photos whose originals the
// album's links cannot open on XP: how many, and the first few with why
// ("" when there are none).
std::string unopenablePhotosWarning(const std::vector<Photo*>& photos, bool withThumbs);

void printGroups(const Album& album);
std::string executableDir();
std::string nowString();
std::string nowRFC3339();
int64_t fileSize(const std::string& path);
