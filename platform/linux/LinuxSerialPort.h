#pragma once

#include <linux/serial.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/BreakRequest.h"
#include "platform/SerialPort.h"
#include "platform/linux/DeviceWatch.h"
#include "platform/linux/SerialSystem.h"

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

// What ends the port's waits early. -1 and nullptr leave a way out.
struct SerialWakeUps {
  // Readable from the first termination request on: ends every wait.
  int terminationFd = -1;
  // Readable after any handled signal or the break key; drained by the wait
  // that sees it, which then looks at the break request again.
  int wakeFd = -1;
  // Ends the wait for an absent device; a read waits on whatever it says.
  const BreakRequest* breakRequest = nullptr;
};

// A serial port on a Linux terminal device: a UART (/dev/ttyS*), a USB
// adapter or a pseudo-terminal. The terminal's input queue receives while the
// port is open; a take drains it. Waiting blocks in poll on the device and on
// the wake-up descriptors. An absent device is waited for with inotify on the
// folders of its path and a clock tick, never by polling in a loop.
class LinuxSerialPort final : public SerialPort {
 public:
  explicit LinuxSerialPort(std::string path, SerialWakeUps wakeUps = {},
                           SerialSystem& system = SerialSystem::host())
      : path_(std::move(path)), wakeUps_(wakeUps), system_(system) {}
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
  ~LinuxSerialPort() override { close(); }

  bool open() override;
  void close() override;
  void configure(const LineSettings& settings) override;
  void setDtr(bool on) override;
  void setRts(bool on) override;
  ModemLines modemLines() override;
  std::size_t discardInput() override;
  Reception receive(std::vector<ReceivedCharacter>& into, bool wait) override;
  Reception receiveUntil(std::vector<ReceivedCharacter>& into, PortClock::time_point deadline,
                         bool breakEnds) override;
  Reception awaitInput(PortClock::time_point deadline, bool breakEnds) override;
  PortClock::time_point now() override { return PortClock::now(); }
  TickOutcome waitTick() override;
  void watchDevice() override;
  DeviceWait awaitDevice() override;
  void stopWatching() override {
    if (watch_) watch_->unwatch();
    // A wait that ended without the port: the next one looks again at
    // whether the system uses the device.
    if (fd_ < 0) judgeAgain_ = true;
  }

 private:
  void setModemControl(int bits, bool on);
  // Reads everything the terminal holds; notes a hang-up and the line errors
  // the driver only counts.
  void drain(std::vector<ReceivedCharacter>& into, Reception& reception);
  void checkCounters(std::vector<ReceivedCharacter>& into, std::size_t firstNew, Reception& reception);
  bool terminationRequested() const;
  bool breakRequested() const { return wakeUps_.breakRequest != nullptr && wakeUps_.breakRequest->pending(); }
  void drainWake() const;
  // One wait for the port, the termination request and (when wakeFd is not
  // -1) the wake-up; a wake-up is drained. What woke it, for each caller to
  // weigh in its own order.
  struct PortWake {
    bool failed = false;       // poll failed, not for a signal
    bool interrupted = false;  // a signal came; the caller waits again
    bool terminated = false;
    bool readable = false;
    bool hungUp = false;
    bool timedOut = false;
  };
  PortWake waitForPort(int wakeFd, int timeoutMs);

  // The node a path named when it was last judged: a new node (a device
  // plugged in again, a new pseudo-terminal of that number) is judged anew.
  struct Node {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    friend bool operator==(const Node& a, const Node& b) {
      return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
             a.changed.tv_nsec == b.changed.tv_nsec;
    }
  };
  // Whether the system itself uses the device: the station's own terminal,
  // the kernel's console, or some session's controlling terminal. Looked at
  // only for a node not yet judged, or again after a wait that ended
  // without the port.
  bool usedBySystem(const struct stat& node);
  // Whether, run so that exclusive use does not stop it (root), the port
  // finds the device open in another program. Looked at before every open.
  bool openElsewhere(const struct stat& node);
  bool unknownUart(int fd);

  std::string path_;
  SerialWakeUps wakeUps_;
  SerialSystem& system_;
  std::optional<Node> judged_;
  bool judgedInUse_ = false;
  bool judgeAgain_ = false;
  std::optional<bool> passesExclusiveUse_;  // asked at the first open
  // What the judged node refused to tell: kept until the node changes.
  struct NodeRefusals {
    bool noUartType = false;
    bool noCounters = false;
    bool noModemLines = false;
  } node_;
  int fd_ = -1;
  bool foundHeld_ = false;  // the last open met another program's lock
  bool parityChecked_ = false;
  // Learnt at each open: the device has no modem lines (a pseudo-terminal).
  bool noModemLines_ = false;
  // The terminal's modes as read at the open, then as set.
  termios openedMode_{};
  ParmrkDecoder decoder_;
  bool countersKept_ = false;
  serial_icounter_struct counters_{};
  // Made when the device is first found absent, kept for the next time.
  std::unique_ptr<DeviceWatch> watch_;
  std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace xydist::platform
