#pragma once
// Photo scanning and photo records.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "albumnames.h"
#include "datetime.h"
#include "status.h"
#include "catalogue.h"

// Another file below the photo folder that holds exactly the bytes of the
// photo it belongs to (so its size and hashes are the photo's).
struct PhotoCopy {
  std::string RelPath;    // as Photo.RelPath
  int64_t ModTime = 0;    // its own modification time, as Photo.ModTime
  int32_t ModTimeNs = 0;
};

// The grey of a photo's upright thumbnail as a square of block means, rows
// top to bottom: what tells a re-saved copy of the photo (resaves.h).
constexpr int kSignatureSide = 16;
constexpr int kSignatureCells = kSignatureSide * kSignatureSide;
struct Signature {
  bool made = false;
  uint8_t grey[kSignatureCells] = {};
};

struct Photo {
  int32_t Index = 0;        // 1-based position in the sorted scan list
  // What names its thumbnail, view and pages (albumnames.h), set once the
  // album's photos are known (assignPictureKeys, knownalbum.h); 0 before.
  uint64_t Key = 0;
  std::string AbsPath;      // full path as the scan produced it
  std::string RelPath;      // relative to the scan root, '/' separators
  std::string Name;         // file name with extension
  int64_t Size = 0;         // bytes; 0 when unreadable
  int64_t ModTime = 0;      // modification time, seconds since 1970 UTC, with the
  int32_t ModTimeNs = 0;    // nanoseconds into that second; both 0 when unreadable
  DateTime TakenAt;         // capture time, local zone; always set after buildPhoto
  std::string TakenSource;  // "exif", "filename", "dirname" or "mtime"
  bool HasGPS = false;
  double Latitude = 0;      // decimal degrees, south negative
  double Longitude = 0;     // decimal degrees, west negative
  std::string Location;     // place name from locate
  std::string LocationKey;  // place key from locate
  std::string Make;
  std::string Model;
  std::string Camera;       // "Make Model" trimmed, or "未知机型"
  int32_t Orientation = 1;  // EXIF orientation, 1 when absent or 0
  int32_t Width = 0;        // upright picture size; 0 when unknown
  int32_t Height = 0;
  int32_t ThumbWidth = 0;
  int32_t ThumbHeight = 0;
  std::string Thumb;        // e.g. thumbs/3/t3fa9c01b2d4e.jpg; empty without thumbnail
  // The upright view, for a photo whose orientation a browser would ignore:
  // e.g. thumbs/3/v3fa9c01b2d4e.jpg; empty without one.
  std::string View;
  int32_t ViewWidth = 0;
  int32_t ViewHeight = 0;
  // The file's first and last kPhotoHashBytes (the same bytes when it is
  // shorter), hashed by thumbHash while the metadata is read: with Size and
  // ModTime, what a re-run tells an unchanged file by without opening it again.
  uint64_t HeadHash = 0;
  uint64_t TailHash = 0;
  // False when the file's status could not be read, or the file could not be
  // opened or read to its end: then Size, ModTime and the hashes describe nothing.
  bool HashesRead = false;
  // The file was read and holds no picture any decoder could show: it is
  // empty or does not begin as a JPEG does. A damaged JPEG is not such a file.
  bool NoPicture = false;
  // The other files with this photo's bytes, in scan order (set by findCopies,
  // copies.h); the album shows the photo once, from this file.
  std::vector<PhotoCopy> Copies;
  // Set by the thumbnail phase for a photo with a thumbnail, or taken from
  // what an earlier run remembered of the file.
  Signature Sig;
  // The other files that are re-saves of this photo (smaller, another
  // quality, EXIF gone), in scan order, each its whole record as loaded (set
  // by findResaves, resaves.h); the album shows the photo once, from this file.
  std::vector<std::shared_ptr<Photo>> Resaves;
  // The photo's place in the scan after copies were found: what orders the
  // files of one memory however often they are joined.
  int32_t ScanIndex = 0;

