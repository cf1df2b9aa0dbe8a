/*
 * Writes the thumbnail list and the journal's lines as text and reads them back. The table kFields
 * drives entryLine, parseEntryLine and sameEntry, so the three agree on the fields and their
 * order; copy and resave lines have their own pairs of writer and reader, built on the same field
 * helpers. listText puts the lines together under the head and counts them in the end line.
 * parseList hands out its result only after the whole text has passed, while parseJournal keeps
 * the entry lines that parse and passes over the rest.
 */
#include "thumblist.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "text.h"

// Compared whole on reading, so a text with any other number here counts as none; raising it
// discards what earlier runs recorded.
const char kThumbListHeader[] = "orlavo-thumbs 4";
const char kJournalHeader[] = "orlavo-thumb-journal 4";

namespace {

// The fields of an entry line, in their order; the relative path follows
// them. A number field holds a decimal within [min, max], a hash field 16
// hexadecimal digits. Pictures are at most 65,535 pixels a side.
struct FieldDef {
  // Exactly one of number, hash and signature is set in each row of kFields: the code tests
  // signature, then number, and takes hash as what is left.
  int64_t ThumbEntry::*number;
  uint64_t ThumbEntry::*hash;
  int64_t min, max;
  std::string ThumbEntry::*signature = nullptr;  // kSignatureBytes, written as lowercase hexadecimal digits
};
constexpr int64_t kBig = INT64_MAX / 2;
// A re-run reads a kept file whole: no thumbnail or view comes near these.
constexpr int64_t kMaxThumbBytes = 4 << 20, kMaxViewBytes = 32 << 20;
// The order of the rows is the order in the file, so moving one changes how stored lines are read.
// View fields may be 0, for a photo without a view.
const FieldDef kFields[] = {
    {&ThumbEntry::number, nullptr, 1, INT32_MAX},
    {&ThumbEntry::size, nullptr, 0, kBig},
    {&ThumbEntry::mtime, nullptr, -kBig, kBig},
    {&ThumbEntry::mtimeNs, nullptr, 0, 999999999},
    {nullptr, &ThumbEntry::head, 0, 0},
    {nullptr, &ThumbEntry::tail, 0, 0},
    {&ThumbEntry::orientation, nullptr, INT32_MIN, INT32_MAX},
    {&ThumbEntry::width, nullptr, 1, 65535},
    {&ThumbEntry::height, nullptr, 1, 65535},
    {&ThumbEntry::bytes, nullptr, 1, kMaxThumbBytes},
    {nullptr, &ThumbEntry::hash, 0, 0},
    {&ThumbEntry::viewWidth, nullptr, 0, 65535},
    {&ThumbEntry::viewHeight, nullptr, 0, 65535},
    {&ThumbEntry::viewBytes, nullptr, 0, kMaxViewBytes},
    {nullptr, &ThumbEntry::viewHash, 0, 0},
    {nullptr, nullptr, 0, 0, &ThumbEntry::signature},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

std::string escapeField(const std::string& s) {
  std::string out;
  // Escaping '%' itself keeps the way back unambiguous: a%b becomes a%25b. With tab and line feed
  // gone, a path can neither split a field nor end a line.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += format("%%%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unescapeField(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Both digits must lie within s: in "ab%4" i is 2, and 2 + 2 reaches the size of 4, so it
    // fails.
    if (i + 2 >= s.size()) return false;
    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A decimal number of the given range; the whole text must be digits (a
// leading minus where min is negative).
bool parseNumber(std::string_view s, int64_t min, int64_t max, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (min < 0 && !s.empty() && s[0] == '-') negative = true, i = 1;
  // Eighteen digits stay below 10^18, so v cannot overflow in the loop. A lone minus has no digits
  // left and fails here too.
  if (i >= s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool parseHash(std::string_view s, uint64_t* out) {
  // Sixteen digits fill the 64 bits exactly: fewer would be a cut field, more would shift the
  // first ones out.
  if (s.size() != 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

bool parseSignature(std::string_view s, std::string* out) {
  if (s.size() != 2 * kSignatureBytes) return false;
  // Only lowercase digits count here, unlike in hexDigit, so a signature has just one written
  // form.
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  out->resize(kSignatureBytes);
  for (size_t k = 0; k < kSignatureBytes; ++k) {
    const int hi = digit(s[2 * k]), lo = digit(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[k] = static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The signature's line form: two digits a byte.
void appendSignature(std::string& line, const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  // Unsigned, so that a byte from 0x80 up indexes hex with 8 to 15 and not with a negative number.
  for (unsigned char c : bytes) {
    line += hex[c >> 4];
    line += hex[c & 15];
  }
}

std::string signatureDigits(const std::string& bytes) {
  std::string out;
  appendSignature(out, bytes);
  return out;
}

// The parts of s between the separators, as views into s.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  // Empty parts are kept, so there is one part more than separators and callers can check the
  // field count. The views hold only while the characters of s live.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool sameSource(const ThumbEntry& a, const ThumbEntry& b) {
  // The times count here, so a copy with a time of its own differs though sameContent finds it
  // equal.
  return a.size == b.size && a.mtime == b.mtime && a.mtimeNs == b.mtimeNs && a.head == b.head && a.tail == b.tail &&
         a.orientation == b.orientation;
}

bool sameEntry(const ThumbEntry& a, const ThumbEntry& b) {
  for (const FieldDef& d : kFields) {
    if (d.signature ? a.*d.signature != b.*d.signature
                    : d.number ? a.*d.number != b.*d.number : a.*d.hash != b.*d.hash) {
      return false;
    }
  }
  return true;
}

bool sameContent(const ThumbEntry& a, const ThumbEntry& b) {
  return a.size == b.size && a.head == b.head && a.tail == b.tail && a.orientation == b.orientation;
}

namespace {

std::string copyLine(const RememberedCopies& c) {
  std::string line = format("copy\t%lld\t%016llx\t%016llx", static_cast<long long>(c.Size),
                            static_cast<unsigned long long>(c.HeadHash), static_cast<unsigned long long>(c.TailHash));
  for (const RememberedCopies::Member& m : c.Members) {
    line += format("\t%lld\t%d\t", static_cast<long long>(m.ModTime), m.ModTimeNs) + escapeField(m.RelPath);
  }
  return line + "\n";
}

bool parseCopyLine(const std::string& line, RememberedCopies* c) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  // Four fields, then three for each member: two members give 4 + 6 = 10, the least allowed, and
  // 11 or 12 fields leave a remainder.
  if (f.size() < 10 || (f.size() - 4) % 3 != 0 || f[0] != "copy") return false;
  if (!parseNumber(f[1], 1, kBig, &c->Size) || !parseHash(f[2], &c->HeadHash) || !parseHash(f[3], &c->TailHash)) {
    return false;
  }
  for (size_t k = 4; k < f.size(); k += 3) {
    RememberedCopies::Member m;
    int64_t ns = 0;
    if (!parseNumber(f[k], -kBig, kBig, &m.ModTime) || !parseNumber(f[k + 1], 0, 999999999, &ns) ||
        !unescapeField(f[k + 2], &m.RelPath) || m.RelPath.empty()) {
      return false;
    }
    m.ModTimeNs = static_cast<int32_t>(ns);
    // Members are added to what c holds, so the caller passes an empty one.
    c->Members.push_back(std::move(m));
  }
  return true;
}

std::string resaveLine(const RememberedResave& r) {
  const ThumbEntry& e = r.key;
  return format("resave\t%lld\t%lld\t%lld\t%016llx\t%016llx\t%lld\t%lld\t%lld\t", static_cast<long long>(e.size),
                static_cast<long long>(e.mtime), static_cast<long long>(e.mtimeNs),
                static_cast<unsigned long long>(e.head), static_cast<unsigned long long>(e.tail),
                static_cast<long long>(e.orientation), static_cast<long long>(e.width),
                static_cast<long long>(e.height)) +
         signatureDigits(e.signature) + "\t" + escapeField(r.RelPath) + "\t" + escapeField(r.OfPath) + "\n";
}

bool parseResaveLine(const std::string& line, RememberedResave* r) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  ThumbEntry& e = r->key;
  // The field count is tested first, so that no index passes the end of f. A later failure leaves
  // the fields before it already written to r.
  return f.size() == 12 && f[0] == "resave" && parseNumber(f[1], 1, kBig, &e.size) &&
         parseNumber(f[2], -kBig, kBig, &e.mtime) && parseNumber(f[3], 0, 999999999, &e.mtimeNs) &&
         parseHash(f[4], &e.head) && parseHash(f[5], &e.tail) && parseNumber(f[6], INT32_MIN, INT32_MAX, &e.orientation) &&
         parseNumber(f[7], 1, 65535, &e.width) && parseNumber(f[8], 1, 65535, &e.height) &&
         parseSignature(f[9], &e.signature) && unescapeField(f[10], &r->RelPath) && !r->RelPath.empty() &&
         unescapeField(f[11], &r->OfPath) && !r->OfPath.empty();
}

}  // namespace

// A line a photo, tens of thousands of them in a large album's list: the
// fields are written digit by digit rather than through printf.
std::string entryLine(const ThumbEntry& e, const std::string& relPath) {
  static const char hex[] = "0123456789abcdef";
  std::string line;
  line.reserve(160 + 2 * kSignatureBytes + relPath.size());
  char digits[24];
  for (const FieldDef& f : kFields) {
    if (f.signature) {
      appendSignature(line, e.*f.signature);
    } else if (f.number) {
      const int64_t v = e.*f.number;
      uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      size_t n = 0;
      do {
        // Digits come out last first: 305 is stored as 5, 0, 3 and read from the end below.
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u > 0);
      if (v < 0) line += '-';
      while (n > 0) line += digits[--n];
    } else {
      const uint64_t h = e.*f.hash;
      // Highest four bits first and always 16 digits, as parseHash demands: 0x1f is written as
      // fourteen zeros and 1f.
      for (int shift = 60; shift >= 0; shift -= 4) line += hex[(h >> shift) & 15];
    }
    // Each field ends in a tab, so the path follows as the 17th part, which is what parseEntryLine
    // counts.
    line += '\t';
  }
  return line + escapeField(relPath) + "\n";
}

bool parseEntryLine(const std::string& line, ThumbEntry* e, std::string* relPath) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  if (f.size() != kFieldCount + 1) return false;
  for (size_t k = 0; k < kFieldCount; ++k) {
    const FieldDef& d = kFields[k];
    const bool ok = d.signature ? parseSignature(f[k], &(e->*d.signature))
                    : d.number  ? parseNumber(f[k], d.min, d.max, &(e->*d.number))
                                : parseHash(f[k], &(e->*d.hash));
    if (!ok) return false;
  }
  // A view is all there or not at all.
  const bool view = e->viewBytes > 0;
  // With viewBytes 0 the width, height and hash must be 0 too; otherwise both sides must be above
  // 0, while the hash may have any value.
  if (view != (e->viewWidth > 0) || view != (e->viewHeight > 0) || (!view && e->viewHash != 0)) return false;
  return unescapeField(f[kFieldCount], relPath) && !relPath->empty();
}

// parseList compares rules with the second line alone, so it must hold no line feed.
std::string listHead(const std::string& rules) { return std::string(kThumbListHeader) + "\nrules " + rules + "\n"; }

std::string journalHead(const std::string& rules) { return std::string(kJournalHeader) + "\nrules " + rules + "\n"; }

bool sameCopies(const std::vector<RememberedCopies>& a, const std::vector<RememberedCopies>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // Comparing the written lines covers just what a list stores; the order counts, both of the
    // sets and of their members.
    if (copyLine(a[k]) != copyLine(b[k])) return false;
  }
  return true;
}

bool sameResaves(const std::vector<RememberedResave>& a, const std::vector<RememberedResave>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // Only what the line holds is compared: a key's number, bytes or view fields make no
    // difference.
    if (resaveLine(a[k]) != resaveLine(b[k])) return false;
  }
  return true;
}

// The entries need distinct paths and distinct numbers, as parseList turns down a whole list for
// one repeat.
std::string listText(const std::string& rules, const std::vector<std::pair<ThumbEntry, std::string>>& entries,
                     const std::vector<RememberedCopies>& copies, const std::vector<RememberedResave>& resaves) {
  std::string text = listHead(rules);
  // Reserved about whole: a large album's list is tens of megabytes, which
  // growing by doubling would take up to twice.
  size_t about = text.size() + 16;
  for (const auto& e : entries) about += 200 + 2 * kSignatureBytes + e.second.size();
  text.reserve(about + resaves.size() * (120 + 2 * kSignatureBytes));
  for (const auto& e : entries) text += entryLine(e.first, e.second);
  for (const RememberedCopies& c : copies) text += copyLine(c);
  for (const RememberedResave& r : resaves) text += resaveLine(r);
  // Appended, not added: text + line would copy the whole list once more.
  text += format("end %d\n", static_cast<int>(entries.size() + copies.size() + resaves.size()));
  return text;
}

std::map<std::string, ThumbEntry> parseList(const std::string& whole, const std::string& rules,
                                            std::vector<RememberedCopies>* copies,
                                            std::vector<RememberedResave>* resaves) {
  std::map<std::string, ThumbEntry> none, out;
  // With a line feed at the end, each find in the loop below succeeds; a text cut within a line is
  // turned down at once.
  if (whole.empty() || whole.back() != '\n') return none;
  // Line by line where it lies: a list of 50,000 photos is megabytes, and
  // is not copied whole on the way.
  std::vector<int64_t> numbers;
  // Gathered here first, so the caller's vectors stay as they were when the text turns out bad.
  std::vector<RememberedCopies> sets;
  std::vector<RememberedResave> joined;
  std::string line;
  int64_t lineNumber = 0, count = -1;
  bool ended = false;
  for (size_t start = 0; start < whole.size(); ++lineNumber) {
    const size_t end = whole.find('\n', start);
    line.assign(whole, start, end - start);
    start = end + 1;
    if (ended) return none;  // nothing may follow the end line
    if (lineNumber == 0) {
      if (line != kThumbListHeader) return none;
    } else if (lineNumber == 1) {
      if (line != "rules " + rules) return none;
    } else if (startsWith(line, "end ")) {
      // lineNumber counts from 0 and two head lines come before the items: three items put the end
      // line at 5, and 5 - 2 = 3. A line lost from the middle shows here.
      if (!parseNumber(std::string_view(line).substr(4), 0, INT32_MAX, &count) || count != lineNumber - 2) return none;
      ended = true;
    } else if (startsWith(line, "copy\t")) {
      // An entry line starts with its number, so it cannot be mistaken for a copy, resave or end
      // line.
      RememberedCopies c;
      if (!parseCopyLine(line, &c)) return none;
      sets.push_back(std::move(c));
    } else if (startsWith(line, "resave\t")) {
      RememberedResave r;
      if (!parseResaveLine(line, &r)) return none;
      joined.push_back(std::move(r));
    } else {
      std::string path;
      ThumbEntry e;
      if (!parseEntryLine(line, &e, &path) || !out.emplace(std::move(path), e).second) return none;
      numbers.push_back(e.number);
    }
  }
  // A text cut exactly at a line's end passes the test for the last line feed and is caught here.
  if (!ended) return none;
  // Sorting brings equal numbers side by side: 7, 3, 7 becomes 3, 7, 7. Two photos with one number
  // would claim the same files.
  std::sort(numbers.begin(), numbers.end());
  if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) return none;
  if (copies) *copies = std::move(sets);
  if (resaves) *resaves = std::move(joined);
  return out;
}

std::map<std::string, ThumbEntry> parseJournal(const std::vector<std::string>& lines, const std::string& rules) {
  std::map<std::string, ThumbEntry> out;
  if (lines.size() < 2 || lines[0] != kJournalHeader || lines[1] != "rules " + rules) return out;
  for (size_t k = 2; k < lines.size(); ++k) {
    std::string path;
    ThumbEntry e;
    // Assigning, unlike parseList's emplace, lets the later of two lines for a path win. Numbers
    // are not checked for repeats here.
    if (parseEntryLine(lines[k], &e, &path)) out[path] = e;
  }
  return out;
}
