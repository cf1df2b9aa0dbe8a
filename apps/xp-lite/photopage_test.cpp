#include "photopage.h"

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "albumnames.h"
#include "albumstate.h"
#include "platform.h"
#include "testalbum.h"
#include "testkit.h"
#include "text.h"

namespace {

// A photo of 4000 x 3000 with a thumbnail, stored upright.
Photo basePhoto(int index) {
  Photo p;
  p.Index = index;
  p.Name = "a.jpg";
  p.RelPath = "2019/a.jpg";
  p.AbsPath = "/p/2019/a.jpg";
  p.TakenAt = localTime(2019, 6, 15, 12, 0);
  p.TakenSource = "exif";
  p.Camera = "未知机型";
  p.Width = 4000;
  p.Height = 3000;
  p.Thumb = "thumbs/thumb_0007.jpg";
  return p;
}

// The cases of a page that matter, each with what its page must and must not hold.
TEST(PhotoPage, TableOfCases) {
  ScopedTimeZone tz("CST-8");
  Album album;
  album.OutDir = "/o";
  const Photo six = basePhoto(6), eight = basePhoto(8);
  struct Case {
    const char* name;
    std::function<void(Photo&, PhotoPlace&)> setup;
    bool slide;
    std::vector<std::string> want, never;
  } cases[] = {
      {"a turned photo shows its upright view, fitted into the box",
       [](Photo& p, PhotoPlace&) {
         p.Orientation = 6;
         p.Width = 3000, p.Height = 4000;
         p.View = "thumbs/view_0007.jpg";
         p.ViewWidth = 960, p.ViewHeight = 1280;
       },
       false,
       {"<a href=\"p000000000008.html\"><img src=\"../../thumbs/view_0007.jpg\" width=\"390\" height=\"520\" alt=\"\"></a>",
        "<a href=\"../../../p/2019/a.jpg\" target=\"orlavo-original\">原图</a>"},
       {"thumb_0007"}},
      {"a photo without a view shows its original",
       [](Photo&, PhotoPlace&) {}, false,
       {"<img src=\"../../../p/2019/a.jpg\" width=\"693\" height=\"520\" alt=\"\">"}, {"view_"}},
      {"a small picture is never enlarged", [](Photo& p, PhotoPlace&) { p.Width = 320, p.Height = 240; }, false,
       {"<img src=\"../../../p/2019/a.jpg\" width=\"320\" height=\"240\" alt=\"\">"}, {}},
      {"-nothumbs: an original stored on its side gets its stored box, the shorter side only",
       [](Photo& p, PhotoPlace&) {
         p.Thumb.clear();
         p.Orientation = 6;
         p.Width = 3000, p.Height = 4000;
       },
       false, {"<img src=\"../../../p/2019/a.jpg\" height=\"520\" alt=\"\">"}, {"width="}},
      {"an unknown size gives no box", [](Photo& p, PhotoPlace&) { p.Width = p.Height = 0; }, false,
       {"<img src=\"../../../p/2019/a.jpg\" alt=\"\">"}, {"width=", "height="}},
      {"the first photo has no 上一张",
       [](Photo&, PhotoPlace& place) { place.before = nullptr; }, false,
       {"<span class=\"off\">上一张</span><a href=\"p000000000008.html\">下一张</a>"}, {"p000000000006"}},
      {"the last photo has no 下一张, and its picture leads back",
       [](Photo&, PhotoPlace& place) { place.after = nullptr; }, false,
       {"<a href=\"p000000000006.html\">上一张</a><span class=\"off\">下一张</span>",
        "<div id=\"pic\"><a href=\"../../recollect.html#p000000000007\"><img"},
       {"p000000000008"}},
      {"no place and no festival: the date and the camera alone",
       [](Photo& p, PhotoPlace&) { p.Camera = "Canon EOS"; }, false,
       {"<p id=\"info\">2019 年 6 月 15 日 12:00 · Canon EOS<br>a.jpg · 2019</p>"}, {}},
      {"place, festival and camera",
       [](Photo& p, PhotoPlace& place) {
         p.Location = "北京";
         p.Camera = "Canon EOS";
         place.festival = "2019 年 端午节";
       },
       false, {"<p id=\"info\">2019 年 6 月 15 日 12:00 · 北京 · 2019 年 端午节 · Canon EOS<br>"}, {}},
      {"a date from the file's time is marked as a guess", [](Photo& p, PhotoPlace&) { p.TakenSource = "mtime"; },
       false, {"<p id=\"info\">2019 年 6 月 15 日 12:00（按文件时间推测）<br>"}, {}},
      {"a date from the folder's name is not",
       [](Photo& p, PhotoPlace&) { p.TakenSource = "dirname"; }, false, {}, {"推测"}},
      {"names with # % & blanks and Chinese",
       [](Photo& p, PhotoPlace&) {
         p.Name = "六月 a#1 %&.jpg";
         p.RelPath = "2019/端午 & 家/" + p.Name;
         p.AbsPath = "/p/" + p.RelPath;
       },
       false,
       {"<title>六月 a#1 %&amp;.jpg · 2019 年 6 月 15 日 12:00</title>",
        "<a href=\"../../../p/2019/端午%20%26%20家/六月%20a%231%20%25%26.jpg\" target=\"orlavo-original\">原图</a>",
        "<br>六月 a#1 %&amp;.jpg · 2019/端午 &amp; 家</p>"},
       {"%&.jpg\""}},
      {"a file that is no picture has no image",
       [](Photo& p, PhotoPlace&) {
         p.NoPicture = true;
         p.Thumb.clear();
       },
       false, {"<div id=\"pic\"><p>这个文件不是能显示的照片。</p></div>", ">原图</a>"}, {"<img"}},
      {"a photo of a key in another folder links its neighbours and the sheet from its own",
       [](Photo& p, PhotoPlace&) { p.Key = 0x3fa9c01b2d4eull; }, false,
       {"href=\"../photo.css\"", "<a href=\"../0/p000000000006.html\">上一张</a>", "<a href=\"s3fa9c01b2d4e.html\">播放</a>",
        "<a href=\"../../recollect.html#p3fa9c01b2d4e\">返回相册</a>", "<a href=\"../../../p/2019/a.jpg\""},
       {}},
      {"a slide moves on by itself and stops back to the photo's page",
       [](Photo&, PhotoPlace&) {}, true,
       {"<meta http-equiv=\"refresh\" content=\"5;url=s000000000008.html\">",
        "<div id=\"bar\"><a href=\"p000000000007.html\">停止</a><span>2019 年 6 月 · 第 3 / 12 张</span></div>",
        "<a href=\"s000000000008.html\"><img"},
       {"上一张", "下一张", "播放", "原图"}},
      {"the last slide stops on its photo",
       [](Photo&, PhotoPlace& place) { place.after = nullptr; }, true,
       {"第 3 / 12 张 · 播放完毕", "<a href=\"p000000000007.html\"><img"}, {"refresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photo p = basePhoto(7);
    PhotoPlace place;
    place.photo = &p;
    place.before = &six;
    place.after = &eight;
    place.inMonth = 3;
    place.monthCount = 12;
    c.setup(p, place);
    place.back = "recollect.html#" + photoAnchor(p);
    PhotoURLs urls(album);
    std::string page;
    renderPhotoPage(page, place, c.slide, urls);
    for (const std::string& w : c.want) EXPECT_NE(page.find(w), std::string::npos) << w << "\n" << page;
    for (const std::string& n : c.never) EXPECT_EQ(page.find(n), std::string::npos) << n << "\n" << page;
    // Every page: no script, its place in its month, the shared sheet, a few hundred bytes.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("onclick"), std::string::npos);
    EXPECT_NE(page.find("<span>2019 年 6 月 · 第 3 / 12 张"), std::string::npos);
    EXPECT_TRUE(startsWith(page, "\xEF\xBB\xBF<!DOCTYPE html>\n"));
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_LT(page.size(), 1024u);
    if (!c.slide) {
      EXPECT_NE(page.find(">返回相册</a>"), std::string::npos);
      EXPECT_NE(page.find(">播放</a>"), std::string::npos);
    }
  }
}

// The sheet scales smoothly in IE8 and guards the box of a picture of unknown size.
TEST(PhotoPage, StyleSheet) {
  const std::string sheet = photoSheetText();
  EXPECT_NE(sheet.find("-ms-interpolation-mode: bicubic"), std::string::npos);
  EXPECT_NE(sheet.find(format("max-width: %dpx; max-height: %dpx", kPhotoBoxWidth, kPhotoBoxHeight)), std::string::npos);
  EXPECT_LE(kPhotoBoxWidth, 960);
  EXPECT_LE(kPhotoBoxHeight, 600);
}

// The anchors of the year view's cells, in the page's order.
std::vector<std::string> yearCellAnchors(const std::string& page) {
  std::vector<std::string> out;
  const std::regex id("<td class=\"ph\" id=\"(p[0-9a-f]{12})\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The sequence is the year view's, across its groups; each photo knows its
// place in its month and its festival.
TEST(PhotoPage, PlacesFollowTheYearViewAcrossTheAlbum) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f(640, 480);
  f.add("/p", "a.jpg", localTime(2023, 3, 2, 9, 0));
  f.add("/p", "b.jpg", localTime(2024, 2, 10, 9, 0));  // 春节 2024
  f.add("/p", "c.jpg", localTime(2023, 3, 1, 9, 0));
  f.add("/p", "d.jpg", localTime(2023, 5, 20, 9, 0));
  f.add("/p", "e.jpg", localTime(2024, 2, 11, 9, 0));
  f.build("/p", "/o");
  const std::vector<PhotoPlace> places = photoPlaces(*f.album, true);
  const std::string page = recollectHTMLText(*f.album, "2024-02-10 08:00");
  std::vector<std::string> order;
  for (const PhotoPlace& pl : places) order.push_back(photoAnchor(*pl.photo));
  EXPECT_EQ(order, yearCellAnchors(page));
  ASSERT_EQ(places.size(), 5u);
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].before, i == 0 ? nullptr : places[i - 1].photo);
    EXPECT_EQ(places[i].after, i + 1 == places.size() ? nullptr : places[i + 1].photo);
    EXPECT_EQ(places[i].back, "recollect.html#" + photoAnchor(*places[i].photo));
  }
  std::map<std::string, std::string> where;
  for (const PhotoPlace& pl : places) {
    where[pl.photo->Name] = format("%d/%d %s", pl.inMonth, pl.monthCount, pl.festival.c_str());
  }
  EXPECT_EQ(where["c.jpg"], "1/2 ");
  EXPECT_EQ(where["a.jpg"], "2/2 ");
  EXPECT_EQ(where["d.jpg"], "1/1 ");
  EXPECT_EQ(where["b.jpg"], "1/2 2024 年 春节");
}

// In a large album a photo's way back is the group page that shows its cell.
TEST(PhotoPage, ALargeAlbumLeadsBackToTheGroupPageOfThePhoto) {
  ScopedTimeZone tz("CST-8");
  AlbumFixture f(640, 480);
  for (int i = 0; i < kGroupPagesAbove + 1; ++i) f.add("/p", format("d%04d.jpg", i), localTime(2010, 1, 1 + i % 28, 0, 0) );
  f.build("/p", "/o");
  const std::vector<PhotoPlace> places = photoPlaces(*f.album, true);
  ASSERT_EQ(places.size(), static_cast<size_t>(kGroupPagesAbove + 1));
  std::map<std::string, std::string> cellPage;  // anchor -> the group page with its cell
  renderGroupPages(*f.album, [&](const PageFile& pf) {
    if (startsWith(pf.path, "groups/year-")) {
      for (const std::string& a : yearCellAnchors(pf.bytes)) cellPage[a] = pf.path;
    }
    return Status::ok();
  });
  for (const PhotoPlace& pl : places) {
    const std::string anchor = photoAnchor(*pl.photo);
    EXPECT_EQ(pl.back, cellPage[anchor] + "#" + anchor);
  }
  EXPECT_EQ(places[kPhotosPerGroupPage].back.substr(0, 25), "groups/year-2010_p2.html#");
  // Without group pages (the output folder cannot hold them) the page shows every cell.
  EXPECT_EQ(photoPlaces(*f.album, false)[kPhotosPerGroupPage].back, "recollect.html#" + photoAnchor(*places[kPhotosPerGroupPage].photo));
}

// The photo pages as the stage writes them, one run after another into one
// output folder: what is in photos/ afterwards, by path.
struct Runs {
  TempFolder t;
  std::string out = t.mkdir("album");

