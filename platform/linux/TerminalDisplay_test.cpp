#include "platform/linux/TerminalDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <future>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/TerminalModes.h"
#include "tests/support/TestNames.h"

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal of 80 by 25 whose program side is in the station's
// modes; the test plays the terminal on the other side.
class PseudoTerminal : public ::testing::Test {
 protected:
  // The size goes in with openpty because the display derives its width from it when constructed.
  // The modes are set here too, before a test can open a display, since the display needs
  // non-canonical input to read a report that ends in R and not in a newline.
  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    modes_ = std::make_unique<TerminalModes>(slave_);
  }
  void TearDown() override {
    // Restoring the saved modes acts on slave_, so it has to come before the descriptors are
    // closed.
    modes_.reset();
    ::close(slave_);
    ::close(master_);
  }

  // Plays the terminal's side of the input: the bytes wait in the program side's queue until
  // something reads there. A position report must therefore be queued before open(), whose
  // constructor does the reading. The assertion leaves only this helper on failure, not the
  // calling test.
  void answer(std::string_view bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Input and output share the one descriptor, as on a real terminal. The 100 ms limit replaces
  // the default of 300 ms, so the cases without a report cost little time.
  std::unique_ptr<TerminalDisplay> open(bool utf8 = true, const char* term = "xterm") {
    return std::make_unique<TerminalDisplay>(slave_, slave_, TerminalDisplay::Options{term, utf8, 100ms});
  }

  // Everything the terminal has been sent so far.
  std::string sentNow() {
    // Nothing marks the end of the output, so 100 ms of silence is taken as the end. That makes
    // this the way to show that nothing was sent, and also to discard output before the step under
    // test.
    for (;;) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    // Hands over the buffer and empties it, including what an earlier sentUpTo read but did not
    // return, so the next call sees only newer bytes.
    return std::exchange(received_, {});
  }

  // Reads what the terminal has been sent until it contains until.
  std::string sentUpTo(std::string_view until) {
    // The buffer is searched before polling, because an earlier read may already have fetched the
    // wanted bytes. The 5 seconds only bound a failing test; a passing one goes on as soon as the
    // text is there.
    while (received_.find(until) == std::string::npos) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 5000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = received_.find(until);
    // On a timeout or a closed terminal the caller gets whatever came, so its comparison fails
    // with the real output in the message.
    if (end == std::string::npos) return std::exchange(received_, {});
    // Cuts after the first match and keeps the rest for the next call. With "\x1b[?25lAB" in the
    // buffer and "l" asked for, the hide sequence is returned and "AB" stays.
    std::string got = received_.substr(0, end + until.size());
    received_.erase(0, end + until.size());
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<TerminalModes> modes_;
  std::string received_;
};

TEST_F(PseudoTerminal, ModesAreNonCanonicalWithoutSignalCharactersAndComeBack) {
  termios now{};
  ASSERT_EQ(::tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | IEXTEN), 0U);
  EXPECT_EQ(now.c_lflag & ISIG, 0U) << "the station takes the break key itself";
  EXPECT_EQ(now.c_iflag & (IXON | ICRNL), 0U);
  // Copied before the reset, because the object that holds the saved settings is destroyed by it.
  const termios before = modes_->saved();
  modes_.reset();
  ASSERT_EQ(::tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  // A new pseudo-terminal starts in canonical mode. Without this check the two comparisons above
  // would also pass if the modes had never been changed.
  EXPECT_NE(now.c_lflag & ICANON, 0U);
}

// The bytes are Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q and Return. With ISIG the first two would become
// signals, with IXON the next two would be taken as flow control, and with ICRNL the last would
// arrive as a line feed.
TEST_F(PseudoTerminal, ControlKeysArriveAsTheirCodes) {
  answer("\x03\x1a\x13\x11\r");
  char got[5] = {};
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop collects until all five are there;
  // the poll keeps a lost byte from blocking the test for good.
  while (have < sizeof got) {
    pollfd in{slave_, POLLIN, 0};
    ASSERT_GT(::poll(&in, 1, 5000), 0);
    const ssize_t n = ::read(slave_, got + have, sizeof got - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(got, sizeof got), "\x03\x1a\x13\x11\r");
}

struct ReportCase {
  const char* name;
  std::string input;
  // The line counts from 1 and the column from 0, while the report counts both from 1.
  DisplayPosition start;
  std::string typedAhead;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failures,
// where it would otherwise dump the struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class StartPosition : public PseudoTerminal, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(StartPosition, ComesFromTheCursorPositionReport) {
  const ReportCase& c = GetParam();
  answer(c.input);
  auto display = open();
  EXPECT_EQ(display->startPosition(), c.start);
  EXPECT_EQ(display->takeTypedAhead(), c.typedAhead);
  EXPECT_EQ(display->width(), 80);
}

INSTANTIATE_TEST_SUITE_P(Reports, StartPosition,
                         ::testing::Values(ReportCase{"answered", "\x1b[7;1R", {7, 0}, ""},
                                           // Behind text: a fresh line by the text's new-line step.
                                           ReportCase{"behindText", "\x1b[7;12R", {8, 0}, ""},
                                           ReportCase{"behindTextOnLine23", "\x1b[23;2R", {24, 0}, ""},
                                           ReportCase{"behindTextOnLine24", "\x1b[24;3R", {24, 0}, ""},
                                           ReportCase{"behindTextPastTheWidth", "\x1b[2;120R", {3, 0}, ""},
                                           ReportCase{"keysBefore", "ab\x1b[3;1R", {3, 0}, "ab"},
                                           ReportCase{"belowRow25", "\x1b[30;1R", {25, 0}, ""},
                                           ReportCase{"belowRow25BehindText", "\x1b[30;5R", {24, 0}, ""},
                                           ReportCase{"noAnswer", "", {1, 0}, ""},
                                           ReportCase{"noReportOnlyKeys", "xy", {1, 0}, "xy"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PseudoTerminal, TerminalWithoutAPositionRequestIsNotAskedAndStartsAtTheTop) {
  answer("\x1b[7;12R");  // would be taken if the display asked
  auto display = open(true, "rxvt");  // its entry has no u7
  EXPECT_EQ(display->startPosition(), (DisplayPosition{1, 0}));
  // The first r ends the scrolling region sequence. In the start's output the request precedes the
  // region, so reading this far is enough to show that it is absent.
  EXPECT_EQ(sentUpTo("r").find("\x1b[6n"), std::string::npos);
}

// From line 24 or 25 behind text, the fresh line is one scroll of the
// region, and the station starts on line 24; above it, the line below.
TEST_F(PseudoTerminal, AStartBehindTextOnLine25ScrollsTheRegionOnce) {
  answer("\x1b[25;7R");
  auto display = open();
  EXPECT_EQ(display->startPosition(), (DisplayPosition{24, 0}));
  EXPECT_EQ(sentUpTo("\x1b[1;24r\x1b[24;1H\n"), "\x1b[6n\x1b(B\x1b[m\x1b(B\x1b[4l\x1b)B\x0f\x1b[1;24r\x1b[24;1H\r\n");
  display.reset();
  EXPECT_EQ(sentNow(), "\x1b" "7\x1b[1;25r\x1b" "8\x1b[?12l\x1b[?25h") << "nothing more before the end";
}

TEST_F(PseudoTerminal, SendsOnlyWhatChanges) {
  answer("\x1b[7;12R");
  auto display = open();
  // The position request, what mends a terminal left in another state
  // (sgr0, rmacs, rmir: xterm has no enacs; none of them shifts in, so G1
  // is made ASCII and SI sent), the scrolling region and the cursor back at
  // start, on the fresh line below the text it stood behind.
  EXPECT_EQ(sentUpTo("\x1b[8;1H"), "\x1b[6n\x1b(B\x1b[m\x1b(B\x1b[4l\x1b)B\x0f\x1b[1;24r\x1b[8;1H");
  display->hideCursor();
  display->flush();
  EXPECT_EQ(sentUpTo("l"), "\x1b[?25l");
  display->putCell(8, 0, 'A', 7);
  display->putCell(8, 1, 'B', 7);
  display->putCell(10, 0, 'C', 7);
  display->flush();
  // Two line feeds, each sent by the line discipline as CR LF.
  EXPECT_EQ(sentUpTo("C"), "AB\r\n\r\nC");
  display->putCell(10, 1, 176, 7);
  display->putCell(10, 2, 7, 7);
  display->flush();
  EXPECT_EQ(sentUpTo("\xe2\x80\xa2"), "\xe2\x96\x91\xe2\x80\xa2");  // no raw control byte
  display->placeCursor({10, 3});
  display->scrollUp(7);
  display->putCell(24, 0, 'D', 7);
  display->flush();
  // Down to line 24 keeping the column, then "ind", which the line
  // discipline sends as CR LF, so the cursor is already at column 0.
  EXPECT_EQ(sentUpTo("D"), "\x1b[14B\r\nD");
  display->putCell(25, 79, 'E', 7);
  display->putCell(25, 78, 'F', 7);
  display->flush();
  EXPECT_EQ(sentUpTo("E"), "\x1b[25;79HFE");  // a line is drawn from left to right
  display->placeCursor({25, 79});
  display.reset();
  // Full region, the cursor at the output position, visible; nothing cleared.
  // From the last column's waiting wrap back to it, the region kept around the
  // cursor.
  EXPECT_EQ(sentUpTo("25h"), "\r\x1b[80G\x1b" "7\x1b[1;25r\x1b" "8\x1b[?12l\x1b[?25h");
}

// The display has sent the show sequence itself before the end, so the end leaves it out and only
// resets the region. The cursor is already at its position, which is why no motion comes first.
TEST_F(PseudoTerminal, EndShowsTheCursorUnlessItIsShownAlready) {
  answer("\x1b[3;1R");
  auto display = open();
  display->hideCursor();
  display->flush();
  display->placeCursor({3, 2});
  display->showCursor();
  display->flush();
  sentNow();
  display.reset();
  EXPECT_EQ(sentNow(), "\x1b" "7\x1b[1;25r\x1b" "8");
}

TEST_F(PseudoTerminal, AnOperationLeavesInOneWriteAtItsEnd) {
  answer("\x1b[3;1R");
  auto display = open();
  sentUpTo("\x1b[3;1H");
  // Taken after the start, whose own writes are in the counters too; only differences from here on
  // mean anything.
  const TerminalDisplay::Output before = display->output();
  for (int column = 0; column < 5; ++column) display->putCell(3, column, 'a', 7);
  display->scrollUp(7);
  display->putCell(24, 0, 'b', 7);
  display->placeCursor({24, 1});
  EXPECT_EQ(display->output().writes, before.writes) << "nothing sent before the operation ends";
  display->flush();
  EXPECT_EQ(display->output().writes, before.writes + 1);
  display->flush();
  EXPECT_EQ(display->output().writes, before.writes + 1) << "an operation that changes nothing sends nothing";
}

TEST_F(PseudoTerminal, ATypedKeyWithTheCursorShownIsOneByteInOneWrite) {
  answer("\x1b[2;1R");
  auto display = open();
  sentUpTo("\x1b[2;1H");
  // Draws a prompt and a blank, which leaves the terminal's cursor at column 2, exactly where the
  // first key is to appear.
  display->putCell(2, 0, '?', 7);
  display->putCell(2, 1, ' ', 7);
  display->placeCursor({2, 2});
  display->flush();
  sentUpTo(" ");
  // After '1' is printed at column 2 the terminal's cursor moves on to 3 by itself, which is where
  // placeCursor wants it and where '2' goes. So neither key needs a motion, and the visible cursor
  // is not hidden and shown around the write.
  for (const char key : {'1', '2'}) {
    const TerminalDisplay::Output before = display->output();
    const int column = key == '1' ? 2 : 3;
    display->putCell(2, column, static_cast<std::uint8_t>(key), 7);
    display->placeCursor({2, column + 1});
    display->flush();
    EXPECT_EQ(display->output().writes, before.writes + 1);
    EXPECT_EQ(display->output().bytes, before.bytes + 1);
    EXPECT_EQ(sentUpTo(std::string(1, key)), std::string(1, key));
  }
}

TEST_F(PseudoTerminal, WithoutUtf8OtherCodesShowAsQuestionMarks) {
  answer("\x1b[1;1R");
  auto display = open(false);
  sentUpTo("\x1b[1;1H");
  display->hideCursor();
  display->flush();
  sentUpTo("l");
  // Codes 1, 27, 176 and 'a', of which only the last is printable ASCII. The literal is split
  // before the a because a hexadecimal escape takes in all hex digits that follow, and would read
  // \xb0a as one value.
  for (int i = 0; i < 4; ++i) display->putCell(1, i, static_cast<std::uint8_t>("\x01\x1b\xb0" "a"[i]), 7);
  display->flush();
  EXPECT_EQ(sentUpTo("a"), "???a");
}

// Puts text in the default attribute without flushing. Columns count on without wrapping, so the
// text must fit: 80 characters from column 0 end at column 79.
void write(Display& d, int line, int column, std::string_view text) {
  for (char c : text) d.putCell(line, column++, static_cast<std::uint8_t>(c), 7);
}

// What one operation sends after a known start: the terminal of the given
// entry and width, the cursor hidden, prepared, then the operation.
struct ChangeCase {
  const char* name;
  const char* term;
  unsigned short columns;
  // Decides what the display knows before the operation: which cells have known contents, and,
  // through the last cell written, where the terminal's cursor stands.
  std::function<void(Display&)> prepare;
  std::function<void(Display&)> operation;
  std::string sent;  // as the terminal gets it: the line discipline sends a line feed as CR LF
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SentChange : public PseudoTerminal, public ::testing::WithParamInterface<ChangeCase> {};

// "Shortest" is counted in bytes. In shortRunOfKnownCellsIsWrittenAgain the cursor is at column 1
// after A and has to reach column 4: writing b, c and d again takes three bytes, the motion
// \x1b[5G four, so the letters are sent.
TEST_P(SentChange, SendsOnlyTheDifferenceTheShortestWay) {
  const ChangeCase& c = GetParam();
  winsize size{};
  size.ws_row = 25;
  size.ws_col = c.columns;
  // Set before open(), since the width is chosen at construction: 60 columns give a display 40
  // wide with 20 columns of the terminal to its right.
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  answer("\x1b[1;1R");
  auto display = open(true, c.term);
  // With the cursor hidden, the expected strings need no closing motion back to the output
  // position.
  display->hideCursor();
  display->flush();
  c.prepare(*display);
  display->flush();
  // Drops the output of the start and the preparation, so the comparison below sees the operation
  // alone.
  sentNow();
  c.operation(*display);
  display->flush();
  EXPECT_EQ(sentNow(), c.sent);
}

// For cases that start from cells whose contents are unknown. Unknown cells cannot be skipped or
// written again on the way, so even blanks have to be sent.
void nothing(Display&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, SentChange,
    ::testing::Values(
        ChangeCase{"unchangedCellsSendNothing", "xterm", 80, [](Display& d) { write(d, 3, 0, "abcdef"); },
                   [](Display& d) { write(d, 3, 0, "abcdef"); }, ""},
        ChangeCase{"oneChangedCellIsMovedToAndWritten", "xterm", 80, [](Display& d) { write(d, 3, 0, "abcdef"); },
                   [](Display& d) { write(d, 3, 0, "abXdef"); }, "\x1b[3GX"},
        ChangeCase{"shortRunOfKnownCellsIsWrittenAgain", "xterm", 80, [](Display& d) { write(d, 3, 0, "abcdef"); },
                   [](Display& d) { write(d, 3, 0, "Abcdef"); d.putCell(3, 4, 'E', 7); }, "\rAbcdE"},
        ChangeCase{"blanksOverTextAreAnErase", "xterm", 80, [](Display& d) { write(d, 3, 0, std::string(30, 'x')); },
                   [](Display& d) { write(d, 3, 5, std::string(20, ' ')); }, "\x1b[6G\x1b[20X"},
        ChangeCase{"blanksWithoutAnEraseAreWritten", "tmux-256color", 80,
                   [](Display& d) { write(d, 3, 0, std::string(30, 'x')); },
                   [](Display& d) { write(d, 3, 5, std::string(6, ' ')); }, "\x1b[6G      "},
        ChangeCase{"blanksToTheEndOfTheLineAreOneErase", "tmux-256color", 80,
                   [](Display& d) { write(d, 3, 0, std::string(80, 'x')); },
                   [](Display& d) { write(d, 3, 10, std::string(70, ' ')); }, "\r\x1b[11G\x1b[K"},
        ChangeCase{"blanksFromTheLineStartAreOneErase", "tmux-256color", 80, nothing,
                   [](Display& d) { write(d, 3, 0, std::string(47, ' ') + "distance"); },
                   "\r\n\r\n\x1b[47G\x1b[1K distance"},
        ChangeCase{"blanksOnAScrolledLineSendNothing", "tmux-256color", 80, [](Display& d) { d.scrollUp(7); },
                   [](Display& d) { write(d, 24, 0, std::string(47, ' ') + "d"); }, "\x1b[48Gd"},
        ChangeCase{"unknownCellsRightOfTheWidthAreNotErasedButRepeated", "xterm", 60,
                   [](Display& d) { write(d, 3, 0, std::string(40, 'x')); },
                   [](Display& d) { write(d, 3, 30, std::string(10, ' ')); }, "\x1b[31G \x1b[9b"},
        ChangeCase{"aScrolledLineIsBlankRightOfTheWidthToo", "xterm", 60,
                   [](Display& d) { d.scrollUp(7); write(d, 24, 0, std::string(40, 'x')); },
                   [](Display& d) { write(d, 24, 30, std::string(10, ' ')); }, "\x1b[31G\x1b[K"},
        ChangeCase{"aRunOfCellsIsItsCellsInTurnUpToTheWidth", "xterm", 80, nothing,
                   [](Display& d) {
                     const std::uint8_t run[] = {'E', 'F', 'G'};
                     d.putCells(5, 78, run, 7);
                   },
                   "\x1b[5;79HEF"},
        ChangeCase{"lastColumnThenTheNextLine", "xterm", 80, nothing,
                   [](Display& d) { write(d, 5, 79, "E"); write(d, 6, 0, "n"); }, "\x1b[5;80HE\r\nn"},
        ChangeCase{"scrollFromTheLastColumnIsOneLineFeed", "xterm", 80, [](Display& d) { write(d, 24, 0, "a"); },
                   [](Display& d) { write(d, 24, 79, "L"); d.scrollUp(7); write(d, 24, 0, "b"); },
                   "\x1b[80GL\r\nb"},
        ChangeCase{"scrollByIndexKeepsTheColumn", "vt220", 80, [](Display& d) { write(d, 24, 0, "abc"); },
                   [](Display& d) { d.scrollUp(7); write(d, 24, 3, "d"); }, "\x1b" "Dd"},
        ChangeCase{"line25IsReachedByAnAddress", "xterm", 80, [](Display& d) { write(d, 24, 0, "a"); },
                   [](Display& d) { write(d, 25, 0, "s"); }, "\x1b[25d\bs"},
        ChangeCase{"clearOfAWholeTerminalIsOneErase", "xterm", 80, [](Display& d) { write(d, 9, 4, "x"); },
                   [](Display& d) { d.clear(7); }, "\x1b[H\x1b[J"},
        ChangeCase{"clearOfABlankScreenSendsNothing", "xterm", 80, [](Display& d) { d.clear(7); },
                   [](Display& d) { d.clear(7); }, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Rows 26 to 30 are not the display's, and an erase to the end of the screen would wipe them. Each
// of the 25 lines gets its own erase instead, also those never written, whose contents are
// unknown.
TEST_F(PseudoTerminal, ClearInATallerTerminalErasesOnlyTheTop25Rows) {
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  answer("\x1b[1;1R");
  auto display = open();
  display->hideCursor();
  write(*display, 2, 0, "x");
  display->flush();
  sentNow();
  display->clear(7);
  display->flush();
  const std::string sent = sentNow();
  EXPECT_EQ(sent.find("\x1b[J"), std::string::npos) << "no erase to the end of the screen";
  std::size_t erases = 0;
  for (std::size_t at = sent.find("\x1b[K"); at != std::string::npos; at = sent.find("\x1b[K", at + 1)) ++erases;
  EXPECT_EQ(erases, 25U);
}

TEST_F(PseudoTerminal, WithoutCrLfMappingALineFeedKeepsTheColumn) {
  termios modes{};
  ASSERT_EQ(::tcgetattr(slave_, &modes), 0);
  // Line feeds now arrive as sent. It is done before open(), so the display works under this
  // setting from its start.
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &modes), 0);
  answer("\x1b[1;1R");
  auto display = open();
  display->hideCursor();
  write(*display, 3, 0, "abc");
  display->flush();
  sentNow();
  write(*display, 4, 3, "d");
  display->flush();
  EXPECT_EQ(sentNow(), "\nd");
  display->scrollUp(7);
  write(*display, 24, 0, "e");
  display->flush();
  EXPECT_EQ(sentNow(), "\x1b[20B\n\re");
}

struct GlyphCase {
  std::uint8_t code;
  const char* utf8;
};

// The cast prints the number; a std::uint8_t would go out as a character, for some cases a control
// byte.
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << "code " << int(c.code); }

class PcGlyph : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(PcGlyph, ShowsThePcCharacterSet) {
  EXPECT_EQ(TerminalDisplay::glyph(GetParam().code, true), GetParam().utf8);
  // Code 127 is outside the range: it has a glyph of its own, so without UTF-8 it becomes a
  // question mark. So does code 0, although its UTF-8 glyph is a plain blank.
  const bool ascii = GetParam().code >= 32 && GetParam().code < 127;
  EXPECT_EQ(TerminalDisplay::glyph(GetParam().code, false), ascii ? GetParam().utf8 : "?");
}

// The cases cover both sides of each edge of the ASCII range, 31 and 32 as well as 126 and 127,
// and the first and last codes, 0 and 255.
INSTANTIATE_TEST_SUITE_P(Codes, PcGlyph,
                         ::testing::Values(GlyphCase{0, " "}, GlyphCase{1, "\u263a"}, GlyphCase{7, "\u2022"},
                                           GlyphCase{13, "\u266a"}, GlyphCase{27, "\u2190"}, GlyphCase{31, "\u25bc"},
                                           GlyphCase{32, " "}, GlyphCase{'A', "A"}, GlyphCase{126, "~"},
                                           GlyphCase{127, "\u2302"}, GlyphCase{128, "\u00c7"}, GlyphCase{176, "\u2591"},
                                           GlyphCase{196, "\u2500"}, GlyphCase{219, "\u2588"}, GlyphCase{224, "\u03b1"},
                                           GlyphCase{254, "\u25a0"}, GlyphCase{255, "\u00a0"}),
    printedCaseName<GlyphCase>);

struct SizeCase {
  unsigned short rows;
  unsigned short columns;
  const char* term;
  int width;  // 0: the start is refused
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.columns << "x" << c.rows << " " << c.term; }

class TerminalSize : public PseudoTerminal, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TerminalSize, GivesWidth80Or40OrRefusesTheStart) {
  const SizeCase& c = GetParam();
  winsize size{};
  size.ws_row = c.rows;
  size.ws_col = c.columns;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  const TerminalDisplay::Options options{c.term, true, 100ms};
  // A refusal is an exception from the constructor, so reaching the line after it is the failure.
  // No report is queued for these cases.
  if (c.width == 0) {
    try {
      const TerminalDisplay refused(slave_, slave_, options);
      ADD_FAILURE() << "the start was not refused";
    } catch (const std::runtime_error& refusal) {
      // It names what it found: the size, or the type that lacks what is needed.
      const bool small = c.rows < 25 || c.columns < 40;
      // A size is named as columns by rows, for example "39 by 25", and a terminal type in quotes,
      // for example "ansi". The quotes keep the name from matching by chance inside another word.
      const std::string seen = small ? std::to_string(c.columns) + " by " + std::to_string(c.rows)
                                     : "\"" + std::string(c.term) + "\"";
      EXPECT_NE(std::string(refusal.what()).find(seen), std::string::npos) << refusal.what();
    }
    return;
  }
  answer("\x1b[1;1R");
  const TerminalDisplay display(slave_, slave_, options);
  EXPECT_EQ(display.width(), c.width);
}

// There is no width between 40 and 80, so 79 columns fall back to 40, and 200 columns still give
// 80.
INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSize,
                         ::testing::Values(SizeCase{25, 80, "xterm", 80}, SizeCase{40, 200, "xterm", 80},
                                           SizeCase{25, 79, "xterm", 40}, SizeCase{25, 40, "xterm", 40},
                                           SizeCase{25, 39, "xterm", 0}, SizeCase{24, 80, "xterm", 0},
                                           SizeCase{25, 80, "ansi", 0}),
    printedCaseName<SizeCase>);  // no scrolling region


// Changes only the terminal's size. A test calls resized() afterwards to make the display take it.
void resize(int master, unsigned short columns, unsigned short rows) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
}

// The search resumes one character after each match, so overlapping matches count separately.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


// A terminal of the start's size, then another size: a size that holds the
// display (25 rows, the width's columns) is repainted whole at once; a
// smaller one gets nothing until the start's size is back.
struct ResizeCase {
  const char* name;
  unsigned short startColumns;
  unsigned short columns;
  unsigned short rows;
  bool fits;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class Resize : public PseudoTerminal, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(Resize, RepaintsWholeInOneWriteOnceTheDisplayFits) {
  const ResizeCase& c = GetParam();
  resize(master_, c.startColumns, 25);
  answer("\x1b[1;1R");
  auto display = open(true, "tmux-256color");
  const int width = display->width();
  display->hideCursor();
  write(*display, 1, 0, "first");
  write(*display, 25, 0, "line 25");
  write(*display, 12, width - 3, "end");
  display->placeCursor({3, 4});
  display->showCursor();
  display->flush();
  sentNow();

  resize(master_, c.columns, c.rows);
  TerminalDisplay::Output before = display->output();
  display->resized();
  if (!c.fits) {
    EXPECT_EQ(display->output().writes, before.writes) << "nothing for a terminal smaller than the display";
    EXPECT_FALSE(display->showing());
    write(*display, 2, 0, "while small");
    display->hideCursor();
    display->flush();
    display->placeCursor({3, 4});
    display->showCursor();
    display->flush();
    EXPECT_EQ(sentNow(), "");
    resize(master_, c.startColumns, 25);
    before = display->output();
    display->resized();
  }
  EXPECT_TRUE(display->showing());
  EXPECT_EQ(display->output().writes, before.writes + 1) << "one write";
  const std::string sent = sentNow();
  EXPECT_EQ(sent.rfind("\x1b[1;24r", 0), 0U) << "the region set again first";
  for (const char* erase : {"\x1b[K", "\x1b[J", "\x1b[1K", "X"}) EXPECT_EQ(count(sent, erase), 0U) << erase;
  // Every cell of the width, blanks included: the 25 rows' cells are the
  // printable bytes sent, apart from those of the motions.
  std::size_t printable = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b') {
      ++i;
      if (i < sent.size() && sent[i] == '[') {
        while (i + 1 < sent.size() && !std::isalpha(static_cast<unsigned char>(sent[i + 1]))) ++i;
        ++i;
      }
    } else if (sent[i] >= ' ' && sent[i] <= '~') {
      ++printable;
    }
  }
  EXPECT_EQ(printable, static_cast<std::size_t>(25 * width));
  EXPECT_NE(sent.find("first"), std::string::npos);
  EXPECT_NE(sent.find("line 25"), std::string::npos);
  EXPECT_FALSE(c.fits && sent.find("while small") != std::string::npos);
  // The cursor put back where the station has it, and shown: the terminal
  // may have changed its visibility with its size.
  EXPECT_TRUE(sent.ends_with("\x1b[3;5H\x1b[34h\x1b[?25h")) << sent.substr(sent.size() - 16);
  EXPECT_EQ(count(sent, "\x1b[?25l"), 0U);
  display.reset();
  // The end gives the region of the size at that moment.
  EXPECT_NE(sentNow().find(c.fits ? "\x1b[1;" + std::to_string(c.rows) + "r" : std::string("\x1b[1;25r")),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resize,
                         ::testing::Values(ResizeCase{"wider_and_taller", 80, 100, 40, true},
                                           ResizeCase{"narrower", 80, 60, 30, false},
                                           ResizeCase{"shorter", 80, 80, 20, false},
                                           ResizeCase{"same_size", 80, 80, 25, true},
                                           ResizeCase{"width40_wider", 79, 60, 30, true},
                                           ResizeCase{"width40_narrower", 79, 39, 25, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The size change arrives between two changes of one operation. The repaint is put off until
// flush, and then takes the place of the ordinary update: one write that holds both a and b.
TEST_F(PseudoTerminal, ARepaintWaitsForTheOperationUnderWay) {
  answer("\x1b[1;1R");
  auto display = open(true, "tmux-256color");
  display->hideCursor();
  display->flush();
  sentNow();
  display->putCell(4, 0, 'a', 7);
  display->resized();
  EXPECT_EQ(sentNow(), "") << "not inside an operation";
  display->putCell(4, 1, 'b', 7);
  const TerminalDisplay::Output before = display->output();
  display->flush();
  EXPECT_EQ(display->output().writes, before.writes + 1);
  const std::string sent = sentNow();
  EXPECT_EQ(sent.rfind("\x1b[1;24r", 0), 0U);
  EXPECT_NE(sent.find("ab"), std::string::npos);
  EXPECT_GE(sent.size(), 25U * 80U);
}

TEST_F(PseudoTerminal, GivenBackItWritesNothingAndTakenBackItMendsAndRepaints) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  write(*display, 2, 0, "before");
  display->flush();
  sentNow();
  display->giveBack(true);
  // As at an end: the cursor to the output position, the full region
  // around it, shown.
  EXPECT_EQ(sentNow(), "\x1b[H\x1b" "7\x1b[1;25r\x1b" "8\x1b[?12l\x1b[?25h");
  write(*display, 3, 0, "while stopped");
  display->flush();
  display->giveBack(true);
  EXPECT_EQ(sentNow(), "") << "nothing while given back, and no second end";
  display->takeBack();
  const std::string sent = sentNow();
  // sgr0, rmacs and rmir (xterm has no enacs), G1 ASCII and shifted in,
  // the region, the cursor kept hidden, then the cells.
  EXPECT_EQ(sent.rfind("\x1b(B\x1b[m\x1b(B\x1b[4l\x1b)B\x0f\x1b[1;24r\x1b[?25l", 0), 0U) << sent.substr(0, 30);
  EXPECT_NE(sent.find("while stopped"), std::string::npos);
  display.reset();
  EXPECT_NE(sentNow().find("\x1b[1;25r"), std::string::npos);
}

// In the background the terminal is in use by others, so even the restoring sequence would disturb
// them. An unfinished operation, a size change and the destructor all have to stay silent.
TEST_F(PseudoTerminal, GivenBackInTheBackgroundItWritesNothingAtAllNotEvenTheEnd) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  write(*display, 2, 0, "x");
  sentNow();
  display->giveBack(false);
  write(*display, 3, 0, "y");
  display->resized();
  display.reset();
  EXPECT_EQ(sentNow(), "");
}

TEST_F(PseudoTerminal, AnEndAskedForDropsWhatATerminalThatStoppedReadingDoesNotTake) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  display->flush();
  sentNow();
  // Output suspended, as after XOFF: a write blocks from now on.
  ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
  // Read before the writes, to show that whatever the display does to avoid blocking leaves the
  // descriptor's flags as they were.
  const int flags = ::fcntl(slave_, F_GETFL);
  display->setEndRequested([] { return true; });
  // Fills 24 lines, 1920 cells, with a different letter on each line, b to y, so none of it can be
  // skipped as unchanged.
  for (int line = 1; line <= 24; ++line) write(*display, line, 0, std::string(80, static_cast<char>('a' + line)));
  display->flush();
  display.reset();  // returns: nothing waits for the terminal
  EXPECT_EQ(::fcntl(slave_, F_GETFL), flags) << "the terminal's own mode is kept";
  // Lets the output run again, so that TearDown restores the modes on a terminal that is no longer
  // suspended.
  ASSERT_EQ(::tcflow(slave_, TCOON), 0);
}


TEST_F(PseudoTerminal, ACursorHiddenWhileTheTerminalWasTooSmallIsHiddenByTheRepaint) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->placeCursor({2, 0});
  display->flush();
  sentNow();
  // 60 columns are fewer than the display's 80, so from here on nothing is written and hideCursor
  // can only be remembered.
  resize(master_, 60, 25);
  display->resized();
  display->hideCursor();
  write(*display, 2, 0, "x");
  display->flush();
  EXPECT_EQ(sentNow(), "");
  resize(master_, 80, 25);
  display->resized();
  const std::string sent = sentNow();
  EXPECT_EQ(count(sent, "\x1b[?25l"), 1U) << "hidden as the station has it";
  EXPECT_EQ(count(sent, "\x1b[?25h"), 0U);
}


TEST_F(PseudoTerminal, WhatWasDroppedForAnEndThatDidNotComeIsRepaintedAtTheNextFlush) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  display->flush();
  sentNow();
  bool ending = true;
  // Captures the variable by reference, so the test can later withdraw the request without setting
  // a new function.
  display->setEndRequested([&ending] { return ending; });
  ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
  // More than the terminal takes while its output is suspended.
  for (int round = 0; round < 40; ++round)
    for (int line = 1; line <= 24; ++line) write(*display, line, 0, std::string(80, static_cast<char>('a' + round % 26)));
  display->flush();
  write(*display, 3, 0, "kept in the copy");
  display->flush();
  ending = false;  // a break that a restart dropped
  ASSERT_EQ(::tcflow(slave_, TCOON), 0);
  // Clears away what the terminal did take. Otherwise the text searched for below could come from
  // an earlier flush.
  sentNow();
  // One small change is enough to set off the repaint. After a drop the display cannot tell which
  // cells arrived, so sending only the differences would leave the screen wrong.
  write(*display, 4, 0, "next");
  display->flush();
  const std::string sent = sentNow();
  EXPECT_NE(sent.find("\x1b[1;24r"), std::string::npos) << "a whole repaint";
  EXPECT_NE(sent.find("kept in the copy"), std::string::npos);
  EXPECT_NE(sent.find("next"), std::string::npos);
}

