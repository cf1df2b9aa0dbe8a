#pragma once
// Re-saved copies of one photo: the photo sent through a chat program and
// saved again (smaller, another quality, EXIF gone), or sent to a relative at
// 800 px, is the same memory as the photo. Told by the upright thumbnail the
// run makes anyway: its grey reduced to a small grid, hashed, and compared
// block by block. When in doubt, two photos.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jpegcodec.h"
#include "photo.h"

// A Signature (photo.h) holds kSignatureSide x kSignatureSide block means,
// each block about 10 x 8 pixels of a 168 x 126 thumbnail: square, so that
// the eight orientations of a picture map it exactly onto itself; small (256
// bytes), so that the list of thumbnails keeps it for every photo and a
// re-run compares without decoding.

// The signature of an upright thumbnail; not made for an empty one.
Signature signatureOf(const ThumbImage& img);

// The eight orientations, as the transforms of a picture: bit 0 mirrors it
// left to right, bit 1 top to bottom, bit 2 swaps rows and columns (done
// first). 0 leaves it as it is.
constexpr int kOrientations = 8;
Signature transformed(const Signature& s, int orientation);

// What the comparison uses, made once a photo from its signature: for each
// orientation the difference hash (9 x 8 grey, each bit whether a cell is
// brighter than the one to its right) and the DCT hash (the 8 x 8 lowest
// frequencies of the grid's cosine transform, each bit whether it lies above
// their median) of the transformed picture; and whether the picture is flat.
struct SignatureKeys {
  uint64_t diff[kOrientations] = {};
  uint64_t dct[kOrientations] = {};
  bool flat = true;
};
SignatureKeys keysOf(const Signature& s);

// The rule's limits, tuned on the fixtures of resaves_test.cpp: re-saves at
// 1280 and 800 px and quality 70 to 78 differ by at most 2 bits of either
// hash and 5 grey levels in a block; a date stamp (21 levels), burst frames,
// an HDR twin (46 levels) and a scene a minute later exceed at least one.
constexpr int kMaxHashBits = 4;
constexpr int kMaxBlockDifference = 10;
// A picture whose blocks' grey spreads less than this (standard deviation,
// grey levels) is flat: its hashes are noise, and it matches anything.
constexpr double kFlatSpread = 4.0;
// Two EXIF capture times further apart than this are two photos.
constexpr int64_t kExifSecondsApart = 2;

// One file as the rule sees it.
struct ResaveCandidate {
  Signature sig;
  SignatureKeys keys;
  int thumbWidth = 0, thumbHeight = 0;  // the upright thumbnail's shape
  bool hasExifTime = false;
  int64_t exifTime = 0;  // seconds, as DateTime.unix
};
ResaveCandidate candidateOf(const Photo& p);

// The orientation (0..7) in which b, transformed, is the picture of a; -1
// when it is in none: both hashes within kMaxHashBits, no block more than
// kMaxBlockDifference apart, the same shape, neither flat, EXIF times not
// contradicting.
int resaveOrientation(const ResaveCandidate& a, const ResaveCandidate& b);

// Bounds of the work of one file in a crowd of look-alike photos (a burst
// series, a session of one composition, where the hashes alone tell nothing
// apart): a band of a hash lists at most kBucketDepth standing files (the
// first), and a file is given the whole rule against at most kMaxWholeRules
// standing files whose hashes are close (the first). Past them, two cells.
constexpr int kBucketDepth = 48;
constexpr int kMaxWholeRules = 16;

// What findResaves did.
struct ResaveReport {
  int resaves = 0;   // files joined to another photo as its re-saves
  int compared = 0;  // pairs that the buckets gave for the whole rule
};

// The photos of the album with re-saves joined, from photos as findCopies
// leaves them (Index 1..n in scan order); a photo without a signature (no
// thumbnail) joins nothing. Of the files of one memory, the one that stands
// for it has the most pixels, then the strongest TakenSource, then the
// earliest TakenAt, then comes first in scan order; every other file matches
// it itself (no chains through a third), and goes into its Resaves in scan
// order. Files are taken in that order of standing, each compared only with
// the standing files before it that share a band of a hash (so not every
// pair; within the bounds above), which makes the result independent of
// anything but the files. The
// result keeps scan order and numbers the photos 1..n again. report may be
// null.
PhotoList findResaves(PhotoList photos, ResaveReport* report);

// The console line after the copies line: "另有 N 个文件是其他照片另存的副本，已与原照片合并显示"
// with its indentation and line feed; empty without re-saves.
std::string resavesSummaryLine(int resaves);

// The signature as the list of thumbnails keeps it (ThumbEntry.signature: a
// byte a block), and back; false for bytes of another length.
std::string signatureBytes(const Signature& s);
bool signatureFromBytes(std::string_view bytes, Signature* s);
// The same bytes where s holds them (empty for a signature not made): what
// an entry of the catalogue views while s lives.
std::string_view signatureView(const Signature& s);