  PhotoPagesReport run(const Album& album) {
    AlbumStage stage;
    EXPECT_TRUE(stage.open(out, false).isOk());
    PhotoPagesReport report;
    Status st = stagePhotoPages(album, true, stage, &report);
    EXPECT_TRUE(st.isOk()) << st.text();
    st = stage.commit();
    EXPECT_TRUE(st.isOk()) << st.text();
    return report;
  }
  // Every page the album has, by path, and how many of them the folder does not hold so.
  std::map<std::string, std::string> pagesOf(const Album& album, int* differing = nullptr) {
    std::map<std::string, std::string> pages;
    renderPhotoPages(album, true, [&](const PageFile& pf) {
      pages[pf.path] = pf.bytes;
      return Status::ok();
    });
    if (differing) {
      *differing = 0;
      for (const auto& p : pages) *differing += contentOf(platform::joinRelative(out, p.first)) != p.second;
    }
    return pages;
  }
};

// An unchanged re-run writes, links and moves no photo page; a photo added
// writes only the pages whose bytes change, and takes the others over.
TEST(PhotoPage, ReRunsWriteOnlyThePagesWhoseBytesChange) {
  ScopedTimeZone tz("CST-8");
  Runs r;
  AlbumFixture f(640, 480);
  // Three months of four photos each.
  for (int i = 0; i < 12; ++i) f.add(r.t.path(), format("p%02d.jpg", i), localTime(2020, 1 + i / 4, 1 + i % 4, 9, 0));
  f.build(r.t.path(), r.out);
  const size_t files = 2 * 12 + 1;
  PhotoPagesReport first = r.run(*f.album);
  EXPECT_EQ(first.written, static_cast<int>(files));
  EXPECT_EQ(first.taken, 0);
  int differing = -1;
  EXPECT_EQ(r.pagesOf(*f.album, &differing).size(), files);
  EXPECT_EQ(differing, 0);
  const std::string page = platform::joinRelative(r.out, photoPageRelName(*f.photos[4]));
#ifndef _WIN32
  struct stat before {};
  ASSERT_EQ(stat(page.c_str(), &before), 0);
#endif

  PhotoPagesReport again = r.run(*f.album);
  EXPECT_TRUE(again.keptFolder);
  EXPECT_EQ(again.written, 0);
  EXPECT_EQ(again.taken, 0);
#ifndef _WIN32
  struct stat after {};
  ASSERT_EQ(stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the very file the first run wrote
#endif
  EXPECT_TRUE(exists(platform::joinRelative(r.out, "photos/.orlavo-photos")));

  // A photo of February, last in the scan: the pages of February (their
  // count), those of its neighbours (their links) and its own change.
  f.add(r.t.path(), "z.jpg", localTime(2020, 2, 2, 12, 0));
  f.build(r.t.path(), r.out);
  r.pagesOf(*f.album, &differing);
  EXPECT_GT(differing, 2);
  EXPECT_LT(differing, static_cast<int>(files) - 10);
  PhotoPagesReport added = r.run(*f.album);
  EXPECT_FALSE(added.keptFolder);
  EXPECT_EQ(added.written, differing);
  EXPECT_EQ(added.taken, static_cast<int>(files) + 2 - differing);
  r.pagesOf(*f.album, &differing);
  EXPECT_EQ(differing, 0);

  // A photo gone takes its pages along.
  const std::string goneRel = photoPageRelName(*f.photos.back()), goneShow = slideShowRelName(*f.photos.back());
  f.photos.pop_back();
  f.build(r.t.path(), r.out);
  r.run(*f.album);
  EXPECT_FALSE(exists(platform::joinRelative(r.out, goneRel)));
  EXPECT_FALSE(exists(platform::joinRelative(r.out, goneShow)));
  r.pagesOf(*f.album, &differing);
  EXPECT_EQ(differing, 0);
}

// Every file below dir by its path there ('/' between folders), with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    std::string rel = e.path.substr(dir.size() + 1);
    for (char& c : rel) {
      if (c == platform::kSeparator) c = '/';
    }
    if (!e.isDir) files[rel] = contentOf(e.path);
    return platform::WalkAction::Continue;
  });
  return files;
}

