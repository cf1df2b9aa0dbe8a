// readfloor: the least an unchanged re-run that checks its files can cost.
//
//   readfloor [--rounds N] DIR...
//
// Opens, reads (the first 64 KiB) and closes every file ending in .jpg below
// each DIR, one after the other, N times (default 3), and prints the best
// time of a round and the number of files. A re-run that reads the ends of
// every photo and checks every kept thumbnail does at least this; the rest
// of its time is its own work.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

void jpegsBelow(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR) {
      jpegsBelow(path, out);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
      out->push_back(path);
    }
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: readfloor [--rounds N] DIR...\n");
    return 2;
  }
  std::vector<std::string> files;
  for (int k = first; k < argc; ++k) jpegsBelow(argv[k], &files);
  std::vector<char> buf(64 << 10);
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const double start = platform::monotonicSeconds();
    for (const std::string& f : files) {
      const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (read(fd, buf.data(), buf.size()) < 0) std::perror(f.c_str());
      close(fd);
    }
    const double seconds = platform::monotonicSeconds() - start;
    if (r == 0 || seconds < best) best = seconds;
  }
  std::printf("%zu files read: %.3f s\n", files.size(), best);
  return 0;
}
