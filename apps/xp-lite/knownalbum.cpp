#include "knownalbum.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include "albumstate.h"
#include "catalogue.h"
#include "platform.h"
#include "resaves.h"
#include "text.h"
#include "thumbfolder.h"
#include "thumbpixels.h"

#define ORLAVO_STR2(x) #x
#define ORLAVO_STR(x) ORLAVO_STR2(x)
// Everything the bytes of a thumbnail and a view depend on besides the photo:
// change it with any change to decoding, sampling or encoding.
// The decoder's limits are rules too: a photo past them has no thumbnail.
static_assert(kMaxScans == 300 && kPictureBudget == 160ull << 20 && kScanPasses == 32 && kScanBlocksPerByte == 16,
              "the rules below name the decoder's limits: change both together");
static_assert(kThumbBox == 168 && kViewBox == 1280, "the rules below name the boxes: change both together");
static_assert(kSignatureSide == 16 && kSignatureBytes == kSignatureCells,
              "the rules below name the signature's blocks: change both together");
// A catalogue says which files joined: the rule is a rule of the catalogue too.
static_assert(kMaxHashBits == 4 && kMaxBlockDifference == 10 && kFlatSpread == 4.0 && kExifSecondsApart == 2 &&
                  kBucketDepth == 48 && kMaxWholeRules == 16,
              "the rules below name the re-saves' limits: change both together");
const char kThumbRules[] = "box 168, 3x3 samples, quality 82 baseline, islow fancy smooth, libjpeg-turbo "
                           ORLAVO_STR(LIBJPEG_TURBO_VERSION_NUMBER) " api " ORLAVO_STR(JPEG_LIB_VERSION)
                           ", limits 300 scans, 160 MiB, 32 passes + 16 blocks a byte"
                           ", views of orientations 2-8 in box 1280 at quality 85 baseline"
                           ", signatures of 16x16 grey blocks"
                           ", re-saves within 4 bits, 10 levels, 2 s, not flat below 4, bounds 48 and 16";

