#pragma once
// Thumbnails: the upright 168-pixel pictures, their files
// in the output folder's thumbs folder.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "albumnames.h"  // thumbRelName, kCatalogueName
#include "albumstate.h"
#include "jpegcodec.h"
#include "photo.h"
#include "thumblist.h"
#include "status.h"

constexpr int kThumbBox = 168;
// The upright view of a photo that a browser would show turned or mirrored
// (IE8 and Windows XP's picture viewer ignore the EXIF orientation): fitted
// into this box, never enlarged. It fits the screens of XP-era PCs, and
// decodes to at most 6.5 MB where a 12-megapixel original takes 48 MB.
constexpr int kViewBox = 1280;

// Whether a photo of that EXIF orientation gets an upright view: 2 to 8.
bool needsView(int orientation);

// No image (width 0) when the picture is empty.
ThumbImage orientedThumb(const Picture& pic, int orientation, int box);

// The thumbnail of the photo file at path, exactly orientedThumb(openJPEG(path))
// but decoded row by row, keeping only the pixels the samples read (rows below
// the last one sampled may not be decoded at all).
Status thumbFromFile(const std::string& path, int orientation, int box, ThumbImage* out);

// What became of one photo's thumbnail. For a written one, the length and
// hash of the file's bytes.
struct ThumbResult {
  enum Kind { Made, NotDecoded, NotWritten } kind = NotDecoded;
  Status error;  // why it was not decoded or not written
  bool tooLarge = false;  // not decoded: the picture does not fit the memory of one decode
  int64_t bytes = 0;
  uint64_t hash = 0;
  int64_t viewBytes = 0;  // 0 without a view
  uint64_t viewHash = 0;
};

// Writes the photo's thumbRelName(Key) below outDir (in a run, the output
// folder itself; a photo without a key takes pictureKeyOf) and, for a photo
// that needsView, its viewRelName(Key) from
// the same decode (a view that does not fit the memory one picture may take
// is left out), and sets the photo's thumbnail and view fields; on failure
// Thumb and View stay empty. Each file is written through a temporary file
// that then replaces whatever lies under its name (a link itself, never
// through it): a name shows the whole new picture or what it showed before.
// A link in place of the thumbs folder or of a key's folder goes itself,
// and a real folder takes its place. The files are not flushed: a run
// records their lengths and hashes instead.
// ThumbWidth/ThumbHeight (and Width/Height when below 1: the upright size of
// the decoded picture) are set as soon as the picture is decoded, even when
// writing fails. Safe to run for different
// photos on several threads at once.
ThumbResult makeThumbnail(Photo& photo, const std::string& outDir);

// Whether the album may have its pictures in thumbDir (outDir/thumbs): a
// folder, none or a link (which goes when the first picture is written),
// and no file of the user's under the name of one of its folders of keys'
// first digits. A file of the user's stays, and the error says why.
Status prepareThumbFolder(const std::string& thumbDir);

// Thumbnails a run keeps from earlier runs. The album's catalogue
// (kCatalogueName, thumblist.h) lists, for every thumbnail written, the
// photo it was made from (relative path, size, modification time to the
// nanosecond, the hashes of the file's first and last 4 KiB, orientation),
// the rules it was made by (kThumbRules) and the length and hash of the
// thumbnail file; a stage's journal (see albumstate.h) lists the same of
// every thumbnail of a run cut short, as each is done; the pictures of both
// lie in outDir/thumbs. A photo whose listing matches in everything, and
// whose thumbnail file still holds exactly those bytes (read, or trusted by
// its length and time once read back), keeps its thumbnail where it lies,
// under its key's name; every other photo is decoded. Nothing is linked,
// copied or renamed for a photo that did not change. A catalogue that is
// missing, cut short, unreadable or of other rules counts as none, and so
// does a journal of other rules; a journal's damaged line counts as no line.
// The catalogue is staged only when it says more than the current one.
extern const char kThumbRules[];

