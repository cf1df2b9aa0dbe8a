/*
 * Turns photo fields into the bytes of a JPEG EXIF segment. buildTiff collects the entries of up
 * to three directories, gives each directory its offset, and only then writes, because IFD0 comes
 * first yet must name the offsets of the directories behind it. directorySize therefore has to
 * predict exactly what the writing loop puts out, or those pointers miss their targets. One
 * Encoder keeps the byte order the same throughout the block, and buildExifSegment puts the
 * marker, length and signature in front.
 */
#include "exifwriter.h"

#include <cmath>

namespace samplephotos {
namespace {

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// One directory entry before layout. `value` already holds the value bytes
// in the block's byte order; `pointsTo` >= 0 marks a sub-directory pointer
// whose 32-bit value is filled in once the directories are placed.
struct Entry {
  uint16_t tag;
  uint16_t type;
  // Counts values of the given type, not bytes: three rationals have a count of 3 and 24 value
  // bytes.
  uint32_t count;
  std::vector<uint8_t> value;
  // An index into the dirs of buildTiff.
  int pointsTo = -1;
};

class Encoder {
 public:
  explicit Encoder(bool big) : big_(big) {}

  // 0x0112 becomes 01 12 in big-endian order and 12 01 in little-endian order; bits above the low
  // 16 are dropped.
  void put16(std::vector<uint8_t>& out, uint32_t v) const {
    if (big_) {
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
    } else {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    }
  }
  void put32(std::vector<uint8_t>& out, uint32_t v) const {
    if (big_) {
      put16(out, v >> 16);
      put16(out, v & 0xFFFF);
    } else {
      put16(out, v & 0xFFFF);
      put16(out, v >> 16);
    }
  }

  Entry ascii(uint16_t tag, const std::string& text) const {
    // The closing NUL is part of the count, so "N" counts 2 and fits in its entry, while a
    // five-letter text counts 6 and does not.
    Entry e{tag, kAscii, uint32_t(text.size() + 1), {}, -1};
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
  }
  Entry shortValue(uint16_t tag, uint16_t v) const {
    Entry e{tag, kShort, 1, {}, -1};
    put16(e.value, v);
    return e;
  }
  Entry pointer(uint16_t tag, int directory) const {
    // The four zero bytes hold the place of the offset, so directorySize already sees a value that
    // fits in the entry.
    Entry e{tag, kLong, 1, {0, 0, 0, 0}, directory};
    return e;
  }
  Entry bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> v) const {
    // The count is the number of bytes, so this suits one-byte types only. Braces evaluate from
    // left to right, so the size is read before v is moved from.
    Entry e{tag, type, uint32_t(v.size()), std::move(v), -1};
    return e;
  }
  Entry rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& r) const {
    Entry e{tag, kRational, uint32_t(r.size()), {}, -1};
    for (const auto& [num, den] : r) {
      put32(e.value, num);
      put32(e.value, den);
    }
    return e;
  }

 private:
  bool big_;
};

// A directory takes 2 bytes of count, 12 per entry, 4 for the link to the
// next directory, then the values that do not fit in an entry, each padded
// to an even length (TIFF word alignment).
uint32_t directorySize(const std::vector<Entry>& entries) {
  uint32_t size = 2 + 12 * uint32_t(entries.size()) + 4;
  for (const Entry& e : entries) {
    // Rounds up to even: 5 becomes 6 and 6 stays. It must match the padding in buildTiff.
    if (e.value.size() > 4) size += uint32_t((e.value.size() + 1) & ~size_t(1));
  }
  return size;
}

}  // namespace

double Dms::value() const {
  return double(degrees) + double(minutes) / 60.0 + (double(secondsHundredths) / 100.0) / 3600.0;
}

Dms toDms(double absDegrees) {
  // Rounds once, to whole hundredths of a second, before splitting, so the seconds can never come
  // out as 60. 39.9042 gives 14365512, which is 39 degrees, 54 minutes and 1512 hundredths. The
  // sign is lost here; buildTiff keeps it in the N/S and E/W letters.
  const uint64_t hundredths = uint64_t(std::llround(std::fabs(absDegrees) * 360000.0));
  Dms d;
  d.degrees = uint32_t(hundredths / 360000);
  d.minutes = uint32_t(hundredths % 360000 / 6000);
  d.secondsHundredths = uint32_t(hundredths % 6000);
  return d;
}

