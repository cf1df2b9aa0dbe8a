/*
 * Builds the names of an album's files and folders and judges from a name alone whether the
 * program could have given it; nothing here touches the disk. A picture key goes into a sharded
 * path through keyed and comes back from a bare file name through keyOfName. Decimal names and
 * group pages are checked by parsing them, building the name again and comparing. A temporary name
 * is unwrapped once and judged by the name it stands for. Maker and recogniser therefore have to
 * change together, or files already written stop being recognised.
 */
#include "albumnames.h"

#include <cstdio>
#include <cstdlib>


namespace {

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p) {
  // The size test comes first: with a shorter s the unsigned difference would wrap and compare
  // would throw.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

bool allDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The number in prefix + digits + suffix, when that is the spelling
// "%s%04d%s" gives it; -1 otherwise.
int paddedNumber(const std::string& name, const std::string& prefix, const std::string& suffix) {
  // Four to nine digits: fewer cannot come from %04d, and nine keep atoi within int. The lower
  // bound also keeps prefix and suffix from overlapping, so the length given to substr cannot
  // wrap.
  if (name.size() < prefix.size() + 4 + suffix.size() || name.size() > prefix.size() + 9 + suffix.size() ||
      !startsWith(name, prefix) || !endsWith(name, suffix)) {
    return -1;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!allDigits(digits)) return -1;
  const int n = std::atoi(digits.c_str());
  char again[32];
  // Printing the number again settles the zeros: "0007" gives 7 and "0007", "12345" gives itself,
  // but "00007" comes back as "0007" and is refused. "0000" is a valid 0, which is why callers
  // test for >= 0.
  std::snprintf(again, sizeof again, "%04d", n);
  return digits == again ? n : -1;
}

}  // namespace

// A const at namespace scope is private to its source file unless declared extern first; the
// declarations in albumnames.h are what let other files link to these.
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
// Begins with "Orlavo", so isSkippedByScan covers it without naming it.
const char kFallbackOutName[] = "Orlavo回忆相册";

std::string numberedName(const char* prefix, int n) { return prefix + std::to_string(n); }

int numberOfName(const std::string& name, const char* prefix) {
  const std::string p = prefix;
  if (!startsWith(name, p)) return 0;
  const std::string digits = name.substr(p.size());
  // Refusing a first digit of 0 drops "0" as well as "03", which leaves the result 0 free to mean
  // no match. Nine digits at most keep atoi within int.
  if (!allDigits(digits) || digits.size() > 9 || digits[0] == '0') return 0;
  return std::atoi(digits.c_str());
}

bool isSkippedByScan(const std::string& name) { return name == kThumbFolderName || startsWith(name, "Orlavo"); }

namespace {

// Earlier versions numbered pictures and pages by the photo's place:
// still the program's files, never taken for a picture.
bool isNumberedPictureName(const std::string& name) {
  return paddedNumber(name, "thumb_", ".jpg") >= 0 || paddedNumber(name, "view_", ".jpg") >= 0;
}

// The key of letter + twelve lowercase hex digits + suffix, in that spelling only.
bool keyOfName(const std::string& name, char letter, const char* suffix, uint64_t* key) {
  const std::string end = suffix;
  // The exact length is checked before any digit is read, so the loop below stays inside the name
  // and nothing can stand between digits and suffix.
  if (name.size() != 1 + 12 + end.size() || name[0] != letter || !endsWith(name, end)) return false;
  uint64_t k = 0;
  for (size_t i = 1; i <= 12; ++i) {
    const char c = name[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    // Each digit adds four bits; twelve fill 48, so the result stays below kPictureKeyLimit.
    k = k * 16 + static_cast<uint64_t>(v);
  }
  // *key is written only on success, so a refused name leaves the caller's value as it was.
  if (k == 0) return false;
  *key = k;
  return true;
}

std::string keyed(const char* folder, char letter, uint64_t key, const char* suffix) {
  const std::string digits = pictureKeyText(key);
  // The digits are padded to twelve, so the folder is the key's top four bits: key 1 lies in
  // folder 0, not 1.
  return std::string(folder) + "/" + digits[0] + "/" + letter + digits + suffix;
}

}  // namespace

std::string pictureKeyText(uint64_t key) {
  char buf[32];
  // The width in %012llx pads but never cuts, so the remainder is what holds the text to twelve
  // digits; bits above the 48th are dropped.
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(key % kPictureKeyLimit));
  return buf;
}
std::string thumbRelName(uint64_t key) { return keyed(kThumbFolderName, 't', key, ".jpg"); }
std::string viewRelName(uint64_t key) { return keyed(kThumbFolderName, 'v', key, ".jpg"); }
bool pictureKeyOfName(const std::string& name, uint64_t* key, bool* view) {
  *view = !name.empty() && name[0] == 'v';
  // *view is set from the first letter even when the answer is false, so it means something only
  // after true.
  return keyOfName(name, *view ? 'v' : 't', ".jpg", key);
}
bool isThumbShardName(const std::string& name) {
  if (name.size() == 1 && ((name[0] >= '0' && name[0] <= '9') || (name[0] >= 'a' && name[0] <= 'f'))) return true;
  // "0" passes only as a hex digit above; here a leading zero is refused, so "12" is a folder and
  // "01" is not.
  return !name.empty() && name.size() <= 6 && name[0] != '0' && allDigits(name);
}
const char kEarlierCatalogueName[] = ".orlavo-thumbs";

