#pragma once
// Thumbnails: decoding the photos, the upright 168-pixel pictures, their files
// in the output folder's thumbs folder.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "photo.h"
#include "status.h"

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
