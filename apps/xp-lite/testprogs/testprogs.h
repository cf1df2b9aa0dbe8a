#pragma once
// Small portable helpers for the stand-in programs.

#include <stdio.h>

#include <string>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
inline int processId() { return _getpid(); }
// Output bytes as written: the runtime's text mode would turn "\n" into "\r\n".
inline void binaryOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
inline void sleepMillis(int ms) { Sleep(static_cast<DWORD>(ms)); }
// As UTF-8, whatever the code page, like the program's own paths.
inline std::string workingFolder() {
  wchar_t buf[4096];
  if (!_wgetcwd(buf, 4096)) return "";
  char out[16384];
  int n = WideCharToMultiByte(CP_UTF8, 0, buf, -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out) : "";
}
#else
#include <time.h>
#include <unistd.h>
inline int processId() { return static_cast<int>(getpid()); }
inline void binaryOutput() {}
inline void sleepMillis(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}
inline std::string workingFolder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}
#endif

inline bool readWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

inline bool writeWhole(const std::string& path, const std::string& data, const char* mode = "wb") {
  FILE* f = fopen(path.c_str(), mode);
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}
