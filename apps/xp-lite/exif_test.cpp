/*
 * Builds TIFF blocks and JPEG segment streams byte by byte and checks what the parser and the
 * segment walk make of them. The tests climb in layers: tiffReader on bare bytes, parseExifDate on
 * texts, parseTIFF on whole blocks, ReadExifFrom on streams, and finally ReadExif on a file.
 * Blocks come from the Tiff builder, exifSegment and frame wrap them into segments, and walk feeds
 * the result through a StringSource that can split or fail the reads. Dates are read as local
 * time, so tests that compare wall times first pin the zone with ScopedTimeZone.
 */
#include "exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "testkit.h"
#include "text.h"

using namespace std::string_literals;

namespace {

// With ORLAVO_FUZZ_SEEDS set, every fixture is also written there as a seed
// for the fuzzer.
void noteSeed(const std::string& bytes) {
  // The name is a hash of the bytes, so one fixture built by several tests, or several times in a
  // loop, maps to a single seed name. An unset or empty variable makes this a no-op.
  const char* dir = getenv("ORLAVO_FUZZ_SEEDS");
  if (!dir || !*dir) return;
  std::string name = format("seed-%016llx", static_cast<unsigned long long>(std::hash<std::string>()(bytes)));
  platform::writeFile(platform::joinPath(dir, name), bytes);
}

// Only the low 16 bits survive: 0x0102 gives the bytes 01 02, and 0x10002 gives 00 02. The braces
// build the string from two chars, so a zero byte is kept like any other.
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

// One directory entry. A value of up to four bytes goes into the entry; a
// longer one into the data area after the directory. With `raw` set, the
// 4-byte field holds `field` as it is (offsets anywhere); with `dir` >= 0, it
// holds the offset of that directory.
struct Entry {
  uint16_t tag = 0, typ = 0;
  // The number of values, not of bytes, written to the block as given. Nothing compares it with
  // data, which lets a row pair a count of 0 or an oversized one with any content.
  uint32_t count = 0;
  // Already in the byte order of the block, because build copies it unchanged. An entry made by a
  // little-endian Tiff therefore belongs only in a little-endian block.
  std::string data;
  // Takes precedence over dir and data in build.
  bool raw = false;
  uint32_t field = 0;
  // An index into the list passed to build, not an offset; the offset is known only once all
  // directories are laid out.
  int dir = -1;
};

// TIFF blocks in either byte order: the header, then the directories one after
// another, each followed by its data area.
class Tiff {
 public:
  explicit Tiff(bool bigEndian) : be_(bigEndian) {}

  // Starts from the big-endian pair and swaps it for a little-endian block: 0x0006 becomes 00 06
  // or 06 00.
  std::string u16(uint32_t v) const {
    std::string s = be16(v);
    return be_ ? s : std::string{s[1], s[0]};
  }
  // The order of the halves and the order inside each half both have to follow be_: 0x12345678 is
  // 12 34 56 78 in a big-endian block and 78 56 34 12 in a little-endian one.
  std::string u32(uint32_t v) const { return be_ ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); }

  // The count includes the closing zero byte, so a text of up to three characters stays in the
  // entry and a longer one goes to the data area. An empty text still has count 1, which value()
  // accepts; it reads as an empty string, not as a failure.
  Entry ascii(uint16_t tag, const std::string& text) const {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0')};
  }
  // Only two bytes of data; build pads them on the right. A big-endian 6 thus fills the field as
  // 00 06 00 00, with the value at the front, where u16Value looks for it.
  Entry shortValue(uint16_t tag, uint32_t v) const { return {tag, 3, 1, u16(v)}; }
  // Each pair takes eight bytes, so even a single rational is stored in the data area and reached
  // through an offset.
  Entry rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& rs) const {
    Entry e{tag, 5, static_cast<uint32_t>(rs.size()), ""};
    for (const auto& r : rs) e.data += u32(r.first) + u32(r.second);
    return e;
  }
  // Remembers which directory is meant and leaves data empty; build turns the index into that
  // directory's offset.
  static Entry pointer(uint16_t tag, int dir) {
    Entry e{tag, 4, 1, ""};
    e.dir = dir;
    return e;
  }
  // No data is laid out for such an entry, so count and field may contradict the block, such as an
  // offset past its end or a count near 2^32.
  static Entry rawEntry(uint16_t tag, uint16_t typ, uint32_t count, uint32_t field) {
    Entry e{tag, typ, count, ""};
    e.raw = true;
    e.field = field;
    return e;
  }

  // dirs[0] is IFD0.
  std::string build(const std::vector<std::vector<Entry>>& dirs) const {
    // Laid out in two passes. This first one fixes the offset of every directory, since a pointer
    // in IFD0 names directories that are written after it. Position 8 is the first byte behind the
    // header.
    std::vector<uint32_t> at;
    uint32_t pos = 8;
    for (const auto& d : dirs) {
      at.push_back(pos);
      // Two bytes of entry count, twelve per entry and four for the next-directory offset. The six
      // entries of the camera's IFD0 take 2 + 72 + 4 = 78 bytes, so its data area starts at 8 + 78
      // = 86.
      pos += 2 + 12 * static_cast<uint32_t>(d.size()) + 4;
      for (const Entry& e : d) {
        // This test must select exactly the entries that the second pass appends to the area. If
        // the two disagree, every later directory sits somewhere other than its recorded offset.
        if (!e.raw && e.dir < 0 && e.data.size() > 4) pos += static_cast<uint32_t>(e.data.size());
      }
    }
    // The 8 here has to equal the starting position used in the first pass.
    std::string out = std::string(be_ ? "MM" : "II") + u16(42) + u32(8);
    for (size_t k = 0; k < dirs.size(); ++k) {
      std::string area;
      // Where this directory's data area will begin, needed while the entries are still being
      // written, because their offsets point forward into it.
      uint32_t areaAt = at[k] + 2 + 12 * static_cast<uint32_t>(dirs[k].size()) + 4;
      out += u16(static_cast<uint32_t>(dirs[k].size()));
      for (const Entry& e : dirs[k]) {
        out += u16(e.tag) + u16(e.typ) + u32(e.count);
        if (e.raw) {
          out += u32(e.field);
        } else if (e.dir >= 0) {
          // dir must be the index of a directory in the list. An index not above the current one
          // is fine too, since all offsets are already known.
          out += u32(at[static_cast<size_t>(e.dir)]);
        } else if (e.data.size() <= 4) {
          // The field is always four bytes wide, so a shorter value is filled up with zeros behind
          // it; otherwise all following entries would shift.
          out += e.data + std::string(4 - e.data.size(), '\0');
        } else {
          // The offset is taken before the value is appended, so the first long value lands at
          // areaAt and the next one right behind it.
          out += u32(areaAt + static_cast<uint32_t>(area.size()));
          area += e.data;
        }
      }
      // A next-directory offset of 0, then the area that the entries above point into.
      out += u32(0) + area;
    }
    noteSeed(out);
    return out;
  }

 private:
  bool be_;
};

// JPEG segment streams.
const std::string kSOI = "\xFF\xD8";
// The length field counts its own two bytes but not the marker: the payload "comment" of 7 bytes
// gets length 9 and makes a segment of 11. Payloads may be at most 65533 bytes, as the length has
// to fit in 16 bits.
std::string segment(uint8_t marker, const std::string& payload) {
  return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}
