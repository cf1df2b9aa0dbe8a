#include "render.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "albumnames.h"
#include "festivals.h"
#include "pagecells.h"
#include "platform.h"
#include "testalbum.h"
#include "testheap.h"
#include "testkit.h"
#include "text.h"

namespace {

size_t countOf(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

std::string between(const std::string& s, const std::string& from, const std::string& to) {
  size_t a = s.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  size_t b = s.find(to, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

std::string escaped(const std::string& text) {
  std::string out;
  appendEscapedHTML(out, text);
  return out;
}

TEST(Escaping, HtmlText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"回忆 · 2015 – 😀", "回忆 · 2015 – 😀"},
      {"C:\\照片\\a.jpg", "C:\\照片\\a.jpg"},
      {"a\xff\xfe" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},  // one U+FFFD per bad byte
      {"\xe5\x9b", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    appendEscapedHTML(out, c.in);
    EXPECT_EQ(out, "<" + c.want) << c.in;
  }
}

TEST(Escaping, PathBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"AZaz09-._~/:@+", "AZaz09-._~/:@+"},
      {"a b#1%.jpg", "a%20b%231%25.jpg"},
      {"?&='\"\\<>()", "%3F%26%3D%27%22%5C%3C%3E%28%29"},
      {"thumbs/thumb_0001.jpg", "thumbs/thumb_0001.jpg"},
      {std::string("\x01\t\n\r\x7f", 5), "%01%09%0A%0D%7F"},
      // Whole characters beyond ASCII stay: Chinese, full-width, four-byte.
      {"家庭 照片/2015年春节/a.jpg", "家庭%20照片/2015年春节/a.jpg"},
      {"（全角）＃％　１", "（全角）＃％　１"},
      {"é😀", "é😀"},
      // Bytes outside a valid sequence are escaped one by one; a valid
      // character right after them stays.
      {"\xff\xfe" "回", "%FF%FE回"},
      {"\xe5\x9b", "%E5%9B"},                  // cut off
      {"\xe5\x9b" "a", "%E5%9Ba"},             // cut off by ASCII
      {"\xc0\xaf", "%C0%AF"},                  // over-long '/'
      {"\xed\xa0\x80", "%ED%A0%80"},           // surrogate
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},   // beyond U+10FFFF
      {"\x9b回", "%9B回"},                      // lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(escapePath(c.in), c.want) << c.in;
}

TEST(Escaping, PhotoURL) {
  struct Case {
    const char* outDir;
    const char* abs;
    const char* want;
  } cases[] = {
      {"/home/u/回忆相册", "/home/u/回忆相册/sub/a.jpg", "sub/a.jpg"},
      {"/home/u/out", "/home/u/Photos/2015/a b.jpg", "../Photos/2015/a%20b.jpg"},
      {"/home/u/out/", "/home/u/样例 照片/#1 50%.jpg", "../样例%20照片/%231%2050%25.jpg"},
      {"/a/b/c", "/x.jpg", "../../../x.jpg"},
      {"out", "/abs/a.jpg", "file:///abs/a.jpg"},
      // Windows paths are read the Windows way on every build.
      {"D:\\回忆相册", "D:\\Photos\\2015\\a.jpg", "../Photos/2015/a.jpg"},
      {"C:\\out", "D:\\Photos\\a b.jpg", "file:///D:/Photos/a%20b.jpg"},
      {"c:\\Out\\", "C:\\out\\x\\#1.jpg", "x/%231.jpg"},
      {"D:\\out\\.\\x\\..", "D:/out/a&b.jpg", "a%26b.jpg"},
      {"\\\\server\\share\\out", "\\\\SERVER\\share\\p\\a.jpg", "../p/a.jpg"},
      {"\\\\server\\share\\out", "\\\\other\\share\\a.jpg", "file://///other/share/a.jpg"},
      {"C:\\out", "\\\\nas\\照片\\a.jpg", "file://///nas/照片/a.jpg"},
      {"C:\\相册", "D:\\家庭 照片\\（春节）#1.jpg", "file:///D:/家庭%20照片/（春节）%231.jpg"},
      // The literal forms give the links of the ordinary ones, on either side.
      {"\\\\?\\C:\\相册", "\\\\?\\C:\\照片\\a.jpg", "../照片/a.jpg"},
      {"C:\\相册", "\\\\?\\c:\\照片\\a.jpg", "../照片/a.jpg"},
      {"\\\\?\\C:\\相册", "C:\\照片\\a.jpg", "../照片/a.jpg"},
      {"D:\\相册", "\\\\?\\C:\\照片\\a.jpg", "file:///C:/照片/a.jpg"},
      {"\\\\?\\UNC\\server\\share\\相册", "\\\\server\\share\\照片\\a.jpg", "../照片/a.jpg"},
      {"C:\\相册", "\\\\?\\unc\\server\\share\\照片\\a.jpg", "file://///server/share/照片/a.jpg"},
      {"C:\\相册", "\\\\.\\D:\\照片\\a.jpg", "file:///D:/照片/a.jpg"},
      // A first segment with a colon would read as a scheme; later ones cannot.
      {"/out", "/out/javascript:alert(1)/p.jpg", "./javascript:alert%281%29/p.jpg"},
      {"/out", "/out/javascript:照片/p.jpg", "./javascript:照片/p.jpg"},
      {"/out", "/out/shot:1.jpg", "./shot:1.jpg"},
      {"/out", "/out/a/b:c.jpg", "a/b:c.jpg"},
      {"/out", "/p/shot:1.jpg", "../p/shot:1.jpg"},
      {"C:\\out", "D:\\x:y\\a.jpg", "file:///D:/x:y/a.jpg"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A backslash is a name byte on POSIX and a separator on Windows.
  all.push_back({"/out", "/p/a\\b.jpg", platform::kSeparator == '\\' ? "../p/a/b.jpg" : "../p/a%5Cb.jpg"});
  for (const Case& c : all) EXPECT_EQ(photoURLByText(c.outDir, c.abs), c.want) << c.outDir << " | " << c.abs;
}

// The URLs of many photos, worked out once per folder, are those of photoURL
// for each, in every cell: folders met again after others, names that are
// elements of the output folder's path, colons, odd bytes, paths not cleaned.
TEST(Escaping, PhotoURLsOfAFolderAreThoseOfEachPhoto) {
  std::string wd;
  ASSERT_TRUE(platform::currentDir(&wd).isOk());
  const char sep = platform::kSeparator;
  auto in = [&](const std::string& rel) {
    std::string p = wd;
    for (char c : "/" + rel) p += c == '/' ? sep : c;
    return p;
  };
  struct Case {
    std::string outDir;
    std::vector<std::string> photos;
  } cases[] = {
      {in("相册"),
       {in("照片/a.jpg"), in("照片/b c.jpg"), in("照片/#1 50%.jpg"), in("其他/a.jpg"), in("照片/d.jpg"),
        in("照片/\xe5\x9b.jpg"), in("\xe5\x9b/a.jpg"), in("\xe5\x9b/b.jpg"), in("照片//e.jpg"), in("照片/./f.jpg")}},
      {in("相册"), {in("相册/a.jpg"), in("相册/shot:1.jpg"), in("相册/b.jpg"), in("相册/javascript:x/p.jpg"),
                    in("相册/javascript:x/q.jpg"), in("相册/sub/a.jpg")}},
      // The output folder inside the photos' folder, and photos named as its elements.
      {in("照片/out/相册"), {in("照片/a.jpg"), in("照片/out"), in("照片/OUT"), in("照片/b.jpg"), in("照片/out/c.jpg"),
                            in("照片/out/相册"), in("照片/out/相册/d.jpg")}},
      {in("Photos/out"), {in("photos/a.jpg"), in("Photos/a.jpg"), in("photos/out")}},
      {in("相册"), {in("照片/a.jpg"), in("照片/b.jpg"), in("a.jpg"), in("./a.jpg"), in("照片/../c.jpg"), in("照片/.."),
                    in("照片/."), in("照片/")}},
      {in("相册"), {in("照片/x/../相册"), in("照片/x/../a.jpg"), in("照片/../相册")}},
      {"/", {"/a.jpg", "/x/a.jpg", "/x/b.jpg", "//x/c.jpg"}},
#ifdef _WIN32
      {"C:\\相册", {"C:\\Photos\\a.jpg", "c:\\photos\\b.jpg", "D:\\Photos\\a.jpg", "D:\\Photos\\b.jpg",
                    "\\\\server\\share\\a.jpg", "\\\\?\\C:\\Photos\\c.jpg", "C:/Photos/d.jpg", "D:x\\a.jpg"}},
      {"c:\\photos\\相册", {"C:\\Photos\\相册", "C:\\PHOTOS\\a.jpg", "C:\\Photos\\相册\\b.jpg"}},
      // On another drive a path not cleaned keeps its steps in the file URL.
      {"C:\\相册", {"D:\\Photos\\.\\a.jpg", "D:\\Photos\\x\\..\\b.jpg", "D:\\Photos\\.\\c.jpg"}},
#endif
  };
  for (const Case& c : cases) {
    Album album;
    album.OutDir = c.outDir;
    PhotoURLs urls(album);
    for (const std::string& path : c.photos) {
      SCOPED_TRACE(c.outDir + " | " + path);
      Photo p;
      p.AbsPath = path;
      p.TakenAt = dateTimeAt(1425176130, 8 * 3600);
      std::string url = "<";
      urls.append(url, p);
      EXPECT_EQ(url, "<" + photoURL(album, p));
      for (const char* up : {"", "../"}) {
        for (bool withThumb : {false, true}) {
          p.Thumb = withThumb ? "thumbs/thumb_0001.jpg" : "";
          p.View = withThumb ? "thumbs/view_0001.jpg" : "";
          pageCells each, once;
          each.up = once.up = up;
          once.urls = &urls;
          std::string eachCell, onceCell;
          renderPhotoCell(eachCell, album, p, kYearView, &each);
          renderPhotoCell(onceCell, album, p, kYearView, &once);
          EXPECT_EQ(onceCell, eachCell);
        }
      }
    }
  }
}

// The run hands both folders over absolute (a relative -in as well): the
// links come from where the files are.
TEST(Escaping, PhotoURLFromWhereTheFilesAre) {
  std::string wd;
  ASSERT_TRUE(platform::currentDir(&wd).isOk());
  const std::string photo = platform::joinPath(wd, platform::joinPath("照片", "a.jpg")),
                    here = platform::joinPath(wd, "a.jpg");
  struct Case {
    std::string outDir, abs, want;
  } cases[] = {
      {platform::joinPath(wd, "相册"), photo, "../照片/a.jpg"},
      {platform::joinPath(wd, "相册"), here, "../a.jpg"},
      {wd, here, "a.jpg"},
      {platform::dirName(wd), here, escapePath(platform::baseName(wd)) + "/a.jpg"},
      {platform::joinPath(wd, "相册"), platform::joinPath(wd, "相册/shot:1.jpg"), "./shot:1.jpg"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
#ifdef _WIN32
  // -out on the same drive: a relative URL; on another drive: file:///.
  ASSERT_GT(wd.size(), 3u);
  const std::string drive = wd.substr(0, 2);
  const std::string other = toLowerAscii(drive) == "c:" ? "D:" : "C:";
  std::string below = wd.substr(3);
  for (char& c : below) c = c == '\\' ? '/' : c;
  all.push_back({drive + "\\相册", photo, "../" + escapePath(below) + "/照片/a.jpg"});
  all.push_back({other + "\\相册", photo, "file:///" + drive + "/" + escapePath(below) + "/照片/a.jpg"});
#endif
  for (const Case& c : all) {
    Album album;
    album.OutDir = c.outDir;
    Photo p;
    p.AbsPath = c.abs;
    EXPECT_EQ(photoURL(album, p), c.want) << c.outDir << " | " << c.abs;
    EXPECT_EQ(thumbURL(album, p), c.want) << "no thumbnail: the photo itself";
  }
  Album album;
  album.OutDir = wd;
  Photo p;
  p.AbsPath = here;
  p.Thumb = "thumbs/thumb_0007.jpg";
  EXPECT_EQ(thumbURL(album, p), "thumbs/thumb_0007.jpg");
  p.Thumb = "a:b/thumb_0007.jpg";
  EXPECT_EQ(thumbURL(album, p), "./a:b/thumb_0007.jpg");
}

TEST(PhotoCell, ImageBoxFromPhotoThenThumbnailThenTheFramesWidthAlone) {
  struct Case {
    int w, h, tw, th;
    const char* want;
  } cases[] = {
      {4000, 3000, 0, 0, "width=\"168\" height=\"126\""},  {3000, 4000, 168, 126, "width=\"126\" height=\"168\""},
      {500, 500, 0, 0, "width=\"168\" height=\"168\""},    {10000, 10, 0, 0, "width=\"168\" height=\"1\""},
      {10, 10000, 0, 0, "width=\"1\" height=\"168\""},     {0, 0, 168, 112, "width=\"168\" height=\"112\""},
      // Of unknown size (no thumbnail, no frame header read): the frame's
      // width alone, which keeps the picture's proportions.
      {640, 0, 0, 0, "width=\"168\" alt"},                  {0, 0, 0, 0, "width=\"168\" alt"},
  };
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/o";
  for (const Case& c : cases) {
    Photo p;
    p.AbsPath = "/o/a.jpg";
    p.TakenAt = localTime(2015, 3, 7, 14, 5);
    p.Width = c.w, p.Height = c.h, p.ThumbWidth = c.tw, p.ThumbHeight = c.th;
    std::string buf;
    renderPhotoCell(buf, album, p, kYearView);
    EXPECT_NE(buf.find(c.want), std::string::npos) << c.w << "x" << c.h << ": " << buf;
  }
}

// The cell of every orientation: a photo with a view opens it and keeps the
// original one click away (原图); one without opens the original. An original
// shown in the cell is drawn as stored, so its box takes the stored
// proportions.
TEST(PhotoCell, EachOrientationLinksItsViewOrOriginalWithBoxesOfThePictureShown) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/o";
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool thumb : {true, false}) for (bool pages : {true, false}) {
      SCOPED_TRACE(format("orientation %d, %s, %s", orientation, thumb ? "thumbnail" : "no thumbnail",
                          pages ? "photo pages" : "no photo pages"));
      const bool side = orientation >= 5;
      Photo p;
      p.Index = 2;
      p.AbsPath = "/o/in/a.jpg";
      p.TakenAt = localTime(2015, 3, 7, 14, 5);
      p.Orientation = orientation;
      p.Width = side ? 3000 : 4000;  // upright, as loading gives them
      p.Height = side ? 4000 : 3000;
      if (thumb) {
        p.Thumb = "thumbs/thumb_0002.jpg";
        p.ThumbWidth = side ? 126 : 168;
        p.ThumbHeight = side ? 168 : 126;
        if (orientation != 1) p.View = "thumbs/view_0002.jpg";
      }
      std::string buf;
      pageCells cells;
      cells.photoPages = pages;
      renderPhotoCell(buf, album, p, kYearView, &cells);
      const std::string frameLink = between(buf, "<div class=\"frame\"><a href=\"", "\"");
      const std::string caption = between(buf, "<div class=\"cap\">", "</div>");
      const bool view = thumb && orientation != 1;
      // The photo's page, in the one window of the photo pages; without
      // them its upright picture in a new window.
      EXPECT_EQ(frameLink, pages ? "photos/0/p000000000002.html" : view ? "thumbs/view_0002.jpg" : "in/a.jpg");
      EXPECT_NE(buf.find(pages ? "\" target=\"orlavo-photo\" title=" : "\" target=\"_blank\" title="), std::string::npos);
      // The cell shows the thumbnail, never the view, which is up to 1280 px.
      EXPECT_EQ(between(buf, "<img src=\"", "\""), thumb ? "thumbs/thumb_0002.jpg" : "in/a.jpg");
      EXPECT_EQ(caption, view ? "03-07 14:05 <a href=\"in/a.jpg\" target=\"_blank\" class=\"orig\">原图</a>"
                              : "03-07 14:05");
      // The thumbnail is upright. An original stored on its side (here 4000
      // x 3000) gets the shorter side of its stored box alone: IE8 draws it
      // as stored, 168 x 126; a browser that turns it draws it 94 x 126.
      const std::string box = thumb && side ? "width=\"126\" height=\"168\""
                              : !thumb && side ? "height=\"126\" alt"
                                               : "width=\"168\" height=\"126\"";
      EXPECT_NE(buf.find(box), std::string::npos) << buf;
    }
  }
  // On a group page the view and the original are reached from the folder below.
  Photo p;
  p.AbsPath = "/o/in/a.jpg";
  p.TakenAt = localTime(2015, 3, 7, 14, 5);
  p.Orientation = 6;
  p.Thumb = "thumbs/thumb_0002.jpg";
  p.View = "thumbs/view_0002.jpg";
  p.Index = 2;
  pageCells cells;
  cells.up = "../";
  std::string buf;
  renderPhotoCell(buf, album, p, kYearView, &cells);
  EXPECT_NE(buf.find("<a href=\"../photos/0/p000000000002.html\""), std::string::npos) << buf;
  EXPECT_NE(buf.find("<a href=\"../in/a.jpg\" target=\"_blank\" class=\"orig\">原图</a>"), std::string::npos) << buf;
}

// A file no browser can show gets no image (IE8 would draw a red cross):
// its caption opens its page, beside a link to the file.
TEST(PhotoCell, AFileWithoutAPictureGetsItsCaptionAndALink) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/o";
  Photo p;
  p.Index = 3;
  p.AbsPath = "/o/in/fake.jpg";
  p.TakenAt = localTime(2015, 3, 7, 14, 5);
  p.NoPicture = true;
  for (bool pages : {true, false}) {
    pageCells cells;
    cells.photoPages = pages;
    std::string buf;
    renderPhotoCell(buf, album, p, kYearView, &cells);
    EXPECT_EQ(buf, pages ? "<td class=\"ph\" id=\"p000000000003\"><div class=\"cap\"><a href=\"photos/0/p000000000003.html\" target=\"orlavo-photo\" "
                           "title=\"2015-03-07 14:05\">03-07 14:05</a> <a href=\"in/fake.jpg\" target=\"_blank\" "
                           "class=\"file\">文件</a></div></td>\n"
                         : "<td class=\"ph\"><div class=\"cap\"><a href=\"in/fake.jpg\" target=\"_blank\" "
                           "title=\"2015-03-07 14:05\">03-07 14:05</a></div></td>\n");
    EXPECT_EQ(cells.originalsLeft, kOriginalsPerPage);  // no full-size image asked for
  }
}

TEST(PhotoCell, WholeCellTooltipAndCaptions) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/home/u/out";
  Photo p;
  p.Index = 1;
  p.AbsPath = "/home/u/照片/a b.jpg";
  p.Thumb = "thumbs/thumb_0001.jpg";
  p.TakenAt = localTime(2015, 3, 7, 14, 5);
  p.Location = "上海 & \"浦东\"";
  p.Camera = "Canon <EOS>";
  p.Width = 4000;
  p.Height = 3000;
  std::string buf;
  renderPhotoCell(buf, album, p, kYearView);
  const std::string tip = "2015-03-07 14:05 · 上海 &amp; &quot;浦东&quot; · Canon &lt;EOS&gt;";
  EXPECT_EQ(buf, "<td class=\"ph\" id=\"p000000000001\"><div class=\"frame\"><a href=\"photos/0/p000000000001.html\" target=\"orlavo-photo\" title=\"" +
                     tip + "\"><img src=\"thumbs/thumb_0001.jpg\" width=\"168\" height=\"126\" alt=\"" + tip +
                     "\" border=\"0\"></a></div><div class=\"cap\">03-07 14:05</div></td>\n");

