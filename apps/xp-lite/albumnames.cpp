#include "albumnames.h"

#include <cstdio>
#include <cstdlib>

#include "photo.h"

namespace {

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

bool allDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The number in prefix + digits + suffix, when that is the spelling
// "%s%04d%s" gives it; -1 otherwise.
int paddedNumber(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() < prefix.size() + 4 + suffix.size() || name.size() > prefix.size() + 9 + suffix.size() ||
      !startsWith(name, prefix) || !endsWith(name, suffix)) {
    return -1;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!allDigits(digits)) return -1;
  const int n = std::atoi(digits.c_str());
  char again[32];
  std::snprintf(again, sizeof again, "%04d", n);
  return digits == again ? n : -1;
}

std::string padded(const char* prefix, int n, const char* suffix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%04d%s", prefix, n, suffix);
  return buf;
}

}  // namespace

const char kPageName[] = "recollect.html";
const char kIndexName[] = "index.json";
const char kThumbFolderName[] = "thumbs";
const char kGroupPageFolder[] = "groups";
const char kPhotoPageFolder[] = "photos";
const char kLockFileName[] = ".orlavo-xp.lock";
const char kCatalogueName[] = ".orlavo-catalogue";

const char kStagePrefix[] = "Orlavo.stage-";
const char kParkedPrefix[] = "Orlavo.old-";
const char kFolderMarkName[] = ".orlavo-folder";
const char kJournalName[] = "journal";
const char kSwitchRecordName[] = "switch";
const char kOldSwitchRecordName[] = "Orlavo.switch";
const char kFallbackOutName[] = "Orlavo回忆相册";

std::string numberedName(const char* prefix, int n) { return prefix + std::to_string(n); }

int numberOfName(const std::string& name, const char* prefix) {
  const std::string p = prefix;
  if (!startsWith(name, p)) return 0;
  const std::string digits = name.substr(p.size());
  if (!allDigits(digits) || digits.size() > 9 || digits[0] == '0') return 0;
  return std::atoi(digits.c_str());
}

bool isSkippedByScan(const std::string& name) { return name == kThumbFolderName || startsWith(name, "Orlavo"); }

namespace {

// A FAT32 folder holds at most 65,536 entries, and a long name such as
// thumb_0001.jpg takes three of them: the first 9,999 photos' files (with a
// view each, at most 60,000 entries) lie in thumbs itself, each further ten
// thousand in a folder of its own, thumbs/1 for 10000 to 19999 and so on.
std::string sharded(const char* folder, const char* stem, int index, const char* suffix) {
  const std::string file = padded(stem, index, suffix);
  if (index < kThumbsPerFolder) return std::string(folder) + "/" + file;
  return std::string(folder) + "/" + std::to_string(index / kThumbsPerFolder) + "/" + file;
}

std::string inThumbs(const char* stem, int index) { return sharded(kThumbFolderName, stem, index, ".jpg"); }

// What names a photo's pages and its anchor. The photo's number today, as
// for its thumbnail; one place to change when pictures get keys of their own.
int photoPageKey(const Photo& photo) { return photo.Index; }

}  // namespace

std::string thumbRelName(int index) { return inThumbs("thumb_", index); }
std::string thumbFileName(int index) { return padded("thumb_", index, ".jpg"); }
bool isThumbFileName(const std::string& name) { return paddedNumber(name, "thumb_", ".jpg") >= 0; }
std::string viewRelName(int index) { return inThumbs("view_", index); }
bool isViewFileName(const std::string& name) { return paddedNumber(name, "view_", ".jpg") >= 0; }
int pictureNumberOf(const std::string& name, bool* view) {
  const int thumb = paddedNumber(name, "thumb_", ".jpg");
  *view = thumb < 0;
  return thumb >= 0 ? thumb : paddedNumber(name, "view_", ".jpg");
}
bool isThumbShardName(const std::string& name) {
  return !name.empty() && name.size() <= 6 && name[0] != '0' && allDigits(name);
}
const char kThumbMemoryName[] = ".orlavo-thumbs";

bool isOwnThumbsEntry(const std::string& name) {
  std::string target, inner;
  if (isTemporaryName(name, &target)) return !isTemporaryName(target, &inner) && isOwnThumbsEntry(target);
  return isThumbFileName(name) || isViewFileName(name) || name == kThumbMemoryName ||
         (endsWith(name, ".moving") && isThumbFileName(name.substr(0, name.size() - 7)));
}

const char kGroupsMarkName[] = ".orlavo-groups";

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
  if (page > 1) stem += "_p" + std::to_string(page);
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
      if (digits.size() > 9 || !allDigits(digits)) return false;
      page = std::atoi(digits.c_str());
      i = stem.size();
    } else {
      return false;
    }
  }
  // Only the one spelling groupPageName gives, leading zeros and all.
  return groupPageName(id, page) == name;
}

std::string photoPageRelName(const Photo& photo) {
  return sharded(kPhotoPageFolder, "photo_", photoPageKey(photo), ".html");
}
std::string slideShowRelName(const Photo& photo) {
  return sharded(kPhotoPageFolder, "show_", photoPageKey(photo), ".html");
}
std::string photoAnchor(const Photo& photo) { return "p" + std::to_string(photoPageKey(photo)); }
bool isPhotoPageFileName(const std::string& name) { return paddedNumber(name, "photo_", ".html") >= 0; }
bool isSlideShowFileName(const std::string& name) { return paddedNumber(name, "show_", ".html") >= 0; }
const char kPhotoSheetName[] = "photo.css";
const char kPhotosMarkName[] = ".orlavo-photos";

bool isOwnPhotosEntry(const std::string& name) {
  std::string target, inner;
  if (isTemporaryName(name, &target)) return !isTemporaryName(target, &inner) && isOwnPhotosEntry(target);
  return isPhotoPageFileName(name) || isSlideShowFileName(name) || name == kPhotoSheetName || name == kPhotosMarkName;
}

std::string temporaryName(const std::string& target, unsigned long pid, unsigned long n) {
  return "." + target + ".orlavo-tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

bool isTemporaryName(const std::string& name, std::string* target) {
  const std::string tag = ".orlavo-tmp-";
  const size_t at = name.rfind(tag);
  if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) return false;
  const std::string rest = name.substr(at + tag.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return false;
  const std::string pid = rest.substr(0, dash), n = rest.substr(dash + 1);
  if (pid.size() > 10 || n.size() > 10 || !allDigits(pid) || !allDigits(n) || pid[0] == '0' || n[0] == '0') {
    return false;
  }
  *target = name.substr(1, at - 1);
  return true;
}
