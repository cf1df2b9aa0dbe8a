#pragma once
// The album's state on disk. An output folder holds one whole album at every
// instant, whatever ends a run: the page, the index, the catalogue, the groups
// and photos folders that name the pictures are never written in place, and
// no picture name the current album gives ever shows another picture.
//
// The pictures lie where they are, in outDir/thumbs: a run writes there only
// those of new and changed photos, each under a key's name that the current
// album does not list for another picture (thumbs.h, assignPictureKeys), and
// the switch never moves one. Each finished picture is recorded at once in
// the stage's journal, so that the run after a cut takes it; the pictures
// the new album does not name go right after its switch. The rest of the
// album a run builds in a stage folder beside the current one (kStagePrefix
// + a number): the page, the index, the catalogue, the group pages, and the
// photo pages whose bytes change (into a photos folder of this program's
// they move one by one; the others stay where they lie, and those its mark
// no longer lists go right after the switch). At the end the changeover
// swaps the stage's entries in: it makes a
// parked folder (kParkedPrefix + a number), writes into the stage a record of
// the renames it will make (kSwitchRecordName, flushed), parks the current
// page, then moves each old entry into the parked folder and the new one into
// its place, the page last, then removes the record, the parked album and the
// stage. Whatever instant a cut leaves, a page is shown only with the
// pictures it was made with: at worst, for that instant, there is no page.
// A run that starts and finds a record finishes those renames before anything
// else (recoverAlbumFolder).
//
// Only what this program made is ever removed, and it can tell: a stage or
// parked folder holds a mark (kFolderMarkName) written right after the folder
// was made, exclusively (a name already taken, by a link too, is passed by);
// a groups folder's mark lists the pages written into it, a photos
// folder's mark each photo page with its length and hash; temporary files
// carry the shape replaceFile gives them. Links under the program's names are
// never followed: they are moved aside or removed themselves at most.
//
// Every name this area gives begins with "Orlavo", which the photo scan
// skips (and so does thumbs): an output folder inside the photo folder never
// shows its pictures as photos. Files of the user's that lie in an album
// folder (groups, photos, the thumbs of earlier versions' parked albums) go
// back to the new one; nothing else of the user's in the output folder is
// touched.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "albumnames.h"
#include "platform.h"
#include "status.h"

// Whether group pages can go into outDir/groups: there is none, or it is a
// groups folder of this program's. Otherwise *why says what is there.
bool groupPagesFit(const std::string& outDir, std::string* why);

// The same for the photo pages in outDir/photos.
bool photoPagesFit(const std::string& outDir, std::string* why);

// One file of the photo pages: its path relative to the output folder
// ("photos/..."), its length and its thumbHash.
struct PhotoPageDigest {
  std::string path;
  int64_t length = 0;
  uint64_t hash = 0;
};

// The first thing a run does in its locked output folder: finishes a
// changeover that a cut left halfway, removes the albums changeovers parked
// (the user's own files in their folders go back into the current ones) and
// the temporary files of replaceFile, and stages whose journal lists no
// picture. Stages of runs cut short that list pictures stay: a resume takes
// them. Fails only when a recorded changeover cannot be
// finished (a file held open); the record then stays for the next start.
// *heldEntry (when given) then names the album entry whose rename failed.
Status recoverAlbumFolder(const std::string& outDir, std::string* heldEntry = nullptr);

// The stage folders of earlier runs in outDir, full paths, in the order they
// were made.
std::vector<std::string> earlierStages(const std::string& outDir);

// The journal lines of the stage at stageDir that were written whole (a line
// cut short by the end of the run is not one). None when there is no journal.
std::vector<std::string> journalLines(const std::string& stageDir);

// Files of the program's in outDir/thumbs that a new album no longer names,
// and folders of thumbs that are empty once those go ("thumbs/3/t3fa9c01b2d4e.jpg",
// "thumbs/3").
struct PicturesToGo {
  std::vector<std::string> files, folders;
};

// One run's new album, built beside the current one. The object owns the
// stage folder: commit swaps it in, abandon ends it without a switch; an
// object that goes without either leaves the stage for the next run (a cut
// looks the same).
class AlbumStage {
 public:
  AlbumStage() = default;
  AlbumStage(const AlbumStage&) = delete;
  AlbumStage& operator=(const AlbumStage&) = delete;

  // Makes a new, empty stage in outDir (after recoverAlbumFolder) with its
  // empty journal. withThumbs: the run writes pictures into outDir/thumbs
  // (recorded in the journal); without it outDir/thumbs stays as it is.
  Status open(const std::string& outDir, bool withThumbs);
  const std::string& outDir() const { return outDir_; }
  const std::string& dir() const { return dir_; }
  // outDir/thumbs, where the pictures lie (3/t3fa9c01b2d4e.jpg, as the page
  // names them). A run writes there only the pictures of new and changed
  // photos, each under a name that the current album does not give another
  // picture; the switch never moves a picture.
  std::string thumbDir() const;
  bool withThumbs() const { return withThumbs_; }