  struct Case {
    int view;
    const char* caption;
  } views[] = {{kYearView, "03-07 14:05"}, {kPlaceView, "2015-03-07"}, {kFestivalView, "2015-03-07 14:05"}};
  for (const Case& c : views) {
    std::string cell;
    renderPhotoCell(cell, album, p, c.view);
    EXPECT_EQ(between(cell, "<div class=\"cap\">", "</div>"), c.caption) << c.view;
  }

  // The placeholder camera and an empty place are left out of the tooltip.
  p.Location.clear();
  p.Camera = "未知机型";
  std::string plain;
  renderPhotoCell(plain, album, p, kYearView);
  EXPECT_EQ(between(plain, "title=\"", "\""), "2015-03-07 14:05");
  p.Camera = "Nikon";
  plain.clear();
  renderPhotoCell(plain, album, p, kYearView);
  EXPECT_EQ(between(plain, "title=\"", "\""), "2015-03-07 14:05 · Nikon");

  // The other files of the photo, as the album names files.
  p.Copies = {{"照片备份/a b.jpg", 0, 0}, {"新建文件夹 (2)/<a>.jpg", 0, 0}};
  plain.clear();
  renderPhotoCell(plain, album, p, kYearView);
  EXPECT_EQ(between(plain, "title=\"", "\""),
            "2015-03-07 14:05 · Nikon · 其他位置：照片备份/a b.jpg、新建文件夹 (2)/&lt;a&gt;.jpg");
  EXPECT_EQ(between(plain, "alt=\"", "\""), between(plain, "title=\"", "\""));
}

