#include "platform/linux/TerminalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;
using Events = TerminalSignals::TerminalEvents;

// What the watch asked of the display, the modes, the signals and the
// system, in order, from whichever thread.
class CallLog {
 public:
  void add(const std::string& call) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
  }
  // Waits until call has been made `times` times in all; a loaded machine
  // is given up to 20 s.
  bool waitFor(const std::string& call, std::size_t times = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= times;
    });
  }
  std::string text() const {
    std::string all;
    for (const std::string& call : calls()) all += call + "; ";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
};

bool readable(int fd) {
  pollfd in{fd, POLLIN, 0};
  return ::poll(&in, 1, 0) == 1;
}

class FakeSystem final : public TerminalSystem {
 public:
  explicit FakeSystem(CallLog& log) : log_(log) {}
  pid_t tcgetpgrp(int) override { return foreground.load(); }
  pid_t getpgrp() override { return ownGroup; }
  int pthreadKill(pthread_t, int signal) override {
    log_.add("pthread_kill " + std::to_string(signal));
    return 0;
  }
  int tcgetattr(int, termios*) override { return 0; }
  int tcsetattr(int, int, const termios*) override { return 0; }
  int fcntl(int, int, int) override { return 0; }
  int getLockFlags(int, char*) override { return -1; }
  int setLockFlags(int, char) override { return -1; }

  static constexpr pid_t ownGroup = 4000;
  static constexpr pid_t shellsGroup = 3000;
  std::atomic<pid_t> foreground{ownGroup};

 private:
  CallLog& log_;
};

class FakeSignals final : public TerminalSignals {
 public:
  explicit FakeSignals(CallLog& log) : log_(log) {
    terminalFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    outputFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~FakeSignals() override {
    ::close(terminalFd_);
    ::close(outputFd_);
  }

  // As the handlers record a signal: the event, then the wake-ups.
  void post(const Events& came) {
    {
      const std::lock_guard lock(mutex_);
      pending_.resized = pending_.resized || came.resized;
      pending_.continued = pending_.continued || came.continued;
      if (came.stopRequested != 0) pending_.stopRequested = came.stopRequested;
      if (came.touchedInBackground != 0) pending_.touchedInBackground = came.touchedInBackground;
    }
    signal(terminalFd_);
    if (came.stopRequested != 0) signal(outputFd_);
  }

  int terminalFd() const override { return terminalFd_; }
  Events takeTerminalEvents() override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(terminalFd_, &count, sizeof count);
    Events taken;
    {
      const std::lock_guard lock(mutex_);
      taken = std::exchange(pending_, {});
    }
    if (onTake) onTake(taken);
    return taken;
  }
  bool stopPending() const override {
    const std::lock_guard lock(mutex_);
    return pending_.stopRequested != 0;
  }
  bool terminationRequested() const override { return termination.load(); }
  int outputFd() const override { return outputFd_; }
  void wake() noexcept override {
    signal(terminalFd_);
    signal(outputFd_);
  }
  void stopByTheKernel(int signal) override {
    log_.add("stop " + std::to_string(signal));
    if (onStop) onStop();
  }
  void takeStopsAgain() override { log_.add("stops recorded"); }

  std::atomic<bool> termination{false};
  // What happens while "stopped": by default the call returns at once, as
  // where the kernel drops the stop.
  std::function<void()> onStop;
  // Runs in the watch's thread as it takes what came.
  std::function<void(const Events&)> onTake;

 private:
  static void signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  }

  CallLog& log_;
  mutable std::mutex mutex_;
  Events pending_;
  int terminalFd_ = -1;
  int outputFd_ = -1;
};

class FakeDisplay final : public WatchedDisplay {
 public:
  explicit FakeDisplay(CallLog& log) : log_(log) {}
  void resized() override {
    ++size_;
    log_.add("resized");
  }
  void giveBack(bool inForeground) override { log_.add(inForeground ? "display given back" : "display left"); }
  void takeBack() override {
    ++size_;
    log_.add("display taken");
    if (onTakeBack) onTakeBack();
  }
  std::string restoreSequence() const override { return "restore " + std::to_string(size_.load()); }
  void setEndRequested(std::function<bool()> endRequested) override {
    const std::lock_guard lock(mutex_);
    endRequested_ = std::move(endRequested);
  }
  void setWriteWake(int fd) override { wakeFd = fd; }
  bool writing() const override { return writingOnce.exchange(false) || writing_.load(); }

