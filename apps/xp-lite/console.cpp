/*
 * Writes UTF-8 text to a console as UTF-16 units, with a byte write to fall back on, and measures
 * text in console columns. Measuring decodes one code point at a time and adds up its columns
 * under one of two rules; cutting a line and rewriting it in place both build on that sum, so they
 * need the rule of the console they draw on. Only LineRewriter keeps state between calls, the
 * width of its last line, so its texts must come in the order they are shown.
 */
#include "console.h"

#include "codepage936.h"
#include "text.h"

std::string withCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in out, so "\r\n" stays as it is while "\n\n" becomes
    // "\r\n\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Bytes always go out as valid UTF-8: one stray byte (a GBK message of a
// child's) would otherwise make a viewer take the whole output for another
// encoding and show the program's own Chinese as gibberish.
void conWriteTo(ConsoleSink& sink, bool hasConsole, const std::string& text) {
  if (!hasConsole) {
    sink.writeBytes(validUtf8(text));
    return;
  }
  std::u16string units;
  // A size of 1 is the terminator alone, so an empty text takes the byte path too.
  if (!utf16FromString(withCarriageReturns(text), &units) || units.size() <= 1) {
    sink.writeBytes(validUtf8(text));
    return;
  }
  const char16_t* p = units.data();
  uint32_t n = static_cast<uint32_t>(units.size() - 1);  // without the terminator
  while (n >= 1) {
    uint32_t written = 0;
    if (!sink.writeUnits(p, n, &written) || written == 0) {
      // Units already shown are shown again: the whole text goes out as bytes.
      sink.writeBytes(validUtf8(text));
      return;
    }
    // Returning here also keeps the unsigned n from wrapping below zero in the subtraction.
    if (written >= n) return;
    p += written;
    n -= written;
  }
}

const char kStoppedText[] = "\n已停止。下次运行会从停下的地方继续。\n";

namespace {
struct Range {
  char32_t first, last;
};
// East Asian Wide and Fullwidth blocks, and the Ambiguous punctuation that
// the GBK fonts of a Chinese console draw two cells wide.
constexpr Range kWide[] = {
    {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B7, 0x00B7}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
    {0x2010, 0x2027}, {0x2030, 0x203B}, {0x2103, 0x2103}, {0x2116, 0x2116}, {0x2160, 0x216B},
    {0x2190, 0x2199}, {0x2460, 0x24FF}, {0x2500, 0x257F}, {0x25A0, 0x25FF}, {0x2605, 0x2606},
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

int unicodeColumnsOf(char32_t cp) {
  if (isControl(cp)) return 0;
  if ((cp >= 0x0300 && cp <= 0x036F) || cp == 0x200B || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
  // The ranges are not in ascending order (0x1100 follows 0x2605), so a binary search would miss
  // some.
  for (const Range& r : kWide) {
    if (cp >= r.first && cp <= r.last) return 2;
  }
  return 1;
}

int columns936Of(char32_t cp) {
  if (isControl(cp)) return 0;
  if (cp > 0xFFFF || takesTwoBytesIn936(cp)) return 2;
  return 1;
}

int columnsOf(char32_t cp, ColumnRule rule) {
  return rule == ColumnRule::CodePage936 ? columns936Of(cp) : unicodeColumnsOf(cp);
}
}  // namespace

ColumnRule columnRuleFor(unsigned codePage) {
  return codePage == 936 ? ColumnRule::CodePage936 : ColumnRule::Unicode;
}

ConsoleShape consoleShapeFor(unsigned codePage, int columns) {
  ConsoleShape shape;
  shape.rule = columnRuleFor(codePage);
  if (columns > 0) shape.columns = columns;
  return shape;
}

int displayWidth(const std::string& text, ColumnRule rule) {
  int width = 0;
  size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    decodeUtf8(text, i, cp);
    width += columnsOf(cp, rule);
  }
  return width;
}

std::string cutToColumns(const std::string& text, int columns, ColumnRule rule) {
  if (displayWidth(text, rule) <= columns) return text;
  static const std::string kEllipsis = "…";
  // Under the Unicode rule "…" takes 2 columns: with columns = 7, room is 5, which holds two
  // Chinese characters (4 columns), and the result is 6 wide.
  const int room = columns - displayWidth(kEllipsis, rule);
  if (room < 0) return "";
  int width = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    char32_t cp;
    decodeUtf8(text, next, cp);
    const int w = columnsOf(cp, rule);
    if (width + w > room) break;
    width += w;
    i = next;
  }
  return text.substr(0, i) + kEllipsis;
}

std::string LineRewriter::next(const std::string& text) {
  if (text.empty()) return text;
  std::string body = text;
  if (!body.empty() && body[0] == '\r') body.erase(0, 1);
  const bool ends = !body.empty() && body.back() == '\n';
  // The line feed comes off so that the blanks land before it, on the row being covered.
  if (ends) body.pop_back();
  const int width = displayWidth(body, shape_.rule);
  std::string out = "\r" + body;
  if (shown_ > width) out.append(static_cast<size_t>(shown_ - width), ' ');
  if (ends) out += '\n';
  // The blanks are not counted: after a 10-column line, a 6-column one gets 4 blanks, and the next
  // has only 6 columns to cover.
  shown_ = ends ? 0 : width;
  return out;
}
