#include "thumbs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <unordered_set>
#include <new>

#include "albumstate.h"
#include "catalogue.h"
#include "copies.h"
#include "resaves.h"
#include "platform.h"
#include "text.h"
#include "thumbfolder.h"

ThumbResult makeThumbnail(Photo& photo, const std::string& outDir) {
  ThumbResult r;
  try {
    // The one decode gives the view too, where the photo needs turning.
    PhotoPictures sink(photo.Orientation, needsView(photo.Orientation));
    DecodeError why;
    r.error = sink.decode(photo.AbsPath, &why);
    if (r.error.failed()) {
      r.tooLarge = why == DecodeError::TooLarge;
      return r;
    }
    const ThumbImage img = sink.thumb();
    if (img.width == 0) {
      r.error = Status::error(photo.AbsPath + ": the picture has no pixels");
      return r;
    }
    // The metadata read found no frame header (one past its first 4 MiB):
    // the decoded picture's size, not the thumbnail's, whose rounding would
    // squash a long panorama.
    if (photo.Width < 1 || photo.Height < 1) {
      const PictureSize upright = uprightSize(photo.Orientation, sink.storedWidth(), sink.storedHeight());
      photo.Width = upright.width;
      photo.Height = upright.height;
    }
    photo.ThumbWidth = img.width;
    photo.ThumbHeight = img.height;

    // Memory that runs out while the pictures are encoded leaves the photo
    // without a thumbnail, to be made again by the next run; only what the
    // disk does not take counts as not written (which ends the run).
    std::string jpeg, viewJpeg;
    ThumbImage view;
    if (sink.hasView()) {
      view = sink.view();
      r.error = encodeView(view, &viewJpeg);
      if (r.error.failed()) return r;
    }
    r.error = encodeThumb(img, &jpeg);
    if (r.error.failed()) return r;
    r.kind = ThumbResult::NotWritten;
    // A photo made on its own, outside a run's catalogue, is named by its own key.
    if (photo.Key == 0) photo.Key = pictureKeyOf(photo);
    const std::string rel = thumbRelName(photo.Key), viewRel = viewRelName(photo.Key);
    const std::string path = platform::joinRelative(outDir, rel), viewPath = platform::joinRelative(outDir, viewRel);
    r.error = makeShard(platform::dirName(path));
    if (r.error.failed()) return r;
    if (!viewJpeg.empty()) {
      r.error = writePictureFile(viewPath, viewJpeg);
      if (r.error.failed()) return r;
    }
    // A view written without its thumbnail stays: under a name the
    // current album lists it is that album's own picture again, and any
    // other one goes with the next switch.
    r.error = writePictureFile(path, jpeg);
    if (r.error.failed()) return r;
    photo.Thumb = rel;
    photo.Sig = signatureOf(img);
    r.kind = ThumbResult::Made;
    r.bytes = static_cast<int64_t>(jpeg.size());
    r.hash = thumbHash(jpeg);
    if (!viewJpeg.empty()) {
      photo.View = viewRel;
      photo.ViewWidth = view.width;
      photo.ViewHeight = view.height;
      r.viewBytes = static_cast<int64_t>(viewJpeg.size());
      r.viewHash = thumbHash(viewJpeg);
    }
  } catch (const std::bad_alloc&) {
    // A photo that does not fit in memory is left without thumbnail like any other failure.
    r.error = Status::error(photo.AbsPath + ": out of memory");
  }
  return r;
}

