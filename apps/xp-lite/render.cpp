#include "render.h"

#include <algorithm>

#include "album_css.h"
#include "album_js.h"
#include "album_start_at_group_js.h"
#include "album_start_js.h"
#include "albumnames.h"
#include "datetime.h"
#include "pagecells.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

namespace {

const char kUnknownCamera[] = "未知机型";

// Text for element content and attribute values: appendEscapedHTML's escape, returned.
std::string escapedHTML(const std::string& text);

// "2015 年 3 月 7 日", in the time's own zone.
std::string chineseDate(const DateTime& t) {
  return format("%04d 年 %d 月 %d 日", t.year, t.month, t.day);
}

bool firstSegmentHasColon(std::string_view url) {
  for (char c : url) {
    if (c == '/') return false;
    if (c == ':') return true;
  }
  return false;
}

// A browser reads a first segment with a colon as a scheme: a folder named
// "javascript:alert(1)" would become a script and "shot:1.jpg" a dead link.
void appendRelativeURL(std::string& out, std::string_view rel) {
  const size_t at = out.size();
  appendEscapedPath(out, rel);
  if (firstSegmentHasColon(std::string_view(out).substr(at))) out.insert(at, "./");
}

std::string relativeURL(const std::string& rel) {
  std::string url;
  appendRelativeURL(url, rel);
  return url;
}

// The tooltip, escaped for an attribute.
void appendTooltip(std::string& out, const Photo& p) {
  appendDay(out, p.TakenAt);
  out += ' ';
  appendClock(out, p.TakenAt);
  if (!p.Location.empty()) {
    out += " · ";
    appendEscapedHTML(out, p.Location);
  }
  if (!p.Camera.empty() && p.Camera != kUnknownCamera) {
    out += " · ";
    appendEscapedHTML(out, p.Camera);
  }
  // The page shows the photo once; its copies are only named.
  for (size_t i = 0; i < p.Copies.size(); ++i) {
    out += i == 0 ? " · 其他位置：" : "、";
    appendEscapedHTML(out, p.Copies[i].RelPath);
  }
  // Its re-saves, with what tells them apart from it.
  for (size_t i = 0; i < p.Resaves.size(); ++i) {
    const Photo& r = *p.Resaves[i];
    out += i == 0 ? " · 另存的副本：" : "、";
    appendEscapedHTML(out, r.RelPath);
    out += "（";
    if (r.Width > 0 && r.Height > 0) out += format("%d×%d 像素，", r.Width, r.Height);
    out += humanSize(r.Size) + "）";
  }
}

// The caption is digits and separators only: it needs no escape.
void appendCaption(std::string& out, const Photo& p, int view) {
  if (view == kPlaceView) {
    appendDay(out, p.TakenAt);
    return;
  }
  if (view == kFestivalView) {
    appendDay(out, p.TakenAt);
  } else {
    appendZeroPadded(out, p.TakenAt.month, 2);
    out += '-';
    appendZeroPadded(out, p.TakenAt.day, 2);
  }
  out += ' ';
  appendClock(out, p.TakenAt);
}

// Whether the cell shows a photo file stored on its side: IE8 draws it as
// stored, newer browsers turn it upright first.
bool showsSidewaysOriginal(const Photo& p) {
  return p.Thumb.empty() && p.Orientation >= 5 && p.Orientation <= 8 && p.Width > 0 && p.Height > 0;
}

// The box of the cell's image. A thumbnail is upright; an original stored on
// its side gets the box of the stored picture, which IE8 draws. False, with
// no box, for a picture of unknown size: any guessed box would squash it.
bool imageBox(const Photo& p, int* w, int* hgt) {
  const bool asStored = showsSidewaysOriginal(p);
  const int pw = asStored ? p.Height : p.Width, ph = asStored ? p.Width : p.Height;
  if (pw > 0 && ph > 0) {
    if (pw < ph) {
      *hgt = 168;
      *w = static_cast<int>(static_cast<int64_t>(pw) * 168 / ph);
    } else {
      *w = 168;
      *hgt = static_cast<int>(static_cast<int64_t>(ph) * 168 / pw);
    }
    if (*w < 1) *w = 1;
    if (*hgt < 1) *hgt = 1;
  } else if (p.ThumbWidth >= 1 && p.ThumbHeight >= 1) {
    *w = p.ThumbWidth;
    *hgt = p.ThumbHeight;
  } else {
    return false;
  }
  return true;
}

void openBlock(std::string& buf, const Group& g) {
  buf += "<div class=\"gblock " + g.Tag + "\" id=\"" + g.ID + "\">\n";
  buf += "<h2 class=\"gt\">" + escapedHTML(g.Title) + " <span class=\"cnt\">" + escapedHTML(g.Sub) + "</span></h2>\n";
}

void navRow(std::string& buf, const char* label) {
  buf += "<tr><td class=\"nlabel\">";
  buf += label;
  buf += "</td><td class=\"nitems\">";
}

void jumpTabs(std::string& buf, const std::vector<Group*>& groups, const char* kind) {
  for (const Group* g : groups) {
    buf += format("<a href=\"#%s\" class=\"tab\" onclick=\"return orlavoJump('%s','%s')\">%s <span class=\"n\">%d</span></a>",
                  g->ID.c_str(), kind, g->ID.c_str(), escapedHTML(g->Title).c_str(), static_cast<int>(g->Photos.size()));
  }
}

// From the byte-order mark to the opening of the wrap block.
void pageHead(std::string& buf, const std::string& title) {
  buf += "\xEF\xBB\xBF";
  buf += "<!DOCTYPE html>\n<html>\n<head>\n";
  buf += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";
  buf += "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\">\n";
  buf += "<title>" + title + "</title>\n";
  // album.css: the widths fit together, 960 - 2 * 34 = 892 for the 890px
  // wall of five 178px cells, each centring a 168px frame. No rule hides
  // anything, so with scripts blocked all three views show one under the other.
  buf += "<style type=\"text/css\">\n";
  buf += kAlbumStyleSheet;
  buf += "</style>\n";
  buf += "</head>\n<body>\n<div id=\"wrap\">\n";
}

// The window the cells open photo pages in: one named window, so that the
// next click shows its page there instead of opening another window.
const char kPhotoWindow[] = "orlavo-photo";

}  // namespace

