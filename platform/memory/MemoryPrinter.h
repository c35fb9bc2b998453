#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "platform/PrinterPort.h"

namespace xydist::platform {

// A printer held in memory: keeps every byte it takes. Failures are scripted
// by hand-over: the hand-overs counted from 0 (failed ones included) can be
// answered with a given status instead of being taken. Each sync is kept as
// the number of bytes taken when it came; syncs can be made to fail. A
// scripted failure gives the cause set for it.
class MemoryPrinter final : public PrinterPort {
 public:
  static constexpr std::size_t forever = std::numeric_limits<std::size_t>::max();

  PrinterStatus sendByte(std::uint8_t byte) override;
  PrinterStatus sync() override;
  int systemError() const override { return lastError_; }

  // Hand-overs first to first + times - 1 are answered with status. A status
  // without a failure flag lets the byte through (with those other bits).
  void failAt(std::size_t first, PrinterStatus status, std::size_t times = 1);
  // Hand-overs from the next one on fail with status until recover().
  void failFromNow(PrinterStatus status) { failAt(handOvers_, status, forever); }
  void recover() {
    scripts_.clear();
    failingSyncs_ = 0;
  }
  // The next `count` syncs fail (an I/O error), or all until recover().
  void failSyncs(std::size_t count = forever) { failingSyncs_ = count; }
  // The errno a failure names from now on.
  void setCause(int error) { cause_ = error; }

  // The bytes taken, as a text.
  const std::string& text() const { return taken_; }
  // Every hand-over so far, taken or not.
  std::size_t handOvers() const { return handOvers_; }
  // The bytes taken at each sync so far, failed ones included.
  const std::vector<std::size_t>& syncs() const { return syncs_; }

 private:
  struct Script {
    std::size_t first;
    std::size_t last;  // inclusive
    PrinterStatus status;
  };

  std::vector<Script> scripts_;
  std::string taken_;
  std::size_t handOvers_ = 0;
  std::vector<std::size_t> syncs_;
  std::size_t failingSyncs_ = 0;
  int cause_ = 0;
  int lastError_ = 0;
};

}  // namespace xydist::platform
