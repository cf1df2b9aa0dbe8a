#include "catalogue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "albumnames.h"
#include "text.h"

const char kCatalogueHeader[] = "orlavo-thumbs 5";
const char kJournalHeader[] = "orlavo-thumb-journal 5";

namespace {

// The fields of an entry line, in their order; the relative path follows
// them. A number field holds a decimal within [min, max], a hash field 16
// hexadecimal digits, a text field escaped text, the signature field its
// kSignatureBytes raw bytes as two lowercase hexadecimal digits each (or
// nothing, without one). Pictures are at most 65,535
// pixels a side.
struct FieldDef {
  int64_t ThumbEntry::*number;
  uint64_t ThumbEntry::*hash;
  std::string_view ThumbEntry::*text;
  int64_t min, max;
  // Whether the field tells one picture from another: the times a picture
  // was read back at do not.
  bool picture;
  bool signature;  // text holds the signature's raw bytes
};
constexpr int64_t kBig = INT64_MAX / 2;
// A re-run reads a kept file whole: no thumbnail or view comes near these.
constexpr int64_t kMaxThumbBytes = 4 << 20, kMaxViewBytes = 32 << 20;
constexpr FieldDef number(int64_t ThumbEntry::*f, int64_t min, int64_t max, bool picture = true) {
  return {f, nullptr, nullptr, min, max, picture, false};
}
constexpr FieldDef hash(uint64_t ThumbEntry::*f) { return {nullptr, f, nullptr, 0, 0, true, false}; }
constexpr FieldDef text(std::string_view ThumbEntry::*f) { return {nullptr, nullptr, f, 0, 0, true, false}; }
constexpr FieldDef signature(std::string_view ThumbEntry::*f) { return {nullptr, nullptr, f, 0, 0, true, true}; }
const FieldDef kFields[] = {
    number(&ThumbEntry::number, 1, static_cast<int64_t>(kPictureKeyLimit) - 1),
    number(&ThumbEntry::size, 0, kBig),
    number(&ThumbEntry::mtime, -kBig, kBig),
    number(&ThumbEntry::mtimeNs, 0, 999999999),
    hash(&ThumbEntry::head),
    hash(&ThumbEntry::tail),
    number(&ThumbEntry::orientation, INT32_MIN, INT32_MAX),
    number(&ThumbEntry::width, 1, 65535),
    number(&ThumbEntry::height, 1, 65535),
    number(&ThumbEntry::bytes, 1, kMaxThumbBytes),
    hash(&ThumbEntry::hash),
    number(&ThumbEntry::viewWidth, 0, 65535),
    number(&ThumbEntry::viewHeight, 0, 65535),
    number(&ThumbEntry::viewBytes, 0, kMaxViewBytes),
    hash(&ThumbEntry::viewHash),
    number(&ThumbEntry::thumbTime, -kBig, kBig, false),
    number(&ThumbEntry::thumbTimeNs, 0, 999999999, false),
    number(&ThumbEntry::viewTime, -kBig, kBig, false),
    number(&ThumbEntry::viewTimeNs, 0, 999999999, false),
    number(&ThumbEntry::photoWidth, 0, INT32_MAX),
    number(&ThumbEntry::photoHeight, 0, INT32_MAX),
    number(&ThumbEntry::exifDate, 0, 99991231235959),
    number(&ThumbEntry::hasGPS, 0, 1),
    hash(&ThumbEntry::latitude),
    hash(&ThumbEntry::longitude),
    text(&ThumbEntry::make),
    text(&ThumbEntry::model),
    signature(&ThumbEntry::signature),
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

std::string escapeField(std::string_view s) {
  std::string out;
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

// Unescapes s to *out (at most s.size() bytes); *n gets the length.
bool unescapeInto(std::string_view s, char* out, size_t* n) {
  *n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out[(*n)++] = s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out[(*n)++] = static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool unescapeField(std::string_view s, std::string* out) {
  out->assign(s.size(), '\0');
  size_t n = 0;
  if (!unescapeInto(s, &(*out)[0], &n)) return false;
  out->resize(n);
  return true;
}

// A decimal number of the given range; the whole text must be digits (a
// leading minus where min is negative).
bool parseNumber(std::string_view s, int64_t min, int64_t max, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (min < 0 && !s.empty() && s[0] == '-') negative = true, i = 1;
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

// The signature's 2 * kSignatureBytes digits into out (kSignatureBytes bytes).
bool parseSignature(std::string_view s, char* out) {
  if (s.size() != 2 * kSignatureBytes) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t k = 0; k < kSignatureBytes; ++k) {
    const int hi = digit(s[2 * k]), lo = digit(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k] = static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The signature's line form: two digits a byte.
void appendSignature(std::string& line, std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    line += hex[c >> 4];
    line += hex[c & 15];
  }
}

// The parts of s between the separators, as views into s.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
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
  return a.size == b.size && a.mtime == b.mtime && a.mtimeNs == b.mtimeNs && a.head == b.head && a.tail == b.tail &&
         a.orientation == b.orientation;
}

namespace {

bool sameFields(const ThumbEntry& a, const ThumbEntry& b, bool picturesOnly) {
  for (const FieldDef& d : kFields) {
    if (picturesOnly && !d.picture) continue;
    const bool same = d.number ? a.*d.number == b.*d.number : d.hash ? a.*d.hash == b.*d.hash : a.*d.text == b.*d.text;
    if (!same) return false;
  }
  return true;
}

}  // namespace

bool sameEntry(const ThumbEntry& a, const ThumbEntry& b) { return sameFields(a, b, false); }
bool samePictures(const ThumbEntry& a, const ThumbEntry& b) { return sameFields(a, b, true); }

bool sameContent(const ThumbEntry& a, const ThumbEntry& b) {
  return a.size == b.size && a.head == b.head && a.tail == b.tail && a.orientation == b.orientation;
}

namespace {

std::string copyLine(const CataloguedCopies& c) {
  std::string line = format("copy\t%lld\t%016llx\t%016llx", static_cast<long long>(c.Size),
                            static_cast<unsigned long long>(c.HeadHash), static_cast<unsigned long long>(c.TailHash));
  for (const CataloguedCopies::Member& m : c.Members) {
    line += format("\t%lld\t%d\t", static_cast<long long>(m.ModTime), m.ModTimeNs) + escapeField(m.RelPath);
  }
  return line + "\n";
}

bool parseCopyLine(const std::string& line, CataloguedCopies* c) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  if (f.size() < 10 || (f.size() - 4) % 3 != 0 || f[0] != "copy") return false;
  if (!parseNumber(f[1], 1, kBig, &c->Size) || !parseHash(f[2], &c->HeadHash) || !parseHash(f[3], &c->TailHash)) {
    return false;
  }
  for (size_t k = 4; k < f.size(); k += 3) {
    CataloguedCopies::Member m;
    int64_t ns = 0;
    if (!parseNumber(f[k], -kBig, kBig, &m.ModTime) || !parseNumber(f[k + 1], 0, 999999999, &ns) ||
        !unescapeField(f[k + 2], &m.RelPath) || m.RelPath.empty()) {
      return false;
    }
    m.ModTimeNs = static_cast<int32_t>(ns);
    c->Members.push_back(std::move(m));
  }
  return true;
}

std::string signatureDigitsOf(std::string_view bytes) {
  std::string out;
  appendSignature(out, bytes);
  return out;
}

std::string resaveLine(const CataloguedResave& r) {
  const ThumbEntry& e = r.key;
  return format("resave\t%lld\t%lld\t%lld\t%016llx\t%016llx\t%lld\t%lld\t%lld\t", static_cast<long long>(e.size),
                static_cast<long long>(e.mtime), static_cast<long long>(e.mtimeNs),
                static_cast<unsigned long long>(e.head), static_cast<unsigned long long>(e.tail),
                static_cast<long long>(e.orientation), static_cast<long long>(e.width),
                static_cast<long long>(e.height)) +
         signatureDigitsOf(r.Sig) + "\t" + escapeField(r.RelPath) + "\t" + escapeField(r.OfPath) + "\n";
}


bool parseResaveLine(const std::string& line, CataloguedResave* r) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  ThumbEntry& e = r->key;
  return f.size() == 12 && f[0] == "resave" && parseNumber(f[1], 1, kBig, &e.size) &&
         parseNumber(f[2], -kBig, kBig, &e.mtime) && parseNumber(f[3], 0, 999999999, &e.mtimeNs) &&
         parseHash(f[4], &e.head) && parseHash(f[5], &e.tail) && parseNumber(f[6], INT32_MIN, INT32_MAX, &e.orientation) &&
         parseNumber(f[7], 1, 65535, &e.width) && parseNumber(f[8], 1, 65535, &e.height) &&
         (r->Sig.assign(kSignatureBytes, '\0'), parseSignature(f[9], &r->Sig[0])) && unescapeField(f[10], &r->RelPath) && !r->RelPath.empty() &&
         unescapeField(f[11], &r->OfPath) && !r->OfPath.empty();
}

}  // namespace

// A line a photo, tens of thousands of them in a large album's catalogue: the
// fields are written digit by digit rather than through printf.
std::string entryLine(const ThumbEntry& e) {
  static const char hex[] = "0123456789abcdef";
  std::string line;
  line.reserve(240 + e.path.size() + e.make.size() + e.model.size() + 2 * e.signature.size());
  char digits[24];
  for (const FieldDef& f : kFields) {
    if (f.number) {
      const int64_t v = e.*f.number;
      uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      size_t n = 0;
      do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u > 0);
      if (v < 0) line += '-';
      while (n > 0) line += digits[--n];
    } else if (f.hash) {
      const uint64_t h = e.*f.hash;
      for (int shift = 60; shift >= 0; shift -= 4) line += hex[(h >> shift) & 15];
    } else if (f.signature) {
      appendSignature(line, e.*f.text);
    } else {
      line += escapeField(e.*f.text);
    }
    line += '\t';
  }
  return line + escapeField(e.path) + "\n";
}

namespace {

// The fields of line into *e, its texts unescaped into out (room for the
// line's length), their views into it; *used gets the bytes taken.
bool parseFields(std::string_view line, ThumbEntry* e, char* out, size_t* used) {
  const std::vector<std::string_view> f = splitOn(line, '\t');
  if (f.size() != kFieldCount + 1) return false;
  *used = 0;
  auto takeText = [&](std::string_view escaped, std::string_view* view) {
    size_t n = 0;
    if (!unescapeInto(escaped, out + *used, &n)) return false;
    *view = std::string_view(out + *used, n);
    *used += n;
    return true;
  };
  // None (an empty field) or all of it: a photo without one joins nothing.
  auto takeSignature = [&](std::string_view digits, std::string_view* view) {
    if (digits.empty()) return *view = {}, true;
    if (!parseSignature(digits, out + *used)) return false;
    *view = std::string_view(out + *used, kSignatureBytes);
    *used += kSignatureBytes;
    return true;
  };
  for (size_t k = 0; k < kFieldCount; ++k) {
    const FieldDef& d = kFields[k];
    const bool ok = d.number ? parseNumber(f[k], d.min, d.max, &(e->*d.number))
                    : d.hash ? parseHash(f[k], &(e->*d.hash))
                    : d.signature ? takeSignature(f[k], &(e->*d.text))
                             : takeText(f[k], &(e->*d.text));
    if (!ok) return false;
  }
  // A view is all there or not at all.
  const bool view = e->viewBytes > 0;
  if (view != (e->viewWidth > 0) || view != (e->viewHeight > 0) || (!view && e->viewHash != 0)) return false;
  if (!view && (e->viewTime != 0 || e->viewTimeNs != 0)) return false;
  return takeText(f[kFieldCount], &e->path) && !e->path.empty();
}

}  // namespace

bool parseEntryLine(const std::string& line, ThumbEntry* e, std::string* texts) {
  texts->assign(line.size() + 1, '\0');
  size_t used = 0;
  return parseFields(line, e, &(*texts)[0], &used);
}

std::string catalogueHead(const std::string& rules, int64_t since) {
  return std::string(kCatalogueHeader) + "\nrules " + rules + "\nsince " + std::to_string(since) + "\n";
}

std::string journalHead(const std::string& rules) { return std::string(kJournalHeader) + "\nrules " + rules + "\n"; }

bool sameCopies(const std::vector<CataloguedCopies>& a, const std::vector<CataloguedCopies>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (copyLine(a[k]) != copyLine(b[k])) return false;
  }
  return true;
}

