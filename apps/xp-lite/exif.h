#pragma once
// The EXIF segment reader (a forward walk over the JPEG segments) and the TIFF
// directory parser for the EXIF block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Decodes one EXIF block (the APP1 payload after "Exif\0\0").
Status parseTIFF(std::string_view bytes, ExifInfo* out);
bool parseExifDate(std::string_view text, DateTime* out);