// The explicit length 6 keeps the two zero bytes; built from the plain literal, the signature
// would end after "Exif" and the walk would not recognise it.
std::string exifSegment(const std::string& tiff) { return segment(0xE1, std::string("Exif\0\0", 6) + tiff); }
// Height goes before width, the reverse of the parameter order. The payload is 1 + 2 + 2 + 10 = 15
// bytes, which makes a segment of 19; the walk takes the size from the first five and ignores the
// other ten.
std::string frame(uint8_t marker, uint32_t width, uint32_t height) {
  return segment(marker, "\x08" + be16(height) + be16(width) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
}
// Ends most streams. The walk stops at the DA marker without reading its length, so neither the
// payload nor the bytes after it are looked at. The s suffix keeps the last zero byte.
const std::string kSOS = segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10)) + "\x12\x34\xFF\x00"s;

// A readable stream over bytes, handing out at most `chunk` bytes a read, and
// failing with `failText` once `failAt` bytes have gone out.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
  Status read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    // Counted before the outcome is known, so reads that fail or find the end are included.
    ++reads_;
    // Checked before anything is copied: with failAt 0 the very first read fails. The default of
    // SIZE_MAX never triggers.
    if (pos_ >= failAt) return Status::error(failText);
    // Neither subtraction can wrap, since pos_ never passes the end of data_ and the check above
    // leaves it below failAt. With all data handed out k is 0, which is how a source reports its
    // end.
    size_t k = std::min({n, chunk_, data_.size() - pos_, failAt - pos_});
    data_.copy(static_cast<char*>(buf), k, pos_);
    pos_ += k;
    *got = k;
    return Status::ok();
  }
  // Bytes handed out, which can be more than the walk has looked at, as its reader fetches ahead
  // into a buffer.
  size_t consumed() const { return pos_; }
  size_t reads() const { return reads_; }
  size_t failAt = SIZE_MAX;
  std::string failText;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  size_t reads_ = 0;
};

// With seed false the bytes are not written out as a seed; the streams of about four mebibytes use
// that.
ExifResult walk(const std::string& bytes, size_t chunk = 1 << 20, bool seed = true) {
  if (seed) noteSeed(bytes);
  StringSource src(bytes, chunk);
  return ReadExifFrom(src);
}

// Prints the stored wall-clock fields, not the instant, so the text depends on the zone in force
// when the date was parsed.
std::string wall(const DateTime& t) {
  return format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The block of an ordinary camera: IFD0 with maker, model, orientation,
// DateTime and the two pointers, an EXIF directory, a GPS directory.
std::string cameraTiff(bool bigEndian) {
  Tiff t(bigEndian);
  // The values are chosen to tell results apart. The two dates differ, so it shows which one won.
  // Latitude is 39 + 54/60 + 27/3600 = 39.9075, longitude 116 + 23/60 + 50.4/3600 = 116.39733. The
  // altitude 125/2 with reference 1 comes out as -62.5.
  return t.build({
      {t.ascii(271, "Canon"), t.ascii(272, "Canon EOS 5D"), t.shortValue(274, 6), t.ascii(306, "2015:03:01 10:00:00"),
       Tiff::pointer(34665, 1), Tiff::pointer(34853, 2)},
      {t.ascii(36867, "2015:02:28 09:30:15")},
      {t.ascii(1, "N"), t.rationals(2, {{39, 1}, {54, 1}, {27, 1}}), t.ascii(3, "E"),
       t.rationals(4, {{116, 1}, {23, 1}, {504, 10}}), {5, 1, 1, std::string(1, '\1')}, t.rationals(6, {{125, 2}})},
  });
}

}  // namespace

// TIFF reader.

TEST(Tiff, ReadsNumbersInBothByteOrdersAndRefusesOutOfBounds) {
  const std::string bytes = "\x01\x02\x03\x04\x05";
  tiffReader le{bytes, false}, be{bytes, true};
  uint16_t a = 0;
  uint32_t b = 0;
  ASSERT_TRUE(le.u16(0, &a));
  EXPECT_EQ(a, 0x0201);
  // Offset 3 plus 2 bytes ends exactly at the block's length of 5, the last place a 16-bit read
  // fits.
  ASSERT_TRUE(be.u16(3, &a));
  EXPECT_EQ(a, 0x0405);
  ASSERT_TRUE(le.u32(1, &b));
  EXPECT_EQ(b, 0x05040302u);
  ASSERT_TRUE(be.u32(0, &b));
  EXPECT_EQ(b, 0x01020304u);
  // At 4 one byte is left, at 5 none, though 5 itself is still a valid position. INT64_MAX would
  // overflow if the size were added to it, and 2^32 would turn into 0 if cut to 32 bits.
  for (int64_t off : {int64_t{-1}, int64_t{4}, int64_t{5}, int64_t{INT64_MAX}, int64_t{INT64_MIN}, int64_t{1} << 32}) {
    // A marker value, to show that a refused read leaves its output alone.
    a = 7;
    EXPECT_FALSE(le.u16(off, &a)) << off;
    EXPECT_EQ(a, 7);
  }
  // Offset 2 leaves three bytes where four are needed.
  for (int64_t off : {int64_t{-1}, int64_t{2}, int64_t{5}, int64_t{INT64_MAX}, int64_t{UINT32_MAX}}) {
    EXPECT_FALSE(be.u32(off, &b)) << off;
  }
}

TEST(Tiff, DirectoryCountsAndCutOffDirectories) {
  Tiff t(false);
  // A count of 512 is read; 513 is refused; a directory cut off keeps what fits.
  std::string dir = t.u16(512);
  // With the two tag bytes added below, the directory is 2 + 3 * 12 + 2 = 40 bytes long. The
  // fourth entry would start at 38 and need 12 bytes, so reading stops there although the count
  // promises 512.
  for (int j = 0; j < 3; ++j) dir += t.u16(271) + t.u16(2) + t.u32(1) + t.u32(0);
  dir += t.u16(272);  // a partial fourth entry
  tiffReader r{dir, false};
  std::vector<tiffEntry> entries;
  ASSERT_TRUE(r.ifd(0, &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].tag, 271);
  // The third entry starts after the count and two entries, and its value field lies 8 bytes into
  // it: 34.
  EXPECT_EQ(entries[2].field, 2 + 24 + 8);
  std::string tooMany = t.u16(513) + dir.substr(2);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_FALSE((tiffReader{tooMany, false}.ifd(0, &entries)));
  // One byte is left at this offset, too few for the count itself, so the call fails instead of
  // giving an empty directory.
  EXPECT_FALSE(r.ifd(static_cast<int64_t>(dir.size()) - 1, &entries));
  EXPECT_FALSE(r.ifd(UINT32_MAX, &entries));
}

