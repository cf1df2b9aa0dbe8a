// The Windows implementation of the platform layer, for Windows XP and later;
// child processes and the end of the program are process_windows.cpp's.
// Every path crosses the boundary as UTF-8 and is handed to the wide (UTF-16)
// API, so that folder names in Chinese work whatever the system code page.
// The console and dialog procedures are looked up by name on their first call;
// user32, comdlg32, shell32 and ole32 are therefore not loaded at start-up.

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "albumnames.h"
#include "console.h"
#include "datetime.h"
#include "paths.h"
#include "platform.h"
#include "platform_system.h"
#include "text.h"
#include "win32_windows.h"

namespace platform {

using win32::narrow;
using win32::ScopedHandle;
using win32::wide;
using win32::winError;

namespace {

// The flush and the rename as the system makes them, counted for realCallCount.
BOOL systemFlush(HANDLE file) {
  countRealCall(FileOp::Flush);
  return FlushFileBuffers(file);
}
BOOL systemMove(const wchar_t* from, const wchar_t* to, DWORD flags) {
  countRealCall(FileOp::Rename);
  return MoveFileExW(from, to, flags);
}

// The text of a system error code, in the user's language, without the line
// end that FormatMessageW appends. FormatMessageW is not trusted to fill the
// inserts (it reads past its arguments when a message has more than given),
// so they are filled here: %1 with insert, the others left out.
std::string systemMessage(DWORD err, const std::string& insert = std::string()) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = trimSpace(win32::fillMessageInserts(narrow(buf, n), insert));
  if (buf) LocalFree(buf);
  if (text.empty()) text = format("Windows error %lu", static_cast<unsigned long>(err));
  return text;
}

class ScopedFind {
 public:
  explicit ScopedFind(HANDLE h) : h_(h) {}
  ~ScopedFind() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  ScopedFind(const ScopedFind&) = delete;
  ScopedFind& operator=(const ScopedFind&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// A system library loaded from the system folder, so that a DLL of the same
// name beside the program or in the photo folder is never picked up.
HMODULE loadSystemLibrary(const wchar_t* name) {
  if (HMODULE m = GetModuleHandleW(name)) return m;
  wchar_t dir[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring full(dir, n);
    full += L'\\';
    full += name;
    if (HMODULE m = LoadLibraryW(full.c_str())) return m;
  }
  return LoadLibraryW(name);
}

// One Windows procedure, registered by library and name; the library is
// loaded and the procedure looked up on the first call. Safe to use from
// several threads: a race only repeats the same look-up.
class Proc {
 public:
  constexpr Proc(const wchar_t* dll, const char* name) : dll_(dll), name_(name) {}
  template <typename F>
  F get() {
    if (!looked_.load(std::memory_order_acquire)) {
      HMODULE m = loadSystemLibrary(dll_);
      addr_.store(m ? reinterpret_cast<void*>(GetProcAddress(m, name_)) : nullptr, std::memory_order_relaxed);
      looked_.store(true, std::memory_order_release);
    }
    return reinterpret_cast<F>(addr_.load(std::memory_order_relaxed));
  }
  std::string missing() const { return "无法使用 Windows 函数 " + narrow(dll_) + "!" + name_; }

 private:
  const wchar_t* dll_;
  const char* name_;
  std::atomic<void*> addr_{nullptr};
  std::atomic<bool> looked_{false};
};

Proc pGetStdHandle(L"kernel32.dll", "GetStdHandle");
Proc pGetFileType(L"kernel32.dll", "GetFileType");
Proc pWriteConsoleW(L"kernel32.dll", "WriteConsoleW");
Proc pSetConsoleTitleW(L"kernel32.dll", "SetConsoleTitleW");
Proc pGetConsoleTitleW(L"kernel32.dll", "GetConsoleTitleW");
Proc pGetConsoleOutputCP(L"kernel32.dll", "GetConsoleOutputCP");
Proc pGetConsoleScreenBufferInfo(L"kernel32.dll", "GetConsoleScreenBufferInfo");
Proc pMessageBoxW(L"user32.dll", "MessageBoxW");
Proc pGetOpenFileNameW(L"comdlg32.dll", "GetOpenFileNameW");
Proc pSHBrowseForFolderW(L"shell32.dll", "SHBrowseForFolderW");
Proc pSHGetPathFromIDListW(L"shell32.dll", "SHGetPathFromIDListW");
Proc pShellExecuteW(L"shell32.dll", "ShellExecuteW");
Proc pCommandLineToArgvW(L"shell32.dll", "CommandLineToArgvW");
Proc pCoInitialize(L"ole32.dll", "CoInitialize");
Proc pCoUninitialize(L"ole32.dll", "CoUninitialize");
Proc pCoTaskMemFree(L"ole32.dll", "CoTaskMemFree");
Proc pRtlGetVersion(L"ntdll.dll", "RtlGetVersion");

using GetStdHandleFn = HANDLE(WINAPI*)(DWORD);
using GetFileTypeFn = DWORD(WINAPI*)(HANDLE);
using WriteConsoleWFn = BOOL(WINAPI*)(HANDLE, const void*, DWORD, DWORD*, void*);
using SetConsoleTitleWFn = BOOL(WINAPI*)(const wchar_t*);
using GetConsoleTitleWFn = DWORD(WINAPI*)(wchar_t*, DWORD);
using GetConsoleOutputCPFn = UINT(WINAPI*)();
using GetConsoleScreenBufferInfoFn = BOOL(WINAPI*)(HANDLE, CONSOLE_SCREEN_BUFFER_INFO*);
using MessageBoxWFn = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);
using GetOpenFileNameWFn = BOOL(WINAPI*)(OPENFILENAMEW*);
using SHBrowseForFolderWFn = PIDLIST_ABSOLUTE(WINAPI*)(BROWSEINFOW*);
using SHGetPathFromIDListWFn = BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, wchar_t*);
using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, INT);
using CommandLineToArgvWFn = wchar_t**(WINAPI*)(const wchar_t*, int*);
using CoInitializeFn = HRESULT(WINAPI*)(void*);
using CoUninitializeFn = void(WINAPI*)();
using CoTaskMemFreeFn = void(WINAPI*)(void*);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