namespace {

// The bytes of the file at path when they are exactly the catalogued ones;
// *opened gets the status the open gave. The size is looked at first: a
// file grown to any length is never read past the catalogued one.
bool holds(const std::string& path, int64_t length, uint64_t hash, std::string* bytes, platform::FileInfo* opened) {
  platform::InputFile file;
  if (file.open(path, opened).failed() || opened->size != length) return false;
  bytes->assign(static_cast<size_t>(length), '\0');
  size_t have = 0;
  while (have < bytes->size()) {
    size_t got = 0;
    if (file.read(&(*bytes)[have], bytes->size() - have, &got).failed() || got == 0) return false;
    have += got;
  }
  return thumbHash(*bytes) == hash;
}

// What tells of earlier pictures in the album's thumbs folder: the current
// album's catalogue or the journal of a stage of a run cut short.
struct Source {
  Catalogue journal;  // a stage's; the current album's catalogue is the known album's
  // Per photo path, the other files that an earlier run found to hold the
  // same bytes and that still are as they were then: a thumbnail listed
  // under one of them is this photo's too.
  std::map<std::string, std::vector<std::string>> sameBytes;
  bool current = false;
};

// Fills s.sameBytes for the photos whose files are still as a catalogued set
// of copies has them.
void addCopies(Source& s, const std::vector<CataloguedCopies>& sets, const PhotoList& photos) {
  std::map<std::string, const Photo*> byPath;
  for (const auto& p : photos) byPath[p->RelPath] = p.get();
  for (const CataloguedCopies& set : sets) {
    std::vector<std::string> unchanged;
    for (const CataloguedCopies::Member& m : set.Members) {
      auto it = byPath.find(m.RelPath);
      if (it == byPath.end()) continue;
      const Photo& p = *it->second;
      if (p.HashesRead && p.Size == set.Size && p.HeadHash == set.HeadHash && p.TailHash == set.TailHash &&
          p.ModTime == m.ModTime && p.ModTimeNs == m.ModTimeNs) {
        unchanged.push_back(m.RelPath);
      }
    }
    for (const std::string& path : unchanged) {
      for (const CataloguedCopies::Member& m : set.Members) {
        if (m.RelPath != path) s.sameBytes[path].push_back(m.RelPath);
      }
    }
  }
}

// The files of the thumbnail (and view) of a key in the album or stage at dir.
struct PictureFiles {
  std::string thumb, view;
};
PictureFiles picturesIn(const std::string& dir, uint64_t key) {
  return {platform::joinRelative(dir, thumbRelName(key)), platform::joinRelative(dir, viewRelName(key))};
}

// What the walk of the current album's thumbs folder found under a key
// (nothing there: a picture not found).
const PictureSeen* seenAt(const std::vector<std::pair<uint64_t, PictureSeen>>& seen, int64_t key) {
  static const PictureSeen nothing;
  const uint64_t k = static_cast<uint64_t>(key);
  auto it = std::lower_bound(seen.begin(), seen.end(), k,
                             [](const std::pair<uint64_t, PictureSeen>& e, uint64_t v) { return e.first < v; });
  return it != seen.end() && it->first == k ? &it->second : &nothing;
}

// One picture of a catalogue's or journal's entry: where it lies, what it must hold, when
// it was last read back, what the walk of thumbs saw there.
struct Picture {
  std::string path;
  int64_t bytes = 0;
  uint64_t hash = 0;
  int64_t time = 0, timeNs = 0;
  const PictureSeen* seen = nullptr;
};

// Whether the picture may be taken for what the entry says without a read:
// read back by an earlier run, and still of that length and time, a time
// far enough before that run's start that a later change shows in it.
bool trustedByTime(const Picture& p, int64_t since) {
  return p.seen->found && (p.time != 0 || p.timeNs != 0) && p.seen->size == p.bytes &&
         p.seen->mtime == p.time && p.seen->mtimeNs == p.timeNs && p.time < since - kRacySeconds;
}

// Checks one picture: by its time when trusted, else by reading it whole
// (into *bytes). A link under the name is never taken. *time and *timeNs get
// the time it is now known good at, 0 0 when none.
bool pictureGood(const Picture& p, int64_t since, std::string* bytes, int64_t* time, int64_t* timeNs, bool* read) {
  *read = false;
  // What the walk did not see as a regular file (a link, a folder,
  // nothing) is not taken.
  if (!p.seen->found) return false;
  if (trustedByTime(p, since)) {
    *time = p.time;
    *timeNs = p.timeNs;
    return true;
  }
  platform::FileInfo opened;
  *read = true;
  if (!holds(p.path, p.bytes, p.hash, bytes, &opened)) return false;
  *time = opened.mtime;
  *timeNs = opened.mtimeNs;
  return true;
}

// The pictures of entry r in the album at dir, with what the walk of its
// thumbs folder found under their names.
struct EntryPictures {
  Picture thumb, view;
  bool withView = false;
};
EntryPictures entryPictures(const std::string& dir, const ThumbEntry& r, const KnownAlbum& walked) {
  const PictureFiles f = picturesIn(dir, static_cast<uint64_t>(r.number));
  EntryPictures e;
  e.thumb = {f.thumb, r.bytes, r.hash, r.thumbTime, r.thumbTimeNs, seenAt(walked.thumbs, r.number)};
  e.view = {f.view, r.viewBytes, r.viewHash, r.viewTime, r.viewTimeNs, seenAt(walked.views, r.number)};
  e.withView = r.viewBytes > 0;
  return e;
}

// Whether the pictures of entry r lie under their names and hold what it
// records; *e gets the times they are known good at.
bool picturesGood(const EntryPictures& pics, int64_t since, ThumbEntry* e, std::string* bytes, std::string* viewBytes) {
  bool read = false;
  return pictureGood(pics.thumb, since, bytes, &e->thumbTime, &e->thumbTimeNs, &read) &&
         (!pics.withView || pictureGood(pics.view, since, viewBytes, &e->viewTime, &e->viewTimeNs, &read));
}

// The bytes of a picture pictureGood vouched for (read there, or now when
// it was trusted by its time).
bool pictureBytes(const Picture& p, bool read, std::string* bytes) {
  platform::FileInfo opened;
  return read || holds(p.path, p.bytes, p.hash, bytes, &opened);
}

// Writes the pictures of entry r, good under their names, under key's names
// as new files of this run's (a photo that stands now for a copy that went,
// or whose key is another now). Nothing is linked: the new names are new
// files, read back once by the next run.
Status copyPictures(const EntryPictures& from, const std::string& outDir, uint64_t key, int64_t since, ThumbEntry* e) {
  std::string bytes, viewBytes;
  bool read = false, viewRead = false;
  int64_t t = 0, tn = 0;
  if (!pictureGood(from.thumb, since, &bytes, &t, &tn, &read) || !pictureBytes(from.thumb, read, &bytes) ||
      (from.withView && (!pictureGood(from.view, since, &viewBytes, &t, &tn, &viewRead) ||
                         !pictureBytes(from.view, viewRead, &viewBytes)))) {
    return Status::error(from.thumb.path + ": changed since it was made");
  }
  const PictureFiles to = picturesIn(outDir, key);
  Status st = makeShard(platform::dirName(to.thumb));
  if (st.isOk() && from.withView) st = writePictureFile(to.view, viewBytes);
  if (st.isOk()) st = writePictureFile(to.thumb, bytes);
  e->thumbTime = e->thumbTimeNs = e->viewTime = e->viewTimeNs = 0;
  return st;
}

// Adds a line to those bound for the journal, written a piece at a time:
// a large album's lines are megabytes. The caller writes the rest, flushed,
// once all are there (*recorded: there are some).
void journalInPieces(AlbumStage& stage, std::string* lines, const std::string& line, bool* recorded) {
  *lines += line;
  *recorded = true;
  if (lines->size() < (64u << 10)) return;
  stage.journal(*lines);
  lines->clear();
}

}  // namespace

