#pragma once

#include <atomic>

namespace xydist::platform {

// The operator's break request: set by the keyboard side (a signal handler or
// the reader of the terminal) at any moment, acted on only by breakCheck and
// dropped by a restart. A single lock-free flag, so setting it is safe from a
// signal handler.
class BreakRequest {
 public:
  static_assert(std::atomic<bool>::is_always_lock_free);

  void request() noexcept { flag_.store(true, std::memory_order_release); }
  bool pending() const noexcept { return flag_.load(std::memory_order_acquire); }
  void drop() noexcept { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace xydist::platform
