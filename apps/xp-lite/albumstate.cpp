#include "albumstate.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "text.h"
#include "catalogue.h"

namespace {

// A record that moves photo pages one by one says so in its header: the
// version before reads only whole-entry records, and passes this one by.
const char kRecordHeader[] = "orlavo-switch 2";
const char kFileRecordHeader[] = "orlavo-switch 3";
const char kGroupsMarkHeader[] = "orlavo-groups 1";
const char kPhotosMarkHeader[] = "orlavo-photos 1";
const char kFolderMarkText[] = "orlavo-folder 1\n";
const char* const kThumbs = kThumbFolderName;
const char* const kGroups = kGroupPageFolder;
const char* const kPhotos = kPhotoPageFolder;
const char* const kPage = kPageName;
const char* const kIndex = kIndexName;
const char* const kCatalogue = kCatalogueName;
// Far more than any record or groups mark of a drive of photos, far less
// than memory. A record that moves photo pages one by one takes a line of
// about 35 bytes for each page written: 100,000 photos changed take 7 MiB.
const int64_t kMaxRecordBytes = 16 << 20;
const int64_t kMaxGroupsMarkBytes = 16 << 20;
// A line of the photos mark takes about 40 bytes, two for each photo.
const int64_t kMaxPhotosMarkBytes = 64 << 20;
// A rename another program refuses for a moment (Explorer, a virus scanner)
// is tried again for this long before the run gives up.
const int kRenameTries = 13;
const double kRenamePause = 0.25;

// What a switch moves: everything that names the pictures, the page last.
// The pictures themselves stay where they lie in thumbs.
const char* const kEntries[] = {kCatalogue, kGroups, kPhotos, kIndex, kPage};

// An entry a record or a parked album may name: thumbs too, which earlier
// versions switched.
bool isEntry(const std::string& name) {
  if (name == kThumbs) return true;
  for (const char* e : kEntries) {
    if (name == e) return true;
  }
  return false;
}

// Whether a stage's journal lists a picture (a whole entry line): the
// pictures lie in thumbs, and the run after a cut takes them from there.
bool journalListsPictures(const std::string& stageDir) {
  ThumbEntry e;
  std::string texts;
  for (const std::string& line : journalLines(stageDir)) {
    if (parseEntryLine(line, &e, &texts)) return true;
  }
  return false;
}

// The name an entry has in a parked album: its own, or its own with "-N"
// when a folder made again under that name had to be parked too.
std::string entryOfParked(const std::string& name) {
  if (isEntry(name)) return name;
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || !isEntry(name.substr(0, dash))) return "";
  const std::string digits = name.substr(dash + 1);
  if (digits.empty() || digits.size() > 6 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return "";
  }
  return name.substr(0, dash);
}

struct Entry {
  std::string name;
  bool isDir = false;
};

// The names directly in dir (nothing below them). A link is never a folder here.
std::vector<Entry> entriesOf(const std::string& dir) {
  std::vector<Entry> out;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    out.push_back({e.name, e.isDir});
    return platform::WalkAction::SkipDir;
  });
  return out;
}

// Whether there is an entry of that name, a link being one (not followed).
bool existsAt(const std::string& path, bool* isDir = nullptr, bool* isLink = nullptr) {
  platform::FileInfo info;
  if (platform::linkStatus(path, &info).failed()) return false;
  if (isDir) *isDir = info.isDir;
  if (isLink) *isLink = info.isLink;
  return true;
}

bool isRealDir(const std::string& path) {
  bool isDir = false;
  return existsAt(path, &isDir) && isDir;
}

bool isRegularFile(const std::string& path) {
  bool isDir = false, isLink = false;
  return existsAt(path, &isDir, &isLink) && !isDir && !isLink;
}

// A stage or parked folder this program made: a folder (not a link) that
// holds the mark it got before anything else.
bool isOurFolder(const std::string& path) {
  return isRealDir(path) && isRegularFile(platform::joinPath(path, kFolderMarkName));
}

// Makes prefix + the first free number from `from` on, exclusively, with its
// mark: a name taken by anything (the user's folder, a link) is passed by.
Status makeOurFolder(const std::string& outDir, const char* prefix, int from, std::string* path) {
  for (int n = std::max(from, 1), tries = 0; tries < 1000; ++n, ++tries) {
    const std::string dir = platform::joinPath(outDir, numberedName(prefix, n));
    bool existed = false;
    Status st = platform::makeNewDir(dir, &existed);
    if (existed) continue;
    if (st.failed()) return st;
    platform::OutputFile mark;
    st = mark.createNew(platform::joinPath(dir, kFolderMarkName));
    if (st.isOk()) st = mark.write(kFolderMarkText, sizeof kFolderMarkText - 1);
    Status closed = mark.close();
    if (st.isOk()) st = closed;
    if (st.failed()) {
      platform::removeAll(dir);
      return st;
    }
    *path = dir;
    return Status::ok();
  }
  return Status::error("mkdir " + platform::joinPath(outDir, prefix) + "…: no free name");
}

std::string groupsMarkText(const std::vector<std::string>& pages) {
  std::string text = std::string(kGroupsMarkHeader) + "\n";
  for (const std::string& p : pages) text += p + "\n";
  return text + "end\n";
}