HANDLE stdHandle(DWORD which) {
  auto getStdHandle = pGetStdHandle.get<GetStdHandleFn>();
  return getStdHandle ? getStdHandle(which) : INVALID_HANDLE_VALUE;
}

bool isCharDevice(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  auto getFileType = pGetFileType.get<GetFileTypeFn>();
  return getFileType && getFileType(h) == FILE_TYPE_CHAR;
}

void writeHandle(HANDLE h, const std::string& bytes) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  size_t off = 0;
  while (off < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - off, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + off, chunk, &written, nullptr) || written == 0) return;
    off += written;
  }
}

// WriteConsoleW on one handle, with the byte write to the same stream as the
// fallback.
struct HandleSink : ConsoleSink {
  HANDLE console;
  HANDLE bytes;
  HandleSink(HANDLE c, HANDLE b) : console(c), bytes(b) {}
  bool writeUnits(const char16_t* units, uint32_t n, uint32_t* written) override {
    auto writeConsole = pWriteConsoleW.get<WriteConsoleWFn>();
    if (!writeConsole) return false;
    DWORD w = 0;
    BOOL ok = writeConsole(console, units, n, &w, nullptr);
    *written = w;
    return ok != 0;
  }
  void writeBytes(const std::string& b) override { writeHandle(bytes, b); }
};

HANDLE gConsole = nullptr;  // standard output, when that is a console

}  // namespace

// process_windows.cpp: ends the running children and removes the registered
// folders when Ctrl+C or closing the console ends the program.
void watchConsoleEnd();

void init() {
  // No "insert a disk" boxes while the scan walks a card reader or an empty drive.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Anything that still goes through the C runtime's streams keeps its bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _tzset();
  watchConsoleEnd();
  faultPlanFromEnvironment();
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  auto toArgv = pCommandLineToArgvW.get<CommandLineToArgvWFn>();
  int n = 0;
  wchar_t** list = toArgv ? toArgv(GetCommandLineW(), &n) : nullptr;
  if (list) {
    for (int i = 1; i < n; ++i) args.push_back(narrow(list[i]));
    LocalFree(list);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return args;
}

void detectConsole() {
  gConsole = nullptr;
  HANDLE h = stdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isCharDevice(h)) gConsole = h;
}

void conWrite(const std::string& text) {
  HandleSink sink(gConsole, stdHandle(STD_OUTPUT_HANDLE));
  conWriteTo(sink, gConsole != nullptr, text);
}

void setConsoleTitle(const std::string& title) {
  std::u16string t;
  if (!utf16FromString(title, &t)) return;
  if (auto setTitle = pSetConsoleTitleW.get<SetConsoleTitleWFn>()) setTitle(wide(t));
}

std::string consoleTitle() {
  auto getTitle = pGetConsoleTitleW.get<GetConsoleTitleWFn>();
  if (!getTitle) return "";
  // Far more than a window shows; XP refuses buffers of 64 KiB and more.
  std::vector<wchar_t> buf(4096, L'\0');
  DWORD n = getTitle(buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return "";
  return narrow(buf.data(), std::min<size_t>(n, wcslen(buf.data())));
}

unsigned consoleCodePage() {
  if (!gConsole) return 0;
  auto outputCP = pGetConsoleOutputCP.get<GetConsoleOutputCPFn>();
  return outputCP ? outputCP() : 0;
}

int consoleColumns() {
  if (!gConsole) return 0;
  auto bufferInfo = pGetConsoleScreenBufferInfo.get<GetConsoleScreenBufferInfoFn>();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!bufferInfo || !bufferInfo(gConsole, &info)) return 0;
  return info.dwSize.X;
}

void writeStdout(const std::string& text) { writeHandle(stdHandle(STD_OUTPUT_HANDLE), text); }

// The usage text is Chinese: on a console it goes through WriteConsoleW like
// every other line, or it would show in the console's code page; redirected,
// the bytes stay unchanged.
void writeStderr(const std::string& text) {
  HANDLE h = stdHandle(STD_ERROR_HANDLE);
  HandleSink sink(h, h);
  conWriteTo(sink, isCharDevice(h), text);
}