TEST(Tiff, ValueBoundsAndCounts) {
  Tiff t(true);
  // A 40-byte block: the entry at offset 0 (its field at 8), data after it.
  std::string block(40, 'x');
  tiffReader r{block, true};
  struct Case {
    const char* what;
    uint16_t typ;
    uint32_t count;
    uint32_t field;
    // Measured from the start of the block: 8 means the value was read from the field itself,
    // anything else that the offset was followed.
    int64_t wantAt;  // -1: refused
    size_t wantLen;
  } cases[] = {
      {"inline, 4 bytes", 1, 4, 0, 8, 4},
      {"inline, 2 shorts", 3, 2, 0, 8, 4},
      {"through an offset", 5, 2, 20, 20, 16},
      {"two floats through an offset", 11, 2, 20, 20, 8},
      {"a signed short inline", 8, 1, 0, 8, 2},
      {"ending at the block's end", 1, 10, 30, 30, 10},
      {"one byte past the end", 1, 11, 30, -1, 0},
      {"offset past the end", 1, 5, 41, -1, 0},
      {"offset near 2^32", 1, 5, 0xFFFFFFFF, -1, 0},
      {"offset + total wraps 32 bits", 1, 8, 0xFFFFFFFC, -1, 0},
      {"count 0", 1, 0, 0, -1, 0},
      {"unsupported type 0", 0, 1, 0, -1, 0},
      {"unsupported type 13", 13, 1, 0, -1, 0},
      {"count above 1048576", 1, 1048577, 0, -1, 0},
      {"count near 2^32", 5, 0xFFFFFFFF, 0, -1, 0},
      {"count * 8 is 2^32", 12, 0x20000000, 0, -1, 0},
      {"total larger than the block", 1, 1048576, 0, -1, 0},
  };
  // The size checks must not wrap. In 32 bits, 0xFFFFFFFC + 8 is 4, which would look like a place
  // inside the 40-byte block, and 0x20000000 * 8 is 0, which would look like an inline value.
  // Limiting the count first and computing in 64 bits refuses both.
  for (const Case& c : cases) {
    std::string b = block;
    std::string f = t.u32(c.field);
    // Replaces four bytes with four, so the block keeps its 40 bytes and the offsets in the table
    // stay right.
    b.replace(8, 4, f);
    tiffReader rr{b, true};
    tiffEntry e{1, c.typ, c.count, 8};
    std::string_view v;
    bool ok = rr.value(e, &v);
    EXPECT_EQ(ok, c.wantAt >= 0) << c.what;
    if (ok && c.wantAt >= 0) {
      // Subtracting the pointers also proves that the value is a view into the block and not a
      // copy.
      EXPECT_EQ(v.data() - b.data(), c.wantAt) << c.what;
      EXPECT_EQ(v.size(), c.wantLen) << c.what;
    }
  }
  // The field itself must lie in the block for inline values.
  std::string_view v;
  // Offset 39 is the last byte of the block: two inline bytes do not fit there, one does.
  EXPECT_FALSE(r.value(tiffEntry{1, 1, 2, 39}, &v));
  EXPECT_TRUE(r.value(tiffEntry{1, 1, 1, 39}, &v));
  // The count limit holds even where the block would have room.
  std::string huge(12 + 1048577, 'x');
  // The data starts at 12 and has room for 1048577 bytes, so the refusal below can only come from
  // the count limit, not from the bounds.
  huge.replace(8, 4, t.u32(12));
  tiffReader h{huge, true};
  ASSERT_TRUE(h.value(tiffEntry{1, 1, 1048576, 8}, &v));
  EXPECT_EQ(v.size(), 1048576u);
  EXPECT_FALSE(h.value(tiffEntry{1, 1, 1048577, 8}, &v));
}

TEST(Tiff, TypedValues) {
  for (bool bigEndian : {false, true}) {
    Tiff t(bigEndian);
    // Layout: 0 a short 6, 2 padding, 4 the long, 8 "Canon" with a zero byte and two blanks, 16
    // four bytes of blanks, zero and x, 20 three rationals 40/1, 30/0 and 7/2. The block ends at
    // 44. Bytes 4 to 7 are later overwritten to serve as an offset field.
    std::string b = t.u16(6) + t.u16(0) + t.u32(0x12345678) + "Canon\0  "s + " \t\0x"s + t.u32(40) +
                    t.u32(1) + t.u32(30) + t.u32(0) + t.u32(7) + t.u32(2);
    tiffReader r{b, bigEndian};
    uint16_t s;
    uint32_t l;
    ASSERT_TRUE(r.u16Value(tiffEntry{274, 3, 1, 0}, &s));
    EXPECT_EQ(s, 6);
    ASSERT_TRUE(r.u32Value(tiffEntry{0, 4, 1, 4}, &l));
    EXPECT_EQ(l, 0x12345678u);
    EXPECT_FALSE(r.u16Value(tiffEntry{274, 1, 1, 0}, &s));  // one byte is too few
    // A single short gives two bytes where four are needed; the value is not widened.
    EXPECT_FALSE(r.u32Value(tiffEntry{0, 3, 1, 4}, &l));
    std::string text;
    // Cut at the first zero byte, then trimmed; any type is accepted.
    b.replace(4, 4, t.u32(8));
    tiffReader r2{b, bigEndian};
    // Twelve bytes do not fit in the field, so the reader follows the offset 8 and gets bytes 8 to
    // 19. The zero byte at 13 ends the text before the blanks are reached.
    ASSERT_TRUE(r2.ascii(tiffEntry{271, 7, 12, 4}, &text));
    EXPECT_EQ(text, "Canon");
    tiffEntry blanks{271, 2, 4, static_cast<int64_t>(16)};  // " \t\0x" inline
    // Cut at the zero byte, only blanks are left, and trimming removes those. An empty text is
    // still a success, so a tag that holds only blanks replaces an earlier value.
    ASSERT_TRUE(r2.ascii(blanks, &text));
    EXPECT_EQ(text, "");
    std::vector<double> nums;
    b.replace(4, 4, t.u32(20));
    tiffReader r3{b, bigEndian};
    // Three rationals take 24 bytes from offset 20 and end exactly at the block's end, which is
    // why a count of 4 fails further down.
    ASSERT_TRUE(r3.rationals(tiffEntry{2, 5, 3, 4}, &nums));
    ASSERT_EQ(nums.size(), 3u);
    EXPECT_EQ(nums[0], 40.0);
    EXPECT_EQ(nums[1], 0.0);  // 30/0
    EXPECT_EQ(nums[2], 3.5);
    EXPECT_FALSE(r3.rationals(tiffEntry{2, 5, 4, 4}, &nums));  // past the end
    EXPECT_FALSE(r3.rationals(tiffEntry{2, 4, 3, 4}, &nums));  // 12 bytes hold no 3 rationals
  }
}

// Dates.

TEST(Tiff, ExifDates) {
  // In this POSIX notation the sign is turned round: CST-8 is eight hours east of UTC.
  ScopedTimeZone tz("CST-8");
  struct Case {
    const char* text;
    const char* want;  // "" when refused
  } cases[] = {
      {"2015:02:28 09:30:15", "2015-02-28 09:30:15"},
      {"2015-02-28 09:30:15", "2015-02-28 09:30:15"},
      {"2015:02:28T09:30:15.123+08:00", "2015-02-28 09:30:15"},  // any byte at 10, the rest ignored
      {"  2015:02:28 09:30:15\n", "2015-02-28 09:30:15"},
      {"2015:02:28", "2015-02-28 00:00:00"},
      {"2015:02:28 10:00", "2015-02-28 00:00:00"},  // 16 bytes: the date alone
      {"1970:01:01 00:00:00", "1970-01-01 00:00:00"},
      {"2100:12:31 23:59:59", "2100-12-31 23:59:59"},
      {"2016:02:29 12:00:00", "2016-02-29 12:00:00"},
      {"2000:02:29 12:00:00", "2000-02-29 12:00:00"},
      {"2100:02:29 12:00:00", ""},
      {"1969:12:31 23:59:59", ""},
      {"2101:01:01 00:00:00", ""},
      {"0000:00:00 00:00:00", ""},
      {"                   ", ""},
      {"2015:02:30 10:00:00", ""},
      {"2015:13:01 10:00:00", ""},
      {"2015:00:10 10:00:00", ""},
      {"2015:02:00 10:00:00", ""},
      {"2015:02:28 24:00:00", ""},
      {"2015:02:28 23:60:00", ""},
      {"2015:02:28 23:59:60", ""},
      {"2015:2:28 10:00:00 ", ""},
      {"2015:02:28  1:00:00", ""},
      {"2015:02:28 1:00:00x", ""},
      {"2015:02:28 10-00-00", ""},
      {"+015:02:28 10:00:00", ""},
      {"2015/02/28 10:00:00", ""},
      {"2015:02:2", ""},
      {"", ""},
  };
  // The time is parsed only from 19 characters on, counted after trimming; a text of 10 to 18 is
  // taken as a date at midnight. In the row with two blanks before 1:00:00, a blank stands where
  // the first hour digit belongs, so the whole text is refused, not read as a date alone. 2100 is
  // divisible by 100 but not by 400 and so has no 29 February, unlike 2000.
  for (const Case& c : cases) {
    DateTime t;
    bool ok = parseExifDate(c.text, &t);
    EXPECT_EQ(ok ? wall(t) : "", c.want) << c.text;
    if (ok) {
      EXPECT_EQ(t.offsetSeconds, 8 * 3600) << c.text;
    }
  }
  DateTime t;
  // The literal is split in two because \0 directly before 2015 would be read as the octal escape
  // \020 followed by 15.
  ASSERT_TRUE(parseExifDate("\0\0" "2015:02:28 09:30:15\0"s, &t));
  EXPECT_EQ(wall(t), "2015-02-28 09:30:15");
  // Zero bytes go first, then the blanks they hid: the date alone remains.
  ASSERT_TRUE(parseExifDate("2015:02:28        \0"s, &t));
  EXPECT_EQ(wall(t), "2015-02-28 00:00:00");
}

