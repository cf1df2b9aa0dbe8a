#pragma once
// UTF-8 text helpers shared by every area.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// What format's "%d" writes of v, appended to out.
void appendDecimal(std::string& out, int64_t v);
// What format's "%0<width>d" writes of v (the sign counts in the width),
// appended to out.
void appendZeroPadded(std::string& out, int64_t v, int width);

// Decodes one code point at s[i]; advances i by the bytes used. Invalid or
// truncated sequences give U+FFFD and advance by one byte. Returns false when
// the sequence was invalid.
bool decodeUtf8(std::string_view s, size_t& i, char32_t& cp);
void appendUtf8(std::string& out, char32_t cp);
// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD (a GBK byte in a child's message, say), the rest as it is.
std::string validUtf8(std::string_view s);
size_t codePointCount(std::string_view s);

// White space as the program trims it: ASCII \t \n \v \f \r and blank, U+0085,
// U+00A0 and the Unicode space separators (U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t cp);
std::string trimSpace(std::string_view s);

// UTF-8 to UTF-16 with a terminating zero unit. Fails (returns false) when the
// text holds a zero byte. Invalid bytes become U+FFFD.
bool utf16FromString(std::string_view s, std::u16string* out);
// Like utf16FromString but keeps zero bytes; always succeeds.
std::u16string utf16FromStringRaw(std::string_view s);
// UTF-16 (without requiring a terminator) to UTF-8; unpaired surrogates give U+FFFD.
std::string utf8FromUtf16(std::u16string_view s);

// Full Unicode simple lower-casing of a UTF-8 text (Chinese is unchanged).
std::string toLowerUnicode(std::string_view s);
std::string toLowerAscii(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The lines of text that end in a line feed, without it; a last line that
// has none (cut short) is not one.
std::vector<std::string> wholeLines(std::string_view text);

// The hash a thumbnail's bytes and a photo's first and last bytes are
// remembered by: 64 bits, eight bytes a step, the same value on every build
// and byte order (the values are stored in the thumbnail list, so a change
// of this function needs a new list version). Not for use against an
// adversary.
uint64_t thumbHash(const std::string& bytes);

// A file's size as the console and the page show it: "156.2 KB", "3.05 MB", "512 B".
std::string humanSize(int64_t bytes);
