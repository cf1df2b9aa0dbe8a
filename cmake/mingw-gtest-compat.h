// Force-included into every C++ file of the Windows build (mingw-i686.cmake).
// GoogleTest's Notification helper, used only by GoogleTest's own tests, needs
// std::mutex and std::condition_variable, which GCC 12's "win32" thread model
// does not have. GoogleTest skips its version when one is provided, so this one
// waits on an atomic flag instead.
#pragma once
#if defined(__cplusplus) && !defined(GTEST_HAS_NOTIFICATION_)
#include <atomic>
#define GTEST_HAS_NOTIFICATION_ 1
namespace testing {
namespace internal {
class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};
}  // namespace internal
}  // namespace testing
#endif
