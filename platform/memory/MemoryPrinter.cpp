/*
 * Plays a printer from scripted failures: each hand-over takes the next number, refused or not,
 * but only accepted bytes reach taken_, whose length each sync records.
 */
#include "platform/memory/MemoryPrinter.h"

namespace xydist::platform {

void MemoryPrinter::failAt(std::size_t first, PrinterStatus status, std::size_t times) {
  if (times == 0) return;
  // The range includes both ends: first 3 and times 2 give 3 to 4. Comparing before adding keeps
  // the sum from passing forever.
  const std::size_t last = times > forever - first ? forever : first + times - 1;
  scripts_.push_back({first, last, status});
}

PrinterStatus MemoryPrinter::sendByte(std::uint8_t byte) {
  const std::size_t n = handOvers_++;
  PrinterStatus status = PrinterStatus::accepted();
  // The latest script for this hand-over wins.
  for (const Script& s : scripts_)
    if (n >= s.first && n <= s.last) status = s.status;
  if (status.failed()) {
    lastError_ = cause_;
  } else {
    taken_.push_back(static_cast<char>(byte));
  }
  return status;
}

PrinterStatus MemoryPrinter::sync() {
  syncs_.push_back(taken_.size());
  if (failingSyncs_ == 0) return PrinterStatus::accepted();
  // A count of forever is not used up.
  if (failingSyncs_ != forever) --failingSyncs_;
  lastError_ = cause_;
  return PrinterStatus{PrinterStatus::ioError};
}

}  // namespace xydist::platform
