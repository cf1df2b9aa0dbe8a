#pragma once
// The photo pages: a page for each photo (its upright picture, what is known
// of it, the photos before and after it in the year view's order, the way
// back to its cell, its original) and the same sequence as a slide show that
// moves on by itself. No page holds a script (IE8 would show its
// information bar on each) or a number of the whole album, so that a photo
// added changes only the pages around it and in its month.

#include <string>
#include <vector>

#include "group.h"
#include "render.h"
#include "status.h"

class AlbumStage;

// The largest box a page shows its picture in: with the links above it and
// the window's scroll bar beside it, it fits a window of 1000 x 600.
constexpr int kPhotoBoxWidth = 960, kPhotoBoxHeight = 520;
// How long a slide-show page stays before the next one.
constexpr int kSlideSeconds = 5;

// Where one photo stands in the year view.
struct PhotoPlace {
  const Photo* photo = nullptr;
  const Photo* before = nullptr;  // none for the album's first photo
  const Photo* after = nullptr;   // none for its last
  int inMonth = 0, monthCount = 0;  // its place in its month there, from 1, and the month's photos
  std::string festival;             // the titles of its festival groups, or empty
  // Its cell, relative to the output folder: "recollect.html#p7", or the
  // group page that holds it in a large album ("groups/year-2019_p2.html#p7").
  std::string back;
};
// Every photo in the year view's order (its groups in turn, each group's
// photos in turn). With groupPages, an album above kGroupPagesAbove shows its
// cells on the group pages.
std::vector<PhotoPlace> photoPlaces(const Album& album, bool groupPages);

// The bytes of photos/photo.css, which every photo page links.
std::string photoSheetText();
// The photo page of place.photo, or its slide-show page, appended to buf.
void renderPhotoPage(std::string& buf, const PhotoPlace& place, bool slide, PhotoURLs& urls);

// Hands the style sheet, then each photo's page and slide-show page, to take,
// one at a time (each valid only during the call). Stops at the first
// failure take returns and returns it.
Status renderPhotoPages(const Album& album, bool groupPages, const GroupPageSink& take);

// What staging the photo pages did.
struct PhotoPagesReport {
  int written = 0;  // files written with bytes of this run
  int taken = 0;    // files the current album already holds with these bytes, left where they lie
  bool keptFolder = false;  // every file as the current album has it: nothing staged
};
// Puts the photo pages into the stage. When the current album's photos
// folder holds exactly these files with these bytes (its mark says so), the
// stage gets none and the switch leaves that folder as it is; otherwise each
// file whose bytes the current album holds already stays where it lies
// (AlbumStage::addPhotoPage), and only the others are written.
Status stagePhotoPages(const Album& album, bool groupPages, AlbumStage& stage, PhotoPagesReport* report);
