#include "platform/linux/LinuxKeyboard.h"
#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Keys = std::vector<Key>;

// A pseudo-terminal whose slave side is in the modes the program gives its
// terminal; the test types on the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) std::abort();
    termios modes{};
    tcgetattr(slave_, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN | ISIG);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &modes);
  }
  ~PseudoTerminal() {
    close(slave_);
    closeMaster();
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }

  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Gives the keyboard's reader time to take what was typed, as a pause
  // between two keystrokes would. The tests that use it hold whether or not
  // the reader took the bytes in time: it only decides which path they take.
  static void pause() { std::this_thread::sleep_for(100ms); }

  void setSize(unsigned short rows, unsigned short columns) const {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // The erase character a user's stty erase gave the terminal.
  void setErase(unsigned char erase) const {
    termios modes{};
    tcgetattr(slave_, &modes);
    modes.c_cc[VERASE] = erase;
    tcsetattr(slave_, TCSANOW, &modes);
  }

  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Takes keys, waiting as needed, until the sentinel '#' arrives; returns the
// keys before it.
Keys keysUntilSentinel(Keyboard& keyboard) {
  Keys keys;
  for (;;) {
    if (const auto key = keyboard.takeKey()) {
      if (*key == Key{'#', 0}) return keys;
      keys.push_back(*key);
      continue;
    }
    if (keyboard.waitForKey() != KeyWait::keyWaiting) {
      ADD_FAILURE() << "the wait ended without a key";
      return keys;
    }
  }
}

class LinuxKeyboardTest : public ::testing::Test {
 protected:
  Key nextKey() {
    for (;;) {
      if (const auto key = keyboard.takeKey()) return *key;
      EXPECT_EQ(keyboard.waitForKey(), KeyWait::keyWaiting);
    }
  }

  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events};
};

constexpr Key backspaceKey = {8, 14};

constexpr Key plain(char c) { return {static_cast<unsigned char>(c), 0}; }
constexpr Key extended(unsigned char scan) { return {0, scan}; }
constexpr Key left = extended(75);
constexpr Key escapeKey = {27, 1};

struct DecodeCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

