#pragma once
// Helpers shared by the tests: temporary folders, files, the time zone.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// The files in a folder and its folders, as "name" or "folder/name", sorted.
std::vector<std::string> filesUnder(const std::string& dir);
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

// A baseline RGB JPEG file's bytes, w x h at the given quality, without EXIF;
// pixel(x, y) gives each pixel's red, green and blue.
using PixelFn = std::function<std::array<uint8_t, 3>(int x, int y)>;
std::string testJPEG(int w, int h, const PixelFn& pixel, int quality = 90);

// The head of a PE file as the program-header readers see it: DOS header,
// NT headers at 0x80 with the given machine and characteristics, and the
// start of the optional header with its magic (0x10B 32-bit, 0x20B 64-bit).
std::string peHead(uint16_t machine, uint16_t magic, uint16_t characteristics = 0x0102);
// An x86 program's header through its subsystem version (major.minor).
std::string peForWindows(uint16_t major, uint16_t minor);
