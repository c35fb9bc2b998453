#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PrinterPort.h"
#include "series/SeriesServices.h"

namespace xydist {

// The printer channel: report items, print zones and line ends on the
// parallel printer, each byte taken before the next is handed over; the bytes
// of an item up to the line's end go to the port as one run. A line end is
// 13 10; the 80th byte of a line is followed by one at once. A refused byte
// raises 27, 57 or 24 at that byte: what went before it stays printed and
// counted.
class PrinterChannel {
 public:
  static constexpr int width = 80;
  static constexpr int zoneWidth = 14;

  PrinterChannel(platform::PrinterPort& port, SeriesServices& peers) : port_(port), peers_(peers) {}

  void printText(std::string_view text, CallSite site);
  void printNumber(long double value, CallSite site);
  void printField(std::string_view picture, long double value, CallSite site);
  void printZone(CallSite site);
  void endPrintLine(CallSite site);

  // Bytes sent since the last line end. It reaches 80 only when the line end
  // after the 80th byte failed.
  int column() const { return column_; }

 private:
  void item(std::string_view text, CallSite site);
  // Sends bytes that fit the line, then the line end the 80th byte calls for.
  void send(std::string_view bytes, CallSite site);
  void lineEnd(CallSite site);
  // Hands the run over, counting what was taken in the column when it is
  // line text; raises the error of the first byte not taken.
  void handOver(std::string_view bytes, bool counted, CallSite site);
  void raiseFor(platform::PrinterStatus status, CallSite site);

  platform::PrinterPort& port_;
  SeriesServices& peers_;
  int column_ = 0;
};

}  // namespace xydist
