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

// Decodes the whole picture at path to 8-bit RGB (grayscale and CMYK/YCCK
// pictures are converted). Fails, without printing anything, on files that are
// not JPEG, that end before the last pixel row, that use a coding the decoder
// refuses, or whose declared size needs more than kPictureBudget bytes (checked
// before any pixel buffer is allocated). Warnings about damaged data that still
// yield every row are not failures: the picture is what was decoded.
Status openJPEG(const std::string& path, Picture* out);

// Memory one decode may take (the decoder's buffers and the pixels kept).
constexpr uint64_t kPictureBudget = 160ull << 20;

// No image (width 0) when the picture is empty.
ThumbImage orientedThumb(const Picture& pic, int orientation, int box);

// The thumbnail of the photo file at path, exactly orientedThumb(openJPEG(path))
// but decoded row by row, keeping only the pixels the samples read.
Status thumbFromFile(const std::string& path, int orientation, int box, ThumbImage* out);

// Baseline JPEG at quality 82 without EXIF.
Status encodeThumb(const ThumbImage& img, std::string* jpeg);
// "thumbs/thumb_0007.jpg" for index 7; more digits above 9999.
std::string thumbRelName(int index);

// Writes outDir/thumbs/thumb_NNNN.jpg and sets the photo's thumbnail fields;
// on failure Thumb stays empty (and a partly written file is deleted).
// ThumbWidth/ThumbHeight (and Width/Height when below 1) are set as soon as the
// picture is decoded, even when writing fails. Safe to run for different
// photos on several threads at once.
void makeThumbnail(Photo& photo, const std::string& outDir);

using ThumbProgress = std::function<void(int done, int total)>;

// Workers makeThumbnails uses for that many photos: one per core, at most as
// many as fit the memory budget of all decodes together (which fits the 2 GiB
// address space of a 32-bit process), at least 1.
int thumbWorkerCount(int photos);

// Makes the thumbnails of all photos with thumbWorkerCount workers. Returns the
// number of photos left without a thumbnail. The files and records equal those
// of a one-worker run. progress(i, m) is called for i = 1 .. m in this order,
// after photos 1 .. i are all done, never by two threads at once; with more than
// one worker it may run on a worker thread (the calling thread waits meanwhile).
int makeThumbnails(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress);
// The same with a given number of workers (values below 1 count as 1).
int makeThumbnailsWith(PhotoList& photos, const std::string& outDir, const ThumbProgress& progress,
                       int workers);
