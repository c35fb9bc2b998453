#include "platform/linux/SignalEvents.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace xydist::platform {

namespace {

// What the handlers reach. Lock-free atomics only, so the handlers stay
// async-signal-safe.
std::atomic<BreakRequest*> breakTarget{nullptr};
std::atomic<int> wakeTarget{-1};
std::atomic<int> terminationTarget{-1};
std::atomic<int> terminalTarget{-1};
std::atomic<bool> resizedFlag{false};
std::atomic<bool> stopFlag{false};
std::atomic<bool> backgroundFlag{false};
std::atomic<bool> continuedFlag{false};
// The number of the first end signal; 0 until one came.
std::atomic<int> terminationSignal{0};
std::atomic<bool> instanceExists{false};

static_assert(std::atomic<BreakRequest*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void signalFd(int fd) noexcept {
  const std::uint64_t one = 1;
  // A full counter already wakes every poll; nothing to do on failure.
  if (fd >= 0) [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// Async-signal-safe: atomics and write only.
void record(int signalNumber) noexcept {
  const bool termination = signalNumber != SIGQUIT;
  const int savedErrno = errno;
  // A termination also asks for the break, so that a run that writes
  // without ever waiting ends at its next output item.
  if (BreakRequest* target = breakTarget.load()) target->request();
  if (termination) {
    int none = 0;
    terminationSignal.compare_exchange_strong(none, signalNumber);
    // Never drained: every later wait on it ends at once.
    signalFd(terminationTarget.load());
  }
  signalFd(wakeTarget.load());
  signalFd(terminalTarget.load());
  errno = savedErrno;
}

extern "C" void onSignal(int signalNumber) { record(signalNumber); }

extern "C" void onTerminalSignal(int signalNumber, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  // The kernel sends SIGTTIN and SIGTTOU to a reader or writer in the
  // background; a process that sends one asks for a stop as SIGTSTP does.
  const bool sentByAProcess = info != nullptr && info->si_code <= 0;
  if (signalNumber == SIGWINCH) {
    resizedFlag.store(true);
  } else if (signalNumber == SIGCONT) {
    continuedFlag.store(true);
  } else if (signalNumber == SIGTSTP || sentByAProcess) {
    stopFlag.store(true);
  } else {
    backgroundFlag.store(true);
  }
  signalFd(terminalTarget.load());
  errno = savedErrno;
}

int newEventFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

}  // namespace

SignalEvents::SignalEvents(BreakRequest& breakRequest) {
  if (instanceExists.exchange(true)) throw std::logic_error("a second SignalEvents while one exists");
  wakeFd_ = newEventFd();
  terminationFd_ = newEventFd();
  terminalFd_ = newEventFd();
  if (wakeFd_ < 0 || terminationFd_ < 0 || terminalFd_ < 0) {
    const int error = errno;
    for (const int fd : {wakeFd_, terminationFd_, terminalFd_})
      if (fd >= 0) close(fd);
    instanceExists.store(false);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  terminationSignal.store(0);
  resizedFlag.store(false);
  stopFlag.store(false);
  backgroundFlag.store(false);
  continuedFlag.store(false);
  breakTarget.store(&breakRequest);
  wakeTarget.store(wakeFd_);
  terminationTarget.store(terminationFd_);
  terminalTarget.store(terminalFd_);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // The terminal's signals wait while a request is recorded. A shell ends a
  // stopped job with SIGTERM and then SIGCONT: the kernel hands the two over
  // together, lower number first, and the continue's handler would otherwise
  // run at the start of the end's handler, so that the terminal's keeper saw
  // a continue with no end asked for and stopped the program again.
  for (const int terminalSignal : terminalSignals) sigaddset(&action.sa_mask, terminalSignal);
  // Not restarted: a write blocked on a terminal that stopped reading
  // returns, and its caller gives it up. Every wait polls and loops anyway.
  action.sa_flags = 0;
  for (std::size_t i = 0; i < handledSignals.size(); ++i) {
    sigaction(handledSignals[i], &action, &previous_[i]);
  }

  terminalAction_.sa_sigaction = onTerminalSignal;
  sigemptyset(&terminalAction_.sa_mask);
  // A resize or a continue goes on with what it interrupted.
  terminalAction_.sa_flags = SA_RESTART | SA_SIGINFO;
  for (std::size_t i = 0; i < terminalSignals.size(); ++i) {
    sigaction(terminalSignals[i], &terminalAction_, &previousTerminal_[i]);
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < ignoredSignals.size(); ++i) {
    sigaction(ignoredSignals[i], &ignore, &previousIgnored_[i]);
  }
}

SignalEvents::~SignalEvents() {
  for (std::size_t i = 0; i < handledSignals.size(); ++i) {
    sigaction(handledSignals[i], &previous_[i], nullptr);
  }
  for (std::size_t i = 0; i < ignoredSignals.size(); ++i) {
    sigaction(ignoredSignals[i], &previousIgnored_[i], nullptr);
  }
  for (std::size_t i = 0; i < terminalSignals.size(); ++i) {
    sigaction(terminalSignals[i], &previousTerminal_[i], nullptr);
  }
  wakeTarget.store(-1);
  terminationTarget.store(-1);
  terminalTarget.store(-1);
  breakTarget.store(nullptr);
  close(wakeFd_);
  close(terminationFd_);
  close(terminalFd_);
  instanceExists.store(false);
}

void SignalEvents::drainWake() {
  std::uint64_t count = 0;
  // Non-blocking: reading resets the counter, or fails with EAGAIN when it
  // is already 0.
  [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
}

bool SignalEvents::terminationRequested() const { return terminationSignal.load() != 0; }

std::optional<int> SignalEvents::endSignal() const {
  const int signalNumber = terminationSignal.load();
  if (signalNumber == 0) return std::nullopt;
  return signalNumber;
}

void SignalEvents::wake() noexcept {
  signalFd(wakeFd_);
  signalFd(terminalFd_);
}

void SignalEvents::stopByTheKernel(bool on) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (const int signalNumber : {SIGTTIN, SIGTTOU}) sigaction(signalNumber, on ? &byDefault : &terminalAction_, nullptr);
}

SignalEvents::TerminalEvents SignalEvents::takeTerminalEvents() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(terminalFd_, &count, sizeof count);
  return {resizedFlag.exchange(false), stopFlag.exchange(false), backgroundFlag.exchange(false),
          continuedFlag.exchange(false)};
}

void SignalEvents::requestTermination() noexcept { record(SIGHUP); }

}  // namespace xydist::platform
