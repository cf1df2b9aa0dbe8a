#include "albumstate.h"

#include <algorithm>
#include <cstdlib>

#include "text.h"

const char kStagePrefix[] = "Orlavo.stage-";
const char kParkedPrefix[] = "Orlavo.old-";
const char kSwitchRecordName[] = "Orlavo.switch";
const char kJournalName[] = "journal";
const char kGroupsMarkName[] = ".orlavo-groups";

namespace {

bool isNumberedName(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".jpg";
  if (name.size() < prefix.size() + 4 + suffix.size() || !startsWith(name, prefix) || !endsWith(name, suffix)) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool isThumbFileName(const std::string& name) { return isNumberedName(name, "thumb_"); }
bool isViewFileName(const std::string& name) { return isNumberedName(name, "view_"); }

const char kGroupPageFolder[] = "groups";

std::string groupPageName(const std::string& id, int page) {
  static const char hex[] = "0123456789abcdef";
  std::string stem;
  for (char ch : id) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      stem += ch;
    } else if (c == '_') {
      stem += "__";
    } else {
      stem += '_';
      stem += hex[c >> 4];
      stem += hex[c & 15];
    }
  }
  // "_x" is no escape ('x' is no hex digit), so no other ID gives it.
  if (stem.empty()) stem = "_x";
  // Windows opens a device for these names, whatever the ending; their last
  // letter escaped is a form no other ID gives.
  static const char* const reserved[] = {"con", "prn", "aux", "nul"};
  bool device = false;
  for (const char* r : reserved) device = device || stem == r;
  if (stem.size() == 4 && (startsWith(stem, "com") || startsWith(stem, "lpt")) && stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) {
    const unsigned char last = static_cast<unsigned char>(stem.back());
    stem.pop_back();
    stem += '_';
    stem += hex[last >> 4];
    stem += hex[last & 15];
  }
  // 'p' is no hex digit either: a page number cannot be read as part of the ID.
  if (page > 1) stem += format("_p%d", page);
  return stem + ".html";
}

bool isGroupPageName(const std::string& name) {
  if (!endsWith(name, ".html")) return false;
  const std::string stem = name.substr(0, name.size() - 5);
  auto hexValue = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::string id;
  int page = 1;
  size_t i = startsWith(stem, "_x") ? 2 : 0;
  while (i < stem.size()) {
    const char c = stem[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      id += c;
      ++i;
    } else if (c == '_' && i + 1 < stem.size() && stem[i + 1] == '_') {
      id += '_';
      i += 2;
    } else if (c == '_' && i + 2 < stem.size() && hexValue(stem[i + 1]) >= 0 && hexValue(stem[i + 2]) >= 0) {
      id += static_cast<char>(hexValue(stem[i + 1]) * 16 + hexValue(stem[i + 2]));
      i += 3;
    } else if (c == '_' && i + 1 < stem.size() && stem[i + 1] == 'p') {
      const std::string digits = stem.substr(i + 2);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
      page = std::atoi(digits.c_str());
      i = stem.size();
    } else {
      return false;
    }
  }
  // Only the one spelling groupPageName gives, leading zeros and all.
  return groupPageName(id, page) == name;
}

namespace {

const char kRecordHeader[] = "orlavo-switch 1";
const char kThumbs[] = "thumbs";
const char* const kGroups = kGroupPageFolder;
const char kPage[] = "recollect.html";
const char kIndex[] = "index.json";

// The changeover's renames go in this order: the page, which is what the user
// opens, comes last, so that until then the old page is the one shown.
const char* const kEntries[] = {kThumbs, kGroups, kIndex, kPage};

bool isEntry(const std::string& name) {
  for (const char* e : kEntries) {
    if (name == e) return true;
  }
  return false;
}

bool isTemporary(const std::string& name) {
  return startsWith(name, ".") && name.find(".orlavo-tmp-") != std::string::npos;
}

struct Entry {
  std::string name;
  bool isDir = false;
};

// The names directly in dir (nothing below them).
std::vector<Entry> entriesOf(const std::string& dir) {
  std::vector<Entry> out;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    out.push_back({e.name, e.isDir});
    return platform::WalkAction::SkipDir;
  });
  return out;
}

bool existsAt(const std::string& path, bool* isDir = nullptr) {
  platform::FileInfo info;
  if (platform::statPath(path, &info).failed()) return false;
  if (isDir) *isDir = info.isDir;
  return true;
}

