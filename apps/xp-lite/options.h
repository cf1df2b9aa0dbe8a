#pragma once
// The command line: the options the program takes, their parser and the
// usage text.

#include <string>
#include <vector>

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