namespace {

const UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
static_assert(kBrowseFlags == 0x51, "folder picker flags");
const DWORD kOpenFlags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(kOpenFlags == 0x8180C, "file picker flags");
static_assert(sizeof(void*) != 4 || sizeof(OPENFILENAMEW) == 88, "the full OPENFILENAMEW, with FlagsEx");

const char kNulInText[] = "文本里含有空字符";

// The item list that SHBrowseForFolderW hands back, freed on every way out.
class ItemList {
 public:
  explicit ItemList(PIDLIST_ABSOLUTE p) : p_(p) {}
  ~ItemList() {
    if (auto taskMemFree = pCoTaskMemFree.get<CoTaskMemFreeFn>()) taskMemFree(p_);
  }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  PIDLIST_ABSOLUTE get() const { return p_; }

 private:
  PIDLIST_ABSOLUTE p_;
};

std::string untilZero(const std::u16string& buf) {
  size_t n = buf.find(u'\0');
  return utf8FromUtf16(std::u16string_view(buf.data(), n == std::u16string::npos ? buf.size() : n));
}

}  // namespace

int msgBox(const std::string& caption, const std::string& text, unsigned flags) {
  std::u16string c, t;
  if (!utf16FromString(caption, &c) || !utf16FromString(text, &t)) return 0;
  auto messageBox = pMessageBoxW.get<MessageBoxWFn>();
  if (!messageBox) return 0;
  return messageBox(nullptr, wide(t), wide(c), flags);
}

void errorBox(const std::string& caption, const std::string& text) { msgBox(caption, text, MB_OK | MB_ICONERROR); }

