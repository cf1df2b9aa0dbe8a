#pragma once
// The memory video: ffmpeg discovery, file names, the export pipeline and the
// ffmpeg runner.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "group.h"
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

std::string findFFmpeg();
std::string sanitizeFileName(const std::string& title);

std::vector<std::string> buildFFmpegArgs(const videoOptions& opt, const videoAttempt& attempt);
Status runFFmpeg(const std::string& ffmpeg, const std::string& workDir,
                 const std::vector<std::string>& args, int64_t timeoutNs);

Status exportGroupMP4(const Group* group, const videoOptions& opt, std::string* outPath);
Status copyFile(const std::string& from, const std::string& to);