// A number after prefix, or 0 when the name is not prefix + digits.
int numberAfter(const std::string& name, const std::string& prefix) {
  if (!startsWith(name, prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9) return 0;
  int n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// What this program writes into the album folder `entry`: everything else in
// it is the user's.
bool ours(const std::string& entry, const std::string& name) {
  if (isTemporary(name)) return true;
  if (entry == kThumbs) {
    return isThumbFileName(name) || isViewFileName(name) || name == ".orlavo-thumbs" ||
           (endsWith(name, ".moving") && isThumbFileName(name.substr(0, name.size() - 7)));
  }
  return entry == kGroups && (name == kGroupsMarkName || isGroupPageName(name));
}

bool isOurGroupsFolder(const std::string& path) {
  bool isDir = false;
  return existsAt(path, &isDir) && isDir && existsAt(platform::joinPath(path, kGroupsMarkName));
}

// A folder of thumbnails beyond the first 9,999: a number from 1, as the
// thumbnail names give it.
bool isThumbShardName(const std::string& name) {
  return !name.empty() && name.size() <= 6 && name[0] != '0' && name.find_first_not_of("0123456789") == std::string::npos;
}

// Empties one folder of a parked album into the current album's folder of
// the same place: this program's files go, the user's go back (true when
// there were any).
bool clearParkedFolder(const std::string& entry, const std::string& path, const std::string& current) {
  bool userFiles = false;
  for (const Entry& f : entriesOf(path)) {
    const std::string from = platform::joinPath(path, f.name);
    if (ours(entry, f.name) && !f.isDir) {
      platform::removeFile(from);
      continue;
    }
    if (entry == kThumbs && f.isDir && isThumbShardName(f.name)) {
      userFiles = clearParkedFolder(entry, from, platform::joinPath(current, f.name)) || userFiles;
      if (entriesOf(from).empty()) platform::removeAll(from);
      continue;
    }
    userFiles = true;
    const std::string to = platform::joinPath(current, f.name);
    if (!existsAt(to) && platform::makeDirs(current).isOk()) platform::renamePath(from, to);
  }
  return userFiles;
}

// Empties a parked album: this program's files go, the user's files in its
// folders go back into the current album's folders of the same name. The
// parked folder goes once nothing is left in it.
void clearParked(const std::string& outDir, const std::string& parked) {
  for (const Entry& e : entriesOf(parked)) {
    const std::string path = platform::joinPath(parked, e.name);
    if (!e.isDir || !isEntry(e.name)) {
      if (isEntry(e.name)) platform::removeFile(path);
      continue;
    }
    const std::string current = platform::joinPath(outDir, e.name);
    // A groups folder kept only for the user's files is still this
    // program's: a later album with group pages takes it over, and it goes
    // once the user's files are gone.
    if (clearParkedFolder(e.name, path, current) && e.name == kGroups && !isOurGroupsFolder(current)) {
      platform::replaceFile(platform::joinPath(current, kGroupsMarkName), "");
    }
    if (entriesOf(path).empty()) platform::removeAll(path);
  }
  if (entriesOf(parked).empty()) platform::removeAll(parked);
}

// A changeover as its record names it.
struct Changeover {
  std::string stage, parked;       // names in the output folder
  std::vector<std::string> moves;  // entries the stage brings, in order
  std::vector<std::string> drops;  // entries of the old album that go without a new one
};

std::string recordText(const Changeover& c) {
  std::string text = std::string(kRecordHeader) + "\nstage " + c.stage + "\nparked " + c.parked + "\n";
  for (const std::string& m : c.moves) text += "move " + m + "\n";
  for (const std::string& d : c.drops) text += "drop " + d + "\n";
  return text + "end\n";
}

// Only names this program gives are ever renamed by a record, whatever the file says.
bool parseRecord(const std::string& text, Changeover* c) {
  if (!endsWith(text, "\nend\n")) return false;
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string l = text.substr(start, end - start);
    start = end + 1;
    const size_t space = l.find(' ');
    const std::string key = l.substr(0, space), value = space == std::string::npos ? "" : l.substr(space + 1);
    if (line++ == 0) {
      if (l != kRecordHeader) return false;
    } else if (key == "stage" && numberAfter(value, kStagePrefix) > 0) {
      c->stage = value;
    } else if (key == "parked" && numberAfter(value, kParkedPrefix) > 0) {
      c->parked = value;
    } else if (key == "move" && isEntry(value)) {
      c->moves.push_back(value);
    } else if (key == "drop" && isEntry(value)) {
      c->drops.push_back(value);
    } else if (l != "end") {
      return false;
    }
  }
  return !c->stage.empty() && !c->parked.empty();
}

// The renames of a changeover, from wherever an earlier attempt stopped: an
// entry still in the stage has not moved in yet. Each rename done is added to
// `done` (from, to), for the way back.
Status carryOut(const std::string& outDir, const Changeover& c,
                std::vector<std::pair<std::string, std::string>>* done, std::string* failedEntry = nullptr) {
  const std::string stage = platform::joinPath(outDir, c.stage), parked = platform::joinPath(outDir, c.parked);
  auto move = [&](const std::string& from, const std::string& to) {
    Status st = platform::renamePath(from, to);
    if (st.isOk()) done->push_back({from, to});
    return st;
  };
  Status st = platform::makeDirs(parked);
  if (st.failed()) return st;
  for (const std::string& name : c.moves) {
    if (failedEntry) *failedEntry = name;
    const std::string staged = platform::joinPath(stage, name), current = platform::joinPath(outDir, name);
    if (!existsAt(staged)) continue;
    if (existsAt(current)) {
      st = move(current, platform::joinPath(parked, name));
      if (st.failed()) return st;
    }
    st = move(staged, current);
    if (st.failed()) return st;
  }
  for (const std::string& name : c.drops) {
    if (failedEntry) *failedEntry = name;
    const std::string current = platform::joinPath(outDir, name);
    if (!existsAt(current)) continue;
    st = move(current, platform::joinPath(parked, name));
    if (st.failed()) return st;
  }
  return Status::ok();
}

// After the record is gone: what is left of the old album and the stage.
void tidyAfter(const std::string& outDir, const Changeover& c) {
  clearParked(outDir, platform::joinPath(outDir, c.parked));
  platform::removeAll(platform::joinPath(outDir, c.stage));
}

}  // namespace

