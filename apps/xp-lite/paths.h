#pragma once
// Path arithmetic by text alone: joining, splitting, cleaning, making
// absolute against a given folder, and a path relative to another. No
// function here asks the system anything, so both systems' rules are the
// same code on every build and testable on either: each takes the rules it
// reads a path by. platform.h gives the same under the running system's
// rules, and absolutePath, which needs the working folder.

#include <string>

namespace paths {

// POSIX: only '/' separates, a name is case-sensitive. Windows: '\\' and '/'
// both separate, "C:" and "\\server\share" are volumes, case is ignored.
enum class Style { Posix, Windows };
#ifdef _WIN32
constexpr Style kNative = Style::Windows;
#else
constexpr Style kNative = Style::Posix;
#endif

// The separator a path is written with: '\\' on Windows, '/' elsewhere.
char separator(Style style);
bool isSeparator(char c, Style style);

// "C:" (any ASCII letter) at the start of p.
bool hasDriveLetter(const std::string& p);
// Length of the volume at the start of a Windows path, "C:" or
// "\\server\share"; 0 without one (a \\?\ or \\.\ prefix is none).
size_t volumeLength(const std::string& p);
// "\\?\C:\x", "\\.\COM1": names the system takes exactly as written, with
// no clean-up, so neither may this code clean them.
bool isLiteralWindowsPath(const std::string& p);
// Whether p is read by the Windows rules: always where those are the
// native ones, elsewhere when it has a drive letter or starts with "\\".
bool readsAsWindows(const std::string& p, Style native);
// The ordinary form of a literal path that has one ("\\?\C:\x" is "C:\x",
// "\\?\UNC\server\share\x" is "\\server\share\x"); p itself otherwise (a
// volume or device name has no ordinary form). Only for paths read by the
// Windows rules (readsAsWindows).
std::string ordinaryWindowsPath(const std::string& p, Style native);
// p with every '\\' turned into '/'.
std::string forwardSlashes(std::string p);

bool isAbsolute(const std::string& path, Style style);
// A name without a folder (and under the Windows rules without a drive):
// a program name that is looked up on the PATH.
bool isBareName(const std::string& name, Style style);
std::string join(const std::string& a, const std::string& b, Style style);
// root joined with each element of rel, a relative path with '/' separators
// under both rules; empty elements are skipped.
std::string joinRelative(const std::string& root, const std::string& rel, Style style);
std::string baseName(const std::string& path, Style style);  // last element
std::string dirName(const std::string& path, Style style);   // path without its last element

// Drops "." and empty elements and resolves ".." where a parent is there;
// keeps the root ("/", "C:\", "\\server\share") and never climbs above it.
// "." when nothing is left of a relative path.
std::string clean(const std::string& path, Style style);
// An absolute, cleaned form of path against workDir, by text: links are not
// looked at. Under the Windows rules a literal path is returned unchanged, a
// rooted path ("\x") takes the working folder's drive (or server and share),
// and a path on another drive's current folder ("E:x") is returned
// unchanged, since only the system knows that folder.
std::string absoluteFrom(const std::string& workDir, const std::string& path, Style style);

// The path of path below root with '/' separators; false when path is not
// root followed by at least one more element. Under the Windows rules a bare
// drive ("D:", the drive's current folder) is followed directly by the path
// below it.
bool below(const std::string& root, const std::string& path, Style style, std::string* out);
// The path of target relative to base, purely by path text, with ".." steps
// and '/' separators. Paths with a drive letter or a leading "\\" are read
// the Windows way (both slashes separate, case is ignored) on every build,
// and every path where those are the native rules. False when there is none
// (different volumes, one path absolute and one not, or a base that climbs
// above where it starts).
bool relativeByText(const std::string& base, const std::string& target, Style native, std::string* out);

}  // namespace paths
