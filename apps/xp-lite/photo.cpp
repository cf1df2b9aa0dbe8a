#include "photo.h"

#include <algorithm>
#include <vector>

#include "albumnames.h"
#include "cities.h"
#include "exif.h"
#include "names.h"
#include "platform.h"
#include "text.h"

// ---- Scanning -------------------------------------------------------------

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

// ---- Records --------------------------------------------------------------

static bool isSeparator(char c) { return c == '/' || c == platform::kSeparator; }

bool relativePath(const std::string& root, const std::string& path, std::string* out) {
  std::string r = root;
  while (r.size() > 1 && isSeparator(r.back())) r.pop_back();
  // path must be root itself followed by a separator and more (a root such as
  // "/" or "D:\\" already ends in its separator).
  if (r.empty() || !startsWith(path, r) || path.size() <= r.size()) return false;
  // A bare Windows drive ("D:", the drive's current folder) is followed directly
  // by the path below it.
  const bool bareDrive = platform::kSeparator == '\\' && r.size() == 2 && r[1] == ':';
  if (!bareDrive && !isSeparator(r.back()) && !isSeparator(path[r.size()])) return false;
  size_t start = r.size();
  while (start < path.size() && isSeparator(path[start])) ++start;
  if (start >= path.size()) return false;
  std::string rel = path.substr(start);
  for (char& c : rel) {
    if (isSeparator(c)) c = '/';
  }
  *out = rel;
  return true;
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
// the file. A file that cannot be opened may still show its size and time.
ExifResult readExifAndHashes(Photo* p) {
  platform::InputFile f;
  platform::FileInfo info;
  Status s = f.open(p->AbsPath, &info);
  if (s.isOk() || platform::statPath(p->AbsPath, &info).isOk()) {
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

}  // namespace

std::unique_ptr<Photo> buildPhoto(const std::string& root, const std::string& path, int index) {
  auto p = std::make_unique<Photo>();
  p->Name = platform::baseName(path);
  p->Index = index;
  p->AbsPath = path;
  if (!relativePath(root, path, &p->RelPath)) p->RelPath = p->Name;

  p->Orientation = 0;
  ExifResult exif = readExifAndHashes(p.get());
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

  if (p->TakenAt.isZero()) {
    DateTime t;
    if (dateFromFileName(p->Name, &t)) {
      p->TakenAt = t;
      p->TakenSource = "filename";
    }
  }
  if (p->TakenAt.isZero()) {
    int year = 0, month = 0;
    if (dateFromDirHint(platform::baseName(platform::dirName(path)), &year, &month)) {
      if (month < 1 || month > 12) month = 1;
      makeLocal(year, month, 1, 12, 0, 0, &p->TakenAt);
      p->TakenSource = "dirname";
    }
  }
  if (p->TakenAt.isZero()) {
    platform::FileInfo again;
    if (platform::statPath(path, &again).isOk()) {
      // The whole time: photos copied in one go are often less than a second
      // apart, and their order is that of the copy.
      p->TakenAt = localFromUnix(again.mtime, again.mtimeNs);
    } else {
      p->TakenAt = nowLocal();
    }
    p->TakenSource = "mtime";
  }

  if (p->HasGPS) {
    Place place = locate(p->Latitude, p->Longitude);
    p->Location = place.name;
    p->LocationKey = place.key;
  }
  p->Camera = trimSpace(p->Make + " " + p->Model);
  if (p->Camera.empty()) p->Camera = "未知机型";
  if (p->Width > 0 && p->Height > 0 && p->Orientation >= 5 && p->Orientation <= 8) std::swap(p->Width, p->Height);
  return p;
}

PhotoList loadPhotos(const std::string& root, const std::vector<std::string>& paths, const LoadProgress& progress) {
  PhotoList photos;
  photos.reserve(paths.size());
  int total = static_cast<int>(paths.size());
  for (int i = 0; i < total; ++i) {
    photos.push_back(buildPhoto(root, paths[static_cast<size_t>(i)], i + 1));
    if (progress) progress(i + 1, total, photos.back()->Name);
  }
  return photos;
}
