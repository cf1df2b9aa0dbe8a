#pragma once
// The record of what earlier runs made: the thumbnail list that an album's
// thumbs folder holds, and the journal a stage keeps while a run makes its
// thumbnails. Both are UTF-8 text, one item a line, and share one line per
// photo, whose fields are read and written through one table:
//
//   list:     orlavo-thumbs 4          journal:  orlavo-thumb-journal 4
//             rules <kThumbRules>                rules <kThumbRules>
//             <entry line>                       <entry line>
//             ...                                ... (no end line)
//             end <count of entry lines>
//
// An entry line is the photo's thumbnail number, the photo file's size,
// modification time (seconds, nanoseconds), the hashes of its first and last
// 4 KiB and its orientation; the thumbnail's width, height, length and hash;
// the upright view's width, height, length and hash (all 0 without a view);
// the thumbnail's signature (its kSignatureBytes as 2 hexadecimal digits
// each: what tells a re-saved copy, resaves.h); last the photo's path relative to the
// photo folder. Fields are separated by
// one tab; hashes are 16 hexadecimal digits; in the path '%', tab, line ends
// and other control bytes are written as %XX.
//
// A list that is missing, cut short, damaged anywhere or of other rules counts
// as none (its end line must count its entry lines). A journal of other rules
// counts as none; a damaged or cut line of a journal counts as no line, since
// each of its entries is checked against its files anyway.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern const char kThumbListHeader[];
extern const char kJournalHeader[];

// One photo's thumbnail (and view) as a list or journal line records it.
struct ThumbEntry {
  int64_t number = 0;  // of its files: thumb_NNNN.jpg, view_NNNN.jpg
  // The photo file as it was read.
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t mtimeNs = 0;
  uint64_t head = 0, tail = 0;
  int64_t orientation = 0;
  // The thumbnail file.
  int64_t width = 0, height = 0;
  int64_t bytes = 0;
  uint64_t hash = 0;
  // The upright view file; viewBytes 0 when the photo has none.
  int64_t viewWidth = 0, viewHeight = 0;
  int64_t viewBytes = 0;
  uint64_t viewHash = 0;
  // The thumbnail's signature, kSignatureBytes as signatureBytes gives them
  // (resaves.h): kept as bytes, half the memory of the line's digits, for
  // the tens of thousands of entries of a large album.
  std::string signature;
};

// The length of ThumbEntry.signature: a byte for each of the 16 x 16 blocks.
constexpr size_t kSignatureBytes = 256;

// A file an earlier run joined to another photo as its re-save, which has
// no thumbnail of its own: its keys as a ThumbEntry's (size, mtime, mtimeNs,
// head, tail, orientation), the thumbnail's shape (width, height) and
// signature, so that a re-run compares it without decoding, and the path of
// the photo it joined. Every other field is 0. The list keeps one line for each:
//   resave <size> <mtime> <mtimeNs> <head> <tail> <orientation> <width> <height> <signature> <path> <photo's path>
struct RememberedResave {
  ThumbEntry key;
  std::string RelPath;
  std::string OfPath;
};

// Files an earlier run found to hold one content, with the keys each had
// then. Size and the hashes of the first and last kPhotoHashBytes are those of
// the content, so of every member. The list keeps one line for each such set:
//   copy <size> <head> <tail> then <mtime> <mtimeNs> <path> for each member
// (at least two), fields separated by one tab, paths escaped as above.
struct RememberedCopies {
  int64_t Size = 0;
  uint64_t HeadHash = 0;
  uint64_t TailHash = 0;
  struct Member {
    std::string RelPath;
    int64_t ModTime = 0;
    int32_t ModTimeNs = 0;
  };
  std::vector<Member> Members;
};

// Whether two entries give the same entry line (path aside): every field.
bool sameEntry(const ThumbEntry& a, const ThumbEntry& b);
// Whether two entries describe the same photo file (path aside).
bool sameSource(const ThumbEntry& a, const ThumbEntry& b);

// One entry line, ending in a line feed.
std::string entryLine(const ThumbEntry& e, const std::string& relPath);
// False, with *e and *relPath unspecified, for a line that is not one
// entryLine gives (a field missing, out of range or of another form).
bool parseEntryLine(const std::string& line, ThumbEntry* e, std::string* relPath);

// The list's and the journal's first two lines (rules is kThumbRules).
std::string listHead(const std::string& rules);
std::string journalHead(const std::string& rules);
// Whether two entries were made from the same bytes: the same size, hashes
// and orientation (copies of one photo have their own modification times).
bool sameContent(const ThumbEntry& a, const ThumbEntry& b);

// Whether two lists of sets of copies give the same lines of a list.
bool sameCopies(const std::vector<RememberedCopies>& a, const std::vector<RememberedCopies>& b);

// The whole list of the given entries, in order, and the sets of copies
// after them (the end line counts both).
std::string listText(const std::string& rules, const std::vector<std::pair<ThumbEntry, std::string>>& entries,
                     const std::vector<RememberedCopies>& copies = {},
                     const std::vector<RememberedResave>& resaves = {});
// Whether two lists of re-saves give the same lines of a list.
bool sameResaves(const std::vector<RememberedResave>& a, const std::vector<RememberedResave>& b);

// The entries of a list's text by relative path, and in *copies and
// *resaves (when given) its sets of copies and its re-saves; none at all
// unless the text is whole, of these rules, and no path or number appears
// twice among the entries.
std::map<std::string, ThumbEntry> parseList(const std::string& text, const std::string& rules,
                                            std::vector<RememberedCopies>* copies = nullptr,
                                            std::vector<RememberedResave>* resaves = nullptr);
// The entries of a journal's whole lines (without their line feeds) by
// relative path, a later line for a path replacing an earlier one.
std::map<std::string, ThumbEntry> parseJournal(const std::vector<std::string>& lines, const std::string& rules);
