#include "platform/linux/TerminalModes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace xydist::platform {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr cc_t breakCharacter = 0x1c;  // Ctrl+backslash

// What the crash handler needs, prepared beforehand: it may only make
// async-signal-safe calls.
struct CrashRestore {
  int terminalFd = -1;
  termios modes{};
  int outFd = -1;
  char sequence[256] = {};
  std::size_t length = 0;
  struct sigaction previous[std::size(crashSignals)] = {};
};

CrashRestore crash;
std::atomic<bool> installed{false};

void restoreOnCrash(int signal) {
  if (crash.outFd >= 0 && crash.length > 0) {
    const ssize_t written = ::write(crash.outFd, crash.sequence, crash.length);
    (void)written;
  }
  ::tcsetattr(crash.terminalFd, TCSANOW, &crash.modes);
  // The signal goes on as it would have without us.
  for (std::size_t i = 0; i < std::size(crashSignals); ++i)
    if (crashSignals[i] == signal) ::sigaction(signal, &crash.previous[i], nullptr);
  ::raise(signal);
}

}  // namespace

TerminalModes::TerminalModes(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) != 0) throw std::runtime_error("not a terminal");
  if (installed.exchange(true)) throw std::logic_error("the terminal's modes are already taken");

  // Every key reaches the program as its code, except the quit character
  // (Ctrl+\), which the terminal turns into SIGQUIT: the break key, taken at
  // once whatever the program does. NOFLSH keeps that signal from throwing
  // away output not yet shown; the break itself drops the typed keys.
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (raw.c_cc[VQUIT] == _POSIX_VDISABLE) raw.c_cc[VQUIT] = breakCharacter;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  crash.terminalFd = fd_;
  crash.modes = saved_;
  struct sigaction handler {};
  handler.sa_handler = restoreOnCrash;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_NODEFER | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) ::sigaction(crashSignals[i], &handler, &crash.previous[i]);

  // TCSANOW keeps keys typed before the start for operator input.
  ::tcsetattr(fd_, TCSANOW, &raw);
}

TerminalModes::~TerminalModes() {
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) ::sigaction(crashSignals[i], &crash.previous[i], nullptr);
  crash = CrashRestore{};
  installed = false;
}

void TerminalModes::setCrashRestore(int outFd, std::string_view sequence) {
  // Written while no handler can read it half-done: the handler only runs
  // on a crash of this thread.
  const std::size_t length = std::min(sequence.size(), sizeof crash.sequence - 1);
  std::memcpy(crash.sequence, sequence.data(), length);
  crash.length = length;
  crash.outFd = outFd;
}

}  // namespace xydist::platform