// Both escapes go in runs: the bytes that stay as they are are appended
// together, and most of a name is such bytes.
void appendEscapedHTML(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const char* entity;
    if (b >= 0x80) {
      const size_t start = i;
      char32_t cp;
      if (decodeUtf8(text, i, cp)) continue;
      out.append(text.data() + run, start - run);
      out += "\xEF\xBF\xBD";
      run = i;
      continue;
    }
    switch (b) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: ++i; continue;
    }
    out.append(text.data() + run, i - run);
    out += entity;
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
}

namespace {

std::string escapedHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedHTML(out, text);
  return out;
}

}  // namespace

void appendEscapedPath(std::string& out, std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  size_t run = 0;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    const size_t start = i;
    if (c >= 0x80) {
      // Windows before 8 reads each %XX of a file URL as one character of its
      // own, never as UTF-8, so an escaped Chinese name is a dead link there.
      // The page itself is UTF-8: a whole character can stand as it is.
      char32_t cp;
      if (decodeUtf8(path, i, cp)) continue;
      i = start + 1;
    } else {
      ++i;
      const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '@' ||
                        c == '+';
      if (safe) continue;
    }
    out.append(path.data() + run, start - run);
    const char escaped[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(escaped, 3);
    run = i;
  }
  out.append(path.data() + run, path.size() - run);
}

std::string escapePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  appendEscapedPath(out, path);
  return out;
}

std::string photoURLByText(const std::string& literalOutDir, const std::string& literalPath) {
  const std::string outDir = paths::ordinaryWindowsPath(literalOutDir, paths::kNative),
                    path = paths::ordinaryWindowsPath(literalPath, paths::kNative);
  std::string rel;
  if (paths::relativeByText(outDir, path, paths::kNative, &rel)) return relativeURL(rel);
  const bool windows = paths::readsAsWindows(path, paths::kNative);
  std::string abs = windows ? paths::forwardSlashes(path) : path;
  // An absolute POSIX path already brings its own leading slash; a UNC path
  // keeps both of its own after "file:///" (file://///server/share/...).
  bool ownSlash = startsWith(abs, "/") && !(windows && startsWith(abs, "//"));
  return (ownSlash ? "file://" : "file:///") + escapePath(abs);
}

