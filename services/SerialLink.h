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
// Records are framed by the line's silence. A record begins with the first
// character after the line was quiet (no character for the quiet time, as
// the link's own waits saw it); characters followed by the quiet time before
// the record is whole are a fragment, and what comes with no quiet line
// before it (too soon after a record, or after a line error) is no record
// either. Neither is taken, nor counted in the ring: each is dropped and told
// to the DropNotice, except a record's terminator (up to two characters
// right behind it, or only CR, LF and blanks after it, however late).
//
// Between two points the link closes only on a quiet line, and an open that
// found characters waiting, or follows a close that did not find the line
// quiet, first waits for one: an instrument's trailing CR LF, or a record
// under way, is dropped whole instead of becoming the start of the next
// record. So does an open after the link was closed for longer than a
// character time, and the link's first open: a UART receives nothing while
// its port is closed, so the line may have carried the start of a record
// that nothing kept. A line that is never quiet within the longest drop
// gives the pending error 57 at the next open; its characters are never
// taken.
class SerialLink {
 public:
  static constexpr std::size_t bufferSize = 256;
  // Eighteen ticks of 55 ms: the clock's second.
  static constexpr int absentTicks = 18;

  // Drops are told to `drops`, when given.
  SerialLink(ErrorRaise& trap, platform::SerialPort& port, DropNotice* drops = nullptr)
      : trap_(trap), port_(port), drops_(drops) {}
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
  // pending error 57, and a termination request ends the program. A drop at
  // the last close or at this open that never found the line quiet is the
  // pending error 57 too.
  //
  // A device found absent is watched for about a second (absentTicks clock
  // ticks) and taken the moment it can be opened; a break request ends that
  // wait with 68 at once, a termination request ends the program.
  void prepare(SerialPortId id, std::string_view textAfterDeviceName, CallSite site);
  void markOpen() { state_ = State::open; }

  // One record of exactly `count` characters in arrival order, framed by
  // the line's silence, waiting for those not yet received. Raises the
  // pending error (57, 69) at once; the record under way is then lost, and
  // the next one needs a quiet line first.
  std::string read(int count, CallSite site);

  // Drops the control lines and everything not read, at once: the close at
  // an end of the program. Never fails.
  void close();
  // The close between points: first drops what arrives until the line is
  // quiet, timed from the last character received (see LineTimes), and
  // tells it unless it is the record's terminator; a break or termination
  // request, or a hang-up, ends that wait at once. A line never quiet in
  // that time makes the next open's pending error. Then as close. Never
  // fails.
  void closeQuiet();
  // Whether the last quiet close found the line quiet.
  bool closedQuiet() const { return closedQuiet_; }

  std::uint16_t pendingError() const { return pendingError_; }
  std::size_t held() const { return held_; }
  const SerialSettings& settings() const { return settings_; }

 private:
  enum class State { closed, prepared, open };

  // Where the line stands in its framing.
  enum class Frame {
    quiet,     // the line was quiet: the next character begins a record
    record,    // a record under way, begun on a quiet line
    unframed,  // characters with no quiet line before them: none is taken
  };
  // The characters since the line was last quiet, as they are judged when
  // it is quiet again.
  struct Run {
    std::size_t characters = 0;
    bool blanksOnly = true;      // CR, LF and blanks only
    bool followsRecord = false;  // begun right behind a record
  };

  void reset();
  // Opens the port, waiting for an absent device as described at prepare.
  bool openPort();
  bool requiredLinesUp();
  // Frames what one take of the port brought, for a record of
  // `recordLength`, with the errors the take met; a termination ends the
  // program.
  void takeFramed(const platform::Reception& reception, std::size_t recordLength);
  // One character: its line errors, its place in the run and, in a record,
  // in the ring.
  void frameCharacter(const platform::ReceivedCharacter& received, std::size_t recordLength);
  bool lineFault(const platform::ReceivedCharacter& received) const;
  void store(const platform::ReceivedCharacter& received, bool faulty);
  void joinRun(std::uint8_t code);
  // Whether `code` makes the run behind a record longer than its
  // terminator.
  bool endsTerminator(std::uint8_t code) const;
  // The line was seen quiet during a read: a record under way is a
  // fragment, `taken` loses it, and the run is judged.
  void lineQuiet(std::string& taken);
  // Judges the run that ended (`quietAfter`: on a quiet line) and tells it
  // unless it is a record's terminator; the next run starts empty.
  void endRun(bool quietAfter);
  // The record under way is lost with an error, which tells it: the next
  // record needs a quiet line first.
  void abandonRecord();
  // Lets a held drop row out once it is due.
  void settleRow();

  enum class Drop { quiet, tooLong, ended };
  // Drops what arrives until the line has been quiet since `lastArrival`,
  // for at most the longest drop, and judges it as one run. At a close the
  // characters are read and then discarded in the device (so a sender
  // watching the line sees them go), and a break or termination request or
  // a hang-up ends the drop; at an open they are read, a break, framing
  // error or hang-up becomes the pending error, a termination ends the
  // program, and a break request does not cut the drop short.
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
  DropNotice* drops_;
  Frame frame_ = Frame::unframed;
  Run run_;
  // Characters of the record under way.
  std::size_t recordSoFar_ = 0;
  // The record has all its characters; what came with them in the same
  // take decides whether it is one.
  bool recordWhole_ = false;
  // The last take made the record under way no record.
  bool voided_ = false;
  // When the run, and the record under way, began.
  platform::PortClock::time_point runStart_{};
  platform::PortClock::time_point recordStart_{};
  // The last thing framed was a record, with nothing since but CR, LF and
  // blanks: more of those are its terminator, however late.
  bool afterRecord_ = false;
  // A drop reached its bound on a line that was never quiet: the next open
  // makes it the pending error.
  bool boundMet_ = false;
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
  // The links tell what their framing drops to `drops`, when given.
  LinkTable(ErrorRaise& trap, platform::SerialPort& com1, platform::SerialPort& com2, DropNotice* drops = nullptr);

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
