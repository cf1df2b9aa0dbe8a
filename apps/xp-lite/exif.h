#pragma once
// The EXIF segment reader (a forward walk over the JPEG segments) and the TIFF
// directory parser for the EXIF block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime.h"
#include "status.h"

struct ExifInfo {
  bool HasDateTimeOriginal = false;
  DateTime TakenAt;
  std::string DateTimeOriginal;
  std::string Make;
  std::string Model;
  int32_t Orientation = 0;
  bool HasGPS = false;
  double Latitude = 0;
  double Longitude = 0;
  bool HasAltitude = false;
  double Altitude = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // The file ended (or its end marker came) before any frame header or
  // scan: there is no picture in it for any decoder to draw.
  bool NoImage = false;
};

// Any readable byte stream.
struct ByteSource {
  virtual ~ByteSource() = default;
  // Reads up to n bytes; *got = 0 at the end. An error ends the stream.
  virtual Status read(void* buf, size_t n, size_t* got) = 0;
};

// The result of a walk: a record or none, and an error that may accompany a record.
struct ExifResult {
  std::optional<ExifInfo> info;
  Status error;
};

ExifResult ReadExif(const std::string& path);
ExifResult ReadExifFrom(ByteSource& stream);
void mergeExif(ExifInfo& running, const ExifInfo& block);

// Decodes one EXIF block (the APP1 payload after "Exif\0\0"). On success *out
// is a fresh record (fields the block lacks or has damaged stay empty); on
// failure (header unusable) *out is untouched and the error names the cause.
Status parseTIFF(std::string_view bytes, ExifInfo* out);
// A date-time text of an EXIF block as a local time: "YYYY:MM:DD HH:MM:SS" or
// the date alone (midnight), years 1970 to 2100, strictly checked.
bool parseExifDate(std::string_view text, DateTime* out);

// The error of a stream that ends where a byte must follow (the start marker,
// or right after an FF).
extern const char* const kExifEndOfFile;

// The parts of the TIFF parser, visible for the tests.
struct tiffEntry {
  uint16_t tag = 0;
  uint16_t typ = 0;
  uint32_t count = 0;
  int64_t field = 0;  // offset of the entry's 4-byte value-or-offset field
};

// Reads from one block; every read is checked against the block's length and
// fails (leaving its output alone) rather than reaching outside it.
struct tiffReader {
  std::string_view b;
  bool bigEndian = false;

  bool inBounds(int64_t offset, uint64_t size) const;
  bool u16(int64_t offset, uint16_t* out) const;
  bool u32(int64_t offset, uint32_t* out) const;
  // Entries of the directory at offset (at most 512; a directory cut off by
  // the block's end keeps the entries that fit). Fails when the count is unreadable.
  bool ifd(int64_t offset, std::vector<tiffEntry>* out) const;
  // The value bytes, a view into the block.
  bool value(const tiffEntry& e, std::string_view* out) const;
  // The value as text, cut at its first zero byte, white space trimmed.
  bool ascii(const tiffEntry& e, std::string* out) const;
  bool u16Value(const tiffEntry& e, uint16_t* out) const;
  bool u32Value(const tiffEntry& e, uint32_t* out) const;
  // count numerator/denominator pairs; a zero denominator gives 0.
  bool rationals(const tiffEntry& e, std::vector<double>* out) const;
};