TEST(Wall, FiveCellsARowFilledWithEmptyCells) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/o";
  std::vector<Photo> photos(11);
  for (Photo& p : photos) p.TakenAt = localTime(2015, 3, 7, 14, 5);
  struct Case {
    size_t n, rows, empty;
  } cases[] = {{0, 0, 0}, {1, 1, 4}, {5, 1, 0}, {6, 2, 4}, {10, 2, 0}, {11, 3, 4}};
  for (const Case& c : cases) {
    std::vector<const Photo*> list;
    for (size_t i = 0; i < c.n; ++i) list.push_back(&photos[i]);
    std::string buf;
    renderWall(buf, album, list, kPlaceView);
    if (c.n == 0) {
      EXPECT_EQ(buf, "");
      continue;
    }
    EXPECT_TRUE(startsWith(buf, "<table class=\"wall\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n<tr>\n"));
    std::string tail = "</td>\n";  // the last photo's cell, then the empty ones in a line
    for (size_t k = 0; k < c.empty; ++k) tail += "<td class=\"ph\"></td>";
    EXPECT_TRUE(endsWith(buf, tail + "</tr>\n</table>\n")) << buf;
    EXPECT_EQ(countOf(buf, "<tr>\n"), c.rows) << c.n;
    EXPECT_EQ(countOf(buf, "</tr>\n"), c.rows) << c.n;
    EXPECT_EQ(countOf(buf, "<td class=\"ph\"><div"), c.n);
    EXPECT_EQ(countOf(buf, "<td class=\"ph\"></td>"), c.empty) << c.n;
  }
}

