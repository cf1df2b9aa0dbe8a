/*
 * Checks the album's names in both directions: each maker's output against a literal spelling,
 * then that output and a set of near misses against the recognisers. The near misses differ from a
 * real name in one respect, such as case, length or a zero, so a recogniser that grows looser
 * fails on a particular row. The tests work on strings alone, share no state and can run in any
 * order.
 */
#include "albumnames.h"

#include <gtest/gtest.h>

#include <string>

#include "photo.h"

namespace {

// Each maker's names are recognised, and only in the spelling it gives.
TEST(AlbumNames, RecognisersTakeOnlyTheExactSpellingTheMakersGive) {
  struct Named {
    uint64_t key;
    const char *thumbRel, *viewRel;
  };
  // The keys cover both ends of the range and a middle one: 1 shows the padding and folder 0,
  // kPictureKeyLimit - 1 the last folder. Key 0 is absent because its name is refused, as a row
  // further down shows.
  const Named named[] = {
      {1, "thumbs/0/t000000000001.jpg", "thumbs/0/v000000000001.jpg"},
      {0x3fa9c01b2d4eull, "thumbs/3/t3fa9c01b2d4e.jpg", "thumbs/3/v3fa9c01b2d4e.jpg"},
      {kPictureKeyLimit - 1, "thumbs/f/tffffffffffff.jpg", "thumbs/f/vffffffffffff.jpg"},
  };
  for (const Named& c : named) {
    // The checks inside the loop carry no message of their own; the trace tells which key failed.
    SCOPED_TRACE(c.thumbRel);
    EXPECT_EQ(thumbRelName(c.key), c.thumbRel);
    EXPECT_EQ(viewRelName(c.key), c.viewRel);
    for (const std::string rel : {c.thumbRel, c.viewRel}) {
      uint64_t key = 0;
      bool view = false;
      // An assertion rather than an expectation: key and view say nothing about a name that was
      // refused. The recogniser takes a bare file name, so the folders are cut off first.
      ASSERT_TRUE(pictureKeyOfName(rel.substr(rel.rfind('/') + 1), &key, &view));
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(view, rel == c.viewRel);
      // "thumbs/" has seven characters, so position 7 is the folder's single digit.
      EXPECT_TRUE(isThumbShardName(rel.substr(7, 1)));
      EXPECT_TRUE(isOwnThumbsEntry(rel.substr(rel.rfind('/') + 1)));
    }
  }
  // Numbers of one to six digits go through maker and parser and must come back unchanged.
  for (int n : {1, 7, 9999, 123456}) {
    EXPECT_EQ(numberOfName(numberedName(kStagePrefix, n), kStagePrefix), n);
    EXPECT_EQ(numberOfName(numberedName(kParkedPrefix, n), kParkedPrefix), n);
  }
  EXPECT_EQ(numberedName(kStagePrefix, 3), "Orlavo.stage-3");
  EXPECT_EQ(numberedName(kParkedPrefix, 12), "Orlavo.old-12");
  // The hex folders, and the numbered ones of earlier versions.
  for (const char* shard : {"0", "9", "a", "f", "1", "12", "123456"}) EXPECT_TRUE(isThumbShardName(shard)) << shard;
  // In turn: a leading zero, a capital, a letter past f, nothing, seven digits where six are the
  // limit, and two hex letters where only one may stand.
  for (const char* notShard : {"01", "A", "g", "", "1234567", "ab"}) EXPECT_FALSE(isThumbShardName(notShard)) << notShard;
  struct Case {
    const char* name;
    bool picture, ownInThumbs;
  };
  // The two flags differ on purpose: a name can belong to the program without holding a key, as
  // "thumb_0007.jpg" does. "thumb_00007.jpg" fails because 7 is padded to four digits, not five,
  // while "thumb_12345.jpg" needs no padding. A temporary name follows its target, so the one for
  // "notes.txt" is the user's.
  const Case cases[] = {
      {"t3fa9c01b2d4e.jpg", true, true},
      {"v3fa9c01b2d4e.jpg", true, true},
      {"t3FA9C01B2D4E.jpg", false, false},
      {"t3fa9c01b2d4.jpg", false, false},
      {"t3fa9c01b2d4e0.jpg", false, false},
      {"t3fa9c01b2d4e.JPG", false, false},
      {"t000000000000.jpg", false, false},
      {"x3fa9c01b2d4e.jpg", false, false},
      {"t3fa9c01b2d4g.jpg", false, false},
      // Earlier versions' numbered pictures: the program's, never a picture of a key.
      {"thumb_0007.jpg", false, true},
      {"thumb_12345.jpg", false, true},
      {"view_0007.jpg", false, true},
      {"thumb_7.jpg", false, false},
      {"thumb_00007.jpg", false, false},
      {".orlavo-thumbs", false, true},
      {"thumb_0007.jpg.moving", false, true},
      {"..orlavo-thumbs.orlavo-tmp-12-3", false, true},
      {".t3fa9c01b2d4e.jpg.orlavo-tmp-12-3", false, true},
      {".notes.txt.orlavo-tmp-12-3", false, false},
      {"Thumbs.db", false, false},
  };
  for (const Case& c : cases) {
    uint64_t key = 0;
    bool view = false;
    EXPECT_EQ(pictureKeyOfName(c.name, &key, &view), c.picture) << c.name;
    EXPECT_EQ(isOwnThumbsEntry(c.name), c.ownInThumbs) << c.name;
  }
  // No number, leading zero, zero itself, a letter, a trailing space, a small first letter, and
  // ten digits where nine are the limit: each has to give 0, the answer for no match.
  for (const char* other : {"Orlavo.stage-", "Orlavo.stage-03", "Orlavo.stage-0", "Orlavo.stage-x", "Orlavo.stage-1 ",
                            "orlavo.stage-1", "Orlavo.stage-1234567890"}) {
    EXPECT_EQ(numberOfName(other, kStagePrefix), 0) << other;
  }
}

// A photo's pages lie as its pictures do, by its key, and only the exact
// spellings are the program's.
TEST(AlbumNames, PhotoPagesAreNamedByTheKeyAndRecognisedLikeThumbnails) {
  Photo p;
  p.Index = 5;
  p.Key = 0x3fa9c01b2d4eull;
  // These calls pass the Photo itself, through the overloads of photo.h, and must give the same
  // names as its key.
  EXPECT_EQ(photoPageRelName(p), "photos/3/p3fa9c01b2d4e.html");
  EXPECT_EQ(slideShowRelName(p), "photos/3/s3fa9c01b2d4e.html");
  EXPECT_EQ(photoAnchor(p), "p3fa9c01b2d4e");
  // The place in the album plays no part.
  p.Index = 9;
  EXPECT_EQ(photoPageRelName(p), "photos/3/p3fa9c01b2d4e.html");
  // Page and show are never both true, since the first letter or the word before the number
  // decides. The style sheet and the mark are neither, yet count as the program's own; a
  // thumbnail's name does not, because it belongs in the other folder.
  const struct {
    const char* name;
    bool page, show, own;
  } cases[] = {
      {"p3fa9c01b2d4e.html", true, false, true}, {"s3fa9c01b2d4e.html", false, true, true},
      {"p3fa9c01b2d4e.htm", false, false, false}, {"p3fa9c01b2d4.html", false, false, false},
      {"photo_0007.html", true, false, true},    {"show_0007.html", false, true, true},
      {"photo_7.html", false, false, false},     {"show_00007.html", false, false, false},
      {"photo.css", false, false, true},         {".orlavo-photos", false, false, true},
      {".p3fa9c01b2d4e.html.orlavo-tmp-9-1", false, false, true},
      {"t3fa9c01b2d4e.jpg", false, false, false}, {"index.html", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPhotoPageFileName(c.name), c.page) << c.name;
    EXPECT_EQ(isSlideShowFileName(c.name), c.show) << c.name;
    EXPECT_EQ(isOwnPhotosEntry(c.name), c.own) << c.name;
  }
}

TEST(AlbumNames, TemporaryNamesHaveOneShape) {
  const std::string made = temporaryName("recollect.html", 4321, 17);
  // The target's own dot and ending stay in the name, so the parser has to find the tag rather
  // than the first dot.
  EXPECT_EQ(made, ".recollect.html.orlavo-tmp-4321-17");
  std::string target;
  ASSERT_TRUE(isTemporaryName(made, &target));
  EXPECT_EQ(target, "recollect.html");
  // Each breaks one rule: a number missing or empty, no leading dot, a leading zero, a letter
  // after the last digit, and in the last an empty target.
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
  // The comparison minds case, so "Thumbs" and "orlavo" are scanned like any folder of the user's.
  // "groups" is not passed over by its name either.
  for (const char* name : {"groups", "Thumbs", "2015", "orlavo"}) EXPECT_FALSE(isSkippedByScan(name)) << name;
}

}  // namespace
