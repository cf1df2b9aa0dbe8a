/*
 * Path arithmetic on text alone: nothing here asks the file system, so links are not followed and
 * existence is not checked. A Style argument picks Windows or POSIX rules, so either kind can be
 * handled on either system. volumeLength and the separator tests carry most of the Windows work:
 * clean resolves "." and "..", and absoluteFrom joins a path to a working folder and cleans it.
 * below yields a '/'-separated path that joinRelative can put back under a root, and
 * relativeByText compares two split paths element by element.
 */
#include "paths.h"

#include <algorithm>
#include <vector>

#include "text.h"

namespace paths {

namespace {

bool windows(Style style) { return style == Style::Windows; }

// Either slash: the literal prefixes and the ordinary form are Windows
// forms, whatever the rules the rest of the path is read by.
bool isSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

char separator(Style style) { return windows(style) ? '\\' : '/'; }

bool isSeparator(char c, Style style) { return c == '/' || (windows(style) && c == '\\'); }

bool hasDriveLetter(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Length of the part that ".." can never leave: 2 for a drive, 14 for \\server\share\x, 0 for
// none. Callers tell a share from a drive by a result above 2; the shortest share, \\s\x, gives 5.
size_t volumeLength(const std::string& p) {
  if (hasDriveLetter(p)) return 2;
  if (p.size() >= 5 && isSlash(p[0]) && isSlash(p[1]) && !isSlash(p[2]) && p[2] != '.' && p[2] != '?') {
    size_t server = 2;
    while (server < p.size() && !isSlash(p[server])) ++server;
    // A server with no share after it is not a volume.
    if (server + 1 >= p.size()) return 0;
    size_t share = server + 1;
    if (isSlash(p[share])) return 0;
    while (share < p.size() && !isSlash(p[share])) ++share;
    return share;
  }
  return 0;
}

bool isLiteralWindowsPath(const std::string& p) {
  return p.size() >= 4 && isSlash(p[0]) && isSlash(p[1]) && (p[2] == '?' || p[2] == '.') && isSlash(p[3]);
}

// A drive letter or two backslashes mark a Windows path on any system. Two forward slashes do not,
// since "//a" is also a valid POSIX path.
bool readsAsWindows(const std::string& p, Style native) {
  return windows(native) || hasDriveLetter(p) || startsWith(p, "\\\\");
}

// Strips the literal prefix where an ordinary form exists: \\?\D:\x becomes D:\x and
// \\?\UNC\server\share becomes \\server\share. Other literal paths, such as devices, come back
// unchanged.
std::string ordinaryWindowsPath(const std::string& p, Style native) {
  if (!readsAsWindows(p, native) || !isLiteralWindowsPath(p)) return p;
  const std::string rest = p.substr(4);
  if (rest.size() >= 4 && toLowerAscii(rest.substr(0, 3)) == "unc" && isSlash(rest[3])) return "\\\\" + rest.substr(4);
  if (hasDriveLetter(rest)) return rest;
  return p;
}

std::string forwardSlashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// On Windows, "D:x" and "\x" are not absolute: the first depends on the drive's current folder,
// the second on the current drive.
bool isAbsolute(const std::string& path, Style style) {
  if (!windows(style)) return !path.empty() && path[0] == '/';
  if (path.size() >= 3 && volumeLength(path) == 2 && isSlash(path[2])) return true;
  return path.size() >= 2 && isSlash(path[0]) && isSlash(path[1]);
}

bool isBareName(const std::string& name, Style style) {
  return name.find_first_of(windows(style) ? "\\/:" : "/") == std::string::npos;
}

std::string join(const std::string& a, const std::string& b, Style style) {
  if (a.empty()) return b;
  if (!windows(style)) return a.back() == '/' ? a + b : a + "/" + b;
  if (b.empty()) return a;
  // No separator after a bare drive: "D:" and "x" give "D:x", whereas "D:\x" would mean the
  // drive's root.
  if (isSlash(a.back()) || (a.size() == 2 && volumeLength(a) == 2)) return a + b;
  return a + "\\" + b;
}

// rel is split at '/' under either style, and its empty elements are skipped, so doubled or
// trailing slashes add nothing.
std::string joinRelative(const std::string& root, const std::string& rel, Style style) {
  std::string p = root;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) p = join(p, rel.substr(start, end - start), style);
    start = end + 1;
  }
  return p;
}

std::string baseName(const std::string& path, Style style) {
  std::string p = path;
  if (!windows(style)) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }
  if (path.empty()) return ".";
  while (!p.empty() && isSlash(p.back())) p.pop_back();
  p = p.substr(std::min(volumeLength(p), p.size()));
  size_t sep = p.find_last_of("\\/");
  if (sep != std::string::npos) p = p.substr(sep + 1);
  // Nothing is left of a root such as "D:\" once its volume is removed; it is named by a single
  // backslash.
  return p.empty() ? "\\" : p;
}