// A write the terminal does not take (a non-blocking descriptor, output
// suspended) waits on the write wake beside the terminal: an end asked for
// meanwhile frees it, whichever thread writes, and what was not taken is
// dropped.
TEST_F(PseudoTerminal, AWriteTheTerminalDoesNotTakeIsFreedByAnEndThatWakesIt) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->flush();
  sentNow();
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  std::atomic<bool> ending{false};
  display->setEndRequested([&ending] { return ending.load(); });
  display->setWriteWake(wake);
  const int flags = ::fcntl(slave_, F_GETFL);
  ASSERT_EQ(::fcntl(slave_, F_SETFL, flags | O_NONBLOCK), 0);
  ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
  auto writer = std::async(std::launch::async, [&] {
    for (int round = 0; round < 40; ++round) {
      for (int line = 1; line <= 24; ++line) write(*display, line, 0, std::string(80, static_cast<char>('a' + round % 26)));
      display->flush();
    }
  });
  bool blocked = false;
  for (int look = 0; look < 2000 && !blocked; ++look) {
    blocked = writer.wait_for(10ms) == std::future_status::timeout && display->writing();
  }
  ASSERT_TRUE(blocked) << "the writer waits for the terminal";
  EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout) << "nothing but the terminal or an end frees it";
  ending = true;
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  const bool freed = writer.wait_for(20s) == std::future_status::ready;
  ::tcflow(slave_, TCOON);
  writer.wait();
  EXPECT_TRUE(freed) << "the end freed the write";
  ::fcntl(slave_, F_SETFL, flags);
  display.reset();
  ::close(wake);
}

