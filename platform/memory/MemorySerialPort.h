#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"

namespace xydist::platform {

// A serial port for tests. The test delivers characters and line errors as
// the line would, sets the modem-status lines and the port's presence, and
// observes DTR, RTS, the line settings and the clock ticks. Characters that
// arrive while the port is closed are lost, as on a real line, unless the
// device keeps them (a pseudo-terminal that the instrument holds open).
//
// The port keeps its own clock, which moves only when a wait passes time:
// what the test scheduled on the line (at(), sendPaced()) happens when the
// clock reaches it. A wait without a time limit runs the next cue the test
// queued (what arrives while the link waits), or else moves the clock on to
// the next thing scheduled; with neither it fails the test by throwing,
// since it would never end. A wait with a limit moves the clock to the next
// thing scheduled or to its limit, whichever comes first. A clock tick is
// 55 ms of the clock. A wait for an absent device runs its own next cue, if
// any, and then ends with what the test asked for: a termination, a break, a
// change on the device's path, or else the next clock tick.
class MemorySerialPort : public SerialPort {
 public:
  struct NothingToCome {};

  // The test's side of the line.
  void setPresent(bool present) { present_ = present; }
  void setModemLines(ModemLines lines) { lines_ = lines; }
  void arrive(std::string_view characters);
  void arrive(const ReceivedCharacter& character);
  void arriveOverrun() { overrun_ = true; }
  void hangUp() { hungUp_ = true; }
  void requestTermination() { terminationRequested_ = true; }
  void requestBreak() { breakRequested_ = true; }
  // Something on the device's path changed, as inotify would tell.
  void changeDevicePath() { pathChanged_ = true; }
  // Runs when a wait for the absent device begins.
  void onDeviceWait(std::function<void()> cue) { deviceWaitCues_.push_back(std::move(cue)); }
  // Runs when a take waits and nothing has arrived.
  void onWait(std::function<void()> cue) { waitCues_.push_back(std::move(cue)); }
  // Runs at every clock tick with the number of ticks so far.
  void onTick(std::function<void(int)> cue) { tickCue_ = std::move(cue); }
  // Characters sent while the port is closed wait for its next open.
  void keepWhileClosed(bool keep) { keepWhileClosed_ = keep; }

  // The line in time: `what` happens `after` from now on the port's clock;
  // the characters follow one another `characterTime` apart, the first one
  // `characterTime` from now (the time its bits take).
  void at(PortClock::duration after, std::function<void()> what);
  void sendPaced(std::string_view characters, PortClock::duration characterTime);
  // Time passes with nothing waited for: the station writes its lines.
  void advance(PortClock::duration time);
  // Since the port was made.
  PortClock::duration elapsed() const { return now_ - PortClock::time_point{}; }

  // What the link did to the port.
  bool isOpen() const { return open_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  int opens() const { return opens_; }
  int openAttempts() const { return openAttempts_; }
  int deviceWaits() const { return deviceWaits_; }
  int watchStarts() const { return watchStarts_; }
  bool watching() const { return watching_; }
  int ticks() const { return ticks_; }
  int modemTests() const { return modemTests_; }
  int waits() const { return waits_; }
  int timedWaits() const { return timedWaits_; }
  int discards() const { return discards_; }
  const LineSettings& lineSettings() const { return settings_; }
  std::size_t waiting() const { return received_.size(); }

  bool open() override;
  void close() override;
  void configure(const LineSettings& settings) override { settings_ = settings; }
  void setDtr(bool on) override { dtr_ = on; }
  void setRts(bool on) override { rts_ = on; }
  ModemLines modemLines() override;
  std::size_t discardInput() override;
  Reception receive(std::vector<ReceivedCharacter>& into, bool wait) override;
  Reception receiveUntil(std::vector<ReceivedCharacter>& into, PortClock::time_point deadline,
                         bool breakEnds) override;
  Reception awaitInput(PortClock::time_point deadline, bool breakEnds) override;
  PortClock::time_point now() override { return now_; }
  TickOutcome waitTick() override;
  void watchDevice() override {
    watching_ = true;
    ++watchStarts_;
  }
  DeviceWait awaitDevice() override;
  void stopWatching() override { watching_ = false; }

 private:
  // Moves the clock to `time`, doing on the way what was scheduled.
  void runUntil(PortClock::time_point time);
  Reception take(std::vector<ReceivedCharacter>& into);
  bool nothingToTake() const { return received_.empty() && !overrun_ && !hungUp_; }

  bool present_ = true;
  bool keepWhileClosed_ = false;
  bool open_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool overrun_ = false;
  bool hungUp_ = false;
  bool terminationRequested_ = false;
  bool breakRequested_ = false;
  bool pathChanged_ = false;
  bool watching_ = false;
  int opens_ = 0;
  int openAttempts_ = 0;
  int deviceWaits_ = 0;
  int watchStarts_ = 0;
  int ticks_ = 0;
  int modemTests_ = 0;
  int waits_ = 0;
  int timedWaits_ = 0;
  int discards_ = 0;
  PortClock::time_point now_{};
  // By time, in the order scheduled within one time.
  std::multimap<PortClock::time_point, std::function<void()>> scheduled_;
  ModemLines lines_;
  LineSettings settings_;
  std::deque<ReceivedCharacter> received_;
  std::deque<std::function<void()>> waitCues_;
  std::function<void(int)> tickCue_;
  std::deque<std::function<void()>> deviceWaitCues_;
};

}  // namespace xydist::platform
