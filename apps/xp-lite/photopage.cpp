#include "photopage.h"

#include <unordered_map>

#include "albumnames.h"
#include "albumstate.h"
#include "photo_css.h"
#include "text.h"

namespace {

const char kUnknownCamera[] = "未知机型";
// The window a page's 原图 opens the original in: one for them all, so
// that the next original takes the place of the last (each decodes to tens
// of megabytes).
const char kOriginalWindow[] = "orlavo-original";

// The way from the page at `from` to the album file `to` (with its
// fragment), both relative to the output folder with '/' separators: up to
// the folder they share, then down.
void appendLink(std::string& out, const std::string& from, const std::string& to) {
  size_t common = 0;  // the length of the folders both lie in, with their final '/'
  for (size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i) {
    if (from[i] == '/') common = i + 1;
  }
  for (size_t i = common; i < from.size(); ++i) {
    if (from[i] == '/') out += "../";
  }
  out.append(to, common, std::string::npos);
}

// "2019 年 6 月 15 日 12:00".
void appendLongDate(std::string& out, const DateTime& t) {
  out += format("%04d 年 %d 月 %d 日 ", t.year, t.month, t.day);
  appendZeroPadded(out, t.hour, 2);
  out += ':';
  appendZeroPadded(out, t.minute, 2);
}

bool storedSideways(const Photo& p) { return p.Orientation >= 5 && p.Orientation <= 8; }

// w x h fitted into the page's box, never enlarged, never below one pixel.
void fitBox(int64_t w, int64_t h, int* outW, int* outH) {
  if (w > kPhotoBoxWidth || h > kPhotoBoxHeight) {
    if (w * kPhotoBoxHeight > h * kPhotoBoxWidth) {
      h = h * kPhotoBoxWidth / w;
      w = kPhotoBoxWidth;
    } else {
      w = w * kPhotoBoxHeight / h;
      h = kPhotoBoxHeight;
    }
  }
  *outW = static_cast<int>(w < 1 ? 1 : w);
  *outH = static_cast<int>(h < 1 ? 1 : h);
}

// The picture: the upright view where there is one, else the original. An
// original stored on its side is drawn as stored by IE8 and upright by newer
// browsers: it gets the box of the stored picture, and only its shorter side,
// so that neither draws it squashed or larger than the box.
void appendPicture(std::string& buf, const Photo& p, const std::string& self, const std::string& original) {
  buf += "<img src=\"";
  int w = 0, h = 0;
  std::string sizes;
  if (!p.View.empty()) {
    appendLink(buf, self, escapePath(p.View));
    if (p.ViewWidth > 0 && p.ViewHeight > 0) fitBox(p.ViewWidth, p.ViewHeight, &w, &h);
  } else {
    buf += original;
    if (p.Width > 0 && p.Height > 0) {
      if (storedSideways(p)) {
        fitBox(p.Height, p.Width, &w, &h);
        if (w < h) {
          h = 0;
        } else {
          w = 0;
        }
      } else {
        fitBox(p.Width, p.Height, &w, &h);
      }
    }
  }
  buf += '"';
  if (w > 0) {
    buf += " width=\"";
    appendDecimal(buf, w);
    buf += '"';
  }
  if (h > 0) {
    buf += " height=\"";
    appendDecimal(buf, h);
    buf += '"';
  }
  buf += " alt=\"\">";
}

void appendBarLink(std::string& buf, const std::string& self, const std::string& to, const char* text) {
  buf += "<a href=\"";
  appendLink(buf, self, to);
  buf += "\">";
  buf += text;
  buf += "</a>";
}

}  // namespace

std::vector<PhotoPlace> photoPlaces(const Album& album, bool groupPages) {
  std::unordered_map<const Photo*, std::string> festivals;
  for (const Group* g : album.FestGroups) {
    for (const Photo* p : g->Photos) {
      std::string& titles = festivals[p];
      if (!titles.empty()) titles += "、";
      titles += g->Title;
    }
  }
  const bool onGroupPages = groupPages && hasGroupPages(album);
  std::vector<PhotoPlace> places;
  places.reserve(album.Photos.size());
  for (const Group* g : album.YearGroups) {
    size_t inGroup = 0;
    for (const monthChunk& c : splitByMonth(g->Photos)) {
      for (size_t k = 0; k < c.photos.size(); ++k, ++inGroup) {
        PhotoPlace place;
        place.photo = c.photos[k];
        place.inMonth = static_cast<int>(k + 1);
        place.monthCount = static_cast<int>(c.photos.size());
        auto f = festivals.find(place.photo);
        if (f != festivals.end()) place.festival = f->second;
        place.back = onGroupPages ? std::string(kGroupPageFolder) + "/" +
                                        groupPageName(g->ID, static_cast<int>(inGroup / kPhotosPerGroupPage) + 1)
                                  : std::string(kPageName);
        place.back += "#" + photoAnchor(*place.photo);
        places.push_back(std::move(place));
      }
    }
  }
  for (size_t i = 0; i < places.size(); ++i) {
    if (i > 0) places[i].before = places[i - 1].photo;
    if (i + 1 < places.size()) places[i].after = places[i + 1].photo;
  }
  return places;
}

// photo.css keeps the bar above the picture, so that it and 下一张 show
// without scrolling; the picture's own size is its box, the maximum only
// guards a photo whose size is unknown. IE8 scales with nearest neighbours
// unless told otherwise.
std::string photoSheetText() { return std::string(kPhotoStyleSheet); }

