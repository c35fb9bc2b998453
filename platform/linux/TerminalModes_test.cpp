/*
 * Checks TerminalModes on real pseudo-terminals: the slave side plays the program's terminal,
 * while the master side types keys and collects output. The kernel's own view of the modes is
 * compared with a snapshot taken before TerminalModes touched them. Cases that may end the process
 * run in a forked child and are judged by its wait status. Since a process can hold one
 * TerminalModes at a time, each test destroys its own before the next begins.
 */
#include "platform/linux/TerminalModes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace xydist::platform {
namespace {

// A pseudo-terminal in the modes a login shell leaves: canonical, echo,
// signal characters on.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // A fatal gtest assertion returns from its function and cannot be used in a constructor, so a
    // failure aborts the run.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    tcgetattr(slave_, &initial_);
  }
  ~PseudoTerminal() {
    close(master_);
    close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const termios& initial() const { return initial_; }

  // The modes belong to the terminal, not to a descriptor, so this also sees what a forked child
  // changed through its inherited slave.
  termios now() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }

  // What the program wrote to the terminal so far.
  std::string output() const {
    std::string bytes;
    char buffer[256];
    pollfd fd = {master_, POLLIN, 0};
    // The poll ends the loop after 100 ms of silence; a bare read would block, because this object
    // keeps the slave open and no end of file comes.
    while (poll(&fd, 1, 100) == 1 && (fd.revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios initial_{};
};

// Compares the flag words and control characters; the line discipline and the separate speed
// fields are not looked at.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalModes, TakesEveryKeyAsItsCodeAndGivesTheModesBack) {
  PseudoTerminal terminal;
  {
    TerminalModes modes(terminal.slave());
    const termios taken = terminal.now();
    EXPECT_EQ(taken.c_lflag & ISIG, 0U) << "Ctrl+C, Ctrl+Z and Ctrl+\\ send no signal";
    EXPECT_EQ(taken.c_lflag & (ICANON | ECHO | IEXTEN), 0U);
    EXPECT_EQ(taken.c_iflag & (IXON | ICRNL), 0U);
    EXPECT_EQ(taken.c_cc[VMIN], 1);
    EXPECT_TRUE(sameModes(modes.saved(), terminal.initial()));
  }
  EXPECT_TRUE(sameModes(terminal.now(), terminal.initial()));
}

TEST(TerminalModes, OneAtATime) {
  PseudoTerminal terminal;
  TerminalModes modes(terminal.slave());
  // The second constructor throws before it changes handlers or modes, so the first object's state
  // stays intact.
  EXPECT_THROW(TerminalModes second(terminal.slave()), std::logic_error);
}

TEST(TerminalModes, RefusesWhatIsNoTerminal) {
  const int null = open("/dev/null", O_RDWR);
  // tcgetattr fails on /dev/null before the constructor marks the modes as taken, which is why the
  // construction below can succeed.
  EXPECT_THROW(TerminalModes modes(null), std::runtime_error);
  close(null);
  PseudoTerminal terminal;
  EXPECT_NO_THROW(TerminalModes modes(terminal.slave())) << "a refused start leaves nothing taken";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct SignalCase {
  std::string name;
  int signalNumber;
};

class FatalSignal : public ::testing::TestWithParam<SignalCase> {};

// A child takes the terminal's modes, is sent the signal from outside, and
// must end as that signal would, having given the terminal back first.
TEST_P(FatalSignal, RestoresTheTerminalAndEndsAsTheSignalWould) {
  const int signalNumber = GetParam().signalNumber;
  PseudoTerminal terminal;
  // The child writes a byte once its handlers and restore sequence are in place; a signal sent
  // earlier could end it with nothing restored.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // As a program starts: the signal's default action (a sanitizer's own
    // handler would report the signal instead of ending by it).
    signal(signalNumber, SIG_DFL);
    TerminalModes modes(terminal.slave());
    modes.setCrashRestore(terminal.slave(), "<restore>");
    [[maybe_unused]] const ssize_t written = write(ready[1], "r", 1);
    // The destructor is never reached here, so only the signal handler can give the terminal back.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(terminal.now().c_lflag & ICANON, 0U) << "the child has taken the terminal";
  kill(child, signalNumber);
  int status = 0;
  // Waiting first means the handler has finished before the modes and output are examined.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  // For SIGSEGV, signal 11, a shell would show 128 + 11 = 139.
  EXPECT_EQ(WTERMSIG(status), signalNumber) << "the shell shows 128+" << signalNumber;
  EXPECT_TRUE(sameModes(terminal.now(), terminal.initial()));
  // Equality also proves that the sequence was written just once.
  EXPECT_EQ(terminal.output(), "<restore>");
}

// Built at run time because SIGRTMIN and SIGRTMAX are not constants in glibc; both ends of the
// real-time range are covered.
std::vector<SignalCase> fatalSignals() {
  std::vector<SignalCase> cases = {
      {"ABRT", SIGABRT}, {"ALRM", SIGALRM}, {"BUS", SIGBUS},   {"FPE", SIGFPE},         {"ILL", SIGILL},
      {"IO", SIGIO},     {"PROF", SIGPROF}, {"PWR", SIGPWR},   {"SEGV", SIGSEGV},       {"STKFLT", SIGSTKFLT},
      {"SYS", SIGSYS},   {"TRAP", SIGTRAP}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},       {"VTALRM", SIGVTALRM},
      {"XCPU", SIGXCPU}, {"RTMIN", SIGRTMIN}, {"RTMIN_1", SIGRTMIN + 1}, {"RTMAX", SIGRTMAX}};
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TerminalModes, FatalSignal, ::testing::ValuesIn(fatalSignals()),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

TEST(TerminalModes, SignalIgnoredAtTheStartStaysIgnored) {
  PseudoTerminal terminal;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Must come before the construction, which reads the disposition it finds.
    signal(SIGUSR1, SIG_IGN);
    TerminalModes modes(terminal.slave());
    raise(SIGUSR1);
    // Reached only if the raise did not end the child; _exit skips the destructors and the exit
    // handlers inherited from the test runner.
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

volatile sig_atomic_t earlierHandlerRan = 0;
extern "C" void earlierHandler(int) { earlierHandlerRan = 1; }

TEST(TerminalModes, DispositionsAreBackAfterwardAndTheOrderlyOnesUntouched) {
  struct sigaction earlier {};
  earlier.sa_handler = earlierHandler;
  sigemptyset(&earlier.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &earlier, &before), 0);
  struct sigaction interruptBefore {};
  sigaction(SIGINT, nullptr, &interruptBefore);
  PseudoTerminal terminal;
  {
    TerminalModes modes(terminal.slave());
    struct sigaction during {};
    sigaction(SIGUSR2, nullptr, &during);
    EXPECT_NE(during.sa_handler, earlierHandler);
    sigaction(SIGINT, nullptr, &during);
    EXPECT_EQ(during.sa_handler, interruptBefore.sa_handler) << "SIGINT is an orderly end, not this one's";
  }
  // Cleared after the destructor ran, so a 1 below can come only from the raise that follows.
  earlierHandlerRan = 0;
  raise(SIGUSR2);
  EXPECT_EQ(earlierHandlerRan, 1);
  sigaction(SIGUSR2, &before, nullptr);
}


// A stop gives the saved modes back, in the foreground only; a continue
// takes the program's modes again, keeping what was typed meanwhile.
TEST(TerminalModes, GivenBackForAStopAndTakenAgainAtTheContinue) {
  PseudoTerminal terminal;
  TerminalModes modes(terminal.slave());
  modes.giveBack(true);
  EXPECT_FALSE(modes.held());
  EXPECT_TRUE(sameModes(terminal.now(), terminal.initial()));
  // In canonical mode a key without Enter is not yet readable; takeBack must keep it and, with
  // VMIN at 1, make it readable at once.
  ASSERT_EQ(write(terminal.master(), "7", 1), 1);
  modes.takeBack();
  EXPECT_TRUE(modes.held());
  EXPECT_EQ(terminal.now().c_lflag & ICANON, 0U);
  pollfd in{terminal.slave(), POLLIN, 0};
  EXPECT_EQ(poll(&in, 1, 1000), 1) << "the key typed while stopped waits";
  modes.giveBack(false);
  EXPECT_EQ(terminal.now().c_lflag & ICANON, 0U) << "in the background the terminal is left alone";
}

}  // namespace
}  // namespace xydist::platform