// Twenty-four photos over six months, their album written twice (the
// second time nothing changes), then the last photo gone and one added in
// February.
struct TouchedRun {
  Runs r;
  AlbumFixture f{640, 480};
  std::map<std::string, std::string> before;  // outDir/photos of the unchanged album
  TouchedRun() {
    for (int i = 0; i < 24; ++i) f.add(r.t.path(), format("p%02d.jpg", i), localTime(2020, 1 + i / 4, 1 + i % 4, 9, 0));
    f.build(r.t.path(), r.out);
    r.run(*f.album);
    r.run(*f.album);
    before = filesBelow(platform::joinPath(r.out, "photos"));
    f.photos.pop_back();
    // A key of its own, as a run gives a new photo: no name of the one gone.
    f.add(r.t.path(), "z.jpg", localTime(2020, 2, 2, 12, 0))->Key = 0x7a7a;
    f.build(r.t.path(), r.out);
  }
  // The names below photos whose bytes the new album changes (or adds).
  std::set<std::string> changed() {
    std::set<std::string> out;
    for (const auto& p : r.pagesOf(*f.album)) {
      auto was = before.find(p.first.substr(7));
      if (was == before.end() || was->second != p.second) out.insert(p.first.substr(7));
    }
    return out;
  }
  // Those of them the old album has too.
  std::set<std::string> replaced() {
    std::set<std::string> out;
    for (const std::string& rel : changed()) {
      if (before.count(rel)) out.insert(rel);
    }
    return out;
  }
};