namespace {

// The journal is flushed once this many thumbnails or seconds have come
// since its last flush: a power cut costs at most the last batch.
constexpr int kJournalBatch = 200;
constexpr double kJournalBatchSeconds = 5;

// Whether the current album's catalogue already says what this run's would of
// the pictures: the same entry for each photo with a thumbnail (so the same
// numbers), no other entry, the same sets of copies; the times pictures were
// read back at apart (*sameToTheByte tells whether those are the same too).
// Compared entry by entry, without writing the megabytes of a large album's
// catalogue.
bool catalogueSaysAlready(const KnownAlbum& known, const PhotoList& photos, const std::vector<ThumbEntry>& made,
                          const std::vector<CataloguedCopies>& copies, const std::vector<CataloguedResave>& resaves,
                          bool* sameToTheByte) {
  *sameToTheByte = false;
  if (!known.whole || !sameCopies(copies, known.copies) || !sameResaves(resaves, known.resaves)) return false;
  size_t entries = 0;
  bool byte = true;
  for (size_t k = 0; k < photos.size(); ++k) {
    const Photo& p = *photos[k];
    if (p.Thumb.empty() || made[k].number == 0) continue;
    const ThumbEntry* catalogued = known.catalogue.find(p.RelPath);
    if (!catalogued || !samePictures(*catalogued, made[k])) return false;
    byte = byte && sameEntry(*catalogued, made[k]);
    ++entries;
  }
  *sameToTheByte = byte;
  return entries == known.catalogue.size();
}

// Whether an entry of the catalogue, the same in the new one, is trusted by the
// next run only with this run's since: its photo or one of its pictures was
// too close to the old catalogue's since, and is not to the new one's (a time
// past both, a clock set wrong, is not worth a new catalogue every run).
bool trustedOnlyWithNewSince(const ThumbEntry& e, int64_t oldSince, int64_t newSince) {
  auto newlyTrusted = [&](int64_t t, bool known) {
    return known && t >= oldSince - kRacySeconds && t < newSince - kRacySeconds;
  };
  return newlyTrusted(e.mtime, true) || newlyTrusted(e.thumbTime, e.thumbTime != 0 || e.thumbTimeNs != 0) ||
         newlyTrusted(e.viewTime, e.viewTime != 0 || e.viewTimeNs != 0);
}

// What a re-run needs of a re-save without a thumbnail of its own.
CataloguedResave cataloguedResave(const Photo& r, const Photo& photo) {
  CataloguedResave out;
  out.OfPath = photo.RelPath;
  out.key = photoEntry(r);
  out.key.width = r.ThumbWidth;
  out.key.height = r.ThumbHeight;
  out.Sig = signatureBytes(r.Sig);
  out.RelPath = r.RelPath;
  return out;
}

// What the next catalogue is to say of the photos' copies and re-saves.
void catalogueJoins(const PhotoList& photos, std::vector<CataloguedCopies>* copies,
                    std::vector<CataloguedResave>* resaves) {
  copies->clear();
  resaves->clear();
  for (const auto& p : photos) {
    if (!p->Copies.empty() && p->HashesRead) copies->push_back(cataloguedCopies(*p));
    for (const auto& r : p->Resaves) {
      if (!r->Copies.empty() && r->HashesRead) copies->push_back(cataloguedCopies(*r));
      if (r->HashesRead && r->Sig.made) resaves->push_back(cataloguedResave(*r, *p));
    }
  }
}

// The re-saves joined over every file, each with the signature of this
// run's thumbnail or of an earlier one, once every thumbnail is done. Where
// that joins otherwise than the join before the thumbnails (a new photo
// joined a photo as the catalogue had it, a larger copy came), the photos are numbered anew; their
// keys, and so their pictures' names, stay. A re-save's pictures are no
// longer the album's and go with the switch; a file that was a re-save
// before and stands now gets its thumbnail here, with its journal line.
// made, kept and results follow the photos.
void joinAfterThumbnails(PhotoList& photos, AlbumStage& stage, std::vector<ThumbEntry>& made, std::vector<bool>& kept,
                         std::vector<ThumbResult>& results, ThumbReport* report) {
  std::map<const Photo*, size_t> before;
  for (size_t k = 0; k < photos.size(); ++k) before[photos[k].get()] = k;
  ResaveReport joining;
  PhotoList joined = findResaves(std::move(photos), &joining);
  report->resaves = joining.resaves;
  for (const auto& p : joined) {
    for (const auto& r : p->Resaves) {
      r->Thumb.clear();
      r->View.clear();
    }
  }
  std::string lines;
  std::vector<ThumbEntry> madeNow(joined.size());
  std::vector<bool> keptNow(joined.size(), false);
  std::vector<ThumbResult> resultsNow(joined.size());
  for (size_t j = 0; j < joined.size(); ++j) {
    auto it = before.find(joined[j].get());
    if (it != before.end()) {
      const size_t k = it->second;
      madeNow[j] = std::move(made[k]);
      keptNow[j] = kept[k];
      resultsNow[j] = std::move(results[k]);
      continue;
    }
    Photo& p = *joined[j];
    madeNow[j] = photoEntry(p);
    p.Thumb.clear();
    p.View.clear();
    resultsNow[j] = makeThumbnail(p, stage.outDir());
    if (resultsNow[j].kind != ThumbResult::Made) continue;
    ThumbEntry& e = madeNow[j];
    e.number = static_cast<int64_t>(p.Key);
    e.width = p.ThumbWidth;
    e.height = p.ThumbHeight;
    e.bytes = resultsNow[j].bytes;
    e.hash = resultsNow[j].hash;
    e.viewWidth = p.ViewWidth;
    e.viewHeight = p.ViewHeight;
    e.viewBytes = resultsNow[j].viewBytes;
    e.viewHash = resultsNow[j].viewHash;
    e.signature = signatureView(p.Sig);
    lines += entryLine(e);
  }
  if (!lines.empty()) stage.journal(lines, true);
  photos = std::move(joined);
  made = std::move(madeNow);
  kept = std::move(keptNow);
  results = std::move(resultsNow);
}


}  // namespace