// The group pages a groups folder's mark lists as this program's. A mark
// from before the list (empty) leaves every name of a group page's shape.
struct GroupsMark {
  bool found = false, legacy = false;
  std::vector<std::string> pages;
  bool lists(const std::string& name) const {
    if (legacy) return isGroupPageName(name);
    return std::find(pages.begin(), pages.end(), name) != pages.end();
  }
};

GroupsMark readGroupsMark(const std::string& groupsDir) {
  GroupsMark m;
  const std::string path = platform::joinPath(groupsDir, kGroupsMarkName);
  std::string text;
  if (!isRealDir(groupsDir) || !isRegularFile(path)) return m;
  m.found = true;
  if (platform::readFileUpTo(path, kMaxGroupsMarkBytes, &text).failed()) return m;
  if (text.empty()) {
    m.legacy = true;
    return m;
  }
  const std::string head = std::string(kGroupsMarkHeader) + "\n";
  if (!startsWith(text, head) || !endsWith(text, "\nend\n")) return m;
  size_t start = head.size();
  for (size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (start == text.size()) break;  // the end line
    if (isGroupPageName(line)) m.pages.push_back(line);
  }
  return m;
}

bool isOurGroupsFolder(const std::string& path) { return readGroupsMark(path).found; }

// "<length> <hash> <name below photos>" for each file.
std::string photosMarkText(const std::vector<PhotoPageDigest>& pages) {
  std::string text = std::string(kPhotosMarkHeader) + "\n";
  const size_t prefix = std::string(kPhotos).size() + 1;
  for (const PhotoPageDigest& p : pages) {
    text += format("%lld %016llx ", static_cast<long long>(p.length), static_cast<unsigned long long>(p.hash));
    text += p.path.substr(prefix) + "\n";
  }
  return text + "end\n";
}

bool isOurPhotosFolder(const std::string& path) {
  return isRealDir(path) && isRegularFile(platform::joinPath(path, kPhotosMarkName));
}

// A name below photos that the program gives: "3/p3fa9c01b2d4e.html", "photo_0007.html" of earlier versions.
bool isPhotosRelName(const std::string& rel) {
  const size_t slash = rel.find('/');
  if (slash == std::string::npos) return isOwnPhotosEntry(rel) && rel != kPhotosMarkName;
  return isThumbShardName(rel.substr(0, slash)) && rel.find('/', slash + 1) == std::string::npos &&
         (isPhotoPageFileName(rel.substr(slash + 1)) || isSlideShowFileName(rel.substr(slash + 1)));
}

// A file below photos that a record may move by itself:
// "photos/3/p3fa9c01b2d4e.html", "photos/.orlavo-photos".
bool isPhotosStepName(const std::string& name) {
  const std::string prefix = std::string(kPhotos) + "/";
  if (!startsWith(name, prefix)) return false;
  const std::string below = name.substr(prefix.size());
  return isPhotosRelName(below) || below == kPhotosMarkName;
}

// The photo pages a photos folder's mark lists ("photos/..." -> length,
// hash, false); false when there is no mark or it is not whole.
template <typename Page>
bool readPhotosMark(const std::string& dir, std::unordered_map<std::string, Page>* listed) {
  listed->clear();
  std::string text;
  if (!isOurPhotosFolder(dir) ||
      platform::readFileUpTo(platform::joinPath(dir, kPhotosMarkName), kMaxPhotosMarkBytes, &text).failed()) {
    return false;
  }
  const std::string head = std::string(kPhotosMarkHeader) + "\n";
  if (!startsWith(text, head) || !endsWith(text, "\nend\n")) return false;
  // A drive of photos lists a hundred thousand pages: read in place, line by line.
  const std::string_view all(text);
  for (size_t start = head.size(), end; start + 4 < all.size(); start = end + 1) {
    end = all.find('\n', start);
    const std::string_view l = all.substr(start, end - start);
    const size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
    const std::string_view length = l.substr(0, a), hash = b == std::string::npos ? "" : l.substr(a + 1, 16);
    const std::string rel(b == std::string::npos ? "" : l.substr(b + 1));
    if (b != a + 17 || length.empty() || length.size() > 12 ||
        length.find_first_not_of("0123456789") != std::string::npos ||
        hash.find_first_not_of("0123456789abcdef") != std::string::npos || !isPhotosRelName(rel)) {
      listed->clear();
      return false;
    }
    (*listed)[std::string(kPhotos) + "/" + rel] = {std::atoll(std::string(length).c_str()),
                                                   std::strtoull(std::string(hash).c_str(), nullptr, 16), false};
  }
  return true;
}