bool sameResaves(const std::vector<CataloguedResave>& a, const std::vector<CataloguedResave>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (resaveLine(a[k]) != resaveLine(b[k])) return false;
  }
  return true;
}

const ThumbEntry* Catalogue::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const ThumbEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

void Catalogue::reserve(size_t bytes, size_t lines, char* room) {
  texts_.reset(room ? nullptr : new char[bytes + 1]);
  room_ = room ? room : texts_.get();
  capacity_ = bytes + 1;
  used_ = 0;
  entries_.clear();
  entries_.reserve(lines);
}

bool Catalogue::addLine(const std::string& line) {
  // Unescaped texts are never longer than the line they come from.
  if (capacity_ - used_ < line.size()) return false;
  ThumbEntry e;
  size_t used = 0;
  if (!parseFields(line, &e, room_ + used_, &used)) return false;
  used_ += used;
  entries_.push_back(e);
  return true;
}

bool Catalogue::finish(bool laterWins) {
  // Stable: of the lines of one path, the last added stays last.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const ThumbEntry& a, const ThumbEntry& b) { return a.path < b.path; });
  std::vector<ThumbEntry> kept;
  kept.reserve(entries_.size());
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (k + 1 < entries_.size() && entries_[k + 1].path == entries_[k].path) {
      if (!laterWins) return false;
      continue;
    }
    kept.push_back(entries_[k]);
  }
  entries_.swap(kept);
  // The texts into a block of their own size: room was made for the whole
  // text read, of which numbers and escapes take most.
  size_t bytes = 0;
  for (const ThumbEntry& e : entries_) bytes += e.path.size() + e.make.size() + e.model.size() + e.signature.size();
  std::unique_ptr<char[]> texts(new char[bytes + 1]);
  size_t at = 0;
  for (ThumbEntry& e : entries_) {
    for (std::string_view* v : {&e.path, &e.make, &e.model, &e.signature}) {
      // An empty text (a photo without a signature) has no place to copy from.
      if (v->empty()) {
        *v = std::string_view();
        continue;
      }
      std::memcpy(texts.get() + at, v->data(), v->size());
      *v = std::string_view(texts.get() + at, v->size());
      at += v->size();
    }
  }
  texts_ = std::move(texts);
  capacity_ = used_ = bytes + 1;
  std::vector<ThumbEntry>(entries_).swap(entries_);
  return true;
}

