#include "services/PrinterChannel.h"

#include <algorithm>

#include "series/ErrorNumbers.h"

namespace xydist {

void PrinterChannel::item(std::string_view text, CallSite site) {
  if (lineRules::needsLineEnd(column_, text.size(), width)) lineEnd(site);
  while (!text.empty()) {
    // From column 0, 100 characters go as 80, a line end and 20. If the column is still 80 here,
    // the room is 0: an empty run goes out and send tries the line end again.
    const std::size_t room = static_cast<std::size_t>(width - column_);
    send(text.substr(0, room), site);
    text.remove_prefix(std::min(room, text.size()));
  }
}

void PrinterChannel::zone(CallSite site) {
  const int n = lineRules::zoneBlanks(column_, width);
  if (n == 0) {
    lineEnd(site);
    return;
  }
  static constexpr std::string_view blanks = "              ";
  static_assert(blanks.size() == lineRules::zoneWidth);
  send(blanks.substr(0, static_cast<std::size_t>(n)), site);
}

void PrinterChannel::send(std::string_view bytes, CallSite site) {
  handOver(bytes, true, site);
  if (column_ >= width) lineEnd(site);
}

void PrinterChannel::lineEnd(CallSite site) {
  // A failure leaves the column as it was; a failed 13 is not followed by 10.
  handOver("\r\n", false, site);
  column_ = 0;
}

void PrinterChannel::handOver(std::string_view bytes, bool counted, CallSite site) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const platform::PrinterPort::Handed handed = port_.sendBytes(std::span{first, bytes.size()});
  if (counted) column_ += static_cast<int>(handed.taken);
  if (handed.taken > 0) unsynced_ = true;
  if (handed.taken < bytes.size()) raiseFor(handed.status, site);
}

void PrinterChannel::syncPaper(CallSite site) {
  if (!unsynced_) return;
  // Tried once: a sync that failed is not asked for again until more is
  // printed, so the trap line's own sync is a sync of its own bytes.
  unsynced_ = false;
  raiseFor(port_.sync(), site);
}

void PrinterChannel::raiseFor(platform::PrinterStatus status, CallSite site) {
  using platform::PrinterStatus;
  // Tested first, so the end of the program wins over an error flagged along with it.
  if (status.has(PrinterStatus::terminated)) errors_.endProgram();
  if (status.has(PrinterStatus::outOfPaper)) errors_.raiseError(errors::outOfPaper, site);
  if (status.has(PrinterStatus::ioError)) errors_.raiseError(errors::deviceIoError, site);
  if (status.has(PrinterStatus::timeOut)) errors_.raiseError(errors::deviceTimeout, site);
}

}  // namespace xydist
