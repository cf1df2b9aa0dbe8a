#include "console.h"

#include "text.h"

std::string withCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void conWriteTo(ConsoleSink& sink, bool hasConsole, const std::string& text) {
  if (!hasConsole) {
    sink.writeBytes(text);
    return;
  }
  std::u16string units;
  if (!utf16FromString(withCarriageReturns(text), &units) || units.size() <= 1) {
    sink.writeBytes(text);
    return;
  }
  const char16_t* p = units.data();
  uint32_t n = static_cast<uint32_t>(units.size() - 1);  // without the terminator
  while (n >= 1) {
    uint32_t written = 0;
    if (!sink.writeUnits(p, n, &written) || written == 0) {
      // Units already shown are shown again: the whole text goes out as bytes.
      sink.writeBytes(text);
      return;
    }
    if (written >= n) return;
    p += written;
    n -= written;
  }
}
