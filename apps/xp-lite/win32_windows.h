#pragma once
// Pieces of the Windows platform layer that its own tests check directly. The
// rest of the program uses platform.h only.

#include <string>
#include <vector>

namespace platform {
namespace win32 {

// The command line that CreateProcessW receives for program and args: every
// element quoted so that CommandLineToArgvW and the C runtimes give back
// exactly the same list (quotes and the backslashes before them escaped).
std::u16string buildCommandLine(const std::string& program, const std::vector<std::string>& args);

// The filter text of the photo-file picker: display name and pattern list,
// pair by pair, each followed by a zero unit, the list ended by one more, then
// the terminating zero unit: three zero units at the end.
std::u16string photoFileFilter();

// A system message as FormatMessageW gives it without filling its inserts,
// with %1 replaced by insert and every other insert (%2 ... %99, each with an
// optional !format!) left out; "%%" becomes one '%'. With an empty insert the
// blanks left behind are closed up.
std::string fillMessageInserts(const std::string& text, const std::string& insert);

// The UTF-16 form of a path for the wide file API: the \\?\ form of its
// absolute, lexically cleaned path (\\?\UNC\server\share\... for a share),
// so that a name such as com1.jpg is a file, not a device, and folders deeper
// than MAX_PATH work. A path that already carries \\?\ or \\.\ is kept as it
// is, and so is one that cannot be made absolute. False when the path holds a
// zero byte.
bool widePath(const std::string& path, std::u16string* out);

}  // namespace win32
}  // namespace platform
