// libFuzzer target: the segment walk and the TIFF parser over arbitrary bytes.
// Built only with -DORLAVO_FUZZ=ON (clang); see scripts/fuzz-exif.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "exif.h"

namespace {

// Hands the data out in chunks whose size the last byte picks, so that short
// reads and reads past the 4096-byte buffer are both exercised.
class ChunkSource : public ByteSource {
 public:
  ChunkSource(const uint8_t* data, size_t size)
      : data_(data), size_(size), chunk_(size == 0 ? 1 : 1 + size_t{data[size - 1]} * 37) {}
  Status read(void* buf, size_t n, size_t* got) override {
    size_t k = std::min({n, chunk_, size_ - pos_});
    if (k > 0) std::memcpy(buf, data_ + pos_, k);
    pos_ += k;
    *got = k;
    return Status::ok();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChunkSource src(data, size);
  ExifResult r = ReadExifFrom(src);
  if (r.info && r.info->Width < 0) __builtin_trap();

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ExifInfo x;
  parseTIFF(bytes, &x);
  DateTime t;
  parseExifDate(bytes.substr(0, 64), &t);
  return 0;
}