  bool writeGivesUp() const {
    const std::lock_guard lock(mutex_);
    return endRequested_ && endRequested_();
  }

  std::atomic<bool> writing_{false};
  // Writing for the next look only: a write that ends just after the watch
  // took an event.
  mutable std::atomic<bool> writingOnce{false};
  std::atomic<int> wakeFd{-1};
  // What the repaint of a continue does beyond being recorded.
  std::function<void()> onTakeBack;

 private:
  CallLog& log_;
  std::atomic<int> size_{0};
  mutable std::mutex mutex_;
  std::function<bool()> endRequested_;
};

class FakeModes final : public WatchedModes {
 public:
  explicit FakeModes(CallLog& log) : log_(log) {}
  void giveBack(bool inForeground) override { log_.add(inForeground ? "modes given back" : "modes left"); }
  void takeBack() override { log_.add("modes taken"); }
  void setCrashRestore(int, std::string_view sequence) override { log_.add("crash: " + std::string(sequence)); }

 private:
  CallLog& log_;
};

class TerminalWatchTest : public ::testing::Test {
 protected:
  void start() { watch_.emplace(0, 1, display_, modes_, signals_, breakRequest_, system_); }
  // Every call since the watch began, from `from` on.
  std::vector<std::string> callsFrom(const std::string& from) const {
    const std::vector<std::string> calls = log_.calls();
    const auto at = std::find(calls.begin(), calls.end(), from);
    return {at, calls.end()};
  }

  CallLog log_;
  FakeSystem system_{log_};
  FakeSignals signals_{log_};
  FakeDisplay display_{log_};
  FakeModes modes_{log_};
  BreakRequest breakRequest_;
  std::optional<TerminalWatch> watch_;
};

TEST_F(TerminalWatchTest, AResizeRepaintsAndTheCrashPathGetsTheNewSizesRestore) {
  start();
  signals_.post({.resized = true});
  ASSERT_TRUE(log_.waitFor("crash: restore 1")) << log_.text();
  EXPECT_EQ(callsFrom("resized"), (std::vector<std::string>{"resized", "crash: restore 1"}));
}

class StopSignal : public TerminalWatchTest, public ::testing::WithParamInterface<int> {};

// Given back in the foreground, then the kernel's own stop by the signal
// that asked; the continue takes the terminal again.
TEST_P(StopSignal, GivesTheTerminalBackThenTheKernelStopsByTheSameSignal) {
  const int signal = GetParam();
  signals_.onStop = [&] { signals_.post({.continued = true}); };
  start();
  signals_.post({.stopRequested = signal});
  ASSERT_TRUE(log_.waitFor("crash: restore 1")) << log_.text();
  EXPECT_EQ(callsFrom("display given back"),
            (std::vector<std::string>{"display given back", "modes given back", "stop " + std::to_string(signal),
                                      "stops recorded", "modes taken", "display taken", "crash: restore 1"}));
}

