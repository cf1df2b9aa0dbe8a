/*
 * Builds the texts a run shows on the console, from the counters during loading and thumbnailing
 * to the closing summaries. Most functions just return a string and leave the output to the
 * caller; ThumbProgressPrinter also writes the line and sets the window title. For each photo it
 * passes the count through TimeLeft, turns the estimate into words, and uses these in both line
 * and title. An empty string means there is nothing to show.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

#include "copies.h"
#include "platform.h"
#include "product.h"
#include "resaves.h"
#include "text.h"

// The line followed by the name after two blanks, cut to what the row leaves it.
static std::string withName(const std::string& line, const std::string& name, const ConsoleShape& shape) {
  // The 2 stands for the blanks before the name; when nothing of the name fits, they are dropped
  // too.
  const int room = std::min(kShownNameColumns, longestLine(shape) - displayWidth(line, shape.rule) - 2);
  const std::string shown = cutToColumns(name, room, shape.rule);
  return shown.empty() ? line : line + "  " + shown;
}

std::string loadProgressText(int done, int total, const std::string& name, bool quiet, const ConsoleShape& shape) {
  if (quiet) return "";
  // With 45 photos the line appears at 20, 40 and 45; the last count is let through whatever its
  // remainder.
  if (done != total && done % 20 != 0) return "";
  std::string line = withName(format("\r  %d / %d", done, total), name, shape);
  if (done == total) line += "\n";
  return line;
}

std::string thumbProgressText(int done, int total, bool quiet, const std::string& timeLeft, const std::string& name,
                              const ConsoleShape& shape) {
  if (quiet || (done != total && done % 10 != 0)) return "";
  std::string line = format("\r  %d / %d", done, total);
  if (!timeLeft.empty()) line += "  " + timeLeft;
  line = withName(line, name, shape);
  if (done == total) line += "\n";
  return line;
}

// Returns the seconds left, or -1 while there is no estimate. The rate is measured from a baseline
// that moves along during the first second and then stays put, which keeps a slow or uneven start
// out of it. If the baseline is 4 photos at 0.8 s, then 104 of 304 at 10.8 s gives 10 / 100 * 200
// = 20 s, once both minimums are met.
double TimeLeft::update(int done, int total) {
  const double now = platform::monotonicSeconds();
  if (!started_) {
    started_ = true;
    first_ = now;
  }
  if (!settled_) {
    // The first call ends up here, as now equals first_, so the baseline is set before anything is
    // computed from it.
    if (now - first_ <= 1.0) {
      baseTime_ = now;
      baseDone_ = done;
      return -1;
    }
    settled_ = true;
  }
  const int counted = done - baseDone_;
  const double elapsed = now - baseTime_;
  // Being done also gives -1, which lets show() put the old title back at the last photo.
  if (counted < kMinPhotos || elapsed < kMinSeconds || done >= total) return -1;
  return elapsed / counted * (total - done);
}

std::string timeLeftText(double seconds) {
  if (seconds < 0) return "";
  // Tens of seconds under a minute, minutes under an hour, then ten minutes:
  // a finer figure would only jump about.
  if (seconds < 50) return format("约剩 %d 秒", std::max(1, static_cast<int>(std::ceil(seconds / 10))) * 10);
  // 89 s gives 1 minute and 90 s gives 2. From 3570 s on this rounds to 60 and falls through to
  // the hours.
  const long minutes = std::max(1L, std::lround(seconds / 60));
  if (minutes < 60) return format("约剩 %ld 分钟", minutes);
  // 5000 s is 8.33 steps of ten minutes, so 80 minutes, shown as 1 hour 20. The smallest value to
  // get here, 3570 s, already rounds to 60, so the hours are at least 1.
  const long tens = std::lround(seconds / 600) * 10;
  if (tens % 60 == 0) return format("约剩 %ld 小时", tens / 60);
  return format("约剩 %ld 小时 %ld 分钟", tens / 60, tens % 60);
}

std::string progressTitle(const std::string& timeLeft, int done, int total) {
  return format("%s（%d / %d）- %s", timeLeft.c_str(), done, total, kProductTitle);
}

ThumbProgressPrinter::ThumbProgressPrinter(const PhotoList& photos, bool quiet, LineRewriter& line,
                                           std::function<void(const std::string&)> write)
    : photos_(photos), quiet_(quiet), line_(line), write_(std::move(write)),
      titleBefore_(platform::consoleTitle()) {}

// done counts from 1 and must not exceed the number of photos, since it picks the name at done -
// 1. Call this for every photo: the estimate takes its baseline from each call in the first
// second, including those that print nothing.
void ThumbProgressPrinter::show(int done, int total) {
  const std::string left = timeLeftText(timeLeft_.update(done, total));
  const std::string& name = photos_[static_cast<size_t>(done - 1)]->Name;
  std::string text = line_.next(thumbProgressText(done, total, quiet_, left, name, line_.shape()));
  if (!text.empty()) write_(text);
  // In quiet runs as well: the title is no console line.
  if (done != total && done % 10 != 0) return;
  const std::string title = left.empty() ? "" : progressTitle(left, done, total);
  // Both strings are empty until the first estimate, so the title is left alone up to then.
  if (title == titleShown_) return;
  platform::setConsoleTitle(title.empty() ? titleBefore_ : title);
  titleShown_ = title;
}

// Needed when a run stops before its last photo, where show() would have restored the title. A
// second call does nothing, because titleShown_ is empty by then.
void ThumbProgressPrinter::finish() {
  if (!titleShown_.empty()) platform::setConsoleTitle(titleBefore_);
  titleShown_.clear();
}

// tooLarge is a part of notDecoded: with 5 not decoded and 2 of them too large, the text reports 3
// damaged and 2 too large. With no failures the result is empty.
std::string thumbFailureText(const ThumbReport& report) {
  std::string text;
  // A photo too large for the memory of one decode is no damaged one.
  if (report.notDecoded > report.tooLarge) {
    text += format("\n  有 %d 张无法生成缩略图（文件损坏或不是标准 JPEG），页面会直接引用原图\n",
                   report.notDecoded - report.tooLarge);
  }
  if (report.tooLarge > 0) {
    text += format("\n  有 %d 张照片太大，解码所需的内存超出上限，无法生成缩略图，页面会直接引用原图\n", report.tooLarge);
  }
  // Photos that decoded but whose thumbnail could not be saved (a full disk,
  // say) are not damaged: one line with the system's reason.
  if (report.notWritten > 0) {
    text += format("\n  有 %d 张缩略图无法写入，页面会直接引用原图：%s\n", report.notWritten, report.writeError.c_str());
  }
  return text;
}

static int countOf(const std::vector<Group*>& groups) { return static_cast<int>(groups.size()); }

// A source that no photo used may have no entry in the counter map; it is looked up with find and
// shown as 0.
std::string albumSummaryText(const Album& album, int copies, int resaves) {
  auto source = [&](const char* key) {
    auto it = album.Stats.SourceCtr.find(key);
    return it == album.Stats.SourceCtr.end() ? 0 : it->second;
  };
  return format("\n整理结果：%d 年 / %d 个月 / %d 个地点 / %d 段节日\n", countOf(album.YearGroups),
                countOf(album.MonthGroups), countOf(album.LocGroups), countOf(album.FestGroups)) +
         format("  时间来源：EXIF %d 张，文件名 %d 张，目录名 %d 张，文件时间 %d 张\n", source("exif"),
                source("filename"), source("dirname"), source("mtime")) +
         format("  带 GPS：%d 张（没有 GPS 的 %d 张只出现在年份视图）\n", album.Stats.WithGPS, album.Stats.NoGPS) +
         copiesSummaryLine(copies) + resavesSummaryLine(resaves);
}

std::string writtenFilesText(const std::string& htmlPath, int64_t htmlBytes, const std::string& jsonPath,
                             int64_t jsonBytes, const std::string& thumbDir, int thumbnails) {
  std::string text = "\n已生成：\n";
  text += "  " + htmlPath + "  (" + humanSize(htmlBytes) + ")\n";
  text += "  " + jsonPath + "  (" + humanSize(jsonBytes) + ")\n";
  if (thumbnails > 0) {
    text += "  " + thumbDir + platform::kSeparator + "  (" + format("%d 张缩略图", thumbnails) + ")\n";
  }
  return text;
}

std::string finishedText(double seconds, const std::string& mp4Path, const std::string& htmlPath) {
  std::string text = format("\n完成，用时 %.1f 秒。\n", seconds);
  if (!mp4Path.empty()) text += "回忆短片：" + mp4Path + "\n";
  return text + "相册页面：" + htmlPath + "\n";
}

std::string closingText(const Album& album, double seconds, const std::string& outDir, const std::string& mp4Path) {
  std::string closing = format(
      "相册已生成！\n\n共 %d 张照片 · %d 年 · %d 个地点 · %d 段节日\n用时 %.1f 秒\n\n输出目录：\n%s\n\n"
      "recollect.html —— 双击在浏览器里看（IE8 也能看）\nindex.json —— 可导入现代版「Orlavo」",
      album.Stats.Total, countOf(album.YearGroups), countOf(album.LocGroups), countOf(album.FestGroups), seconds,
      outDir.c_str());
  // Just the file name here, whereas finishedText gives the whole path.
  if (!mp4Path.empty()) closing += "\n\n回忆短片：" + platform::baseName(mp4Path);
  return closing;
}
