#pragma once
// Photo scanning and photo records.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datetime.h"
#include "status.h"

// Another file below the photo folder that holds exactly the bytes of the
// photo it belongs to (so its size and hashes are the photo's).
struct PhotoCopy {
  std::string RelPath;    // as Photo.RelPath
  int64_t ModTime = 0;    // its own modification time, as Photo.ModTime
  int32_t ModTimeNs = 0;
};

// The grey of a photo's upright thumbnail as a square of block means, rows
// top to bottom: what tells a re-saved copy of the photo (resaves.h).
constexpr int kSignatureSide = 16;
constexpr int kSignatureCells = kSignatureSide * kSignatureSide;
struct Signature {
  bool made = false;
  uint8_t grey[kSignatureCells] = {};
};

struct Photo {
  int32_t Index = 0;        // 1-based position in the sorted scan list
  std::string AbsPath;      // full path as the scan produced it
  std::string RelPath;      // relative to the scan root, '/' separators
  std::string Name;         // file name with extension
  int64_t Size = 0;         // bytes; 0 when unreadable
  int64_t ModTime = 0;      // modification time, seconds since 1970 UTC, with the
  int32_t ModTimeNs = 0;    // nanoseconds into that second; both 0 when unreadable
  DateTime TakenAt;         // capture time, local zone; always set after buildPhoto
  std::string TakenSource;  // "exif", "filename", "dirname" or "mtime"
  bool HasGPS = false;
  double Latitude = 0;      // decimal degrees, south negative
  double Longitude = 0;     // decimal degrees, west negative
  std::string Location;     // place name from locate
  std::string LocationKey;  // place key from locate
  std::string Make;
  std::string Model;
  std::string Camera;       // "Make Model" trimmed, or "未知机型"
  int32_t Orientation = 1;  // EXIF orientation, 1 when absent or 0
  int32_t Width = 0;        // upright picture size; 0 when unknown
  int32_t Height = 0;
  int32_t ThumbWidth = 0;
  int32_t ThumbHeight = 0;
  std::string Thumb;        // e.g. thumbs/thumb_0001.jpg; empty without thumbnail
  // The upright view, for a photo whose orientation a browser would ignore:
  // e.g. thumbs/view_0001.jpg; empty without one.
  std::string View;
  int32_t ViewWidth = 0;
  int32_t ViewHeight = 0;
  // The file's first and last kPhotoHashBytes (the same bytes when it is
  // shorter), hashed by thumbHash while the metadata is read: with Size and
  // ModTime, what a re-run tells an unchanged file by without opening it again.
  uint64_t HeadHash = 0;
  uint64_t TailHash = 0;
  // False when the file's status could not be read, or the file could not be
  // opened or read to its end: then Size, ModTime and the hashes describe nothing.
  bool HashesRead = false;
  // The other files with this photo's bytes, in scan order (set by findCopies,
  // copies.h); the album shows the photo once, from this file.
  std::vector<PhotoCopy> Copies;
  // Set by the thumbnail phase for a photo with a thumbnail, or taken from
  // what an earlier run remembered of the file.
  Signature Sig;
  // The other files that are re-saves of this photo (smaller, another
  // quality, EXIF gone), in scan order, each its whole record as loaded (set
  // by findResaves, resaves.h); the album shows the photo once, from this file.
  std::vector<std::shared_ptr<Photo>> Resaves;
  // The photo's place in the scan after copies were found: what orders the
  // files of one memory however often they are joined.
  int32_t ScanIndex = 0;

  std::string Day() const { return formatDay(TakenAt); }      // 2008-07-05
  std::string Clock() const { return formatClock(TakenAt); }  // 09:05
};

constexpr size_t kPhotoHashBytes = 4096;

// The records are created once by loadPhotos and shared by reference (groups
// hold pointers into this list); they live until the run ends.
using PhotoList = std::vector<std::unique_ptr<Photo>>;

// All JPEG files below root, full paths in byte order. Only regular files (and
// links to them) count: a FIFO or device with a photo's name is left out.
// Never fails with the walker used: unreadable entries are skipped, a missing
// root gives no files.
Status scanPhotos(const std::string& root, std::vector<std::string>* out);
bool jpegExt(const std::string& name);

using LoadProgress = std::function<void(int done, int total, const std::string& name)>;
PhotoList loadPhotos(const std::string& root, const std::vector<std::string>& paths,
                     const LoadProgress& progress);
std::unique_ptr<Photo> buildPhoto(const std::string& root, const std::string& path, int index);

// Relative path of path below root with '/' separators; false when path does
// not lie below root.
bool relativePath(const std::string& root, const std::string& path, std::string* out);