// The files of this program's in outDir/photos that its mark does not list
// (pages of photos gone or changed, left where a switch moved the others in
// one by one), and then its folders of keys' first digits left empty. A
// link under a page's name goes itself; a folder is the user's. Nothing
// goes without a whole mark.
void removeUnlistedPhotoPages(const std::string& outDir) {
  struct Listed {
    int64_t length;
    uint64_t hash;
    bool there;
  };
  const std::string dir = platform::joinPath(outDir, kPhotos);
  std::unordered_map<std::string, Listed> listed;
  if (!readPhotosMark(dir, &listed)) return;
  std::vector<std::string> files, shards;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    std::string rel = e.path.substr(std::min(e.path.size(), dir.size() + 1));
    for (char& c : rel) {
      if (c == platform::kSeparator) c = '/';
    }
    if (e.isDir) {
      if (!isThumbShardName(rel)) return platform::WalkAction::SkipDir;
      shards.push_back(e.path);
      return platform::WalkAction::Continue;
    }
    if (isPhotosRelName(rel) && listed.count(std::string(kPhotos) + "/" + rel) == 0) files.push_back(e.path);
    return platform::WalkAction::Continue;
  });
  for (const std::string& f : files) platform::removeFile(f);
  for (const std::string& s : shards) {
    if (entriesOf(s).empty()) platform::removeAll(s);
  }
}

// What this program writes into the album folder `entry`: everything else in
// it is the user's.
bool ours(const std::string& entry, const std::string& name, const GroupsMark& mark) {
  std::string target;
  if (entry != kThumbs && isTemporaryName(name, &target)) return ours(entry, target, mark);
  if (entry == kThumbs) return isOwnThumbsEntry(name);
  if (entry == kPhotos) return isOwnPhotosEntry(name);
  return entry == kGroups && (name == kGroupsMarkName || mark.lists(name));
}

// An entry of the user's in the current album folder `entry` (thumbs, with
// its folders of keys' first digits, or groups) of the other kind than the
// staged one of its name: a folder where a thumbnail or a group page goes, a
// file where one of those folders goes. It could move neither into
// the new folder nor over the new entry, and would stay in the parked album
// for good. (A link is no one's entry: it goes itself.) Only a name of the
// wrong kind for it is looked up in the stage.
bool entryInTheWay(const std::string& entry, const std::string& current, const std::string& staged,
                   std::string* path, const char** what) {
  for (const Entry& f : entriesOf(current)) {
    const bool shard = entry == kThumbs && isThumbShardName(f.name);
    const bool file =
        entry == kThumbs ? isOwnThumbsEntry(f.name) : isGroupPageName(f.name) || f.name == kGroupsMarkName;
    const std::string at = platform::joinPath(current, f.name), there = platform::joinPath(staged, f.name);
    bool stagedDir = false;
    if (shard && f.isDir && isRealDir(there) && entryInTheWay(entry, at, there, path, what)) return true;
    if (((file && f.isDir) || (shard && !f.isDir && isRegularFile(at))) && existsAt(there, &stagedDir) &&
        stagedDir != f.isDir) {
      *path = at;
      *what = f.isDir ? "不是本程序生成的文件夹" : "已有同名的文件";
      return true;
    }
  }
  return false;
}

// A rename, tried again for a few seconds while the system refuses it.
Status renameTrying(const std::string& from, const std::string& to) {
  Status st = platform::renamePath(from, to);
  for (int k = 1; k < kRenameTries && st.failed(); ++k) {
    platform::waitSeconds(kRenamePause);
    st = platform::renamePath(from, to);
  }
  return st;
}

// Empties a parked thumbs (or photos) folder's folder of the photos past the
// 9,999th into the current album's of the same name, as clearParked does the
// folder itself.
void clearParkedShard(const std::string& path, const std::string& current, bool (*own)(const std::string&)) {
  for (const Entry& f : entriesOf(path)) {
    const std::string from = platform::joinPath(path, f.name);
    if (!f.isDir && own(f.name)) {
      platform::removeFile(from);
      continue;
    }
    // Never into a thumbs folder that is a link, nor a folder of it that is one.
    if (!isRealDir(platform::dirName(current))) continue;
    bool currentIsDir = false;
    const bool there = existsAt(current, &currentIsDir);
    if (there && !currentIsDir) continue;
    if (!there && platform::makeNewDir(current).failed()) continue;
    const std::string to = platform::joinPath(current, f.name);
    if (!existsAt(to)) platform::renamePath(from, to);
  }
  if (entriesOf(path).empty()) platform::removeAll(path);
}

