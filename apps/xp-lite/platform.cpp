// The parts of the platform layer that need nothing of the system beyond the
// file types each implementation provides.

#include "platform.h"

namespace platform {

Status readFile(const std::string& path, std::string* out) {
  InputFile f;
  Status s = f.open(path);
  if (s.failed()) return s;
  out->clear();
  char buf[65536];
  for (;;) {
    size_t got = 0;
    s = f.read(buf, sizeof buf, &got);
    if (s.failed()) return s;
    if (got == 0) return Status::ok();
    out->append(buf, got);
  }
}

Status writeFile(const std::string& path, const std::string& data) {
  OutputFile f;
  Status s = f.create(path);
  if (s.failed()) return s;
  s = f.write(data.data(), data.size());
  Status c = f.close();
  return s.failed() ? s : c;
}

}  // namespace platform