int thumbWorkerCount(int photos) {
  // All decodes together stay within this, which leaves a 32-bit process room
  // in its 2 GiB for everything else.
  const uint64_t all = sizeof(void*) <= 4 ? (1280ull << 20) : (4ull << 30);
  const int byMemory = static_cast<int>(all / kPictureBudget);
  return std::max(1, std::min({platform::cpuCount(), byMemory, photos}));
}

namespace {

// What this run wrote, for the next one; without it the next run decodes
// everything again, which is slower but never wrong. Streamed into the
// stage, a piece at a time: the catalogue of a large album is megabytes.
Status writeCatalogue(const PhotoList& photos, AlbumStage& stage, int64_t since, const std::vector<ThumbEntry>& made,
                      const std::vector<CataloguedCopies>& copies, const std::vector<CataloguedResave>& resaves) {
  return stage.addFileFrom(kCatalogueName, [&](const AlbumStage::PutBytes& put) {
    constexpr size_t kPiece = 64 << 10;
    std::string piece = catalogueHead(kThumbRules, since);
    int lines = 0;
    Status st;
    auto flushPiece = [&](bool always) {
      if (st.isOk() && (always || piece.size() >= kPiece)) {
        st = put(piece.data(), piece.size());
        piece.clear();
      }
    };
    for (size_t k = 0; k < photos.size(); ++k) {
      if (photos[k]->Thumb.empty() || made[k].number == 0) continue;
      piece += entryLine(made[k]);
      ++lines;
      flushPiece(false);
    }
    // The sets of copies, the re-saves and the end line, as catalogueText writes them.
    const std::string rest = catalogueText(kThumbRules, since, {}, copies, resaves);
    const size_t body = catalogueHead(kThumbRules, since).size();
    piece += rest.substr(body, rest.rfind("end ") - body);
    piece += format("end %d\n", lines + static_cast<int>(copies.size() + resaves.size()));
    flushPiece(true);
    return st;
  });
}

// The folder of a "thumbs/..." name.
std::string folderOf(const std::string& rel) { return rel.substr(0, rel.rfind('/')); }

// The program's files in the album's thumbs folder that the new album does
// not name ("thumbs/..."), and its folders that are empty once those go:
// every file the walk of thumbs found under one of the program's names
// (links too, and a link under a folder's name) or this run wrote, that is
// no picture of the new catalogue. Made from that walk and this run's own
// writes: an album that stays as it is costs no further listing.
PicturesToGo unnamedPictures(const KnownAlbum& known, const PhotoList& photos, const std::vector<ThumbEntry>& made,
                             const std::vector<std::pair<uint64_t, bool>>& written) {
  std::unordered_set<uint64_t> thumbs, views;
  for (size_t k = 0; k < photos.size(); ++k) {
    if (photos[k]->Thumb.empty() || made[k].number == 0) continue;
    thumbs.insert(static_cast<uint64_t>(made[k].number));
    if (made[k].viewBytes > 0) views.insert(static_cast<uint64_t>(made[k].number));
  }
  PicturesToGo out;
  std::set<std::string> writtenShards, files;
  for (const auto& w : written) {
    writtenShards.insert(folderOf(thumbRelName(w.first)));
    if (thumbs.count(w.first) == 0) files.insert(thumbRelName(w.first));
    if (w.second && views.count(w.first) == 0) files.insert(viewRelName(w.first));
  }
  for (const auto& t : known.thumbs) {
    if (!t.second.blocked() && thumbs.count(t.first) == 0) files.insert(thumbRelName(t.first));
  }
  for (const auto& v : known.views) {
    if (!v.second.blocked() && views.count(v.first) == 0) files.insert(viewRelName(v.first));
  }
  for (const std::string& rel : known.strays) {
    // A link under a folder's name that this run replaced by a folder stays.
    if (writtenShards.count(rel) == 0) files.insert(rel);
  }
  std::map<std::string, int> going;
  for (const std::string& rel : files) ++going[folderOf(rel)];
  for (const auto& shard : known.shards) {
    const std::string rel = std::string(kThumbFolderName) + "/" + shard.first;
    auto it = going.find(rel);
    if (it != going.end() && it->second == shard.second && writtenShards.count(rel) == 0) out.folders.push_back(rel);
  }
  out.files.assign(files.begin(), files.end());
  return out;
}

}  // namespace

