#pragma once
// Every name this program gives in an output folder, made and recognised in
// one place. A recogniser says yes only to the exact spelling the maker
// gives (t3fa9c01b2d4e.jpg, never T3FA9C01B2D4E.jpg or t3fa9c01b2d4.jpg): whatever else
// lies in the folder is the user's, and the program never removes it.
//
// The output folder:
//   recollect.html, index.json            the page and the index
//   .orlavo-catalogue                     what the album knows of its photos and pictures
//   thumbs/0/ ... thumbs/f/               thumbnails and upright views, by the first digit
//                                         of their picture keys
//   groups/                               the group pages of a large album and their mark
//   photos/                               a page and a slide-show page for each photo, their
//                                         style sheet and their mark; photos/0/ ... as in thumbs
//   .orlavo-xp.lock                       the folder lock
//   Orlavo.stage-N/                       a run's new album (mark, journal, switch record)
//   Orlavo.old-N/                         an album parked by a switch (mark)
//   .<name>.orlavo-tmp-<pid>-<n>          a file being replaced (any folder)
// Names below take no path: "thumbs/..." forms are relative to the output
// folder with '/' separators, as the page writes them.

#include <cstdint>
#include <string>

extern const char kPageName[];         // "recollect.html"
extern const char kIndexName[];        // "index.json"
extern const char kThumbFolderName[];  // "thumbs"
extern const char kGroupPageFolder[];  // "groups"
extern const char kPhotoPageFolder[];  // "photos"
extern const char kLockFileName[];     // ".orlavo-xp.lock"
// The album's catalogue: every photo with a thumbnail, what the album took
// from it, its pictures (catalogue.h). It switches with the page.
extern const char kCatalogueName[];    // ".orlavo-catalogue"

extern const char kStagePrefix[];   // "Orlavo.stage-"
extern const char kParkedPrefix[];  // "Orlavo.old-"
// prefix + n (n from 1, no leading zero).
std::string numberedName(const char* prefix, int n);
// The n of numberedName(prefix, n) == name, or 0 for any other name.
int numberOfName(const std::string& name, const char* prefix);
// Inside a stage or parked folder: the mark written right after the folder
// was made, that tells it is this program's.
extern const char kFolderMarkName[];  // ".orlavo-folder"
// Inside a stage.
extern const char kJournalName[];       // "journal"
extern const char kSwitchRecordName[];  // "switch"
// Where earlier versions kept the record, in the output folder: no longer
// followed; only its temporary files are cleared away.
extern const char kOldSwitchRecordName[];  // "Orlavo.switch"
// Whether the photo scan passes over a folder of this name: the thumbs folder
// and every name beginning with "Orlavo" (stages, parked albums, the
// fallback output folder), deliberately wider than the exact names.
bool isSkippedByScan(const std::string& name);
// The output folder in the temporary folder when the chosen one cannot be made.
extern const char kFallbackOutName[];  // "Orlavo回忆相册"

// A photo's picture key: 48 bits that name its thumbnail, view and pages,
// derived from what identifies its picture (knownalbum.h, pictureKeyOf), never
// from its place in the album. 0 is no key.
constexpr uint64_t kPictureKeyLimit = 1ull << 48;
// Its twelve lowercase hexadecimal digits: "3fa9c01b2d4e".
std::string pictureKeyText(uint64_t key);
// The files of a key lie in one of sixteen folders, named by its first
// digit. A FAT32 folder holds at most 65,536 entries and a name of 17
// letters takes three of them: 50,000 photos with a thumbnail and a view
// each give some 6,250 files a folder (18,750 entries), and a folder passes
// the limit only past some 170,000 photos with views. Sixteen folders, not
// more, because each one is a seek of a spinning disk on a cold start.
// "thumbs/3/t3fa9c01b2d4e.jpg".
std::string thumbRelName(uint64_t key);
// The upright view of a photo whose own orientation a browser would not
// apply: "thumbs/3/v3fa9c01b2d4e.jpg".
std::string viewRelName(uint64_t key);
// A photo's place is no key: these would take it for one without a word.
std::string thumbRelName(int) = delete;
std::string viewRelName(int) = delete;
// The key of a thumbnail's or view's file name (*view tells which), when
// name is exactly the spelling those give; false for any other name. The
// folder it lies in is the caller's to check (thumbRelName).
bool pictureKeyOfName(const std::string& name, uint64_t* key, bool* view);
// The folders below thumbs (and photos): one lowercase hexadecimal digit;
// and "1", "2" ... of earlier versions, which numbered each ten thousand.
bool isThumbShardName(const std::string& name);
// Where earlier versions kept their catalogue of the thumbnails: still the
// program's, never read.
extern const char kEarlierCatalogueName[];  // ".orlavo-thumbs"
// Whether a file of that name in a thumbs folder is this program's: a
// thumbnail, a view, the list, what an earlier version left (".moving"), or
// a temporary file of one of these.
bool isOwnThumbsEntry(const std::string& name);

// The file in a groups folder that marks it as this program's and lists the
// pages written into it.
extern const char kGroupsMarkName[];  // ".orlavo-groups"
// The file name of page number `page` (from 1) of the group with this ID. Only
// a-z 0-9 - _ and the ".html" ending; different IDs or pages never share a
// name, and no name is one Windows reserves (con, nul, com1 ...).
std::string groupPageName(const std::string& id, int page);
// Whether name is one that groupPageName can give, for some ID and page.
bool isGroupPageName(const std::string& name);

// Each photo's own page and its slide-show page. They follow the photo's
// pictures: every name here comes from the photo's picture key (Photo.Key;
// photo.h gives them by the photo), and they are sharded as the thumbnails
// are.
// "photos/3/p3fa9c01b2d4e.html".
std::string photoPageRelName(uint64_t key);
// "photos/3/s3fa9c01b2d4e.html".
std::string slideShowRelName(uint64_t key);
// The id of the photo's cell in the year view, which a page's way back names: "p3fa9c01b2d4e".
std::string photoAnchor(uint64_t key);
// p3fa9c01b2d4e.html, and photo_0007.html of earlier versions.
bool isPhotoPageFileName(const std::string& name);
// s3fa9c01b2d4e.html, and show_0007.html of earlier versions.
bool isSlideShowFileName(const std::string& name);
// The style sheet all photo pages share, in photos itself.
extern const char kPhotoSheetName[];  // "photo.css"
// The file in a photos folder that marks it as this program's and lists
// each page written into it with its length and hash.
extern const char kPhotosMarkName[];  // ".orlavo-photos"
// Whether a file of that name in a photos folder (or a folder of it of
// its key's first digit) is this program's: a page, the sheet, the mark, or a
// temporary file of one of these.
bool isOwnPhotosEntry(const std::string& name);

// The temporary file through which replaceFile writes target (a file name)
// in process pid: ".<target>.orlavo-tmp-<pid>-<n>".
std::string temporaryName(const std::string& target, unsigned long pid, unsigned long n);
// Whether name has that shape; *target then holds the name it replaces.
bool isTemporaryName(const std::string& name, std::string* target);
