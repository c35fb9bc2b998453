#include "platform/linux/LinuxSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/linux/KernelLocks.h"
#include "platform/linux/TerminalJudgement.h"

namespace xydist::platform {

namespace {

constexpr std::uint8_t markByte = 0377;
constexpr std::chrono::milliseconds tick{55};

// A request the device does not know (a pseudo-terminal asked for its UART
// or its line counters): it will not know it at the next open either.
bool refusedAsUnknown() { return errno == ENOTTY || errno == EINVAL; }

// Whether the kernel lists a lock on the device node. The port has no
// descriptor of its own while it opens, so every lock there is another's: of
// another program, or of another descriptor in this one, either of which the
// port's own lock would meet.
bool heldElsewhere(SerialSystem& system, const struct stat& node) {
  const std::vector<HeldLock> locks = parseLocks(system.kernelLocks());
  return std::any_of(locks.begin(), locks.end(), [&](const HeldLock& lock) {
    return lock.on(major(node.st_dev), minor(node.st_dev), node.st_ino);
  });
}

bool speedConstant(int speed, speed_t& constant) {
  struct Rate {
    int baud;
    speed_t constant;
  };
  constexpr std::array rates{Rate{50, B50},       Rate{75, B75},       Rate{110, B110},     Rate{134, B134},
                             Rate{150, B150},     Rate{200, B200},     Rate{300, B300},     Rate{600, B600},
                             Rate{1200, B1200},   Rate{1800, B1800},   Rate{2400, B2400},   Rate{4800, B4800},
                             Rate{9600, B9600},   Rate{19200, B19200}, Rate{38400, B38400}, Rate{57600, B57600},
                             Rate{115200, B115200}};
  for (const Rate& rate : rates) {
    if (rate.baud == speed) {
      constant = rate.constant;
      return true;
    }
  }
  return false;
}

tcflag_t sizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

tcflag_t parityFlags(Parity parity) {
  switch (parity) {
    case Parity::none: return 0;
    case Parity::even: return PARENB;
    case Parity::odd: return PARENB | PARODD;
    case Parity::mark: return PARENB | CMSPAR | PARODD;
    case Parity::space: return PARENB | CMSPAR;
  }
  return 0;
}

// Whether two sets of terminal modes program the device alike.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

}  // namespace

void ParmrkDecoder::decode(std::span<const std::uint8_t> bytes, bool parityChecked,
                           std::vector<ReceivedCharacter>& into) {
  for (const std::uint8_t byte : bytes) {
    switch (state_) {
      case State::plain:
        if (byte == markByte) {
          state_ = State::markStart;
        } else {
          into.push_back({.code = byte});
        }
        break;
      case State::markStart:
        if (byte == 0) {
          state_ = State::marked;
        } else {
          // "\377 \377" is the doubled 255; any other follower cannot come
          // from the terminal, so the 255 counts as itself.
          into.push_back({.code = markByte});
          state_ = State::plain;
          if (byte != markByte) into.push_back({.code = byte});
        }
        break;
      case State::marked:
        if (byte == 0) {
          into.push_back({.code = 0, .breakSignal = true});
        } else {
          into.push_back({.code = byte, .framingError = !parityChecked, .parityError = parityChecked});
        }
        state_ = State::plain;
        break;
    }
  }
}

bool LinuxSerialPort::open() {
  if (fd_ >= 0) return true;
  // Every open of a serial port raises DTR and RTS, even one that another
  // program has open. Once the port was found held, it is judged by the
  // kernel's list of locks without an open until that lock is gone, so that
  // its lines stay as that program set them while the absent-port wait tries
  // again every tick. The list is not read otherwise: reading it takes a lock
  // of the whole system's file locks and can wait for milliseconds.
  struct stat node {};
  if (system_.stat(path_.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  if (usedBySystem(node)) return false;
  if (foundHeld_ && heldElsewhere(system_, node)) return false;
  if (openElsewhere(node)) return false;
  const int fd = system_.open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock settles a race with a program that took the port since the look.
  foundHeld_ = system_.flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (foundHeld_) {
    system_.close(fd);
    return false;
  }
  // The kernel's serial core raised DTR and RTS at this open (unless the
  // port's stored speed is B0): both drop at once, and the link raises what
  // its settings want.
  // A device that refuses it has no modem lines (a pseudo-terminal): none
  // is asked for again while it is open, nor at its next opens.
  if (!node_.noModemLines) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    node_.noModemLines = system_.ioctl(fd, TIOCMBIC, &lines) != 0 && refusedAsUnknown();
  }
  noModemLines_ = node_.noModemLines;
  if (system_.tcgetattr(fd, &openedMode_) != 0 || unknownUart(fd)) {
    system_.close(fd);
    return false;
  }
  // Keeps other programs from opening the device while the link has it.
  // What waits in the device is left to the link's discard, which tells
  // whether there was any.
  system_.ioctl(fd, TIOCEXCL, nullptr);
  fd_ = fd;
  decoder_.reset();
  countersKept_ = !node_.noCounters && system_.ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
  if (!countersKept_ && !node_.noCounters) node_.noCounters = refusedAsUnknown();
  return true;
}

// A /dev/ttyS* device whose UART the kernel does not know: the usual state of
// such a device on a machine without that port.
// The type is asked first: a pseudo-terminal or a known UART settles it in
// one call (a device that has no UART type is not asked again), and only an
// unknown type needs the device's real name, which takes a readlink for
// every part of the path.
bool LinuxSerialPort::unknownUart(int fd) {
  if (node_.noUartType) return false;
  serial_struct serial{};
  if (system_.ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    node_.noUartType = refusedAsUnknown();
    return false;
  }
  if (serial.type != PORT_UNKNOWN) return false;
  const std::unique_ptr<char, decltype(&std::free)> real{::realpath(path_.c_str(), nullptr), &std::free};
  const std::string name = real ? real.get() : path_;
  return name.rfind("/dev/ttyS", 0) == 0;
}

bool LinuxSerialPort::usedBySystem(const struct stat& node) {
  const Node now{node.st_rdev, node.st_ino, node.st_ctim};
  if (judged_ != now) node_ = {};
  if (judgeAgain_ || judged_ != now) {
    judged_ = now;
    judgeAgain_ = false;
    // The station's own terminal, the console, or a terminal that is some
    // session's controlling terminal in this devpts instance (a shell's tab
    // that got the number of an instrument's pseudo-terminal gone away); the
    // same number in a container's instance is another terminal.
    const TerminalUse use = judgeTerminalUse(system_, {node.st_rdev, node.st_dev});
    judgedInUse_ = use.ownTerminal || use.console || use.controllingAlias || !use.sessions.empty() ||
                   !use.doubtfulSessions.empty();
  }
  return judgedInUse_;
}

// The kernel refuses every other open of a port held for exclusive use, but
// not root's, and an open that succeeds raises DTR and RTS under the
// program that holds it. Whoever the kernel lets past looks at every
// process's descriptors before each open instead: a port another program
// has open is not opened, nor one where some process cannot be looked at.
bool LinuxSerialPort::openElsewhere(const struct stat& node) {
  if (!passesExclusiveUse_) passesExclusiveUse_ = system_.passesExclusiveUse();
  if (!*passesExclusiveUse_) return false;
  const OtherOpeners others = otherOpeners(system_, {node.st_rdev, node.st_dev});
  return !others.allSeen || !others.pids.empty();
}

void LinuxSerialPort::close() {
  if (fd_ < 0) return;
  // What was not read is the link's to drop (its close waits for a quiet
  // line and discards what comes); the next open discards what waits.
  setModemControl(TIOCM_DTR | TIOCM_RTS, false);
  system_.ioctl(fd_, TIOCNXCL, nullptr);
  system_.close(fd_);
  fd_ = -1;
}

void LinuxSerialPort::configure(const LineSettings& settings) {
  if (fd_ < 0) return;
  // From the modes the open read; the port has changed none of them since.
  termios mode = openedMode_;
  ::cfmakeraw(&mode);
  // Breaks, framing and parity errors are marked in the input rather than
  // dropped or turned into signals; no character means anything.
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                         IXANY | IMAXBEL);
  mode.c_iflag |= INPCK | PARMRK;
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  mode.c_cflag |= CLOCAL | CREAD | sizeFlag(settings.dataBits) | parityFlags(settings.parity);
  if (settings.stopBits == 2) mode.c_cflag |= CSTOPB;
  // One byte satisfies a read; with O_NONBLOCK an empty queue gives EAGAIN,
  // so a read of 0 bytes can only mean a hang-up.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  speed_t speed{};
  if (speedConstant(settings.speed, speed)) {
    ::cfsetispeed(&mode, speed);
    ::cfsetospeed(&mode, speed);
  }
  // A device that kept the modes the link set at its last open (a port's
  // modes outlive its close) has them already: setting them again would
  // change nothing. A speed that leaves B0 makes the serial core raise DTR
  // and RTS: the link's next call sets them as its settings want.
  if (sameModes(mode, openedMode_)) return;
  if (system_.tcsetattr(fd_, TCSANOW, &mode) == 0) openedMode_ = mode;
  parityChecked_ = settings.parity != Parity::none;
}

void LinuxSerialPort::setModemControl(int bits, bool on) {
  // A device without modem-control lines (a pseudo-terminal) refuses with
  // ENOTTY or EINVAL; there is nothing to set then, and a failure of a real
  // port has no remedy here either.
  if (fd_ >= 0 && !noModemLines_) system_.ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LinuxSerialPort::setDtr(bool on) { setModemControl(TIOCM_DTR, on); }
void LinuxSerialPort::setRts(bool on) { setModemControl(TIOCM_RTS, on); }

ModemLines LinuxSerialPort::modemLines() {
  if (fd_ >= 0 && noModemLines_) return {.cts = true, .dsr = true, .dcd = true};
  int status = 0;
  if (fd_ >= 0 && system_.ioctl(fd_, TIOCMGET, &status) == 0) {
    return {.cts = (status & TIOCM_CTS) != 0, .dsr = (status & TIOCM_DSR) != 0, .dcd = (status & TIOCM_CAR) != 0};
  }
  // A device without modem-status lines has them taken as up.
  const bool noLines = fd_ >= 0 && (errno == ENOTTY || errno == EINVAL);
  return {.cts = noLines, .dsr = noLines, .dcd = noLines};
}

std::size_t LinuxSerialPort::discardInput() {
  if (fd_ < 0) return 0;
  int waiting = 0;
  // A device that cannot tell counts as holding something.
  const std::size_t any = system_.ioctl(fd_, TIOCINQ, &waiting) != 0 ? 1 : static_cast<std::size_t>(std::max(waiting, 0));
  system_.tcflush(fd_, TCIFLUSH);
  decoder_.reset();
  if (countersKept_) countersKept_ = system_.ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
  return any;
}

void LinuxSerialPort::drain(std::vector<ReceivedCharacter>& into, Reception& reception) {
  const std::size_t firstNew = into.size();
  std::array<std::uint8_t, 4096> bytes{};
  // Bounded, so that a line faster than this loop cannot hold it for ever.
  for (int chunk = 0; chunk < 64; ++chunk) {
    const ssize_t got = system_.read(fd_, bytes.data(), bytes.size());
    if (got > 0) {
      decoder_.decode(std::span{bytes.data(), static_cast<std::size_t>(got)}, parityChecked_, into);
      // Less than asked for: the terminal held no more (what comes later is
      // for the next take), so no read that finds nothing follows.
      if (static_cast<std::size_t>(got) < bytes.size()) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of file or EIO: the device hung up.
    reception.hungUp = true;
    break;
  }
  checkCounters(into, firstNew, reception);
}

void LinuxSerialPort::checkCounters(std::vector<ReceivedCharacter>& into, std::size_t firstNew,
                                    Reception& reception) {
  if (!countersKept_) return;
  serial_icounter_struct now{};
  if (system_.ioctl(fd_, TIOCGICOUNT, &now) != 0) {
    countersKept_ = false;
    return;
  }
  if (now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun) reception.overrun = true;
  // The marks in the input look alike for both; where only the frame
  // counter moved, the marked characters had framing errors, not parity
  // errors.
  if (now.frame != counters_.frame && now.parity == counters_.parity) {
    for (std::size_t i = firstNew; i < into.size(); ++i) {
      if (into[i].parityError) {
        into[i].framingError = true;
        into[i].parityError = false;
      }
    }
  }
  counters_ = now;
}

bool LinuxSerialPort::terminationRequested() const {
  if (wakeUps_.terminationFd < 0) return false;
  pollfd termination{.fd = wakeUps_.terminationFd, .events = POLLIN, .revents = 0};
  return system_.poll(&termination, 1, 0) > 0 && (termination.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void LinuxSerialPort::drainWake() const {
  // Non-blocking: the keyboard's reader may have drained it already.
  std::array<char, 64> ignored{};
  while (system_.read(wakeUps_.wakeFd, ignored.data(), ignored.size()) > 0) {
  }
}

Reception LinuxSerialPort::receive(std::vector<ReceivedCharacter>& into, bool wait) {
  Reception reception;
  if (fd_ < 0) {
    reception.hungUp = true;
    return reception;
  }
  const int terminationFd = wakeUps_.terminationFd;
  // A take that may wait begins with the wait, which ends at once when
  // something is there: no read that finds nothing first.
  bool look = !wait;
  const std::size_t before = into.size();
  for (;;) {
    if (look) {
      drain(into, reception);
      if (!wait || reception.hungUp || reception.overrun || into.size() > before) return reception;
    }
    look = true;

    std::array<pollfd, 2> fds{pollfd{.fd = fd_, .events = POLLIN, .revents = 0},
                              pollfd{.fd = terminationFd, .events = POLLIN, .revents = 0}};
    const nfds_t count = terminationFd >= 0 ? 2 : 1;
    if (system_.poll(fds.data(), count, -1) < 0) {
      // A signal: its handler makes the termination descriptor readable when
      // it asks for the end, which the next round sees.
      if (errno == EINTR) continue;
      reception.hungUp = true;
      return reception;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      reception.terminated = true;
      return reception;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      drain(into, reception);
      if (into.size() == before) reception.hungUp = true;
      return reception;
    }
  }
}

Reception LinuxSerialPort::receiveUntil(std::vector<ReceivedCharacter>& into, PortClock::time_point deadline,
                                        bool breakEnds) {
  Reception reception;
  if (fd_ < 0) {
    reception.hungUp = true;
    return reception;
  }
  const int wakeFd = breakEnds ? wakeUps_.wakeFd : -1;
  for (;;) {
    const std::size_t before = into.size();
    drain(into, reception);
    if (reception.hungUp || reception.overrun || into.size() > before) return reception;
    if (breakEnds && breakRequested()) {
      reception.breakRequested = true;
      return reception;
    }
    // Rounded up, so that the wait never ends just before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PortClock::now());
    if (left.count() <= 0) return reception;

    const PortWake wake = waitForPort(wakeFd, static_cast<int>(left.count()));
    if (wake.interrupted) continue;
    if (wake.failed) {
      reception.hungUp = true;
      return reception;
    }
    if (wake.terminated) {
      reception.terminated = true;
      return reception;
    }
    if (wake.hungUp) {
      drain(into, reception);
      if (into.size() == before) reception.hungUp = true;
      return reception;
    }
  }
}

Reception LinuxSerialPort::awaitInput(PortClock::time_point deadline, bool breakEnds) {
  Reception reception;
  if (fd_ < 0) {
    reception.hungUp = true;
    return reception;
  }
  const int wakeFd = breakEnds ? wakeUps_.wakeFd : -1;
  for (;;) {
    if (breakEnds && breakRequested()) {
      reception.breakRequested = true;
      return reception;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PortClock::now());
    const PortWake wake = waitForPort(wakeFd, static_cast<int>(std::max<long>(left.count(), 0)));
    if (wake.interrupted) continue;
    if (wake.failed) {
      reception.hungUp = true;
      return reception;
    }
    if (wake.terminated) {
      reception.terminated = true;
      return reception;
    }
    if (wake.readable) {
      reception.waiting = true;
      return reception;
    }
    if (wake.hungUp) {
      reception.hungUp = true;
      return reception;
    }
    if (wake.timedOut) return reception;
  }
}

LinuxSerialPort::PortWake LinuxSerialPort::waitForPort(int wakeFd, int timeoutMs) {
  std::array<pollfd, 3> fds{pollfd{.fd = fd_, .events = POLLIN, .revents = 0},
                            pollfd{.fd = wakeUps_.terminationFd, .events = POLLIN, .revents = 0},
                            pollfd{.fd = wakeFd, .events = POLLIN, .revents = 0}};
  PortWake wake;
  // poll passes over the descriptors that are -1.
  const int ready = system_.poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0) {
    (errno == EINTR ? wake.interrupted : wake.failed) = true;
    return wake;
  }
  if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    wake.terminated = true;
    return wake;
  }
  if ((fds[2].revents & POLLIN) != 0) drainWake();
  wake.readable = (fds[0].revents & POLLIN) != 0;
  wake.hungUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  wake.timedOut = ready == 0;
  return wake;
}

TickOutcome LinuxSerialPort::waitTick() {
  pollfd termination{.fd = wakeUps_.terminationFd, .events = POLLIN, .revents = 0};
  system_.poll(&termination, wakeUps_.terminationFd >= 0 ? 1 : 0, static_cast<int>(tick.count()));
  return terminationRequested() ? TickOutcome::terminated : TickOutcome::elapsed;
}

void LinuxSerialPort::watchDevice() {
  if (watch_) {
    watch_->watchPath();
  } else {
    watch_ = std::make_unique<DeviceWatch>(path_);
  }
  nextTick_ = std::chrono::steady_clock::now() + tick;
}

DeviceWait LinuxSerialPort::awaitDevice() {
  using std::chrono::steady_clock;
  if (!watch_) watchDevice();
  for (;;) {
    // A request made before the wait, or woken for in the last round, ends it.
    if (terminationRequested()) return DeviceWait::terminated;
    if (breakRequested()) return DeviceWait::breakRequested;
    // Rounded up, so that the wait never ends just before its tick.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - steady_clock::now());
    const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));

    std::array<pollfd, 3> fds{pollfd{.fd = watch_->fd(), .events = POLLIN, .revents = 0},
                              pollfd{.fd = wakeUps_.wakeFd, .events = POLLIN, .revents = 0},
                              pollfd{.fd = wakeUps_.terminationFd, .events = POLLIN, .revents = 0}};
    // poll passes over the descriptors that are -1.
    if (system_.poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      // The descriptors cannot be waited on: the tick comes by the clock alone.
      system_.poll(nullptr, 0, timeout);
    }
    if ((fds[1].revents & POLLIN) != 0) drainWake();
    // A change already seen comes before a tick that is due.
    if ((fds[0].revents & POLLIN) != 0 && watch_->changed()) return DeviceWait::changed;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= nextTick_) {
      // The ticks keep their pace whatever woke the wait between them; after
      // a long stall (a suspended machine) they start again from now.
      nextTick_ += tick;
      if (nextTick_ <= now) nextTick_ = now + tick;
      return DeviceWait::tick;
    }
  }
}

}  // namespace xydist::platform