// The current album's list, read once a run: whether it is a whole list of
// these rules, its entries by photo path (the catalogue the load takes
// unchanged photos from), the sets of copies it remembers (for findCopies),
// all empty without such a list; and, list or not, what one walk of the
// album's thumbs folder found under the program's names (which the keys
// and the clean-up after the switch take). The list is written by the
// thumbnail phase with the copies of this run's photos, so that an
// unchanged re-run finds them without reading whole files, and a photo
// whose standing file went keeps its thumbnail through a copy that is still
// as it was.
//
// A picture the list records as read back, that the walk finds as a
// regular file (no link) of its length and that time, more than
// kRacySeconds before the list's since, is trusted without being read;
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
struct ThumbMemory {
  bool whole = false;
  int64_t since = 0;
  Catalogue listed;
  std::vector<RememberedCopies> copies;
  std::vector<RememberedResave> resaves;
  // What the walk of the album's thumbs folder found (nothing when it is a
  // link). By picture key, sorted: whatever lies under a thumbnail's name
  // in its own folder, and under a view's (a plain sorted list: half the
  // memory of a hash map).
  std::vector<std::pair<uint64_t, PictureSeen>> thumbs, views;
  // The program's other files there ("thumbs/..."): names of earlier
  // versions, temporary files, the list of earlier versions, a key's name
  // in another folder; and links under a folder's name.
  std::vector<std::string> strays;
  // Its folders of keys' first digits (and of earlier versions' numbers),
  // each with the number of entries found in it.
  std::vector<std::pair<std::string, int>> shards;
  // This run's: the moment before it read its first photo (0: unknown, and
  // then nothing it lists is trusted by time by the next run).
  int64_t loadStart = 0;
};
ThumbMemory readThumbMemory(const std::string& outDir);

// Gives every photo whose file is as memory lists it (a thumbnail's entry,
// or a re-save's line) the signature and thumbnail shape recorded there, so
// that it is compared without a decode.
void rememberedSignatures(PhotoList& photos, const ThumbMemory& memory);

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
// its first free one in list order.
void assignPictureKeys(PhotoList& photos, const Catalogue* listed, const std::vector<uint64_t>& blocked = {});
// The same for a run: memory's catalogue when it is whole, and the keys
// whose names its walk of thumbs found blocked.
void assignPictureKeys(PhotoList& photos, const ThumbMemory& memory);

using ThumbProgress = std::function<void(int done, int total)>;

// What the thumbnail phase left undone.
struct ThumbReport {
  int notDecoded = 0;      // photos that do not decode
  int tooLarge = 0;        // of those, the ones too large for the memory of one decode
  int notWritten = 0;      // photos whose thumbnail could not be written
  std::string writeError;  // the first of those write errors, as the system gave it
  int reused = 0;          // thumbnails kept from earlier runs
  int decoded = 0;         // photos decoded (with or without a thumbnail written)
  int resaves = 0;         // files joined to another photo as its re-saves
};

// Workers makeThumbnails uses for that many photos: one per core, at most as
// many as fit the memory budget of all decodes together (which fits the 2 GiB
// address space of a 32-bit process), at least 1.
int thumbWorkerCount(int photos);

// The thumbnail phase of a run, into outDir/thumbs (its stage open, with
// thumbnails): keeps what earlier runs made of unchanged photos where it
// lies, decodes the rest with thumbWorkerCount workers, writes their
// pictures in place, records each in the stage's journal as soon as it and
// the ones before it are done, stages the catalogue for the next run (a
// catalogue that cannot be written counts as a picture not written), and
// tells the stage which pictures go after the switch (every file under one
// of the program's names in thumbs that the new catalogue does not list).
// No name the current album lists for a picture is written with another. Files
// and records equal those of a run into an empty folder and those of a
// one-worker run. progress(i, m) is called for i = 1 .. m in this order, after
// photos 1 .. i are all done, never by two threads at once; with more than one
// worker it may run on a worker thread (the calling thread waits meanwhile).
// memory is readThumbMemory(stage.outDir()), read before the stage was opened;
// its catalogue is let go before the decodes (the rest stays).
ThumbReport makeThumbnails(PhotoList& photos, AlbumStage& stage, ThumbMemory& memory,
                           const ThumbProgress& progress);
// The same with a given number of workers (values below 1 count as 1); the
// memory is read here when none is given.
// With joinResaves (as makeThumbnails does), the photos' re-saves are joined
// (findResaves, resaves.h): first on what memory remembers of the files, so
// that the thumbnails are made under the numbers of the album, then again
// over every file once each has its signature; photos then holds the album's
// photos, numbered 1..n, and the list remembers the re-saves.
ThumbReport makeThumbnailsWith(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress, int workers,
                               ThumbMemory* memory = nullptr, bool joinResaves = false);
