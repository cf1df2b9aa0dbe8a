#include "knownalbum.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text.h"

// 50,000 photos, each with a thumbnail and a view, keep every folder of
// thumbs far below the 65,536 entries of a FAT32 folder: a name of 17
// letters takes three.
TEST(PictureKeys, KeysSpreadFiftyThousandPhotosOverTheirFolders) {
  PhotoList photos;
  for (int k = 0; k < 50000; ++k) {
    auto p = std::make_unique<Photo>();
    p->RelPath = format("p%05d.jpg", k);
    p->Size = 2000000 + k * 37;
    p->ModTime = 1500000000 + k * 11;
    p->HeadHash = static_cast<uint64_t>(k) * 2654435761u;
    p->TailHash = static_cast<uint64_t>(k) + 5;
    p->Orientation = 6;
    photos.push_back(std::move(p));
  }
  assignPictureKeys(photos, nullptr);
  std::map<std::string, int> inFolder;
  for (const auto& p : photos) {
    inFolder[platform::dirName(thumbRelName(p->Key))] += 2;
    EXPECT_EQ(platform::dirName(thumbRelName(p->Key)), platform::dirName(viewRelName(p->Key)));
  }
  EXPECT_EQ(inFolder.size(), 16u);
  for (const auto& f : inFolder) EXPECT_LT(f.second * 3, 65536 / 2) << f.first;
}

// A key changes with whatever the picture is made from, and not with the
// photo's place or path; of the time it takes the 100 ns steps Windows keeps,
// so that a file's time as the Windows build reads it gives the same key.
TEST(PictureKeys, APictureKeyFollowsWhatThePictureIsMadeFrom) {
  Photo base;
  base.RelPath = "a.jpg";
  base.Index = 3;
  base.Size = 5000;
  base.ModTime = 1500000000;
  base.ModTimeNs = 123456700;
  base.HeadHash = 11;
  base.TailHash = 12;
  base.Orientation = 6;
  const uint64_t key = pictureKeyOf(base);
  EXPECT_TRUE(key > 0 && key < kPictureKeyLimit);
  const struct {
    const char* what;
    std::function<void(Photo&)> change;
    bool same;
  } cases[] = {
      {"another path and place", [](Photo& p) { p.RelPath = "b/c.jpg", p.Index = 9; }, true},
      {"the same 100 ns", [](Photo& p) { p.ModTimeNs = 123456799; }, true},
      {"the next 100 ns", [](Photo& p) { p.ModTimeNs = 123456800; }, false},
      {"another second", [](Photo& p) { p.ModTime += 1; }, false},
      {"another size", [](Photo& p) { p.Size += 1; }, false},
      {"another head", [](Photo& p) { p.HeadHash = 13; }, false},
      {"another tail", [](Photo& p) { p.TailHash = 13; }, false},
      {"another orientation", [](Photo& p) { p.Orientation = 1; }, false},
  };
  for (const auto& c : cases) {
    Photo p = base;
    c.change(p);
    EXPECT_EQ(pictureKeyOf(p) == key, c.same) << c.what;
  }
}

// Photos whose pictures would share a key (all they are made from alike)
// get keys no other photo holds, the same ones every time; a photo the
// catalogue lists unchanged under one of its keys keeps it.
TEST(PictureKeys, PhotosOfOneKeyGetKeysNoOtherHolds) {
  auto alike = [] {
    PhotoList photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      auto p = std::make_unique<Photo>();
      p->RelPath = name;
      p->Size = 5000;
      p->ModTime = 1500000000;
      p->HeadHash = 11;
      p->TailHash = 12;
      p->HashesRead = true;
      p->Index = static_cast<int>(photos.size()) + 1;
      photos.push_back(std::move(p));
    }
    return photos;
  };
  PhotoList photos = alike();
  assignPictureKeys(photos, nullptr);
  EXPECT_EQ(photos[0]->Key, pictureKeyOf(*photos[0]));
  EXPECT_NE(photos[1]->Key, photos[0]->Key);
  EXPECT_NE(photos[2]->Key, photos[0]->Key);
  EXPECT_NE(photos[2]->Key, photos[1]->Key);
  for (const auto& p : photos) EXPECT_TRUE(p->Key > 0 && p->Key < kPictureKeyLimit);
  PhotoList again = alike();
  assignPictureKeys(again, nullptr);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(again[k]->Key, photos[k]->Key);

  // The catalogue lists c under the key b would take first: c keeps it, b takes the next free one.
  ThumbEntry listed = photoEntry(*photos[2]);
  listed.number = static_cast<int64_t>(photos[1]->Key);
  listed.width = listed.height = 10;
  listed.bytes = 100;
  ParsedCatalogue list = parseCatalogue(catalogueText(kThumbRules, 0, {listed}), kThumbRules);
  ASSERT_TRUE(list.whole);
  PhotoList kept = alike();
  assignPictureKeys(kept, &list.entries);
  EXPECT_EQ(kept[0]->Key, photos[0]->Key);
  EXPECT_EQ(kept[2]->Key, photos[1]->Key);
  EXPECT_EQ(kept[1]->Key, photos[2]->Key);
}

// A name the current catalogue lists shows its picture until the switch:
// a photo that makes another picture never takes it, whether its own
// entry is gone or changed; the same picture under another path (a photo
// renamed) may have it again. A name that holds a folder is no one's.
TEST(PictureKeys, ANameTheCatalogueListsIsNeverGivenToAnotherPicture) {
  auto photo = [](const char* path) {
    PhotoList photos;
    auto p = std::make_unique<Photo>();
    p->RelPath = path;
    p->Size = 7000;
    p->ModTime = 1500000000;
    p->HeadHash = 21;
    p->TailHash = 22;
    p->HashesRead = true;
    p->Index = 1;
    photos.push_back(std::move(p));
    return photos;
  };
  const uint64_t first = pictureKeyOf(*photo("b.jpg")[0]);
  struct Case {
    const char* name;
    const char* listedPath;  // null: no catalogue
    bool samePicture;
    std::vector<uint64_t> blocked;
    bool takesFirst;
  } cases[] = {
      {"no catalogue", nullptr, false, {}, true},
      {"another photo's picture under it", "a.jpg", false, {}, false},
      {"its own photo's old picture under it", "b.jpg", false, {}, false},
      {"its own unchanged entry", "b.jpg", true, {}, true},
      {"the same picture under another path", "old/b.jpg", true, {}, true},
      {"its own unchanged entry, a folder there", "b.jpg", true, {first}, false},
      {"a folder there", nullptr, false, {first}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoList photos = photo("b.jpg");
    ParsedCatalogue list;
    if (c.listedPath) {
      ThumbEntry listed = photoEntry(*photos[0]);
      if (!c.samePicture) listed.size += 1;
      listed.number = static_cast<int64_t>(first);
      listed.width = listed.height = 10;
      listed.bytes = 100;
      listed.path = c.listedPath;
      list = parseCatalogue(catalogueText(kThumbRules, 0, {listed}), kThumbRules);
      ASSERT_TRUE(list.whole);
    }
    assignPictureKeys(photos, c.listedPath ? &list.entries : nullptr, c.blocked);
    EXPECT_EQ(photos[0]->Key == first, c.takesFirst);
    EXPECT_TRUE(photos[0]->Key > 0 && photos[0]->Key < kPictureKeyLimit);
  }
}

// An unchanged re-run leaves the thumbs folder as it is: no thumbnail is
// linked, copied, renamed or removed (on a drive without links each would be
// copied), and a photo that does not decode does not stop that. A thumbs