TEST(Tiff, ExifDateIsLocalAndTheEpochIsARealTime) {
  DateTime t;
  {
    ScopedTimeZone tz("UTC0");
    ASSERT_TRUE(parseExifDate("1970:01:01 00:00:00", &t));
    EXPECT_TRUE(t.valid);
    // Not-set is told by valid alone, so an instant of 0 still counts as a real time.
    EXPECT_FALSE(t.isZero());
    EXPECT_EQ(t.unix, 0);
  }
  {
    ScopedTimeZone tz("CST-8");
    ASSERT_TRUE(parseExifDate("1970:01:01 00:00:00", &t));
    // Midnight on the clock eight hours east of UTC comes eight hours before the epoch, at -28800.
    // The year check looks at the written year, so the negative instant is accepted.
    EXPECT_EQ(t.unix, -8 * 3600);
  }
  {
    ScopedTimeZone tz("PST8PDT");
    ASSERT_TRUE(parseExifDate("2015:07:01 12:00:00", &t));
    // The offset belongs to the date in the text: daylight saving time in July, standard time in
    // the January date below.
    EXPECT_EQ(t.offsetSeconds, -7 * 3600);
    ASSERT_TRUE(parseExifDate("2015:01:01 12:00:00", &t));
    EXPECT_EQ(t.offsetSeconds, -8 * 3600);
  }
}

// Blocks.

TEST(Tiff, CameraBlockInBothByteOrders) {
  ScopedTimeZone tz("CST-8");
  for (bool bigEndian : {false, true}) {
    ExifInfo x;
    ASSERT_TRUE(parseTIFF(cameraTiff(bigEndian), &x).isOk());
    EXPECT_EQ(x.Make, "Canon");
    EXPECT_EQ(x.Model, "Canon EOS 5D");
    EXPECT_EQ(x.Orientation, 6);
    ASSERT_TRUE(x.HasDateTimeOriginal);
    EXPECT_EQ(wall(x.TakenAt), "2015-02-28 09:30:15");  // DateTimeOriginal wins over DateTime
    EXPECT_EQ(x.DateTimeOriginal, "2015:02:28 09:30:15");
    ASSERT_TRUE(x.HasGPS);
    EXPECT_NEAR(x.Latitude, 39.9075, 1e-9);
    EXPECT_NEAR(x.Longitude, 116.3973333, 1e-6);
    ASSERT_TRUE(x.HasAltitude);
    // Compared exactly, as 62.5 has an exact binary form; latitude and longitude contain fractions
    // that are rounded and need a tolerance.
    EXPECT_EQ(x.Altitude, -62.5);
    // parseTIFF never sets a size. Width and height come from the frame headers seen by the
    // segment walk.
    EXPECT_EQ(x.Width, 0);
    EXPECT_EQ(x.Height, 0);
  }
}

TEST(Tiff, HeaderErrors) {
  struct Case {
    std::string bytes;
    const char* want;
  } cases[] = {
      {"", "EXIF 数据过短"},
      {std::string("II\x2A\0\x08\0\0", 7), "EXIF 数据过短"},
      {std::string("IM\x2A\0\x08\0\0\0", 8), "EXIF 字节序标记无效"},
      {std::string("ii\x2A\0\x08\0\0\0", 8), "EXIF 字节序标记无效"},
      {std::string("II\0\x2A\x08\0\0\0", 8), "EXIF 魔数无效"},  // 42 in the wrong order
      {std::string("MM\x2A\0\0\0\0\x08", 8), "EXIF 魔数无效"},
  };
  for (const Case& c : cases) {
    ExifInfo x;
    // parseTIFF fills a local record and copies it out only on success, so this text must survive
    // each failure.
    x.Make = "untouched";
    Status s = parseTIFF(c.bytes, &x);
    EXPECT_EQ(s.text(), c.want);
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(x.Make, "untouched");
  }
  // The smallest block: a header whose IFD0 lies outside it is an empty record.
  ExifInfo x;
  // The IFD0 offset 8 equals the block's length, so not even the entry count can be read. That
  // leaves the record empty but is no error, because only a bad header makes a block fail.
  EXPECT_TRUE(parseTIFF(std::string("MM\0\x2A\0\0\0\x08", 8), &x).isOk());
  EXPECT_TRUE(parseTIFF(std::string("II\x2A\0\xFF\xFF\xFF\xFF", 8), &x).isOk());
}