// A re-run after a photo is added and one removed makes and moves only the
// pages whose bytes change, links and copies none, and removes, after the
// switch, only the old files of those pages and the pages of the photo gone.
TEST(PhotoPage, AReRunMovesOnlyThePagesWhoseBytesChange) {
  ScopedTimeZone tz("CST-8");
  TouchedRun c;
  const std::set<std::string> changed = c.changed(), replaced = c.replaced();
  std::set<std::string> gone;  // names below photos
  const std::map<std::string, std::string> pages = c.r.pagesOf(*c.f.album);
  for (const auto& b : c.before) {
    if (b.first != kPhotosMarkName && pages.count("photos/" + b.first) == 0) gone.insert(b.first);
  }
  ASSERT_EQ(gone.size(), 2u);
  ASSERT_GT(changed.size(), 2u);
  ASSERT_LT(changed.size() + 10, pages.size());
  ASSERT_FALSE(replaced.empty());

  // Each operation on a page's name, by its name below photos.
  std::vector<std::pair<platform::FileOp, std::string>> ops;
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
    std::string p = path;
    for (char& ch : p) {
      if (ch == platform::kSeparator) ch = '/';
    }
    const size_t at = p.rfind("/photos/");
    const std::string name = platform::baseName(p);
    if (at != std::string::npos && isOwnPhotosEntry(name) && name.find(kPhotosMarkName) == std::string::npos) {
      ops.push_back({op, p.substr(at + 8)});
    }
  });
  const PhotoPagesReport report = c.r.run(*c.f.album);
  platform::setFileOpObserver(nullptr);
  EXPECT_EQ(report.written, static_cast<int>(changed.size()));
  EXPECT_EQ(report.taken, static_cast<int>(pages.size() - changed.size()));

  std::set<std::string> created, moved, linked, removed;
  size_t lastMove = 0, firstRemoval = ops.size();
  for (size_t k = 0; k < ops.size(); ++k) {
    const std::string& rel = ops[k].second;
    switch (ops[k].first) {
      case platform::FileOp::Create: created.insert(rel); break;
      case platform::FileOp::Link: linked.insert(rel); break;
      case platform::FileOp::Rename: moved.insert(rel), lastMove = k; break;
      case platform::FileOp::Remove: removed.insert(rel), firstRemoval = std::min(firstRemoval, k); break;
      default: break;
    }
  }
  EXPECT_EQ(created, changed);
  EXPECT_EQ(linked, std::set<std::string>());
  // The renames: the changed pages moved in, their old files parked.
  EXPECT_EQ(moved, changed);
  std::set<std::string> wantRemoved = gone;
  wantRemoved.insert(replaced.begin(), replaced.end());
  EXPECT_EQ(removed, wantRemoved);
  EXPECT_GT(firstRemoval, lastMove);
  int differing = -1;
  c.r.pagesOf(*c.f.album, &differing);
  EXPECT_EQ(differing, 0);
  for (const std::string& rel : gone) EXPECT_FALSE(exists(platform::joinRelative(c.r.out, "photos/" + rel))) << rel;
}

