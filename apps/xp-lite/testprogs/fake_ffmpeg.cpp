// A fake ffmpeg with one fixed behaviour (FAKE_MODE, set at build time):
//   ok      out.mp4 = the frames named in list.txt, in list order, concatenated
//   nox264  fails like an ffmpeg without libx264; otherwise writes a 3.5 MiB out.mp4
//   noout   exits 0 without writing out.mp4
//   empty   writes an empty out.mp4 and exits 0
//   noisy   prints 2000 bytes of errors (stdout and stderr) and exits 1
//   silent  exits 1 without a word
//   hang    sleeps for a minute
//   wide    prints 170 three-byte characters (510 bytes) and exits 1
//   partial with libx264 writes a part of out.mp4 and fails; otherwise exits 0
//           without writing out.mp4
// When FAKE_FFMPEG_LOG names a file, every run appends its arguments there as
// one line, and the ok mode copies list.txt to that name + ".list". When
// FAKE_FFMPEG_PID names a file, every run first writes its process id there,
// ended by a line feed.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testprogs.h"

#ifndef FAKE_MODE
#error FAKE_MODE must be defined
#endif

static int runOk() {
  std::string list;
  if (!readWhole("list.txt", &list)) {
    fprintf(stderr, "list.txt: No such file or directory\n");
    return 1;
  }
  if (const char* log = getenv("FAKE_FFMPEG_LOG")) writeWhole(std::string(log) + ".list", list);
  std::string out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 6, "file '") != 0 || line.size() < 7 || line.back() != '\'') continue;
    std::string name = line.substr(6, line.size() - 7);
    std::string frame;
    if (!readWhole(name, &frame)) {
      fprintf(stderr, "%s: No such file or directory\n", name.c_str());
      return 1;
    }
    out += frame;
  }
  return writeWhole("out.mp4", out) ? 0 : 1;
}

int main(int argc, char** argv) {
  binaryOutput();
  const std::string mode = FAKE_MODE;
  if (const char* pidFile = getenv("FAKE_FFMPEG_PID")) writeWhole(pidFile, std::to_string(processId()) + "\n");
  if (const char* log = getenv("FAKE_FFMPEG_LOG")) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
    writeWhole(log, line + "\n", "ab");
  }
  bool x264 = false;
  for (int i = 1; i < argc; ++i) x264 = x264 || strcmp(argv[i], "libx264") == 0;

  if (mode == "ok") return runOk();
  if (mode == "nox264") {
    if (x264) {
      fprintf(stderr, "Unknown encoder 'libx264'\n");
      return 1;
    }
    return writeWhole("out.mp4", std::string(3670016, 'm')) ? 0 : 1;
  }
  if (mode == "noout") return 0;
  if (mode == "empty") return writeWhole("out.mp4", "") ? 0 : 1;
  if (mode == "noisy") {
    std::string body;
    for (int i = 0; i < 1990; ++i) body += static_cast<char>('A' + i % 26);
    std::string all = "\n " + body + "\n\n\n\n\n\n\n\n";
    fwrite(all.data(), 1, 1000, stdout);
    fflush(stdout);
    fwrite(all.data() + 1000, 1, all.size() - 1000, stderr);
    fflush(stderr);
    return 1;
  }
  if (mode == "wide") {
    std::string all;
    for (int i = 0; i < 170; ++i) all += "\xE9\x94\x99";  // 错
    fwrite(all.data(), 1, all.size(), stderr);
    fflush(stderr);
    return 1;
  }
  if (mode == "partial") {
    if (!x264) return 0;
    writeWhole("out.mp4", std::string(1000, 'p'));
    fprintf(stderr, "Conversion failed!\n");
    return 1;
  }
  if (mode == "silent") return 1;
  if (mode == "hang") {
    for (int i = 0; i < 600; ++i) sleepMillis(100);
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 1;
}