void renderPhotoPage(std::string& buf, const PhotoPlace& place, bool slide, PhotoURLs& urls) {
  const Photo& p = *place.photo;
  const std::string self = slide ? slideShowRelName(p) : photoPageRelName(p);
  const std::string page = photoPageRelName(p);
  // The original's URL is relative to the output folder unless it names a
  // file of another drive (file:///...).
  std::string url;
  urls.append(url, p);
  std::string original;
  if (!startsWith(url, "file:")) appendLink(original, self, "");
  original += url;
  // Where the picture and 下一张 lead: the next page of the same kind; after
  // the last photo, a slide show stops on it and a page goes back.
  std::string next;
  if (place.after) {
    next = slide ? slideShowRelName(*place.after) : photoPageRelName(*place.after);
  } else {
    next = slide ? page : place.back;
  }

  buf += "\xEF\xBB\xBF<!DOCTYPE html>\n<html>\n<head>\n";
  buf += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";
  buf += "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\">\n";
  if (slide && place.after) {
    buf += "<meta http-equiv=\"refresh\" content=\"";
    appendDecimal(buf, kSlideSeconds);
    buf += ";url=";
    appendLink(buf, self, next);
    buf += "\">\n";
  }
  buf += "<title>";
  appendEscapedHTML(buf, p.Name);
  buf += " · ";
  appendLongDate(buf, p.TakenAt);
  buf += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
  appendLink(buf, self, std::string(kPhotoPageFolder) + "/" + kPhotoSheetName);
  buf += "\">\n</head>\n<body>\n<div id=\"bar\">";
  if (slide) {
    appendBarLink(buf, self, page, "停止");
  } else {
    if (place.before) {
      appendBarLink(buf, self, photoPageRelName(*place.before), "上一张");
    } else {
      buf += "<span class=\"off\">上一张</span>";
    }
    if (place.after) {
      appendBarLink(buf, self, next, "下一张");
    } else {
      buf += "<span class=\"off\">下一张</span>";
    }
    appendBarLink(buf, self, slideShowRelName(p), "播放");
    appendBarLink(buf, self, place.back, "返回相册");
    buf += "<a href=\"" + original + "\" target=\"" + kOriginalWindow + "\">原图</a>";
  }
  buf += "<span>";
  buf += format("%04d 年 %d 月 · 第 %d / %d 张", p.TakenAt.year, p.TakenAt.month, place.inMonth, place.monthCount);
  if (slide && !place.after) buf += " · 播放完毕";
  buf += "</span></div>\n<div id=\"pic\">";
  if (p.NoPicture) {
    buf += "<p>这个文件不是能显示的照片。</p>";
  } else {
    buf += "<a href=\"";
    appendLink(buf, self, next);
    buf += "\">";
    appendPicture(buf, p, self, original);
    buf += "</a>";
  }
  buf += "</div>\n<p id=\"info\">";
  appendLongDate(buf, p.TakenAt);
  if (p.TakenSource == "mtime") buf += "（按文件时间推测）";
  for (const std::string* part : {&p.Location, &place.festival}) {
    if (part->empty()) continue;
    buf += " · ";
    appendEscapedHTML(buf, *part);
  }
  if (!p.Camera.empty() && p.Camera != kUnknownCamera) {
    buf += " · ";
    appendEscapedHTML(buf, p.Camera);
  }
  buf += "<br>";
  appendEscapedHTML(buf, p.Name);
  const size_t slash = p.RelPath.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = p.RelPath.substr(0, slash);
    buf += " · ";
    appendEscapedHTML(buf, folder);
  }
  buf += "</p>\n</body>\n</html>\n";
}

Status renderPhotoPages(const Album& album, bool groupPages, const GroupPageSink& take) {
  PageFile page;
  page.path = std::string(kPhotoPageFolder) + "/" + kPhotoSheetName;
  page.bytes = photoSheetText();
  Status st = take(page);
  PhotoURLs urls(album);
  for (const PhotoPlace& place : photoPlaces(album, groupPages)) {
    for (bool slide : {false, true}) {
      if (st.failed()) return st;
      page.bytes.clear();
      renderPhotoPage(page.bytes, place, slide, urls);
      page.path = slide ? slideShowRelName(*place.photo) : photoPageRelName(*place.photo);
      st = take(page);
    }
  }
  return st;
}

Status stagePhotoPages(const Album& album, bool groupPages, AlbumStage& stage, PhotoPagesReport* report) {
  *report = PhotoPagesReport();
  // First only compared, up to the first page the current album does not
  // hold: an unchanged album writes, links and moves no page.
  size_t held = 0;
  const Status differs = Status::error("differs");
  const Status compared = renderPhotoPages(album, groupPages, [&](const PageFile& page) {
    const PhotoPageDigest digest{page.path, static_cast<int64_t>(page.bytes.size()), thumbHash(page.bytes)};
    if (!stage.currentHoldsPhotoPage(digest)) return differs;
    ++held;
    return Status::ok();
  });
  if (compared.isOk() && held == stage.currentPhotoPageCount()) {
    stage.keepCurrentPhotoPages();
    report->keptFolder = true;
    return Status::ok();
  }
  return renderPhotoPages(album, groupPages, [&](const PageFile& page) {
    bool written = false;
    Status st = stage.addPhotoPage(page.path, page.bytes, &written);
    if (st.isOk()) ++(written ? report->written : report->taken);
    return st;
  });
}
