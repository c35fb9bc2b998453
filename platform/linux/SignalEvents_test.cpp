#include "platform/linux/SignalEvents.h"

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>

namespace xydist::platform {
namespace {

// A timeout of 0 makes poll answer at once, and nothing is read, so looking does not drain the
// descriptor.
bool readable(int fd) {
  pollfd wake = {fd, POLLIN, 0};
  return poll(&wake, 1, 0) == 1 && (wake.revents & POLLIN) != 0;
}

TEST(SignalEvents, QuitSetsTheBreakRequestAndWakes) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  EXPECT_FALSE(readable(events.wakeFd()));
  raise(SIGQUIT);
  EXPECT_TRUE(breakRequest.pending());
  // SIGQUIT shares its handler with the end signals but skips the termination branch, so neither
  // the flag nor terminationFd changes.
  EXPECT_FALSE(events.terminationRequested());
  EXPECT_TRUE(readable(events.wakeFd()));
  EXPECT_FALSE(readable(events.terminationFd())) << "a break must not end the wait for the instrument";
  events.drainWake();
  EXPECT_FALSE(readable(events.wakeFd()));
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, RequestsTheEndAndWakes) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  EXPECT_FALSE(events.terminationRequested());
  raise(GetParam());
  EXPECT_TRUE(events.terminationRequested());
  EXPECT_TRUE(breakRequest.pending()) << "output that never waits ends at its next item";
  EXPECT_TRUE(readable(events.wakeFd()));
  events.drainWake();
  // drainWake reads wakeFd alone; terminationFd has a counter of its own that nothing resets.
  EXPECT_TRUE(readable(events.terminationFd())) << "stays readable";
}

// A continue that comes with an end (a shell's kill of a stopped job) is
// taken only once the end is recorded: the terminal's signals wait while an
// end signal's handler runs.
TEST_P(TerminationSignal, HoldsTheTerminalsSignalsWhileItIsRecorded) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  struct sigaction installed {};
  // A null new action only reads the installed one. Its sa_mask holds the signals kept waiting
  // while the handler runs.
  ASSERT_EQ(sigaction(GetParam(), nullptr, &installed), 0);
  for (const int terminalSignal : SignalEvents::terminalSignals)
    EXPECT_EQ(sigismember(&installed.sa_mask, terminalSignal), 1) << "signal " << terminalSignal;
}

INSTANTIATE_TEST_SUITE_P(SignalEvents, TerminationSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           // The text becomes part of the test's name, where googletest wants
                           // letters and digits, so the signals get short names.
                           return std::string(param.param == SIGINT ? "INT" : param.param == SIGTERM ? "TERM" : "HUP");
                         });

TEST(SignalEvents, RepeatedSignalsNeedOneDrain) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  raise(SIGQUIT);
  raise(SIGTERM);
  raise(SIGQUIT);
  // Each signal added 1 to the eventfd's counter; one read takes the 3 back to 0. The requests are
  // separate flags and outlast it.
  events.drainWake();
  EXPECT_FALSE(readable(events.wakeFd()));
  EXPECT_TRUE(breakRequest.pending());
  EXPECT_TRUE(events.terminationRequested());
}

TEST(SignalEvents, WakeIsABreakOrKeyNoticeOnly) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  events.wake();
  EXPECT_TRUE(readable(events.wakeFd()));
  EXPECT_FALSE(readable(events.terminationFd()));
  EXPECT_FALSE(events.terminationRequested());
  EXPECT_FALSE(breakRequest.pending()) << "whoever wakes sets its own request";
}

TEST(SignalEvents, TerminalHangUpEndsLikeSighup) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  // Runs the same recording function as the signal handler, with no signal sent.
  events.requestTermination();
  EXPECT_TRUE(events.terminationRequested());
  EXPECT_TRUE(breakRequest.pending());
  EXPECT_TRUE(readable(events.wakeFd()));
  EXPECT_TRUE(readable(events.terminationFd()));
}

class IgnoredSignal : public ::testing::TestWithParam<int> {};