int keepEarlierThumbnails(PhotoList& photos, AlbumStage& stage, const KnownAlbum& known, std::vector<ThumbEntry>& made,
                          std::vector<bool>& kept, std::vector<uint64_t>* copied) {
  std::vector<Source> sources;
  const std::vector<std::string> stages = earlierStages(stage.outDir());
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    if (*it != stage.dir()) {
      Source s;
      s.journal = parseJournal(journalLines(*it), kThumbRules);
      sources.push_back(std::move(s));
    }
  }
  Source current;
  current.current = true;
  addCopies(current, known.copies, photos);

  std::string lines, bytes, viewBytes;
  bool recorded = false;
  int count = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    Photo& p = *photos[k];
    for (size_t n = 0; n <= sources.size(); ++n) {
      const Source& s = n < sources.size() ? sources[n] : current;
      const Catalogue& entries = s.current ? known.catalogue : s.journal;
      // The photo's own entry, or that of a file with the same bytes (the
      // copy that stood for it before).
      const ThumbEntry* found = entries.find(p.RelPath);
      if (found && !sameSource(*found, made[k])) found = nullptr;
      const bool own = found != nullptr;
      auto same = s.sameBytes.find(p.RelPath);
      for (size_t a = 0; !found && same != s.sameBytes.end() && a < same->second.size(); ++a) {
        const ThumbEntry* other = entries.find(same->second[a]);
        if (other && sameContent(*other, made[k])) found = other;
      }
      if (!found) continue;
      const ThumbEntry& r = *found;
      ThumbEntry& e = made[k];
      // Only the current album's pictures are trusted by their times: a
      // journal's are read back.
      const int64_t since = s.current ? known.since : 0;
      const EntryPictures pics = entryPictures(stage.outDir(), r, known);
      const bool inPlace = own && static_cast<uint64_t>(r.number) == p.Key;
      const bool taken = inPlace ? picturesGood(pics, since, &e, &bytes, &viewBytes)
                                 : copyPictures(pics, stage.outDir(), p.Key, since, &e).isOk();
      if (!taken) {
        e.thumbTime = e.thumbTimeNs = e.viewTime = e.viewTimeNs = 0;
        continue;
      }
      if (!inPlace) copied->push_back(p.Key);
      // As when the thumbnail was made: the picture's size from its frame
      // header, which the metadata read did not reach (rare: one read of the
      // file's head, no decode).
      if (p.Width < 1 || p.Height < 1) {
        int width = 0, height = 0;
        storedPictureSize(p.AbsPath, &width, &height);
        if (width > 0 && height > 0) {
          const PictureSize upright = uprightSize(p.Orientation, width, height);
          p.Width = upright.width;
          p.Height = upright.height;
        }
      }
      p.ThumbWidth = static_cast<int32_t>(r.width);
      p.ThumbHeight = static_cast<int32_t>(r.height);
      p.Thumb = thumbRelName(p.Key);
      signatureFromBytes(r.signature, &p.Sig);
      if (r.viewBytes > 0) {
        p.View = viewRelName(p.Key);
        p.ViewWidth = static_cast<int32_t>(r.viewWidth);
        p.ViewHeight = static_cast<int32_t>(r.viewHeight);
      }
      e.number = static_cast<int64_t>(p.Key);
      e.width = r.width;
      e.height = r.height;
      e.bytes = r.bytes;
      e.hash = r.hash;
      e.viewWidth = r.viewWidth;
      e.viewHeight = r.viewHeight;
      e.viewBytes = r.viewBytes;
      e.viewHash = r.viewHash;
      e.signature = signatureView(p.Sig);
      kept[k] = true;
      if (!s.current || !inPlace) journalInPieces(stage, &lines, entryLine(e), &recorded);
      ++count;
      break;
    }
  }
  // Once these are recorded on the disk, the stages they came from are not
  // needed: a power cut after their removal still finds the lines. Without
  // lines nothing was taken from them, and there is nothing to flush.
  if (!recorded || stage.journal(lines, true).isOk()) stage.removeEarlierStages();
  return count;
}

