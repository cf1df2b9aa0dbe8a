#include "photo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "albumnames.h"
#include "cities.h"
#include "exif.h"
#include "names.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

bool jpegExt(const std::string& name) {
  std::string base = platform::baseName(name);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = toLowerAscii(base.substr(dot));
  return ext == ".jpg" || ext == ".jpeg";
}

// The folders Windows keeps for itself on every drive: the Recycle Bin (of
// XP, of 95/98/ME and FAT drives, of Vista and later) and the restore points.
// A scan of a whole drive or card would otherwise bring deleted photos back.
// Windows names them in any case, so they are matched in any case; they are
// hidden and marked as system, but so may be a user's own folder, which is
// scanned.
static bool isSystemFolder(const std::string& name) {
  static const char* const kSystemFolders[] = {"recycler", "recycled", "$recycle.bin", "system volume information"};
  const std::string lower = toLowerAscii(name);
  for (const char* s : kSystemFolders) {
    if (lower == s) return true;
  }
  return false;
}

// Below the root, thumbnail folders, this program's own output folders (the
// temporary fallback "Orlavo回忆相册" among them) and the system's folders
// are not photo folders.
static bool skippedFolder(const std::string& name) { return isSkippedByScan(name) || isSystemFolder(name); }

Status scanPhotoFiles(const std::string& root, std::vector<ScannedFile>* out) {
  out->clear();
  platform::walkTree(
      root,
      [&](const platform::WalkEntry& e) {
        if (e.isDir) return skippedFolder(e.name) ? platform::WalkAction::SkipDir : platform::WalkAction::Continue;
        if (e.isFile && jpegExt(e.name)) out->push_back({e.path, e.hasInfo, e.size, e.mtime, e.mtimeNs});
        return platform::WalkAction::Continue;
      },
      true);
  std::sort(out->begin(), out->end(), [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
  return Status::ok();
}

Status scanPhotos(const std::string& root, std::vector<std::string>* out) {
  out->clear();
  platform::walkTree(root, [&](const platform::WalkEntry& e) {
    if (e.isDir) return skippedFolder(e.name) ? platform::WalkAction::SkipDir : platform::WalkAction::Continue;
    // A FIFO or a device named like a photo would block the first read.
    if (e.isFile && jpegExt(e.name)) out->push_back(e.path);
    return platform::WalkAction::Continue;
  });
  std::sort(out->begin(), out->end());
  return Status::ok();
}

int takenSourceRank(const std::string& source) {
  static const char* const order[] = {"exif", "filename", "dirname", "mtime"};
  for (int i = 0; i < 4; ++i) {
    if (source == order[i]) return i;
  }
  return 4;
}

namespace {

// Hands the file's bytes to the EXIF walk and keeps its first and its last
// kPhotoHashBytes on the way, so that the hashes cost no open of their own.
class HashingSource : public ByteSource {
 public:
  explicit HashingSource(platform::InputFile& f) : f_(f) {}

  Status read(void* buf, size_t n, size_t* got) override {
    Status s = f_.read(buf, n, got);
    if (s.failed()) {
      failed_ = true;
      return s;
    }
    keep(static_cast<const char*>(buf), *got);
    consumed_ += static_cast<int64_t>(*got);
    return s;
  }

  // Reads what the walk left unread, keeping only the last bytes: the first
  // ones up to kPhotoHashBytes, then, past whatever lies between (size is
  // the file's size as its status gave it, below 0 when unknown: then the
  // hashes are of no use and nothing more is read), the last ones.
  void finish(int64_t size) {
    if (size < 0) return;
    std::vector<char> buf(kPhotoHashBytes);
    while (!failed_ && head_.size() < kPhotoHashBytes) {
      size_t got = 0;
      if (read(buf.data(), kPhotoHashBytes - head_.size(), &got).failed() || got == 0) return;
    }
    const int64_t from = size - static_cast<int64_t>(kPhotoHashBytes);
    if (!failed_ && from > consumed_) {
      if (f_.seek(from).failed()) {
        failed_ = true;
        return;
      }
      tail_.clear();
      consumed_ = from;
    }
    // Up to the size its status gave, which the hashes go with: no read is
    // spent on finding the end (a file read past it is read to its end).
    while (!failed_ && consumed_ != size) {
      size_t got = 0;
      const size_t want = consumed_ < size ? std::min(buf.size(), static_cast<size_t>(size - consumed_)) : buf.size();
      if (read(buf.data(), want, &got).failed() || got == 0) return;
    }
  }

  bool failed() const { return failed_; }
  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }

 private:
  void keep(const char* bytes, size_t n) {
    if (head_.size() < kPhotoHashBytes) head_.append(bytes, std::min(n, kPhotoHashBytes - head_.size()));
    if (n >= kPhotoHashBytes) {
      tail_.assign(bytes + n - kPhotoHashBytes, kPhotoHashBytes);
      return;
    }
    tail_.append(bytes, n);
    if (tail_.size() > kPhotoHashBytes) tail_.erase(0, tail_.size() - kPhotoHashBytes);
  }

  platform::InputFile& f_;
  bool failed_ = false;
  int64_t consumed_ = 0;  // where the next read starts
  std::string head_, tail_;
};

// The file's size and time, the EXIF walk and the hashes, in one open of
// the file. A file that cannot be opened may still show its size and time
// (*statKnown).
ExifResult readExifAndHashes(Photo* p, bool* statKnown) {
  platform::InputFile f;
  platform::FileInfo info;
  Status s = f.open(p->AbsPath, &info);
  *statKnown = s.isOk() || platform::statPath(p->AbsPath, &info).isOk();
  if (*statKnown) {
    p->Size = info.size;
    p->ModTime = info.mtime;
    p->ModTimeNs = info.mtimeNs;
  }
  if (s.failed()) return {std::nullopt, s};
  HashingSource src(f);
  ExifResult r = ReadExifFrom(src);
  src.finish(p->Size);
  if (!src.failed()) {
    p->HeadHash = thumbHash(src.head());
    p->TailHash = thumbHash(src.tail());
    p->HashesRead = true;
    const std::string& head = src.head();
    p->NoPicture = head.size() < 2 || static_cast<unsigned char>(head[0]) != 0xFF ||
                   static_cast<unsigned char>(head[1]) != 0xD8;
  }
  return r;
}

std::unique_ptr<Photo> namedPhoto(const std::string& root, const std::string& path, int index) {
  auto p = std::make_unique<Photo>();
  p->Name = platform::baseName(path);
  p->Index = index;
  p->AbsPath = path;
  if (!paths::below(root, path, paths::kNative, &p->RelPath)) p->RelPath = p->Name;
  return p;
}

// What the record takes from elsewhere than the file's bytes: a capture
// time from the name, the folder or the file's time where the EXIF gave
// none, the place, the camera's name. The same for a photo read and one
// made from its catalogue entry.
void completePhoto(Photo* p, bool statKnown) {
  if (p->TakenAt.isZero()) {
    DateTime t;
    if (dateFromFileName(p->Name, &t)) {
      p->TakenAt = t;
      p->TakenSource = "filename";
    }
  }
  if (p->TakenAt.isZero()) {
    int year = 0, month = 0;
    if (dateFromDirHint(platform::baseName(platform::dirName(p->AbsPath)), &year, &month)) {
      if (month < 1 || month > 12) month = 1;
      makeLocal(year, month, 1, 12, 0, 0, &p->TakenAt);
      p->TakenSource = "dirname";
    }
  }
  if (p->TakenAt.isZero()) {
    // The whole time: photos copied in one go are often less than a second
    // apart, and their order is that of the copy.
    p->TakenAt = statKnown ? localFromUnix(p->ModTime, p->ModTimeNs) : nowLocal();
    p->TakenSource = "mtime";
  }
  if (p->HasGPS) {
    Place place = locate(p->Latitude, p->Longitude);
    p->Location = place.name;
    p->LocationKey = place.key;
  }
  p->Camera = trimSpace(p->Make + " " + p->Model);
  if (p->Camera.empty()) p->Camera = "未知机型";
}

uint64_t bitsOf(double d) {
  uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

double doubleOf(uint64_t u) {
  double d = 0;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// The photo of a catalogue entry whose file the walk found as the entry
// has it; null when the entry does not make one (a capture time no reading
// gives).
std::unique_ptr<Photo> photoFromEntry(const std::string& root, const ScannedFile& f, const ThumbEntry& e, int index) {
  auto p = namedPhoto(root, f.path, index);
  p->Size = f.size;
  p->ModTime = f.mtime;
  p->ModTimeNs = f.mtimeNs;
  p->HeadHash = e.head;
  p->TailHash = e.tail;
  p->HashesRead = true;
  p->Orientation = static_cast<int32_t>(e.orientation);
  if (p->Orientation < 1) return nullptr;
  p->Width = static_cast<int32_t>(e.photoWidth);
  p->Height = static_cast<int32_t>(e.photoHeight);
  if (e.exifDate != 0) {
    int64_t d = e.exifDate;
    const int sec = static_cast<int>(d % 100), mi = static_cast<int>(d / 100 % 100), h = static_cast<int>(d / 10000 % 100);
    d /= 1000000;
    const int day = static_cast<int>(d % 100), mo = static_cast<int>(d / 100 % 100), y = static_cast<int>(d / 10000);
    if (y < 1970 || y > 2100 || mo < 1 || mo > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 59 ||
        !makeLocal(y, mo, day, h, mi, sec, &p->TakenAt)) {
      return nullptr;
    }
    p->TakenSource = "exif";
  }
  p->HasGPS = e.hasGPS != 0;
  if (p->HasGPS) {
    p->Latitude = doubleOf(e.latitude);
    p->Longitude = doubleOf(e.longitude);
  }
  p->Make = std::string(e.make);
  p->Model = std::string(e.model);
  completePhoto(p.get(), true);
  return p;
}

}  // namespace

std::unique_ptr<Photo> buildPhoto(const std::string& root, const std::string& path, int index) {
  auto p = namedPhoto(root, path, index);
  p->Orientation = 0;
  bool statKnown = false;
  ExifResult exif = readExifAndHashes(p.get(), &statKnown);
  if (exif.info) {
    const ExifInfo& x = *exif.info;
    p->NoPicture = p->NoPicture || x.NoImage;
    p->Width = x.Width;
    p->Height = x.Height;
    p->Orientation = x.Orientation;
    p->Make = trimSpace(x.Make);
    p->Model = trimSpace(x.Model);
    if (x.HasDateTimeOriginal) {
      p->TakenAt = x.TakenAt;
      p->TakenSource = "exif";
    }
    if (x.HasGPS) {
      p->HasGPS = true;
      p->Latitude = x.Latitude;
      p->Longitude = x.Longitude;
    }
  }
  if (p->Orientation == 0) p->Orientation = 1;
  if (p->Width > 0 && p->Height > 0 && p->Orientation >= 5 && p->Orientation <= 8) std::swap(p->Width, p->Height);
  completePhoto(p.get(), statKnown);
  return p;
}

PhotoList loadPhotos(const std::string& root, const std::vector<std::string>& paths, const LoadProgress& progress) {
  std::vector<ScannedFile> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) files.push_back({path});
  return loadPhotosKnown(root, files, KnownPhotos(), progress);
}

PhotoList loadPhotosKnown(const std::string& root, const std::vector<ScannedFile>& files, const KnownPhotos& known,
                          const LoadProgress& progress, LoadReport* report) {
  LoadReport local;
  LoadReport& rep = report ? *report : local;
  rep = LoadReport();
  PhotoList photos;
  photos.reserve(files.size());
  const int total = static_cast<int>(files.size());
  // Each remembered copy, by path: its set and its own time then.
  std::map<std::string_view, std::pair<const CataloguedCopies*, const CataloguedCopies::Member*>> copyOf;
  if (known.catalogue && known.copies) {
    for (const CataloguedCopies& set : *known.copies) {
      for (const CataloguedCopies::Member& m : set.Members) copyOf[m.RelPath] = {&set, &m};
    }
  }
  // The entry a file is made from: its own, or, for a remembered copy, that
  // of the member of its set the catalogue lists (the bytes are the same).
  auto entryOf = [&](const std::string& rel, const ScannedFile& f) -> const ThumbEntry* {
    if (f.mtime >= known.since - kRacySeconds) return nullptr;
    const ThumbEntry* e = known.catalogue->find(rel);
    if (e && e->size == f.size && e->mtime == f.mtime && e->mtimeNs == f.mtimeNs) return e;
    auto it = copyOf.find(rel);
    if (it == copyOf.end()) return nullptr;
    const CataloguedCopies& set = *it->second.first;
    const CataloguedCopies::Member& m = *it->second.second;
    if (f.size != set.Size || f.mtime != m.ModTime || f.mtimeNs != m.ModTimeNs) return nullptr;
    for (const CataloguedCopies::Member& other : set.Members) {
      const ThumbEntry* o = known.catalogue->find(other.RelPath);
      if (o && o->size == set.Size && o->head == set.HeadHash && o->tail == set.TailHash) return o;
    }
    return nullptr;
  };
  std::string rel;
  for (int i = 0; i < total; ++i) {
    const ScannedFile& f = files[static_cast<size_t>(i)];
    std::unique_ptr<Photo> p;
    const ThumbEntry* e = nullptr;
    if (known.catalogue && f.hasInfo && paths::below(root, f.path, paths::kNative, &rel)) e = entryOf(rel, f);
    if (e) p = photoFromEntry(root, f, *e, i + 1);
    if (p) {
      ++rep.fromCatalogue;
    } else {
      p = buildPhoto(root, f.path, i + 1);
      ++rep.read;
    }
    photos.push_back(std::move(p));
    if (progress) progress(i + 1, total, photos.back()->Name);
  }
  return photos;
}

ThumbEntry photoEntry(const Photo& p) {
  ThumbEntry e;
  e.orientation = p.Orientation;
  e.size = -1;
  e.path = p.RelPath;
  if (!p.HashesRead) return e;
  e.size = p.Size;
  e.mtime = p.ModTime;
  e.mtimeNs = p.ModTimeNs;
  e.head = p.HeadHash;
  e.tail = p.TailHash;
  e.photoWidth = p.Width;
  e.photoHeight = p.Height;
  if (p.TakenSource == "exif") {
    const DateTime& t = p.TakenAt;
    e.exifDate = ((((static_cast<int64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
                 t.second;
  }
  e.hasGPS = p.HasGPS ? 1 : 0;
  if (p.HasGPS) {
    e.latitude = bitsOf(p.Latitude);
    e.longitude = bitsOf(p.Longitude);
  }
  e.make = p.Make;
  e.model = p.Model;
  if (p.Sig.made) e.signature = std::string_view(reinterpret_cast<const char*>(p.Sig.grey), kSignatureCells);
  return e;
}