std::string dirName(const std::string& path, Style style) {
  if (!windows(style)) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
  }
  const size_t vol = volumeLength(path);
  size_t i = path.size();
  while (i > vol && !isSlash(path[i - 1])) --i;
  std::string dir = path.substr(vol, i - vol);
  std::replace(dir.begin(), dir.end(), '/', '\\');
  while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
  // A share is its own parent. A drive without a separator gets a dot, so "D:x" gives "D:." and
  // stays relative to that drive.
  if (dir.empty()) return vol > 2 ? path.substr(0, vol) : path.substr(0, vol) + ".";
  return path.substr(0, vol) + dir;
}

std::string clean(const std::string& path, Style style) {
  const bool win = windows(style);
  const char sep = separator(style);
  auto isSep = [style](char c) { return isSeparator(c, style); };
  const size_t volume = win ? volumeLength(path) : 0;
  const bool unc = volume > 2;
  std::string root = path.substr(0, volume);
  std::replace(root.begin(), root.end(), '/', sep);
  const bool absolute = unc || (volume < path.size() && isSep(path[volume]));
  // A share's root gets no separator here; the loop that builds the output puts one before its
  // first part instead.
  if (absolute && !unc) {
    root += sep;
    // "\\server" without a share: keep both leading separators.
    if (win && volume == 0 && path.size() > 1 && isSep(path[1])) root += sep;
  }
  std::vector<std::string> parts;
  size_t i = volume;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !isSep(path[j])) ++j;
    std::string part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels only a real name: "a/../../b" becomes "../b". On an absolute path a surplus
      // one is dropped, so "/../a" is "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || unc) out += sep;
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string absoluteFrom(const std::string& workDir, const std::string& path, Style style) {
  const bool win = windows(style);
  if (win && isLiteralWindowsPath(path)) return path;
  if (isAbsolute(path, style)) return clean(path, style);
  if (win) {
    // Windows has two more kinds of relative path than a plain name. "\x" is
    // rooted on the working folder's drive.
    const size_t volume = volumeLength(workDir);
    // With a share as working folder the volume is the whole \\server\share, so "\x" lands under
    // that share.
    if (!path.empty() && isSlash(path[0])) return clean(workDir.substr(0, volume) + path, style);
    // "D:x" is relative to drive D's own current folder: the working folder
    // when that is on D. Another drive's current folder only the system knows,
    // so such a path is left for it to resolve.
    if (volumeLength(path) == 2) {
      if (volume == 2 && toLowerAscii(workDir.substr(0, 1)) == toLowerAscii(path.substr(0, 1))) {
        return clean(join(workDir, path.substr(2), style), style);
      }
      return path;
    }
  }
  return clean(join(workDir, path, style), style);
}