// Each row is one block; the record's fields are compared as one line.
TEST(Tiff, DamagedAndUnusualBlocks) {
  ScopedTimeZone tz("CST-8");
  // A part is printed only when its flag is set. A wanted line without taken, gps or alt therefore
  // also checks that the flag stayed false.
  auto summary = [](const ExifInfo& x) {
    std::string s = format("make=%s model=%s orient=%d", x.Make.c_str(), x.Model.c_str(), x.Orientation);
    if (x.HasDateTimeOriginal) s += " taken=" + wall(x.TakenAt) + " text=" + x.DateTimeOriginal;
    if (x.HasGPS) s += format(" gps=%.6f,%.6f", x.Latitude, x.Longitude);
    if (x.HasAltitude) s += format(" alt=%.2f", x.Altitude);
    return s;
  };
  Tiff le(false), be(true);
  // Puts the given entries into a second directory, reached by a pointer from an otherwise empty
  // IFD0.
  auto gps = [](const Tiff& t, std::vector<Entry> g) { return t.build({{Tiff::pointer(34853, 1)}, std::move(g)}); };
  // ifd0 is the text of tag 306 in IFD0, original that of tag 36867 in the EXIF directory. The
  // EXIF directory is read later, so its date replaces the first one, but only if it parses.
  auto dates = [](const Tiff& t, const std::string& ifd0, const std::string& original) {
    return t.build({{t.ascii(306, ifd0), Tiff::pointer(34665, 1)}, {t.ascii(36867, original)}});
  };
  // Encoded here in little-endian order, so these two go only into blocks built by le.
  const auto beijing = le.rationals(2, {{39, 1}, {54, 1}, {27, 1}});
  const auto beijingLon = le.rationals(4, {{116, 1}, {23, 1}, {504, 10}});
  struct Case {
    const char* what;
    std::string block;
    const char* want;
  } cases[] = {
      {"orientation, big-endian bytes 00 06", be.build({{{274, 3, 1, std::string("\0\x06", 2)}}}), "make= model= orient=6"},
      {"orientation, little-endian bytes 06 00", le.build({{{274, 3, 1, std::string("\x06\0", 2)}}}),
       "make= model= orient=6"},
      {"make with a zero byte and blanks", le.build({{{271, 2, 9, std::string("Canon\0  \0", 9)}}}),
       "make=Canon model= orient=0"},
      {"the last of a repeated tag wins", le.build({{le.ascii(271, "A"), le.ascii(271, "B"), le.ascii(271, "")}}),
       "make= model= orient=0"},
      {"the last orientation wins, 0 included", le.build({{le.shortValue(274, 6), le.shortValue(274, 0)}}),
       "make= model= orient=0"},
      {"make of an unsupported type is skipped", le.build({{le.ascii(271, "Canon"), {271, 99, 6, "Nikon\0"s}}}),
       "make=Canon model= orient=0"},
      {"unparsable DateTimeOriginal keeps DateTime", dates(le, "2015:03:01 10:00:00", "0000:00:00 00:00:00"),
       "make= model= orient=0 taken=2015-03-01 10:00:00 text=2015:03:01 10:00:00"},
      {"blank DateTimeOriginal keeps DateTime", dates(be, "2015:03:01 10:00:00", "                   "),
       "make= model= orient=0 taken=2015-03-01 10:00:00 text=2015:03:01 10:00:00"},
      {"DateTimeOriginal alone", dates(be, "garbage", "2015:02:28"),
       "make= model= orient=0 taken=2015-02-28 00:00:00 text=2015:02:28"},
      {"DateTimeOriginal in IFD0 is not read", le.build({{le.ascii(36867, "2015:02:28 10:00:00")}}),
       "make= model= orient=0"},
      {"DateTime in the EXIF directory is not read",
       le.build({{Tiff::pointer(34665, 1)}, {le.ascii(306, "2015:02:28 10:00:00")}}), "make= model= orient=0"},
      {"GPS in the south and west", gps(le, {le.ascii(1, "s"), beijing, le.ascii(3, "West"), beijingLon}),
       "make= model= orient=0 gps=-39.907500,-116.397333"},
      {"GPS reference read from the entry itself", gps(be, {{1, 2, 2, std::string("S\0", 2)}, be.rationals(2, {{1, 1}, {0, 1}, {0, 1}}),
                                                             be.rationals(4, {{2, 1}, {0, 1}, {0, 1}})}),
       "make= model= orient=0 gps=-1.000000,2.000000"},
      {"GPS 0, 0 is no position", gps(le, {le.rationals(2, {{0, 1}, {0, 1}, {0, 1}}), le.rationals(4, {{0, 1}, {0, 1}, {0, 1}}),
                                           le.rationals(6, {{100, 1}})}),
       "make= model= orient=0"},
      {"GPS latitude with two rationals", gps(le, {le.rationals(2, {{39, 1}, {54, 1}}), beijingLon}),
       "make= model= orient=0"},
      {"GPS without longitude", gps(le, {beijing}), "make= model= orient=0"},
      {"GPS zero denominator", gps(le, {le.rationals(2, {{40, 1}, {30, 0}, {0, 1}}), beijingLon}),
       "make= model= orient=0 gps=40.000000,116.397333"},
      {"GPS altitude above sea level", gps(le, {beijing, beijingLon, {5, 1, 1, std::string(1, '\0')}, le.rationals(6, {{44, 1}})}),
       "make= model= orient=0 gps=39.907500,116.397333 alt=44.00"},
      {"GPS altitude reference 2 is not below sea level",
       gps(le, {beijing, beijingLon, {5, 1, 1, std::string(1, '\2')}, le.rationals(6, {{44, 1}})}),
       "make= model= orient=0 gps=39.907500,116.397333 alt=44.00"},
      {"GPS lower-case west", gps(le, {beijing, le.ascii(3, "w"), beijingLon}),
       "make= model= orient=0 gps=39.907500,-116.397333"},
      {"GPS on the equator is a position", gps(le, {le.rationals(2, {{0, 1}, {0, 1}, {0, 1}}), beijingLon}),
       "make= model= orient=0 gps=0.000000,116.397333"},
      {"GPS altitude without a position", gps(le, {le.rationals(6, {{44, 1}})}), "make= model= orient=0"},
      {"GPS altitude with zero values", gps(le, {beijing, beijingLon, {6, 5, 0, ""}}),
       "make= model= orient=0 gps=39.907500,116.397333"},
      {"GPS rationals as shorts", gps(le, {{2, 3, 3, le.u16(39) + le.u16(54) + le.u16(27)}, beijingLon}),
       "make= model= orient=0"},
      {"IFD0 of 600 entries", "II\x2A\0\x08\0\0\0"s + le.u16(600) + std::string(600 * 12, '\0'),
       "make= model= orient=0"},
      {"EXIF pointer to IFD0 itself",
       le.build({{le.ascii(271, "Canon"), Tiff::rawEntry(34665, 4, 1, 8), Tiff::rawEntry(34853, 4, 1, 8)}}),
       "make=Canon model= orient=0"},
      {"pointers past the end", le.build({{Tiff::rawEntry(34665, 4, 1, 0xFFFFFFF0), Tiff::rawEntry(34853, 4, 1, 4000)}}),
       "make= model= orient=0"},
      {"pointer of type short", be.build({{le.ascii(272, "X"), {34665, 3, 1, be.u16(8)}}}), "make= model=X orient=0"},
      {"make offset near 2^32", le.build({{Tiff::rawEntry(271, 2, 16, 0xFFFFFFF8), le.ascii(272, "M")}}),
       "make= model=M orient=0"},
      {"make count near 2^32", le.build({{Tiff::rawEntry(271, 2, 0xFFFFFFFF, 8), le.ascii(272, "M")}}),
       "make= model=M orient=0"},
  };
  // Some rows traced: 600 entries exceed the limit of 512, so the directory is refused whole.
  // Pointers back to IFD0 cannot loop, as each directory is read once and only for its own tags;
  // the second reading finds no 36867 and the third none of 1 to 6. A pointer of type short yields
  // two bytes where u32Value wants four, so that directory is never visited. An altitude is stored
  // only along with a position.
  for (const Case& c : cases) {
    ExifInfo x;
    Status s = parseTIFF(c.block, &x);
    // Every row has a usable header, so success is expected even where nothing could be read.
    EXPECT_TRUE(s.isOk()) << c.what << ": " << s.text();
    EXPECT_EQ(summary(x), c.want) << c.what;
  }
}

// Whatever a block is cut to, the parser returns either an error (under 8
// bytes) or fields that are whole or empty, never parts.
TEST(Tiff, EveryTruncationOfACameraBlock) {
  ScopedTimeZone tz("CST-8");
  for (bool bigEndian : {false, true}) {
    const std::string full = cameraTiff(bigEndian);
    // Runs to full.size() inclusive, so the uncut block is tested as well.
    for (size_t n = 0; n <= full.size(); ++n) {
      // A copy of exactly n bytes, so that a read past it is caught by the sanitizers.
      std::vector<char> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      ExifInfo x;
      Status s = parseTIFF(std::string_view(cut.data(), cut.size()), &x);
      if (n < 8) {
        EXPECT_EQ(s.text(), "EXIF 数据过短") << n;
        continue;
      }
      ASSERT_TRUE(s.isOk()) << n;
      EXPECT_TRUE(x.Make.empty() || x.Make == "Canon") << n;
      EXPECT_TRUE(x.Model.empty() || x.Model == "Canon EOS 5D") << n;
      EXPECT_TRUE(x.Orientation == 0 || x.Orientation == 6) << n;
      if (x.HasDateTimeOriginal) {
        // A cut that damages the EXIF directory or its date leaves the IFD0 date in place, so
        // either text may appear.
        EXPECT_TRUE(x.DateTimeOriginal == "2015:03:01 10:00:00" || x.DateTimeOriginal == "2015:02:28 09:30:15") << n;
      }
      if (x.HasGPS) {
        EXPECT_NEAR(x.Latitude, 39.9075, 1e-9) << n;
        EXPECT_NEAR(x.Longitude, 116.3973333, 1e-6) << n;
      }
      EXPECT_FALSE(x.HasAltitude && !x.HasGPS) << n;
      // The altitude rational is the last data in the block, so it can be expected only when
      // nothing is cut off.
      if (n == full.size()) {
        EXPECT_TRUE(x.HasAltitude && x.Make == "Canon");
      }
    }
  }
}