bool askYesNo(const std::string& caption, const std::string& text) {
  return msgBox(caption, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::function<void()> coInit() {
  auto initialize = pCoInitialize.get<CoInitializeFn>();
  HRESULT hr = initialize ? initialize(nullptr) : E_FAIL;
  if (hr != S_OK && hr != S_FALSE) return [] {};
  return [] {
    if (auto uninitialize = pCoUninitialize.get<CoUninitializeFn>()) uninitialize();
  };
}

PickResult pickFolder(const std::string& title) {
  PickResult r;
  std::u16string display(MAX_PATH, u'\0');
  std::u16string t;
  if (!utf16FromString(title, &t)) {
    r.error = Status::error(kNulInText);
    return r;
  }
  auto browse = pSHBrowseForFolderW.get<SHBrowseForFolderWFn>();
  auto toPath = pSHGetPathFromIDListW.get<SHGetPathFromIDListWFn>();
  if (!browse || !toPath) {
    r.error = Status::error((browse ? pSHGetPathFromIDListW : pSHBrowseForFolderW).missing());
    return r;
  }
  BROWSEINFOW bi = {};
  bi.hwndOwner = nullptr;
  bi.pidlRoot = nullptr;
  bi.pszDisplayName = wide(display);
  bi.lpszTitle = wide(t);
  bi.ulFlags = kBrowseFlags;
  bi.lpfn = nullptr;
  bi.lParam = 0;
  PIDLIST_ABSOLUTE chosen = browse(&bi);
  if (!chosen) {
    r.cancelled = true;
    return r;
  }
  ItemList items(chosen);
  std::u16string path(1024, u'\0');
  if (!toPath(items.get(), wide(path))) {
    r.error = Status::error("无法把选择结果转换成路径");
    return r;
  }
  r.path = untilZero(path);
  if (r.path.empty()) r.cancelled = true;
  return r;
}

namespace win32 {

Status winError(const std::string& what, DWORD err, const std::string& insert) {
  return Status::error(what + ": " + systemMessage(err, insert));
}

std::u16string photoFileFilter() {
  // Every string ends in a zero and the list in one more; the conversion adds
  // its terminator after that, so three zeros close the text.
  static const char kFilter[] = "图片文件 (*.jpg;*.jpeg)\0*.jpg;*.jpeg\0所有文件 (*.*)\0*.*\0\0";
  return utf16FromStringRaw(std::string(kFilter, sizeof kFilter - 1));
}

std::string fillMessageInserts(const std::string& text, const std::string& insert) {
  std::string out;
  out.reserve(text.size() + insert.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next >= '1' && next <= '9') {
      size_t end = i + 2;
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const bool first = end == i + 2 && next == '1';
      // An insert may carry a printf format: %1!s!.
      if (end < text.size() && text[end] == '!') {
        const size_t close = text.find('!', end + 1);
        if (close != std::string::npos) end = close + 1;
      }
      if (first) out += insert;
      i = end - 1;
    } else if (next == '%') {
      out += '%';
      ++i;
    } else {
      out += '%';
    }
  }
  // "%1 is not ..." with nothing to put in leaves a blank at the start, and
  // "... %1 ." one before the full stop.
  if (insert.empty()) {
    for (size_t k; (k = out.find("  ")) != std::string::npos;) out.erase(k, 1);
    for (size_t k; (k = out.find(" .")) != std::string::npos;) out.erase(k, 1);
  }
  return out;
}

}  // namespace win32

PickResult pickPhotoFile(const std::string& title) {
  PickResult r;
  std::u16string file(1024, u'\0');
  std::u16string t;
  if (!utf16FromString(title, &t)) {
    r.error = Status::error(kNulInText);
    return r;
  }
  std::u16string filter = win32::photoFileFilter();
  auto open = pGetOpenFileNameW.get<GetOpenFileNameWFn>();
  if (!open) {
    r.error = Status::error(pGetOpenFileNameW.missing());
    return r;
  }
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(OPENFILENAMEW);
  ofn.lpstrFilter = wide(filter);
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = wide(file);
  ofn.nMaxFile = 1024;
  ofn.lpstrTitle = wide(t);
  ofn.Flags = kOpenFlags;
  if (!open(&ofn)) {
    r.cancelled = true;
    return r;
  }
  r.path = untilZero(file);
  if (r.path.empty()) r.cancelled = true;
  return r;
}

Status shellOpen(const std::string& path) {
  std::u16string verb, p;
  if (!utf16FromString("open", &verb) || !utf16FromString(path, &p)) return Status::error(kNulInText);
  auto shellExecute = pShellExecuteW.get<ShellExecuteWFn>();
  if (!shellExecute) return Status::error(pShellExecuteW.missing());
  uintptr_t result = reinterpret_cast<uintptr_t>(shellExecute(nullptr, wide(verb), wide(p), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return Status::ok();
  return Status::error(format("ShellExecute 失败（返回值 %d）", static_cast<int>(result)));
}

namespace {
bool isSep(char c) { return paths::isSeparator(c, paths::Style::Windows); }
}  // namespace

// "E:x" is relative to drive E's own current folder, which only the system
// knows; asking for the bare drive names no file, so no device either.
std::string driveCurrentDir(char drive) {
  const char16_t name[3] = {static_cast<char16_t>(static_cast<unsigned char>(drive)), u':', 0};
  wchar_t buf[MAX_PATH + 1];
  DWORD got = GetFullPathNameW(reinterpret_cast<const wchar_t*>(name), MAX_PATH + 1, buf, nullptr);
  if (got == 0 || got > MAX_PATH) return "";
  return narrow(buf, got);
}

namespace win32 {

bool widePath(const std::string& path, std::u16string* out) {
  if (!utf16FromString(path, out)) return false;
  // A plain path is read with DOS rules: "com1.jpg" or "aux .jpg" in any
  // folder names a device, and a path longer than MAX_PATH fails. A path
  // with the \\?\ prefix is taken literally, so everything the system would
  // have cleaned up ("." and "..", '/', a relative path) is resolved here
  // first, by text.
  // GetFullPathNameW cannot do it: it turns C:\x\com1.jpg into \\.\COM1.
  if (path.empty() || paths::isLiteralWindowsPath(path)) return true;
  const std::string full = absolutePath(path);
  // utf16FromStringRaw ends with the terminating zero unit.
  if (full.size() > 2 && isSep(full[0]) && isSep(full[1])) {
    *out = u"\\\\?\\UNC\\" + utf16FromStringRaw(full.substr(2));
  } else if (full.size() >= 3 && paths::volumeLength(full) == 2 && isSep(full[2])) {
    *out = u"\\\\?\\" + utf16FromStringRaw(full);
  }
  return true;
}

}  // namespace win32

namespace {

// The wide form of a path, or the error for a path that cannot be one.
Status toWide(const std::string& what, const std::string& path, std::u16string* out) {
  if (win32::widePath(path, out)) return Status::ok();
  return winError(what + " " + path, ERROR_INVALID_NAME);
}

// Seconds since 1970, and the 100 ns units within that second in *ns100.
int64_t unixFromFiletime(const FILETIME& ft, int32_t* ns100) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const int64_t since1970 = ticks - 116444736000000000LL;  // 100 ns units from 1601 to 1970
  int64_t secs = since1970 / 10000000;
  if (since1970 % 10000000 < 0) --secs;
  *ns100 = static_cast<int32_t>(since1970 - secs * 10000000);
  return secs;
}

int64_t joinSize(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

DWORD attributesOf(const std::u16string& w) { return GetFileAttributesW(wide(w)); }

bool isDirAttr(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY); }

struct FolderEntry {
  std::string name;
  DWORD attributes;
  DWORD sizeHigh, sizeLow;
  FILETIME written;
};

// The entries of one folder without "." and "..", sorted byte-wise by name.
bool listFolder(const std::string& dir, std::vector<FolderEntry>* out) {
  std::u16string pattern;
  if (!win32::widePath(joinPath(dir, "*"), &pattern)) return false;
  WIN32_FIND_DATAW fd;
  ScopedFind find(FindFirstFileW(wide(pattern), &fd));
  if (!find.valid()) return false;
  do {
    std::string name = narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    out->push_back({name, fd.dwFileAttributes, fd.nFileSizeHigh, fd.nFileSizeLow, fd.ftLastWriteTime});
  } while (FindNextFileW(find.get(), &fd));
  std::sort(out->begin(), out->end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// remove(w) (DeleteFileW or RemoveDirectoryW), also for an entry marked
// read-only: that attribute refuses the removal with an access error.
BOOL removeEvenIfReadOnly(BOOL(WINAPI* remove)(LPCWSTR), const std::u16string& w) {
  if (remove(wide(w))) return TRUE;
  DWORD err = GetLastError();
  DWORD a = attributesOf(w);
  if (err == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(wide(w), a & ~FILE_ATTRIBUTE_READONLY);
    if (remove(wide(w))) return TRUE;
    err = GetLastError();
  }
  SetLastError(err);
  return FALSE;
}

BOOL deleteFile(const std::u16string& w) { return removeEvenIfReadOnly(DeleteFileW, w); }
BOOL removeDirectory(const std::u16string& w) { return removeEvenIfReadOnly(RemoveDirectoryW, w); }

}  // namespace

// The size and time of a status from what Windows keeps of an entry; isDir
// is set first (a folder has no size).
static void fillSizeAndTime(DWORD sizeHigh, DWORD sizeLow, const FILETIME& written, FileInfo* out) {
  out->size = out->isDir ? 0 : joinSize(sizeHigh, sizeLow);
  int32_t ns100 = 0;
  out->mtime = unixFromFiletime(written, &ns100);
  out->mtimeNs = ns100 * 100;
}

// The attributes of the entry itself (a link is not followed).
static Status entryAttributes(const std::string& path, const std::u16string& w, WIN32_FILE_ATTRIBUTE_DATA* d) {
  if (GetFileAttributesExW(wide(w), GetFileExInfoStandard, d)) return Status::ok();
  DWORD err = GetLastError();
  // Files held open without sharing (pagefile.sys) still show in their folder.
  WIN32_FIND_DATAW fd;
  ScopedFind find(err == ERROR_SHARING_VIOLATION ? FindFirstFileW(wide(w), &fd) : INVALID_HANDLE_VALUE);
  if (!find.valid()) return winError("stat " + path, err);
  d->dwFileAttributes = fd.dwFileAttributes;
  d->ftLastWriteTime = fd.ftLastWriteTime;
  d->nFileSizeHigh = fd.nFileSizeHigh;
  d->nFileSizeLow = fd.nFileSizeLow;
  return Status::ok();
}

Status statPath(const std::string& path, FileInfo* out) {
  std::u16string w;
  Status s = toWide("stat", path, &w);
  if (s.failed()) return s;
  WIN32_FILE_ATTRIBUTE_DATA d;
  s = entryAttributes(path, w, &d);
  if (s.failed()) return s;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: report what it points to.
    ScopedHandle h(CreateFileW(wide(w), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION bh;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &bh)) return winError("stat " + path, GetLastError());
    d.dwFileAttributes = bh.dwFileAttributes;
    d.ftLastWriteTime = bh.ftLastWriteTime;
    d.nFileSizeHigh = bh.nFileSizeHigh;
    d.nFileSizeLow = bh.nFileSizeLow;
  }
  out->isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fillSizeAndTime(d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, out);
  return Status::ok();
}

Status linkStatus(const std::string& path, FileInfo* out) {
  std::u16string w;
  Status s = toWide("stat", path, &w);
  if (s.failed()) return s;
  WIN32_FILE_ATTRIBUTE_DATA d;
  s = entryAttributes(path, w, &d);
  if (s.failed()) return s;
  // A junction, a symbolic link or any other reparse point: the entry itself.
  out->isLink = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out->isDir = !out->isLink && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fillSizeAndTime(d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, out);
  return Status::ok();
}

Status makeNewDir(const std::string& path, bool* existed) {
  if (existed) *existed = false;
  Status hook = fileOpHook(FileOp::Create, path);
  if (hook.failed()) return hook;
  std::u16string w;
  Status s = toWide("mkdir", path, &w);
  if (s.failed()) return s;
  // Fails on any entry of that name, a junction or link included.
  if (!CreateDirectoryW(wide(w), nullptr)) {
    DWORD err = GetLastError();
    if (existed) *existed = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    return winError("mkdir " + path, err);
  }
  return Status::ok();
}

Status pathUsable(const std::string& what, const std::string& path) {
  std::u16string w;
  return toWide(what, path, &w);
}

Status folderThere(const std::string& path, bool* isDir) {
  *isDir = false;
  std::u16string w;
  Status s = toWide("mkdir", path, &w);
  if (s.failed()) return s;
  DWORD a = attributesOf(w);
  if (a == INVALID_FILE_ATTRIBUTES) return Status::ok();
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return winError("mkdir " + path, ERROR_ALREADY_EXISTS);
  *isDir = true;
  return Status::ok();
}

Status makeOneDir(const std::string& path) {
  std::u16string w;
  Status s = toWide("mkdir", path, &w);
  if (s.failed()) return s;
  if (!CreateDirectoryW(wide(w), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirAttr(attributesOf(w))) return Status::ok();
    return winError("mkdir " + path, err);
  }
  return Status::ok();
}

Status removeTree(const std::string& path) {
  std::u16string w;
  Status s = toWide("remove", path, &w);
  if (s.failed()) return s;
  DWORD a = attributesOf(w);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Status::ok();
    return winError("remove " + path, err);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    // A junction or folder link is removed itself; what it points to stays.
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::vector<FolderEntry> entries;
      listFolder(path, &entries);
      for (const FolderEntry& e : entries) removeTree(joinPath(path, e.name));
    }
    if (!removeDirectory(w)) return winError("remove " + path, GetLastError());
    return Status::ok();
  }
  if (!deleteFile(w)) return winError("remove " + path, GetLastError());
  return Status::ok();
}

Status removeFile(const std::string& path) {
  std::u16string w;
  Status s = fileOpHook(FileOp::Remove, path);
  if (s.failed()) return s;
  s = toWide("remove", path, &w);
  if (s.failed()) return s;
  if (!DeleteFileW(wide(w))) return winError("remove " + path, GetLastError());
  return Status::ok();
}

Status renamePath(const std::string& from, const std::string& to) {
  Status hook = fileOpHook(FileOp::Rename, from);
  if (hook.failed()) return hook;
  std::u16string wf, wt;
  if (!win32::widePath(from, &wf) || !win32::widePath(to, &wt)) {
    return winError("rename " + from + " " + to, ERROR_INVALID_NAME);
  }
  if (!systemMove(wide(wf), wide(wt), MOVEFILE_REPLACE_EXISTING)) {
    return winError("rename " + from + " " + to, GetLastError());
  }
  return Status::ok();
}

Status linkFile(const std::string& from, const std::string& to) {
  Status hook = fileOpHook(FileOp::Link, to);
  if (hook.failed()) return hook;
  std::u16string wf, wt;
  if (!win32::widePath(from, &wf) || !win32::widePath(to, &wt)) {
    return winError("link " + from + " " + to, ERROR_INVALID_NAME);
  }
  if (!CreateHardLinkW(wide(wt), wide(wf), nullptr)) return winError("link " + from + " " + to, GetLastError());
  return Status::ok();
}

void endProcessNow() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);
}

