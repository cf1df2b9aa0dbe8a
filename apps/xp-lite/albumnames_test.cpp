#include "albumnames.h"

#include <gtest/gtest.h>

#include <string>

#include "photo.h"

namespace {

// Each maker's names are recognised, and only in the spelling it gives.
TEST(AlbumNames, RecognisersTakeOnlyTheExactSpellingTheMakersGive) {
  // Past 9999, in the folder of each ten thousand.
  struct Named {
    int n;
    const char *thumb, *thumbRel, *viewRel, *shard, *stage, *parked;
  };
  const Named named[] = {
      {1, "thumb_0001.jpg", "thumbs/thumb_0001.jpg", "thumbs/view_0001.jpg", "", "Orlavo.stage-1", "Orlavo.old-1"},
      {7, "thumb_0007.jpg", "thumbs/thumb_0007.jpg", "thumbs/view_0007.jpg", "", "Orlavo.stage-7", "Orlavo.old-7"},
      {9999, "thumb_9999.jpg", "thumbs/thumb_9999.jpg", "thumbs/view_9999.jpg", "", "Orlavo.stage-9999",
       "Orlavo.old-9999"},
      {10000, "thumb_10000.jpg", "thumbs/1/thumb_10000.jpg", "thumbs/1/view_10000.jpg", "1", "Orlavo.stage-10000",
       "Orlavo.old-10000"},
      {29999, "thumb_29999.jpg", "thumbs/2/thumb_29999.jpg", "thumbs/2/view_29999.jpg", "2", "Orlavo.stage-29999",
       "Orlavo.old-29999"},
      {123456, "thumb_123456.jpg", "thumbs/12/thumb_123456.jpg", "thumbs/12/view_123456.jpg", "12",
       "Orlavo.stage-123456", "Orlavo.old-123456"},
  };
  for (const Named& c : named) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(thumbFileName(c.n), c.thumb);
    EXPECT_EQ(thumbRelName(c.n), c.thumbRel);
    EXPECT_EQ(viewRelName(c.n), c.viewRel);
    EXPECT_TRUE(isThumbFileName(c.thumb));
    const std::string view = c.viewRel;
    EXPECT_TRUE(isViewFileName(view.substr(view.rfind('/') + 1)));
    if (*c.shard) {
      EXPECT_TRUE(isThumbShardName(c.shard));
    }
    EXPECT_EQ(numberedName(kStagePrefix, c.n), c.stage);
    EXPECT_EQ(numberedName(kParkedPrefix, c.n), c.parked);
    EXPECT_EQ(numberOfName(c.stage, kStagePrefix), c.n);
    EXPECT_EQ(numberOfName(c.parked, kParkedPrefix), c.n);
  }
  for (const char* notShard : {"0", "01", "a", "", "1234567"}) EXPECT_FALSE(isThumbShardName(notShard)) << notShard;
  EXPECT_EQ(numberedName(kStagePrefix, 3), "Orlavo.stage-3");
  struct Case {
    const char* name;
    bool thumb, view, ownInThumbs;
  };
  const Case cases[] = {
      {"thumb_0007.jpg", true, false, true},
      {"thumb_12345.jpg", true, false, true},
      {"thumb_7.jpg", false, false, false},
      {"thumb_00007.jpg", false, false, false},
      {"thumb_0007.JPG", false, false, false},
      {"thumb_-007.jpg", false, false, false},
      {"view_0007.jpg", false, true, true},
      {"view_7.jpg", false, false, false},
      {".orlavo-thumbs", false, false, true},
      {"thumb_0007.jpg.moving", false, false, true},
      {"..orlavo-thumbs.orlavo-tmp-12-3", false, false, true},
      {".notes.txt.orlavo-tmp-12-3", false, false, false},
      {"Thumbs.db", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isThumbFileName(c.name), c.thumb) << c.name;
    EXPECT_EQ(isViewFileName(c.name), c.view) << c.name;
    EXPECT_EQ(isOwnThumbsEntry(c.name), c.ownInThumbs) << c.name;
  }
  for (const char* other : {"Orlavo.stage-", "Orlavo.stage-03", "Orlavo.stage-0", "Orlavo.stage-x", "Orlavo.stage-1 ",
                            "orlavo.stage-1", "Orlavo.stage-1234567890"}) {
    EXPECT_EQ(numberOfName(other, kStagePrefix), 0) << other;
  }
}

// A photo's pages lie as its thumbnail does, a folder for each ten thousand
// past the first, and only the exact spellings are the program's.
TEST(AlbumNames, PhotoPagesAreShardedAndRecognisedLikeThumbnails) {
  Photo p;
  const struct {
    int index;
    const char *page, *show, *anchor;
  } made[] = {
      {7, "photos/photo_0007.html", "photos/show_0007.html", "p7"},
      {9999, "photos/photo_9999.html", "photos/show_9999.html", "p9999"},
      {12345, "photos/1/photo_12345.html", "photos/1/show_12345.html", "p12345"},
  };
  for (const auto& m : made) {
    p.Index = m.index;
    EXPECT_EQ(photoPageRelName(p), m.page);
    EXPECT_EQ(slideShowRelName(p), m.show);
    EXPECT_EQ(photoAnchor(p), m.anchor);
    const std::string page = photoPageRelName(p), show = slideShowRelName(p);
    EXPECT_TRUE(isOwnPhotosEntry(page.substr(page.rfind('/') + 1))) << page;
    EXPECT_TRUE(isOwnPhotosEntry(show.substr(show.rfind('/') + 1))) << show;
  }
  const struct {
    const char* name;
    bool page, show, own;
  } cases[] = {
      {"photo_0007.html", true, false, true},    {"show_0007.html", false, true, true},
      {"photo_7.html", false, false, false},     {"show_00007.html", false, false, false},
      {"photo_0007.htm", false, false, false},   {"photo.css", false, false, true},
      {".orlavo-photos", false, false, true},    {".photo_0007.html.orlavo-tmp-9-1", false, false, true},
      {"thumb_0007.jpg", false, false, false},   {"index.html", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPhotoPageFileName(c.name), c.page) << c.name;
    EXPECT_EQ(isSlideShowFileName(c.name), c.show) << c.name;
    EXPECT_EQ(isOwnPhotosEntry(c.name), c.own) << c.name;
  }
}

TEST(AlbumNames, TemporaryNamesHaveOneShape) {
  const std::string made = temporaryName("recollect.html", 4321, 17);
  EXPECT_EQ(made, ".recollect.html.orlavo-tmp-4321-17");
  std::string target;
  ASSERT_TRUE(isTemporaryName(made, &target));
  EXPECT_EQ(target, "recollect.html");
  for (const char* other : {".x.orlavo-tmp-1", ".recollect.html.orlavo-tmp-1-", ".recollect.html.orlavo-tmp--1",
                            "recollect.html.orlavo-tmp-1-2", ".recollect.html.orlavo-tmp-01-2",
                            ".recollect.html.orlavo-tmp-1-2x", "..orlavo-tmp-1-2"}) {
    EXPECT_FALSE(isTemporaryName(other, &target)) << other;
  }
}

TEST(AlbumNames, TheScanPassesOverTheProgramsFolders) {
  for (const char* name : {"thumbs", "Orlavo.stage-1", "Orlavo.old-2", "Orlavo回忆相册"}) {
    EXPECT_TRUE(isSkippedByScan(name)) << name;
  }
  for (const char* name : {"groups", "Thumbs", "2015", "orlavo"}) EXPECT_FALSE(isSkippedByScan(name)) << name;
}

}  // namespace