TEST(Wall, MonthChunksFollowRuns) {
  ScopedTimeZone tz("CST-8");
  std::vector<Photo> p(5);
  p[0].TakenAt = localTime(2015, 3, 1, 0, 0);
  p[1].TakenAt = localTime(2015, 3, 31, 23, 59);
  p[2].TakenAt = localTime(2015, 5, 2, 8, 0);
  p[3].TakenAt = localTime(2015, 3, 9, 8, 0);  // out of order: a run of its own
  p[4].TakenAt = localTime(2016, 3, 9, 8, 0);  // same month, another year
  std::vector<Photo*> list = {&p[0], &p[1], &p[2], &p[3], &p[4]};
  std::vector<monthChunk> chunks = splitByMonth(list);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].photos, (std::vector<const Photo*>{&p[0], &p[1]}));
  EXPECT_EQ(chunks[1].photos, (std::vector<const Photo*>{&p[2]}));
  EXPECT_EQ(chunks[2].photos, (std::vector<const Photo*>{&p[3]}));
  EXPECT_EQ(chunks[3].photos, (std::vector<const Photo*>{&p[4]}));
  EXPECT_TRUE(splitByMonth({}).empty());
}

// Three years, two places (one with markup in its name), two festivals, and
// file names with blanks, #, %, &, quotes and Chinese.
// Photo cells, with an image or a caption alone; a year view's cell carries its photo's anchor.
size_t cellsIn(const std::string& b) { return countOf(b, "<td class=\"ph\"") - countOf(b, "<td class=\"ph\"></td>"); }

void makeSampleAlbum(AlbumFixture& f, const std::string& root, const std::string& outDir) {
  Photo* p;
  p = f.add(root, "2023/国庆 出游/a b#1%.jpg", localTime(2023, 10, 2, 9, 30));
  f.place(p, "北京", "c2", 39.9042, 116.4074);
  p->Camera = "Canon EOS 5D";
  p->Width = 320, p->Height = 240;
  p = f.add(root, "2023/国庆 出游/tall.jpg", localTime(2023, 10, 3, 16, 0));
  f.place(p, "北京", "c2", 39.91, 116.40);
  p->Width = 240, p->Height = 320;
  for (int i = 0; i < 7; ++i) {  // a second wall row in March 2023
    p = f.add(root, format("2023/三月/IMG_%02d.jpg", i), localTime(2023, 3, 1 + i, 10, i));
    p->Width = 320, p->Height = 240;
  }
  p = f.add(root, "2024/春节/团圆 & \"饺子\".jpg", localTime(2024, 2, 10, 19, 0));
  f.place(p, "上海 <外滩> & \"老\" '街'", "c1", 31.2304, 121.4737);
  p->Width = 320, p->Height = 240;
  p = f.add(root, "2024/春节/<b>bold</b>.jpg", localTime(2024, 2, 11, 8, 15));
  p->Width = 320, p->Height = 240;
  p = f.add(root, "2019/旧照片/scan 100%.jpg", localTime(2019, 7, 1, 12, 0));
  p->TakenSource = "dirname";
  p->Width = 320, p->Height = 240;
  f.build(root, outDir);
}