void signaturesFromCatalogue(PhotoList& photos, const KnownAlbum& known) {
  std::map<std::string, const CataloguedResave*> resaves;
  for (const CataloguedResave& r : known.resaves) resaves[r.RelPath] = &r;
  for (const auto& p : photos) {
    const ThumbEntry key = photoEntry(*p);
    const ThumbEntry* found = known.catalogue.find(p->RelPath);
    std::string_view sig = found ? found->signature : std::string_view();
    if (found && !sameSource(*found, key)) found = nullptr;
    auto r = resaves.find(p->RelPath);
    if (!found && r != resaves.end() && sameSource(r->second->key, key)) {
      found = &r->second->key;
      sig = r->second->Sig;
    }
    if (!found || !signatureFromBytes(sig, &p->Sig)) continue;
    p->ThumbWidth = static_cast<int32_t>(found->width);
    p->ThumbHeight = static_cast<int32_t>(found->height);
  }
}

bool joinAsCatalogued(PhotoList& photos, const KnownAlbum& known) {
  if (!known.whole || photos.size() != known.catalogue.size() + known.resaves.size()) return false;
  std::map<std::string, const CataloguedResave*> resaves;
  for (const CataloguedResave& r : known.resaves) resaves[r.RelPath] = &r;
  std::map<std::string, size_t> standing;  // by path, its place in photos
  std::vector<const CataloguedResave*> of(photos.size(), nullptr);
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    const ThumbEntry key = photoEntry(p);
    const ThumbEntry* catalogued = known.catalogue.find(p.RelPath);
    auto resave = resaves.find(p.RelPath);
    if (catalogued && sameSource(*catalogued, key)) {
      standing[p.RelPath] = k;
    } else if (resave != resaves.end() && sameSource(resave->second->key, key)) {
      of[k] = resave->second;
    } else {
      return false;
    }
  }
  for (const CataloguedResave* r : of) {
    if (r && standing.find(r->OfPath) == standing.end()) return false;
  }
  // As findResaves leaves them: re-saves in scan order, photos numbered anew.
  PhotoList out;
  out.reserve(standing.size());
  for (size_t k = 0; k < photos.size(); ++k) {
    if (photos[k]->ScanIndex == 0) photos[k]->ScanIndex = photos[k]->Index;
  }
  for (size_t k = 0; k < photos.size(); ++k) {
    if (!of[k]) continue;
    Photo& to = *photos[standing[of[k]->OfPath]];
    to.Resaves.push_back(std::shared_ptr<Photo>(std::move(photos[k])));
  }
  for (auto& p : photos) {
    if (!p) continue;
    p->Index = static_cast<int32_t>(out.size() + 1);
    out.push_back(std::move(p));
  }
  photos = std::move(out);
  return true;
}


