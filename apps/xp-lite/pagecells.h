#pragma once
// The cells of the album's pages, as render.cpp makes them: for render.cpp
// and its test, which checks a cell in each of the places it can stand (a
// page's way up, with or without photo pages, past the page's share of
// originals) without a whole album around it.

#include <string>
#include <vector>

#include "render.h"

// A page asks for at most this many full-size photos as images (each one
// decodes to tens of megabytes); past that, a photo without a thumbnail is
// shown as its caption linking to the original.
constexpr int kOriginalsPerPage = 40;

// View kinds: they only change the caption under each thumbnail.
constexpr int kYearView = 0, kPlaceView = 1, kFestivalView = 2;

// What the cells of one page share: where the page lies and how many
// full-size photos it may still ask for.
struct pageCells {
  // Put before every relative URL: "" for recollect.html, "../" for a group page.
  std::string up;
  int originalsLeft = kOriginalsPerPage;
  // Where the photos' URLs come from; without it each is worked out anew.
  PhotoURLs* urls = nullptr;
  // A cell opens the photo's page, in the one window of the photo pages;
  // without, its picture.
  bool photoPages = true;
};
// Five cells a row; nothing for an empty list. Without cells, the wall is a
// page of its own.
void renderWall(std::string& buf, const Album& album, const std::vector<const Photo*>& photos, int view,
                pageCells* cells = nullptr);
void renderPhotoCell(std::string& buf, const Album& album, const Photo& photo, int view,
                     pageCells* cells = nullptr);