std::string photoURL(const Album& album, const Photo& photo) { return photoURLByText(album.OutDir, photo.AbsPath); }

namespace {

bool isSeparator(char c) { return paths::isSeparator(c, paths::kNative); }

// The form in which one path lies below another by text alone: '/'-separated
// and lower case, so that it finds a folder inside another wherever
// relativeByText's comparison of elements would (and more often).
std::string belowForm(const std::string& absolute) {
  std::string p = toLowerUnicode(paths::forwardSlashes(paths::ordinaryWindowsPath(absolute, paths::kNative)));
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

}  // namespace

PhotoURLs::PhotoURLs(const Album& album)
    : outDir_(album.OutDir), outDirLower_(belowForm(outDir_)) {}

// A photo's URL is its folder's followed by its escaped name when the name
// is one more element at the end of the path in each form the URL is made
// from: absolute, ordinary, relative to the output folder. That holds for a
// plain name (not "." or "..", without a colon that could make the first
// segment a scheme) in a folder that the output folder is not inside (so the
// name never meets an element of the output folder's path). The folder's
// part is taken from the URL of such a name, "x".
const PhotoURLs::Folder& PhotoURLs::folderOf(const std::string& dir) {
  auto it = folders_.find(dir);
  if (it != folders_.end()) return it->second;
  Folder& folder = folders_[dir];
  const std::string probe = platform::absolutePath(dir + "x");
  if (probe.size() < 2 || probe.back() != 'x' || !isSeparator(probe[probe.size() - 2])) return folder;
  const std::string dirLower = belowForm(probe.substr(0, probe.size() - 1));
  if (startsWith(outDirLower_, dirLower) && outDirLower_.size() > dirLower.size()) return folder;
  // The URL from the path as it stands, as each photo's own would be.
  std::string url = photoURLByText(outDir_, dir + "x");
  if (url.empty() || url.back() != 'x') return folder;
  url.pop_back();
  folder.prefix = std::move(url);
  folder.reusable = true;
  return folder;
}

void PhotoURLs::append(std::string& out, const Photo& photo) {
  const std::string& path = photo.AbsPath;
  size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  const std::string_view name = std::string_view(path).substr(cut);
  // A path that starts with two separators names a server or a device: worked out whole.
  const bool plain = cut > 0 && !(path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) &&
                     !name.empty() && name != "." && name != ".." && name.find(':') == std::string_view::npos;
  if (plain) {
    if (!last_ || lastDir_.size() != cut || path.compare(0, cut, lastDir_) != 0) {
      lastDir_.assign(path, 0, cut);
      last_ = &folderOf(lastDir_);
    }
    if (last_->reusable) {
      out += last_->prefix;
      appendEscapedPath(out, name);
      return;
    }
  }
  out += photoURLByText(outDir_, path);
}

std::string thumbURL(const Album& album, const Photo& photo) {
  if (!photo.Thumb.empty()) return relativeURL(photo.Thumb);
  return photoURL(album, photo);
}

namespace {

void renderHeader(std::string& buf, const Album& album) {
  const AlbumStats& st = album.Stats;
  std::string range;
  if (!st.MinDate.isZero()) range = chineseDate(st.MinDate) + " 至 " + chineseDate(st.MaxDate);
  buf += "<div id=\"head\">\n";
  buf += "<h1>Orlavo &middot; 回忆相册</h1>\n";
  buf += "<p class=\"sub\">" +
         escapedHTML(format("共 %d 张照片 · %s · %d 个地点 · %d 段节日记忆", st.Total, range.c_str(),
                  static_cast<int>(album.LocGroups.size()), static_cast<int>(album.FestGroups.size()))) +
         "</p>\n";
  buf += "</div>\n";
}

// photoPages: what the tips say a click on a photo does.
void renderFooter(std::string& buf, const Album& album, const std::string& now, bool photoPages) {
  const AlbumStats& st = album.Stats;
  buf += "<div id=\"foot\">\n";
  buf += "<p>" +
         escapedHTML(format("由「Orlavo XP 精简版」生成于 %s · 共 %d 张照片 · 其中 %d 张含拍摄时间、%d 张含 GPS 定位、%d 张有缩略图",
                  now.c_str(), st.Total, st.WithExif, st.WithGPS, st.WithThumb)) +
         "</p>\n";
  buf += photoPages ? "<p>提示：点击缩略图，在另一个窗口打开这张照片的单页：可看上一张、下一张，点「播放」自动播放，点「原图」看原始文件；同目录下的 index.json 可导入现代版「Orlavo」继续整理或导出视频。</p>\n"
                    : "<p>提示：点击缩略图可在新窗口查看原图；同目录下的 index.json 可导入现代版「Orlavo」继续整理或导出视频。</p>\n";
  buf += "</div>\n";
}

void renderNav(std::string& buf, const Album& album, bool photoPages) {
  buf += "<div id=\"nav\">\n<table class=\"navt\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
  navRow(buf, "视图");
  buf += "<a href=\"#sec-year\" class=\"tab\" onclick=\"return orlavoView('year')\">按年份</a>";
  buf += "<a href=\"#sec-location\" class=\"tab\" onclick=\"return orlavoView('location')\">按地点</a>";
  buf += "<a href=\"#sec-festival\" class=\"tab\" onclick=\"return orlavoView('festival')\">按节日</a>";
  buf += "<a href=\"#sec-year\" class=\"tab\" onclick=\"return orlavoAll()\">全部展开</a>";
  buf += "</td></tr>\n";

  navRow(buf, "年份");
  for (const Group* g : album.YearGroups) {
    buf += format("<a href=\"#%s\" class=\"tab\" onclick=\"return orlavoYear(%d)\">%s <span class=\"n\">%d</span></a>",
                  g->ID.c_str(), g->Start.year, escapedHTML(g->Title).c_str(), static_cast<int>(g->Photos.size()));
  }
  buf += "</td></tr>\n";

  if (!album.LocGroups.empty()) {
    navRow(buf, "地点");
    jumpTabs(buf, album.LocGroups, "location");
    buf += "</td></tr>\n";
  }
  if (!album.FestGroups.empty()) {
    navRow(buf, "节日");
    jumpTabs(buf, album.FestGroups, "festival");
    buf += "</td></tr>\n";
  }
  buf += "</table>\n";
  buf += "<div class=\"shown\" id=\"shown\">以下依次为「按年份 / 按地点 / 按节日」三个视图；点上面的标签可跳转，";
  buf += photoPages ? "点缩略图看大图、翻看前后的照片。" : "点缩略图看原图。";
  buf += "（若浏览器拦截了本地网页脚本，三个视图会全部展开，点标签仍可跳转）</div>\n";
  buf += "</div>\n";
}

}  // namespace

std::vector<monthChunk> splitByMonth(const std::vector<Photo*>& photos) {
  std::vector<monthChunk> chunks;
  int lastYear = 0, lastMonth = 0;
  for (const Photo* p : photos) {
    // The year and month formatYearMonth shows, compared without formatting.
    const int year = p->TakenAt.year, month = p->TakenAt.month;
    if (chunks.empty() || year != lastYear || month != lastMonth) chunks.emplace_back();
    chunks.back().photos.push_back(p);
    lastYear = year;
    lastMonth = month;
  }
  return chunks;
}

namespace {

// What a group page takes besides its cells (style sheet, header, links),
// and a cell's usual size with its share of the month headings (330 to 345
// bytes in albums of short paths): the buffer is sized from them.
constexpr size_t kGroupPageHeadBytes = 4096, kGroupPageCellBytes = 360;

// Photos [from, to) of a group as its block shows them: in the year view
// under the headings of their months (each with the whole month's count),
// else in one wall.
void groupContent(std::string& buf, const Album& album, const Group& g, int view, pageCells& cells, size_t from,
                  size_t to) {
  if (view != kYearView) {
    renderWall(buf, album, std::vector<const Photo*>(g.Photos.begin() + from, g.Photos.begin() + to), view, &cells);
    return;
  }
  size_t at = 0;
  for (const monthChunk& c : splitByMonth(g.Photos)) {
    const size_t lo = at, hi = at + c.photos.size();
    at = hi;
    if (hi <= from || lo >= to) continue;
    buf += "<h3 class=\"mt\">" + escapedHTML(format("%d 月", c.photos.front()->TakenAt.month)) + " <span class=\"cnt\">" +
           escapedHTML(format("%d 张", static_cast<int>(c.photos.size()))) + "</span></h3>\n";
    renderWall(buf, album,
               std::vector<const Photo*>(c.photos.begin() + (std::max(lo, from) - lo),
                                         c.photos.begin() + (std::min(hi, to) - lo)),
               view, &cells);
  }
}

void groupBlock(std::string& buf, const Album& album, const Group& g, int view, pageCells& cells, bool firstRow) {
  openBlock(buf, g);
  const size_t n = g.Photos.size();
  if (!firstRow) {
    groupContent(buf, album, g, view, cells, 0, n);
  } else {
    renderWall(buf, album, std::vector<const Photo*>(g.Photos.begin(), g.Photos.begin() + std::min<size_t>(n, 5)), view,
               &cells);
    buf += "<p class=\"note\"><a href=\"" + std::string(kGroupPageFolder) + "/" + groupPageName(g.ID, 1) + "\">" +
           escapedHTML(format("查看这一组全部 %d 张照片", static_cast<int>(n))) + "</a></p>\n";
  }
  buf += "</div>\n";
}

// The way back to the group's block in recollect.html, and to the pages
// before and after this one.
void pageLinks(std::string& buf, const Group& g, int page, int pages) {
  buf += "<a href=\"../recollect.html#" + g.ID + "\" class=\"tab\">返回相册</a>";
  if (page > 1) buf += "<a href=\"" + groupPageName(g.ID, page - 1) + "\" class=\"tab\">上一页</a>";
  if (page < pages) buf += "<a href=\"" + groupPageName(g.ID, page + 1) + "\" class=\"tab\">下一页</a>";
  buf += "\n";
  if (pages > 1) buf += "<div class=\"shown\">" + escapedHTML(format("第 %d / %d 页", page, pages)) + "</div>\n";
}

// The pages of one group, each written into page (whose buffer is reused,
// so the pages of an album cost the memory of its largest one) and handed
// to take.
Status takeGroupPages(PageFile& page, const Album& album, const Group& g, int view, PhotoURLs& urls,
                      bool photoPages, const GroupPageSink& take) {
  const size_t n = g.Photos.size(), per = kPhotosPerGroupPage;
  const int pages = n == 0 ? 1 : static_cast<int>((n + per - 1) / per);
  for (int number = 1; number <= pages; ++number) {
    const size_t from = (number - 1) * per, to = std::min(n, number * per);
    pageCells cells;
    cells.up = "../";
    cells.urls = &urls;
    cells.photoPages = photoPages;
    std::string title = "Orlavo · 回忆相册 · " + g.Title;
    if (pages > 1) title += format(" · 第 %d / %d 页", number, pages);
    std::string& buf = page.bytes;
    buf.clear();
    buf.reserve(kGroupPageHeadBytes + (to - from) * kGroupPageCellBytes);
    pageHead(buf, escapedHTML(title));
    renderHeader(buf, album);
    buf += "<div id=\"nav\">\n";
    pageLinks(buf, g, number, pages);
    buf += "</div>\n";
    buf += "<div id=\"body-pad\">\n";
    openBlock(buf, g);
    groupContent(buf, album, g, view, cells, from, to);
    buf += "</div>\n";
    if (pages > 1) {
      buf += "<div id=\"pages\">\n";
      pageLinks(buf, g, number, pages);
      buf += "</div>\n";
    }
    buf += "</div>\n</div>\n</body>\n</html>\n";
    page.path = std::string(kGroupPageFolder) + "/" + groupPageName(g.ID, number);
    Status st = take(page);
    if (st.failed()) return st;
  }
  return Status::ok();
}

}  // namespace

namespace {

// The content of each view section. With firstRows, each group block holds
// its first row and a link to its own page instead of all its photos.
void renderYearSection(std::string& buf, const Album& album, pageCells& cells, bool firstRows) {
  for (const Group* g : album.YearGroups) groupBlock(buf, album, *g, kYearView, cells, firstRows);
}

void renderPlaceSection(std::string& buf, const Album& album, pageCells& cells, bool firstRows) {
  if (album.LocGroups.empty()) {
    buf += "<p class=\"empty\">这些照片都没有 GPS 信息，暂时无法按地点整理。</p>\n";
  }
  for (const Group* g : album.LocGroups) groupBlock(buf, album, *g, kPlaceView, cells, firstRows);
  if (album.Stats.NoGPS > 0) {
    buf += format("<p class=\"note\">另有 %d 张照片没有 GPS 信息（多为从网盘/聊天软件保存的老照片），已按年份归入上面的「按年份」视图。</p>\n",
                  album.Stats.NoGPS);
  }
}

void renderFestivalSection(std::string& buf, const Album& album, pageCells& cells, bool firstRows) {
  if (album.FestGroups.empty()) {
    buf += "<p class=\"empty\">没有照片落在内置的节日日期表里。</p>\n";
  }
  for (const Group* g : album.FestGroups) groupBlock(buf, album, *g, kFestivalView, cells, firstRows);
}

}  // namespace

void renderWall(std::string& buf, const Album& album, const std::vector<const Photo*>& photos, int view,
                pageCells* cells) {
  if (photos.empty()) return;
  pageCells own;
  if (!cells) cells = &own;
  buf += "<table class=\"wall\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
  for (size_t i = 0; i < photos.size(); ++i) {
    if (i % 5 == 0) buf += "<tr>\n";
    renderPhotoCell(buf, album, *photos[i], view, cells);
    if (i % 5 == 4) buf += "</tr>\n";
  }
  if (photos.size() % 5 != 0) {
    for (size_t k = photos.size() % 5; k < 5; ++k) buf += "<td class=\"ph\"></td>";
    buf += "</tr>\n";
  }
  buf += "</table>\n";
}

void renderPhotoCell(std::string& buf, const Album& album, const Photo& photo, int view, pageCells* cells) {
  pageCells own;
  if (!cells) cells = &own;
  std::string href;
  if (cells->urls) {
    cells->urls->append(href, photo);
  } else {
    href = photoURL(album, photo);
  }
  // A relative URL is written for recollect.html; one with a scheme is not.
  const std::string_view up = firstSegmentHasColon(href) ? std::string_view() : std::string_view(cells->up);
  std::string tip;
  appendTooltip(tip, photo);
  const bool original = photo.Thumb.empty();
  // A photo stored turned or mirrored opens as its upright view, which old
  // browsers show the right way up; its original stays one click away.
  const bool withView = !original && !photo.View.empty();
  // An album file (a view, a thumbnail) or else the photo itself. A URL made
  // by relativeURL never has a scheme, so the page's own way up goes first.
  auto appendURL = [&](bool albumFile, const std::string& rel) {
    if (albumFile) {
      buf += cells->up;
      appendRelativeURL(buf, rel);
    } else {
      buf += up;
      buf += href;
    }
  };
  // What a click on the cell opens: the photo's page, in the one window of
  // the photo pages; without them, its picture in a new window.
  auto appendOpen = [&]() {
    buf += "<a href=\"";
    if (cells->photoPages) {
      buf += cells->up;
      buf += photoPageRelName(photo);
      buf += "\" target=\"";
      buf += kPhotoWindow;
    } else {
      appendURL(withView, photo.View);
      buf += "\" target=\"_blank";
    }
    buf += "\" title=\"";
    buf += tip;
    buf += "\">";
  };
  // The year view's cell is where a photo page's way back lands.
  buf += "<td class=\"ph\"";
  if (cells->photoPages && view == kYearView) {
    buf += " id=\"";
    buf += photoAnchor(photo);
    buf += '"';
  }
  buf += '>';
  // A file no browser can show gets no image (IE8 would draw a red cross),
  // and nor does an original past the page's share of them.
  if (photo.NoPicture || (original && cells->originalsLeft <= 0)) {
    buf += "<div class=\"cap\">";
    appendOpen();
    appendCaption(buf, photo, view);
    buf += "</a>";
    if (photo.NoPicture && cells->photoPages) {
      buf += " <a href=\"";
      buf += up;
      buf += href;
      buf += "\" target=\"_blank\" class=\"file\">文件</a>";
    }
    buf += "</div></td>\n";
    return;
  }
  if (original) --cells->originalsLeft;
  int w = 0, hgt = 0;
  const bool boxed = imageBox(photo, &w, &hgt);
  buf += "<div class=\"frame\">";
  appendOpen();
  buf += "<img src=\"";
  appendURL(!original, photo.Thumb);
  // A sideways original gets only the shorter side of its box: IE8 fills the
  // box with the stored picture, a browser that turns it upright keeps the
  // turned picture's proportions, and neither is squashed.
  buf += "\" ";
  if (!boxed) {
    // The frame's width alone: the browser keeps the picture's proportions.
    // With neither side, IE8 would draw a 4000-px original at its own size,
    // across the whole wall.
    buf += "width=\"168";
  } else if (!showsSidewaysOriginal(photo)) {
    buf += "width=\"";
    appendDecimal(buf, w);
    buf += "\" height=\"";
    appendDecimal(buf, hgt);
  } else if (w < hgt) {
    buf += "width=\"";
    appendDecimal(buf, w);
  } else {
    buf += "height=\"";
    appendDecimal(buf, hgt);
  }
  buf += "\" alt=\"";
  buf += tip;
  buf += "\" border=\"0\"></a></div><div class=\"cap\">";
  appendCaption(buf, photo, view);
  if (withView) {
    buf += " <a href=\"";
    buf += up;
    buf += href;
    buf += "\" target=\"_blank\" class=\"orig\">原图</a>";
  }
  buf += "</div></td>\n";
}

bool hasGroupPages(const Album& album) {
  return album.Photos.size() > static_cast<size_t>(kGroupPagesAbove);
}

Status writeRecollectHTML(const Album& album, const std::string& now, bool groupPages, bool photoPages,
                          const AlbumFileSink& put) {
  const std::string page = recollectHTMLText(album, now, groupPages, photoPages);
  return put(page.data(), page.size());
}

std::string recollectHTMLText(const Album& album, const std::string& now, bool groupPages, bool photoPages) {
  const bool firstRows = groupPages && hasGroupPages(album);
  PhotoURLs urls(album);
  pageCells cells;
  cells.urls = &urls;
  cells.photoPages = photoPages;
  std::string buf;
  // Roughly one cell of a few hundred bytes per photo and view.
  buf.reserve(32768 + (firstRows ? 0 : album.Photos.size() * 3 * 600));
  pageHead(buf, "Orlavo · 回忆相册");
  renderHeader(buf, album);
  renderNav(buf, album, photoPages);
  buf += "<div id=\"body-pad\">\n";
  buf += "<div id=\"sec-year\" class=\"view\">\n";
  renderYearSection(buf, album, cells, firstRows);
  buf += "</div>\n";
  buf += "<div id=\"sec-location\" class=\"view\">\n";
  renderPlaceSection(buf, album, cells, firstRows);
  buf += "</div>\n";
  buf += "<div id=\"sec-festival\" class=\"view\">\n";
  renderFestivalSection(buf, album, cells, firstRows);
  buf += "</div>\n";
  buf += "</div>\n";
  renderFooter(buf, album, now, photoPages);
  buf += "</div>\n";
  // album.js is ECMAScript 3 only, for IE8: var and function,
  // getElementById, getElementsByTagName, className, style.display,
  // innerHTML, scrollIntoView. Every handler catches its own errors and
  // returns false, so that a link's href (an anchor in the page) is followed
  // only when scripts are blocked. Its last statement opens the year view,
  // or, on a page with group pages behind it, the group whose block a link
  // back from a group page names.
  buf += "<script type=\"text/javascript\">\n";
  buf += kAlbumScript;
  buf += '\n';
  buf += firstRows ? kAlbumScriptStartAtGroup : kAlbumScriptStart;
  buf += "</script>\n";
  buf += "</body>\n</html>\n";
  return buf;
}

Status renderGroupPages(const Album& album, const GroupPageSink& take, bool photoPages) {
  if (!hasGroupPages(album)) return Status::ok();
  PageFile page;
  PhotoURLs urls(album);
  const std::pair<const std::vector<Group*>*, int> views[] = {
      {&album.YearGroups, kYearView}, {&album.LocGroups, kPlaceView}, {&album.FestGroups, kFestivalView}};
  for (const auto& v : views) {
    for (const Group* g : *v.first) {
      Status st = takeGroupPages(page, album, *g, v.second, urls, photoPages, take);
      if (st.failed()) return st;
    }
  }
  return Status::ok();
}