TEST(Page, SkeletonAndStyleSheetOrder) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  f.build("/p", "/o");  // no photos at all
  std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00");
  std::string style = between(page, "<style type=\"text/css\">\n", "\n</style>\n");
  std::string script = between(page, "<script type=\"text/javascript\">\n", "\n</script>\n");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  std::string want = std::string("\xEF\xBB\xBF") +
                     "<!DOCTYPE html>\n<html>\n<head>\n"
                     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                     "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\">\n"
                     "<title>Orlavo · 回忆相册</title>\n"
                     "<style type=\"text/css\">\n" + style + "\n</style>\n"
                     "</head>\n<body>\n<div id=\"wrap\">\n"
                     "<div id=\"head\">\n<h1>Orlavo &middot; 回忆相册</h1>\n"
                     "<p class=\"sub\">共 0 张照片 ·  · 0 个地点 · 0 段节日记忆</p>\n</div>\n"
                     "<div id=\"nav\">\n<table class=\"navt\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n"
                     "<tr><td class=\"nlabel\">视图</td><td class=\"nitems\">"
                     "<a href=\"#sec-year\" class=\"tab\" onclick=\"return orlavoView('year')\">按年份</a>"
                     "<a href=\"#sec-location\" class=\"tab\" onclick=\"return orlavoView('location')\">按地点</a>"
                     "<a href=\"#sec-festival\" class=\"tab\" onclick=\"return orlavoView('festival')\">按节日</a>"
                     "<a href=\"#sec-year\" class=\"tab\" onclick=\"return orlavoAll()\">全部展开</a></td></tr>\n"
                     "<tr><td class=\"nlabel\">年份</td><td class=\"nitems\"></td></tr>\n"
                     "</table>\n"
                     "<div class=\"shown\" id=\"shown\">以下依次为「按年份 / 按地点 / 按节日」三个视图；点上面的标签可跳转，点缩略图看大图、翻看前后的照片。（若浏览器拦截了本地网页脚本，三个视图会全部展开，点标签仍可跳转）</div>\n"
                     "</div>\n"
                     "<div id=\"body-pad\">\n"
                     "<div id=\"sec-year\" class=\"view\">\n</div>\n"
                     "<div id=\"sec-location\" class=\"view\">\n"
                     "<p class=\"empty\">这些照片都没有 GPS 信息，暂时无法按地点整理。</p>\n</div>\n"
                     "<div id=\"sec-festival\" class=\"view\">\n"
                     "<p class=\"empty\">没有照片落在内置的节日日期表里。</p>\n</div>\n"
                     "</div>\n"
                     "<div id=\"foot\">\n"
                     "<p>由「Orlavo XP 精简版」生成于 2024-02-10 08:00 · 共 0 张照片 · 其中 0 张含拍摄时间、0 张含 GPS 定位、0 张有缩略图</p>\n"
                     "<p>提示：点击缩略图，在另一个窗口打开这张照片的单页：可看上一张、下一张，点「播放」自动播放，点「原图」看原始文件；同目录下的 index.json 可导入现代版「Orlavo」继续整理或导出视频。</p>\n"
                     "</div>\n"
                     "</div>\n"
                     "<script type=\"text/javascript\">\n" + script + "\n</script>\n"
                     "</body>\n</html>\n";
  EXPECT_EQ(page, want);
  EXPECT_EQ(page.find('\r'), std::string::npos);

  // The rules stand in this order; none of them hides anything.
  const char* selectors[] = {"body", "a", "a:hover", "#wrap", "#head", "#head h1", "#head .sub", "#nav", ".navt",
                             ".navt td", ".navt td.nlabel", ".navt td.nitems", ".tab", ".tab:hover", ".tab .n",
                             ".shown", "#body-pad", ".gblock", "h2.gt", "h2.gt .cnt", "h3.mt", "h3.mt .cnt",
                             "table.wall", "td.ph", "div.frame", "div.frame img", "div.cap", ".empty", ".note",
                             "#foot", "#foot p"};
  std::vector<std::string> got;
  for (size_t at = 0; at < style.size();) {
    size_t open = style.find(" {", at);
    ASSERT_NE(open, std::string::npos);
    got.push_back(style.substr(at, open - at));
    at = style.find('}', open) + 1;
    while (at < style.size() && style[at] == '\n') ++at;
  }
  EXPECT_EQ(got, std::vector<std::string>(std::begin(selectors), std::end(selectors)));
  EXPECT_EQ(style.find("display: none"), std::string::npos);
  EXPECT_NE(style.find("width: 960px"), std::string::npos);
  EXPECT_NE(style.find("width: 890px"), std::string::npos);

  for (const char* name : {"var ORLAVO_VIEWS", "function orlavoEl(id)", "function orlavoSetView(kind)",
                           "function orlavoShowText(t)", "function orlavoBlocks(secId)",
                           "function orlavoCountVisible(secId)", "function orlavoView(kind)",
                           "function orlavoViewName(kind)", "function orlavoYear(y)", "function orlavoJump(kind, id)",
                           "function orlavoAll()"}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
  EXPECT_TRUE(endsWith(script, "try {\n  orlavoView('year');\n} catch (e) {\n}"));
}

TEST(Page, SampleAlbumNavigationBlocksAndEscaping) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  makeSampleAlbum(f, "/home/u/照片", "/home/u/回忆相册");
  const Album& a = *f.album;
  ASSERT_EQ(a.YearGroups.size(), 3u);
  ASSERT_EQ(a.LocGroups.size(), 2u);
  ASSERT_EQ(a.FestGroups.size(), 2u);
  std::string page = recollectHTMLText(a, "2024-02-10 08:00");

  EXPECT_NE(page.find("<p class=\"sub\">共 12 张照片 · 2019 年 7 月 1 日 至 2024 年 2 月 11 日 · 2 个地点 · 2 段节日记忆</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"nlabel\">年份</td><td class=\"nitems\">"
                      "<a href=\"#year-2024\" class=\"tab\" onclick=\"return orlavoYear(2024)\">2024 年 <span class=\"n\">2</span></a>"
                      "<a href=\"#year-2023\" class=\"tab\" onclick=\"return orlavoYear(2023)\">2023 年 <span class=\"n\">9</span></a>"
                      "<a href=\"#year-2019\" class=\"tab\" onclick=\"return orlavoYear(2019)\">2019 年 <span class=\"n\">1</span></a>"
                      "</td></tr>\n"),
            std::string::npos);
  const std::string marked = "上海 &lt;外滩&gt; &amp; &quot;老&quot; &#39;街&#39;";
  EXPECT_NE(page.find("<a href=\"#loc-c1\" class=\"tab\" onclick=\"return orlavoJump('location','loc-c1')\">" + marked +
                      " <span class=\"n\">1</span></a>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"gblock lc1\" id=\"loc-c1\">\n<h2 class=\"gt\">" + marked + " <span class=\"cnt\">共 1 张 · 2024-02-10 – 2024-02-10</span></h2>\n"),
            std::string::npos);
  EXPECT_NE(page.find("title=\"2024-02-10 19:00 · " + marked + "\""), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"nlabel\">节日</td>"), std::string::npos);
  EXPECT_EQ(page.find("<外滩>"), std::string::npos);  // never as markup
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  // The year 2023 has March (seven photos, two rows) and October, in time order.
  std::string y2023 = between(page, "<div class=\"gblock y2023\" id=\"year-2023\">\n", "<div class=\"gblock");
  EXPECT_TRUE(startsWith(y2023, "<h2 class=\"gt\">2023 年 <span class=\"cnt\">共 9 张 · 2023-03-01 – 2023-10-03</span></h2>\n"
                                "<h3 class=\"mt\">3 月 <span class=\"cnt\">7 张</span></h3>\n<table class=\"wall\""))
      << y2023;
  EXPECT_NE(y2023.find("<h3 class=\"mt\">10 月 <span class=\"cnt\">2 张</span></h3>\n"), std::string::npos);
  EXPECT_EQ(countOf(y2023, "<tr>\n"), 3u);
  EXPECT_NE(page.find("<img src=\"../照片/2023/国庆%20出游/a%20b%231%25.jpg\""),
            std::string::npos);
  EXPECT_NE(page.find("title=\"2023-10-02 09:30 · 北京 · Canon EOS 5D\""), std::string::npos);

  // Nine photos lack GPS: the note follows the place groups.
  EXPECT_NE(page.find("<p class=\"note\">另有 9 张照片没有 GPS 信息（多为从网盘/聊天软件保存的老照片），已按年份归入上面的「按年份」视图。</p>\n</div>\n<div id=\"sec-festival\""),
            std::string::npos);
  EXPECT_EQ(page.find("<p class=\"empty\">"), std::string::npos);
  EXPECT_EQ(countOf(page, "class=\"gblock "), 3u + 2u + 2u);
}