// A window made narrower or shorter than the display while points keep
// coming (a line on line 24, a scroll, a flush, as the screen channel writes
// them): nothing reaches the terminal and no cursor path is looked for while
// it does not fit; one that holds the display is drawn at once. Back at the
// start's size, the repaint shows every point.
struct PointsCase {
  unsigned short startColumns;
  unsigned short columns;
  unsigned short rows;
  bool fits;
};

void PrintTo(const PointsCase& c, std::ostream* os) {
  *os << "from " << c.startColumns << " to " << c.columns << "x" << c.rows;
}

class PointsWhileResized : public PseudoTerminal, public ::testing::WithParamInterface<PointsCase> {};

TEST_P(PointsWhileResized, DrawNothingWhileTheTerminalIsSmallerThanTheDisplay) {
  const PointsCase& c = GetParam();
  resize(master_, c.startColumns, 25);
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  // The terminal's cursor then stands far right on line 1, where the way
  // down to line 24 would be looked for in the new width.
  write(*display, 1, display->width() - 10, "first");
  display->flush();
  sentNow();
  resize(master_, c.columns, c.rows);
  display->resized();
  EXPECT_EQ(display->showing(), c.fits);
  sentNow();
  for (int point = 1; point <= 30; ++point) {
    const TerminalDisplay::Output before = display->output();
    display->scrollUp(7);
    write(*display, 24, 0, "x( " + std::to_string(point) + " )=");
    write(*display, 24, display->width() - 1, "|");
    display->placeCursor({24, 0});
    display->flush();
    EXPECT_EQ(display->output().bytes > before.bytes, c.fits) << "point " << point;
  }
  EXPECT_EQ(sentNow().find("x( 30 )=") != std::string::npos, c.fits);
  resize(master_, c.startColumns, 25);
  display->resized();
  const std::string repaint = sentNow();
  EXPECT_NE(repaint.find("x( 30 )="), std::string::npos);
  EXPECT_NE(repaint.find("x( 7 )="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PointsWhileResized,
                         ::testing::Values(PointsCase{80, 27, 25, false}, PointsCase{80, 30, 25, false},
                                           PointsCase{80, 37, 25, false}, PointsCase{80, 40, 25, false},
                                           PointsCase{80, 80, 20, false}, PointsCase{80, 80, 26, true},
                                           PointsCase{80, 80, 39, true}, PointsCase{80, 130, 39, true},
                                           PointsCase{60, 27, 25, false}, PointsCase{60, 30, 25, false},
                                           PointsCase{60, 37, 25, false}, PointsCase{60, 40, 25, true},
                                           PointsCase{60, 40, 20, false}, PointsCase{60, 40, 26, true},
                                           PointsCase{60, 40, 39, true}),
                         [](const auto& test) {
                           const PointsCase& c = test.param;
                           return "from" + std::to_string(c.startColumns) + "_" + std::to_string(c.columns) + "x" +
                                  std::to_string(c.rows);
                         });

// A cell outside the display (above line 1, below line 25, left of column
// 0, at the width or past it) is ignored: nothing is sent, and the cell of
// the next line's start keeps what it shows.
TEST_F(PseudoTerminal, ACellOutsideTheDisplayIsIgnored) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  write(*display, 4, 0, "kept");
  display->flush();
  sentNow();
  for (const auto& [line, column] : {std::pair{0, 0}, {26, 0}, {3, -1}, {3, 80}, {3, 81}, {25, 80}}) {
    display->putCell(line, column, 'X', 7);
    display->flush();
    EXPECT_EQ(sentNow(), "") << line << "," << column;
  }
  resize(master_, 100, 30);
  display->resized();
  const std::string repaint = sentNow();
  EXPECT_NE(repaint.find("kept"), std::string::npos);
  EXPECT_EQ(repaint.find('X'), std::string::npos);
}

// Two resizes in quick succession, the second not yet told (its SIGWINCH
// still on its way), then an end: the end is drawn at the size of that
// moment, with what was written while the terminal was too small, and the
// full region of that size.
TEST_F(PseudoTerminal, AnEndAfterTheDisplayWasAwayDrawsItAtTheSizeOfThatMoment) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  write(*display, 1, 0, "PLEASE ENTER");
  display->flush();
  sentNow();
  resize(master_, 30, 56);
  display->resized();
  write(*display, 2, 0, "? -1E39");
  write(*display, 3, 0, "Error 6  at pgm-ctr: 1074");
  display->placeCursor({4, 0});
  display->flush();
  EXPECT_EQ(sentNow(), "");
  resize(master_, 155, 56);
  display.reset();
  const std::string end = sentNow();
  EXPECT_NE(end.find("? -1E39"), std::string::npos) << end;
  EXPECT_NE(end.find("Error 6  at pgm-ctr: 1074"), std::string::npos);
  EXPECT_NE(end.find("\x1b[1;56r"), std::string::npos) << "the region of the last size";
  EXPECT_TRUE(end.ends_with("\x1b[?12l\x1b[?25h"));
}

