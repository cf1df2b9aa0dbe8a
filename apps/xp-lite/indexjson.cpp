#include "indexjson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "datetime.h"
#include "product.h"
#include "text.h"

namespace {

// Where the writer's bytes go: a buffer of one piece, handed to the sink
// whenever the next bytes would not fit. After the sink's first failure
// nothing more is kept or handed on.
class PieceOut {
 public:
  explicit PieceOut(const IndexSink& put) : put_(put) {}

  void append(const char* data, size_t n) {
    while (n > 0 && status_.isOk()) {
      if (used_ == sizeof buf_) handOn();
      const size_t k = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, data, k);
      used_ += k;
      data += k;
      n -= k;
    }
  }
  void append(size_t n, char c) {
    while (n > 0 && status_.isOk()) {
      if (used_ == sizeof buf_) handOn();
      const size_t k = std::min(n, sizeof buf_ - used_);
      std::memset(buf_ + used_, c, k);
      used_ += k;
      n -= k;
    }
  }
  void push_back(char c) {
    if (used_ == sizeof buf_) handOn();
    if (status_.isOk()) buf_[used_++] = c;
  }
  // Hands on what is left; the status of the whole document.
  Status finish() {
    if (used_ > 0) handOn();
    return status_;
  }
  bool failed() const { return status_.failed(); }

 private:
  void handOn() {
    if (status_.isOk()) status_ = put_(buf_, used_);
    used_ = 0;
  }

  const IndexSink& put_;
  Status status_ = Status::ok();
  size_t used_ = 0;
  char buf_[kIndexPieceBytes];
};

template <class Out>
void appendText(Out& out, std::string_view s) {
  out.append(s.data(), s.size());
}

// Runs of bytes that need no escape go on in one append.
template <class Out>
void appendQuoted(Out& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet appended, all as they are
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
      ++i;
      continue;
    }
    const size_t start = i;
    std::string_view escape;
    char control[6] = {'\\', 'u', '0', '0', 0, 0};
    if (b >= 0x80) {
      char32_t cp;
      if (decodeUtf8(s, i, cp) && cp != 0x2028 && cp != 0x2029) continue;  // kept in the run
      escape = cp == 0x2028 ? "\\u2028" : cp == 0x2029 ? "\\u2029" : "\\ufffd";
    } else {
      ++i;
      switch (b) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        default:
          control[4] = hex[b >> 4];
          control[5] = hex[b & 15];
          escape = std::string_view(control, sizeof control);
      }
    }
    out.append(s.data() + run, start - run);
    appendText(out, escape);
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Writes the index layout directly: two-space indentation, every member on its
// own line, "key": value, and [] / {} for empty containers.
template <class Out>
class JsonWriter {
 public:
  explicit JsonWriter(Out& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  void key(std::string_view name) {
    member();
    appendQuoted(out_, name);
    appendText(out_, ": ");
    afterKey_ = true;
  }
  void string(std::string_view v) {
    beforeValue();
    appendQuoted(out_, v);
  }
  void integer(int64_t v) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  }
  void raw(std::string_view v) {
    beforeValue();
    appendText(out_, v);
  }

  // Shorthands for one object member.
  void field(std::string_view name, std::string_view v) {
    key(name);
    string(v);
  }
  void field(std::string_view name, int64_t v) {
    key(name);
    integer(v);
  }

 private:
  void member() {
    if (levels_.empty()) return;
    if (levels_.back()) out_.push_back(',');
    levels_.back() = true;
    out_.push_back('\n');
    out_.append(2 * levels_.size(), ' ');
  }
  void beforeValue() {
    if (!afterKey_) member();
    afterKey_ = false;
  }
  void open(char c) {
    beforeValue();
    out_.push_back(c);
    levels_.push_back(false);
  }
  void close(char c) {
    bool hadMembers = levels_.back();
    levels_.pop_back();
    if (hadMembers) {
      out_.push_back('\n');
      out_.append(2 * levels_.size(), ' ');
    }
    out_.push_back(c);
  }

  Out& out_;
  std::vector<bool> levels_;  // per open container: has it a member yet
  bool afterKey_ = false;
};

// "2019", "2019-05" or "2019-05-01" of the group's start, by layout.
std::string groupDate(const Group& group, const std::string& layout) {
  if (layout == "YYYY") return formatYear(group.Start);
  if (layout == "YYYY-MM") return formatYearMonth(group.Start);
  return formatDay(group.Start);
}

