#include "programfile.h"

#include <cstdint>

namespace {

// A little-endian field of the header; false when it lies outside the bytes.
bool fieldAt(const std::string& b, uint64_t offset, uint64_t size, uint32_t* v) {
  if (offset > b.size() || b.size() - offset < size) return false;
  uint32_t x = 0;
  for (uint64_t k = size; k-- > 0;) x = (x << 8) | static_cast<unsigned char>(b[offset + k]);
  *v = x;
  return true;
}

}  // namespace

// DOS header (64 bytes): "MZ" at 0, the offset of the NT headers (u32) at
// 0x3C. NT headers: "PE\0\0", then the file header: Machine (u16) at +4,
// Characteristics (u16) at +22; then the optional header, its Magic (u16) at
// +24: 0x10B for 32-bit, 0x20B for 64-bit images. At least 0x3C + 4 and
// offset + 26 bytes.
ProgramKind programKindOf(const std::string& head) {
  constexpr uint32_t kI386 = 0x14C, kAMD64 = 0x8664, kIA64 = 0x200, kARM64 = 0xAA64;
  constexpr uint32_t kExecutable = 0x0002, kDLL = 0x2000;
  uint32_t nt = 0, signature = 0, machine = 0, characteristics = 0, magic = 0;
  if (head.compare(0, 2, "MZ") != 0 || !fieldAt(head, 0x3C, 4, &nt) || !fieldAt(head, nt, 4, &signature) ||
      signature != 0x4550 || !fieldAt(head, uint64_t{nt} + 4, 2, &machine) ||
      !fieldAt(head, uint64_t{nt} + 22, 2, &characteristics) || !fieldAt(head, uint64_t{nt} + 24, 2, &magic)) {
    return ProgramKind::NotAProgram;
  }
  if (!(characteristics & kExecutable) || (characteristics & kDLL)) return ProgramKind::NotAProgram;
  // A header whose size does not fit its machine loads nowhere.
  const bool machine64 = machine == kAMD64 || machine == kIA64 || machine == kARM64;
  if (magic == 0x20B) return machine64 ? ProgramKind::Windows64 : ProgramKind::NotAProgram;
  if (magic != 0x10B || machine64) return ProgramKind::NotAProgram;
  return machine == kI386 ? ProgramKind::WindowsX86 : ProgramKind::WindowsOther;
}

// The optional header (at NT headers + 24) holds MajorSubsystemVersion (u16)
// at +48 and MinorSubsystemVersion (u16) at +50, in 32-bit and 64-bit
// images alike: at least NT headers + 76 bytes.
bool programSubsystemOf(const std::string& head, WindowsVersion* out) {
  if (programKindOf(head) == ProgramKind::NotAProgram) return false;
  uint32_t nt = 0, major = 0, minor = 0;
  if (!fieldAt(head, 0x3C, 4, &nt) || !fieldAt(head, uint64_t{nt} + 72, 2, &major) ||
      !fieldAt(head, uint64_t{nt} + 74, 2, &minor)) {
    return false;
  }
  out->major = static_cast<int>(major);
  out->minor = static_cast<int>(minor);
  return true;
}
