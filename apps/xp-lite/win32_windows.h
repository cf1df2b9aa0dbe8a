#pragma once
// Pieces of the Windows platform layer shared by its two sources
// (win32_windows.cpp: files, console, dialogs; process_windows.cpp: child
// processes and the end of the program) and checked by its own tests. The
// rest of the program uses platform.h only.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "status.h"
#include "text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide API takes UTF-16 units");

namespace platform {
namespace win32 {

inline const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline wchar_t* wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(&s[0]); }

inline std::string narrow(const wchar_t* s, size_t n) {
  return utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
inline std::string narrow(const wchar_t* s) { return narrow(s, wcslen(s)); }

// "what: " and the system's text of err; insert fills the %1 of the
// system's message (a file name, where it names one).
Status winError(const std::string& what, DWORD err, const std::string& insert = std::string());

// A kernel handle that is closed on every way out. Both null and
// INVALID_HANDLE_VALUE mean "no handle", as the API uses both.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& o) noexcept : h_(o.release()) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};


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