namespace {

// What lies in the album's thumbs folder under the program's names, from
// one walk of it and of its folders of keys' first digits (the listing
// gives each file's size and time, and tells links, which are never
// followed). A thumbs folder that is a link holds nothing of the album's.
void walkThumbFolder(const std::string& outDir, KnownAlbum* m) {
  const std::string thumbDir = platform::joinPath(outDir, kThumbFolderName);
  platform::FileInfo info;
  if (platform::linkStatus(thumbDir, &info).failed() || info.isLink || !info.isDir) return;
  const std::string top = std::string(kThumbFolderName) + "/";
  std::map<std::string, int> shards;  // entries found in each
  platform::walkTree(
      thumbDir,
      [&](const platform::WalkEntry& w) {
        const std::string parent = platform::dirName(w.path);
        if (parent == thumbDir) {
          if (isThumbShardName(w.name) && w.isDir) {
            shards[w.name];
            return platform::WalkAction::Continue;
          }
          // A link under a folder's name is the program's to remove; a file
          // of the user's there stays.
          if ((isThumbShardName(w.name) && w.isLink) || (!w.isDir && isOwnThumbsEntry(w.name))) {
            m->strays.push_back(top + w.name);
          }
          return platform::WalkAction::SkipDir;
        }
        const std::string shard = platform::baseName(parent), rel = top + shard + "/" + w.name;
        ++shards[shard];
        uint64_t key = 0;
        bool view = false;
        // Under the name the album gives it, in its own folder.
        if (pictureKeyOfName(w.name, &key, &view) && rel == (view ? viewRelName(key) : thumbRelName(key))) {
          auto& list = view ? m->views : m->thumbs;
          list.emplace_back(key, PictureSeen());
          PictureSeen& seen = list.back().second;
          seen.found = w.hasInfo && !w.isLink;
          seen.link = w.isLink;
          seen.size = w.size;
          seen.mtime = w.mtime;
          seen.mtimeNs = w.mtimeNs;
        } else if (!w.isDir && isOwnThumbsEntry(w.name)) {
          m->strays.push_back(rel);
        }
        return platform::WalkAction::SkipDir;
      },
      true);
  for (const auto& s : shards) m->shards.push_back(s);
  // One name lies in one folder only, so no key comes twice.
  auto byKey = [](const std::pair<uint64_t, PictureSeen>& a, const std::pair<uint64_t, PictureSeen>& b) {
    return a.first < b.first;
  };
  std::sort(m->thumbs.begin(), m->thumbs.end(), byKey);
  std::sort(m->views.begin(), m->views.end(), byKey);
}

}  // namespace

KnownAlbum readKnownAlbum(const std::string& outDir) {
  KnownAlbum m;
  const std::string path = platform::joinPath(outDir, kCatalogueName);
  // Far more than the lines of any drive of photos, far less than memory.
  const int64_t kMaxCatalogueBytes = 64 << 20;
  std::string text;
  platform::FileInfo info;
  // A link in its place is none: only the program's own file tells of its pictures.
  if (platform::linkStatus(path, &info).isOk() && !info.isLink && !info.isDir) {
    if (platform::readFileUpTo(path, kMaxCatalogueBytes, &text).failed()) text.clear();
  }
  ParsedCatalogue read = parseCatalogue(std::move(text), kThumbRules);
  if (read.whole) {
    m.whole = true;
    m.since = read.since;
    m.catalogue = std::move(read.entries);
    m.copies = std::move(read.copies);
    m.resaves = std::move(read.resaves);
  }
  walkThumbFolder(outDir, &m);
  return m;
}

