/*
 * Streams one file into another through a fixed stack buffer, opening the source first so that a
 * missing one never truncates an existing destination.
 */
#include "filecopy.h"

#include "platform.h"

Status copyFile(const std::string& from, const std::string& to) {
  platform::InputFile src;
  Status s = src.open(from);
  if (s.failed()) return s;
  platform::OutputFile dst;
  s = dst.create(to);
  if (s.failed()) return s;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    s = src.read(buf, sizeof buf, &got);
    if (s.isOk() && got > 0) s = dst.write(buf, got);
    if (s.failed()) {
      dst.close();
      return s;
    }
    // Zero bytes without an error is the end; an empty source still leaves an empty destination.
    if (got == 0) break;
  }
  return dst.close();
}