TEST(Page, NoPlacesNoFestivals) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  f.add("/p", "a.jpg", localTime(2015, 3, 7, 14, 5));
  f.build("/p", "/o");
  std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00");
  EXPECT_EQ(page.find("<td class=\"nlabel\">地点</td>"), std::string::npos);
  EXPECT_EQ(page.find("<td class=\"nlabel\">节日</td>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"sec-location\" class=\"view\">\n<p class=\"empty\">这些照片都没有 GPS 信息，暂时无法按地点整理。</p>\n"
                      "<p class=\"note\">另有 1 张照片没有 GPS 信息"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"sub\">共 1 张照片 · 2015 年 3 月 7 日 至 2015 年 3 月 7 日 · 0 个地点 · 0 段节日记忆</p>"),
            std::string::npos);
  EXPECT_NE(page.find("其中 1 张含拍摄时间、0 张含 GPS 定位、0 张有缩略图"), std::string::npos);
}

// The page handed to the album's file as recollectHTMLText makes it, with
// the choices passed on; a failure of the file is the writer's.
TEST(Page, WrittenToItsFileAsTheTextIsAndFailingWithIt) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  f.add("/p", "a.jpg", localTime(2015, 3, 7, 14, 5));
  f.build("/p", "/o");
  for (bool photoPages : {true, false}) {
    std::string got;
    int pieces = 0;
    const Status st = writeRecollectHTML(*f.album, "2024-02-10 08:00", false, photoPages, [&](const char* data, size_t n) {
      got.append(data, n);
      ++pieces;
      return Status::ok();
    });
    EXPECT_TRUE(st.isOk());
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(got, recollectHTMLText(*f.album, "2024-02-10 08:00", false, photoPages)) << photoPages;
  }
  const Status full = writeRecollectHTML(*f.album, "2024-02-10 08:00", true, true,
                                         [](const char*, size_t) { return Status::error("write: disk full"); });
  EXPECT_EQ(full.text(), "write: disk full");
}

TEST(Page, HeaderDateRangeKeepsFourDigitYears) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.Stats.Total = 5;
  album.Stats.MinDate = localTime(999, 1, 2, 0, 0);
  album.Stats.MaxDate = localTime(2015, 3, 7, 23, 59);
  const std::string page = recollectHTMLText(album, "2015-03-08 09:00");
  EXPECT_EQ(between(page, "<p class=\"sub\">", "</p>"),
            "共 5 张照片 · 0999 年 1 月 2 日 至 2015 年 3 月 7 日 · 0 个地点 · 0 段节日记忆");
}

// A small album in plain ASCII paths, relative to the working folder (so that
// its URLs are the same on every build): two years, months with one and with
// several rows, a place, a festival, and some photos without a thumbnail.
void makeGoldenAlbum(AlbumFixture& f) {
  for (int i = 0; i < 23; ++i) {
    const int month = 1 + i % 4, day = 9 + i % 5;
    Photo* p = f.add("photos", format("%d/m%d/img_%02d.jpg", 2023 + i % 2, month, i),
                     localTime(2023 + i % 2, month, day, 8 + i % 12, i));
    p->Width = i % 3 == 0 ? 3000 : 4000, p->Height = i % 3 == 0 ? 4000 : 3000;
    if (i % 5 != 4) {
      p->Thumb = format("thumbs/thumb_%04d.jpg", p->Index);
      p->ThumbWidth = p->Width > p->Height ? 168 : 126;
      p->ThumbHeight = p->Width > p->Height ? 126 : 168;
    }
    if (i % 2 == 0) f.place(p, "北京", "c2", 39.9042, 116.4074);
    if (i % 4 == 0) p->Camera = "Canon EOS 5D";
  }
  f.add("photos", "2024/newyear.jpg", localTime(2024, 2, 10, 19, 0));  // 春节 2024
  f.build("photos", "album");
}

TEST(Page, SmallAlbumIsThePageItAlwaysWas) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  makeGoldenAlbum(f);
  ASSERT_EQ(f.album->FestGroups.size(), 1u);
  // Without photo pages, a cell opens the photo's picture, as it always did.
  const std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00", true, false);
  std::string want;
  ASSERT_TRUE(platform::readFile(platform::joinPath(testDataDir(), "small-album.html"), &want).isOk());
  EXPECT_EQ(page, want);
}

// Every group page, in the order they are handed over.
std::vector<PageFile> groupPages(const Album& album) {
  std::vector<PageFile> pages;
  Status st = renderGroupPages(album, [&](const PageFile& page) {
    pages.push_back(page);
    return Status::ok();
  });
  EXPECT_TRUE(st.isOk()) << st.text();
  return pages;
}

const PageFile* pageAt(const std::vector<PageFile>& pages, const std::string& path) {
  for (const PageFile& p : pages) {
    if (p.path == path) return &p;
  }
  return nullptr;
}

// n photos of 2010 (one a day from 1 March, at noon), no place, no thumbnail
// unless thumbs.
void addDays(AlbumFixture& f, int n, int year, bool thumbs) {
  for (int i = 0; i < n; ++i) {
    Photo* p = f.add("/p", format("%d/d%04d.jpg", year, i), localTime(year, 3, 1 + i, 12, 0));
    if (thumbs) p->Thumb = format("thumbs/thumb_%04d.jpg", p->Index);
  }
}

// Up to 1,100 photos the whole album is on its page; from 1,101 on it has
// group pages.
TEST(GroupPages, ThresholdBetweenTheWholePageAndGroupPages) {
  ScopedTimeZone tz("CST-8");
  struct Case {
    int photos;
    bool groupPages;
  } cases[] = {{1099, false}, {1100, false}, {1101, true}};
  for (const Case& c : cases) {
    AlbumFixture f;
    addDays(f, c.photos, 2010, true);
    f.build("/p", "/o");
    const std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00");
    const std::vector<PageFile> pages = groupPages(*f.album);
    const size_t years = f.album->YearGroups.size();
    if (!c.groupPages) {
      EXPECT_TRUE(pages.empty()) << c.photos;
      EXPECT_EQ(cellsIn(page), static_cast<size_t>(c.photos)) << c.photos;
      EXPECT_EQ(page.find("groups/"), std::string::npos);
      EXPECT_TRUE(endsWith(page, "try {\n  orlavoView('year');\n} catch (e) {\n}\n</script>\n</body>\n</html>\n"));
      continue;
    }
    // Each year block holds its first row and the link to its page; the year
    // groups' pages hold every photo once.
    EXPECT_EQ(cellsIn(page), 5 * years) << c.photos;
    EXPECT_EQ(countOf(page, "<h3 class=\"mt\">"), 0u);
    size_t cells = 0;
    for (const Group* g : f.album->YearGroups) {
      const std::string block = between(page, "<div class=\"gblock " + g->Tag + "\" id=\"" + g->ID + "\">\n", "</div>\n<");
      EXPECT_TRUE(endsWith(block, "</table>\n<p class=\"note\"><a href=\"groups/" + g->ID + ".html\">查看这一组全部 " +
                                      std::to_string(g->Photos.size()) + " 张照片</a></p>\n"))
          << block;
    }
    for (const PageFile& pf : pages) cells += cellsIn(pf.bytes);
    EXPECT_EQ(cells, static_cast<size_t>(c.photos));
    EXPECT_NE(page.find("function orlavoOpen()"), std::string::npos);
    EXPECT_TRUE(endsWith(page, "try {\n  orlavoOpen();\n} catch (e) {\n}\n</script>\n</body>\n</html>\n"));
  }
}