  // What commit removes right after a successful switch (and only then):
  // the pictures no page of the new album names. A cut before or during
  // that leaves only such pictures, which the next run removes after its
  // own switch.
  void removeAfterSwitch(PicturesToGo pictures);

  // Appends whole lines, each ending in a line feed, to the journal, in one
  // write, flushed to the disk when durable. A failure leaves the album as
  // good; only the resume loses them.
  Status journal(const std::string& lines, bool durable = false);

  // Writes one file of the album: rel is "recollect.html", "index.json",
  // kCatalogueName or "groups/<name>" (any number of those: the groups
  // folder switches with the rest, and without one the old groups folder
  // goes). The page, the index and the catalogue reach the disk with the
  // switch (commit flushes them before its record); group pages are not
  // flushed: a large album has hundreds, and the next run writes them all
  // again anyway. Without a catalogue of its own the current one stays.
  Status addFile(const std::string& rel, const std::string& bytes);
  // The same with the bytes handed over in pieces: write calls put for each
  // piece in order and returns the first failure (of put or its own).
  using PutBytes = std::function<Status(const char* data, size_t n)>;
  Status addFileFrom(const std::string& rel, const std::function<Status(const PutBytes& put)>& write);

  // The photo pages. rel is "photos/" and a name isOwnPhotosEntry takes,
  // in the folder itself or one of a key's first digit ("photos/3/..."). A
  // file whose bytes the current album's photos folder holds under that
  // name (its mark lists this length and hash, and the file is there, no
  // link) stays where it lies: nothing is written, linked or copied. Only
  // the others are written into the stage; *written says whether these
  // bytes were. Into a photos folder of this program's with a whole mark
  // the switch moves each written file by itself (parking the old one) and
  // then the new mark; otherwise the photos folder switches whole.
  Status addPhotoPage(const std::string& rel, const std::string& bytes, bool* written);
  // Whether the current album's photos folder, a folder of this program's
  // and no link, holds this file with these bytes by its mark, and the file
  // is there; and how many such files it holds.
  bool currentHoldsPhotoPage(const PhotoPageDigest& page);
  size_t currentPhotoPageCount();
  // The stage gets no photos folder and the switch leaves outDir/photos as
  // it is (when the current one holds every page and no other).
  void keepCurrentPhotoPages() { keepPhotos_ = true; }

  // Removes the stages of earlier runs (once their thumbnails are taken).
  void removeEarlierStages();

  // The changeover. On success outDir holds the new album and nothing of the
  // old one or of the stage. On failure (an entry held open, a folder of the
  // user's where an album file goes) the old album is whole again, the stage
  // is abandoned and the error says why; should even the way back fail, the
  // record stays and the next start finishes the changeover. *failedEntry
  // (when given) names the album entry ("recollect.html", "index.json",
  // "thumbs", "groups") whose switch failed; *held is true when that was a
  // rename the system refused for a few seconds on end (a file held open).
  Status commit(std::string* failedEntry = nullptr, bool* held = nullptr);
  // Ends the stage without a switch (the run ends without a new album): its
  // page, index and group pages go; its journal stays for the next run to
  // take the pictures it lists, as after a cut. A stage without thumbnails
  // goes whole.
  void abandon();

 private:
  std::string outDir_, dir_;
  bool withThumbs_ = false;
  PicturesToGo picturesToGo_;
  void removeUnnamedPictures();
  bool withGroups_ = false;
  std::vector<std::string> groupPages_;  // written into the stage's groups folder
  bool withPhotos_ = false, keepPhotos_ = false;
  // The current album's photos folder is ours with a whole mark: the pages it
  // holds stay where they lie, and the switch moves the others in one by one.
  bool pagesInPlace_ = false;
  bool photosFolderMade_ = false;
  bool unlistedPhotoPages_ = false;  // the current folder holds pages of ours its mark does not list
  Status makeStagedPhotosFolder();
  std::vector<PhotoPageDigest> photoPages_;  // every page of the new album, for its mark
  std::vector<std::string> stagedPhotoFiles_;  // "photos/..." written into the stage
  std::vector<std::string> photoShards_;     // folders of keys' first digits made there
  // The current album's photo pages by its mark ("photos/..." -> length,
  // hash, whether the file is there); read once, when first asked.
  bool currentRead_ = false;
  struct CurrentPage {
    int64_t length = 0;
    uint64_t hash = 0;
    bool there = false;  // found in the folder
  };
  std::unordered_map<std::string, CurrentPage> currentPhotos_;
  void readCurrentPhotoPages();
  platform::OutputFile journal_;
  // The page and the index, written and still open: commit flushes them.
  platform::OutputFile page_, index_, catalogue_;
  bool pageOpen_ = false, indexOpen_ = false, catalogueOpen_ = false;
  void closeStagedFiles();
};
