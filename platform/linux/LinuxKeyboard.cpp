#include "platform/linux/LinuxKeyboard.h"

#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace xydist::platform {

namespace {

void signalFd(int fd) {
  const std::uint64_t one = 1;
  // A full counter already wakes every poll.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void drainFd(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

bool readable(int fd) {
  pollfd probe = {fd, POLLIN, 0};
  return poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0;
}

}  // namespace

TerminalKeys terminalKeysOf(const TerminalDisplay& display, const TerminalModes& modes) {
  return {display.leftArrowKey(), display.backspaceKey(), modes.saved().c_cc[VERASE]};
}

LinuxKeyboard::LinuxKeyboard(int fd, BreakRequest& breakRequest, SignalEvents& events, TerminalKeys terminal,
                             std::string_view typedAhead, std::chrono::milliseconds escapeWait)
    : fd_(fd),
      breakRequest_(breakRequest),
      events_(events),
      escapeWait_(escapeWait),
      decoder_(std::move(terminal)) {
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  keysFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0 || keysFd_ < 0) {
    const int error = errno;
    if (stopFd_ >= 0) close(stopFd_);
    if (keysFd_ >= 0) close(keysFd_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  queue(decoder_.feed(typedAhead));
  if (decoder_.pending()) pendingSince_ = Clock::now();

  // The reader starts with every signal blocked, so the handlers run on the
  // program's own thread; all but the faults, which the kernel would turn
  // into an end without any handler (and the terminal left raw) when the
  // reader itself made one while they were blocked.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, fault);
  // A read from the background must stop the program (SIGTTIN, which
  // SignalEvents turns into a stop), not fail as a hang-up would.
  sigdelset(&all, SIGTTIN);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    reader_ = std::thread([this] { readTerminal(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(stopFd_);
    close(keysFd_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LinuxKeyboard::~LinuxKeyboard() {
  signalFd(stopFd_);
  reader_.join();
  close(stopFd_);
  close(keysFd_);
}

std::optional<Key> LinuxKeyboard::takeKey() {
  const std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

KeyWait LinuxKeyboard::waitForKey() {
  for (;;) {
    // A termination also sets the break request; it is the stronger of the
    // two. A terminal that hung up is a termination.
    if (events_.terminationRequested()) return KeyWait::terminationRequested;
    if (breakRequest_.pending()) return KeyWait::breakRequested;
    {
      const std::lock_guard lock(mutex_);
      if (!keys_.empty()) return KeyWait::keyWaiting;
    }
    // Both fds are written after what they announce is in place, so a key or
    // request that comes after the checks above ends this poll.
    pollfd fds[2] = {{events_.wakeFd(), POLLIN, 0}, {keysFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR: a signal, checked above
    if (fds[0].revents & POLLIN) events_.drainWake();
    if (fds[1].revents & POLLIN) drainFd(keysFd_);
  }
}

void LinuxKeyboard::discardKeys() {
  // Under the lock the reader reads nothing, so no byte read before the
  // flush is queued after it.
  const std::lock_guard lock(mutex_);
  keys_.clear();
  decoder_.reset();
  // From the background (an end that came with a shell's continue) the
  // terminal's input is the shell's, and touching it would have the kernel
  // stop the program (SIGTTOU) instead of letting it end.
  const pid_t foreground = tcgetpgrp(fd_);
  if (foreground < 0 || foreground == getpgrp()) tcflush(fd_, TCIFLUSH);
}

void LinuxKeyboard::readTerminal() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, pauseLeft());
    if (ready < 0) {
      if (errno == EINTR) continue;
      events_.requestTermination();
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) {
      if (!readAvailable()) return;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      events_.requestTermination();
      return;
    } else if (ready == 0) {
      expireIfDue();
    }
  }
}

bool LinuxKeyboard::readAvailable() {
  unsigned char buffer[256];
  KeyDecoder::Decoded decoded;
  {
    const std::lock_guard lock(mutex_);
    // A discard may have flushed the bytes since the poll; a read then would
    // block with the lock held.
    if (!readable(fd_)) return true;
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      events_.requestTermination();
      return false;
    }
    if (got < 0) return true;
    decoded = decoder_.feed(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got)));
    queue(decoded.keys);
    if (decoder_.pending()) pendingSince_ = Clock::now();
  }
  if (!decoded.keys.empty()) signalFd(keysFd_);
  if (decoded.breakKey) {
    breakRequest_.request();
    events_.wake();
  }
  return true;
}

void LinuxKeyboard::expireIfDue() {
  std::vector<Key> keys;
  {
    const std::lock_guard lock(mutex_);
    if (!decoder_.pending() || Clock::now() - pendingSince_ < escapeWait_) return;
    keys = decoder_.expire();
    queue(keys);
  }
  // The pause after an Enter ends without a key.
  if (!keys.empty()) signalFd(keysFd_);
}

void LinuxKeyboard::queue(const KeyDecoder::Decoded& decoded) {
  queue(decoded.keys);
  if (decoded.breakKey) breakRequest_.request();
}

void LinuxKeyboard::queue(const std::vector<Key>& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }

int LinuxKeyboard::pauseLeft() {
  const std::lock_guard lock(mutex_);
  if (!decoder_.pending()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(pendingSince_ + escapeWait_ - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace xydist::platform
