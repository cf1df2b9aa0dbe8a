#pragma once
// The JPEG codec: decoding photo files (whole or row by row, within the limits
// one picture may take) and encoding thumbnails.

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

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

// The most scans a file may have: no camera or editor writes more than a few
// dozen, and each scan is decoded over the whole picture.
constexpr int kMaxScans = 300;

// Memory one decode may take (the decoder's buffers and the pixels kept).
constexpr uint64_t kPictureBudget = 160ull << 20;

// The work one decode may take, counted in blocks decoded by its scans (each
// scan decodes every block of the components it covers, whether its data holds
// anything or not): kScanPasses times the blocks of the whole picture, plus
// kScanBlocksPerByte for every byte of the file read so far. Cameras'
// progressive files take about 6 passes over the picture, files with a few
// dozen scans a few dozen at most, and a photo's data pays for many more passes
// with its bytes. A file past the limit holds scans upon scans of next to
// nothing over a large picture (a quarter of a megabyte of them costs seconds
// of decoding); it is given up at the scan that goes past the limit, before
// that scan is decoded, and counts as damaged, so that the video leaves it out
// rather than hand ffmpeg the same work. With the memory budget this bounds the
// work for a file below 1 MB to about 60 million blocks.
constexpr uint64_t kScanPasses = 32;
constexpr uint64_t kScanBlocksPerByte = 16;

// Why a decode failed: the file cannot be read, its data is damaged or missing
// or takes more work than the limits above, the decoder refuses the picture
// whatever its data says (a coding or size it does not support), or the
// picture needs more memory than one picture may take (or than there is).
enum class DecodeError { None, Damaged, Refused, TooLarge };

// Receives the decoded rows of one picture as 8-bit RGB.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // After the header: the picture's size and the bytes the decoder's own buffers
  // take. A failure refuses the picture before any row is decoded, as one too
  // large for the memory (a sink refuses a picture for nothing else).
  virtual Status start(int width, int height, uint64_t decoderBytes) = 0;
  // Whether row y is read; rows nobody reads are skipped.
  virtual bool wants(int y) const = 0;
  virtual void row(int y, const uint8_t* rgb) = 0;
};

// What one decode did: the scans begun and the blocks they cover, added up
// (the work kScanPasses bounds).
struct DecodeWork {
  int scans = 0;
  uint64_t scanBlocks = 0;
};

// Decodes the photo at path into sink, rows top to bottom, and tells in why
// how it went (None exactly when the result is ok) and in work, when given,
// what it did. The failures are those of openJPEG; a sink that skips rows sees
// the same failures as one that reads them all.
Status decodeJPEG(const std::string& path, RowSink& sink, DecodeError* why, DecodeWork* work = nullptr);

// The error text of a picture that needs `need` bytes, more than kPictureBudget.
std::string budgetError(uint64_t need);

// Decodes the whole picture at path to 8-bit RGB (grayscale and CMYK/YCCK
// pictures are converted). Fails, without printing anything, on files that are
// not JPEG, whose data ends before the picture does (however it ends: the file,
// the end marker or another marker in the middle of a scan), that have more
// scans than any photo has or take more work than the limits above, that use a
// coding the decoder refuses, or whose declared size needs more than
// kPictureBudget bytes (checked before any pixel buffer is allocated). Complete
// data is not a failure whatever follows it (a missing end marker, trailing
// bytes), nor are warnings about damaged data that still yield every row: the
// picture is what was decoded.
Status openJPEG(const std::string& path, Picture* out);

// Decodes every row of the photo at path, keeping none, and tells how that
// went: None when every row decodes from complete data.
DecodeError checkJPEG(const std::string& path);

// Baseline JPEG at quality 82 without EXIF.
Status encodeThumb(const ThumbImage& img, std::string* jpeg);
// The same at quality 85, for an upright view.
Status encodeView(const ThumbImage& img, std::string* jpeg);
