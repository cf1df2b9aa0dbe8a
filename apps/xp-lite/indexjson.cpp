#include "indexjson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datetime.h"
#include "platform.h"
#include "product.h"
#include "text.h"

namespace {

// Where the writer's bytes go: the document itself, or only their count, so
// that the document can be sized before it is written.
struct ByteCount {
  size_t n = 0;
  void append(const char*, size_t k) { n += k; }
  void append(size_t k, char) { n += k; }
  void push_back(char) { ++n; }
};

template <class Out>
void appendText(Out& out, std::string_view s) {
  out.append(s.data(), s.size());
}

template <class Out>
void appendQuoted(Out& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t start = i;
      char32_t cp;
      if (!decodeUtf8(s, i, cp)) {
        appendText(out, "\\ufffd");
      } else if (cp == 0x2028 || cp == 0x2029) {
        appendText(out, cp == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        appendText(out, s.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': appendText(out, "\\\""); break;
      case '\\': appendText(out, "\\\\"); break;
      case '\n': appendText(out, "\\n"); break;
      case '\r': appendText(out, "\\r"); break;
      case '\t': appendText(out, "\\t"); break;
      case '<': appendText(out, "\\u003c"); break;
      case '>': appendText(out, "\\u003e"); break;
      case '&': appendText(out, "\\u0026"); break;
      default:
        if (b < 0x20) {
          appendText(out, "\\u00");
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 15]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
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

template <class Out>
void writeGroup(JsonWriter<Out>& w, const idxGroup& g) {
  w.beginObject();
  w.field("id", g.ID);
  w.field("kind", g.Kind);
  w.field("title", g.Title);
  w.field("date", g.Date);
  if (g.hasRange) {
    w.field("start", g.Start);
    w.field("end", g.End);
  }
  w.field("count", g.Count);
  if (!g.Media.empty()) w.field("cover", g.Media.front());
  w.key("media");
  w.beginArray();
  for (const std::string& m : g.Media) w.string(m);
  w.endArray();
  w.endObject();
}

// A photo's record; for one of its copies (copy not null) the same record
// under the copy's path and name, with "copyOf" naming the photo's path, so
// that a reader that knows no "copyOf" still finds every file.
template <class Out>
void writePhoto(JsonWriter<Out>& w, const Photo& p, const PhotoCopy* copy) {
  w.beginObject();
  if (copy) {
    w.field("path", copy->RelPath);
    w.field("copyOf", p.RelPath);
    w.field("name", copy->RelPath.substr(copy->RelPath.rfind('/') + 1));
  } else {
    w.field("path", p.RelPath);
    w.field("name", p.Name);
  }
  w.field("size", p.Size);
  w.field("takenAt", formatRFC3339(p.TakenAt));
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
  if (p.Width != 0) w.field("width", p.Width);
  if (p.Height != 0) w.field("height", p.Height);
  if (p.Orientation != 0) w.field("orientation", p.Orientation);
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
  double v = static_cast<double>(std::llround(degrees * 1e6)) / 1e6;
  if (v == 0) return "0";  // no "-0"
  // The fewest fraction digits that read back to the same double; a rounded
  // coordinate needs at most six, 17 covers any double.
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
  if (!group.Start.isZero() && !group.End.isZero()) {
    g.hasRange = true;
    if (layout == "YYYY") {
      g.Date = formatYear(group.Start);
    } else if (layout == "YYYY-MM") {
      g.Date = formatYearMonth(group.Start);
    } else {
      g.Date = formatDay(group.Start);
    }
    g.Start = formatRFC3339(group.Start);
    g.End = formatRFC3339(group.End);
  }
  g.Media.reserve(group.Photos.size());
  for (const Photo* p : group.Photos) g.Media.push_back(p->RelPath);
  return g;
}

namespace {

template <class Out>
void writeIndex(Out& out, const Album& album, const std::string& htmlName, const std::string& generatedAt) {
  const AlbumStats& st = album.Stats;
  JsonWriter<Out> w(out);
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
  for (const Group* g : album.YearGroups) writeGroup(w, toIdxGroup(*g, "YYYY"));
  for (const Group* g : album.MonthGroups) writeGroup(w, toIdxGroup(*g, "YYYY-MM"));
  for (const Group* g : album.LocGroups) writeGroup(w, toIdxGroup(*g, ""));
  for (const Group* g : album.FestGroups) writeGroup(w, toIdxGroup(*g, ""));
  w.endArray();

  w.key("photos");
  w.beginArray();
  for (const Photo* p : album.Photos) {
    writePhoto(w, *p, nullptr);
    for (const PhotoCopy& c : p->Copies) writePhoto(w, *p, &c);
  }
  w.endArray();
  w.endObject();
  out.push_back('\n');
}

}  // namespace

std::string indexJSONText(const Album& album, const std::string& htmlName,
                          const std::string& generatedAt) {
  // Counted first, so that the document (tens of megabytes for a large
  // album) takes one allocation of its size instead of growing by doubling.
  ByteCount count;
  writeIndex(count, album, htmlName, generatedAt);
  std::string text;
  text.reserve(count.n);
  writeIndex(text, album, htmlName, generatedAt);
  return text;
}

Status writeIndexJSON(const Album& album, const std::string& htmlPath, std::string* outPath) {
  outPath->clear();
  std::string text = indexJSONText(album, platform::baseName(htmlPath), formatRFC3339(nowLocal()));
  std::string path = platform::joinPath(album.OutDir, "index.json");
  // The previous index stays valid JSON if this one cannot be written completely.
  Status st = platform::replaceFile(path, text);
  if (st.failed()) return st;
  *outPath = path;
  return Status::ok();
}