// Segments.

TEST(Exif, SegmentWalks) {
  ScopedTimeZone tz("CST-8");
  const std::string cam = exifSegment(cameraTiff(false));
  Tiff t(true);
  // Has a maker but an empty model and orientation 0, which a merge treats as nothing to take
  // over.
  const std::string second = exifSegment(t.build({{t.ascii(271, "NIKON"), t.ascii(272, ""), t.shortValue(274, 0)}}));
  const std::string com = segment(0xFE, "comment");
  // Three bytes are fewer than a TIFF header, so parseTIFF refuses the block and the walk goes on
  // to the next segment.
  const std::string broken = exifSegment("XX\x2A");
  struct Case {
    const char* what;
    std::string bytes;
    // Whether a record comes back. There is one as soon as the start marker has been read, even if
    // the walk then ends in an error.
    bool record;
    const char* error;  // "" for none
    int width, height;
    const char* make;
  } cases[] = {
      {"empty stream", "", false, kExifEndOfFile, 0, 0, ""},
      {"one byte", "\xFF", false, kExifEndOfFile, 0, 0, ""},
      {"PNG", "\x89PNG\r\n\x1a\n", false, "不是 JPEG 文件（缺少 SOI）", 0, 0, ""},
      {"D8 FF", "\xD8\xFF", false, "不是 JPEG 文件（缺少 SOI）", 0, 0, ""},
      {"only the start marker", kSOI, true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"baseline frame", kSOI + frame(0xC0, 640, 480) + kSOS, true, "", 640, 480, ""},
      {"progressive frame", kSOI + com + frame(0xC2, 1024, 768) + kSOS, true, "", 1024, 768, ""},
      {"Huffman table is no frame", kSOI + segment(0xC4, "\0\x01\x02\x03\x04\x05"s) + kSOS, true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"C8 and CC are no frames", kSOI + segment(0xC8, "\0\x01\x02\x03\x04"s) + segment(0xCC, "\0\x01\x02\x03\x04"s) + kSOS,
       true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"CF is a frame", kSOI + frame(0xCF, 3, 2) + kSOS, true, "", 3, 2, ""},
      {"frame payload of 4 bytes gives no size", kSOI + segment(0xC0, "\x08\x01\x00\x02"s) + kSOS, true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"later frames overwrite sizes", kSOI + frame(0xC0, 10, 20) + frame(0xC1, 30, 40) + kSOS, true, "", 30, 40, ""},
      {"frame of height 0 still counts its width", kSOI + frame(0xC0, 7, 0) + kSOS, true, "", 7, 0, ""},
      {"frame of width 0 counts as no size", kSOI + frame(0xC0, 0, 7) + kSOS, true, "未找到 EXIF，且未读到图像尺寸", 0, 7,
       ""},
      {"EXIF then frame", kSOI + cam + frame(0xC0, 4000, 3000) + kSOS, true, "", 4000, 3000, "Canon"},
      {"EXIF without a frame", kSOI + cam + kSOS, true, "", 0, 0, "Canon"},
      {"fill bytes before a marker", kSOI + "\xFF\xFF" + cam + frame(0xC0, 8, 9), true, "", 8, 9, "Canon"},
      {"markers without length", kSOI + "\xFF\xD0\xFF\x01\xFF\xD7" + frame(0xC0, 8, 9) + kSOS, true, "", 8, 9, ""},
      {"broken TIFF header is skipped", kSOI + broken + frame(0xC0, 640, 480) + kSOS, true, "", 640, 480, ""},
      {"broken TIFF header alone", kSOI + broken + kSOS, true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"APP1 of XMP is ignored", kSOI + segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"s) + kSOS, true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"Exif signature without the zero bytes", kSOI + segment(0xE1, "Exif" + cameraTiff(false)) + kSOS, true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"signature in APP0 is ignored", kSOI + segment(0xE0, std::string("Exif\0\0", 6) + cameraTiff(false)) + kSOS, true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"empty EXIF block still counts as found", kSOI + exifSegment(std::string("II\x2A\0\0\0\0\0", 8)) + kSOS, true, "",
       0, 0, ""},
      {"segment length 0", kSOI + com + "\xFF\xE1\x00\x00"s + cam, true, "JPEG 段长度非法", 0, 0, ""},
      {"segment length 1 after EXIF", kSOI + cam + "\xFF\xC0\x00\x01"s, true, "JPEG 段长度非法", 0, 0, "Canon"},
      {"segment length 2 is empty", kSOI + "\xFF\xFE\x00\x02"s + frame(0xC0, 1, 1), true, "", 1, 1, ""},
      {"no FF where a marker starts", kSOI + cam + "\x00\xFF\xC0"s, true, "JPEG 段结构异常", 0, 0, "Canon"},
      {"stream ends after FF", kSOI + frame(0xC0, 5, 5) + "\xFF", true, kExifEndOfFile, 5, 5, ""},
      {"stream ends inside fill bytes", kSOI + "\xFF\xFF\xFF", true, kExifEndOfFile, 0, 0, ""},
      {"stream ends inside a length", kSOI + frame(0xC0, 5, 5) + "\xFF\xC4\x00"s, true, "", 5, 5, ""},
      {"stream ends inside the EXIF payload", kSOI + cam.substr(0, 40), true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"end of image stops the walk", kSOI + "\xFF\xD9" + frame(0xC0, 5, 5), true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"end of image stops before what would read as a segment", kSOI + "\xFF\xD9\x00\x02"s + frame(0xC0, 5, 5), true,
       "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      {"a second start marker carries a length", kSOI + "\xFF\xD8\x00\x02"s + frame(0xC0, 8, 9) + kSOS, true, "", 8, 9, ""},
      {"start of scan stops the walk", kSOI + kSOS + frame(0xC0, 5, 5), true, "未找到 EXIF，且未读到图像尺寸", 0, 0, ""},
      // Once EXIF and a size are known nothing more is read: the garbage after the frame is never seen.
      {"early stop", kSOI + cam + frame(0xC0, 5, 6) + "garbage", true, "", 5, 6, "Canon"},
      {"no early stop without EXIF", kSOI + frame(0xC0, 5, 6) + "garbage", true, "JPEG 段结构异常", 5, 6, ""},
      {"no early stop while the height is 0", kSOI + cam + frame(0xC0, 5, 0) + "garbage", true, "JPEG 段结构异常", 5, 0,
       "Canon"},
      {"frame before EXIF", kSOI + frame(0xC0, 5, 6) + cam + "garbage", true, "", 5, 6, "Canon"},
      {"a later block overwrites the maker", kSOI + cam + second + kSOS, true, "", 0, 0, "NIKON"},
  };
  // The result must not depend on how the source splits its data: single bytes, pieces that
  // straddle the segments, exactly one reader buffer, or everything that is asked for.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    // Some rows traced: a stream that ends after an FF returns an error even with a size known,
    // while one that ends inside a length only stops the walk, and the width 5 already read makes
    // it a success. FF D8 is not among the markers without a length, so a second one is skipped by
    // its length of 2. The block with IFD0 offset 0 takes its entry count from "II", 0x4949, far
    // above 512; the directory is refused, yet the header was good, so the block counts as found.
    for (const Case& c : cases) {
      ExifResult r = walk(c.bytes, chunk);
      std::string where = std::string(c.what) + " (chunk " + std::to_string(chunk) + ")";
      EXPECT_EQ(r.error.text(), c.error) << where;
      EXPECT_EQ(r.error.failed(), *c.error != '\0') << where;
      ASSERT_EQ(r.info.has_value(), c.record) << where;
      // Without a record there is no size or maker to compare.
      if (!r.info) continue;
      EXPECT_EQ(r.info->Width, c.width) << where;
      EXPECT_EQ(r.info->Height, c.height) << where;
      EXPECT_EQ(r.info->Make, c.make) << where;
    }
  }
}

