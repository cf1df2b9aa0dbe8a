#pragma once
// The console writer's rules, independent of the system, so that they can be
// tested with a fake console. The Windows implementation hands WriteConsoleW in
// as the console; without a console the bytes go to standard output unchanged.

#include <cstdint>
#include <string>

struct ConsoleSink {
  virtual ~ConsoleSink() = default;
  // WriteConsoleW: false when the call fails; *written units were shown.
  virtual bool writeUnits(const char16_t* units, uint32_t n, uint32_t* written) = 0;
  // Standard output as bytes; errors are ignored.
  virtual void writeBytes(const std::string& bytes) = 0;
};

// Puts a carriage return before every line feed not already preceded by one.
std::string withCarriageReturns(const std::string& text);

// Writes text to the console when hasConsole, else as bytes, following the
// fallbacks of the console writer: a text that cannot be converted, an empty
// text, or a refused or stalled console write ends in the byte write of the
// caller's whole text.
void conWriteTo(ConsoleSink& sink, bool hasConsole, const std::string& text);

// How a console counts the columns of a character.
enum class ColumnRule {
  // Two for each East Asian Wide or Fullwidth character and for the
  // punctuation a Chinese font draws in two cells (… — · “ ” and the like).
  Unicode,
  // A console of code page 936 (a Chinese Windows): two for each character
  // that code page writes in two bytes (Cyrillic, Greek, pinyin tone letters
  // and box drawing among them), one for the rest, a character the code page
  // has no bytes for included (the console shows '?'). A character beyond
  // U+FFFF is two UTF-16 units there, and so two '?'.
  CodePage936,
};
// The rule of a console whose output code page is codePage (0: no console).
ColumnRule columnRuleFor(unsigned codePage);

// Columns a text takes on a console under rule: none for control characters
// and, under the Unicode rule, combining marks; see ColumnRule for the rest.
// A byte that is not UTF-8 is one U+FFFD.
int displayWidth(const std::string& text, ColumnRule rule = ColumnRule::Unicode);

// The text whole when it takes at most `columns` columns, else as many of its
// first characters as leave room for "…", then "…"; "" when not even that fits.
std::string cutToColumns(const std::string& text, int columns, ColumnRule rule);

// What a console line is drawn on: the rule and the columns of a row. A line
// that reaches the last column moves the cursor to the next row, and a "\r"
// then rewrites that row instead, so lines rewritten in place stay short of
// it.
struct ConsoleShape {
  ColumnRule rule = ColumnRule::Unicode;
  int columns = 80;
};
// The shape of a console of that output code page and row width (0 or less:
// unknown, taken as the 80 columns of a console window as Windows opens it).
ConsoleShape consoleShapeFor(unsigned codePage, int columns);
// The widest line that can be rewritten in place on it.
inline int longestLine(const ConsoleShape& shape) { return shape.columns - 1; }

// Rewrites one console line in place. Each text handed to it starts with
// "\r" and may end with "\n"; what it returns covers with blanks the columns
// of the line before that the new one does not reach, counted by the shape's
// rule. A line ended by "\n" leaves nothing to cover. An empty text stays
// empty.
class LineRewriter {
 public:
  explicit LineRewriter(ConsoleShape shape = ConsoleShape()) : shape_(shape) {}
  std::string next(const std::string& text);
  const ConsoleShape& shape() const { return shape_; }

 private:
  ConsoleShape shape_;
  int shown_ = 0;  // columns of the line now on the console
};

// What the console shows when the user stops a run (Ctrl+C, Ctrl+Break).
extern const char kStoppedText[];
