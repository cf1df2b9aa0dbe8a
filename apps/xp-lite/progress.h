#pragma once
// What the run says on the console as it goes: the progress lines of the
// two long phases, the time left, and the summaries after them.

#include <cstdint>
#include <functional>
#include <string>

#include "console.h"
#include "group.h"
#include "photo.h"
#include "thumbs.h"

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

// The lines about the grouped album (its statistics computed): its groups,
// where the capture times came from, the photos with and without GPS, then
// the copies and re-saves that count once.
std::string albumSummaryText(const Album& album, int copies, int resaves);
// The lines naming the files the run wrote, with their sizes, and the
// thumbnails folder when the album has thumbnails.
std::string writtenFilesText(const std::string& htmlPath, int64_t htmlBytes, const std::string& jsonPath,
                             int64_t jsonBytes, const std::string& thumbDir, int thumbnails);
// The console's last lines: the run's time, the video (when one was made)
// and the page.
std::string finishedText(double seconds, const std::string& mp4Path, const std::string& htmlPath);
// The text of the box at the end of an interactive run, before its question.
std::string closingText(const Album& album, double seconds, const std::string& outDir, const std::string& mp4Path);