// 2,400 photos over 24 years, 30 places and the festivals: the pages come one
// at a time, each handed over as soon as it is made, so the heap never holds
// much more than the largest page; a failure of take ends the pages at once.
TEST(GroupPages, HandedOverOneAtATime) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  for (int i = 0; i < 2400; ++i) {
    Photo* p = f.add("/p", format("%d/p%04d.jpg", 2000 + i % 24, i), localTime(2000 + i % 24, 1 + i % 12, 1 + i % 28, 9, 0));
    p->Thumb = format("thumbs/thumb_%04d.jpg", p->Index);
    if (i % 2 == 0) f.place(p, format("城市%d", i % 30).c_str(), format("c%d", i % 30).c_str(), 30, 120);
  }
  f.build("/p", "/o");
  const long long before = testheap::bytesInUse();
  long long most = 0;
  size_t total = 0, largest = 0;
  std::vector<std::string> paths;
  Status st = renderGroupPages(*f.album, [&](const PageFile& page) {
    most = std::max(most, testheap::bytesInUse() - before);
    total += page.bytes.size();
    largest = std::max(largest, page.bytes.size());
    paths.push_back(page.path);
    return Status::ok();
  });
  ASSERT_TRUE(st.isOk());
  ASSERT_GE(paths.size(), 30u);
  ASSERT_GT(total, 20 * largest);
  // One page's buffer, sized close to what it holds, and the test's list of paths.
  EXPECT_LT(most, static_cast<long long>(2 * largest + 64 * paths.size()));

  int calls = 0;
  st = renderGroupPages(*f.album, [&](const PageFile&) {
    return ++calls == 3 ? Status::error("磁盘已满") : Status::ok();
  });
  EXPECT_EQ(st.text(), "磁盘已满");
  EXPECT_EQ(calls, 3);
}

// One year group of n photos over several months beside 1,600 photos of
// 2010, so that the album has group pages.
TEST(GroupPages, LargeGroupsContinueOnNumberedPages) {
  ScopedTimeZone tz("CST-8");
  struct Case {
    int n;
    int pages;
  } cases[] = {{kPhotosPerGroupPage, 1}, {kPhotosPerGroupPage + 1, 2}, {2 * kPhotosPerGroupPage, 2}};
  for (const Case& c : cases) {
    AlbumFixture f;
    addDays(f, 1600, 2010, true);
    for (int i = 0; i < c.n; ++i) {  // 90 a month from January
      f.add("/p", format("2020/p%04d.jpg", i), localTime(2020, 1 + i / 90, 1 + i % 28, 8, i % 60))->Thumb = "thumbs/t.jpg";
    }
    f.build("/p", "/o");
    const Group* g = f.album->YearGroups.front();
    ASSERT_EQ(g->ID, "year-2020");
    const std::vector<PageFile> pages = groupPages(*f.album);
    std::string all;
    for (int k = 1; k <= c.pages + 1; ++k) {
      const PageFile* pf = pageAt(pages, "groups/" + groupPageName(g->ID, k));
      if (k > c.pages) {
        EXPECT_EQ(pf, nullptr) << c.n << " page " << k;
        continue;
      }
      ASSERT_NE(pf, nullptr) << c.n << " page " << k;
      const std::string& b = pf->bytes;
      all += b;
      const size_t want = k < c.pages ? kPhotosPerGroupPage : c.n - (c.pages - 1) * kPhotosPerGroupPage;
      EXPECT_EQ(cellsIn(b), want) << c.n << " page " << k;
      EXPECT_EQ(countOf(b, "<a href=\"../recollect.html#year-2020\" class=\"tab\">返回相册</a>"), c.pages > 1 ? 2u : 1u);
      EXPECT_EQ(b.find("<a href=\"" + groupPageName(g->ID, k - 1) + "\" class=\"tab\">上一页</a>") != std::string::npos,
                k > 1);
      EXPECT_EQ(b.find("<a href=\"" + groupPageName(g->ID, k + 1) + "\" class=\"tab\">下一页</a>") != std::string::npos,
                k < c.pages);
      EXPECT_EQ(b.find(format("第 %d / %d 页", k, c.pages)) != std::string::npos, c.pages > 1);
      EXPECT_NE(b.find("<div class=\"gblock y2020\" id=\"year-2020\">\n<h2 class=\"gt\">2020 年 <span class=\"cnt\">" +
                       escaped(g->Sub) + "</span></h2>\n<h3 class=\"mt\">"),
                std::string::npos);
    }
    for (const Photo* ph : g->Photos) EXPECT_EQ(countOf(all, "\"../" + photoPageRelName(*ph) + "\""), 1u) << ph->Index;
    // A month cut by the page break is headed on both pages with its whole count.
    const int june = std::min(c.n, 540) - 450;  // photos 450 to 539
    EXPECT_EQ(countOf(all, format("<h3 class=\"mt\">6 月 <span class=\"cnt\">%d 张</span></h3>", june)),
              c.n > kPhotosPerGroupPage ? 2u : 1u)
        << c.n;
    EXPECT_EQ(countOf(all, "<h3 class=\"mt\">"), static_cast<size_t>((c.n + 89) / 90 + (c.n > kPhotosPerGroupPage)));
  }
}