// Empties a parked album of ours: this program's files go, the user's files
// in its folders go back into the current album's folders of the same name
// (never over a file there, never through a link). The parked folder goes
// once nothing but its mark is left in it.
void clearParked(const std::string& outDir, const std::string& parked) {
  if (!isOurFolder(parked)) return;
  // A folder parked beside another of its name ("thumbs-2") was made later:
  // its files go back first, and an older one of the same name stays parked.
  std::vector<Entry> entries = entriesOf(parked);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.name.size() != b.name.size() ? a.name.size() > b.name.size() : a.name > b.name;
  });
  for (const Entry& e : entries) {
    const std::string path = platform::joinPath(parked, e.name);
    const std::string entry = entryOfParked(e.name);
    if (entry.empty()) continue;
    if (!e.isDir) {
      platform::removeFile(path);  // a file, or a link itself
      continue;
    }
    const GroupsMark mark = entry == kGroups ? readGroupsMark(path) : GroupsMark();
    const std::string current = platform::joinPath(outDir, entry);
    for (const Entry& f : entriesOf(path)) {
      const std::string from = platform::joinPath(path, f.name);
      // The mark goes last: what it lists stays the program's until then.
      if (entry == kGroups && f.name == kGroupsMarkName) continue;
      if ((entry == kThumbs || entry == kPhotos) && f.isDir && isThumbShardName(f.name)) {
        clearParkedShard(from, platform::joinPath(current, f.name),
                         entry == kThumbs ? isOwnThumbsEntry : isOwnPhotosEntry);
        continue;
      }
      if (ours(entry, f.name, mark) && !f.isDir) {
        platform::removeFile(from);
        continue;
      }
      bool currentIsDir = false;
      const bool there = existsAt(current, &currentIsDir);
      if (there && !currentIsDir) continue;  // a file or a link: nothing goes into it
      if (!there && platform::makeNewDir(current).failed()) continue;
      const std::string to = platform::joinPath(current, f.name);
      if (!existsAt(to)) platform::renamePath(from, to);
      // A groups folder kept only for the user's files is still this
      // program's: a later album with group pages takes it over, and it goes
      // once the user's files are gone.
      if (entry == kGroups && !isOurGroupsFolder(current)) {
        platform::replaceFile(platform::joinPath(current, kGroupsMarkName), groupsMarkText({}));
      }
    }
    std::vector<Entry> rest = entriesOf(path);
    if (rest.size() == 1 && rest[0].name == kGroupsMarkName && entry == kGroups) {
      platform::removeFile(platform::joinPath(path, kGroupsMarkName));
      rest.clear();
    }
    if (rest.empty()) platform::removeAll(path);
  }
  const std::vector<Entry> left = entriesOf(parked);
  if (left.size() == 1 && left[0].name == kFolderMarkName) platform::removeAll(parked);
}

// One step of a changeover: park the current entry (while the new one is
// still in the stage), move the new one in (parking the current one first),
// or drop the current one (the new album has none).
struct Step {
  std::string verb, name;
};

// A changeover as its record names it.
struct Changeover {
  std::string stage, parked;  // names in the output folder
  std::vector<Step> steps;
};

// Whether a step moves one file (or folder) below photos rather than an entry.
bool isFileStep(const Step& s) { return s.name.find('/') != std::string::npos; }

bool movesFiles(const Changeover& c) { return std::any_of(c.steps.begin(), c.steps.end(), isFileStep); }

std::string recordText(const Changeover& c) {
  std::string text = std::string(movesFiles(c) ? kFileRecordHeader : kRecordHeader) + "\nstage " + c.stage + "\nparked " + c.parked + "\n";
  for (const Step& s : c.steps) text += s.verb + " " + s.name + "\n";
  return text + "end\n";
}

// Only names this program gives are ever renamed by a record, whatever the file says.
bool parseRecord(const std::string& text, Changeover* c) {
  size_t start = 0;
  int line = 0;
  bool ended = false, files = false;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // a line cut short
    const std::string l = text.substr(start, end - start);
    start = end + 1;
    const size_t space = l.find(' ');
    const std::string key = l.substr(0, space), value = space == std::string::npos ? "" : l.substr(space + 1);
    if (ended) return false;
    if (line++ == 0) {
      files = l == kFileRecordHeader;
      if (l != kRecordHeader && !files) return false;
    } else if (key == "stage" && numberOfName(value, kStagePrefix) > 0) {
      c->stage = value;
    } else if (key == "parked" && numberOfName(value, kParkedPrefix) > 0) {
      c->parked = value;
    } else if ((key == "park" || key == "move" || key == "drop") && isEntry(value)) {
      c->steps.push_back({key, value});
    } else if (key == "move" && files && isPhotosStepName(value)) {
      c->steps.push_back({key, value});
    } else if (l == "end") {
      ended = true;
    } else {
      return false;
    }
  }
  return ended && !c->stage.empty() && !c->parked.empty();
}

// The renames of a changeover, from wherever an earlier attempt stopped: an
// entry still in the stage has not moved in yet. Each rename done is added to
// `done` (from, to), for the way back.
Status carryOut(const std::string& outDir, const Changeover& c,
                std::vector<std::pair<std::string, std::string>>* done, std::string* failedEntry = nullptr) {
  const std::string stage = platform::joinPath(outDir, c.stage), parked = platform::joinPath(outDir, c.parked);
  auto move = [&](const std::string& from, const std::string& to) {
    Status st = renameTrying(from, to);
    if (st.isOk()) done->push_back({from, to});
    return st;
  };
  // A current entry goes into the parked album; should its place there be
  // taken (a folder made again while a switch was cut short), beside it.
  // A file below photos goes to its own place in the parked album's photos
  // folder, or into the current one; a folder on the way that is missing is
  // made, one that is a link or a file stops the switch (never followed).
  auto folderFor = [](const std::string& root, const std::string& name) {
    if (!isFileStep({"", name})) return Status::ok();
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string at = platform::joinRelative(root, name.substr(0, slash));
      if (isRealDir(at)) continue;
      if (existsAt(at)) return Status::error(at + ": 不是本程序生成的文件夹");
      Status st = platform::makeNewDir(at);
      if (st.failed()) return st;
    }
    return Status::ok();
  };
  auto park = [&](const std::string& name) {
    std::string slot = platform::joinRelative(parked, name);
    for (int k = 2; existsAt(slot); ++k) slot = platform::joinRelative(parked, name + "-" + std::to_string(k));
    Status st = folderFor(parked, name);
    return st.failed() ? st : move(platform::joinRelative(outDir, name), slot);
  };
  for (const Step& s : c.steps) {
    if (failedEntry) *failedEntry = s.name;
    const bool staged = existsAt(platform::joinRelative(stage, s.name));
    const bool current = existsAt(platform::joinRelative(outDir, s.name));
    Status st;
    if (current && (s.verb == "drop" || staged)) st = park(s.name);
    if (st.isOk() && s.verb == "move" && staged) st = folderFor(outDir, s.name);
    if (st.isOk() && s.verb == "move" && staged) {
      st = move(platform::joinRelative(stage, s.name), platform::joinRelative(outDir, s.name));
    }
    if (st.failed()) return st;
  }
  return Status::ok();
}

