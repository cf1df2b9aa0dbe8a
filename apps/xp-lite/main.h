#pragma once
// The program entry and its run sequence, with the small shared operations
// other areas use.

#include <cstdint>
#include <string>
#include <vector>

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

// The texts the two progress displays write for one step ("" when nothing is written).
std::string loadProgressText(int done, int total, const std::string& name, bool quiet);
std::string thumbProgressText(int done, int total, bool quiet);
// The lines after the thumbnail counter about photos left without a thumbnail
// ("" when every photo has one).
std::string thumbFailureText(const ThumbReport& report);

void printGroups(const Album& album);
std::string executableDir();
std::string nowString();
std::string nowRFC3339();
int64_t fileSize(const std::string& path);
std::string humanSize(int64_t bytes);