// A switch that cannot be made (a file held open) at any of its renames
// leaves the old photo pages whole, and nothing of the stage.
TEST(PhotoPage, ASwitchThatFailsLeavesTheOldPhotoPagesWhole) {
  ScopedTimeZone tz("CST-8");
  TouchedRun c;
  const std::map<std::string, std::string> album = filesBelow(c.r.out);
  for (int64_t at = 1;; ++at) {
    SCOPED_TRACE(at);
    AlbumStage stage;
    ASSERT_TRUE(stage.open(c.r.out, false).isOk());
    PhotoPagesReport report;
    ASSERT_TRUE(stagePhotoPages(*c.f.album, true, stage, &report).isOk());
    ASSERT_FALSE(report.keptFolder);
    platform::FaultPlan plan;
    plan.mode = platform::FaultPlan::Hold;
    plan.at = at;
    plan.kind = "rename";
    platform::setFaultPlan(plan);
    const Status st = stage.commit();
    platform::setFaultPlan({});
    if (st.isOk()) {
      // The mark's and the record's, then each new page and each old one
      // parked, then the old mark parked and the new one moved in.
      EXPECT_EQ(at - 1, static_cast<int64_t>(2 + c.changed().size() + c.replaced().size() + 2));
      break;
    }
    const std::map<std::string, std::string> now = filesBelow(c.r.out);
    EXPECT_EQ(now, album);
    for (const auto& f : now) EXPECT_EQ(album.count(f.first), 1u) << f.first;
    for (const auto& f : album) EXPECT_EQ(now.count(f.first) ? now.at(f.first) : "", f.second) << f.first;
    EXPECT_EQ(filesBelow(platform::joinPath(c.r.out, "photos")), c.before);
  }
  int differing = -1;
  c.r.pagesOf(*c.f.album, &differing);
  EXPECT_EQ(differing, 0);
}

