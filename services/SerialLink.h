#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"
#include "series/CallSite.h"
#include "services/Peers.h"
#include "services/SerialSettings.h"

namespace xydist {

// The link on one serial port: its receive buffer, its pending line error and
// its settings. The port's own input queue receives while the link is open;
// every take from the port moves what arrived into the ring of 256, in
// arrival order, so the ring's limit and its errors hold as if each character
// had been taken at once.
//
// Between two points the link closes only on a quiet line, and an open that
// found characters waiting, or follows a close that did not find the line
// quiet, first waits for one: an instrument's trailing CR LF, or a record
// under way, is dropped whole instead of becoming the start of the next
// record. So does an open after the link was closed for longer than a
// character time, and the link's first open: a UART receives nothing while
// its port is closed, so the line may have carried the start of a record
// that nothing kept.
class SerialLink {
 public:
  static constexpr std::size_t bufferSize = 256;
  // Eighteen ticks of 55 ms: the clock's second.
  static constexpr int absentTicks = 18;

  SerialLink(ErrorRaise& trap, platform::SerialPort& port) : trap_(trap), port_(port) {}
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;
  ~SerialLink() { close(); }

  // A line is quiet once no character has come for two character times, and
  // never less than 40 ms: a UART's receive FIFO and a USB adapter deliver
  // in batches up to 16 ms apart. A drop until quiet lasts at most 17
  // character times and the quiet time: a record with its CR LF and more.
  struct LineTimes {
    platform::PortClock::duration character;
    platform::PortClock::duration quiet;
    platform::PortClock::duration longestDrop;
  };
  static LineTimes lineTimes(const SerialSettings& settings);

  bool isOpen() const { return state_ == State::open; }

  // Opens the device, resets the port, parses the settings, programs the port
  // and waits for the required modem-status lines. Raises 68 (absent; nothing
  // changed), 64 and 24 (port closed again). On success the port is ready but
  // not yet marked open: the caller finishes with markOpen or close.
  //
  // When its discard found characters, the last close did not find the
  // line quiet, or the port was closed for longer than a character time
  // (or never open before), it then drops what arrives until the line is
  // quiet (see LineTimes); a break, framing error or hang-up met then is the
  // pending error 57, and a termination request ends the program.
  //
  // A device found absent is watched for about a second (absentTicks clock
  // ticks) and taken the moment it can be opened; a break request ends that
  // wait with 68 at once, a termination request ends the program.
  void prepare(SerialPortId id, std::string_view textAfterDeviceName, CallSite site);
  void markOpen() { state_ = State::open; }

  // Exactly `count` characters in arrival order, waiting for those not yet
  // received. Raises the pending error (57, 69) at once.
  std::string read(int count, CallSite site);

  // Drops the control lines and everything not read, at once: the close at
  // an end of the program. Never fails.
  void close();
  // The close between points: first reads and drops what arrives until the
  // line is quiet, timed from the last character received (see LineTimes);
  // a break or termination request, or a hang-up, ends that wait at once.
  // Then as close. Never fails.
  void closeQuiet();
  // Whether the last quiet close found the line quiet.
  bool closedQuiet() const { return closedQuiet_; }

  std::uint16_t pendingError() const { return pendingError_; }
  std::size_t held() const { return held_; }
  const SerialSettings& settings() const { return settings_; }

 private:
  enum class State { closed, prepared, open };

  void reset();
  // Opens the port, waiting for an absent device as described at prepare.
  bool openPort();
  bool requiredLinesUp();
  // Moves what the port received into the ring; with `wait`, first waits for
  // something to arrive.
  void takeReceived(bool wait);
  void receiveCharacter(const platform::ReceivedCharacter& received);

  enum class Drop { quiet, tooLong, ended };
  // Drops what arrives until the line has been quiet since `lastArrival`,
  // for at most the longest drop. At a close the characters are discarded
  // in the device and a break or termination request or a hang-up ends the
  // drop; at an open they are read, a break, framing error or hang-up
  // becomes the pending error, a termination ends the program, and a break
  // request does not cut the drop short.
  Drop dropUntilQuiet(platform::PortClock::time_point lastArrival, bool atOpen);

  ErrorRaise& trap_;
  platform::SerialPort& port_;
  State state_ = State::closed;
  std::array<std::uint8_t, bufferSize> receiveBuffer_{};
  std::size_t oldest_ = 0;
  std::size_t held_ = 0;
  std::uint16_t pendingError_ = 0;
  SerialSettings settings_;
  std::vector<platform::ReceivedCharacter> arrived_;
  // When the last take brought characters (or the link opened).
  platform::PortClock::time_point lastArrival_{};
  bool closedQuiet_ = true;
  // When the port was last closed: from then until the next open the line
  // is not watched. Unset before the first open.
  std::optional<platform::PortClock::time_point> closedAt_;
};

// The open links by link number, and the serial links of the two ports.
// Link numbers are one set for every kind of link; this station provides
// serial links only. The links raise their errors, and end the program on
// a termination request met while waiting, through `trap`; nothing else of
// the station is theirs to reach.
class LinkTable final : public LinkClosing {
 public:
  LinkTable(ErrorRaise& trap, platform::SerialPort& com1, platform::SerialPort& com2);

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength, CallSite site);
  std::string readLink(int linkNumber, int count, CallSite site);
  // Between points, in the trap routine and at the restart: each serial
  // link closes on a quiet line.
  void closeLinks() override;
  // At an end of the program: at once.
  void closeLinksAtEnd() override;

  const SerialLink& serialLink(SerialPortId id) const { return *links_[index(id)]; }

 private:
  struct OpenLink {
    SerialPortId port;
    std::vector<char> recordSpace;
  };

  static std::size_t index(SerialPortId id) { return static_cast<std::size_t>(id); }

  ErrorRaise& trap_;
  std::array<std::unique_ptr<SerialLink>, 2> links_;
  std::map<int, OpenLink> open_;
};

}  // namespace xydist