// Resizes that come while an operation is under way are repainted once, at
// its end, at the size of that moment.
TEST_F(PseudoTerminal, ResizesDuringAnOperationRepaintOnceAtItsEndAtTheLastSize) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  display->flush();
  sentNow();
  display->putCell(5, 0, 'a', 7);
  resize(master_, 100, 30);
  display->resized();
  display->scrollUp(7);
  resize(master_, 20, 30);
  display->resized();
  display->putCell(24, 0, 'b', 7);
  resize(master_, 90, 40);
  display->resized();
  EXPECT_EQ(sentNow(), "") << "nothing inside the operation";
  const TerminalDisplay::Output before = display->output();
  display->flush();
  EXPECT_EQ(display->output().writes, before.writes + 1);
  const std::string sent = sentNow();
  EXPECT_EQ(count(sent, "\x1b[1;24r"), 1U);
  EXPECT_NE(sent.find('a'), std::string::npos);
  EXPECT_NE(sent.find('b'), std::string::npos);
  display.reset();
  EXPECT_NE(sentNow().find("\x1b[1;40r"), std::string::npos);
}

// After a repaint the terminal's cursor stands at the display's, hidden or
// shown as the display has it.
TEST_F(PseudoTerminal, ARepaintLeavesTheCursorAtTheDisplaysHiddenOrShown) {
  for (const bool visible : {false, true}) {
    answer("\x1b[1;1R");
    auto display = open(true, "xterm");
    write(*display, 1, 0, "? ");
    display->placeCursor({7, 3});
    if (visible) {
      display->showCursor();
    } else {
      display->hideCursor();
    }
    display->flush();
    sentNow();
    resize(master_, 90, 30);
    display->resized();
    const std::string sent = sentNow();
    EXPECT_TRUE(sent.ends_with(visible ? "\x1b[7;4H\x1b[?12l\x1b[?25h" : "\x1b[7;4H")) << visible;
    EXPECT_EQ(count(sent, "\x1b[?25l"), visible ? 0U : 1U);
    display.reset();
    sentNow();
    resize(master_, 80, 25);
  }
}

