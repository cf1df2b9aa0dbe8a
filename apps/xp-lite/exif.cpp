#include "exif.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform.h"
#include "text.h"

bool tiffReader::inBounds(int64_t offset, uint64_t size) const {
  if (offset < 0) return false;
  uint64_t off = static_cast<uint64_t>(offset), len = b.size();
  return off <= len && len - off >= size;
}

bool tiffReader::u16(int64_t offset, uint16_t* out) const {
  if (!inBounds(offset, 2)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + offset;
  *out = bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  return true;
}

bool tiffReader::u32(int64_t offset, uint32_t* out) const {
  if (!inBounds(offset, 4)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + offset;
  *out = bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  return true;
}

// Directory layout: a 16-bit entry count n, then n entries of 12 bytes each:
//   tag (2) | type (2) | count (4) | value, or offset of the value (4)
// followed by the offset of the next directory, which is not needed.
bool tiffReader::ifd(int64_t offset, std::vector<tiffEntry>* out) const {
  out->clear();
  uint16_t n;
  if (!u16(offset, &n) || n > 512) return false;
  out->reserve(n);
  for (int64_t j = 0; j < n; ++j) {
    int64_t start = offset + 2 + 12 * j;
    if (!inBounds(start, 12)) break;  // a directory cut short keeps the entries that fit
    tiffEntry e;
    uint16_t tag, typ;
    uint32_t count;
    u16(start, &tag);
    u16(start + 2, &typ);
    u32(start + 4, &count);
    e.tag = tag;
    e.typ = typ;
    e.count = count;
    e.field = start + 8;
    out->push_back(e);
  }
  return true;
}

static uint64_t typeSize(uint16_t typ) {
  switch (typ) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Values of up to four bytes sit in the entry itself; longer ones elsewhere in
// the block, at the 32-bit offset the entry holds.
bool tiffReader::value(const tiffEntry& e, std::string_view* out) const {
  uint64_t size = typeSize(e.typ);
  if (size == 0 || e.count == 0 || e.count > 1048576) return false;
  uint64_t total = uint64_t{e.count} * size;  // at most 2^23: no overflow
  if (total > b.size()) return false;
  int64_t at = e.field;
  if (total > 4) {
    uint32_t off;
    if (!u32(e.field, &off)) return false;
    at = off;
  }
  if (!inBounds(at, total)) return false;
  *out = b.substr(static_cast<size_t>(at), static_cast<size_t>(total));
  return true;
}

bool tiffReader::ascii(const tiffEntry& e, std::string* out) const {
  std::string_view v;
  if (!value(e, &v)) return false;
  size_t zero = v.find('\0');
  if (zero != std::string_view::npos) v = v.substr(0, zero);
  *out = trimSpace(v);
  return true;
}

bool tiffReader::u16Value(const tiffEntry& e, uint16_t* out) const {
  std::string_view v;
  if (!value(e, &v) || v.size() < 2) return false;
  return tiffReader{v, bigEndian}.u16(0, out);
}

bool tiffReader::u32Value(const tiffEntry& e, uint32_t* out) const {
  std::string_view v;
  if (!value(e, &v) || v.size() < 4) return false;
  return tiffReader{v, bigEndian}.u32(0, out);
}

bool tiffReader::rationals(const tiffEntry& e, std::vector<double>* out) const {
  std::string_view v;
  if (!value(e, &v) || e.count < 1 || v.size() < 8 * uint64_t{e.count}) return false;
  tiffReader r{v, bigEndian};
  out->clear();
  out->reserve(e.count);
  for (int64_t k = 0; k < e.count; ++k) {
    uint32_t num, den;
    r.u32(8 * k, &num);
    r.u32(8 * k + 4, &den);
    out->push_back(den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den));
  }
  return true;
}

static bool takeDigits(std::string_view s, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  *out = v;
  return true;
}

static bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Accepted: "YYYY:MM:DD HH:MM:SS" (any byte between date and time, anything
// after the seconds ignored), or the date alone as midnight. The date may use
// ':' or '-' between its fields.
bool parseExifDate(std::string_view text, DateTime* out) {
  size_t a = 0, z = text.size();
  while (a < z && text[a] == '\0') ++a;
  while (z > a && text[z - 1] == '\0') --z;
  std::string s = trimSpace(text.substr(a, z - a));
  if (s.size() < 10) return false;
  for (size_t k = 0; k < 10; ++k) {
    if (s[k] == ':') s[k] = '-';
  }
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!takeDigits(s, 0, 4, &y) || s[4] != '-' || !takeDigits(s, 5, 2, &mo) || s[7] != '-' ||
      !takeDigits(s, 8, 2, &d)) {
    return false;
  }
  if (s.size() >= 19) {
    if (!takeDigits(s, 11, 2, &h) || s[13] != ':' || !takeDigits(s, 14, 2, &mi) || s[16] != ':' ||
        !takeDigits(s, 17, 2, &sec)) {
      return false;
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59) return false;
  if (y < 1970 || y > 2100) return false;
  return makeLocal(y, mo, d, h, mi, sec, out);
}

// TIFF header (8 bytes): "II" or "MM" | 42 | offset of IFD0 (4 bytes).
Status parseTIFF(std::string_view bytes, ExifInfo* out) {
  if (bytes.size() < 8) return Status::error("EXIF 数据过短");
  tiffReader r{bytes, false};
  if (bytes.substr(0, 2) == "MM") {
    r.bigEndian = true;
  } else if (bytes.substr(0, 2) != "II") {
    return Status::error("EXIF 字节序标记无效");
  }
  uint16_t magic;
  if (!r.u16(2, &magic) || magic != 42) return Status::error("EXIF 魔数无效");
  uint32_t ifd0;
  if (!r.u32(4, &ifd0)) return Status::error("EXIF IFD0 偏移无效");

  ExifInfo info;
  auto takeDate = [&](const tiffEntry& e) {
    std::string text;
    DateTime t;
    if (r.ascii(e, &text) && parseExifDate(text, &t)) {
      info.HasDateTimeOriginal = true;
      info.TakenAt = t;
      info.DateTimeOriginal = text;
    }
  };

  std::vector<tiffEntry> entries;
  uint32_t exifDir = 0, gpsDir = 0;
  if (r.ifd(ifd0, &entries)) {
    for (const tiffEntry& e : entries) {
      uint16_t v16;
      uint32_t v32;
      switch (e.tag) {
        case 271: r.ascii(e, &info.Make); break;
        case 272: r.ascii(e, &info.Model); break;
        case 274:
          if (r.u16Value(e, &v16)) info.Orientation = v16;
          break;
        case 306: takeDate(e); break;
        case 34665:
          if (r.u32Value(e, &v32)) exifDir = v32;
          break;
        case 34853:
          if (r.u32Value(e, &v32)) gpsDir = v32;
          break;
        default: break;
      }
    }
  }

  if (exifDir != 0 && r.ifd(exifDir, &entries)) {
    for (const tiffEntry& e : entries) {
      if (e.tag == 36867) takeDate(e);
    }
  }

  if (gpsDir != 0 && r.ifd(gpsDir, &entries)) {
    std::string latRef, lonRef;
    double lat = 0, lon = 0, alt = 0;
    bool hasLat = false, hasLon = false, hasAlt = false, below = false;
    std::vector<double> nums;
    std::string_view raw;
    for (const tiffEntry& e : entries) {
      switch (e.tag) {
        case 1: r.ascii(e, &latRef); break;
        case 2:
          if (r.rationals(e, &nums) && nums.size() >= 3) {
            lat = nums[0] + nums[1] / 60 + nums[2] / 3600;
            hasLat = true;
          }
          break;
        case 3: r.ascii(e, &lonRef); break;
        case 4:
          if (r.rationals(e, &nums) && nums.size() >= 3) {
            lon = nums[0] + nums[1] / 60 + nums[2] / 3600;
            hasLon = true;
          }
          break;
        case 5:
          if (r.value(e, &raw)) below = raw[0] == 1;
          break;
        case 6:
          if (r.rationals(e, &nums)) {
            alt = nums[0];
            hasAlt = true;
          }
          break;
        default: break;
      }
    }
    // 0, 0 is what a phone writes before it has a fix.
    if (hasLat && hasLon && !(lat == 0 && lon == 0)) {
      if (startsWith(toLowerAscii(latRef), "s")) lat = -lat;
      if (startsWith(toLowerAscii(lonRef), "w")) lon = -lon;
      info.HasGPS = true;
      info.Latitude = lat;
      info.Longitude = lon;
      if (hasAlt) {
        info.HasAltitude = true;
        info.Altitude = below ? -alt : alt;
      }
    }
  }

  *out = info;
  return Status::ok();
}

void mergeExif(ExifInfo& running, const ExifInfo& block) {
  if (block.HasDateTimeOriginal) {
    running.HasDateTimeOriginal = true;
    running.TakenAt = block.TakenAt;
    running.DateTimeOriginal = block.DateTimeOriginal;
  }
  if (!block.Make.empty()) running.Make = block.Make;
  if (!block.Model.empty()) running.Model = block.Model;
  if (block.Orientation > 0) running.Orientation = block.Orientation;
  if (block.HasGPS) {
    running.HasGPS = true;
    running.Latitude = block.Latitude;
    running.Longitude = block.Longitude;
  }
  if (block.HasAltitude) {
    running.HasAltitude = true;
    running.Altitude = block.Altitude;
  }
  if (block.Width > 0 && running.Width == 0) running.Width = block.Width;
  if (block.Height > 0 && running.Height == 0) running.Height = block.Height;
}

const char* const kExifEndOfFile = "读取失败：文件意外结束";

namespace {

// Forward-only reading through one 4096-byte buffer. The stream's end and a
// read error both end it; err() tells which.
class ForwardReader {
 public:
  explicit ForwardReader(ByteSource& src) : src_(src) {}

  // False at the end of the stream.
  bool byte(uint8_t* out) {
    if (pos_ == len_ && !fill()) return false;
    *out = buf_[pos_++];
    return true;
  }

  // Exactly n bytes into out; false when the stream ends first.
  bool bytes(char* out, size_t n) {
    size_t have = std::min(n, len_ - pos_);
    std::memcpy(out, buf_ + pos_, have);
    pos_ += have;
    out += have;
    n -= have;
    // The rest of a long payload goes straight into its own buffer.
    while (n > 0 && !ended_) {
      if (n < sizeof buf_) {
        if (!fill()) return false;
        have = std::min(n, len_);
        std::memcpy(out, buf_, have);
        pos_ = have;
      } else {
        have = readSome(out, n);
      }
      out += have;
      n -= have;
    }
    return n == 0;
  }

  Status err() const { return err_.failed() ? err_ : Status::error(kExifEndOfFile); }
  // Whether the stream has ended at its end, not by a read error.
  bool endedCleanly() const { return ended_ && !err_.failed(); }

 private:
  bool fill() {
    pos_ = 0;
    len_ = readSome(reinterpret_cast<char*>(buf_), sizeof buf_);
    return len_ > 0;
  }

  size_t readSome(char* out, size_t n) {
    if (ended_) return 0;
    size_t got = 0;
    Status s = src_.read(out, n, &got);
    if (s.failed()) {
      err_ = s;
      got = 0;
    }
    if (got == 0 || got > n) {
      ended_ = true;
      return 0;
    }
    return got;
  }

  ByteSource& src_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
  Status err_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(platform::InputFile& f) : f_(f) {}
  Status read(void* buf, size_t n, size_t* got) override { return f_.read(buf, n, got); }

 private:
  platform::InputFile& f_;
};

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

ExifResult ReadExif(const std::string& path) {
  platform::InputFile f;
  Status s = f.open(path);
  if (s.failed()) return {std::nullopt, s};
  FileSource src(f);
  ExifResult r = ReadExifFrom(src);
  f.close();
  return r;
}

// Segment layout after the start marker FF D8:
//   FF (fill FF...) marker | big-endian length L (counts itself) | L - 2 payload bytes
// except for D0-D7 and 01, which carry no length, and DA (start of scan) and D9
// (end of image), where the walk stops. Frame headers (C0-CF without C4, C8,
// CC) hold precision (1) | height (2) | width (2) | ...
ExifResult ReadExifFrom(ByteSource& stream) {
  ForwardReader in(stream);
  uint8_t soi[2];
  if (!in.byte(&soi[0]) || !in.byte(&soi[1])) return {std::nullopt, in.err()};
  if (soi[0] != 0xFF || soi[1] != 0xD8) return {std::nullopt, Status::error("不是 JPEG 文件（缺少 SOI）")};

  ExifInfo info;
  uint64_t counter = 2;
  bool found = false, image = false;
  std::string payload;
  // At the file's end or its end marker, with no frame header or scan before it.
  auto endsHere = [&]() { info.NoImage = !image; };
  // The counter is only tested before a marker, so the segment that crosses
  // the limit is still read whole (at most 64 KiB more).
  while (counter < 4194304) {
    uint8_t b, marker;
    if (!in.byte(&b)) {
      if (in.endedCleanly()) endsHere();
      break;
    }
    if (b != 0xFF) return {info, Status::error("JPEG 段结构异常")};
    counter += 1;
    do {
      if (!in.byte(&marker)) {
        if (in.endedCleanly()) endsHere();
        return {info, in.err()};
      }
      counter += 1;
    } while (marker == 0xFF);
    if (marker == 0xD9) endsHere();
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;

    uint8_t hi, lo;
    if (isFrameMarker(marker)) image = true;
    if (!in.byte(&hi) || !in.byte(&lo)) {
      if (in.endedCleanly()) endsHere();
      break;
    }
    uint32_t length = uint32_t{hi} << 8 | lo;
    if (length < 2) return {info, Status::error("JPEG 段长度非法")};
    payload.resize(length - 2);
    if (!in.bytes(&payload[0], payload.size())) {
      if (in.endedCleanly()) endsHere();
      break;
    }

    if (marker == 0xE1 && payload.size() >= 6 && payload.compare(0, 6, std::string("Exif\0\0", 6)) == 0) {
      ExifInfo block;
      if (parseTIFF(std::string_view(payload).substr(6), &block).isOk()) {
        mergeExif(info, block);
        found = true;
      }
    }
    if (isFrameMarker(marker) && payload.size() >= 5) {
      const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
      info.Height = p[1] << 8 | p[2];
      info.Width = p[3] << 8 | p[4];
    }
    if (found && info.Width > 0 && info.Height > 0) break;
    counter += length;
  }
  if (found || info.Width != 0) return {info, Status::ok()};
  return {info, Status::error("未找到 EXIF，且未读到图像尺寸")};
}