// After the record is gone: what is left of the old album and the stage.
void tidyAfter(const std::string& outDir, const Changeover& c) {
  if (movesFiles(c)) removeUnlistedPhotoPages(outDir);
  clearParked(outDir, platform::joinPath(outDir, c.parked));
  const std::string stage = platform::joinPath(outDir, c.stage);
  if (isOurFolder(stage)) platform::removeAll(stage);
}

// The record of a changeover in stageDir, when it holds one this program wrote.
bool readRecord(const std::string& outDir, const std::string& stageDir, Changeover* c) {
  const std::string path = platform::joinPath(stageDir, kSwitchRecordName);
  std::string text;
  if (!isRegularFile(path) || platform::readFileUpTo(path, kMaxRecordBytes, &text).failed()) return false;
  // The parked folder is made before the record is written: one that is not
  // ours means the record is not either.
  return parseRecord(text, c) && c->stage == platform::baseName(stageDir) &&
         isOurFolder(platform::joinPath(outDir, c->parked));
}

std::vector<std::pair<int, std::string>> ourFolders(const std::string& outDir, const char* prefix) {
  std::vector<std::pair<int, std::string>> found;
  for (const Entry& e : entriesOf(outDir)) {
    const int n = numberOfName(e.name, prefix);
    const std::string path = platform::joinPath(outDir, e.name);
    if (e.isDir && n > 0 && isOurFolder(path)) found.push_back({n, path});
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool groupPagesFit(const std::string& outDir, std::string* why) {
  const std::string path = platform::joinPath(outDir, kGroups);
  bool isDir = false;
  if (!existsAt(path, &isDir) || isOurGroupsFolder(path)) return true;
  *why = path + ": " + (isDir ? "不是本程序生成的文件夹" : "已有同名的文件");
  return false;
}

bool photoPagesFit(const std::string& outDir, std::string* why) {
  const std::string path = platform::joinPath(outDir, kPhotos);
  bool isDir = false;
  if (!existsAt(path, &isDir) || isOurPhotosFolder(path)) return true;
  *why = path + ": " + (isDir ? "不是本程序生成的文件夹" : "已有同名的文件");
  return false;
}

Status recoverAlbumFolder(const std::string& outDir, std::string* heldEntry) {
  for (const auto& s : ourFolders(outDir, kStagePrefix)) {
    Changeover c;
    if (!readRecord(outDir, s.second, &c)) continue;
    std::vector<std::pair<std::string, std::string>> done;
    Status st = carryOut(outDir, c, &done, heldEntry);
    if (st.failed()) return st;
    st = platform::removeFile(platform::joinPath(s.second, kSwitchRecordName));
    if (st.failed()) return st;
    tidyAfter(outDir, c);
  }
  for (const auto& p : ourFolders(outDir, kParkedPrefix)) clearParked(outDir, p.second);
  // A stage whose journal lists no picture (switched already, or of a run
  // without thumbnails) has nothing to resume.
  for (const auto& s : ourFolders(outDir, kStagePrefix)) {
    if (!journalListsPictures(s.second)) platform::removeAll(s.second);
  }
  for (const Entry& e : entriesOf(outDir)) {
    std::string target;
    const std::string path = platform::joinPath(outDir, e.name);
    if (!e.isDir && isTemporaryName(e.name, &target) && (isEntry(target) || target == kOldSwitchRecordName)) {
      platform::removeFile(path);
    }
    // A cut between making a stage or parked folder and writing its mark
    // leaves it empty: an empty folder holds nothing of anyone's, and each
    // one left would make every later run pass by one more name.
    const bool ourName = numberOfName(e.name, kStagePrefix) > 0 || numberOfName(e.name, kParkedPrefix) > 0;
    if (e.isDir && ourName && entriesOf(path).empty()) platform::removeAll(path);
  }
  return Status::ok();
}

std::vector<std::string> earlierStages(const std::string& outDir) {
  std::vector<std::string> out;
  for (const auto& f : ourFolders(outDir, kStagePrefix)) out.push_back(f.second);
  return out;
}

std::vector<std::string> journalLines(const std::string& stageDir) {
  const std::string path = platform::joinPath(stageDir, kJournalName);
  // Far more than the lines of any drive of photos, far less than memory.
  const int64_t kMaxJournalBytes = 64 << 20;
  std::string text;
  if (!isRegularFile(path) || platform::readFileUpTo(path, kMaxJournalBytes, &text).failed()) return {};
  return wholeLines(text);
}

Status AlbumStage::open(const std::string& outDir, bool withThumbs) {
  outDir_ = outDir;
  withThumbs_ = withThumbs;
  withGroups_ = false;
  groupPages_.clear();
  withPhotos_ = keepPhotos_ = currentRead_ = pagesInPlace_ = photosFolderMade_ = unlistedPhotoPages_ = false;
  photoPages_.clear();
  stagedPhotoFiles_.clear();
  photoShards_.clear();
  currentPhotos_.clear();
  closeStagedFiles();
  int n = 1;
  for (const char* prefix : {kStagePrefix, kParkedPrefix}) {
    for (const auto& f : ourFolders(outDir, prefix)) n = std::max(n, f.first + 1);
  }
  Status st = makeOurFolder(outDir, kStagePrefix, n, &dir_);
  if (st.failed()) {
    dir_.clear();
    return st;
  }
  picturesToGo_ = PicturesToGo();
  st = journal_.createNew(platform::joinPath(dir_, kJournalName));
  if (st.failed()) {
    journal_.close();
    platform::removeAll(dir_);
    dir_.clear();
  }
  return st;
}

std::string AlbumStage::thumbDir() const { return platform::joinPath(outDir_, kThumbs); }

void AlbumStage::removeAfterSwitch(PicturesToGo pictures) { picturesToGo_ = std::move(pictures); }

void AlbumStage::removeUnnamedPictures() {
  for (const std::string& rel : picturesToGo_.files) {
    // A link goes itself (on Windows a junction too, which only a folder's
    // removal takes); a folder put there since is the user's.
    const std::string path = platform::joinRelative(outDir_, rel);
    bool isDir = false, isLink = false;
    if (!existsAt(path, &isDir, &isLink)) continue;
    if (isLink) {
      platform::removeAll(path);
    } else if (!isDir) {
      platform::removeFile(path);
    }
  }
  for (const std::string& rel : picturesToGo_.folders) {
    const std::string path = platform::joinRelative(outDir_, rel);
    if (isRealDir(path) && entriesOf(path).empty()) platform::removeAll(path);
  }
  picturesToGo_ = PicturesToGo();
}

Status AlbumStage::journal(const std::string& lines, bool durable) {
  Status st = journal_.write(lines.data(), lines.size());
  if (st.isOk() && durable) st = journal_.flush();
  return st;
}

Status AlbumStage::addFile(const std::string& rel, const std::string& bytes) {
  return addFileFrom(rel, [&](const PutBytes& put) { return put(bytes.data(), bytes.size()); });
}

Status AlbumStage::addFileFrom(const std::string& rel, const std::function<Status(const PutBytes& put)>& write) {
  const std::string groupsPrefix = std::string(kGroups) + "/";
  const bool groupPage = startsWith(rel, groupsPrefix) && isGroupPageName(rel.substr(groupsPrefix.size()));
  const bool isPage = rel == kPage, isIndex = rel == kIndex, isCatalogue = rel == kCatalogue;
  if (!isPage && !isIndex && !isCatalogue && !groupPage) return Status::error(rel + ": not a file of the album");
  if ((isPage && pageOpen_) || (isIndex && indexOpen_) || (isCatalogue && catalogueOpen_)) {
    return Status::error(rel + ": written already");
  }
  const std::string file = platform::joinRelative(dir_, rel);
  if (groupPage && !withGroups_) {
    Status st = platform::makeNewDir(platform::dirName(file));
    if (st.failed()) return st;
    withGroups_ = true;
  }
  // The stage is this run's alone: its files are written in place, and
  // nothing takes them before the switch.
  platform::OutputFile groupFile;
  platform::OutputFile& out = isPage ? page_ : isIndex ? index_ : isCatalogue ? catalogue_ : groupFile;
  Status st = out.createNew(file);
  if (st.isOk()) st = write([&](const char* data, size_t n) { return out.write(data, n); });
  if (st.isOk() && groupPage) st = out.close();
  if (st.failed()) {
    out.close();
    platform::removeFile(file);
    return st;
  }
  if (isPage) pageOpen_ = true;
  if (isIndex) indexOpen_ = true;
  if (isCatalogue) catalogueOpen_ = true;
  if (groupPage) groupPages_.push_back(platform::baseName(file));
  return st;
}

void AlbumStage::readCurrentPhotoPages() {
  if (currentRead_) return;
  currentRead_ = true;
  const std::string dir = platform::joinPath(outDir_, kPhotos);
  std::unordered_map<std::string, CurrentPage>& listed = currentPhotos_;
  pagesInPlace_ = readPhotosMark(dir, &listed);
  if (!pagesInPlace_) return;
  // What the folder holds, by one read of it and of its folders of each ten
  // thousand (a link among them is not followed, so its files count as gone).
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    std::string rel = e.path.substr(std::min(e.path.size(), dir.size() + 1));
    for (char& c : rel) {
      if (c == platform::kSeparator) c = '/';
    }
    if (e.isDir) return isThumbShardName(rel) ? platform::WalkAction::Continue : platform::WalkAction::SkipDir;
    auto it = listed.find(std::string(kPhotos) + "/" + rel);
    // A link under a page's name is no page of the album's.
    if (it != listed.end() && e.isFile && !e.isLink) it->second.there = true;
    if (it == listed.end() && isPhotosRelName(rel)) unlistedPhotoPages_ = true;
    return platform::WalkAction::Continue;
  });
}

