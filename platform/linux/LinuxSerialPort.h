#pragma once

#include <linux/serial.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace xydist::platform {

// Splits the input of a terminal that marks line errors (PARMRK) into
// characters: "\377 \377" is one 255 character, "\377 \0 \0" a break and
// "\377 \0 c" the character c received with a framing or parity error. A
// mark split between two reads is completed by the next.
class ParmrkDecoder {
 public:
  // With `parityChecked` a marked character counts as a parity error (the
  // terminal marks framing and parity errors alike), else as a framing error.
  void decode(std::span<const std::uint8_t> bytes, bool parityChecked, std::vector<ReceivedCharacter>& into);
  void reset() { state_ = State::plain; }

 private:
  enum class State { plain, markStart, marked };
  State state_ = State::plain;
};

// A serial port on a Linux terminal device: a UART (/dev/ttyS*), a USB
// adapter or a pseudo-terminal. The terminal's input queue receives while the
// port is open; a take drains it. Waiting blocks in poll on the device and on
// the wake-up descriptor, which becomes readable when the program is asked to
// end.
class LinuxSerialPort final : public SerialPort {
 public:
  explicit LinuxSerialPort(std::string path, int wakeFd = -1) : path_(std::move(path)), wakeFd_(wakeFd) {}
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
  ~LinuxSerialPort() override { close(); }

  bool open() override;
  void close() override;
  void configure(const LineSettings& settings) override;
  void setDtr(bool on) override;
  void setRts(bool on) override;
  ModemLines modemLines() override;
  void discardInput() override;
  Reception receive(std::vector<ReceivedCharacter>& into, bool wait) override;
  TickOutcome waitTick() override;

 private:
  void setModemControl(int bits, bool on);
  // Reads everything the terminal holds; notes a hang-up and the line errors
  // the driver only counts.
  void drain(std::vector<ReceivedCharacter>& into, Reception& reception);
  void checkCounters(std::vector<ReceivedCharacter>& into, std::size_t firstNew, Reception& reception);
  bool terminationRequested() const;

  std::string path_;
  int wakeFd_;
  int fd_ = -1;
  bool parityChecked_ = false;
  ParmrkDecoder decoder_;
  bool countersKept_ = false;
  serial_icounter_struct counters_{};
};

}  // namespace xydist::platform