InputFile::~InputFile() { close(); }

Status InputFile::open(const std::string& path, FileInfo* info) {
  close();
  std::u16string w;
  Status s = toWide("open", path, &w);
  if (s.failed()) return s;
  HANDLE h = CreateFileW(wide(w), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open " + path, GetLastError());
  // A serial port or a console reached by a \\.\ path would block the read.
  auto getFileType = pGetFileType.get<GetFileTypeFn>();
  if (getFileType && getFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status::error("open " + path + ": not a disk file");
  }
  BY_HANDLE_FILE_INFORMATION bh;
  if (info && !GetFileInformationByHandle(h, &bh)) {
    // A file system that will not say by the handle is asked by the name.
    Status st = statPath(path, info);
    if (st.failed()) {
      CloseHandle(h);
      return st;
    }
  } else if (info) {
    info->isDir = false;
    info->isLink = false;
    fillSizeAndTime(bh.nFileSizeHigh, bh.nFileSizeLow, bh.ftLastWriteTime, info);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  noteOpen(path);
  return Status::ok();
}

Status InputFile::read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (handle_ == -1) return Status::error("read: file not open");
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  DWORD r = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &r, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return Status::ok();
    return winError("read", err);
  }
  *got = r;
  return Status::ok();
}

Status InputFile::seek(int64_t offset) {
  if (handle_ == -1) return Status::error("seek: file not open");
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) {
    return winError("seek", GetLastError());
  }
  return Status::ok();
}

void InputFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

OutputFile::~OutputFile() { close(); }

Status OutputFile::create(const std::string& path) { return open(path, false); }
Status OutputFile::createNew(const std::string& path) { return open(path, true); }

Status OutputFile::open(const std::string& path, bool exclusive) {
  close();
  std::u16string w;
  Status s = fileOpHook(FileOp::Create, path);
  if (s.failed()) return s;
  s = toWide("open", path, &w);
  if (s.failed()) return s;
  // CREATE_NEW fails on any entry of that name, a link included.
  HANDLE h = CreateFileW(wide(w), GENERIC_WRITE, FILE_SHARE_READ, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open " + path, GetLastError());
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return Status::ok();
}

Status writeAll(intptr_t handle, const void* buf, size_t n, const std::string& what) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(h, p, chunk, &w, nullptr)) return winError(what, GetLastError());
    if (w == 0) return winError(what, ERROR_DISK_FULL);
    p += w;
    n -= w;
  }
  return Status::ok();
}

Status OutputFile::write(const void* buf, size_t n) {
  if (handle_ == -1) return Status::error("write: file not open");
  Status hook = fileOpHook(FileOp::Write, path_);
  if (hook.failed()) return hook;
  return writeAll(handle_, buf, n, "write " + path_);
}

Status OutputFile::flush() {
  if (handle_ == -1) return Status::error("flush: file not open");
  Status hook = fileOpHook(FileOp::Flush, path_);
  if (hook.failed()) return hook;
  return flushHandle(handle_, path_);
}

Status flushHandle(intptr_t handle, const std::string& path) {
  if (!systemFlush(reinterpret_cast<HANDLE>(handle))) return winError("flush " + path, GetLastError());
  return Status::ok();
}

Status OutputFile::close() {
  if (handle_ == -1) return Status::ok();
  BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!ok) return winError("close", GetLastError());
  return Status::ok();
}

// Not hidden: the attribute would stay with the renamed file.
Status createNewFile(const std::string& tmp, intptr_t* handle, bool* taken) {
  *taken = false;
  std::u16string w;
  Status s = toWide("open", tmp, &w);
  if (s.failed()) return s;
  // CREATE_NEW fails on any entry of that name, a link included.
  HANDLE h = CreateFileW(wide(w), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    *taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    return winError("open " + tmp, err);
  }
  *handle = reinterpret_cast<intptr_t>(h);
  return Status::ok();
}

Status closeHandle(intptr_t handle, const std::string& path) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(handle))) return winError("close " + path, GetLastError());
  return Status::ok();
}

// Replaces a link named path itself, never its target.
Status renameOver(const std::string& tmp, const std::string& path, bool durable) {
  std::u16string wtmp, wpath;
  Status s = toWide("rename " + tmp, path, &wpath);
  if (s.isOk()) s = toWide("rename", tmp, &wtmp);
  if (s.failed()) return s;
  const DWORD through = durable ? MOVEFILE_WRITE_THROUGH : 0;
  if (!systemMove(wide(wtmp), wide(wpath), MOVEFILE_REPLACE_EXISTING | through)) {
    return winError("rename " + tmp + " " + path, GetLastError());
  }
  return Status::ok();
}