TEST(Exif, SeveralBlocksMerge) {
  ScopedTimeZone tz("CST-8");
  Tiff t(false);
  // Big-endian, while the next two blocks are little-endian: the byte order is settled anew for
  // each block.
  const std::string first = exifSegment(cameraTiff(true));
  // The second block: a new time and orientation, an empty maker, no GPS.
  const std::string second =
      exifSegment(t.build({{t.ascii(271, ""), t.ascii(272, "EOS"), t.shortValue(274, 3), t.ascii(306, "2016:01:02 03:04:05")}}));
  // The third: orientation 0 and a new position without altitude.
  const std::string third = exifSegment(t.build({{t.shortValue(274, 0), Tiff::pointer(34853, 1)},
                                                 {t.rationals(2, {{10, 1}, {0, 1}, {0, 1}}), t.rationals(4, {{20, 1}, {0, 1}, {0, 1}})}}));
  // The frame has to come last. Once a block has been merged and both dimensions are known the
  // walk stops, and the blocks behind the frame would go unread.
  ExifResult r = walk(kSOI + first + second + third + frame(0xC0, 100, 50) + kSOS);
  ASSERT_TRUE(r.info);
  EXPECT_TRUE(r.error.isOk());
  const ExifInfo& x = *r.info;
  EXPECT_EQ(x.Make, "Canon");
  EXPECT_EQ(x.Model, "EOS");
  // From the second block; the 0 in the third does not reset it, although inside a single block a
  // later 0 does win.
  EXPECT_EQ(x.Orientation, 3);
  // The merge looks only at whether a block yielded a date, not from which tag. The plain DateTime
  // of the second block thus replaces the DateTimeOriginal of the first.
  EXPECT_EQ(x.DateTimeOriginal, "2016:01:02 03:04:05");
  EXPECT_EQ(wall(x.TakenAt), "2016-01-02 03:04:05");
  EXPECT_TRUE(x.HasGPS);
  EXPECT_EQ(x.Latitude, 10.0);
  EXPECT_EQ(x.Longitude, 20.0);
  EXPECT_TRUE(x.HasAltitude);  // kept from the first block
  EXPECT_EQ(x.Altitude, -62.5);
  EXPECT_EQ(x.Width, 100);
  EXPECT_EQ(x.Height, 50);
}

TEST(Exif, MergeKeepsTheFirstSize) {
  ExifInfo running, block;
  block.Width = 10;
  block.Height = 20;
  mergeExif(running, block);
  EXPECT_EQ(running.Width, 10);
  EXPECT_EQ(running.Height, 20);
  // Only mergeExif keeps the first size. In the walk, frame headers write to the record directly,
  // and there the last frame wins.
  block.Width = 30;
  block.Height = 40;
  mergeExif(running, block);
  EXPECT_EQ(running.Width, 10);
  EXPECT_EQ(running.Height, 20);
  ExifInfo empty;
  running.Make = "A";
  running.Orientation = 8;
  // A default record has nothing set, so merging it must change nothing.
  mergeExif(running, empty);
  EXPECT_EQ(running.Make, "A");
  EXPECT_EQ(running.Orientation, 8);
  EXPECT_FALSE(running.HasDateTimeOriginal);
}

// Cut a camera file anywhere: the result follows from where the cut falls.
TEST(Exif, EveryTruncationOfACameraFile) {
  ScopedTimeZone tz("CST-8");
  const std::string app1 = exifSegment(cameraTiff(false));
  const std::string sof = frame(0xC0, 4000, 3000);
  const std::string full = kSOI + app1 + sof + kSOS;
  // app1End is the number of bytes up to and including the EXIF segment, sofEnd the same for the
  // frame. A cut at n of at least app1End therefore leaves the EXIF payload whole.
  const size_t app1End = 2 + app1.size(), sofEnd = app1End + sof.size();
  for (size_t n = 0; n <= full.size(); ++n) {
    ExifResult r = walk(full.substr(0, n), 5);
    if (n < 2) {
      EXPECT_FALSE(r.info) << n;
      EXPECT_EQ(r.error.text(), kExifEndOfFile) << n;
      continue;
    }
    ASSERT_TRUE(r.info) << n;
    const ExifInfo& x = *r.info;
    // The two cuts that leave an FF as the last byte read. One byte past sofEnd is not listed:
    // with EXIF and size known, the walk has already stopped at sofEnd.
    bool afterFF = n == 3 || n == app1End + 1;
    // A payload that is cut short is never parsed, so no field may show up, not even one whose
    // bytes are all there.
    if (n < app1End) {
      EXPECT_TRUE(x.Make.empty() && !x.HasGPS && !x.HasDateTimeOriginal && x.Width == 0) << n;
      EXPECT_EQ(r.error.text(), afterFF ? kExifEndOfFile : "未找到 EXIF，且未读到图像尺寸") << n;
    } else {
      EXPECT_EQ(x.Make, "Canon") << n;
      EXPECT_TRUE(x.HasGPS && x.HasDateTimeOriginal) << n;
      // With EXIF found, a damaged or absent frame is no error; it only leaves the size at 0.
      EXPECT_EQ(r.error.text(), afterFF ? kExifEndOfFile : "") << n;
      EXPECT_EQ(x.Width, n >= sofEnd ? 4000 : 0) << n;
    }
  }
}

// Fill up to `total` bytes with comment segments.
static std::string padding(size_t total) {
  std::string out;
  while (total > 0) {
    // The largest segment is 65537 bytes: two of marker and a length field of at most 65535, which
    // counts itself. total must be 0 or at least 4, as no segment is shorter.
    size_t k = std::min<size_t>(total, 65537);
    // A remainder of 1 to 3 bytes could not form a segment, so this one gives up four. For 65539,
    // k falls from 65537 to 65533, and the 6 bytes left make one more segment.
    if (total - k > 0 && total - k < 4) k -= 4;
    out += segment(0xFE, std::string(k - 4, 'c'));
    total -= k;
  }
  return out;
}

