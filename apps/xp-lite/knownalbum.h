#pragma once
// What a run knows of the album it replaces and keeps of it: the catalogue
// as read and what lies in the album's thumbs folder, the pictures' keys,
// and the pictures of unchanged photos taken where they lie.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "albumnames.h"  // thumbRelName, kCatalogueName
#include "albumstate.h"
#include "catalogue.h"
#include "photo.h"

// Thumbnails a run keeps from earlier runs. The album's catalogue
// (kCatalogueName, catalogue.h) lists, for every thumbnail written, the
// photo it was made from (relative path, size, modification time to the
// nanosecond, the hashes of the file's first and last 4 KiB, orientation),
// the rules it was made by (kThumbRules) and the length and hash of the
// thumbnail file; a stage's journal (see albumstate.h) lists the same of
// every thumbnail of a run cut short, as each is done; the pictures of both
// lie in outDir/thumbs. A photo whose entry matches in everything, and
// whose thumbnail file still holds exactly those bytes (read, or trusted by
// its length and time once read back), keeps its thumbnail where it lies,
// under its key's name; every other photo is decoded. Nothing is linked,
// copied or renamed for a photo that did not change. A catalogue that is
// missing, cut short, unreadable or of other rules counts as none, and so
// does a journal of other rules; a journal's damaged line counts as no line.
// The catalogue is staged only when it says more than the current one.
extern const char kThumbRules[];

// What a run knows of the current album before it makes anything, read
// once a run: its catalogue when that is whole and of these rules (the
// entries by photo path, which the load takes unchanged photos from; the
// sets of copies, for findCopies; the re-saves), all empty without one;
// and, catalogue or not, what one walk of the album's thumbs folder found
// under the program's names (which the keys and the clean-up after the
// switch take). The thumbnail phase writes the catalogue with the copies of
// this run's photos, so that an unchanged re-run finds them without reading
// whole files, and a photo whose standing file went keeps its thumbnail
// through a copy that is still as it was. Called the known album rather
// than the catalogue because it is more than the catalogue's lines: the
// walk of the folder the catalogue's pictures lie in comes with them.
//
// A picture the catalogue records as read back, that the walk finds as a
// regular file (no link) of its length and that time, more than
// kRacySeconds before the catalogue's since, is trusted without being read;
// every other one is read whole and compared (and, found good, recorded as
// read back for the next run).
struct PictureSeen {
  bool found = false;  // a regular file, no link, under the name
  bool link = false;   // a link under the name
  int64_t size = 0, mtime = 0;
  int32_t mtimeNs = 0;
  // A folder, or anything else but a file or a link: no picture is ever
  // written over it.
  bool blocked() const { return !found && !link; }
};
struct KnownAlbum {
  bool whole = false;  // a whole catalogue of these rules (with no entry at all too)
  int64_t since = 0;   // the catalogue's
  Catalogue catalogue;
  std::vector<CataloguedCopies> copies;
  std::vector<CataloguedResave> resaves;
  // What the walk of the album's thumbs folder found (nothing when it is a
  // link). By picture key, sorted: whatever lies under a thumbnail's name
  // in its own folder, and under a view's (a plain sorted list: half the
  // memory of a hash map).
  std::vector<std::pair<uint64_t, PictureSeen>> thumbs, views;
  // The program's other files there ("thumbs/..."): names of earlier
  // versions, temporary files, an earlier version's catalogue, a key's name
  // in another folder; and links under a folder's name.
  std::vector<std::string> strays;
  // Its folders of keys' first digits (and of earlier versions' numbers),
  // each with the number of entries found in it.
  std::vector<std::pair<std::string, int>> shards;
  // This run's: the moment before it read its first photo (0: unknown, and
  // then nothing its catalogue lists is trusted by time by the next run).
  int64_t loadStart = 0;
};
KnownAlbum readKnownAlbum(const std::string& outDir);

// Gives every photo whose file is as the catalogue has it (a thumbnail's entry,
// or a re-save's line) the signature and thumbnail shape recorded there, so
// that it is compared without a decode.
void signaturesFromCatalogue(PhotoList& photos, const KnownAlbum& known);

// The key a photo's picture is named by before any other photo is
// considered: a hash of what its thumbnail and view are made from (the
// file's size, time to the 100 ns Windows keeps, the hashes of its ends,
// its orientation) and of kThumbRules; never 0, below kPictureKeyLimit. Its
// path and place in the album play no part, so a photo moved, renamed or
// sorted elsewhere keeps its names, and a changed one gets new ones.
uint64_t pictureKeyOf(const Photo& photo);

// Gives every photo its Key: pictureKeyOf, or, where that key is held, the
// next of a fixed sequence derived from it that is not. A photo the
// catalogue lists as unchanged under one of its sequence keeps that one (so
// a re-run keeps the names it had); every other key the catalogue lists is
// held (its name shows that picture until the switch), and so is each of
// blocked (a name no picture can be written over); every other photo takes
// its first free one in the photos' order.
void assignPictureKeys(PhotoList& photos, const Catalogue* catalogue, const std::vector<uint64_t>& blocked = {});
// The same for a run: the known album's catalogue when it is whole, and the keys
// whose names its walk of thumbs found blocked.
void assignPictureKeys(PhotoList& photos, const KnownAlbum& known);

// Takes, for every photo it can, the pictures an earlier run made of the
// same file, where they lie in the album's thumbs folder: first those the
// stages of runs cut short list (newest first), then the current album's.
// A picture under the key the photo has now is taken as it lies, once it
// is known good (by its time, or read back); one under another key (of a
// copy that stood for the photo) is written under the photo's key (its
// key added to *copied). Kept photos get their thumbnail fields, their
// made entry and kept[k]; those not taken as the current album lists them
// get their journal line; the rest is left to the decoder. The number of
// photos kept.
int keepEarlierThumbnails(PhotoList& photos, AlbumStage& stage, const KnownAlbum& known, std::vector<ThumbEntry>& made,
                          std::vector<bool>& kept, std::vector<uint64_t>* copied);

// The join an earlier run made, when every file is as its catalogue has it and
// none is missing or new: what findResaves would give again (the same files,
// the same signatures, the same rules), without making every photo's hashes
// anew. False, with photos untouched, otherwise.
bool joinAsCatalogued(PhotoList& photos, const KnownAlbum& known);
