#include "testheap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> gBytesInUse{0};
std::atomic<size_t> gFailAllocationOf{0};
constexpr size_t kSizeHeader = 16;  // keeps malloc's alignment

// Every block carries its size in front, so that a release knows what it gives back.
void* allocate(size_t n) noexcept {
  size_t want = n;
  if (n != 0 && gFailAllocationOf.compare_exchange_strong(want, 0)) return nullptr;
  void* block = std::malloc(n + kSizeHeader);
  if (!block) return nullptr;
  *static_cast<size_t*>(block) = n;
  gBytesInUse += static_cast<long long>(n);
  return static_cast<char*>(block) + kSizeHeader;
}

// Out of line, so that the compiler does not take a free of what new gave
// for a mismatch: both forms are this file's own.
__attribute__((noinline)) void release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kSizeHeader;
  gBytesInUse -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

namespace testheap {

long long bytesInUse() { return gBytesInUse; }
void failAllocationOf(size_t n) { gFailAllocationOf = n; }
size_t allocationToFail() { return gFailAllocationOf; }

}  // namespace testheap

// Every form, so that whatever is allocated here is released here.
void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
