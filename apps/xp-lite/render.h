#pragma once
// recollect.html, the album page: one self-contained file with its own style
// sheet and an ECMAScript 3 script (album.css, album.js and its closing
// statements, built into the program), made for browsers down to IE8 and
// usable with scripts blocked; for a large album also the group pages behind
// it, with the same style sheet and no script.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "group.h"
#include "status.h"

// Up to this many photos recollect.html holds every group whole. Above it,
// the page holds each group's first row and a link to the group's own pages
// in groups/, so that an old browser opens a large album quickly. A whole
// page's load time grows with its images; at this size it stays within
// about 1.1 x that of a 1,000-photo page (scripts/bench-pages).
constexpr int kGroupPagesAbove = 1100;
// A group page shows at most this many photos; the rest follow on numbered pages.
constexpr int kPhotosPerGroupPage = 500;

// The whole page, byte-order mark included; now is the footer's time
// (YYYY-MM-DD hh:mm). Without groupPages (the output folder cannot hold
// them) the page holds every group whole, however large the album.
// Without photoPages (the output folder cannot hold them) a cell opens the
// photo's picture itself, as before there were photo pages.
std::string recollectHTMLText(const Album& album, const std::string& now, bool groupPages = true,
                              bool photoPages = true);
// Where the album's files are written to, piece by piece (a stage's file);
// data is valid only during the call.
using AlbumFileSink = std::function<Status(const char* data, size_t n)>;
// Writes recollectHTMLText to put, in one piece (a large album's page is a
// few hundred kilobytes), and returns what put returns.
Status writeRecollectHTML(const Album& album, const std::string& now, bool groupPages, bool photoPages,
                          const AlbumFileSink& put);
// Whether the album is large enough for group pages (kGroupPagesAbove).
bool hasGroupPages(const Album& album);

// One file of the album besides recollect.html: its path relative to the
// output folder, '/'-separated, and its bytes.
struct PageFile {
  std::string path;
  std::string bytes;
};
// Hands the group pages ("groups/<name>.html" and numbered continuations),
// one set per group of the year, place and festival views, to take one at a
// time, each as soon as it is made; the page is valid only during the call,
// so no more than one page is held at once. None when the album has no more
// than kGroupPagesAbove photos. Stops at the first failure take returns and
// returns it.
using GroupPageSink = std::function<Status(const PageFile& page)>;
Status renderGroupPages(const Album& album, const GroupPageSink& take, bool photoPages = true);

// Appends text for element content and attribute values: & < > " ' as
// entities, each invalid UTF-8 byte as U+FFFD.
void appendEscapedHTML(std::string& out, std::string_view text);
// Percent-escapes (%XX, upper case) every ASCII byte except A-Z a-z 0-9
// - . _ ~ / : @ + and every byte that is not part of a valid UTF-8 sequence;
// whole UTF-8 characters beyond ASCII stay as they are. No result can end the
// attribute it is written into.
std::string escapePath(const std::string& path);
void appendEscapedPath(std::string& out, std::string_view path);  // the same, appended to out
// The full photo's URL: relative to the output folder when it can be, else
// file:///. album.OutDir and photo.AbsPath are absolute, as the run settles
// the output and the photo folder.
std::string photoURL(const Album& album, const Photo& photo);
// photoURL for many photos of one album: the URL of a photo's folder is
// worked out once for all the photos in it, each of which then only adds its
// escaped name.
class PhotoURLs {
 public:
  explicit PhotoURLs(const Album& album);
  // Appends photoURL(album, photo) to out.
  void append(std::string& out, const Photo& photo);

 private:
  struct Folder {
    bool reusable = false;  // false: every photo in it is worked out whole
    std::string prefix;     // the URL of each photo in it, before the escaped name
  };
  const Folder& folderOf(const std::string& dir);

  std::string outDir_;       // absolute
  std::string outDirLower_;  // in the ordinary form, '/'-separated and lower case, with a final '/'
  std::unordered_map<std::string, Folder> folders_;  // by the photo path's text up to its name
  std::string lastDir_;
  const Folder* last_ = nullptr;
};
// The thumbnail's URL, or the full photo's when it has no thumbnail.
std::string thumbURL(const Album& album, const Photo& photo);
// The URL of the file at path for a page in outDir, purely by text (both are
// taken as they are, so they should be absolute): relative when
// paths::relativeByText finds a way, else file:///. A relative URL whose first
// segment holds ':' starts with "./", so that no name reads as a scheme.
// Windows paths in the literal form (\\?\C:\x, \\?\UNC\server\share\x)
// give the same URL as their ordinary form.
std::string photoURLByText(const std::string& outDir, const std::string& path);


// One run of photos of the same month, in group order.
struct monthChunk {
  std::vector<const Photo*> photos;
};
std::vector<monthChunk> splitByMonth(const std::vector<Photo*>& photos);