ThumbReport makeThumbnails(PhotoList& photos, AlbumStage& stage, KnownAlbum& known,
                           const ThumbProgress& progress) {
  return makeThumbnailsWith(photos, stage, progress, thumbWorkerCount(static_cast<int>(photos.size())), &known, true);
}

ThumbReport makeThumbnailsWith(PhotoList& photos, AlbumStage& stage, const ThumbProgress& progress, int workers,
                               KnownAlbum* known, bool joinResaves) {
  KnownAlbum read;
  if (!known) {
    read = readKnownAlbum(stage.outDir());
    known = &read;
  }
  // The numbers the thumbnails get: those of the join the catalogue gives of
  // the files, which is the final one unless a file comes that is new or
  // changed.
  if (joinResaves) {
    signaturesFromCatalogue(photos, *known);
    if (!joinAsCatalogued(photos, *known)) photos = findResaves(std::move(photos), nullptr);
  }
  const int m = static_cast<int>(photos.size());
  ThumbReport report;
  // A run gives the keys once the album's photos are known; a caller that
  // did not gets them here, the same way.
  bool keyed = true;
  for (const auto& p : photos) keyed = keyed && p->Key != 0;
  if (!keyed) assignPictureKeys(photos, *known);
  stage.journal(journalHead(kThumbRules));

  // Each photo's file as it was loaded: what the next run compares with.
  std::vector<ThumbEntry> made(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) made[static_cast<size_t>(k)] = photoEntry(*photos[static_cast<size_t>(k)]);
  std::vector<bool> kept(static_cast<size_t>(m), false);
  std::vector<uint64_t> copied;
  report.reused = keepEarlierThumbnails(photos, stage, *known, made, kept, &copied);

  // What the next catalogue is to say of this run's copies and re-saves.
  std::vector<CataloguedCopies> copies;
  std::vector<CataloguedResave> resaves;
  catalogueJoins(photos, &copies, &resaves);
  // Whether the current catalogue says what this one would of the thumbnails
  // kept (a thumbnail made below makes it another anyway), known before the
  // decodes: the catalogue is let go before them, so that a re-run's
  // decodes take no more memory than a first run's.
  bool sameToTheByte = false, newSince = false;
  const bool catalogueSame = catalogueSaysAlready(*known, photos, made, copies, resaves, &sameToTheByte);
  for (const ThumbEntry& e : known->catalogue.entries()) {
    newSince = newSince || trustedOnlyWithNewSince(e, known->since, known->loadStart);
  }
  known->catalogue = Catalogue();

  workers = std::max(1, std::min(workers, m - report.reused));
  // Each photo is handed to exactly one worker, which alone touches its record
  // and its file; the rest is the order of the progress calls. Whoever finishes
  // a photo reports every finished photo in list order from the first not yet
  // reported; a worker that finds another one reporting leaves it to that one,
  // which looks again after letting go (all operations sequentially consistent,
  // so a photo finished meanwhile is always seen by one of the two). The
  // reporter also records each new thumbnail in the journal.
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<size_t>(std::max(m, 1))]);
  for (int k = 0; k < m; ++k) done[static_cast<size_t>(k)].store(kept[static_cast<size_t>(k)]);
  std::vector<ThumbResult> results(static_cast<size_t>(m));
  std::atomic<int> next{0};
  std::atomic<bool> reporting{false};
  int reported = 0;  // guarded by reporting
  int unflushed = 0;  // journal lines since its last flush, guarded by reporting
  double lastFlush = platform::monotonicSeconds();

  auto record = [&](size_t i) {
    const ThumbResult& r = results[i];
    if (kept[i] || r.kind != ThumbResult::Made) return;
    ThumbEntry& e = made[i];
    e.number = static_cast<int64_t>(photos[i]->Key);
    e.width = photos[i]->ThumbWidth;
    e.height = photos[i]->ThumbHeight;
    e.bytes = r.bytes;
    e.hash = r.hash;
    e.viewWidth = photos[i]->ViewWidth;
    e.viewHeight = photos[i]->ViewHeight;
    e.viewBytes = r.viewBytes;
    e.viewHash = r.viewHash;
    e.signature = signatureView(photos[i]->Sig);
    // Written at once, so that a run that is killed keeps it; on the disk
    // itself with the rest of its batch.
    const bool batchDone = ++unflushed >= kJournalBatch || platform::monotonicSeconds() - lastFlush >= kJournalBatchSeconds;
    stage.journal(entryLine(e), batchDone);
    if (batchDone) {
      unflushed = 0;
      lastFlush = platform::monotonicSeconds();
    }
  };
  auto reportDone = [&]() {
    for (;;) {
      if (reporting.exchange(true)) return;
      while (reported < m && done[static_cast<size_t>(reported)].load()) {
        record(static_cast<size_t>(reported));
        ++reported;
        if (progress) progress(reported, m);
      }
      const int first = reported;
      reporting.store(false);
      if (first >= m || !done[static_cast<size_t>(first)].load()) return;
    }
  };
  reportDone();
  platform::runWorkers(workers, [&](int) {
    for (int k = next.fetch_add(1); k < m; k = next.fetch_add(1)) {
      const size_t i = static_cast<size_t>(k);
      if (kept[i]) continue;
      results[i] = makeThumbnail(*photos[i], stage.outDir());
      done[i].store(true);
      reportDone();
    }
  });
  if (unflushed > 0) stage.journal("", true);
  // The names this run wrote, for what goes after the switch.
  std::vector<std::pair<uint64_t, bool>> written;
  for (uint64_t key : copied) written.push_back({key, true});
  for (int k = 0; k < m; ++k) {
    const ThumbResult& r = results[static_cast<size_t>(k)];
    if (r.kind == ThumbResult::Made) written.push_back({photos[static_cast<size_t>(k)]->Key, r.viewBytes > 0});
  }
  // Only a decode gives a signature the first join did not have: without
  // one, joining again gives what the first join gave.
  bool newSignatures = false;
  for (int k = 0; k < m; ++k) newSignatures = newSignatures || results[static_cast<size_t>(k)].kind != ThumbResult::NotDecoded;
  if (joinResaves && newSignatures) {
    joinAfterThumbnails(photos, stage, made, kept, results, &report);
    catalogueJoins(photos, &copies, &resaves);
    for (size_t k = 0; k < photos.size(); ++k) {
      if (!kept[k] && results[k].kind == ThumbResult::Made) written.push_back({photos[k]->Key, results[k].viewBytes > 0});
    }
  } else if (joinResaves) {
    for (const auto& p : photos) report.resaves += static_cast<int>(p->Resaves.size());
  }
  const size_t n = photos.size();
  for (size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    const ThumbResult& r = results[i];
    if (r.kind == ThumbResult::Made) {
      ++report.decoded;
    } else if (r.kind == ThumbResult::NotWritten) {
      ++report.decoded;
      if (report.notWritten++ == 0) report.writeError = r.error.text();
    } else {
      ++report.notDecoded;
      if (r.tooLarge) ++report.tooLarge;
      // A file of no known size that the decoder cannot read at all (an EXIF
      // block and nothing after it) is no picture a browser could show
      // either: its cell shows no broken image. One too large for the
      // decode's memory, or of a known size, may be one this decoder refuses
      // and stays shown.
      if (!r.tooLarge && photos[i]->Width == 0 && photos[i]->Height == 0) photos[i]->NoPicture = true;
    }
  }
  // The catalogue goes with the switch when it says more than the current one:
  // pictures made or read back, or entries the next run trusts only with
  // this run's since. Without it the run ends: the pictures this album
  // names would be unknown to the next run.
  if (!written.empty() || !catalogueSame || !sameToTheByte || newSince) {
    const Status st = writeCatalogue(photos, stage, known->loadStart, made, copies, resaves);
    if (st.failed() && report.notWritten++ == 0) report.writeError = st.text();
  }
  stage.removeAfterSwitch(unnamedPictures(*known, photos, made, written));
  return report;
}
