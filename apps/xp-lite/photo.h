#pragma once
// Photo scanning, photo records and thumbnails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datetime.h"
#include "status.h"

struct Photo {
  int32_t Index = 0;        // 1-based position in the sorted scan list
  std::string AbsPath;      // full path as the scan produced it
  std::string RelPath;      // relative to the scan root, '/' separators
  std::string Name;         // file name with extension
  int64_t Size = 0;         // bytes; 0 when unreadable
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

  std::string Day() const { return formatDay(TakenAt); }      // 2008-07-05
  std::string Clock() const { return formatClock(TakenAt); }  // 09:05
};

// The records are created once by loadPhotos and shared by reference (groups
// hold pointers into this list); they live until the run ends.
using PhotoList = std::vector<std::unique_ptr<Photo>>;

// All JPEG files below root, full paths in byte order. Never fails with the
// walker used: unreadable entries are skipped, a missing root gives no files.
Status scanPhotos(const std::string& root, std::vector<std::string>* out);
bool jpegExt(const std::string& name);

using LoadProgress = std::function<void(int done, int total, const std::string& name)>;
PhotoList loadPhotos(const std::string& root, const std::vector<std::string>& paths,
                     const LoadProgress& progress);
std::unique_ptr<Photo> buildPhoto(const std::string& root, const std::string& path, int index);

// Relative path of path below root with '/' separators; false when path does
// not lie below root.
bool relativePath(const std::string& root, const std::string& path, std::string* out);

// ---- Thumbnails -----------------------------------------------------------

constexpr int kThumbBox = 168;

// Empties the thumbnail folder of the thumbnails an earlier run wrote
// (thumb_NNNN.jpg) and creates it when missing. Anything else a user put
// there is kept. Returns the error of creating the folder.
Status prepareThumbFolder(const std::string& thumbDir);
// True for the file names this program gives thumbnails: thumb_ + digits + .jpg.
bool isThumbFileName(const std::string& name);

// A decoded picture: 8-bit RGB, rows top to bottom, 3 * width bytes a row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// An upright thumbnail: 8-bit RGBA (alpha 255), 4 * width bytes a row.
struct ThumbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

Status openJPEG(const std::string& path, Picture* out);
// No image (width 0) when the picture is empty.
ThumbImage orientedThumb(const Picture& pic, int orientation, int box);
// Writes outDir/thumbs/thumb_NNNN.jpg and sets the photo's thumbnail fields;
// on failure Thumb stays empty.
void makeThumbnail(Photo& photo, const std::string& outDir);

// Makes the thumbnails of all photos in list order with parallel workers (one
// per core, within a memory budget). progress(i, m) is called on the calling
// thread for i = 1 .. m in order, after photo i is done. Returns the number of
// photos left without a thumbnail. The result equals a one-worker run.
int makeThumbnails(PhotoList& photos, const std::string& outDir,
                   const std::function<void(int done, int total)>& progress);