Status recoverAlbumFolder(const std::string& outDir) {
  const std::string record = platform::joinPath(outDir, kSwitchRecordName);
  std::string text;
  if (existsAt(record) && platform::readFile(record, &text).isOk()) {
    Changeover c;
    // replaceFile wrote it whole or not at all; anything else is not ours to follow.
    if (parseRecord(text, &c)) {
      std::vector<std::pair<std::string, std::string>> done;
      Status st = carryOut(outDir, c, &done);
      if (st.failed()) return st;
    }
    Status st = platform::removeFile(record);
    if (st.failed()) return st;
    if (!c.stage.empty()) tidyAfter(outDir, c);
  }
  for (const Entry& e : entriesOf(outDir)) {
    const std::string path = platform::joinPath(outDir, e.name);
    if (e.isDir && numberAfter(e.name, kParkedPrefix) > 0) clearParked(outDir, path);
    // A stage without thumbnails (switched already, or of a run without them) has nothing to resume.
    if (e.isDir && numberAfter(e.name, kStagePrefix) > 0 && !existsAt(platform::joinPath(path, kThumbs))) {
      platform::removeAll(path);
    }
    if (!e.isDir && isTemporary(e.name)) platform::removeFile(path);
  }
  return Status::ok();
}

std::vector<std::string> earlierStages(const std::string& outDir) {
  std::vector<std::pair<int, std::string>> found;
  for (const Entry& e : entriesOf(outDir)) {
    const int n = numberAfter(e.name, kStagePrefix);
    if (e.isDir && n > 0) found.push_back({n, platform::joinPath(outDir, e.name)});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<std::string> journalLines(const std::string& stageDir) {
  const std::string path = platform::joinPath(stageDir, kJournalName);
  // Far more than the lines of any drive of photos, far less than memory.
  const int64_t kMaxJournalBytes = 64 << 20;
  platform::FileInfo info;
  std::string text;
  if (platform::statPath(path, &info).failed() || info.isDir || info.size > kMaxJournalBytes ||
      platform::readFile(path, &text).failed()) {
    return {};
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Status AlbumStage::open(const std::string& outDir, bool withThumbs) {
  outDir_ = outDir;
  withThumbs_ = withThumbs;
  int n = 1;
  for (const std::string& s : earlierStages(outDir)) n = std::max(n, numberAfter(platform::baseName(s), kStagePrefix) + 1);
  // A parked album of that number would be emptied into the next changeover's.
  while (existsAt(platform::joinPath(outDir, kParkedPrefix + std::to_string(n)))) ++n;
  dir_ = platform::joinPath(outDir, kStagePrefix + std::to_string(n));
  parked_ = kParkedPrefix + std::to_string(n);
  Status st = platform::makeDirs(withThumbs ? thumbDir() : dir_);
  if (st.isOk()) st = journal_.create(platform::joinPath(dir_, kJournalName));
  if (st.failed()) {
    journal_.close();
    platform::removeAll(dir_);
    dir_.clear();
  }
  return st;
}

std::string AlbumStage::thumbDir() const { return platform::joinPath(dir_, kThumbs); }

Status AlbumStage::journal(const std::string& lines, bool durable) {
  Status st = journal_.write(lines.data(), lines.size());
  if (st.isOk() && durable) st = journal_.flush();
  return st;
}

Status AlbumStage::addFile(const std::string& rel, const std::string& bytes) {
  const std::string groupsPrefix = std::string(kGroups) + "/";
  const bool named = rel == kPage || rel == kIndex ||
                     (startsWith(rel, groupsPrefix) && isGroupPageName(rel.substr(groupsPrefix.size())));
  if (!named) return Status::error(rel + ": not a file of the album");
  const std::string file = platform::joinRelative(dir_, rel);
  const std::string path = platform::dirName(file);
  if (startsWith(rel, groupsPrefix) && !withGroups_) {
    Status st = platform::makeDirs(path);
    if (st.isOk()) st = platform::replaceFile(platform::joinPath(path, kGroupsMarkName), "");
    if (st.failed()) return st;
    withGroups_ = true;
  }
  return platform::replaceFile(file, bytes);
}

void AlbumStage::removeEarlierStages() {
  for (const std::string& s : earlierStages(outDir_)) {
    if (s != dir_) platform::removeAll(s);
  }
}

Status AlbumStage::commit(std::string* failedEntry) {
  std::string ignored;
  if (!failedEntry) failedEntry = &ignored;
  *failedEntry = kPage;
  journal_.close();
  Changeover c;
  c.stage = platform::baseName(dir_);
  c.parked = parked_;
  for (const char* name : kEntries) {
    const std::string staged = platform::joinPath(dir_, name), current = platform::joinPath(outDir_, name);
    bool stagedDir = false, currentDir = false;
    const bool inStage = existsAt(staged, &stagedDir), inPlace = existsAt(current, &currentDir);
    if (inStage) {
      *failedEntry = name;
      if (inPlace && (currentDir != stagedDir || (name == std::string(kGroups) && !isOurGroupsFolder(current)))) {
        // A file or folder of the user's under an album name. No rename is
        // tried to learn the system's words for it: some systems replace a
        // file by a folder.
        const char* what = !currentDir ? "已有同名的文件" : "不是本程序生成的文件夹";
        abandon();
        return Status::error(current + ": " + what);
      }
      c.moves.push_back(name);
    } else if (name == std::string(kGroups) && isOurGroupsFolder(current)) {
      c.drops.push_back(name);
    }
  }
  *failedEntry = kPage;
  const std::string record = platform::joinPath(outDir_, kSwitchRecordName);
  Status st = platform::replaceFile(record, recordText(c));
  if (st.failed()) {
    abandon();
    return st;
  }
  std::vector<std::pair<std::string, std::string>> done;
  st = carryOut(outDir_, c, &done, failedEntry);
  if (st.failed()) {
    // Back the way it came, so that the old album is whole again now. The
    // way back stops at its first failure: what is done is then still a
    // beginning of the recorded renames, which the next start carries on
    // (a later step back could put an old file over a new one).
    bool back = true;
    for (auto it = done.rbegin(); back && it != done.rend(); ++it) {
      back = platform::renamePath(it->second, it->first).isOk();
    }
    if (back && platform::removeFile(record).isOk()) {
      platform::removeAll(platform::joinPath(outDir_, parked_));
      abandon();
    }
    return st;
  }
  platform::removeFile(record);
  tidyAfter(outDir_, c);
  removeEarlierStages();
  dir_.clear();
  return Status::ok();
}

void AlbumStage::abandon() {
  journal_.close();
  if (dir_.empty()) return;
  if (existsAt(thumbDir())) {
    // The thumbnails and their journal are the work a resume takes.
    for (const char* name : {kPage, kIndex, kGroups}) platform::removeAll(platform::joinPath(dir_, name));
  } else {
    platform::removeAll(dir_);
  }
  dir_.clear();
}
