/*
 * Opens a pseudo-terminal pair, sets it up once, and then turns what the kernel reports on it into
 * the events a sender waits for. Characters written to the master queue on the slave until the
 * station reads them, and the held slave descriptor lets unread() look at that queue without
 * consuming it. Discards come back as packet-mode status bytes on the master, which takeReports()
 * drains for wait(). A discard is reported once, so whoever calls wait() has to act on it then.
 */
#include "tools/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace xydist::instrument {

namespace {

// Reads errno, so it must come directly after the call that failed.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The whole seconds are split off first because tv_nsec must stay below one second: 1,500,000 us
// becomes 1 s and 500,000,000 ns.
timespec toTimespec(std::chrono::microseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds);
  return {.tv_sec = static_cast<std::time_t>(seconds.count()), .tv_nsec = static_cast<long>(rest.count())};
}

}  // namespace

PseudoTerminal::PseudoTerminal(int stopFd) : stopFd_(stopFd) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("pseudo-terminal");
  try {
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("pseudo-terminal");
    const char* name = ::ptsname(master_);
    if (name == nullptr) fail("pseudo-terminal name");
    // Copied at once, as ptsname may reuse its buffer on a later call.
    stationSide_ = name;
    held_ = ::open(stationSide_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_ < 0) fail("open of the station's side");
    termios modes{};
    if (::tcgetattr(held_, &modes) != 0) fail("terminal modes");
    ::cfmakeraw(&modes);
    // Without raw mode the terminal would hold input back until a line end, echo it, and translate
    // CR.
    if (::tcsetattr(held_, TCSANOW, &modes) != 0) fail("terminal modes");
    int on = 1;
    if (::ioctl(master_, TIOCPKT, &on) != 0) fail("packet mode");
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("non-blocking mode");
    // Needs the non-blocking mode set just above, since it reads until nothing is left.
    takeReports();
  } catch (...) {
    // The destructor does not run when a constructor throws, so both descriptors are closed here.
    if (held_ >= 0) ::close(held_);
    ::close(master_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() {
  ::close(held_);
  ::close(master_);
}

void PseudoTerminal::send(std::string_view characters) {
  while (!characters.empty()) {
    const ssize_t n = ::write(master_, characters.data(), characters.size());
    if (n > 0) {
      // A write may take only part of the text; the loop goes on with the remainder.
      characters.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd room{.fd = master_, .events = POLLOUT, .revents = 0};
      ::poll(&room, 1, -1);
      continue;
    }
    fail("write to the station's side");
  }
}

bool PseudoTerminal::unread() {
  // poll on the held side first moves what is still on its way into the
  // station's input queue, so the answer includes what was just sent.
  pollfd queue{.fd = held_, .events = POLLIN, .revents = 0};
  return ::poll(&queue, 1, 0) > 0 && (queue.revents & POLLIN) != 0;
}

bool PseudoTerminal::takeReports() {
  bool discarded = false;
  std::array<unsigned char, 512> packet{};
  for (;;) {
    const ssize_t n = ::read(master_, packet.data(), packet.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return discarded;
    // A packet starting with a non-zero byte is a report; else it carries
    // what the station wrote, which the instrument drops.
    if (packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD) != 0) discarded = true;
  }
}

bool PseudoTerminal::stopRequested() const {
  pollfd stop{.fd = stopFd_, .events = POLLIN, .revents = 0};
  return ::poll(&stop, 1, 0) > 0;
}

std::chrono::microseconds PseudoTerminal::clock() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// A stop wins over a discard, and a discard over the elapsed time. Both are looked at before the
// time, so a timeout of 0 still reports them.
LineEvent PseudoTerminal::wait(std::chrono::microseconds timeout) {
  const auto due = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopRequested()) return LineEvent::stopped;
    if (takeReports()) return LineEvent::discarded;
    // Recomputed each round, so station output or a signal that wakes the poll does not lengthen
    // the wait.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineEvent::elapsed;
    std::array<pollfd, 2> fds{pollfd{.fd = master_, .events = POLLIN, .revents = 0},
                              pollfd{.fd = stopFd_, .events = POLLIN, .revents = 0}};
    const timespec limit = toTimespec(left);
    // ppoll rather than poll, whose whole milliseconds could not express a character time such as
    // 87 us.
    if (::ppoll(fds.data(), fds.size(), &limit, nullptr) < 0 && errno != EINTR) fail("poll");
  }
}

}  // namespace xydist::instrument