void removeQuietly(const std::string& path) {
  std::u16string w;
  if (win32::widePath(path, &w)) DeleteFileW(wide(w));
}

// MOVEFILE_WRITE_THROUGH has made the rename lasting.
void syncFolder(const std::string&) {}

unsigned long processId() { return GetCurrentProcessId(); }

void FolderLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status lockFolder(const std::string& dir, FolderLock* lock, bool* busy) {
  *busy = false;
  lock->release();
  const std::string path = joinPath(dir, kLockFileName);
  std::u16string w;
  Status s = toWide("lock", path, &w);
  if (s.failed()) return s;
  // A folder, a junction or a link under the lock's name would take no lock
  // (or lock and delete whatever the link names).
  const DWORD a = attributesOf(w);
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return winError("lock " + path, ERROR_ACCESS_DENIED);
  }
  // Shared with nobody, so a second run cannot open it; not inherited by
  // ffmpeg; deleted when the handle closes, which the system does when the
  // process ends in whatever way.
  HANDLE h = CreateFileW(wide(w), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    *busy = err == ERROR_SHARING_VIOLATION;
    return winError("lock " + path, err);
  }
  lock->handle_ = reinterpret_cast<intptr_t>(h);
  return Status::ok();
}

static void walkFolder(const std::string& dir, const std::function<WalkAction(const WalkEntry&)>& visit) {
  std::vector<FolderEntry> entries;
  if (!listFolder(dir, &entries)) return;
  for (const FolderEntry& f : entries) {
    WalkEntry e;
    e.path = joinPath(dir, f.name);
    e.name = f.name;
    // Junctions and folder links are reported but not entered.
    e.isLink = (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.isDir = (f.attributes & FILE_ATTRIBUTE_DIRECTORY) && !e.isLink;
    e.isFile = !(f.attributes & FILE_ATTRIBUTE_DIRECTORY);
    // The folder's listing carries them: a photo costs no call of its own.
    if (e.isFile && !e.isLink) {
      FileInfo info;
      fillSizeAndTime(f.sizeHigh, f.sizeLow, f.written, &info);
      e.hasInfo = true;
      e.size = info.size;
      e.mtime = info.mtime;
      e.mtimeNs = info.mtimeNs;
    }
    if (visit(e) == WalkAction::SkipDir || !e.isDir) continue;
    walkFolder(e.path, visit);
  }
}

void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit, bool) {
  walkFolder(root, visit);
}

std::string executablePath() {
  std::u16string buf(MAX_PATH, u'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD n = GetModuleFileNameW(nullptr, wide(buf), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // XP truncates silently; a result that fills the buffer may be cut short.
    if (n < buf.size()) return utf8FromUtf16(std::u16string_view(buf.data(), n));
    buf.assign(buf.size() * 2, u'\0');
  }
  return "";
}