// A file or a link where a folder of the pages' first digits goes is never
// written through nor moved aside: the switch stops before its first rename,
// the output folder as it was.
TEST(PhotoPage, AFileOrLinkWhereAFolderOfPagesGoesStopsTheSwitch) {
  ScopedTimeZone tz("CST-8");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link);
#ifdef _WIN32
    if (link) continue;
#endif
    TouchedRun c;
    const std::string shard = platform::joinRelative(c.r.out, "photos/0");
    const std::string elsewhere = c.r.t.mkdir("elsewhere");
    ASSERT_TRUE(platform::renamePath(shard, platform::joinPath(elsewhere, "0")).isOk());
#ifndef _WIN32
    if (link) {
      ASSERT_EQ(symlink(platform::joinPath(elsewhere, "0").c_str(), shard.c_str()), 0);
    }
#endif
    if (!link) c.r.t.write("album/photos/0", "the user's");
    const std::map<std::string, std::string> album = filesBelow(c.r.out), theirs = filesBelow(elsewhere);
    AlbumStage stage;
    ASSERT_TRUE(stage.open(c.r.out, false).isOk());
    PhotoPagesReport report;
    ASSERT_TRUE(stagePhotoPages(*c.f.album, true, stage, &report).isOk());
    const Status st = stage.commit();
    EXPECT_FALSE(st.isOk());
    EXPECT_NE(st.text().find(link ? "不是本程序生成的文件夹" : "已有同名的文件"), std::string::npos) << st.text();
    EXPECT_EQ(filesBelow(c.r.out), album);
    EXPECT_EQ(filesBelow(elsewhere), theirs);
  }
}

