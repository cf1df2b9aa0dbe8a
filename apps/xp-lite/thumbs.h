#pragma once
// The thumbnail phase of a run: the upright 168-pixel pictures of every
// photo and their files in the output folder's thumbs folder, made by
// workers, recorded in the stage's journal as each is done.

#include <cstdint>
#include <functional>
#include <string>

#include "albumstate.h"
#include "knownalbum.h"
#include "photo.h"
#include "status.h"
#include "thumbfolder.h"  // prepareThumbFolder, which a run asks before the phase
#include "thumbpixels.h"  // the boxes, and the pixels the re-saves' tests compare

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
// known is readKnownAlbum(stage.outDir()), read before the stage was opened;
// its catalogue is let go before the decodes (the rest stays).
ThumbReport makeThumbnails(PhotoList& photos, AlbumStage& stage, KnownAlbum& known,
                           const ThumbProgress& progress);
// The same with a given number of workers (values below 1 count as 1); the
// known album is read here when none is given.
// With joinResaves (as makeThumbnails does), the photos' re-saves are joined
// (findResaves, resaves.h): first on what the catalogue says of the files, so
// that the thumbnails are made under the numbers of the album, then again
// over every file once each has its signature; photos then holds the album's
// photos, numbered 1..n, and the new catalogue lists the re-saves.
ThumbReport makeThumbnailsWith(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress, int workers,
                               KnownAlbum* known = nullptr, bool joinResaves = false);
