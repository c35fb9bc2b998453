#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tools/StationLine.h"

namespace xydist::instrument {

// The instrument's pseudo-terminal. It holds the station's side open itself,
// in raw mode, so that the device lives through every open and close of the
// station's link and what was sent waits there, countable, until the station
// reads it. The instrument's side is in packet mode, which reports every
// discard of the station's side's input. Closing it (the destructor) is the
// device going away: the station's side hangs up and its name disappears.
class PseudoTerminal final : public StationLine {
 public:
  // `stopFd` becomes readable when the instrument is asked to end. Throws
  // std::system_error when the machine gives no pseudo-terminal.
  explicit PseudoTerminal(int stopFd);
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() override;

  // The station's side, as the station opens it (/dev/pts/N).
  const std::string& stationSide() const { return stationSide_; }

  void send(std::string_view characters) override;
  bool unread() override;
  LineEvent wait(std::chrono::microseconds timeout) override;
  std::chrono::microseconds clock() const override;

 private:
  // Reads what the instrument's side holds; true when it reported a discard.
  bool takeReports();
  bool stopRequested() const;

  int stopFd_;
  int master_ = -1;
  int held_ = -1;
  std::string stationSide_;
};

}  // namespace xydist::instrument
