#pragma once
// What earlier runs made: the album's catalogue (kCatalogueName, beside its
// thumbs folder), and the journal a stage keeps while a run makes its
// thumbnails. Both are UTF-8 text, one item a line, and share one line per
// photo, whose fields are read and written through one table:
//
//   catalogue: orlavo-thumbs 5         journal:  orlavo-thumb-journal 5
//              rules <kThumbRules>               rules <kThumbRules>
//              since <seconds>                   <entry line>
//              <entry line>                      ...
//              ...                               (no end line)
//              end <count of entry lines>
//
// An entry line holds the fields of a ThumbEntry in the order of one table
// (catalogue.cpp's kFields), the photo's relative path last. Fields are
// separated by one tab; numbers are decimal, hashes (and the bits of a
// double) 16 hexadecimal digits, the thumbnail's signature 2 lowercase
// hexadecimal digits a byte; in texts '%', tab, line ends and other
// control bytes are written as %XX. A field more is one more row of the
// table, and a new version in the first line (a catalogue of another
// version counts as none).
//
// A catalogue that is missing, cut short, damaged anywhere or of other rules
// counts as none (its end line must count its entry lines). A journal of other rules
// counts as none; a damaged or cut line of a journal counts as no line, since
// each of its entries is checked against its files anyway.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern const char kCatalogueHeader[];
extern const char kJournalHeader[];

// One photo as a catalogue or journal line records it: the photo file as the
// folder walk and the load found it, what the album takes from its bytes,
// and its thumbnail (and view). The texts are views into whatever holds the
// line's bytes: a Catalogue's own memory, or the Photo it was made from.
struct ThumbEntry {
  int64_t number = 0;  // the picture key that names its files (albumnames.h)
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
  // The thumbnail's and the view's modification times when a run last read
  // them back and found the recorded bytes (0 0: not read back yet). A
  // picture still of its length and that time is trusted without a read.
  int64_t thumbTime = 0, thumbTimeNs = 0;
  int64_t viewTime = 0, viewTimeNs = 0;
  // What the load took from the photo's bytes (Photo's fields of the same
  // names): the upright size (0 unknown), the EXIF capture time as
  // YYYYMMDDhhmmss (0 without one), the GPS position (the doubles' bits),
  // the camera's make and model.
  int64_t photoWidth = 0, photoHeight = 0;
  int64_t exifDate = 0;
  int64_t hasGPS = 0;
  uint64_t latitude = 0, longitude = 0;
  std::string_view make, model;
  // The thumbnail's signature, kSignatureBytes raw bytes as signatureBytes
  // gives them (resaves.h): what tells a re-saved copy, so that a re-run
  // compares an unchanged photo without decoding it.
  std::string_view signature;
  // The photo's path relative to the photo folder.
  std::string_view path;
};

// The length of ThumbEntry.signature: a byte for each of the 16 x 16 blocks.
constexpr size_t kSignatureBytes = 256;

// A file an earlier run joined to another photo as its re-save, which has
// no thumbnail of its own: its keys as a ThumbEntry's (size, mtime, mtimeNs,
// head, tail, orientation), the thumbnail's shape (width, height) and
// signature (Sig, kSignatureBytes raw bytes), so that a re-run compares it without
// decoding, and the path of the photo it joined. Every other field of key is 0. The
// catalogue keeps one line for each:
//   resave <size> <mtime> <mtimeNs> <head> <tail> <orientation> <width> <height> <signature> <path> <photo's path>
struct CataloguedResave {
  ThumbEntry key;
  std::string Sig;
  std::string RelPath;
  std::string OfPath;
};

// Files an earlier run found to hold one content, with the keys each had
// then. Size and the hashes of the first and last kPhotoHashBytes are those of
// the content, so of every member. The catalogue keeps one line for each such set:
//   copy <size> <head> <tail> then <mtime> <mtimeNs> <path> for each member
// (at least two), fields separated by one tab, paths escaped as above.
struct CataloguedCopies {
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
// The same, the times the pictures were read back at aside.
bool samePictures(const ThumbEntry& a, const ThumbEntry& b);
// Whether two entries describe the same photo file (path aside).
bool sameSource(const ThumbEntry& a, const ThumbEntry& b);
// Whether two entries were made from the same bytes: the same size, hashes
// and orientation (copies of one photo have their own modification times).
bool sameContent(const ThumbEntry& a, const ThumbEntry& b);

// One entry line, ending in a line feed.
std::string entryLine(const ThumbEntry& e);
// False, with *e unspecified, for a line that is not one entryLine gives (a
// field missing, out of range or of another form). The texts of *e are views
// into *texts, which holds them unescaped (and is overwritten).
bool parseEntryLine(const std::string& line, ThumbEntry* e, std::string* texts);

// The catalogue's and the journal's first lines (rules is kThumbRules; since is
// the moment, in seconds since 1970, before the run that writes the catalogue
// read its first photo).
std::string catalogueHead(const std::string& rules, int64_t since = 0);
std::string journalHead(const std::string& rules);

// Whether two lists of sets of copies give the same lines of a catalogue.
bool sameCopies(const std::vector<CataloguedCopies>& a, const std::vector<CataloguedCopies>& b);

// The entries of a catalogue or a journal, held compactly: one block of memory
// for all their texts, the entries sorted by path. Move-only.
class Catalogue {
 public:
  Catalogue() = default;
  Catalogue(Catalogue&&) = default;
  Catalogue& operator=(Catalogue&&) = default;

  // The entry of that path, or null.
  const ThumbEntry* find(std::string_view path) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<ThumbEntry>& entries() const { return entries_; }

  // For the parsers: room for texts of up to `bytes` in all (in `room`,
  // when given: a buffer the caller keeps until finish, whose bytes before
  // each line added may be overwritten), for `lines` entries, then each
  // entry line in turn; finish sorts (a later line of a path replaces an
  // earlier one when laterWins, else a path twice fails) and keeps the
  // texts in a block of their own.
  void reserve(size_t bytes, size_t lines, char* room = nullptr);
  bool addLine(const std::string& line);
  bool finish(bool laterWins);

 private:
  std::unique_ptr<char[]> texts_;
  char* room_ = nullptr;  // where texts go while lines are added
  size_t capacity_ = 0, used_ = 0;
  std::vector<ThumbEntry> entries_;
  std::string scratch_;
};

// The whole catalogue of the given entries, in order, and the sets of copies
// after them, then the re-saves (the end line counts them all).
std::string catalogueText(const std::string& rules, int64_t since, const std::vector<ThumbEntry>& entries,
                          const std::vector<CataloguedCopies>& copies = {},
                          const std::vector<CataloguedResave>& resaves = {});
// Whether two lists of re-saves give the same lines of a catalogue.
bool sameResaves(const std::vector<CataloguedResave>& a, const std::vector<CataloguedResave>& b);

// A catalogue as parseCatalogue reads it.
struct ParsedCatalogue {
  bool whole = false;  // a whole catalogue of these rules (with no entry at all too)
  int64_t since = 0;
  Catalogue entries;
  std::vector<CataloguedCopies> copies;
  std::vector<CataloguedResave> resaves;
};
// Nothing at all unless the text is whole, of these rules, and no path or
// number appears twice among the entries. The text is taken over (its
// bytes are used for the texts on the way, and it is let go).
ParsedCatalogue parseCatalogue(std::string text, const std::string& rules);
// The entries of a journal's whole lines (without their line feeds), a later
// line for a path replacing an earlier one.
Catalogue parseJournal(const std::vector<std::string>& lines, const std::string& rules);
