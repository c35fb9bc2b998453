#include "platform/linux/LinuxSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace xydist::platform {

namespace {

constexpr std::uint8_t markByte = 0377;
constexpr int tickMilliseconds = 55;

// A /dev/ttyS* device whose UART the kernel does not know: the usual state of
// such a device on a machine without that port.
bool unknownUart(int fd, const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real{::realpath(path.c_str(), nullptr), &std::free};
  const std::string name = real ? real.get() : path;
  if (name.rfind("/dev/ttyS", 0) != 0) return false;
  serial_struct serial{};
  return ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN;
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
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock first, so that a port another program holds is left as it is.
  if (!::isatty(fd) || unknownUart(fd, path_) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Keeps other programs from opening the device while the link has it.
  ::ioctl(fd, TIOCEXCL);
  ::tcflush(fd, TCIFLUSH);
  fd_ = fd;
  decoder_.reset();
  countersKept_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
  return true;
}

void LinuxSerialPort::close() {
  if (fd_ < 0) return;
  setModemControl(TIOCM_DTR | TIOCM_RTS, false);
  ::tcflush(fd_, TCIFLUSH);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

void LinuxSerialPort::configure(const LineSettings& settings) {
  termios mode{};
  if (fd_ < 0 || ::tcgetattr(fd_, &mode) != 0) return;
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
  ::tcsetattr(fd_, TCSANOW, &mode);
  parityChecked_ = settings.parity != Parity::none;
}

void LinuxSerialPort::setModemControl(int bits, bool on) {
  // A device without modem-control lines (a pseudo-terminal) refuses with
  // ENOTTY or EINVAL; there is nothing to set then, and a failure of a real
  // port has no remedy here either.
  if (fd_ >= 0) ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LinuxSerialPort::setDtr(bool on) { setModemControl(TIOCM_DTR, on); }
void LinuxSerialPort::setRts(bool on) { setModemControl(TIOCM_RTS, on); }

ModemLines LinuxSerialPort::modemLines() {
  int status = 0;
  if (fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &status) == 0) {
    return {.cts = (status & TIOCM_CTS) != 0, .dsr = (status & TIOCM_DSR) != 0, .dcd = (status & TIOCM_CAR) != 0};
  }
  // A device without modem-status lines has them taken as up.
  const bool noLines = fd_ >= 0 && (errno == ENOTTY || errno == EINVAL);
  return {.cts = noLines, .dsr = noLines, .dcd = noLines};
}

void LinuxSerialPort::discardInput() {
  if (fd_ < 0) return;
  ::tcflush(fd_, TCIFLUSH);
  decoder_.reset();
  if (countersKept_) countersKept_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
}

void LinuxSerialPort::drain(std::vector<ReceivedCharacter>& into, Reception& reception) {
  const std::size_t firstNew = into.size();
  std::array<std::uint8_t, 4096> bytes{};
  // Bounded, so that a line faster than this loop cannot hold it for ever.
  for (int chunk = 0; chunk < 64; ++chunk) {
    const ssize_t got = ::read(fd_, bytes.data(), bytes.size());
    if (got > 0) {
      decoder_.decode(std::span{bytes.data(), static_cast<std::size_t>(got)}, parityChecked_, into);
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
  if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) {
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
  if (wakeFd_ < 0) return false;
  pollfd wake{.fd = wakeFd_, .events = POLLIN, .revents = 0};
  return ::poll(&wake, 1, 0) > 0 && (wake.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

Reception LinuxSerialPort::receive(std::vector<ReceivedCharacter>& into, bool wait) {
  Reception reception;
  if (fd_ < 0) {
    reception.hungUp = true;
    return reception;
  }
  for (;;) {
    const std::size_t before = into.size();
    drain(into, reception);
    if (!wait || reception.hungUp || reception.overrun || into.size() > before) return reception;

    std::array<pollfd, 2> fds{pollfd{.fd = fd_, .events = POLLIN, .revents = 0},
                              pollfd{.fd = wakeFd_, .events = POLLIN, .revents = 0}};
    const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, -1) < 0) {
      // A signal: its handler makes the wake-up descriptor readable when it
      // asks for the end, which the next round sees.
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

TickOutcome LinuxSerialPort::waitTick() {
  pollfd wake{.fd = wakeFd_, .events = POLLIN, .revents = 0};
  ::poll(&wake, wakeFd_ >= 0 ? 1 : 0, tickMilliseconds);
  return terminationRequested() ? TickOutcome::terminated : TickOutcome::elapsed;
}

}  // namespace xydist::platform