// A printer whose reader went away, or a printer file past the size limit,
// fails its write; the station lives on to report it.
TEST_P(IgnoredSignal, DoesNotEndTheProgramAndIsBackAfterwards) {
  // Sets a known starting point, so that the last check can tell a restored disposition from one
  // left ignored.
  signal(GetParam(), SIG_DFL);
  BreakRequest breakRequest;
  {
    SignalEvents events(breakRequest);
    struct sigaction during {};
    sigaction(GetParam(), nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    // The default action of either signal would end the test process here. An ignored signal runs
    // no handler, so nothing is recorded either.
    raise(GetParam());
    EXPECT_FALSE(breakRequest.pending());
    EXPECT_FALSE(events.terminationRequested());
    EXPECT_FALSE(readable(events.wakeFd()));
  }
  struct sigaction after {};
  sigaction(GetParam(), nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(SignalEvents, IgnoredSignal, ::testing::Values(SIGPIPE, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGPIPE ? "PIPE" : "XFSZ");
                         });

// The type the language lets a signal handler write; volatile makes the test read it again after
// raise.
volatile sig_atomic_t earlierHandlerRan = 0;
extern "C" void earlierHandler(int) { earlierHandlerRan = 1; }

// A disposition the program might have had before the instance was made: ignored, or with a
// handler of its own.
struct Disposition {
  const char* name;
  void (*handler)(int);
};

class PreviousDisposition : public ::testing::TestWithParam<Disposition> {};

TEST_P(PreviousDisposition, IsBackAfterDestruction) {
  for (const int signalNumber : SignalEvents::handledSignals) {
    struct sigaction before {};
    before.sa_handler = GetParam().handler;
    sigemptyset(&before.sa_mask);
    // Must come before the instance is made, as the constructor saves whatever disposition it
    // finds.
    ASSERT_EQ(sigaction(signalNumber, &before, nullptr), 0);
    {
      BreakRequest breakRequest;
      SignalEvents events(breakRequest);
      struct sigaction during {};
      sigaction(signalNumber, nullptr, &during);
      // Shows that the handler was really replaced; otherwise the check after the block would pass
      // even if nothing had been installed or restored.
      EXPECT_NE(during.sa_handler, GetParam().handler) << signalNumber;
    }
    struct sigaction after {};
    sigaction(signalNumber, nullptr, &after);
    EXPECT_EQ(after.sa_handler, GetParam().handler) << signalNumber;
  }
}

INSTANTIATE_TEST_SUITE_P(SignalEvents, PreviousDisposition,
                         ::testing::Values(Disposition{"ignored", SIG_IGN}, Disposition{"handled", earlierHandler}),
                         [](const ::testing::TestParamInfo<Disposition>& param) { return param.param.name; });

TEST(SignalEvents, SignalAfterDestructionReachesTheEarlierHandler) {
  struct sigaction before {};
  before.sa_handler = earlierHandler;
  sigemptyset(&before.sa_mask);
  ASSERT_EQ(sigaction(SIGQUIT, &before, nullptr), 0);
  BreakRequest breakRequest;
  { SignalEvents events(breakRequest); }
  // Cleared just before the signal, so that a 1 can come only from this raise.
  earlierHandlerRan = 0;
  raise(SIGQUIT);
  EXPECT_EQ(earlierHandlerRan, 1);
  // The request object outlives the instance, so a handler still installed and still pointing at
  // it would show here.
  EXPECT_FALSE(breakRequest.pending());
}

TEST(SignalEvents, OneInstanceAtATime) {
  BreakRequest breakRequest;
  {
    SignalEvents events(breakRequest);
    // The constructor throws before it touches the shared targets, and no destructor runs for an
    // object that was never finished. The signal that follows must therefore still reach the first
    // instance.
    EXPECT_THROW(SignalEvents second(breakRequest), std::logic_error);
    raise(SIGTERM);
    EXPECT_TRUE(events.terminationRequested());
  }
  // Once the first is gone a new one may be made, and it starts afresh.
  SignalEvents next(breakRequest);
  // The constructor clears the flag that the SIGTERM above had set; it is process-wide and would
  // otherwise carry over.
  EXPECT_FALSE(next.terminationRequested());
}


// The terminal's signals are recorded for whoever keeps the terminal; none
// stops or ends the program by itself. A process that sends SIGTTIN or
// SIGTTOU asks for a stop as SIGTSTP does.
struct TerminalSignalCase {
  const char* name;
  int signalNumber;
  // In the order resized, stopRequested, touchedInBackground, continued: {false, true, false,
  // false} is a stop and nothing else.
  SignalEvents::TerminalEvents expected;
};

void PrintTo(const TerminalSignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignal : public ::testing::TestWithParam<TerminalSignalCase> {};

TEST_P(TerminalSignal, IsRecordedForTheTerminalOnly) {
  const TerminalSignalCase& c = GetParam();
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  EXPECT_FALSE(readable(events.terminalFd()));
  raise(c.signalNumber);
  EXPECT_TRUE(readable(events.terminalFd()));
  EXPECT_FALSE(readable(events.wakeFd())) << "no key wait is woken";
  EXPECT_FALSE(breakRequest.pending());
  EXPECT_FALSE(events.terminationRequested());
  const SignalEvents::TerminalEvents taken = events.takeTerminalEvents();
  EXPECT_EQ(taken.resized, c.expected.resized);
  EXPECT_EQ(taken.stopRequested, c.expected.stopRequested);
  EXPECT_EQ(taken.touchedInBackground, c.expected.touchedInBackground);
  EXPECT_EQ(taken.continued, c.expected.continued);
  EXPECT_FALSE(readable(events.terminalFd()));
  const SignalEvents::TerminalEvents again = events.takeTerminalEvents();
  EXPECT_FALSE(again.resized || again.stopRequested != 0 || again.continued) << "each is taken once";
  EXPECT_EQ(events.stopPending(), false);
}

INSTANTIATE_TEST_SUITE_P(
    SignalEvents, TerminalSignal,
    ::testing::Values(TerminalSignalCase{"WINCH", SIGWINCH, {true, 0, 0, false}},
                      TerminalSignalCase{"CONT", SIGCONT, {false, 0, 0, true}},
                      TerminalSignalCase{"TSTP", SIGTSTP, {false, SIGTSTP, 0, false}},
                      TerminalSignalCase{"TTIN_sent", SIGTTIN, {false, SIGTTIN, 0, false}},
                      TerminalSignalCase{"TTOU_sent", SIGTTOU, {false, SIGTTOU, 0, false}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SignalEvents, EveryHandledSignalAndWakeTellTheTerminalsKeeper) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  raise(SIGQUIT);
  EXPECT_TRUE(readable(events.terminalFd())) << "an end asked for may have to free a blocked write";
  // Empties the descriptor, so that the next check sees the effect of wake alone.
  events.takeTerminalEvents();
  events.wake();
  EXPECT_TRUE(readable(events.terminalFd()));
}

// An end signal interrupts a blocked write instead of restarting it, so
// that the writer can give it up; a resize lets it go on.
TEST(SignalEvents, AnEndSignalInterruptsABlockedCallAndAResizeDoesNot) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  for (const int signalNumber : {SIGWINCH, SIGTERM}) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int result = 0;
    int error = 0;
    // The pipe is empty, so the read blocks until a signal or the byte ends it. errno belongs to
    // each thread and has to be copied inside this one.
    std::thread reader([&] {
      char byte = 0;
      result = static_cast<int>(read(pipeFds[0], &byte, 1));
      error = errno;
    });
    // Gives the reader time to block in read; a signal that came earlier would interrupt nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Aimed at the reader's thread: a signal to the whole process could be handled by the main
    // thread and leave the read undisturbed.
    pthread_kill(reader.native_handle(), signalNumber);
    // The handler must have run before the byte is written, or the read could return 1 even for
    // SIGTERM.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Whatever the signal did, the byte ends the read.
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    // The thread writes result and error without a lock; they may be read only after the join.
    reader.join();
    if (signalNumber == SIGTERM) {
      // The end signals are installed without SA_RESTART, so read fails with EINTR; SIGWINCH has
      // the flag, so its read goes on and gets the byte.
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, EINTR);
    } else {
      EXPECT_EQ(result, 1) << "restarted after the resize";
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
}

struct KernelStopCase {
  const char* name;
  int signalNumber;
  bool ownSession;  // an orphaned process group: no shell keeps it
  int stoppedBy;
};

void PrintTo(const KernelStopCase& c, std::ostream* os) { *os << c.name; }

class KernelStop : public ::testing::TestWithParam<KernelStopCase> {};

// The stop is the kernel's own, by the signal that asked, so that a shell
// tells it as such; where the kernel would drop that signal (an orphaned
// process group) it is SIGSTOP, so that the program still stops. The stop
// signals' handlers are back only when asked for.
TEST_P(KernelStop, StopsByTheSignalThatAsked) {
  const KernelStopCase& c = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (c.ownSession) {
      setsid();
    } else {
      setpgid(0, 0);  // a group of its own, kept by its parent in another
    }
    BreakRequest breakRequest;
    SignalEvents events(breakRequest);
    events.stopByTheKernel(c.signalNumber);
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    const bool byDefault = now.sa_handler == SIG_DFL;
    events.takeStopsAgain();
    sigaction(SIGTSTP, nullptr, &now);
    const bool recorded = now.sa_handler != SIG_DFL;
    _exit(byDefault && recorded && events.takeTerminalEvents().continued ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), c.stoppedBy);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "continued, the handlers back once asked for";
}

INSTANTIATE_TEST_SUITE_P(SignalEvents, KernelStop,
                         ::testing::Values(KernelStopCase{"tstp", SIGTSTP, false, SIGTSTP},
                                           KernelStopCase{"ttin", SIGTTIN, false, SIGTTIN},
                                           KernelStopCase{"ttou", SIGTTOU, false, SIGTTOU},
                                           KernelStopCase{"orphaned_tstp", SIGTSTP, true, SIGSTOP}),
                         [](const auto& test) { return std::string(test.param.name); });

// A stop asked for and not yet taken tells a write under way to give up.
TEST(SignalEvents, AStopAskedForIsPendingAndWakesTheOutput) {
  BreakRequest breakRequest;
  SignalEvents events(breakRequest);
  EXPECT_FALSE(events.stopPending());
  raise(SIGTSTP);
  EXPECT_TRUE(events.stopPending());
  EXPECT_TRUE(readable(events.outputFd()));
  EXPECT_EQ(events.takeTerminalEvents().stopRequested, SIGTSTP);
  EXPECT_FALSE(events.stopPending());
  raise(SIGWINCH);
  EXPECT_FALSE(events.stopPending());
}

}  // namespace
}  // namespace xydist::platform