std::vector<uint8_t> buildTiff(const ExifFields& f) {
  const Encoder enc(f.bigEndian);

  // TIFF wants the entries of a directory in ascending tag order and nothing sorts them later, so
  // a new entry has to be pushed at its place in that order.
  std::vector<Entry> exif;
  if (!f.dateTimeOriginal.empty()) {
    exif.push_back(enc.bytes(0x9000, kUndefined, {'0', '2', '3', '0'}));
    exif.push_back(enc.ascii(0x9003, f.dateTimeOriginal));
    exif.push_back(enc.ascii(0x9004, f.dateTimeOriginal));
  }
  std::vector<Entry> gps;
  if (f.hasGps) {
    const Dms lat = toDms(f.latitude), lon = toDms(f.longitude);
    gps.push_back(enc.bytes(0x0000, kByte, {2, 2, 0, 0}));
    gps.push_back(enc.ascii(0x0001, f.latitude < 0 ? "S" : "N"));
    gps.push_back(enc.rationals(0x0002, {{lat.degrees, 1}, {lat.minutes, 1}, {lat.secondsHundredths, 100}}));
    gps.push_back(enc.ascii(0x0003, f.longitude < 0 ? "W" : "E"));
    gps.push_back(enc.rationals(0x0004, {{lon.degrees, 1}, {lon.minutes, 1}, {lon.secondsHundredths, 100}}));
    if (f.hasAltitude) {
      gps.push_back(enc.bytes(0x0005, kByte, {uint8_t(f.altitude < 0 ? 1 : 0)}));
      // Kept in tenths, without the sign, which the entry before holds: -12.34 is written as 1 and
      // 123/10.
      gps.push_back(enc.rationals(0x0006, {{uint32_t(std::llround(std::fabs(f.altitude) * 10)), 10}}));
    }
  }

  std::vector<Entry> ifd0;
  if (!f.make.empty()) ifd0.push_back(enc.ascii(0x010F, f.make));
  if (!f.model.empty()) ifd0.push_back(enc.ascii(0x0110, f.model));
  if (f.orientation != 0) ifd0.push_back(enc.shortValue(0x0112, uint16_t(f.orientation)));
  if (!f.dateTime.empty()) ifd0.push_back(enc.ascii(0x0132, f.dateTime));
  const int exifDir = exif.empty() ? -1 : 1;
  // These numbers must match the order in which dirs is filled below: GPS is directory 1 without
  // EXIF and 2 with it.
  const int gpsDir = gps.empty() ? -1 : (exif.empty() ? 1 : 2);
  if (exifDir > 0) ifd0.push_back(enc.pointer(0x8769, exifDir));
  if (gpsDir > 0) ifd0.push_back(enc.pointer(0x8825, gpsDir));
  std::vector<std::vector<Entry>> dirs;  // IFD0, then EXIF and GPS when present
  dirs.push_back(std::move(ifd0));
  if (exifDir > 0) dirs.push_back(std::move(exif));
  if (gpsDir > 0) dirs.push_back(std::move(gps));

  // Place the directories one after another behind the 8-byte header.
  std::vector<uint32_t> offsets;
  // Offsets count from the first byte of the TIFF block. An IFD0 with a single pointer takes 18
  // bytes, so the next directory starts at 26.
  uint32_t next = 8;
  for (const auto& d : dirs) {
    offsets.push_back(next);
    next += directorySize(d);
  }

  std::vector<uint8_t> out;
  if (f.bigEndian) {
    out = {'M', 'M'};
  } else {
    out = {'I', 'I'};
  }
  enc.put16(out, 42);
  enc.put32(out, 8);
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::vector<Entry>& d = dirs[i];
    // Where this directory's long values begin, right behind its entries and link; area gathers
    // them until the entries are written.
    uint32_t data = offsets[i] + 2 + 12 * uint32_t(d.size()) + 4;
    enc.put16(out, uint32_t(d.size()));
    std::vector<uint8_t> area;
    for (Entry& e : d) {
      if (e.pointsTo >= 0) {
        e.value.clear();
        enc.put32(e.value, offsets[size_t(e.pointsTo)]);
      }
      enc.put16(out, e.tag);
      enc.put16(out, e.type);
      enc.put32(out, e.count);
      if (e.value.size() <= 4) {
        std::vector<uint8_t> field = e.value;
        // Short values start at the first byte of the field in both byte orders, so the zeros go
        // behind them.
        field.resize(4, 0);
        out.insert(out.end(), field.begin(), field.end());
      } else {
        enc.put32(out, data + uint32_t(area.size()));
        area.insert(area.end(), e.value.begin(), e.value.end());
        if (area.size() % 2) area.push_back(0);
      }
    }
    enc.put32(out, 0);  // no further directory (no IFD1 thumbnail)
    out.insert(out.end(), area.begin(), area.end());
  }
  return out;
}

std::vector<uint8_t> buildExifSegment(const ExifFields& f) {
  const std::vector<uint8_t> tiff = buildTiff(f);
  // The marker is not counted: a block of 26 bytes gives 34, written as 00 22. The field is
  // big-endian whatever the order inside the block, and its two bytes leave room for a block of at
  // most 65527 bytes.
  const size_t length = 2 + 6 + tiff.size();  // the length counts itself
  std::vector<uint8_t> seg = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
  const uint8_t sig[] = {'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), sig, sig + 6);
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

}  // namespace samplephotos
