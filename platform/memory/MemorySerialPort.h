#pragma once

#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"

namespace xydist::platform {

// A serial port for tests. The test delivers characters and line errors as
// the line would, sets the modem-status lines and the port's presence, and
// observes DTR, RTS, the line settings and the clock ticks. Characters that
// arrive while the port is closed are lost, as on a real line.
//
// A wait for input runs the next cue the test queued (what arrives while the
// link waits); a wait with no cue left fails the test by throwing, since it
// would never end. A wait for an absent device runs its own next cue, if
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
  const LineSettings& lineSettings() const { return settings_; }
  std::size_t waiting() const { return received_.size(); }

  bool open() override;
  void close() override;
  void configure(const LineSettings& settings) override { settings_ = settings; }
  void setDtr(bool on) override { dtr_ = on; }
  void setRts(bool on) override { rts_ = on; }
  ModemLines modemLines() override;
  void discardInput() override { received_.clear(); }
  Reception receive(std::vector<ReceivedCharacter>& into, bool wait) override;
  TickOutcome waitTick() override;
  void watchDevice() override {
    watching_ = true;
    ++watchStarts_;
  }
  DeviceWait awaitDevice() override;
  void stopWatching() override { watching_ = false; }

 private:
  bool present_ = true;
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
  ModemLines lines_;
  LineSettings settings_;
  std::deque<ReceivedCharacter> received_;
  std::deque<std::function<void()>> waitCues_;
  std::function<void(int)> tickCue_;
  std::deque<std::function<void()>> deviceWaitCues_;
};

}  // namespace xydist::platform
