#pragma once
// The memory video: ffmpeg discovery, file names, the export pipeline and the
// ffmpeg runner.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "group.h"
#include "programfile.h"
#include "status.h"

struct videoAttempt {
  std::string vcodec;
  bool audio = false;
  bool rangeConvert = false;
  std::string label;
};

struct videoOptions {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FPS = 0;
  double Seconds = 0;
  int64_t Timeout = 0;  // nanoseconds
  std::string FFmpeg;
  std::string OutPath;
  std::function<void(const std::string&)> Progress;
};

constexpr int64_t kVideoTimeoutNs = 15LL * 60 * 1000000000;  // one ffmpeg run

// The ffmpeg to use: "ffmpeg.exe" beside the program, then in the working
// folder, then "ffmpeg.exe" and "ffmpeg" on the PATH; empty when none is found.
std::string findFFmpeg();
// findFFmpeg with the two folders given; an empty folder is left out.
std::string findFFmpegIn(const std::string& programDir, const std::string& workDir);

// An error naming the file when the program at path cannot run on a 32-bit
// Windows of version `running`: not a 32-bit x86 Windows program, or made
// for a newer Windows. A file that cannot be read is left for the start to
// report (ok).
Status checkProgramRunsOn(const std::string& path, WindowsVersion running);
// On Windows, checkProgramRunsOn with the running Windows, so that an export
// stops before staging anything. Always ok elsewhere, where ffmpeg is
// whatever that system runs.
Status checkFFmpegRuns(const std::string& ffmpeg);
// The sentence for an exit code with which Windows' loader refuses to start
// a program (a DLL or a function in one missing, a bad image); empty for any
// other code.
std::string loaderFailureText(uint32_t exitCode);

// The group to export: automatic for "" and "auto" (any case, blanks around),
// otherwise the largest group whose title or ID contains the keyword. Null
// when nothing fits.
const Group* pickVideoGroup(const Album& album, const std::string& sel);

// Exports one group with the fixed options into outDir and reports on the
// console (and, when interactive, in an error box on failure). Returns the MP4
// path, or "" after a failure that has been reported.
std::string doExportVideo(const Group& group, const std::string& outDir, const std::string& ffmpeg,
                          bool interactive);
// The console lines of a failed export with that error: the error, then that
// the album is whole and, unless the error already says which ffmpeg to use,
// the advice to try one made for XP.
std::string exportFailureText(const std::string& error);

// A file-name stem made from a group title: never empty, at most 80 bytes,
// without the characters Windows forbids in file names.
std::string sanitizeFileName(const std::string& title);

// The encoder attempts, in the order they are tried.
const std::vector<videoAttempt>& videoAttempts();

std::vector<std::string> buildFFmpegArgs(const videoOptions& opt, const videoAttempt& attempt);
// Runs ffmpeg once in workDir; timeoutNs <= 0 means 15 minutes. The error
// names a timeout, or carries the exit or start error with the last 500 bytes
// of what ffmpeg printed.
Status runFFmpeg(const std::string& ffmpeg, const std::string& workDir,
                 const std::vector<std::string>& args, int64_t timeoutNs);
// A duration the way the user sees it: "15m0s", "1h0m0s", "1.5s", "300ms".
std::string formatDuration(int64_t ns);
// The concat list for n frames shown `seconds` each in a video of fps frames
// per second: every frame with its duration, then the last frame again.
std::string concatList(int n, double seconds, int fps);

// Turns the group's photos into an MP4 at opt.OutPath, trying the attempts in
// turn; *outPath is set on success. The temporary folder is removed on every
// way out.
Status exportGroupMP4(const Group* group, const videoOptions& opt, std::string* outPath);
