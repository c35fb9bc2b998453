#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A printer that takes a set number of characters a second, as a file the
// program writes: one file in a small FUSE file system served here, whose
// every write returns only once the printer has taken those characters, a
// character time each. So a program's printer writes wait as they would on
// a slow printer, byte for byte; a pipe or a pseudo-terminal would take a
// page or more at once. Needs root (the mount).
namespace xydist::bench {

class SlowPrinter {
 public:
  using Clock = std::chrono::steady_clock;

  // Mounts the file system on `folder` (made if missing); the printer is
  // the file "paper" in it, owned by `uid`.
  SlowPrinter(const std::string& folder, int charactersPerSecond, unsigned uid, unsigned gid);
  ~SlowPrinter();
  SlowPrinter(const SlowPrinter&) = delete;
  SlowPrinter& operator=(const SlowPrinter&) = delete;

  std::string path() const { return folder_ + "/paper"; }
  // When the printer last took characters (the write it answered), and how
  // many it took in all.
  Clock::time_point lastTakeAt() const { return Clock::time_point(Clock::duration(lastTake_.load())); }
  long characters() const { return characters_.load(); }

 private:
  void serve();

  std::string folder_;
  int cps_;
  unsigned uid_;
  unsigned gid_;
  int fuse_ = -1;
  std::atomic<Clock::rep> lastTake_{0};
  std::atomic<long> characters_{0};
  std::thread server_;
};

}  // namespace xydist::bench
