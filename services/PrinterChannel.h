#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PrinterPort.h"
#include "services/LineOutput.h"
#include "services/Peers.h"

namespace xydist {

// The printer channel: report items, print zones and line ends on the
// parallel printer, each byte taken before the next is handed over; the bytes
// of an item up to the line's end go to the port as one run. A line end is
// 13 10; the 80th byte of a line is followed by one at once. A refused byte
// raises 27, 57 or 24 at that byte: what went before it stays printed and
// counted. A port that gives up because the program is to end ends it. Takes
// the break check before each item of a line.
class PrinterChannel final : public LineDevice {
 public:
  static constexpr int width = 80;

  PrinterChannel(platform::PrinterPort& port, BreakCheck& breaks, ErrorRaise& errors)
      : LineDevice(Output::paper, breaks), port_(port), errors_(errors) {}

  void item(std::string_view text, CallSite site) override;
  void zone(CallSite site) override;
  void lineEnd(CallSite site) override;

  // Makes the lines printed since the last sync safe from a power cut (a
  // paper file's sync); a failed sync is an I/O error of those lines, 57.
  // Nothing is asked of the port when nothing was printed since.
  void syncPaper(CallSite site);

  // Bytes sent since the last line end. It reaches 80 only when the line end
  // after the 80th byte failed.
  int column() const { return column_; }

 private:
  // Sends bytes that fit the line, then the line end the 80th byte calls for.
  void send(std::string_view bytes, CallSite site);
  // Hands the run over, counting what was taken in the column when it is
  // line text; raises the error of the first byte not taken.
  void handOver(std::string_view bytes, bool counted, CallSite site);
  void raiseFor(platform::PrinterStatus status, CallSite site);

  platform::PrinterPort& port_;
  ErrorRaise& errors_;
  int column_ = 0;
  bool unsynced_ = false;
};

}  // namespace xydist
