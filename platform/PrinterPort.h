#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/FailureCause.h"

namespace xydist::platform {

// A printer path under /dev/ names a device: a missing one is a printer
// that is not there, never a file for the station to make.
inline bool isPrinterDevicePath(std::string_view path) { return path.starts_with("/dev/"); }

// The status a printer port answers for one byte, in the bit layout of the
// PC's parallel port status. Only out of paper, I/O error and time-out are
// failures; the other bits are informational.
struct PrinterStatus {
  static constexpr std::uint8_t timeOut = 0x01;
  // Not a printer's answer: the port gave up on the byte because the
  // program is asked to end.
  static constexpr std::uint8_t terminated = 0x02;
  static constexpr std::uint8_t ioError = 0x08;
  static constexpr std::uint8_t selected = 0x10;
  static constexpr std::uint8_t outOfPaper = 0x20;
  static constexpr std::uint8_t acknowledge = 0x40;
  static constexpr std::uint8_t notBusy = 0x80;

  // What a port answers for a byte it has taken.
  static constexpr PrinterStatus accepted() { return {selected | notBusy}; }

  std::uint8_t bits = 0;

  constexpr bool has(std::uint8_t flag) const { return (bits & flag) != 0; }
  constexpr bool failed() const { return has(timeOut) || has(ioError) || has(outOfPaper) || has(terminated); }
};

// A printer port that takes one byte at a time. Abstract so that the printer
// channel can run against an in-memory printer in tests. Its failures name
// their cause where the system gave one.
class PrinterPort : public FailureCause {
 public:

  // Hands over one byte and answers once the printer has taken it or the
  // port has given up.
  virtual PrinterStatus sendByte(std::uint8_t byte) = 0;

  // How far a run of bytes got: the bytes taken, and when that is not all of
  // them, the status the first of the others failed with.
  struct Handed {
    std::size_t taken = 0;
    PrinterStatus status = PrinterStatus::accepted();
  };

  // Hands over the bytes in order, each after the one before it was taken,
  // and stops at the first that fails. A port that can give the system many
  // bytes at once, and learn from a short count which one failed, does so.
  virtual Handed sendBytes(std::span<const std::uint8_t> bytes) {
    Handed handed;
    for (const std::uint8_t byte : bytes) {
      handed.status = sendByte(byte);
      if (handed.status.failed()) break;
      ++handed.taken;
    }
    return handed;
  }

  // Makes what the port has taken so far safe from a power cut: a paper
  // file is synced to its disk. A device or a FIFO has nothing to make safe.
  // Answers an I/O error when the sync failed.
  virtual PrinterStatus sync() { return PrinterStatus::accepted(); }

  int systemError() const override { return 0; }
};

}  // namespace xydist::platform
