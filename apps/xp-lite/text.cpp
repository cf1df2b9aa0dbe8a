/*
 * Turns numbers and raw bytes into text and moves text between UTF-8 and UTF-16. The UTF-8 readers
 * walk the bytes with decodeUtf8, which moves the caller's index on even when it fails, so their
 * loops end on any input; what becomes of a bad byte is up to each of them. Results are built by
 * appending, code points through appendUtf8 or appendUtf16. The ASCII, prefix and line helpers and
 * thumbHash work on plain bytes instead, and no state is kept between calls.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  // Measuring uses up the list it is given, so it gets a copy and ap stays fresh for the writing
  // pass.
  va_copy(copy, ap);
  // Without a buffer vsnprintf only returns the length, terminator not counted; an error gives a
  // negative number, and out then stays empty.
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

void appendZeroPadded(std::string& out, int64_t v, int width) {
  // Written from the end; the magnitude as unsigned, so that the most
  // negative value has one too.
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Runs at least once, so that 0 gives a digit too.
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  // The sign takes one place of the width and goes before the zeros: -5 in width 4 gets 4 - 1 - 1
  // = 2 zeros and becomes -005. A longer number is written whole.
  const int signWidth = v < 0 ? 1 : 0;
  if (v < 0) out += '-';
  if (width - signWidth > end - p) out.append(static_cast<size_t>(width - signWidth - (end - p)), '0');
  out.append(p, static_cast<size_t>(end - p));
}

void appendDecimal(std::string& out, int64_t v) { appendZeroPadded(out, v, 1); }

// The caller must keep i below s.size(), as the first byte is read unchecked.
bool decodeUtf8(std::string_view s, size_t& i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    i += 1;
    return true;
  }
  size_t need;
  char32_t min;
  // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
  // fail below like a stray continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    cp = 0xFFFD;
    i += 1;
    return false;
  }
  // What is left counts the lead byte too: E4 BD at the end leaves 2 with need 2, one byte short.
  if (s.size() - i <= need) {  // the sequence is cut off
    cp = 0xFFFD;
    i += 1;
    return false;
  }
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      // Only the lead byte is given up; the byte that broke the sequence is decoded afresh, so E4
      // 41 gives U+FFFD and then A.
      i += 1;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bits can fit the pattern and still be invalid: E0 80 80 gives 0, below min (overlong), F4
  // 90 80 80 gives 0x110000, and ED A0 80 the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
    i += 1;
    return false;
  }
  i += need + 1;
  return true;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp;
    if (decodeUtf8(s, i, cp))
      out.append(s.data() + start, i - start);
    else
      appendUtf8(out, 0xFFFD);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size(); ++n) decodeUtf8(s, i, cp);
  return n;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    char32_t cp;
    // An invalid byte is no space: trimming stops there and keeps it.
    if (!decodeUtf8(s, next, cp) || !isUnicodeSpace(cp)) break;
    begin = next;
  }
  // Walk forwards remembering where the trailing run of spaces started, so
  // that multi-byte characters are never split.
  size_t end = begin, i = begin;
  while (i < s.size()) {
    char32_t cp;
    bool valid = decodeUtf8(s, i, cp);
    // end moves past each character that is no space, so spaces inside stay: for " a b " begin is
    // 1 and end finishes at 4.
    if (!valid || !isUnicodeSpace(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

static void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0xFFFF) {
    // U+1F600 gives D83D DE00. The low half needs no subtraction, as 0x10000 has no bits among the
    // low ten.
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

std::u16string utf16FromStringRaw(std::string_view s) {
  std::u16string out;
  out.reserve(s.size() + 1);
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    decodeUtf8(s, i, cp);
    appendUtf16(out, cp);
  }
  out += u'\0';
  return out;
}

bool utf16FromString(std::string_view s, std::u16string* out) {
  // A zero byte would look like the terminator to a reader of the result; *out is left untouched.
  if (s.find('\0') != std::string_view::npos) return false;
  *out = utf16FromStringRaw(s);
  return true;
}

std::string utf8FromUtf16(std::u16string_view s) {
  std::string out;
  // A lone unit takes at most 3 bytes and a pair 4, so this is enough.
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

// Simple lower-case mapping of the cased scripts a photo title may hold:
// Latin, Greek, Cyrillic, Armenian and the full-width Latin letters.
static char32_t lowerCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // Has to come before the pairs below, where the even 0x130 would become 0x131, the dotless i.
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  // Capital and small letter are neighbours here, the capital even: 0x100 becomes 0x101. In the
  // next group the capital is the odd one.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x182 && c <= 0x185) ||
      (c >= 0x1A0 && c <= 0x1A5) || (c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) ||
      (c >= 0x222 && c <= 0x233) || (c >= 0x246 && c <= 0x24F) || (c >= 0x3D8 && c <= 0x3EF) ||
      (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) ||
      (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x1CD && c <= 0x1DC) ||
      (c >= 0x4C1 && c <= 0x4CE)) {
    return (c % 2 == 1) ? c + 1 : c;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  // Polytonic Greek has these capitals 8 above their small letters: 0x1F08 becomes 0x1F00. The
  // codes left out are unassigned.
  if (c >= 0x1F08 && c <= 0x1F6F && (c & 0xF) >= 8 && c != 0x1F58 && c != 0x1F5A &&
      c != 0x1F5C && c != 0x1F5E && !(c >= 0x1F1E && c <= 0x1F1F) && !(c >= 0x1F4E && c <= 0x1F4F)) {
    return c - 8;
  }
  if (c >= 0x2160 && c <= 0x216F) return c + 16;
  if (c >= 0x24B6 && c <= 0x24CF) return c + 26;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp;
    if (!decodeUtf8(s, i, cp)) {
      out += s[start];  // invalid bytes pass through unchanged
      continue;
    }
    appendUtf8(out, lowerCodePoint(cp));
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first, since the subtraction would wrap round for a suffix longer than s.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> wholeLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A carriage return before the line feed stays in the line, and an empty line gives an empty
  // string.
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

// Eight bytes as a little-endian word, whatever the machine's byte order;
// compilers turn this into one load where the order matches.
uint64_t loadLittleEndian64(const unsigned char* p) {
  // Each byte is widened before its shift, as the int it would promote to is too narrow for the
  // higher ones.
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
         static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
         static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

constexpr uint64_t kHashMul = 0xc6a4a7935bd1e995ull;

uint64_t mixWord(uint64_t k) {
  k *= kHashMul;
  k ^= k >> 47;
  return k * kHashMul;
}

}  // namespace

// MurmurHash64A's word loop (each word multiplied, xor-shifted and folded in)
// with the length in the seed, the tail packed into one more word, and the
// 64-bit finalizer of MurmurHash3, so that every input bit reaches every
// output bit.
uint64_t thumbHash(const std::string& bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // The length tells apart inputs whose tails pack alike: the byte 61 and the bytes 61 00 both
  // give the word 0x61.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (static_cast<uint64_t>(n) * kHashMul);
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    h ^= mixWord(loadLittleEndian64(p + i));
    h *= kHashMul;
  }
  if (i < n) {
    uint64_t tail = 0;
    for (size_t k = 0; i + k < n; ++k) tail |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    h ^= mixWord(tail);
    h *= kHashMul;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

std::string humanSize(int64_t bytes) {
  // The unit changes at 1024 and 1024 x 1024: 1536 gives "1.5 KB" and 1572864 "1.50 MB".
  if (bytes >= 1048576) return format("%.2f MB", static_cast<double>(bytes) / 1024 / 1024);
  if (bytes >= 1024) return format("%.1f KB", static_cast<double>(bytes) / 1024);
  return format("%lld B", static_cast<long long>(bytes));
}