class Decoding : public LinuxKeyboardTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoding, TurnsBytesIntoKeys) {
  terminal.type(GetParam().bytes + "#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAreArray(GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(
    LinuxKeyboard, Decoding,
    ::testing::Values(
        DecodeCase{"printable", "aZ3 ~", {plain('a'), plain('Z'), plain('3'), plain(' '), plain('~')}},
        DecodeCase{"controls",
                   "\x03\x1a\x13\x11\x08\r\t",
                   {plain(3), plain(26), plain(19), plain(17), backspaceKey, plain(13), plain(9)}},
        DecodeCase{"backspaceKeySendsDelete", "\x7f", {backspaceKey}},
        DecodeCase{"nul", std::string(1, '\0'), {extended(3)}},
        DecodeCase{"csiLeft", "\x1b[D", {left}},
        DecodeCase{"ss3Left", "\x1bOD", {left}},
        DecodeCase{"arrows", "\x1b[A\x1b[B\x1b[C\x1bOC", {extended(72), extended(80), extended(77), extended(77)}},
        DecodeCase{"homeEndDelete", "\x1b[H\x1b[4~\x1b[3~", {extended(71), extended(79), extended(83)}},
        DecodeCase{"functionKeys",
                   "\x1bOP\x1b[15~\x1b[24~\x1b[[A",
                   {extended(59), extended(63), extended(134), extended(59)}},
        DecodeCase{"ctrlLeftIsNotLeft", "\x1b[1;5D", {extended(0)}},
        DecodeCase{"unknownSequence", "\x1b[200~", {extended(0)}},
        DecodeCase{"sequenceThenPlain", "\x1b[Dx\x1bOPy", {left, plain('x'), extended(59), plain('y')}},
        DecodeCase{"escapeThenLetter", "\x1bxq", {escapeKey, plain('x'), plain('q')}},
        DecodeCase{"escapeThenSequence", "\x1b\x1b[D", {escapeKey, left}},
        DecodeCase{"escapeThenEnter", "\x1b\r", {escapeKey, plain(13)}},
        DecodeCase{"escapeThenBackspace", "\x1b\x7f", {escapeKey, backspaceKey}},
        DecodeCase{"escapeThenUtf8", "\x1b\xc3\xa9", {escapeKey, extended(0)}},
        DecodeCase{"countTypedAhead", "y5\x1b" "3\r", {plain('y'), plain('5'), escapeKey, plain('3'), plain(13)}},
        DecodeCase{"shiftedFunctionKeySs3", "\x1bO2P\x1bO5Q", {extended(0), extended(0)}},
        DecodeCase{"utf8TwoBytes", "a\xc3\xa9z", {plain('a'), extended(0), plain('z')}},
        DecodeCase{"utf8ThreeBytes", "\xe2\x82\xac", {extended(0)}},
        DecodeCase{"utf8FourBytes", "\xf0\x9f\x98\x80", {extended(0)}},
        DecodeCase{"strayBytes", "\x80\xff", {extended(0), extended(0)}},
        DecodeCase{"truncatedUtf8", "\xe2\x82z", {extended(0), plain('z')}},
        DecodeCase{"lineFeedIsEnter", "5\n", {plain('5'), plain(13)}},
        DecodeCase{"newlineModeReturnIsOneEnter", "5\r\n7\r\n", {plain('5'), plain(13), plain('7'), plain(13)}},
        DecodeCase{"keypadInApplicationMode", "\x1bOq\x1bOr\x1bOn\x1bOu\x1bOM",
                   {plain('1'), plain('2'), plain('.'), plain('5'), plain(13)}},
        DecodeCase{"x10MouseClick", "\x1b[M 34\r", {extended(0), plain(13)}},
        DecodeCase{"sgrMouseClick", "\x1b[<0;34;5M\x1b[<0;34;5m", {extended(0), extended(0)}}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST_F(LinuxKeyboardTest, LoneEscapeIsTheEscapeKeyAfterThePause) {
  const auto typed = std::chrono::steady_clock::now();
  terminal.type("\x1b");
  EXPECT_EQ(nextKey(), escapeKey);
  // A guard against a pause of seconds, which the operator would feel as a
  // key not taken; not a measurement of the pause.
  EXPECT_LT(std::chrono::steady_clock::now() - typed, 1s);
  terminal.type("x#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(plain('x')));
}

// Two keystrokes at a pace: the first bytes, then the rest after a gap. A
// gap meant to lie within the pause after Esc or Enter is judged only when
// the machine kept it (well under the 50 ms); a round that it did not keep
// is typed again on a fresh keyboard.
struct PacedCase {
  const char* name;
  std::string first;
  std::chrono::milliseconds gap;
  std::string rest;
  Keys keys;
};

class PacedTyping : public ::testing::TestWithParam<PacedCase> {};

TEST_P(PacedTyping, GivesTheKeysOfItsPace) {
  using Clock = std::chrono::steady_clock;
  const PacedCase& paced = GetParam();
  const bool withinThePause = paced.gap < 50ms;
  for (int round = 0; round < 10; ++round) {
    PseudoTerminal terminal;
    BreakRequest breakRequest;
    SignalEvents events{breakRequest};
    LinuxKeyboard keyboard{terminal.slave(), breakRequest, events};
    const Clock::time_point typed = Clock::now();
    terminal.type(paced.first);
    std::this_thread::sleep_until(typed + paced.gap);
    terminal.type(paced.rest);
    const Clock::duration gap = Clock::now() - typed;
    terminal.type("#");
    const Keys keys = keysUntilSentinel(keyboard);
    if (withinThePause && gap > 40ms) continue;
    EXPECT_THAT(keys, ElementsAreArray(paced.keys));
    return;
  }
  GTEST_SKIP() << "the machine never kept a gap of " << paced.gap.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    LinuxKeyboard, PacedTyping,
    ::testing::Values(
        PacedCase{"returnThenLineFeed30msLaterIsOneEnter", "\r", 30ms, "\n", {plain(13)}},
        PacedCase{"returnThenLineFeed100msLaterIsTwoEnters", "\r", 100ms, "\n", {plain(13), plain(13)}},
        PacedCase{"lineFeedThenLineFeed30msLaterIsTwoEnters", "\n", 30ms, "\n", {plain(13), plain(13)}},
        PacedCase{"escapeThenArrow20msLaterIsTheArrow", "\x1b", 20ms, "[A", {extended(72)}},
        PacedCase{"escapeThenBracket100msLaterIsEscAndBracket",
                  "\x1b",
                  100ms,
                  "[A",
                  {escapeKey, plain('['), plain('A')}}),
    [](const ::testing::TestParamInfo<PacedCase>& param) { return param.param.name; });

TEST(LinuxKeyboardLeftArrow, TakesTheTerminalsOwnSequence) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events, {"\x1b" "D", "\x7f", 0}};
  terminal.type("\x1b" "D\x1b[D\x1b" "C#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(left, left, escapeKey, plain('C')));
}

// The keys the program gives its keyboard come from the terminal's terminfo
// entry and from the erase character it had before the program took it.
struct TerminalEntryCase {
  const char* term;
  std::string leftArrow;  // the entry's kcub1
  std::string backspace;  // the entry's kbs
};

class TerminalsOwnKeys : public ::testing::TestWithParam<TerminalEntryCase> {};

TEST_P(TerminalsOwnKeys, ComeFromItsEntryAndItsEraseCharacter) {
  const TerminalEntryCase& entry = GetParam();
  PseudoTerminal terminal;
  terminal.setSize(25, 80);
  terminal.setErase(0x15);  // stty erase ^U
  const TerminalModes modes(terminal.slave());
  const TerminalDisplay display(terminal.slave(), terminal.slave(), {entry.term, true, 100ms});
  const TerminalKeys keys = terminalKeysOf(display, modes);
  EXPECT_EQ(keys.leftArrow, entry.leftArrow);
  EXPECT_EQ(keys.backspace, entry.backspace);
  EXPECT_EQ(keys.erase, 0x15);

  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events, keys};
  terminal.type("12\x15" "5" + entry.leftArrow + entry.backspace + "#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(plain('1'), plain('2'), backspaceKey, plain('5'), left, backspaceKey));
}

INSTANTIATE_TEST_SUITE_P(LinuxKeyboard, TerminalsOwnKeys,
                         ::testing::Values(TerminalEntryCase{"xterm", "\x1bOD", "\x7f"},
                                           TerminalEntryCase{"linux", "\x1b[D", "\x7f"},
                                           TerminalEntryCase{"vt100", "\x1bOD", "\x08"}),
                         [](const ::testing::TestParamInfo<TerminalEntryCase>& param) {
                           return std::string(param.param.term);
                         });

struct SplitCase {
  const char* name;
  std::string first;
  std::string rest;
  Keys keys;
};

class SplitAcrossWrites : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAcrossWrites, MakesOneKey) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  // A pause far longer than the test, so only the bytes decide.
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events, {}, {}, 60s};
  terminal.type(GetParam().first);
  PseudoTerminal::pause();
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  terminal.type(GetParam().rest + "#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAreArray(GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(LinuxKeyboard, SplitAcrossWrites,
                         ::testing::Values(SplitCase{"csi", "\x1b[", "D", {left}},
                                           SplitCase{"afterEscape", "\x1b", "OD", {left}},
                                           SplitCase{"parameters", "\x1b[1", "5~", {extended(63)}},
                                           SplitCase{"utf8", "\xe2", "\x82\xac", {extended(0)}}),
                         [](const ::testing::TestParamInfo<SplitCase>& param) { return param.param.name; });

TEST_F(LinuxKeyboardTest, DiscardDropsDecodedAndUnreadKeys) {
  terminal.type("abc");
  EXPECT_EQ(nextKey(), plain('a'));
  terminal.type("def\x1b[");
  PseudoTerminal::pause();
  keyboard.discardKeys();
  terminal.type("x#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(plain('x')));
}

TEST_F(LinuxKeyboardTest, TakeKeyDoesNotBlock) { EXPECT_EQ(keyboard.takeKey(), std::nullopt); }

struct SignalCase {
  const char* name;
  int signalNumber;
  KeyWait result;
};

class WaitEndedBySignal : public LinuxKeyboardTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WaitEndedBySignal, SaysWhy) {
  const int signalNumber = GetParam().signalNumber;
  std::thread sender([signalNumber] {
    std::this_thread::sleep_for(50ms);
    kill(getpid(), signalNumber);
  });
  EXPECT_EQ(keyboard.waitForKey(), GetParam().result);
  sender.join();
}

INSTANTIATE_TEST_SUITE_P(LinuxKeyboard, WaitEndedBySignal,
                         ::testing::Values(SignalCase{"quitIsTheBreakKey", SIGQUIT, KeyWait::breakRequested},
                                           SignalCase{"interrupt", SIGINT, KeyWait::terminationRequested},
                                           SignalCase{"terminate", SIGTERM, KeyWait::terminationRequested},
                                           SignalCase{"hangUp", SIGHUP, KeyWait::terminationRequested}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

TEST_F(LinuxKeyboardTest, BreakWinsOverWaitingKeys) {
  terminal.type("a");
  EXPECT_EQ(keyboard.waitForKey(), KeyWait::keyWaiting);
  breakRequest.request();
  EXPECT_EQ(keyboard.waitForKey(), KeyWait::breakRequested);
}

TEST_F(LinuxKeyboardTest, TerminalHangUpEndsTheWait) {
  terminal.closeMaster();
  EXPECT_EQ(keyboard.waitForKey(), KeyWait::terminationRequested);
}

// The whole process: the keyboard's reader counts too.
// The program is busy elsewhere (writing, or waiting for an absent port,
// which watches only the wake-up fd): the reader takes the keys anyway, and
// the break key sets the request and wakes that wait without reaching the
// queue.
TEST_F(LinuxKeyboardTest, BreakKeySetsTheRequestWhileNoKeyWaitRuns) {
  terminal.type("12");
  PseudoTerminal::pause();
  terminal.type("\x1c");
  pollfd wake = {events.wakeFd(), POLLIN, 0};
  ASSERT_EQ(poll(&wake, 1, 10000), 1) << "the break key wakes the waits";
  EXPECT_TRUE(breakRequest.pending());
  EXPECT_FALSE(events.terminationRequested());
  breakRequest.drop();
  EXPECT_EQ(keyboard.takeKey(), plain('1')) << "queued before the break key came";
  EXPECT_EQ(keyboard.takeKey(), plain('2'));
  EXPECT_EQ(keyboard.takeKey(), std::nullopt) << "the break key is no key";

  events.drainWake();
  terminal.type("3\x1c" "4#");
  ASSERT_EQ(poll(&wake, 1, 10000), 1);
  EXPECT_TRUE(breakRequest.pending());
  breakRequest.drop();
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(plain('3'), plain('4')));
}

TEST(LinuxKeyboardTypedAhead, BytesReadBeforeTheStartAreKeysAndMayBeTheBreakKey) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events, {}, "x\x1c\x1b[", 60s};
  EXPECT_TRUE(breakRequest.pending());
  breakRequest.drop();
  terminal.type("D#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre(plain('x'), left)) << "the sequence goes on in the terminal";
}

TEST_F(LinuxKeyboardTest, HangUpWhileNoKeyWaitRunsRequestsTheEnd) {
  terminal.closeMaster();
  pollfd end = {events.terminationFd(), POLLIN, 0};
  ASSERT_EQ(poll(&end, 1, 10000), 1) << "the wait for the instrument ends too";
  EXPECT_TRUE(events.terminationRequested());
  EXPECT_TRUE(breakRequest.pending());
}

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The threads that run now and did not run before.
std::vector<std::string> threadsStartedSince(const std::set<std::string>& before) {
  std::vector<std::string> started;
  for (const std::string& id : threadIds()) {
    if (!before.contains(id)) started.push_back(id);
  }
  return started;
}

std::uint64_t blockedSignals(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  ADD_FAILURE() << "no SigBlk line for thread " << thread;
  return 0;
}

bool blocks(std::uint64_t mask, int signalNumber) { return (mask >> (signalNumber - 1)) & 1U; }

// Signals reach the program's thread, where the handlers set its flags,
// never the reader.
TEST(LinuxKeyboardReader, BlocksEverySignalAndLeavesTheCallersMaskAlone) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  const std::set<std::string> before = threadIds();
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events};
  const std::vector<std::string> started = threadsStartedSince(before);
  ASSERT_EQ(started.size(), 1U);
  const std::uint64_t reader = blockedSignals(started[0]);
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(blocks(reader, signalNumber)) << signalNumber;
    EXPECT_FALSE(sigismember(&own, signalNumber)) << signalNumber;
  }
}