std::string catalogueText(const std::string& rules, int64_t since, const std::vector<ThumbEntry>& entries,
                          const std::vector<CataloguedCopies>& copies, const std::vector<CataloguedResave>& resaves) {
  std::string text = catalogueHead(rules, since);
  // Reserved about whole: a large album's catalogue is tens of megabytes, which
  // growing by doubling would take up to twice.
  size_t about = text.size() + 16;
  for (const ThumbEntry& e : entries) about += 240 + 2 * e.signature.size() + e.path.size() + e.make.size() + e.model.size();
  text.reserve(about + resaves.size() * (120 + 2 * kSignatureBytes));
  for (const ThumbEntry& e : entries) text += entryLine(e);
  for (const CataloguedCopies& c : copies) text += copyLine(c);
  for (const CataloguedResave& r : resaves) text += resaveLine(r);
  // Appended, not added: text + line would copy the whole catalogue once more.
  text += format("end %d\n", static_cast<int>(entries.size() + copies.size() + resaves.size()));
  return text;
}

ParsedCatalogue parseCatalogue(std::string whole, const std::string& rules) {
  ParsedCatalogue none, out;
  if (whole.empty() || whole.back() != '\n') return none;
  // Line by line where it lies: a catalogue of 50,000 photos is megabytes, and
  // is not copied whole on the way. Each line is copied out before its
  // texts are unescaped into the text's own bytes, which lie before it.
  const size_t lines = static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n'));
  out.entries.reserve(whole.size(), lines, &whole[0]);
  std::vector<int64_t> numbers;
  std::string line;
  int64_t lineNumber = 0, count = -1;
  bool ended = false;
  constexpr int64_t kHeadLines = 3;
  for (size_t start = 0; start < whole.size(); ++lineNumber) {
    const size_t end = whole.find('\n', start);
    line.assign(whole, start, end - start);
    start = end + 1;
    if (ended) return none;  // nothing may follow the end line
    if (lineNumber == 0) {
      if (line != kCatalogueHeader) return none;
    } else if (lineNumber == 1) {
      if (line != "rules " + rules) return none;
    } else if (lineNumber == 2) {
      if (!startsWith(line, "since ") || !parseNumber(std::string_view(line).substr(6), -kBig, kBig, &out.since)) {
        return none;
      }
    } else if (startsWith(line, "end ")) {
      if (!parseNumber(std::string_view(line).substr(4), 0, INT32_MAX, &count) || count != lineNumber - kHeadLines) {
        return none;
      }
      ended = true;
    } else if (startsWith(line, "copy\t")) {
      CataloguedCopies c;
      if (!parseCopyLine(line, &c)) return none;
      out.copies.push_back(std::move(c));
    } else if (startsWith(line, "resave\t")) {
      CataloguedResave r;
      if (!parseResaveLine(line, &r)) return none;
      out.resaves.push_back(std::move(r));
    } else {
      if (!out.entries.addLine(line)) return none;
      numbers.push_back(out.entries.entries().back().number);
    }
  }
  if (!ended || !out.entries.finish(false)) return none;
  std::sort(numbers.begin(), numbers.end());
  if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) return none;
  out.whole = true;
  return out;
}

Catalogue parseJournal(const std::vector<std::string>& lines, const std::string& rules) {
  Catalogue out;
  if (lines.size() < 2 || lines[0] != kJournalHeader || lines[1] != "rules " + rules) return out;
  size_t bytes = 0;
  for (size_t k = 2; k < lines.size(); ++k) bytes += lines[k].size();
  out.reserve(bytes, lines.size() - 2);
  for (size_t k = 2; k < lines.size(); ++k) out.addLine(lines[k]);
  out.finish(true);
  return out;
}