  std::string Day() const { return formatDay(TakenAt); }      // 2008-07-05
  std::string Clock() const { return formatClock(TakenAt); }  // 09:05
};

constexpr size_t kPhotoHashBytes = 4096;

// The records are created once by loadPhotos and shared by reference (groups
// hold pointers into this list); they live until the run ends.
using PhotoList = std::vector<std::unique_ptr<Photo>>;

// All JPEG files below root, full paths in byte order. Only regular files (and
// links to them) count: a FIFO or device with a photo's name is left out.
// Never fails with the walker used: unreadable entries are skipped, a missing
// root gives no files.
Status scanPhotos(const std::string& root, std::vector<std::string>* out);
bool jpegExt(const std::string& name);

// A photo file as the folder walk found it: its size and time when the walk
// gave them (not for a link, whose own time is not the photo's).
struct ScannedFile {
  std::string path;
  bool hasInfo = false;
  int64_t size = 0;
  int64_t mtime = 0;
  int32_t mtimeNs = 0;
};
// scanPhotos with each file's size and time, from the walk itself: on
// Windows the folder's listing, on POSIX one status call a file, no open.
Status scanPhotoFiles(const std::string& root, std::vector<ScannedFile>* out);

using LoadProgress = std::function<void(int done, int total, const std::string& name)>;
PhotoList loadPhotos(const std::string& root, const std::vector<std::string>& paths,
                     const LoadProgress& progress);

// A photo whose modification time lies this close to (or after) the moment
// a catalogue's run began reading photos is read again: a file system that
// keeps times in steps of up to 2 s (FAT32) may give a file changed after it
// was read the time it had before.
constexpr int64_t kRacySeconds = 2;

// What a run knows of the photos before it reads any: the album's catalogue
// (the list of thumbnails, its entries and since), or none.
struct KnownPhotos {
  const Catalogue* catalogue = nullptr;
  int64_t since = 0;
  // The sets of copies it remembers: a copy as it was then is made from the
  // entry of the photo it copies, with its own path and time.
  const std::vector<CataloguedCopies>* copies = nullptr;
};

// What loadPhotosKnown did.
struct LoadReport {
  int fromCatalogue = 0;  // photos taken from the catalogue, their files not opened
  int read = 0;           // photos whose files were read
};

// loadPhotos for a scan with sizes and times: a photo whose path, size and
// time (to the nanosecond) are its catalogue entry's, and whose time lies
// more than kRacySeconds before the catalogue's since, is made from the entry
// without its file being opened, exactly as reading it would make it; every
// other photo is read. report may be null.
PhotoList loadPhotosKnown(const std::string& root, const std::vector<ScannedFile>& files, const KnownPhotos& known,
                          const LoadProgress& progress, LoadReport* report = nullptr);

// The photo's entry as a catalogue records it: its file as loaded (a file
// whose hashes were not read gets a size no file has), what the album took
// from its bytes, its path; no thumbnail. Its texts are views into photo.
ThumbEntry photoEntry(const Photo& photo);
std::unique_ptr<Photo> buildPhoto(const std::string& root, const std::string& path, int index);

// How strong a capture-time source is, strongest first: "exif" 0,
// "filename" 1, "dirname" 2, "mtime" 3, anything else 4. The file that
// stands for copies or re-saves of one photo is chosen by it.
int takenSourceRank(const std::string& source);

// The key a photo's own pages are named by: its picture key; a photo given
// none (an album made in memory, never by a run) is named by its place.
inline uint64_t photoPageKey(const Photo& photo) {
  return photo.Key != 0 ? photo.Key : static_cast<uint64_t>(photo.Index > 0 ? photo.Index : 1);
}
inline std::string photoPageRelName(const Photo& photo) { return photoPageRelName(photoPageKey(photo)); }
inline std::string slideShowRelName(const Photo& photo) { return slideShowRelName(photoPageKey(photo)); }
inline std::string photoAnchor(const Photo& photo) { return photoAnchor(photoPageKey(photo)); }
