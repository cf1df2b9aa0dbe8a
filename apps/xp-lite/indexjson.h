#pragma once
// index.json, the album's interchange index. The file is read by other
// programs, so its key order, omissions and value forms are fixed to the byte.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "group.h"
#include "status.h"

// The index document for the album, one final line feed included. htmlName is
// the page's file name, generatedAt an RFC 3339 time. Made twice (counted,
// then kept in one allocation of its size); writeIndexJSON below makes it
// once and holds none of it.
std::string indexJSONText(const Album& album, const std::string& htmlName,
                          const std::string& generatedAt);

// The most a piece handed to an IndexSink holds.
constexpr size_t kIndexPieceBytes = 64 * 1024;
// Takes the next n bytes of the document (never more than kIndexPieceBytes,
// never none); data is valid only during the call.
using IndexSink = std::function<Status(const char* data, size_t n)>;
// The document of indexJSONText, made in one pass and handed to put piece by
// piece in order, so that no more than one piece of it is held at once.
// Stops at the first failure put returns, and returns it: the pieces after
// it are neither made nor handed on.
Status writeIndexJSON(const Album& album, const std::string& htmlName, const std::string& generatedAt,
                      const IndexSink& put);

// "Orlavo XP 精简版 1.0.0 (toolchain / target)": the generator text, which is
// also the second line -version prints.
std::string generatorText();

// One group as the index lists it. The layout is "YYYY", "YYYY-MM" or empty
// (YYYY-MM-DD); hasRange is false when Start or End is not set, and then date
// is empty and start and end are left out.
struct idxGroup {
  std::string ID, Kind, Title, Date, Start, End;
  bool HasRange = false;
  int Count = 0;
  std::vector<std::string> Media;  // RelPath of every member; the first is the cover
};
idxGroup toIdxGroup(const Group& group, const std::string& layout);

// A JSON string literal, quotes included: ", \ and control bytes escaped,
// < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, every invalid UTF-8
// byte as \ufffd; other characters as they are.
std::string jsonQuote(std::string_view text);
// A coordinate rounded to millionths (halves away from zero), in the shortest
// plain decimal form that reads back to the same double (31.230416, 121.5, 0).
std::string jsonCoordinate(double degrees);
