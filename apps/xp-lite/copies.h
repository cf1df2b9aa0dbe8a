#pragma once
// Copies of one photo: files below the photo folder that hold the same bytes
// (a card copied twice, a backup folder) are one photo in the album, shown
// from one of them. The user's files are only read, never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "photo.h"
#include "catalogue.h"

// What findCopies did.
struct CopyReport {
  int copies = 0;        // files left out of the album as copies of another photo
  int compared = 0;      // pairs of files compared byte by byte
  int vouched = 0;       // pairs taken as equal on what an earlier run remembered
  int64_t bytesRead = 0; // by those comparisons, both files counted
};

// The photos of the album without their copies, from photos as loadPhotos
// made them (Index 1..n in scan order).
//
// Files are candidates when their hashes were read and they agree on Size
// (above 0: an empty file is no photo to show twice), HeadHash and TailHash;
// only the whole content decides, compared through platform::InputFile in
// bounded reads, so files that differ in one byte stay photos of their own. A
// file that cannot be read to its end is nobody's copy. Two members of one
// remembered set whose Size, hashes, RelPath, ModTime and ModTimeNs all still
// match the files are equal without being read.
//
// Of files with one content, the one that stands for the photo has the
// strongest TakenSource (exif, filename, dirname, mtime), then the earliest
// TakenAt, then comes first in scan order; the others go into its Copies, in
// scan order. The result keeps scan order and numbers the photos 1..n again,
// so it equals what loadPhotos makes of the folder with the copies removed
// (Copies apart). Never fails; report may be null.
PhotoList findCopies(PhotoList photos, const std::vector<CataloguedCopies>& remembered, CopyReport* report);

// What the catalogue keeps of photo's copies: its own keys and
// those of every file in Copies (an empty Members list when it has none).
CataloguedCopies cataloguedCopies(const Photo& photo);

// The console line after the time sources: "另有 N 个文件与其他照片完全相同，相册中各只显示一次"
// with its indentation and line feed; empty without copies.
std::string copiesSummaryLine(int copies);
