/*
 * Gives tests temporary folders, scoped changes to process state, listings of folders and
 * hand-built program headers. The scoped objects save the old setting when constructed and put it
 * back when destroyed, so nested ones must end in reverse order; what they change belongs to the
 * whole process. The listings build on one another: treeUnder walks the folder, filesUnder drops
 * the folders from its result, and contentsUnder and thumbsUnder start from filesUnder. Where a
 * helper reports a problem through gtest, the failure is non-fatal and the test runs on.
 */
#include "testkit.h"

#include "albumnames.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "text.h"

TempFolder::TempFolder() {
  Status s = platform::makeTempDir("orlavo-test-", &path_);
  if (s.failed()) ADD_FAILURE() << s.text();
}

TempFolder::~TempFolder() { platform::removeAll(path_); }

std::string TempFolder::at(const std::string& rel) const { return platform::joinRelative(path_, rel); }

std::string TempFolder::write(const std::string& rel, const std::string& bytes) const {
  std::string p = at(rel);
  // The status is not checked here: a folder that could not be made shows up when writeFile fails
  // below.
  platform::makeDirs(platform::dirName(p));
  Status s = platform::writeFile(p, bytes);
  if (s.failed()) ADD_FAILURE() << s.text();
  return p;
}

std::string TempFolder::mkdir(const std::string& rel) const {
  std::string p = at(rel);
  Status s = platform::makeDirs(p);
  if (s.failed()) ADD_FAILURE() << s.text();
  return p;
}

// Sets or (value null) removes one environment variable of this process.
static void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  // "NAME=" removes the variable.
  std::string e = std::string(name) + "=" + (value ? value : "");
  // An empty value therefore also removes the variable here, while setenv below keeps it as set
  // but empty.
  _putenv(e.c_str());
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) {
    // Copied before setEnv runs, because changing the environment may invalidate the pointer from
    // getenv. hadOld_ tells a variable that was empty from one that was not set.
    old_ = old;
    hadOld_ = true;
  }
  setEnv(name, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

static void reloadZone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = getenv("TZ")) {
    old_ = old;
    hadOld_ = true;
  }
  setEnv("TZ", tz);
  // Must follow setEnv: the C runtime takes its zone from TZ at this call.
  reloadZone();
}

ScopedTimeZone::~ScopedTimeZone() {
  setEnv("TZ", hadOld_ ? old_.c_str() : nullptr);
  reloadZone();
}

bool exists(const std::string& path) {
  platform::FileInfo info;
  return platform::statPath(path, &info).isOk();
}

std::string testDataDir() {
  const char* d = getenv("ORLAVO_TEST_DATA");
  return d ? d : "testdata";
}

DateTime localTime(int y, int mo, int d, int h, int mi, int s) {
  DateTime t;
  EXPECT_TRUE(makeLocal(y, mo, d, h, mi, s, &t)) << y << "-" << mo << "-" << d << " " << h << ":" << mi << ":" << s;
  return t;
}

bool setFileTime(const std::string& path, int64_t unixSeconds) {
#ifdef _WIN32
  std::u16string w;
  if (!utf16FromString(path, &w)) return false;
  struct __utimbuf64 t;
  t.actime = unixSeconds;
  t.modtime = unixSeconds;
  return _wutime64(reinterpret_cast<const wchar_t*>(w.c_str()), &t) == 0;
#else
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(unixSeconds);
  // Zero nanoseconds make the stored time exactly the whole second asked for.
  t[0].tv_nsec = t[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
#endif
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct rlimit l;
  getrlimit(RLIMIT_FSIZE, &l);
  oldCur_ = l.rlim_cur;
  oldMax_ = l.rlim_max;
  // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  l.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &l);
  oldHandler_ = signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit l;
  l.rlim_cur = static_cast<rlim_t>(oldCur_);
  l.rlim_max = static_cast<rlim_t>(oldMax_);
  // The limit goes back before the handler, so that no write meets the low limit with the signal's
  // old action in force.
  setrlimit(RLIMIT_FSIZE, &l);
  signal(SIGXFSZ, oldHandler_);
}
#endif

std::string contentOf(const std::string& path) {
  std::string s;
  platform::readFile(path, &s);
  return s;
}

std::vector<std::string> treeUnder(const std::string& dir) {
  std::vector<std::string> out;
  // What the walk puts before each entry's path below dir: dir joined as
  // the platform joins, whether or not dir ends in a separator.
  const size_t below = platform::joinPath(dir, "x").size() - 1;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    // substr throws when its start lies past the end; min turns that case into an empty path.
    std::string rel = e.path.substr(std::min(below, e.path.size()));
    for (char& c : rel) {
      if (c == platform::kSeparator) c = '/';
    }
    out.push_back(e.isDir ? rel + "/" : rel);
    return platform::WalkAction::Continue;
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  for (const std::string& rel : treeUnder(dir)) {
    if (rel.back() != '/') files.push_back(rel);
  }
  return files;
}

std::map<std::string, std::string> contentsUnder(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : filesUnder(dir)) out[rel] = contentOf(platform::joinRelative(dir, rel));
  return out;
}

std::vector<std::string> thumbsUnder(const std::string& thumbsDir, bool views) {
  std::vector<std::string> out;
  for (const std::string& rel : filesUnder(thumbsDir)) {
    const size_t slash = rel.find('/');
    uint64_t key = 0;
    bool view = false;
    // Only names below a first-level folder count: for "3/x.jpg" the part tested is "x.jpg", and a
    // file directly in thumbsDir is left out. The key is not used.
    if (slash != std::string::npos && pictureKeyOfName(rel.substr(slash + 1), &key, &view) && view == views) {
      out.push_back(rel);
    }
  }
  return out;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    names.push_back(e.name);
    // Keeps the walk from entering folders, so just the first level is collected.
    return platform::WalkAction::SkipDir;
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::string peHead(uint16_t machine, uint16_t magic, uint16_t characteristics) {
  std::string b(0x80 + 26, '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  b[0] = 'M', b[1] = 'Z';
  b[0x3C] = static_cast<char>(0x80);
  // The explicit length keeps the two zero bytes; without it the string would end after "PE" and
  // replace would shorten b, shifting what follows.
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  put16(0x80 + 4, machine);
  put16(0x80 + 22, characteristics);
  put16(0x80 + 24, magic);
  return b;
}

std::string peForWindows(uint16_t major, uint16_t minor) {
  std::string b = peHead(0x14C, 0x10B);
  b.resize(0x80 + 76, '\0');
  // The subsystem version lies 48 bytes into the optional header, which starts at 0x80 + 24, hence
  // 72. Low bytes come first: version 5.1 is stored as 05 00 01 00.
  b[0x80 + 72] = static_cast<char>(major & 0xFF), b[0x80 + 73] = static_cast<char>(major >> 8);
  b[0x80 + 74] = static_cast<char>(minor & 0xFF), b[0x80 + 75] = static_cast<char>(minor >> 8);
  return b;
}