TEST(GroupPages, PagesShareTheStyleSheetAndHeaderAndReachPhotosFromBelow) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f;
  addDays(f, 1600, 2010, false);
  Photo* p = f.add("/p", "2024/春节 a#1.jpg", localTime(2024, 2, 10, 9, 0));
  f.place(p, "北京", "c2", 39.9042, 116.4074);
  p->Thumb = "thumbs/thumb_1601.jpg";
  f.build("/p", "/o");
  ASSERT_EQ(f.album->LocGroups.size(), 1u);
  ASSERT_EQ(f.album->FestGroups.size(), 1u);
  const std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00");
  const std::vector<PageFile> pages = groupPages(*f.album);
  // 2024, 2010 to 2014 (each a page of its own; a day a photo), the place and the festival.
  std::vector<std::string> paths;
  for (const PageFile& pf : pages) paths.push_back(pf.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"groups/year-2024.html", "groups/year-2014.html", "groups/year-2013.html",
                                             "groups/year-2012.html", "groups/year-2011.html", "groups/year-2010.html",
                                             "groups/loc-c2.html", "groups/fest-chunjie-2024.html"}));
  const std::string head = page.substr(0, page.find("<div id=\"nav\">"));
  const PageFile* loc = pageAt(pages, "groups/loc-c2.html");
  ASSERT_NE(loc, nullptr);
  std::string want = head;
  want.replace(want.find("<title>Orlavo · 回忆相册</title>"), std::string("<title>Orlavo · 回忆相册</title>").size(),
               "<title>Orlavo · 回忆相册 · 北京</title>");
  EXPECT_TRUE(startsWith(loc->bytes, want));
  // Links to the photo's page and the thumbnail start one folder up.
  EXPECT_NE(loc->bytes.find("<a href=\"../" + photoPageRelName(*p) + "\" target=\"orlavo-photo\""), std::string::npos);
  EXPECT_NE(loc->bytes.find("<img src=\"../thumbs/thumb_1601.jpg\""), std::string::npos);
  EXPECT_EQ(loc->bytes.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"groups/loc-c2.html\">查看这一组全部 1 张照片</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"groups/fest-chunjie-2024.html\">查看这一组全部 1 张照片</a>"), std::string::npos);
}

TEST(GroupPages, NamesAreSafeAndNeverShared) {
  struct Case {
    std::string id;
    int page;
    const char* want;
  } cases[] = {
      {"year-2015", 1, "year-2015.html"},
      {"year-2015", 2, "year-2015_p2.html"},
      {"loc-g_49_00__2_50-2", 1, "loc-g__49__00____2__50-2.html"},
      {"fest-chunjie-2024", 12, "fest-chunjie-2024_p12.html"},
      {"Loc-上海", 1, "_4coc-_e4_b8_8a_e6_b5_b7.html"},
      {"a.b/c\\d", 1, "a_2eb_2fc_5cd.html"},
      {"", 1, "_x.html"},
      {"", 2, "_x_p2.html"},
      {"con", 1, "co_6e.html"},
      {"nul", 3, "nu_6c_p3.html"},
      {"com1", 1, "com_31.html"},
      {"lpt9", 1, "lpt_39.html"},
      {"com0", 1, "com0.html"},
      {"conx", 1, "conx.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(groupPageName(c.id, c.page), c.want) << c.id << " " << c.page;
    EXPECT_TRUE(isGroupPageName(c.want)) << c.want;
  }
  // IDs that a careless mapping would give the same name.
  const std::string ids[] = {"", "_", "x", "_x", "__", "a_b", "a__b", "a-b", "a_5fb", "p2", "_p2", "a_p2", "a", "A",
                             "a_41", "con", "co_6e", "co", "year-2015-2", "year-2015_p2", std::string("\0", 1)};
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    for (int page = 1; page <= 3; ++page) {
      const std::string name = groupPageName(id, page);
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_"), name.size() - 5) << name;
      EXPECT_TRUE(isGroupPageName(name)) << name;
      names.push_back(name);
    }
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Names no ID gives: other files of the folder, which are never removed.
  for (const char* other : {"notes.txt", "Year-2015.html", "year-2015.htm", "year-2015_p1.html", "year-2015_p02.html",
                            "a_61.html", "a_4.html", "a_zz.html", "a_p.html", ".html", "_x_x.html", "year-2015.html.tmp",
                            "index.html~"}) {
    EXPECT_FALSE(isGroupPageName(other)) << other;
  }
}

TEST(GroupPages, NeverMoreThanFortyOriginalsOnAPage) {
  ScopedTimeZone tz("CST-8");
  // A photo without thumbnail past the cap: its caption, linking to the photo.
  {
    Album album;
    album.OutDir = "/o";
    Photo p;
    p.AbsPath = "/o/a b.jpg";
    p.TakenAt = localTime(2015, 3, 7, 14, 5);
    p.Index = 1;
    pageCells cells;
    cells.originalsLeft = 0;
    std::string buf;
    renderPhotoCell(buf, album, p, kYearView, &cells);
    EXPECT_EQ(buf, "<td class=\"ph\" id=\"p000000000001\"><div class=\"cap\"><a href=\"photos/0/p000000000001.html\" "
                   "target=\"orlavo-photo\" title=\"2015-03-07 14:05\">03-07 14:05</a></div></td>\n");
    cells.photoPages = false;
    buf.clear();
    renderPhotoCell(buf, album, p, kYearView, &cells);
    EXPECT_EQ(buf, "<td class=\"ph\"><div class=\"cap\"><a href=\"a%20b.jpg\" target=\"_blank\" title=\"2015-03-07 14:05\">"
                   "03-07 14:05</a></div></td>\n");
    p.Thumb = "thumbs/thumb_0001.jpg";  // a thumbnail is always shown
    buf.clear();
    renderPhotoCell(buf, album, p, kYearView, &cells);
    EXPECT_NE(buf.find("<img src=\"thumbs/thumb_0001.jpg\""), std::string::npos);
    EXPECT_EQ(cells.originalsLeft, 0);
  }
  // Small albums: year, place and festival views of one page share the cap,
  // thumbnails do not count. Large ones: each group page has a cap of its own.
  struct Case {
    int photos;        // without thumbnail, every fourth with a place
    int withThumb;     // and these with one
    size_t originals;  // most full-size images asked for by a page
    size_t captions;   // most caption-only cells on a page
  } cases[] = {
      {40, 0, 40, 10},     // 10 place cells past the cap
      {30, 0, 38, 0},      // 30 + 8 places
      {32, 20, 40, 0},     // 32 + 8 places = 40
      {41, 5, 40, 12},     // 41 + 11 places
      {1600, 0, 40, 360},  // the place group's page: 400 photos
  };
  for (const Case& c : cases) {
    AlbumFixture f;
    for (int i = 0; i < c.photos + c.withThumb; ++i) {
      Photo* p = f.add("/p", format("d%04d.jpg", i), localTime(2010, 3, 1 + i, 12, 0));
      if (i >= c.photos) p->Thumb = "thumbs/t.jpg";
      if (i < c.photos && i % 4 == 0) f.place(p, "北京", "c2", 39.9042, 116.4074);
    }
    f.build("/p", "/o");
    std::vector<std::string> pages = {recollectHTMLText(*f.album, "2024-02-10 08:00")};
    for (const PageFile& pf : groupPages(*f.album)) pages.push_back(pf.bytes);
    size_t most = 0, captions = 0;
    for (const std::string& b : pages) {
      const size_t originals = countOf(b, "<img src=\"") - countOf(b, "<img src=\"thumbs/") - countOf(b, "<img src=\"../thumbs/");
      EXPECT_LE(originals, static_cast<size_t>(kOriginalsPerPage));
      most = std::max(most, originals);
      captions = std::max(captions, countOf(b, "><div class=\"cap\"><a"));
    }
    EXPECT_EQ(most, c.originals) << c.photos;
    EXPECT_EQ(captions, c.captions) << c.photos;
  }
}

}  // namespace
