#pragma once
// The counting heap of the kit: every form of operator new and delete of a
// test program that links xp_testheap (and defines none of its own) goes
// through it, so that a test can see how much a call holds at once and make
// one allocation fail, as when a 32-bit process runs out of address space in
// the middle of a photo.

#include <cstddef>

namespace testheap {

// The bytes the program holds through operator new now.
long long bytesInUse();
// The next allocation of exactly n bytes (n > 0) fails; 0 fails none.
void failAllocationOf(size_t n);
// The size still waiting to fail: 0 once it has failed, or when none waits.
size_t allocationToFail();

}  // namespace testheap
