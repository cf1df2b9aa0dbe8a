// A small writer for the EXIF block of a camera JPEG: the APP1 segment with
// the "Exif\0\0" signature and a TIFF structure of IFD0, the EXIF sub-directory
// and the GPS directory. It writes only the tags a photo album reads, laid out
// the way cameras lay them out (directories in ascending tag order, values of
// more than four bytes in a data area right after their directory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplephotos {

struct ExifFields {
  bool bigEndian = false;       // "MM" when set, "II" otherwise
  std::string make;             // tag 0x010F; not written when empty
  std::string model;            // tag 0x0110; not written when empty
  int orientation = 0;          // tag 0x0112; not written when 0
  std::string dateTime;         // IFD0 DateTime 0x0132, "YYYY:MM:DD HH:MM:SS"; not written when empty
  std::string dateTimeOriginal; // EXIF 0x9003 (and 0x9004); not written when empty
  bool hasGps = false;
  double latitude = 0;          // decimal degrees, south negative
  double longitude = 0;         // decimal degrees, west negative
  bool hasAltitude = false;
  double altitude = 0;          // metres, negative below sea level
};

// Degrees, minutes and seconds as a camera stores them: whole degrees, whole
// minutes, and seconds in hundredths. value() is the decimal degrees a reader
// computes from those three rationals (degrees + minutes/60 + seconds/3600).
struct Dms {
  uint32_t degrees = 0;
  uint32_t minutes = 0;
  uint32_t secondsHundredths = 0;
  double value() const;
};
Dms toDms(double absDegrees);

// The TIFF structure alone (what follows the 6-byte signature in APP1).
std::vector<uint8_t> buildTiff(const ExifFields& f);

// The whole APP1 segment: FF E1, the big-endian length, "Exif\0\0", the TIFF.
std::vector<uint8_t> buildExifSegment(const ExifFields& f);

}  // namespace samplephotos
