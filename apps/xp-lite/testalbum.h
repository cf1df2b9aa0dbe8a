#pragma once
// Photos made by hand and the album a run builds of them, for the tests of
// the album, its pages and the run.

#include <memory>
#include <string>

#include "datetime.h"
#include "group.h"
#include "photo.h"

// The photos, owned here as the catalogue owns them in a run, and the album.
struct AlbumFixture {
  AlbumFixture() = default;
  // Every photo added gets that stored size (0 x 0: unknown).
  AlbumFixture(int width, int height) : width(width), height(height) {}

  // A photo at rel ('/' between folders) below root, taken at `taken` as its
  // EXIF says, of an unknown camera ("未知机型"), numbered from 1 in the order
  // added.
  Photo* add(const std::string& root, const std::string& rel, const DateTime& taken);
  // Gives p a position and the place named there.
  static void place(Photo* p, const std::string& name, const std::string& key, double lat, double lon);
  // Gives p a position and the place the city table finds there.
  static void locateAt(Photo* p, double lat, double lon);
  // Builds `album` of the photos in the order added, as a run does (again
  // after photos are added or removed).
  void build(const std::string& root, const std::string& outDir);

  int width = 0, height = 0;
  PhotoList photos;
  std::unique_ptr<Album> album;
};