INSTANTIATE_TEST_SUITE_P(TerminalWatch, StopSignal, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// Continued in the background (bg): nothing is written, the modes are left
// alone, and the kernel stops the program again for output from there.
TEST_F(TerminalWatchTest, ContinuedInTheBackgroundWritesNothingAndIsStoppedAgain) {
  start();
  system_.foreground = FakeSystem::shellsGroup;
  signals_.post({.continued = true});
  ASSERT_TRUE(log_.waitFor("stop " + std::to_string(SIGTTOU))) << log_.text();
  EXPECT_EQ(callsFrom("display left"),
            (std::vector<std::string>{"display left", "modes left", "stop " + std::to_string(SIGTTOU)}));
  EXPECT_EQ(log_.count("display taken"), 0U);
  EXPECT_EQ(log_.count("modes taken"), 0U);
}

// A shell's kill of a stopped job: SIGTERM, then SIGCONT in the background.
TEST_F(TerminalWatchTest, ContinuedInTheBackgroundWithAnEndIsNotStoppedAgain) {
  start();
  system_.foreground = FakeSystem::shellsGroup;
  signals_.termination = true;
  breakRequest_.request();
  signals_.post({.continued = true});
  ASSERT_TRUE(log_.waitFor("modes left")) << log_.text();
  signals_.post({.resized = true});  // seen after the continue
  ASSERT_TRUE(log_.waitFor("resized")) << log_.text();
  EXPECT_EQ(log_.count("stop " + std::to_string(SIGTTOU)), 0U) << log_.text();
}

// A shell's fg of a job that runs sends no SIGCONT: the watch looks.
TEST_F(TerminalWatchTest, ContinuedInTheBackgroundThenBroughtToTheForegroundTakesTheTerminal) {
  start();
  system_.foreground = FakeSystem::shellsGroup;
  signals_.post({.continued = true});
  ASSERT_TRUE(log_.waitFor("stop " + std::to_string(SIGTTOU))) << log_.text();
  system_.foreground = FakeSystem::ownGroup;
  ASSERT_TRUE(log_.waitFor("crash: restore 1")) << log_.text();
  EXPECT_EQ(callsFrom("stops recorded"),
            (std::vector<std::string>{"stops recorded", "modes taken", "display taken", "crash: restore 1"}));
}

// The kernel's SIGTTOU for a write from the background may come after the
// program was brought back: it is a stop only while the program is still
// in the background.
TEST_F(TerminalWatchTest, TheKernelsSignalIsAStopOnlyInTheBackground) {
  start();
  signals_.post({.touchedInBackground = SIGTTOU});
  signals_.post({.resized = true});
  ASSERT_TRUE(log_.waitFor("resized")) << log_.text();
  EXPECT_EQ(log_.count("stop " + std::to_string(SIGTTOU)), 0U) << log_.text();

  system_.foreground = FakeSystem::shellsGroup;
  signals_.post({.touchedInBackground = SIGTTIN});
  ASSERT_TRUE(log_.waitFor("stop " + std::to_string(SIGTTIN))) << log_.text();
  EXPECT_EQ(callsFrom("display left"),
            (std::vector<std::string>{"display left", "modes left", "stop " + std::to_string(SIGTTIN)}));
}

// A continue repaints whole at the size it finds: a resize that came with
// it repaints nothing more.
TEST_F(TerminalWatchTest, AResizeThatCameWithAContinueIsNoSecondRepaint) {
  start();
  signals_.post({.resized = true, .continued = true});
  ASSERT_TRUE(log_.waitFor("crash: restore 1")) << log_.text();
  signals_.post({.resized = true});
  ASSERT_TRUE(log_.waitFor("crash: restore 2")) << log_.text();
  EXPECT_EQ(log_.count("resized"), 1U) << log_.text();
  EXPECT_EQ(log_.count("display taken"), 1U);
}

struct EndCase {
  const char* name;
  bool termination;
  int freeingSignal;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndWhileWriting : public TerminalWatchTest, public ::testing::WithParamInterface<EndCase> {};

// A write that still blocks once an end is asked for (the break key with a
// frozen terminal) gives up at once, and its thread is signalled again.
TEST_P(EndWhileWriting, TheWriteGivesUpAndItsThreadIsSignalledAgain) {
  start();
  display_.writing_ = true;
  ASSERT_FALSE(display_.writeGivesUp());
  signals_.termination = GetParam().termination;
  breakRequest_.request();
  signals_.wake();
  EXPECT_TRUE(display_.writeGivesUp());
  ASSERT_TRUE(log_.waitFor("pthread_kill " + std::to_string(GetParam().freeingSignal))) << log_.text();
  display_.writing_ = false;
}

INSTANTIATE_TEST_SUITE_P(TerminalWatch, EndWhileWriting,
                         ::testing::Values(EndCase{"break_key", false, SIGQUIT}, EndCase{"termination", true, SIGTERM}),
                         [](const auto& test) { return std::string(test.param.name); });

// A stop that comes while a write is under way (the watch's own repaint, or
// the program's line): the write gives up, woken through its descriptor,
// and the stop follows at once.
TEST_F(TerminalWatchTest, AStopWhileAWriteIsUnderWayGivesTheWriteUpAndStops) {
  start();
  ASSERT_EQ(display_.wakeFd.load(), signals_.outputFd());
  display_.writing_ = true;
  signals_.post({.stopRequested = SIGTSTP});
  EXPECT_TRUE(display_.writeGivesUp()) << "asked for and not yet taken";
  bool told = false;
  for (int look = 0; look < 2000 && !told; ++look) {
    std::this_thread::sleep_for(10ms);
    told = display_.writeGivesUp() && readable(signals_.outputFd()) && !signals_.stopPending();
  }
  ASSERT_TRUE(told) << "taken, and the write still told to give up";
  EXPECT_EQ(log_.count("stop " + std::to_string(SIGTSTP)), 0U) << "not while the write is under way";
  display_.writing_ = false;
  ASSERT_TRUE(log_.waitFor("stop " + std::to_string(SIGTSTP))) << log_.text();
  EXPECT_FALSE(display_.writeGivesUp()) << "once stopped, a write goes on again";
}

// The break key acted on (its request dropped) while the watch's own
// repaint waits for a frozen terminal: the end still frees that write.
TEST_F(TerminalWatchTest, TheEndFreesTheWatchsOwnWriteAfterTheBreakWasActedOn) {
  std::atomic<bool> gaveUp{false};
  std::atomic<bool> repainting{false};
  display_.onTakeBack = [&] {
    repainting = true;
    // As the display's write: wait on the wake-up until told to give up.
    for (;;) {
      if (display_.writeGivesUp()) break;
      pollfd wake{display_.wakeFd.load(), POLLIN, 0};
      ::poll(&wake, 1, -1);
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wake.fd, &count, sizeof count);
    }
    gaveUp = true;
  };
  start();
  signals_.post({.continued = true});
  ASSERT_TRUE(log_.waitFor("display taken"));
  for (int look = 0; look < 2000 && !repainting; ++look) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(repainting.load());
  breakRequest_.request();
  breakRequest_.drop();  // the break check acted on it
  watch_.reset();        // the end: returns only once the watch's thread has
  EXPECT_TRUE(gaveUp.load());
}

// A resize or a continue that came while a write was under way, which
// ended just after: the repaint is made without waiting for another signal.
TEST_F(TerminalWatchTest, WhatAWriteThatEndedHeldBackIsDoneAtOnce) {
  signals_.onTake = [&](const Events& taken) {
    if (taken.resized || taken.continued) display_.writingOnce = true;
  };
  start();
  signals_.post({.resized = true});
  EXPECT_TRUE(log_.waitFor("resized")) << log_.text();
  signals_.post({.continued = true});
  EXPECT_TRUE(log_.waitFor("display taken")) << log_.text();
}

TEST_F(TerminalWatchTest, TheDisplaysEndQuestionAndWakeAreTakenBackAtTheEnd) {
  start();
  EXPECT_EQ(display_.wakeFd.load(), signals_.outputFd());
  watch_.reset();
  EXPECT_EQ(display_.wakeFd.load(), -1);
  breakRequest_.request();
  EXPECT_FALSE(display_.writeGivesUp());
}

// At start, before anything touches the terminal.
TEST_F(TerminalWatchTest, AStartInTheForegroundGoesOnAtOnce) {
  EXPECT_TRUE(TerminalWatch::awaitForeground(0, signals_, breakRequest_, system_));
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"stops recorded"}));
}