// A fault is the one signal the reader cannot pass on: the kernel kills the
// program at once if the reader blocks it, with the terminal still raw.
TEST(LinuxKeyboardReader, LeavesFaultSignalsToTheirHandlers) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  const std::set<std::string> before = threadIds();
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events};
  const std::vector<std::string> started = threadsStartedSince(before);
  ASSERT_EQ(started.size(), 1U);
  // A key taken shows the reader running in its own mask (a new thread
  // starts with every signal blocked until it has set it).
  terminal.type("#");
  EXPECT_THAT(keysUntilSentinel(keyboard), ElementsAre());
  const std::uint64_t reader = blockedSignals(started[0]);
  for (const int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    EXPECT_FALSE(blocks(reader, signalNumber)) << signalNumber;
  }
}

// A fault signal that reaches the reader gives the terminal back and then
// ends the program as it would.
TEST(LinuxKeyboardReader, FaultOnTheReaderGivesTheTerminalBack) {
  PseudoTerminal terminal;
  // The modes a login shell leaves, which the program takes away.
  termios initial{};
  tcgetattr(terminal.slave(), &initial);
  initial.c_lflag |= ICANON | ECHO | ISIG;
  tcsetattr(terminal.slave(), TCSANOW, &initial);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // As a program starts (a sanitizer's own handler would report instead).
    signal(SIGSEGV, SIG_DFL);
    TerminalModes modes(terminal.slave());
    modes.setCrashRestore(terminal.slave(), "");
    BreakRequest breakRequest;
    SignalEvents events{breakRequest};
    const std::set<std::string> before = threadIds();
    LinuxKeyboard keyboard{terminal.slave(), breakRequest, events};
    // Once a key is taken, the reader runs in its own mask.
    terminal.type("#");
    keysUntilSentinel(keyboard);
    for (const std::string& id : threadsStartedSince(before)) {
      syscall(SYS_tgkill, getpid(), std::stoi(id), SIGSEGV);
    }
    // Only reached when the signal waits unseen in the reader.
    std::this_thread::sleep_for(10s);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  termios now{};
  tcgetattr(terminal.slave(), &now);
  EXPECT_EQ(now.c_lflag, initial.c_lflag) << "the terminal's own modes are back";
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A check against spinning, not a speed measurement: a second of waiting
// must cost next to no processor time.
TEST_F(LinuxKeyboardTest, WaitBlocksInTheKernel) {
  std::thread typist([this] {
    std::this_thread::sleep_for(1s);
    terminal.type("z");
  });
  const double before = cpuSeconds();
  EXPECT_EQ(keyboard.waitForKey(), KeyWait::keyWaiting);
  const double spent = cpuSeconds() - before;
  typist.join();
  EXPECT_EQ(keyboard.takeKey(), plain('z'));
  EXPECT_LT(spent, 0.3);
}

TEST(LinuxKeyboardPause, WaitForTheRestOfAKeyBlocksInTheKernel) {
  PseudoTerminal terminal;
  BreakRequest breakRequest;
  SignalEvents events{breakRequest};
  LinuxKeyboard keyboard{terminal.slave(), breakRequest, events, {}, {}, 60s};
  terminal.type("\x1b");
  PseudoTerminal::pause();
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  std::thread typist([&terminal] {
    std::this_thread::sleep_for(1s);
    terminal.type("[D");
  });
  const double before = cpuSeconds();
  EXPECT_EQ(keyboard.waitForKey(), KeyWait::keyWaiting);
  const double spent = cpuSeconds() - before;
  typist.join();
  EXPECT_EQ(keyboard.takeKey(), left);
  EXPECT_LT(spent, 0.3);
}

}  // namespace
}  // namespace xydist::platform
