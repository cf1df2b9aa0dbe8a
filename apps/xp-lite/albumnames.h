#pragma once
// Every name this program gives in an output folder, made and recognised in
// one place. A recogniser says yes only to the exact spelling the maker
// gives (thumb_0007.jpg, never thumb_7.jpg or thumb_00007.jpg): whatever else
// lies in the folder is the user's, and the program never removes it.
//
// The output folder:
//   recollect.html, index.json            the page and the index
//   .orlavo-catalogue                     what the album knows of its photos and pictures
//   thumbs/                               thumbnails, upright views, the list of thumbnails
//   thumbs/1/, thumbs/2/ ...              the same of photos 10000-19999, 20000-29999 ...
//   groups/                               the group pages of a large album and their mark
//   photos/                               a page and a slide-show page for each photo, their
//                                         style sheet and their mark; photos/1/ ... as in thumbs
//   .orlavo-xp.lock                       the folder lock
//   Orlavo.stage-N/                       a run's new album (mark, journal, switch record)
//   Orlavo.old-N/                         an album parked by a switch (mark)
//   .<name>.orlavo-tmp-<pid>-<n>          a file being replaced (any folder)
// Names below take no path: "thumbs/..." forms are relative to the output
// folder with '/' separators, as the page writes them.

#include <string>

extern const char kPageName[];         // "recollect.html"
extern const char kIndexName[];        // "index.json"
extern const char kThumbFolderName[];  // "thumbs"
extern const char kGroupPageFolder[];  // "groups"
extern const char kPhotoPageFolder[];  // "photos"
extern const char kLockFileName[];     // ".orlavo-xp.lock"
// The album's catalogue: every photo with a thumbnail, what the album took
// from it, its pictures (thumblist.h). It switches with the page.
extern const char kCatalogueName[];    // ".orlavo-catalogue"

// ---- Stages and parked albums ---------------------------------------------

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

// ---- thumbs/ ---------------------------------------------------------------

// The thumbnails and views of photos 1 to 9999 lie in thumbs itself, each
// further ten thousand in a folder of their own below it.
constexpr int kThumbsPerFolder = 10000;
// "thumbs/thumb_0007.jpg" for index 7; "thumbs/1/thumb_12345.jpg" for 12345.
std::string thumbRelName(int index);
std::string thumbFileName(int index);  // "thumb_0007.jpg", "thumb_12345.jpg"
bool isThumbFileName(const std::string& name);
// The upright view of a photo whose own orientation a browser would not
// apply: "thumbs/view_0007.jpg" ("thumbs/1/view_12345.jpg").
std::string viewRelName(int index);
bool isViewFileName(const std::string& name);
// The index of a thumbnail's or view's file name (*view tells which); -1 for
// any other name.
int pictureNumberOf(const std::string& name, bool* view);
// The folder below thumbs of each ten thousand past the first: "1", "2" ...
bool isThumbShardName(const std::string& name);
// Where earlier versions kept the list of thumbnails (now the catalogue):
// still the program's, never read.
extern const char kThumbMemoryName[];  // ".orlavo-thumbs"
// Whether a file of that name in a thumbs folder is this program's: a
// thumbnail, a view, the list, what an earlier version left (".moving"), or
// a temporary file of one of these.
bool isOwnThumbsEntry(const std::string& name);

// ---- groups/ ---------------------------------------------------------------

// The file in a groups folder that marks it as this program's and lists the
// pages written into it.
extern const char kGroupsMarkName[];  // ".orlavo-groups"
// The file name of page number `page` (from 1) of the group with this ID. Only
// a-z 0-9 - _ and the ".html" ending; different IDs or pages never share a
// name, and no name is one Windows reserves (con, nul, com1 ...).
std::string groupPageName(const std::string& id, int page);
// Whether name is one that groupPageName can give, for some ID and page.
bool isGroupPageName(const std::string& name);

// ---- photos/ ---------------------------------------------------------------

struct Photo;
// Each photo's own page and its slide-show page. They follow the photo's
// pictures: every name here comes from the one key photoPageKey gives, and
// they are sharded as the thumbnails are (a folder of a FAT32 drive holds at
// most 65,536 entries; two pages of a long name take six).
// "photos/photo_0007.html"; "photos/1/photo_12345.html".
std::string photoPageRelName(const Photo& photo);
// "photos/show_0007.html"; "photos/1/show_12345.html".
std::string slideShowRelName(const Photo& photo);
// The id of the photo's cell in the year view, which a page's way back names: "p7".
std::string photoAnchor(const Photo& photo);
bool isPhotoPageFileName(const std::string& name);  // photo_0007.html, photo_12345.html
bool isSlideShowFileName(const std::string& name);  // show_0007.html, show_12345.html
// The style sheet all photo pages share, in photos itself.
extern const char kPhotoSheetName[];  // "photo.css"
// The file in a photos folder that marks it as this program's and lists
// each page written into it with its length and hash.
extern const char kPhotosMarkName[];  // ".orlavo-photos"
// Whether a file of that name in a photos folder (or a folder of it of
// each ten thousand) is this program's: a page, the sheet, the mark, or a
// temporary file of one of these.
bool isOwnPhotosEntry(const std::string& name);

// ---- Temporary files -----------------------------------------------------

// The temporary file through which replaceFile writes target (a file name)
// in process pid: ".<target>.orlavo-tmp-<pid>-<n>".
std::string temporaryName(const std::string& target, unsigned long pid, unsigned long n);
// Whether name has that shape; *target then holds the name it replaces.
bool isTemporaryName(const std::string& name, std::string* target);