bool isOwnThumbsEntry(const std::string& name) {
  std::string target, inner;
  // Only one layer is unwrapped: a temporary name whose target is again temporary is refused,
  // which also ends the recursion after one call.
  if (isTemporaryName(name, &target)) return !isTemporaryName(target, &inner) && isOwnThumbsEntry(target);
  uint64_t key = 0;
  bool view = false;
  return pictureKeyOfName(name, &key, &view) || isNumberedPictureName(name) || name == kEarlierCatalogueName ||
         (endsWith(name, ".moving") && paddedNumber(name.substr(0, name.size() - 7), "thumb_", ".jpg") >= 0);
}

const char kGroupsMarkName[] = ".orlavo-groups";

std::string groupPageName(const std::string& id, int page) {
  static const char hex[] = "0123456789abcdef";
  std::string stem;
  for (char ch : id) {
    // Unsigned, so that the bytes of a non-ASCII ID give table indexes from 0 to 15 in the shifts
    // below.
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      stem += ch;
    } else if (c == '_') {
      stem += "__";
    } else {
      // Capitals are escaped too: "A" becomes "_41", so IDs that differ only in case stay apart
      // where the file system ignores case.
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
  // Tested before the page number is added, so all pages of such an ID share the altered stem:
  // "con" gives "co_6e.html" and "co_6e_p2.html", "com1" gives "com_31.html".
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

// Decodes the stem into an ID and a page, then lets groupPageName judge. The decoding may be
// loose, because a wrong spelling fails the final comparison: "_61.html" decodes to "a", which is
// written "a.html", and "con.html" would be written "co_6e.html".
bool isGroupPageName(const std::string& name) {
  if (!endsWith(name, ".html")) return false;
  const std::string stem = name.substr(0, name.size() - 5);
  auto hexValue = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::string id;
  int page = 1;
  // "_x" stands for the empty ID. With anything but a page number after it, the rebuilt name lacks
  // the "_x" and differs.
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
      // A page number takes the rest of the stem. "_p1" and "_p02" parse here but fail at the end,
      // since page 1 has no ending and 2 is written without a zero.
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

std::string photoPageRelName(uint64_t key) { return keyed(kPhotoPageFolder, 'p', key, ".html"); }
std::string slideShowRelName(uint64_t key) { return keyed(kPhotoPageFolder, 's', key, ".html"); }
std::string photoAnchor(uint64_t key) { return "p" + pictureKeyText(key); }
bool isPhotoPageFileName(const std::string& name) {
  uint64_t key = 0;
  // The two forms cannot be confused: the "h" of "photo_" is no hex digit, so keyOfName refuses
  // it.
  return keyOfName(name, 'p', ".html", &key) || paddedNumber(name, "photo_", ".html") >= 0;
}
bool isSlideShowFileName(const std::string& name) {
  uint64_t key = 0;
  return keyOfName(name, 's', ".html", &key) || paddedNumber(name, "show_", ".html") >= 0;
}
const char kPhotoSheetName[] = "photo.css";
const char kPhotosMarkName[] = ".orlavo-photos";

bool isOwnPhotosEntry(const std::string& name) {
  std::string target, inner;
  if (isTemporaryName(name, &target)) return !isTemporaryName(target, &inner) && isOwnPhotosEntry(target);
  return isPhotoPageFileName(name) || isSlideShowFileName(name) || name == kPhotoSheetName || name == kPhotosMarkName;
}

// isTemporaryName knows the result again only when pid and n are at least 1 and have at most ten
// digits, and target is not empty.
std::string temporaryName(const std::string& target, unsigned long pid, unsigned long n) {
  return "." + target + ".orlavo-tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

bool isTemporaryName(const std::string& name, std::string* target) {
  const std::string tag = ".orlavo-tmp-";
  // The last tag counts, so a target that contains the tag itself is still returned whole.
  const size_t at = name.rfind(tag);
  // A tag at position 1 would leave an empty target between the leading dot and the tag.
  if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) return false;
  const std::string rest = name.substr(at + tag.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return false;
  const std::string pid = rest.substr(0, dash), n = rest.substr(dash + 1);
  // Ten digits hold any 32-bit value (4294967295). The numbers are compared as text only, so none
  // can overflow.
  if (pid.size() > 10 || n.size() > 10 || !allDigits(pid) || !allDigits(n) || pid[0] == '0' || n[0] == '0') {
    return false;
  }
  *target = name.substr(1, at - 1);
  return true;
}