// An orderly end gives a terminal that is slow to take its last bytes a
// moment: what the end writes arrives once the terminal takes output again
// within it. The terminal's output is suspended when the end begins, and
// resumed as soon as the end's first write is tried. Up to three tries,
// since on a loaded machine the test's own terminal may come late.
TEST_F(PseudoTerminal, AnOrderlyEndWaitsAMomentForATerminalSlowToTakeItsLastBytes) {
  bool arrived = false;
  for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
    answer("\x1b[1;1R");
    auto display = open(true, "xterm");
    write(*display, 3, 0, "last line");
    display->placeCursor({4, 0});
    display->flush();
    sentNow();
    const int ending = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(ending, 0);
    std::atomic<bool> armed{false};
    display->setEndRequested([&] {
      const std::uint64_t one = 1;
      if (armed.exchange(false)) {
        [[maybe_unused]] const ssize_t n = ::write(ending, &one, sizeof one);
      }
      return false;
    });
    // Output suspended, so the end's bytes are not taken at once.
    ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
    std::string received;
    std::thread terminal([&] {
      pollfd begun{ending, POLLIN, 0};
      ::poll(&begun, 1, 20000);
      ::tcflow(slave_, TCOON);
      const auto until = std::chrono::steady_clock::now() + 5s;
      char buffer[4096];
      while (received.find("\x1b[1;25r") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd in{master_, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    armed = true;
    display.reset();
    terminal.join();
    ::close(ending);
    arrived = received.find("\x1b[1;25r") != std::string::npos;
    sentNow();
  }
  EXPECT_TRUE(arrived) << "the end's region and cursor reached the terminal";
}

// The bell sounds with the operation it ends; while the display is away it
// draws nothing, and the repaint after does not sound it late.
TEST_F(PseudoTerminal, TheBellSoundsOnlyWhileTheDisplayShows) {
  answer("\x1b[1;1R");
  auto display = open(true, "xterm");
  display->hideCursor();
  display->flush();
  sentNow();
  display->beep();
  display->flush();
  EXPECT_EQ(sentNow(), "\a");
  resize(master_, 30, 25);
  display->resized();
  display->beep();
  display->flush();
  EXPECT_EQ(sentNow(), "") << "nothing while the terminal is too small";
  resize(master_, 80, 25);
  display->resized();
  EXPECT_EQ(count(sentNow(), "\a"), 0U) << "not in the repaint";
  display->giveBack(true);
  sentNow();
  display->beep();
  display->flush();
  EXPECT_EQ(sentNow(), "") << "nothing while given back";
}

}  // namespace
}  // namespace xydist::platform
