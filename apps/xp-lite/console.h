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

// Columns a text takes on a console: two for each East Asian Wide or
// Fullwidth character and for the punctuation a Chinese console draws in two
// cells (… — · “ ” and the like), none for control characters and combining
// marks, one for everything else.
int displayWidth(const std::string& text);

// Rewrites one console line in place. Each text handed to it starts with
// "\r" and may end with "\n"; what it returns covers with blanks the columns
// of the line before that the new one does not reach. A line ended by "\n"
// leaves nothing to cover. An empty text stays empty.
class LineRewriter {
 public:
  std::string next(const std::string& text);

 private:
  int shown_ = 0;  // columns of the line now on the console
};

// What the console shows when the user stops a run (Ctrl+C, Ctrl+Break).
extern const char kStoppedText[];