TEST(Exif, OnlyTheFirstFourMebibytesAreSearched) {
  // The walk's counter starts at 2 for the start marker and grows by the full size of each
  // segment, so after padding(p) it stands at p + 2. The sizes below subtract that 2.
  const size_t limit = 4194304;
  // The counter stands at limit - 1 before the frame: it is read.
  ExifResult r = walk(kSOI + padding(limit - 1 - 2) + frame(0xC0, 9, 9) + kSOS, 1 << 20, false);
  // These streams pass seed as false, which keeps files of this size out of the fuzzer's seeds.
  EXPECT_TRUE(r.error.isOk()) << r.error.text();
  EXPECT_EQ(r.info->Width, 9);
  // At exactly the limit it is not.
  r = walk(kSOI + padding(limit - 2) + frame(0xC0, 9, 9) + kSOS, 1 << 20, false);
  EXPECT_EQ(r.error.text(), "未找到 EXIF，且未读到图像尺寸");
  EXPECT_EQ(r.info->Width, 0);
  // A segment that crosses the limit is still read whole.
  r = walk(kSOI + padding(limit - 6 - 2) + frame(0xC0, 9, 9) + kSOS, 1 << 20, false);
  // The counter stood at limit - 6 before this frame of 19 bytes. The limit is tested only between
  // segments, so the frame is taken whole.
  EXPECT_EQ(r.info->Width, 9);
  // Fill bytes count too: with four of them the frame lies at the limit.
  r = walk(kSOI + padding(limit - 8 - 2) + "\xFF\xFF\xFF\xFF\xFF\xFE\x00\x02"s + frame(0xC0, 9, 9), 1 << 20, false);
  // From limit - 8, five FF bytes, the marker and a length of 2 add 8, which reaches the limit
  // exactly.
  EXPECT_EQ(r.info->Width, 0);
  // The same segment without fill bytes adds only 4 and leaves the counter at limit - 4, so the
  // frame is read.
  r = walk(kSOI + padding(limit - 8 - 2) + "\xFF\xFE\x00\x02"s + frame(0xC0, 9, 9), 1 << 20, false);
  EXPECT_EQ(r.info->Width, 9);
}

TEST(Exif, ReadsForwardAndStopsEarly) {
  const std::string head = kSOI + exifSegment(cameraTiff(false)) + frame(0xC0, 5, 6);
  // A long segment after the frame: the walk stops before it, having read at
  // most one buffer beyond the frame.
  StringSource src(head + segment(0xFE, std::string(60000, 'x')) + kSOS);
  ExifResult r = ReadExifFrom(src);
  EXPECT_TRUE(r.error.isOk());
  // The source would hand out everything at once if asked, so this bound shows that the reader
  // asks for no more than it needs plus one buffer.
  EXPECT_LE(src.consumed(), head.size() + 4096);
  // A payload longer than the buffer arrives whole.
  Tiff t(false);
  const std::string big = exifSegment(t.build({{t.ascii(271, std::string(9000, 'M'))}}));
  // The 4000-byte comment puts the payload's start 86 bytes before the edge of a full buffer. With
  // reads of 5000, the payload of 9033 bytes takes 86 from the buffer, 5000 directly and the last
  // 3947 through the buffer again. With the largest chunk everything after the first 86 arrives in
  // one direct read.
  for (size_t chunk : {size_t{1000}, size_t{5000}, size_t{1} << 20}) {
    r = walk(kSOI + segment(0xFE, std::string(4000, 'x')) + big + frame(0xC0, 1, 2), chunk);
    EXPECT_TRUE(r.error.isOk()) << chunk;
    EXPECT_EQ(r.info->Make, std::string(9000, 'M')) << chunk;
    EXPECT_EQ(r.info->Height, 2) << chunk;
  }
}

// Small segments that straddle the buffer's edge still come through it: a
// read of the source for each would cost a call into the system apiece.
TEST(Exif, SmallSegmentsAreReadThroughTheBuffer) {
  std::string file = kSOI;
  // Each segment is 37 + 4 = 41 bytes, which does not divide 4096, so some of them cross from one
  // buffer filling to the next.
  for (int k = 0; k < 400; ++k) file += segment(0xFE, std::string(37, 'c'));
  file += frame(0xC0, 7, 8) + kSOS;
  StringSource src(file);
  ExifResult r = ReadExifFrom(src);
  ASSERT_TRUE(r.info);
  EXPECT_EQ(r.info->Width, 7);
  // The file has 16439 bytes, so the bound is 16439 / 4096 + 1 = 5 reads for more than 400
  // segments.
  EXPECT_LE(src.reads(), file.size() / 4096 + 1);
}

// A source that says it gave more than it was asked for is taken as ended,
// not trusted past the end of the buffer.
TEST(Exif, ASourceClaimingMoreThanAskedEndsTheWalk) {
  class Overclaiming : public ByteSource {
   public:
    explicit Overclaiming(std::string data) : data_(std::move(data)) {}
    Status read(void* buf, size_t n, size_t* got) override {
      // The bytes delivered are real and stay within buf; only the reported count is false. The
      // walk has to drop the whole read because of the count, even though a valid JPEG start was
      // copied.
      const size_t k = std::min(n, data_.size());
      data_.copy(static_cast<char*>(buf), k);
      *got = n + 1;
      return Status::ok();
    }

   private:
    std::string data_;
  };
  Overclaiming src(kSOI + frame(0xC0, 5, 6) + kSOS);
  ExifResult r = ReadExifFrom(src);
  // The very first read already ends the stream, so the start marker is never seen and no record
  // is made. The source reported no error of its own, so the end-of-file text appears.
  EXPECT_FALSE(r.info);
  EXPECT_EQ(r.error.text(), kExifEndOfFile);
}

TEST(Exif, ReadErrorsArePassedOn) {
  // The start marker takes bytes 0 and 1, the frame 2 to 20 with its payload from 6, and the
  // segment with one fill byte starts at 21. The values of failAt in the table refer to these
  // positions.
  const std::string file = kSOI + frame(0xC0, 5, 6) + "\xFF\xFF\xFE\x00\x04xx"s;
  struct Case {
    size_t failAt;
    bool record;
    const char* error;
    int width;
  } cases[] = {
      {0, false, "read: I/O error", 0},
      {1, false, "read: I/O error", 0},
      {2, true, "未找到 EXIF，且未读到图像尺寸", 0},  // ends before a marker
      {3, true, "read: I/O error", 0},                 // right after FF
      {10, true, "未找到 EXIF，且未读到图像尺寸", 0},  // inside a payload
      {21, true, "", 5},                               // frame whole
      {23, true, "read: I/O error", 5},                // inside fill bytes
  };
  // A read error is reported where a byte must follow, in the start marker or after an FF.
  // Elsewhere it ends the walk like the end of the file, and the outcome depends on what was
  // found: nothing at 2 and 10, a size at 21.
  for (const Case& c : cases) {
    StringSource src(file, 1);
    src.failAt = c.failAt;
    src.failText = "read: I/O error";
    ExifResult r = ReadExifFrom(src);
    EXPECT_EQ(r.info.has_value(), c.record) << c.failAt;
    EXPECT_EQ(r.error.text(), c.error) << c.failAt;
    if (r.info) {
      EXPECT_EQ(r.info->Width, c.width) << c.failAt;
    }
  }
}

TEST(Exif, ReadExifOpensTheFile) {
  ScopedTimeZone tz("CST-8");
  TempFolder t;
  // The folder and file name go beyond plain ASCII in part, so opening such a path is covered too.
  const std::string path = t.write("照片/IMG_0001.JPG", kSOI + exifSegment(cameraTiff(true)) + frame(0xC0, 4000, 3000) + kSOS);
  ExifResult r = ReadExif(path);
  ASSERT_TRUE(r.info);
  EXPECT_TRUE(r.error.isOk());
  EXPECT_EQ(r.info->Model, "Canon EOS 5D");
  EXPECT_EQ(r.info->Width, 4000);
  // Opening an empty file succeeds; the failure comes from the walk, which finds no start marker.
  r = ReadExif(t.write("empty.jpg", ""));
  EXPECT_FALSE(r.info);
  EXPECT_EQ(r.error.text(), kExifEndOfFile);
  r = ReadExif(t.at("missing.jpg"));
  EXPECT_FALSE(r.info);
  // Here the error comes from opening the file. Its wording belongs to the platform layer, so the
  // test asks only that there is a text.
  EXPECT_TRUE(r.error.failed());
  EXPECT_FALSE(r.error.text().empty());
}