// A mark that no longer tells the truth keeps nothing: a page gone from
// the folder, or a mark cut short, has the pages written again.
TEST(PhotoPage, AMarkThatDoesNotMatchTheFolderKeepsNothing) {
  ScopedTimeZone tz("CST-8");
  Runs r;
  AlbumFixture f(640, 480);
  for (int i = 0; i < 3; ++i) f.add(r.t.path(), format("p%02d.jpg", i), localTime(2020, 1, 1 + i, 9, 0));
  f.build(r.t.path(), r.out);
  r.run(*f.album);
  ASSERT_TRUE(platform::removeFile(platform::joinRelative(r.out, slideShowRelName(*f.photos[1]))).isOk());
  PhotoPagesReport gone = r.run(*f.album);
  EXPECT_FALSE(gone.keptFolder);
  EXPECT_EQ(gone.written, 1);
  int differing = -1;
  r.pagesOf(*f.album, &differing);
  EXPECT_EQ(differing, 0);

  // A page the album no longer has, listed as the program's: not kept, and gone after.
  const std::string mark = platform::joinRelative(r.out, "photos/.orlavo-photos");
  const std::string extra = "<p>a page of an album before</p>";
  r.t.write("album/photos/photo_0099.html", extra);
  std::string listed = contentOf(mark);
  listed.insert(listed.size() - 4, format("%d %016llx photo_0099.html\n", static_cast<int>(extra.size()),
                                          static_cast<unsigned long long>(thumbHash(extra))));
  ASSERT_TRUE(platform::replaceFile(mark, listed).isOk());
  PhotoPagesReport more = r.run(*f.album);
  EXPECT_FALSE(more.keptFolder);
  EXPECT_EQ(more.written, 0);
  EXPECT_EQ(more.taken, 7);
  EXPECT_FALSE(exists(platform::joinRelative(r.out, "photos/photo_0099.html")));

  const std::string text = contentOf(mark);
  ASSERT_TRUE(platform::replaceFile(mark, text.substr(0, text.size() - 4)).isOk());
  PhotoPagesReport cut = r.run(*f.album);
  EXPECT_FALSE(cut.keptFolder);
  EXPECT_EQ(cut.written, 7);
}

}  // namespace