bool AlbumStage::currentHoldsPhotoPage(const PhotoPageDigest& page) {
  readCurrentPhotoPages();
  auto it = currentPhotos_.find(page.path);
  return it != currentPhotos_.end() && it->second.there && it->second.length == page.length &&
         it->second.hash == page.hash;
}

size_t AlbumStage::currentPhotoPageCount() {
  readCurrentPhotoPages();
  size_t n = 0;
  for (const auto& p : currentPhotos_) n += p.second.there;
  return n;
}

Status AlbumStage::addPhotoPage(const std::string& rel, const std::string& bytes, bool* written) {
  *written = false;
  const std::string prefix = std::string(kPhotos) + "/";
  if (!startsWith(rel, prefix) || !isPhotosRelName(rel.substr(prefix.size()))) {
    return Status::error(rel + ": not a file of the album");
  }
  withPhotos_ = true;
  const PhotoPageDigest digest{rel, static_cast<int64_t>(bytes.size()), thumbHash(bytes)};
  photoPages_.push_back(digest);
  // Held by the current album: it stays where it lies, and the switch
  // moves in only the files written here.
  if (currentHoldsPhotoPage(digest)) return Status::ok();
  const std::string file = platform::joinRelative(dir_, rel);
  Status st = makeStagedPhotosFolder();
  const std::string below = rel.substr(prefix.size());
  const size_t slash = below.find('/');
  if (st.isOk() && slash != std::string::npos) {
    const std::string shard = below.substr(0, slash);
    if (std::find(photoShards_.begin(), photoShards_.end(), shard) == photoShards_.end()) {
      st = platform::makeNewDir(platform::dirName(file));
      if (st.isOk()) photoShards_.push_back(shard);
    }
  }
  if (st.failed()) {
    photoPages_.pop_back();
    return st;
  }
  platform::OutputFile out;
  st = out.createNew(file);
  if (st.isOk()) st = out.write(bytes.data(), bytes.size());
  const Status closed = out.close();
  if (st.isOk()) st = closed;
  if (st.failed()) {
    platform::removeFile(file);
    photoPages_.pop_back();
    return st;
  }
  stagedPhotoFiles_.push_back(rel);
  *written = true;
  return Status::ok();
}