TEST_F(TerminalWatchTest, AStartInTheBackgroundIsStoppedByTTOUUntilContinuedInTheForeground) {
  system_.foreground = FakeSystem::shellsGroup;
  int stops = 0;
  signals_.onStop = [&] {
    // The first continue (bg) leaves it in the background; the second (fg)
    // brings it to the foreground.
    if (++stops == 2) system_.foreground = FakeSystem::ownGroup;
    signals_.post({.continued = true});
  };
  EXPECT_TRUE(TerminalWatch::awaitForeground(0, signals_, breakRequest_, system_));
  const std::string stop = "stop " + std::to_string(SIGTTOU);
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{stop, stop, "stops recorded"}));
}

TEST_F(TerminalWatchTest, AStartInTheBackgroundEndsAtTheContinueThatCameWithAnEnd) {
  system_.foreground = FakeSystem::shellsGroup;
  signals_.onStop = [&] {
    signals_.termination = true;
    signals_.post({.continued = true});
  };
  EXPECT_FALSE(TerminalWatch::awaitForeground(0, signals_, breakRequest_, system_));
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"stop " + std::to_string(SIGTTOU)}));
}

// Where the kernel drops the stop (an orphaned process group), the start
// waits without spinning until the terminal is its own.
TEST_F(TerminalWatchTest, AStartWhoseStopTheKernelDropsWaitsForTheTerminal) {
  system_.foreground = FakeSystem::shellsGroup;
  int stops = 0;
  signals_.onStop = [&] {
    if (++stops == 3) system_.foreground = FakeSystem::ownGroup;
  };
  EXPECT_TRUE(TerminalWatch::awaitForeground(0, signals_, breakRequest_, system_));
  EXPECT_EQ(stops, 3);
}

}  // namespace
}  // namespace xydist::platform
