// The sample photo set: a compiled-in table that reads like a family's photo
// drive, and what an album reader must derive from each file.
#pragma once

#include <string>
#include <vector>

namespace samplephotos {

struct Camera {
  const char* make;   // as stored in EXIF, padding included; nullptr: no EXIF block at all
  const char* model;
  bool bigEndian;     // byte order of the EXIF block this camera writes
};

struct Gps {
  bool set;
  double latitude;    // decimal degrees, south negative
  double longitude;   // decimal degrees, west negative
  bool hasAltitude;
  double altitude;
};

enum class Damage {
  kNone,
  kCutInExif,      // the file ends in the middle of the EXIF payload
  kCutBeforeScan,  // EXIF and frame header are whole, the file ends before the scan
};

struct Sample {
  std::string relPath;  // '/'-separated, UTF-8
  Camera camera;
  std::string taken;    // DateTimeOriginal text as written; empty: tag not written
  int orientation;      // 0: tag not written
  Gps gps;
  int width, height;    // stored pixel size
  std::string mtime;    // file modification time, local wall clock "YYYY-MM-DD HH:MM:SS"
  Damage damage = Damage::kNone;
  std::string dateTime; // IFD0 DateTime; empty: tag not written
};

// Files that belong to the drive but are not photos of the album: a note, and
// JPEGs inside folders a scan must skip.
struct OtherFile {
  std::string relPath;
  bool jpeg;            // a small valid JPEG; otherwise a short UTF-8 text
};

const std::vector<Sample>& defaultSamples();
const std::vector<OtherFile>& defaultOtherFiles();

// Large photos for benchmarks: n of them, w x h, cycling through orientations,
// cameras and places, times spread over 2023 to 2025.
std::vector<Sample> benchSamples(int n, int w, int h);

// A family album of n small photos for page benchmarks: EXIF dates over the
// 20 years 2005 to 2024, half of them in the last three (one in twenty on a
// festival day of the calendar's years), two in three with GPS near one of
// the cities, one folder a year ("2015 年"), one in fifty named in Chinese
// with '#' and '%'.
std::vector<Sample> albumSamples(int n, int w, int h);

// What the album reader derives from one sample.
struct Expected {
  std::string taken;   // "YYYY-MM-DD HH:MM:SS" local
  std::string source;  // "exif", "filename", "dirname" or "mtime"
  std::string make, model;
  int orientation;     // 1 when the file gives none
  int storedWidth, storedHeight;  // frame header size, 0 when unreadable
  bool hasGps;
  double latitude, longitude;     // as computed from the stored rationals
  std::string location, locationKey;
  std::string festival;           // festival group key such as chunjie-2024, or empty
  bool hasExif;                   // an APP1 "Exif" segment is in the file (whole or cut)
  bool broken;                    // the pixels cannot be decoded
};
Expected expectedFor(const Sample& s);

// The tab-separated manifest: a header line, then one line per sample.
std::string manifestText(const std::vector<Sample>& samples);

// One human-readable line per sample (and per other file) for --list.
std::string listText(const std::vector<Sample>& samples, const std::vector<OtherFile>& others);

}  // namespace samplephotos