bool hasRange(const Group& group) { return !group.Start.isZero() && !group.End.isZero(); }

// The group as toIdxGroup has it, written straight from the group.
template <class Out>
void writeGroup(JsonWriter<Out>& w, const Group& g, const std::string& layout) {
  const bool range = hasRange(g);
  w.beginObject();
  w.field("id", g.ID);
  w.field("kind", g.Kind);
  w.field("title", g.Title);
  w.field("date", range ? groupDate(g, layout) : std::string());
  if (range) {
    w.field("start", formatRFC3339(g.Start));
    w.field("end", formatRFC3339(g.End));
  }
  w.field("count", static_cast<int64_t>(g.Photos.size()));
  if (!g.Photos.empty()) w.field("cover", g.Photos.front()->RelPath);
  w.key("media");
  w.beginArray();
  for (const Photo* p : g.Photos) w.string(p->RelPath);
  w.endArray();
  w.endObject();
}

// A photo's record; for one of its copies (copy not null) the same record
// under the copy's path and name, with "copyOf" naming the photo's path, so
// that a reader that knows no "copyOf" still finds every file. For one of its
// re-saves (resave not null; copy, when given, a copy of the re-save) the
// photo's date, place, camera and thumbnail under the file's path, name,
// size, pixels and orientation, with "resaveOf" naming the photo's path.
template <class Out>
void writePhoto(JsonWriter<Out>& w, const Photo& p, const PhotoCopy* copy, std::string& scratch,
                const Photo* resave = nullptr) {
  const Photo& file = resave ? *resave : p;
  w.beginObject();
  if (copy) {
    w.field("path", copy->RelPath);
    w.field(resave ? "resaveOf" : "copyOf", resave ? p.RelPath : file.RelPath);
    w.field("name", copy->RelPath.substr(copy->RelPath.rfind('/') + 1));
  } else if (resave) {
    w.field("path", file.RelPath);
    w.field("resaveOf", p.RelPath);
    w.field("name", file.Name);
  } else {
    w.field("path", p.RelPath);
    w.field("name", p.Name);
  }
  w.field("size", file.Size);
  scratch.clear();
  appendRFC3339(scratch, p.TakenAt);
  w.field("takenAt", scratch);
  w.field("takenAtSource", p.TakenSource);
  if (p.HasGPS) {
    w.key("gps");
    w.beginObject();
    w.key("lat");
    w.raw(jsonCoordinate(p.Latitude));
    w.key("lon");
    w.raw(jsonCoordinate(p.Longitude));
    w.endObject();
  }
  if (!p.Location.empty()) {
    w.key("location");
    w.beginObject();
    w.field("name", p.Location);
    w.field("key", p.LocationKey);
    w.endObject();
  }
  if (!p.Make.empty() || !p.Model.empty()) {
    w.key("camera");
    w.beginObject();
    if (!p.Make.empty()) w.field("make", p.Make);
    if (!p.Model.empty()) w.field("model", p.Model);
    w.endObject();
  }
  if (file.Width != 0) w.field("width", file.Width);
  if (file.Height != 0) w.field("height", file.Height);
  if (file.Orientation != 0) w.field("orientation", file.Orientation);
  if (!p.Thumb.empty()) w.field("thumb", p.Thumb);
  w.endObject();
}

}  // namespace

