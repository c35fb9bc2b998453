#include "platform/linux/SignalEvents.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <stdexcept>
#include <system_error>

#include "platform/linux/KernelFileText.h"
#include "platform/linux/ProcessStat.h"

namespace xydist::platform {

// Lock-free atomics and descriptors only, so the handlers stay
// async-signal-safe. The descriptors do not change while the instance lives.
struct SignalEvents::Recorded {
  BreakRequest* breakRequest = nullptr;
  int wakeFd = -1;
  int terminationFd = -1;
  int terminalFd = -1;
  int outputFd = -1;
  // The number of the first end signal; 0 until one came.
  std::atomic<int> termination{0};
  // The terminal's signals not yet taken, one bit each (below).
  std::atomic<unsigned> terminal{0};
};

namespace {

// The one instance the handlers reach; none while there is no instance.
std::atomic<SignalEvents::Recorded*> current{nullptr};

static_assert(std::atomic<SignalEvents::Recorded*>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr unsigned resizedBit = 1U << 0;
constexpr unsigned continuedBit = 1U << 1;
// Asked to stop, by SIGTSTP or by a process's SIGTTIN or SIGTTOU.
constexpr unsigned stopBits[] = {1U << 2, 1U << 3, 1U << 4};
// The kernel's SIGTTIN or SIGTTOU for a program in the background.
constexpr unsigned touchedBits[] = {0, 1U << 5, 1U << 6};
constexpr unsigned anyStop = (1U << 2) | (1U << 3) | (1U << 4);

int stopIndex(int signalNumber) { return signalNumber == SIGTSTP ? 0 : signalNumber == SIGTTIN ? 1 : 2; }

void signalFd(int fd) noexcept {
  const std::uint64_t one = 1;
  // A full counter already wakes every poll; nothing to do on failure.
  if (fd >= 0) [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// Async-signal-safe: atomics and write only.
void record(SignalEvents::Recorded* to, int signalNumber) noexcept {
  if (to == nullptr) return;
  const bool termination = signalNumber != SIGQUIT;
  const int savedErrno = errno;
  // A termination also asks for the break, so that a run that writes
  // without ever waiting ends at its next output item.
  to->breakRequest->request();
  if (termination) {
    int none = 0;
    to->termination.compare_exchange_strong(none, signalNumber);
    // Never drained: every later wait on it ends at once.
    signalFd(to->terminationFd);
  }
  signalFd(to->wakeFd);
  signalFd(to->terminalFd);
  signalFd(to->outputFd);
  errno = savedErrno;
}

extern "C" void onSignal(int signalNumber) { record(current.load(), signalNumber); }

extern "C" void onTerminalSignal(int signalNumber, siginfo_t* info, void* /*context*/) {
  SignalEvents::Recorded* to = current.load();
  if (to == nullptr) return;
  const int savedErrno = errno;
  // The kernel sends SIGTTIN and SIGTTOU to a reader or writer in the
  // background; a process that sends one asks for a stop as SIGTSTP does.
  const bool sentByAProcess = info != nullptr && info->si_code <= 0;
  const bool stop = signalNumber == SIGTSTP || signalNumber == SIGTTIN || signalNumber == SIGTTOU;
  if (signalNumber == SIGWINCH) {
    to->terminal.fetch_or(resizedBit);
  } else if (signalNumber == SIGCONT) {
    to->terminal.fetch_or(continuedBit);
  } else if (signalNumber == SIGTSTP || sentByAProcess) {
    to->terminal.fetch_or(stopBits[stopIndex(signalNumber)]);
  } else {
    to->terminal.fetch_or(touchedBits[stopIndex(signalNumber)]);
  }
  signalFd(to->terminalFd);
  // A write under way gives up for a stop.
  if (stop) signalFd(to->outputFd);
  errno = savedErrno;
}

int newEventFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// A process's parent, process group and session, from /proc/PID/stat.
std::optional<ProcessStat> membershipOf(pid_t pid) {
  return parseProcessStat(readKernelText("/proc/" + std::to_string(pid) + "/stat").value_or(std::string()));
}

// Whether no member of the program's process group has a parent in another
// group of its session: no shell keeps the group, and the kernel drops the
// stop signals' own stop (nobody would continue it).
bool orphanedProcessGroup() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  auto keptBy = [&](pid_t parent) {
    const std::optional<ProcessStat> p = membershipOf(parent);
    return p && p->session == session && p->group != group;
  };
  if (keptBy(getppid())) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool orphaned = true;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::optional<ProcessStat> m = membershipOf(static_cast<pid_t>(std::stol(name)));
    if (m && m->group == group && keptBy(m->parent)) {
      orphaned = false;
      break;
    }
  }
  closedir(proc);
  return orphaned;
}

}  // namespace

SignalEvents::SignalEvents(BreakRequest& breakRequest) : recorded_(std::make_unique<Recorded>()) {
  Recorded& r = *recorded_;
  r.breakRequest = &breakRequest;
  r.wakeFd = newEventFd();
  r.terminationFd = newEventFd();
  r.terminalFd = newEventFd();
  r.outputFd = newEventFd();
  const int error = errno;
  auto closeAll = [&r] {
    for (const int fd : {r.wakeFd, r.terminationFd, r.terminalFd, r.outputFd})
      if (fd >= 0) close(fd);
  };
  if (r.wakeFd < 0 || r.terminationFd < 0 || r.terminalFd < 0 || r.outputFd < 0) {
    closeAll();
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  Recorded* none = nullptr;
  if (!current.compare_exchange_strong(none, &r)) {
    closeAll();
    throw std::logic_error("a second SignalEvents while one exists");
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // The terminal's signals wait while a request is recorded. A shell ends a
  // stopped job with SIGTERM and then SIGCONT: the kernel hands the two over
  // together, lower number first, and the continue's handler would otherwise
  // run at the start of the end's handler, so that the terminal's keeper saw
  // a continue with no end asked for and stopped the program again.
  for (const int terminalSignal : terminalSignals) sigaddset(&action.sa_mask, terminalSignal);
  // Not restarted: a call blocked on a device returns, and its caller sees
  // the request. Every wait polls and loops anyway.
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
  current.store(nullptr);
  const Recorded& r = *recorded_;
  for (const int fd : {r.wakeFd, r.terminationFd, r.terminalFd, r.outputFd}) close(fd);
}

int SignalEvents::wakeFd() const { return recorded_->wakeFd; }

int SignalEvents::terminationFd() const { return recorded_->terminationFd; }

int SignalEvents::terminalFd() const { return recorded_->terminalFd; }

int SignalEvents::outputFd() const { return recorded_->outputFd; }

void SignalEvents::drainWake() {
  std::uint64_t count = 0;
  // Non-blocking: reading resets the counter, or fails with EAGAIN when it
  // is already 0.
  [[maybe_unused]] const ssize_t got = read(recorded_->wakeFd, &count, sizeof count);
}

bool SignalEvents::terminationRequested() const { return recorded_->termination.load() != 0; }

std::optional<int> SignalEvents::endSignal() const {
  const int signalNumber = recorded_->termination.load();
  if (signalNumber == 0) return std::nullopt;
  return signalNumber;
}

void SignalEvents::wake() noexcept {
  signalFd(recorded_->wakeFd);
  signalFd(recorded_->terminalFd);
  signalFd(recorded_->outputFd);
}

void SignalEvents::stopByTheKernel(int signalNumber) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (const int stopSignal : stopSignals) sigaction(stopSignal, &byDefault, nullptr);
  // Raised on this thread, which may hold every signal back: the kernel
  // stops the whole program here and this call returns at the continue.
  sigset_t only;
  sigset_t before;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, &before);
  // Where the kernel would drop it (an orphaned process group: a station
  // started by a script, no shell's job control), the stop is SIGSTOP, so
  // that a stop asked for from outside still stops the program.
  raise(orphanedProcessGroup() ? SIGSTOP : signalNumber);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void SignalEvents::takeStopsAgain() {
  for (const int stopSignal : stopSignals) sigaction(stopSignal, &terminalAction_, nullptr);
}

bool SignalEvents::stopPending() const { return (recorded_->terminal.load() & anyStop) != 0; }

SignalEvents::TerminalEvents SignalEvents::takeTerminalEvents() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(recorded_->terminalFd, &count, sizeof count);
  const unsigned came = recorded_->terminal.exchange(0);
  TerminalEvents events;
  events.resized = (came & resizedBit) != 0;
  events.continued = (came & continuedBit) != 0;
  for (const int signalNumber : stopSignals) {
    if ((came & stopBits[stopIndex(signalNumber)]) != 0) events.stopRequested = signalNumber;
    if ((came & touchedBits[stopIndex(signalNumber)]) != 0) events.touchedInBackground = signalNumber;
  }
  return events;
}

void SignalEvents::requestTermination() noexcept { record(recorded_.get(), SIGHUP); }

}  // namespace xydist::platform
