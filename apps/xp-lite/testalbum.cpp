/*
 * Makes photos out of plain fields, with no image file behind them, and groups them into an album.
 * A photo comes from add, may get a position from place or locateAt, and reaches the album when
 * build passes the whole list to buildAlbum.
 */
#include "testalbum.h"

#include <vector>

#include "cities.h"
#include "festivals.h"
#include "platform.h"

Photo* AlbumFixture::add(const std::string& root, const std::string& rel, const DateTime& taken) {
  auto p = std::make_unique<Photo>();
  p->Index = static_cast<int>(photos.size()) + 1;
  p->RelPath = rel;
  p->Name = platform::baseName(rel);
  p->AbsPath = platform::joinRelative(root, rel);
  p->TakenAt = taken;
  p->TakenSource = "exif";
  p->Camera = "未知机型";
  p->Width = width;
  p->Height = height;
  photos.push_back(std::move(p));
  return photos.back().get();
}

void AlbumFixture::place(Photo* p, const std::string& name, const std::string& key, double lat, double lon) {
  p->HasGPS = true;
  p->Latitude = lat;
  p->Longitude = lon;
  p->Location = name;
  p->LocationKey = key;
}

void AlbumFixture::locateAt(Photo* p, double lat, double lon) {
  const Place found = locate(lat, lon);
  place(p, found.name, found.key, lat, lon);
}

void AlbumFixture::build(const std::string& root, const std::string& outDir) {
  buildFestivalTable();
  std::vector<Photo*> list;
  // The list borrows the photos, which stay owned by the fixture and must outlive its use.
  for (auto& p : photos) list.push_back(p.get());
  album = buildAlbum(root, outDir, list);
}