std::string generatorText() {
  return versionDetail();
}

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string jsonCoordinate(double degrees) {
  if (!std::isfinite(degrees)) return "0";  // cannot come from EXIF rationals; JSON has no NaN
  const double scaled = degrees * 1e6;
  if (std::fabs(degrees) < 1e9) {
    // Here a millionth is many steps of a double wide, so no decimal with
    // fewer fraction digits reads back to the rounded value, and its own
    // digits (without trailing zeros) do: that is the shortest form.
    const long long n = std::llround(scaled);
    if (n == 0) return "0";  // no "-0"
    const unsigned long long m = n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    std::string out;
    if (n < 0) out += '-';
    appendDecimal(out, static_cast<int64_t>(m / 1000000));
    unsigned fraction = static_cast<unsigned>(m % 1000000);
    if (fraction != 0) {
      char digits[6];
      for (int k = 5; k >= 0; --k, fraction /= 10) digits[k] = static_cast<char>('0' + fraction % 10);
      size_t len = 6;
      while (digits[len - 1] == '0') --len;
      out += '.';
      out.append(digits, len);
    }
    return out;
  }
  double v = static_cast<double>(std::llround(scaled)) / 1e6;
  if (v == 0) return "0";
  // The fewest fraction digits that read back to the same double; 17 covers any double.
  char buf[64];
  for (int digits = 0; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

idxGroup toIdxGroup(const Group& group, const std::string& layout) {
  idxGroup g;
  g.ID = group.ID;
  g.Kind = group.Kind;
  g.Title = group.Title;
  g.Count = static_cast<int>(group.Photos.size());
  if (hasRange(group)) {
    g.HasRange = true;
    g.Date = groupDate(group, layout);
    g.Start = formatRFC3339(group.Start);
    g.End = formatRFC3339(group.End);
  }
  g.Media.reserve(group.Photos.size());
  for (const Photo* p : group.Photos) g.Media.push_back(p->RelPath);
  return g;
}

Status writeIndexJSON(const Album& album, const std::string& htmlName, const std::string& generatedAt,
                      const IndexSink& put) {
  const AlbumStats& st = album.Stats;
  // The piece buffer lives on the heap: it is too large for a thread's stack on every build.
  std::unique_ptr<PieceOut> piece(new PieceOut(put));
  PieceOut& out = *piece;
  JsonWriter<PieceOut> w(out);
  w.beginObject();
  w.field("format", "orlavo.recollect/1");
  w.field("generator", generatorText());
  w.field("generatedAt", generatedAt);

  w.key("source");
  w.beginObject();
  w.field("root", album.Root);
  w.field("outDir", album.OutDir);
  w.field("html", htmlName);
  w.endObject();

  w.key("stats");
  w.beginObject();
  w.field("photos", st.Total);
  w.field("withExifDateTime", st.WithExif);
  w.field("withGps", st.WithGPS);
  w.field("withoutGps", st.NoGPS);
  w.field("thumbnails", st.WithThumb);
  w.key("years");
  w.beginArray();
  for (int32_t y : album.Years) w.integer(y);
  w.endArray();
  w.key("timeSources");
  w.beginObject();
  for (const auto& kv : st.SourceCtr) {  // std::map: ascending byte order
    w.field(kv.first, kv.second);
  }
  w.endObject();
  w.field("totalBytes", st.TotalBytes);
  if (!st.MinDate.isZero()) {
    w.field("earliest", formatRFC3339(st.MinDate));
    w.field("latest", formatRFC3339(st.MaxDate));
  }
  w.endObject();

  w.key("groups");
  w.beginArray();
  const std::pair<const std::vector<Group*>*, std::string> lists[] = {
      {&album.YearGroups, "YYYY"}, {&album.MonthGroups, "YYYY-MM"}, {&album.LocGroups, ""}, {&album.FestGroups, ""}};
  for (const auto& list : lists) {
    for (const Group* g : *list.first) {
      if (out.failed()) return out.finish();
      writeGroup(w, *g, list.second);
    }
  }
  w.endArray();

  w.key("photos");
  w.beginArray();
  std::string scratch;
  for (const Photo* p : album.Photos) {
    if (out.failed()) return out.finish();
    writePhoto(w, *p, nullptr, scratch);
    for (const PhotoCopy& c : p->Copies) writePhoto(w, *p, &c, scratch);
    for (const auto& r : p->Resaves) {
      writePhoto(w, *p, nullptr, scratch, r.get());
      for (const PhotoCopy& c : r->Copies) writePhoto(w, *p, &c, scratch, r.get());
    }
  }
  w.endArray();
  w.endObject();
  out.push_back('\n');
  return out.finish();
}

std::string indexJSONText(const Album& album, const std::string& htmlName,
                          const std::string& generatedAt) {
  // Counted first, so that the document (tens of megabytes for a large
  // album) takes one allocation of its size instead of growing by doubling,
  // which holds one and a half times it at the last step.
  size_t size = 0;
  writeIndexJSON(album, htmlName, generatedAt, [&size](const char*, size_t n) {
    size += n;
    return Status::ok();
  });
  std::string text;
  text.reserve(size);
  writeIndexJSON(album, htmlName, generatedAt, [&text](const char* data, size_t n) {
    text.append(data, n);
    return Status::ok();
  });
  return text;
}