Status currentDir(std::string* out) {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return winError("getwd", GetLastError());
  std::u16string buf(need, u'\0');
  DWORD got = GetCurrentDirectoryW(need, wide(buf));
  if (got == 0 || got >= need) return winError("getwd", got == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
  *out = utf8FromUtf16(std::u16string_view(buf.data(), got));
  return Status::ok();
}

std::string tempDir() {
  std::u16string buf(MAX_PATH + 2, u'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), wide(buf));
  if (n == 0 || n >= buf.size()) return ".";
  std::string dir = utf8FromUtf16(std::u16string_view(buf.data(), n));
  // "C:\Temp\" becomes "C:\Temp", but "C:\" stays a root.
  if (dir.size() > 1 && isSep(dir.back()) && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
  return dir;
}

Status makeTempDir(const std::string& prefix, std::string* out) {
  static std::atomic<uint32_t> counter{0};
  const std::string base = tempDir();
  LARGE_INTEGER qpc;
  QueryPerformanceCounter(&qpc);
  uint32_t seed = GetCurrentProcessId() * 2654435761u ^ static_cast<uint32_t>(qpc.QuadPart) ^ GetTickCount();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint32_t x = seed + counter.fetch_add(1) * 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    std::string candidate = joinPath(base, prefix + std::to_string(x));
    std::u16string w;
    Status s = toWide("mkdir", candidate, &w);
    if (s.failed()) return s;
    if (CreateDirectoryW(wide(w), nullptr)) {
      *out = candidate;
      return Status::ok();
    }
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return winError("mkdir " + candidate, err);
  }
  return winError("mkdir " + joinPath(base, prefix + "*"), ERROR_ALREADY_EXISTS);
}

namespace {

// A zone given in the TZ variable as "STD offset [DST]" (the form both C
// runtimes accept, e.g. "CST-8" or "PST8PDT"). The C runtime reads the names
// and the offset but takes the daylight-saving dates from the system's own
// zone (Wine) or from rules of its release (msvcrt), so the rules are applied
// here: today's US rules, the ones the C runtimes assume for such a zone.
struct TzRule {
  int standardEast = 0;  // seconds east of UTC
  bool daylight = false;
};

bool parseTz(const char* tz, TzRule* out) {
  if (!tz) return false;
  const char* p = tz;
  int letters = 0;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p, ++letters;
  if (letters < 3) return false;
  int sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  if (*p < '0' || *p > '9') return false;
  int seconds = 0, part = 0, field = 0;
  while (field < 3) {
    part = 0;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') part = part * 10 + (*p++ - '0');
    seconds += part * (field == 0 ? 3600 : field == 1 ? 60 : 1);
    ++field;
    if (*p != ':') break;
    ++p;
  }
  out->standardEast = -sign * seconds;  // TZ counts hours west of Greenwich
  letters = 0;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p, ++letters;
  out->daylight = letters >= 3;
  return *p == '\0';  // explicit offsets or dates for the daylight time: left to the C runtime
}

// Days since 1970 of the n-th Sunday of a month.
int64_t nthSunday(int64_t year, unsigned month, int n) {
  int64_t first = daysFromCivil(year, month, 1);
  int64_t weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  return first + (7 - weekday) % 7 + 7 * (n - 1);
}

int tzOffset(const TzRule& z, int64_t t) {
  if (!z.daylight) return z.standardEast;
  int64_t y;
  unsigned m, d;
  civilFromDays((t + z.standardEast) / 86400 - ((t + z.standardEast) % 86400 < 0), &y, &m, &d);
  // From 02:00 standard time on the second Sunday of March to 02:00 daylight
  // time on the first Sunday of November.
  int64_t start = nthSunday(y, 3, 2) * 86400 + 7200 - z.standardEast;
  int64_t end = nthSunday(y, 11, 1) * 86400 + 7200 - (z.standardEast + 3600);
  return (t >= start && t < end) ? z.standardEast + 3600 : z.standardEast;
}

}  // namespace

int localOffsetSeconds(int64_t t) {
  TzRule rule;
  if (parseTz(getenv("TZ"), &rule)) return tzOffset(rule, t);
  // The C runtime knows local time from 1970 to 3000 only; the Gregorian
  // calendar repeats every 400 years, weekdays included, so an instant outside
  // is moved into that range by whole cycles.
  const int64_t kCycle = 146097LL * 86400;
  const int64_t kFirst = 2 * 86400, kLast = 32535215999LL - 2 * 86400;
  int64_t tt = t;
  while (tt < kFirst) tt += kCycle;
  while (tt > kLast) tt -= kCycle;
  __time64_t x = tt;
  struct tm* tm = _localtime64(&x);
  if (!tm) return 0;
  int64_t local = daysFromCivil(tm->tm_year + 1900, static_cast<unsigned>(tm->tm_mon + 1),
                                static_cast<unsigned>(tm->tm_mday)) * 86400 +
                  tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
  return static_cast<int>(local - tt);
}

int64_t nowUnix() { return static_cast<int64_t>(_time64(nullptr)); }

void sleepSeconds(double seconds) { Sleep(static_cast<DWORD>(seconds * 1000)); }

double systemMonotonicSeconds() {
  LARGE_INTEGER freq, now;
  if (QueryPerformanceFrequency(&freq) && freq.QuadPart > 0 && QueryPerformanceCounter(&now)) {
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
  }
  return static_cast<double>(GetTickCount()) / 1000.0;
}

bool windowsVersion(int* major, int* minor) {
  OSVERSIONINFOW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionExW gives 6.2 on every Windows after 8 to a program without a
  // manifest that names them; the loader compares with the true version.
  auto rtlGetVersion = pRtlGetVersion.get<RtlGetVersionFn>();
  if (!(rtlGetVersion && rtlGetVersion(&info) == 0) && !GetVersionExW(&info)) return false;
  *major = static_cast<int>(info.dwMajorVersion);
  *minor = static_cast<int>(info.dwMinorVersion);
  return true;
}

int cpuCount() {
  // "start /affinity" and the Task Manager narrow what this process may run
  // on; more workers than that only wait for each other.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    int n = 0;
    for (; process != 0; process &= process - 1) ++n;
    if (n > 0) return n;
  }
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors > 0 ? static_cast<int>(si.dwNumberOfProcessors) : 1;
}

namespace {

struct WorkerStart {
  const std::function<void(int)>* fn;
  int worker;
};

unsigned __stdcall workerMain(void* arg) {
  const WorkerStart* start = static_cast<const WorkerStart*>(arg);
  (*start->fn)(start->worker);
  return 0;
}

}  // namespace

void runWorkers(int workers, const std::function<void(int)>& fn) {
  if (workers <= 1) {
    fn(0);
    return;
  }
  std::vector<WorkerStart> starts(static_cast<size_t>(workers));
  std::vector<ScopedHandle> threads;
  std::vector<int> inline_;
  threads.reserve(starts.size());
  for (int w = 0; w < workers; ++w) {
    starts[static_cast<size_t>(w)] = {&fn, w};
    uintptr_t h = _beginthreadex(nullptr, 0, workerMain, &starts[static_cast<size_t>(w)], 0, nullptr);
    if (h == 0) {
      inline_.push_back(w);  // no thread to be had: the work still gets done
      continue;
    }
    threads.emplace_back(reinterpret_cast<HANDLE>(h));
  }
  for (int w : inline_) fn(w);
  for (ScopedHandle& t : threads) WaitForSingleObject(t.get(), INFINITE);
}

}  // namespace platform