uint64_t pictureKeyOf(const Photo& photo) {
  // The time in Windows' steps of 100 ns: both builds name a file alike.
  const std::string what = format("%lld %lld %d %016llx %016llx %d ", static_cast<long long>(photo.Size),
                                  static_cast<long long>(photo.ModTime), static_cast<int>(photo.ModTimeNs / 100),
                                  static_cast<unsigned long long>(photo.HeadHash),
                                  static_cast<unsigned long long>(photo.TailHash), static_cast<int>(photo.Orientation)) +
                           kThumbRules;
  const uint64_t key = thumbHash(what) % kPictureKeyLimit;
  return key != 0 ? key : 1;
}

namespace {

// The n-th key of the sequence a photo's picture key starts (n = 0 is the key itself).
uint64_t keyInSequence(uint64_t key, int n) {
  if (n == 0) return key;
  const uint64_t next = thumbHash(format("%016llx again %d", static_cast<unsigned long long>(key), n)) % kPictureKeyLimit;
  return next != 0 ? next : 1;
}

// How far along its sequence a catalogue's key is still taken for a photo's own.
constexpr int kKeptSequence = 16;

}  // namespace

void assignPictureKeys(PhotoList& photos, const Catalogue* catalogue, const std::vector<uint64_t>& blocked) {
  std::unordered_set<uint64_t> held(blocked.begin(), blocked.end());
  held.reserve(photos.size() * 2 + (catalogue ? catalogue->size() : 0));
  std::vector<uint64_t> own(photos.size());
  for (size_t k = 0; k < photos.size(); ++k) {
    photos[k]->Key = 0;
    own[k] = pictureKeyOf(*photos[k]);
  }
  if (catalogue) {
    // Each name the current album lists shows its one picture until the
    // switch: only a photo that makes that very picture may have it again,
    // its own unchanged photo first, then one renamed or moved (the same
    // file under another path).
    std::unordered_map<uint64_t, const ThumbEntry*> byKey;
    byKey.reserve(catalogue->size());
    for (const ThumbEntry& e : catalogue->entries()) {
      held.insert(static_cast<uint64_t>(e.number));
      byKey[static_cast<uint64_t>(e.number)] = &e;
    }
    std::unordered_set<uint64_t> claimed;
    auto samePicture = [&](size_t k, uint64_t key, const ThumbEntry* own) {
      auto it = byKey.find(key);
      return it != byKey.end() && (!own || it->second == own) && sameSource(*it->second, photoEntry(*photos[k])) &&
             std::find(blocked.begin(), blocked.end(), key) == blocked.end() && claimed.insert(key).second;
    };
    for (const bool ownPath : {true, false}) {
      for (size_t k = 0; k < photos.size(); ++k) {
        Photo& p = *photos[k];
        const ThumbEntry* e = ownPath ? catalogue->find(p.RelPath) : nullptr;
        if (p.Key != 0 || (ownPath && !e)) continue;
        for (int n = 0; n < kKeptSequence && p.Key == 0; ++n) {
          const uint64_t key = keyInSequence(own[k], n);
          if (samePicture(k, key, e)) p.Key = key;
        }
      }
    }
  }
  for (size_t k = 0; k < photos.size(); ++k) {
    Photo& p = *photos[k];
    for (int n = 0; p.Key == 0; ++n) {
      const uint64_t key = keyInSequence(own[k], n);
      if (held.insert(key).second) p.Key = key;
    }
  }
}

void assignPictureKeys(PhotoList& photos, const KnownAlbum& known) {
  // A name this run cannot write over (a folder, anything but a file or a
  // link) is never a picture's.
  std::vector<uint64_t> blocked;
  for (const auto* seen : {&known.thumbs, &known.views}) {
    for (const auto& s : *seen) {
      if (s.second.blocked()) blocked.push_back(s.first);
    }
  }
  assignPictureKeys(photos, known.whole ? &known.catalogue : nullptr, blocked);
}
