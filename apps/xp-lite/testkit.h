#pragma once
// The test kit: what every test needs of folders, files, the environment, the
// time zone and local times. Pictures made in code are in testjpeg.h, photos
// and albums made by hand in testalbum.h, the counting heap in testheap.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datetime.h"

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative path written with '/'.
  std::string at(const std::string& rel) const;
  // Writes bytes to at(rel), creating the folders on the way.
  std::string write(const std::string& rel, const std::string& bytes) const;
  std::string mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets (value null: removes) an environment variable of this process for the
// life of the object; child processes started meanwhile inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// Sets the process's local time zone for the life of the object. Use zone
// texts that both C runtimes understand in the "STD[+-]h[DST]" form, e.g.
// "CST-8" (China), "UTC0", "PST8PDT" (US Pacific with daylight saving time).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();

 private:
  std::string old_;
  bool hadOld_ = false;
};

// Whether a file or folder of that path exists (its status can be read).
bool exists(const std::string& path);
// The bytes of a file; empty when it cannot be read.
std::string contentOf(const std::string& path);
// The names in a folder (not below it), sorted.
std::vector<std::string> namesIn(const std::string& dir);
// Everything below a folder by its path relative to it, with '/' between
// folders and at the end of a folder's ("a.jpg", "thumbs/", "thumbs/3/"), sorted.
std::vector<std::string> treeUnder(const std::string& dir);
// Of those, the files ("a.jpg", "3/t3fa9c01b2d4e.jpg").
std::vector<std::string> filesUnder(const std::string& dir);
// The files below a folder with their bytes, by their path relative to it.
std::map<std::string, std::string> contentsUnder(const std::string& dir);
// Of those in a thumbs folder, the thumbnails (or the views), "3/t3fa9c01b2d4e.jpg".
std::vector<std::string> thumbsUnder(const std::string& thumbsDir, bool views = false);

#ifndef _WIN32
// Writes past `bytes` fail (EFBIG instead of the signal SIGXFSZ) while the
// object lives, as on a full disk; processes started meanwhile inherit both.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t oldCur_ = 0, oldMax_ = 0;
  void (*oldHandler_)(int) = nullptr;
};
#endif

// Sets a file's modification (and access) time to a whole second.
bool setFileTime(const std::string& path, int64_t unixSeconds);

// The folder of test data files, from ORLAVO_TEST_DATA.
std::string testDataDir();

// That local time of the process's time zone (a failure to make it fails the
// test).
DateTime localTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);

// The head of a PE file as the program-header readers see it: DOS header,
// NT headers at 0x80 with the given machine and characteristics, and the
// start of the optional header with its magic (0x10B 32-bit, 0x20B 64-bit).
std::string peHead(uint16_t machine, uint16_t magic, uint16_t characteristics = 0x0102);
// An x86 program's header through its subsystem version (major.minor).
std::string peForWindows(uint16_t major, uint16_t minor);
