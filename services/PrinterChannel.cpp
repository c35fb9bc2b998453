#include "services/PrinterChannel.h"
#include "series/ErrorNumbers.h"

#include <algorithm>
#include <cmath>

namespace xydist {

namespace {


}  // namespace

void PrinterChannel::printText(std::string_view text, CallSite site) {
  peers_.breakCheck(site);
  item(text, site);
}

void PrinterChannel::printNumber(long double value, CallSite site) {
  peers_.breakCheck(site);
  if (!std::isfinite(value)) peers_.raiseError(errors::overflow, site);
  item(peers_.numberText(value), site);
}

void PrinterChannel::printField(std::string_view picture, long double value, CallSite site) {
  peers_.breakCheck(site);
  // A field is built from the free-format text, which only finite values have.
  if (!std::isfinite(value)) peers_.raiseError(errors::overflow, site);
  item(peers_.usingField(picture, value), site);
}

void PrinterChannel::item(std::string_view text, CallSite site) {
  if (static_cast<std::size_t>(column_) + text.size() > static_cast<std::size_t>(width)) lineEnd(site);
  while (!text.empty()) {
    const std::size_t room = static_cast<std::size_t>(width - column_);
    send(text.substr(0, room), site);
    text.remove_prefix(std::min(room, text.size()));
  }
}

void PrinterChannel::printZone(CallSite site) {
  const int n = zoneWidth - column_ % zoneWidth;
  if (column_ + n + zoneWidth >= width) {
    lineEnd(site);
    return;
  }
  static constexpr std::string_view blanks = "              ";
  static_assert(blanks.size() == zoneWidth);
  send(blanks.substr(0, static_cast<std::size_t>(n)), site);
}

void PrinterChannel::endPrintLine(CallSite site) { lineEnd(site); }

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
  if (handed.taken < bytes.size()) raiseFor(handed.status, site);
}

void PrinterChannel::raiseFor(platform::PrinterStatus status, CallSite site) {
  using platform::PrinterStatus;
  if (status.has(PrinterStatus::terminated)) peers_.endProgram();
  if (status.has(PrinterStatus::outOfPaper)) peers_.raiseError(errors::outOfPaper, site);
  if (status.has(PrinterStatus::ioError)) peers_.raiseError(errors::deviceIoError, site);
  if (status.has(PrinterStatus::timeOut)) peers_.raiseError(errors::deviceTimeout, site);
}

}  // namespace xydist
