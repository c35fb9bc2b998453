#include "platform/linux/TerminalModes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace xydist::platform {

namespace {

// Every catchable signal whose default action ends the program, apart from
// those SignalEvents handles (SIGINT, SIGTERM, SIGHUP, SIGQUIT: an orderly
// end) or ignores (SIGPIPE, SIGXFSZ). The real-time signals are added from
// SIGRTMIN to SIGRTMAX at run time.
constexpr int fatalSignals[] = {SIGABRT, SIGALRM, SIGBUS,  SIGFPE,  SIGILL,    SIGIO,   SIGPROF, SIGPWR,
                                SIGSEGV, SIGSTKFLT, SIGSYS, SIGTRAP, SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU};

// What the handler needs, prepared beforehand: it may only make
// async-signal-safe calls.
struct SignalRestore {
  TerminalSystem* system = nullptr;
  int terminalFd = -1;
  termios modes{};
  // The output's file status flags and the console's lock flags as found;
  // -1 for none.
  std::atomic<int> outMode{-1};
  int modesOutFd = -1;
  int lockFlags = -1;
  int outFd = -1;
  char sequence[256] = {};
  std::atomic<std::size_t> length{0};
  // Off while the terminal is given back for a stop.
  std::atomic<bool> held{false};
  bool installed[NSIG] = {};
  struct sigaction previous[NSIG] = {};
};

SignalRestore restore;
std::atomic<bool> taken{false};

static_assert(std::atomic<std::size_t>::is_always_lock_free);

// Gives the terminal back, then lets the signal take its course as it would
// have without us: the disposition found at the start, the signal raised
// again. Every signal is blocked while this runs, so it runs once.
extern "C" void restoreOnSignal(int signal) {
  const std::size_t length = restore.length.load(std::memory_order_acquire);
  const bool held = restore.held.load();
  if (held && restore.outFd >= 0 && length > 0) {
    [[maybe_unused]] const ssize_t written = ::write(restore.outFd, restore.sequence, length);
  }
  if (held) {
    restore.system->tcsetattr(restore.terminalFd, TCSANOW, &restore.modes);
    if (restore.lockFlags >= 0) restore.system->setLockFlags(restore.terminalFd, static_cast<char>(restore.lockFlags));
  }
  // The output's mode is the terminal's file, shared with the shell: back
  // whenever it was changed.
  if (const int mode = restore.outMode.load(); mode >= 0) restore.system->fcntl(restore.modesOutFd, F_SETFL, mode);
  ::sigaction(signal, &restore.previous[signal], nullptr);
  ::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

template <typename Each>
void forEachFatalSignal(Each each) {
  for (const int signal : fatalSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

}  // namespace

TerminalModes::TerminalModes(int fd, int outFd, TerminalSystem& system)
    : system_(system), fd_(fd), outFd_(outFd < 0 ? fd : outFd), numLock_(system, fd) {
  if (system_.tcgetattr(fd_, &saved_) != 0) throw std::runtime_error("not a terminal");
  if (taken.exchange(true)) throw std::logic_error("the terminal's modes are already taken");

  // Every key reaches the program as its code: no signal characters (the
  // station takes Ctrl+\ itself, so no signal goes to the terminal's process
  // group), no flow control, no line editing, Enter as 13.
  raw_ = saved_;
  termios& raw = raw_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  restore.system = &system_;
  restore.terminalFd = fd_;
  restore.modes = saved_;
  restore.modesOutFd = outFd_;
  restore.lockFlags = numLock_.found() ? static_cast<unsigned char>(*numLock_.found()) : -1;
  struct sigaction handler {};
  handler.sa_handler = restoreOnSignal;
  sigfillset(&handler.sa_mask);
  handler.sa_flags = 0;
  forEachFatalSignal([&](int signal) {
    struct sigaction found {};
    if (::sigaction(signal, nullptr, &found) != 0) return;
    // A signal the program was started with ignored stays ignored.
    if (found.sa_handler == SIG_IGN) return;
    restore.previous[signal] = found;
    restore.installed[signal] = ::sigaction(signal, &handler, nullptr) == 0;
  });
  take();
}

void TerminalModes::take() {
  // TCSANOW keeps keys typed before the start for operator input.
  system_.tcsetattr(fd_, TCSANOW, &raw_);
  numLock_.turnOn();
  // Read afresh each time: another program may have changed it meanwhile.
  const int flags = system_.fcntl(outFd_, F_GETFL, 0);
  outFlags_.reset();
  if (flags >= 0 && system_.fcntl(outFd_, F_SETFL, flags | O_NONBLOCK) == 0) outFlags_ = flags;
  restore.outMode.store(outFlags_.value_or(-1));
  held_ = true;
  restore.held.store(true);
}

TerminalModes::~TerminalModes() {
  // At once, not after the output drained: a terminal that stopped reading
  // must not hold up the end.
  giveBack(true);
  forEachFatalSignal([](int signal) {
    if (restore.installed[signal]) ::sigaction(signal, &restore.previous[signal], nullptr);
    restore.installed[signal] = false;
  });
  restore.length.store(0);
  restore.outFd = -1;
  restore.system = nullptr;
  taken = false;
}

void TerminalModes::giveBack(bool inForeground) {
  if (!held_) return;
  held_ = false;
  restore.held.store(false);
  restore.outMode.store(-1);
  // The output's mode belongs to the terminal's file, which the shell
  // shares: back also from the background.
  if (outFlags_) system_.fcntl(outFd_, F_SETFL, *outFlags_);
  outFlags_.reset();
  if (!inForeground) return;
  system_.tcsetattr(fd_, TCSANOW, &saved_);
  numLock_.putBack();
}

void TerminalModes::takeBack() {
  // What the terminal holds unread stays for the keyboard.
  take();
}

void TerminalModes::setCrashRestore(int outFd, std::string_view sequence) {
  // A handler that runs meanwhile writes nothing: the length is 0 until
  // the bytes are in place.
  restore.length.store(0, std::memory_order_release);
  const std::size_t length = std::min(sequence.size(), sizeof restore.sequence - 1);
  std::memcpy(restore.sequence, sequence.data(), length);
  restore.outFd = outFd;
  restore.length.store(length, std::memory_order_release);
}

}  // namespace xydist::platform