// Compares bytes, so case matters even under Windows rules. On success *out holds the rest with
// '/' separators; on false, also when path is root itself, it is untouched.
bool below(const std::string& root, const std::string& path, Style style, std::string* out) {
  auto isSep = [style](char c) { return isSeparator(c, style); };
  std::string r = root;
  while (r.size() > 1 && isSep(r.back())) r.pop_back();
  // path must be root itself followed by a separator and more (a root such as
  // "/" or "D:\\" already ends in its separator).
  if (r.empty() || !startsWith(path, r) || path.size() <= r.size()) return false;
  // A bare Windows drive ("D:", the drive's current folder) is followed directly
  // by the path below it.
  const bool bareDrive = windows(style) && r.size() == 2 && r[1] == ':';
  // Keeps D:\ab from counting as below D:\a.
  if (!bareDrive && !isSep(r.back()) && !isSep(path[r.size()])) return false;
  size_t start = r.size();
  while (start < path.size() && isSep(path[start])) ++start;
  if (start >= path.size()) return false;
  std::string rel = path.substr(start);
  for (char& c : rel) {
    if (isSep(c)) c = '/';
  }
  *out = rel;
  return true;
}

namespace {

struct PathParts {
  std::string root;  // "c:" or "//server/share/" (lower case), or empty
  bool absolute = false;
  std::vector<std::string> elems;  // cleaned; leading ".." only for relative paths
};

// Reduces a path to a root, an absolute flag and cleaned elements, so that two paths can be
// compared piece by piece. //Server/Share/a gives the root "//server/share/" and the element a.
PathParts splitPath(const std::string& path, bool win) {
  PathParts parts;
  std::string p = win ? forwardSlashes(path) : path;
  size_t pos = 0;
  std::vector<std::string> raw;
  auto splitFrom = [&](size_t from) {
    while (from <= p.size()) {
      size_t end = p.find('/', from);
      if (end == std::string::npos) end = p.size();
      raw.push_back(p.substr(from, end - from));
      from = end + 1;
    }
  };
  if (win && hasDriveLetter(p)) {
    parts.root = toLowerAscii(p.substr(0, 2));
    pos = 2;
    parts.absolute = pos < p.size() && p[pos] == '/';
  } else if (win && startsWith(p, "//")) {
    // \\server\share: the first two elements are the root.
    splitFrom(2);
    parts.root = "//";
    for (size_t k = 0; k < 2 && !raw.empty(); ++k) {
      parts.root += toLowerUnicode(raw.front()) + "/";
      raw.erase(raw.begin());
    }
    parts.absolute = true;
    // Marks the elements as already split, so the call below does not add them again.
    pos = std::string::npos;
  } else {
    parts.absolute = !p.empty() && p[0] == '/';
  }
  if (pos != std::string::npos) splitFrom(pos);
  for (std::string& e : raw) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.elems.empty() && parts.elems.back() != "..") {
        parts.elems.pop_back();
      } else if (!parts.absolute) {
        parts.elems.push_back(e);
      }  // above the root of an absolute path: stays at the root
      continue;
    }
    parts.elems.push_back(std::move(e));
  }
  return parts;
}

}  // namespace

// Works out the way from base to target: from D:\a\b to d:\A\c one element is shared, b costs one
// "..", and the result is "../c". Target names keep their own case. Different roots, or a relative
// path against an absolute one, have no answer.
bool relativeByText(const std::string& base, const std::string& target, Style native, std::string* out) {
  const bool win = readsAsWindows(base, native) || readsAsWindows(target, native);
  PathParts b = splitPath(base, win), t = splitPath(target, win);
  if (b.root != t.root || b.absolute != t.absolute) return false;
  auto same = [win](const std::string& x, const std::string& y) {
    return win ? toLowerUnicode(x) == toLowerUnicode(y) : x == y;
  };
  size_t common = 0;
  while (common < b.elems.size() && common < t.elems.size() && same(b.elems[common], t.elems[common])) {
    ++common;
  }
  std::string rel;
  for (size_t k = common; k < b.elems.size(); ++k) {
    // From "../x" to "y" the name of the folder to come back into is not known. "../x" to "../y"
    // works, since the ".." is shared.
    if (b.elems[k] == "..") return false;  // what lies above a relative base is unknown
    rel += rel.empty() ? ".." : "/..";
  }
  for (size_t k = common; k < t.elems.size(); ++k) {
    if (!rel.empty()) rel += '/';
    rel += t.elems[k];
  }
  *out = rel.empty() ? "." : rel;
  return true;
}

}  // namespace paths