Status AlbumStage::makeStagedPhotosFolder() {
  if (photosFolderMade_) return Status::ok();
  Status st = platform::makeNewDir(platform::joinPath(dir_, kPhotos));
  if (st.isOk()) photosFolderMade_ = true;
  return st;
}

void AlbumStage::closeStagedFiles() {
  page_.close();
  index_.close();
  catalogue_.close();
  pageOpen_ = indexOpen_ = catalogueOpen_ = false;
}

void AlbumStage::removeEarlierStages() {
  for (const std::string& s : earlierStages(outDir_)) {
    if (s != dir_) platform::removeAll(s);
  }
}

Status AlbumStage::commit(std::string* failedEntry, bool* held) {
  std::string ignoredEntry;
  bool ignoredHeld = false;
  if (!failedEntry) failedEntry = &ignoredEntry;
  if (!held) held = &ignoredHeld;
  *failedEntry = kPage;
  *held = false;
  journal_.close();
  // The page and the index reach the disk before the record that moves them
  // in, one flush after the other (on a slow disk the second costs little).
  for (auto [file, open, name] : {std::tuple{&page_, pageOpen_, kPage}, std::tuple{&index_, indexOpen_, kIndex},
                                  std::tuple{&catalogue_, catalogueOpen_, kCatalogue}}) {
    if (!open) continue;
    Status st = file->flush();
    const Status closed = file->close();
    if (st.isOk()) st = closed;
    if (st.failed()) {
      *failedEntry = name;
      abandon();
      return st;
    }
  }
  closeStagedFiles();
  Changeover c;
  c.stage = platform::baseName(dir_);
  // Into a photos folder of this program's the pages move one by one: only
  // those written by this run, then the mark that lists them all.
  if (withPhotos_) {
    Status st = makeStagedPhotosFolder();
    if (st.failed()) {
      abandon();
      return st;
    }
  }
  const bool pagesOneByOne = withPhotos_ && pagesInPlace_;
  for (const char* name : kEntries) {
    if (name == std::string(kPhotos) && pagesOneByOne) {
      const std::string current = platform::joinPath(outDir_, name);
      bool currentLink = false;
      *failedEntry = name;
      if (!isOurPhotosFolder(current) || (existsAt(current, nullptr, &currentLink) && currentLink)) {
        // Gone or replaced since it was read: the pages it held are not here.
        abandon();
        return Status::error(current + ": 不是本程序生成的文件夹");
      }
      // A file or a link where a folder of keys' first digits goes: nothing
      // goes into it, and it is not the program's to move aside.
      for (const std::string& shard : photoShards_) {
        const std::string at = platform::joinPath(current, shard);
        bool isDir = false, isLink = false;
        if (existsAt(at, &isDir, &isLink) && !isRealDir(at)) {
          abandon();
          return Status::error(at + ": " + (isDir || isLink ? "不是本程序生成的文件夹" : "已有同名的文件"));
        }
      }
      for (const std::string& rel : stagedPhotoFiles_) c.steps.push_back({"move", rel});
      c.steps.push_back({"move", std::string(kPhotos) + "/" + kPhotosMarkName});
      continue;
    }
    const std::string staged = platform::joinPath(dir_, name), current = platform::joinPath(outDir_, name);
    bool stagedDir = false, currentDir = false, currentLink = false;
    const bool inStage = existsAt(staged, &stagedDir), inPlace = existsAt(current, &currentDir, &currentLink);
    if (inStage) {
      *failedEntry = name;
      // A link under an album name is moved aside itself, never followed.
      if (inPlace && !currentLink &&
          (currentDir != stagedDir || (name == std::string(kGroups) && !isOurGroupsFolder(current)) ||
           (name == std::string(kPhotos) && !isOurPhotosFolder(current)))) {
        // A file or folder of the user's under an album name. No rename is
        // tried to learn the system's words for it: some systems replace a
        // file by a folder.
        const char* what = !currentDir ? "已有同名的文件" : "不是本程序生成的文件夹";
        abandon();
        return Status::error(current + ": " + what);
      }
      if (inPlace && (name == std::string(kGroups) || name == std::string(kPhotos)) && currentLink) {
        abandon();
        return Status::error(current + ": 不是本程序生成的文件夹");
      }
      std::string inTheWay;
      const char* what = "";
      if (inPlace && !currentLink && currentDir && entryInTheWay(name, current, staged, &inTheWay, &what)) {
        abandon();
        return Status::error(inTheWay + ": " + what);
      }
      c.steps.push_back({"move", name});
    } else if (name == std::string(kGroups) && isOurGroupsFolder(current)) {
      c.steps.push_back({"drop", name});
    } else if (name == std::string(kPhotos) && !keepPhotos_ && isOurPhotosFolder(current)) {
      c.steps.push_back({"drop", name});
    }
  }
  // The page goes first and comes back last: whatever instant a cut leaves,
  // no page is shown over thumbnails of the other album.
  if (existsAt(platform::joinPath(dir_, kPage))) c.steps.insert(c.steps.begin(), Step{"park", kPage});
  *failedEntry = kPage;
  Status st;
  if (withGroups_) {
    st = platform::replaceFile(platform::joinPath(platform::joinPath(dir_, kGroups), kGroupsMarkName),
                               groupsMarkText(groupPages_));
  }
  std::string parked;
  if (st.isOk() && withPhotos_) {
    st = platform::replaceFile(platform::joinPath(platform::joinPath(dir_, kPhotos), kPhotosMarkName),
                               photosMarkText(photoPages_));
  }
  if (st.isOk()) st = makeOurFolder(outDir_, kParkedPrefix, numberOfName(c.stage, kStagePrefix), &parked);
  if (st.failed()) {
    abandon();
    return st;
  }
  c.parked = platform::baseName(parked);
  const std::string record = platform::joinPath(dir_, kSwitchRecordName);
  st = platform::replaceFile(record, recordText(c));
  if (st.failed()) {
    platform::removeAll(parked);
    abandon();
    return st;
  }
  std::vector<std::pair<std::string, std::string>> done;
  st = carryOut(outDir_, c, &done, failedEntry);
  if (st.failed()) {
    *held = true;
    // Back the way it came, so that the old album is whole again now. The
    // way back stops at its first failure: what is done is then still a
    // beginning of the recorded renames, which the next start carries on
    // (a later step back could put an old file over a new one).
    bool back = true;
    for (auto it = done.rbegin(); back && it != done.rend(); ++it) {
      back = renameTrying(it->second, it->first).isOk();
    }
    if (back && platform::removeFile(record).isOk()) {
      platform::removeAll(parked);
      abandon();
    } else {
      journal_.close();
      dir_.clear();
    }
    return st;
  }
  platform::removeFile(record);
  tidyAfter(outDir_, c);
  // Pages a cut left after an earlier switch go after this one, as the pictures do.
  if (keepPhotos_ && unlistedPhotoPages_) removeUnlistedPhotoPages(outDir_);
  removeEarlierStages();
  dir_.clear();
  // Only now: until the page named other pictures, they were its own.
  removeUnnamedPictures();
  return Status::ok();
}

void AlbumStage::abandon() {
  journal_.close();
  closeStagedFiles();
  if (dir_.empty()) return;
  if (withThumbs_) {
    // The journal of the pictures written into thumbs is the work a resume takes.
    for (const char* name : {kPage, kIndex, kCatalogue, kGroups, kPhotos}) platform::removeAll(platform::joinPath(dir_, name));
  } else {
    platform::removeAll(dir_);
  }
  dir_.clear();
}
