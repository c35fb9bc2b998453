/*
 * Checks where output lands on a 25-line in-memory display and when it is sent. The Screen helper
 * ties a display, fake peers and the channel together; a test drives the channel, then compares
 * the channel's own position with the cells, cursor, beeps and flush counts the display recorded.
 * Most behaviour is laid out in case tables: the fit rule, print zones, cursor moves, tabs, single
 * operations and whole report lines. The flush tests take their baseline count after setup,
 * because starting the channel already flushes once. Breaks are staged through the fake peers,
 * whose hook runs inside the break check.
 */
#include "services/ScreenChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "platform/memory/MemoryDisplay.h"
#include "services/NumberText.h"
#include "tests/support/FakePeers.h"
#include "tests/support/TestNames.h"

namespace xydist {
namespace {

using platform::DisplayPosition;
using platform::MemoryDisplay;
using testing::FakePeers;

// One shared call site for the calls that pass a site explicitly. No test here looks at its value.
const CallSite here = CallSite::current();

// A screen channel on an in-memory display.
struct Screen {
  explicit Screen(int width = 80, DisplayPosition start = {1, 0}) : display(width, start), channel(display, peers) {}

  // The position the channel keeps for itself. Tests that also compare display.cursor() check that
  // the display's cursor was really moved there.
  DisplayPosition position() const { return {channel.cursorLine(), channel.column()}; }
  void text(std::string_view t) { channel.item(t, here); }

  // The order of these members matters: the channel is built from references to the other two, so
  // it must be declared after them. It is then also destroyed before them.
  MemoryDisplay display;
  FakePeers peers;
  ScreenChannel channel;
};

// A number carries a blank on each side, so 57 takes columns 0 to 3. The zone advance goes to
// column 14 and 20 fills columns 14 to 17. The expected line stops at the 0 because line() leaves
// off trailing blanks, so column 17 is looked at by itself.
TEST(ScreenChannel, TrapLineIsTwoNumbersOneZoneApart) {
  Screen s;
  s.channel.item(numberText(57), here);
  s.channel.zone();
  s.channel.item(numberText(20), here);
  s.channel.lineEnd();
  EXPECT_EQ(s.display.line(1), " 57            20");
  EXPECT_EQ(s.display.cell(1, 17).code, ' ');
  EXPECT_EQ(s.position(), (DisplayPosition{2, 0}));
}

// 47 blanks, 12 characters of label and a 7-character field make 66, which is below the width, so
// no new line comes between the two items.
TEST(ScreenChannel, DistanceLineOf66CharactersFitsOneLine) {
  Screen s;
  s.text(std::string(47, ' ') + "distance  : ");
  s.channel.item(usingField("##.####", 5), here);
  EXPECT_EQ(s.display.line(1), std::string(47, ' ') + "distance  :  5.0000");
  EXPECT_EQ(s.position(), (DisplayPosition{1, 66}));
}

// A value too large for its field comes out as a percent sign, its digits and a trailing blank,
// here 19 and 16 columns. The sum is 7 + 19 + 8 + 3 + 2 + 16 = 55, still one line. The second
// field's trailing blank counts in the column but not in line(1).
TEST(ScreenChannel, PointLineWithTwoOverflowFieldsFitsOneLine) {
  Screen s;
  s.text("x(");
  s.channel.item(numberText(1), here);
  s.text(")=");
  s.channel.item(usingField("##.###", 123.456F), here);
  s.text("      y(");
  s.channel.item(numberText(1), here);
  s.text(")=");
  s.channel.item(usingField("##.###", 999.999F), here);
  EXPECT_EQ(s.position(), (DisplayPosition{1, 55}));
  s.channel.lineEnd();
  EXPECT_EQ(s.display.line(1), "x( 1 )=%123.4560012817383       y( 1 )=%999.9990234375");
  EXPECT_EQ(s.display.line(2), "");
}

struct FitCase {
  int width;
  int column;
  std::size_t length;
  DisplayPosition after;  // the cursor after the text, starting on line 3
  int textLine;           // where the text's first character went
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FitCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << "width " << c.width << " column " << c.column << " length " << c.length;
}

class ScreenFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ScreenFit, NewLineOnlyWhenTheTextWouldRunPastTheLine) {
  const FitCase c = GetParam();
  Screen s(c.width, {3, c.column});
  s.text(std::string(c.length, 'a'));
  EXPECT_EQ(s.position(), c.after);
  if (c.length > 0) {
    EXPECT_EQ(s.display.cell(c.textLine, c.textLine == 3 ? c.column : 0).code, 'a');
  }
  // A text that moved down must not leave its beginning behind on the old line.
  if (c.textLine != 3 && c.column > 0) {
    EXPECT_EQ(s.display.cell(3, c.column).code, ' ');
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenFit,
                         ::testing::Values(FitCase{80, 0, 80, {4, 0}, 3},    // exactly the width: wraps after
                                           FitCase{80, 0, 81, {5, 1}, 4},    // longer than the width: new line first
                                           FitCase{80, 70, 10, {4, 0}, 3},   // exactly the rest of the line
                                           FitCase{80, 70, 11, {4, 11}, 4},  // one more: new line first
                                           FitCase{80, 79, 0, {3, 79}, 3},   // empty text writes nothing
                                           FitCase{40, 0, 40, {4, 0}, 3},
                                           FitCase{40, 30, 11, {4, 11}, 4},
                                           FitCase{40, 30, 10, {4, 0}, 3}),
    printedCaseName<FitCase>);

TEST(ScreenChannel, ExactlyAFullLineThenLineEndGivesAnEmptyLine) {
  Screen s;
  s.text(std::string(80, 'x'));
  EXPECT_EQ(s.position(), (DisplayPosition{2, 0}));
  s.channel.lineEnd();
  s.text("next");
  EXPECT_EQ(s.display.line(1), std::string(80, 'x'));
  EXPECT_EQ(s.display.line(2), "");
  EXPECT_EQ(s.display.line(3), "next");
}

struct ZoneCase {
  int width;
  int column;
  int after;      // column after the advance
  bool lineEnds;  // the advance ended the line instead
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << "width " << c.width << " column " << c.column; }

class ScreenZone : public ::testing::TestWithParam<ZoneCase> {};

// Zones start at multiples of 14, and one is used only when all 14 columns fit. At width 80,
// column 55 advances to 56, as 56 + 14 = 70 fits; from column 56 the next start is 70, and 84 does
// not fit, so the line ends. At width 40 the last usable start is 14.
TEST_P(ScreenZone, AdvancesToTheNextZoneOrEndsTheLine) {
  const ZoneCase c = GetParam();
  Screen s(c.width, {5, 0});
  s.text(std::string(static_cast<std::size_t>(c.column), 'a'));
  s.channel.zone();
  EXPECT_EQ(s.position(), (DisplayPosition{c.lineEnds ? 6 : 5, c.after}));
  EXPECT_EQ(s.display.line(5), std::string(static_cast<std::size_t>(c.column), 'a'));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenZone,
                         ::testing::Values(ZoneCase{80, 0, 14, false}, ZoneCase{80, 13, 14, false},
                                           ZoneCase{80, 14, 28, false}, ZoneCase{80, 41, 42, false},
                                           ZoneCase{80, 42, 56, false}, ZoneCase{80, 55, 56, false},
                                           ZoneCase{80, 56, 0, true}, ZoneCase{80, 79, 0, true},
                                           ZoneCase{40, 0, 14, false}, ZoneCase{40, 13, 14, false},
                                           ZoneCase{40, 14, 0, true}),
    printedCaseName<ZoneCase>);

// Fills lines 1 to 24 with "L1" to "L24" and line 25 with "STATUS", leaving
// the cursor at column 0 of line 24.
void fillScrollingArea(Screen& s) {
  s.channel.putCharacter(11);
  for (int n = 1; n <= 24; ++n) {
    s.text("L" + std::to_string(n));
    // No line end after the 24th text: it would scroll "L1" away before the closing new line does
    // its own scroll.
    if (n < 24) s.channel.lineEnd();
  }
  s.display.putCell(25, 0, 'S', 7);
  s.display.putCell(25, 1, 'T', 7);
  s.channel.putCharacter(13);
}

TEST(ScreenChannel, LineEndOnLine24ScrollsTheAreaAndLeavesLine25) {
  Screen s;
  fillScrollingArea(s);  // the last line end already scrolled once
  EXPECT_EQ(s.position(), (DisplayPosition{24, 0}));
  EXPECT_EQ(s.display.line(1), "L2");
  EXPECT_EQ(s.display.line(23), "L24");
  EXPECT_EQ(s.display.line(24), "");
  s.text("more");
  s.channel.lineEnd();
  EXPECT_EQ(s.display.line(1), "L3");
  EXPECT_EQ(s.display.line(23), "more");
  EXPECT_EQ(s.display.line(24), "");
  EXPECT_EQ(s.display.line(25), "ST");
  EXPECT_EQ(s.display.cell(24, 0).attribute, 7);
  EXPECT_EQ(s.position(), (DisplayPosition{24, 0}));
}

TEST(ScreenChannel, StartOnLine25WritesThereAndItsLineEndScrolls) {
  Screen s(80, {25, 0});
  for (int n = 1; n <= 24; ++n) s.display.putCell(n, 0, static_cast<std::uint8_t>('A' + n - 1), 7);
  s.text("first");
  EXPECT_EQ(s.display.line(25), "first");
  s.channel.lineEnd();
  EXPECT_EQ(s.position(), (DisplayPosition{24, 0}));
  EXPECT_EQ(s.display.line(1), "B");
  EXPECT_EQ(s.display.line(23), "X");
  EXPECT_EQ(s.display.line(24), "");
  s.text("second");
  s.channel.lineEnd();
  EXPECT_EQ(s.display.line(23), "second");
  EXPECT_EQ(s.display.line(25), "first");
}

// Built without the Screen helper because the cell must hold its character before the channel
// starts; the helper starts the channel at once.
TEST(ScreenChannel, StartsWhereTheDisplayCursorStoodWithoutClearing) {
  MemoryDisplay display(80, {7, 12});
  display.putCell(7, 0, 'P', 7);
  FakePeers peers;
  ScreenChannel screen(display, peers);
  EXPECT_EQ(screen.cursorLine(), 7);
  EXPECT_EQ(screen.column(), 12);
  EXPECT_EQ(screen.width(), 80);
  EXPECT_EQ(display.line(7), "P");
  EXPECT_FALSE(display.cursorVisible());
  EXPECT_EQ(display.cursor(), (DisplayPosition{7, 12}));
}

struct MoveCase {
  std::uint8_t code;
  DisplayPosition before;
  DisplayPosition after;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << "code " << int(c.code) << " at " << c.before.line << "," << c.before.column;
}

class ScreenMove : public ::testing::TestWithParam<MoveCase> {};

// The 'q' under the cursor would be overwritten if a move wrote anything. The display's cursor
// must follow the move even though it is hidden.
TEST_P(ScreenMove, MovesTheCursorAndWritesNothing) {
  const MoveCase c = GetParam();
  Screen s(80, c.before);
  s.display.putCell(c.before.line, c.before.column, 'q', 7);
  s.channel.putCharacter(c.code);
  EXPECT_EQ(s.position(), c.after);
  EXPECT_EQ(s.display.cursor(), c.after);
  EXPECT_EQ(s.display.cell(c.before.line, c.before.column).code, 'q');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenMove,
    ::testing::Values(MoveCase{29, {5, 10}, {5, 9}}, MoveCase{29, {5, 0}, {4, 79}}, MoveCase{29, {1, 0}, {1, 0}},
                      MoveCase{29, {25, 0}, {24, 79}}, MoveCase{28, {5, 10}, {5, 11}}, MoveCase{28, {5, 79}, {6, 0}},
                      MoveCase{28, {24, 79}, {24, 79}}, MoveCase{30, {5, 5}, {4, 5}}, MoveCase{30, {1, 5}, {1, 5}},
                      MoveCase{30, {25, 3}, {24, 3}}, MoveCase{31, {5, 5}, {6, 5}}, MoveCase{31, {24, 5}, {24, 5}},
                      MoveCase{11, {7, 9}, {1, 0}}, MoveCase{13, {7, 9}, {8, 0}}, MoveCase{10, {7, 9}, {8, 0}}),
    printedCaseName<MoveCase>);

TEST(ScreenChannel, LeftFromColumn0OverwritesTheEndOfTheLineAbove) {
  Screen s(80, {4, 0});
  s.channel.putText("\x1d" "Z");
  EXPECT_EQ(s.display.cell(3, 79).code, 'Z');
  EXPECT_EQ(s.position(), (DisplayPosition{4, 0}));
}

struct TabCase {
  int column;
  int after;
  int line;
};

void PrintTo(const TabCase& c, std::ostream* os) { *os << "column " << c.column; }

class ScreenTab : public ::testing::TestWithParam<TabCase> {};

TEST_P(ScreenTab, WritesBlanksToTheNextMultipleOf8) {
  const TabCase c = GetParam();
  Screen s(80, {5, c.column});
  // Filled with '#' so that blanks the tab writes can be told from cells it left alone.
  for (int col = 0; col < 80; ++col) s.display.putCell(5, col, '#', 7);
  s.channel.putCharacter(9);
  EXPECT_EQ(s.position(), (DisplayPosition{c.line, c.after}));
  const int end = c.line == 5 ? c.after : 80;
  for (int col = 0; col < 80; ++col)
    EXPECT_EQ(s.display.cell(5, col).code, col >= c.column && col < end ? ' ' : '#') << col;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenTab,
                         ::testing::Values(TabCase{0, 8, 5}, TabCase{3, 8, 5}, TabCase{8, 16, 5}, TabCase{72, 0, 6},
                                           TabCase{79, 0, 6}),
    printedCaseName<TabCase>);

TEST(ScreenChannel, OtherCodesAreCharactersInTheirCells) {
  Screen s;
  // A braced list keeps the leading zero code, which would end an ordinary string literal at once.
  // Codes 8 and 27 are included because they are plain characters here, not backspace and escape.
  const std::string codes = {'\0', '\x01', '\x06', '\x08', '\x0e', '\x1b', ' ', '~', '\x7f', '\xb0', '\xff'};
  s.channel.putText(codes);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(s.display.cell(1, static_cast<int>(i)).code, static_cast<std::uint8_t>(codes[i])) << i;
    EXPECT_EQ(s.display.cell(1, static_cast<int>(i)).attribute, 7);
  }
  EXPECT_EQ(s.channel.column(), static_cast<int>(codes.size()));
}

TEST(ScreenChannel, BellSoundsAndWritesNothing) {
  Screen s(80, {3, 4});
  s.channel.putCharacter(7);
  EXPECT_EQ(s.display.beeps(), 1);
  EXPECT_EQ(s.position(), (DisplayPosition{3, 4}));
  EXPECT_EQ(s.display.line(3), "");
}

TEST(ScreenChannel, ClearBlanksAll25LinesAndHomesTheCursor) {
  for (const bool byCode : {false, true}) {
    Screen s(80, {25, 5});
    s.text("status");
    for (int n = 1; n <= 24; ++n) s.display.putCell(n, 79, '*', 3);
    if (byCode)
      s.channel.putCharacter(12);
    else
      s.channel.clearScreen();
    for (int n = 1; n <= 25; ++n) {
      EXPECT_EQ(s.display.line(n), "") << n;
      EXPECT_EQ(s.display.cell(n, 79).attribute, 7);
    }
    EXPECT_EQ(s.position(), (DisplayPosition{1, 0}));
    s.text("PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)");
    EXPECT_EQ(s.display.line(1), "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)");
  }
}

TEST(ScreenChannel, PutTextHasNoFitRule) {
  Screen s(80, {1, 75});
  s.channel.putText("abcdefgh");
  EXPECT_EQ(s.display.line(1), std::string(75, ' ') + "abcde");
  EXPECT_EQ(s.display.line(2), "fgh");
}

// Position and visibility are separate: the display's cursor follows the output while shown, and
// still follows the line end after it is hidden.
TEST(ScreenChannel, CursorIsHiddenUnlessInputShowsItAndFollowsTheOutput) {
  Screen s(80, {4, 0});
  EXPECT_FALSE(s.display.cursorVisible());
  s.channel.showCursor();
  EXPECT_TRUE(s.display.cursorVisible());
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{4, 0}));
  s.channel.putText("? 2");
  EXPECT_TRUE(s.display.cursorVisible());
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{4, 3}));
  s.channel.hideCursor();
  s.channel.lineEnd();
  EXPECT_FALSE(s.display.cursorVisible());
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{5, 0}));
}

struct OperationCase {
  const char* name;
  std::function<void(ScreenChannel&)> operation;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class ScreenOperation : public ::testing::TestWithParam<OperationCase> {};

// The display sends what an operation changed when it is told the operation
// ended: exactly once, after the last change.
TEST_P(ScreenOperation, EndsInOneFlushAfterItsLastChange) {
  Screen s(80, {24, 70});
  // Shown first so that hideCursor has something to change. The showCursor case then repeats a
  // state already set and must still flush once.
  s.channel.showCursor();
  const int before = s.display.flushes();
  GetParam().operation(s.channel);
  EXPECT_EQ(s.display.flushes(), before + 1);
  EXPECT_EQ(s.display.unflushed(), 0);
}

// The putText case mixes moves, a blank, the bell, a clear, characters and a new line, so a flush
// for each code would be counted. Its literal is split after \x0c because "ab" would otherwise be
// read as more hex digits.
INSTANTIATE_TEST_SUITE_P(
    Operations, ScreenOperation,
    ::testing::Values(OperationCase{"lineEnd", [](ScreenChannel& c) { c.lineEnd(); }},
                      OperationCase{"clear", [](ScreenChannel& c) { c.clearScreen(); }},
                      OperationCase{"putText", [](ScreenChannel& c) { c.putText("\x1d \x1d\a\x0c" "ab\r"); }},
                      OperationCase{"putCharacter", [](ScreenChannel& c) { c.putCharacter('p'); }},
                      OperationCase{"showCursor", [](ScreenChannel& c) { c.showCursor(); }},
                      OperationCase{"hideCursor", [](ScreenChannel& c) { c.hideCursor(); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A line's items and zones gather in the display and go out in one flush
// when the line is left: at its end, or where the break check or an item
// ends it, with every item before that shown in order.
struct LineCase {
  const char* name;
  int breakAtCheck;  // the break check that ends the line; 0: none
  std::string shown;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ScreenLine : public ::testing::TestWithParam<LineCase> {};

// The hook counts break checks and raises the break in the chosen one. With 3, "x(" and the number
// have passed their checks and ")=" has not, so "x( 1" is shown. A breakAtCheck of 0 never
// matches, as the count starts at 1.
TEST_P(ScreenLine, IsSentInOneFlushWhenItIsLeft) {
  const LineCase& c = GetParam();
  Screen s(80, {3, 0});
  ReportLine line = ReportLine::toOne(LineKind::point, Output::screen);
  line.text("x(", "x(").number(1).text(")=", ")=").zone().field("##.###", 3);
  int checks = 0;
  int unflushedAtBreak = -1;
  s.peers.onBreakCheck = [&] {
    if (++checks == c.breakAtCheck) {
      // Read inside the check, before the exception leaves the line: changes still unsent here
      // prove that the earlier items were gathered, not flushed one by one.
      unflushedAtBreak = s.display.unflushed();
      s.peers.breakPending = true;
    }
  };
  const int before = s.display.flushes();
  LineTexts texts(line, s.peers);
  if (c.breakAtCheck == 0) {
    s.channel.writeLine(line, texts, here);
  } else {
    EXPECT_THROW(s.channel.writeLine(line, texts, here), testing::BreakEnd);
    EXPECT_GT(unflushedAtBreak, 0) << "the items before the break are not sent one by one";
  }
  // The same count holds for a line that ended normally and one left by the exception.
  EXPECT_EQ(s.display.flushes(), before + 1);
  EXPECT_EQ(s.display.unflushed(), 0);
  EXPECT_EQ(s.display.line(3), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScreenLine,
    ::testing::Values(LineCase{"wholeLine", 0, "x( 1 )=        3.000"},
                      LineCase{"breakBeforeTheThirdItem", 3, "x( 1"},
                      LineCase{"breakBeforeTheLastItem", 4, "x( 1 )="}),
    [](const auto& test) { return std::string(test.param.name); });

// A line whose write an end cut short (a terminal that stopped reading)
// meets the break check there, as its items would have one by one; a line
// that went out whole meets none at its end.
TEST(ScreenChannel, ALineCutShortByAnEndMeetsTheBreakCheckAtItsEnd) {
  for (const bool cut : {false, true}) {
    Screen s(80, {3, 0});
    ReportLine line = ReportLine::toOne(LineKind::point, Output::screen);
    line.text("x(", "x(").number(1);
    LineTexts texts(line, s.peers);
    // The line has two items and so two checks of its own. Only a third check, the one made at the
    // end of a cut line, finds the break pending, so the whole line passes without an exception.
    s.peers.onBreakCheck = [&] { s.peers.breakPending = s.peers.breakChecks > 2; };
    s.display.cutFlushesByAnEnd(cut);
    if (cut) {
      EXPECT_THROW(s.channel.writeLine(line, texts, here), testing::BreakEnd);
    } else {
      s.channel.writeLine(line, texts, here);
    }
    EXPECT_EQ(s.peers.breakChecks, cut ? 3 : 2);
    EXPECT_EQ(s.display.line(3), "x( 1");
  }
}

// Starting is an operation of its own: the hidden cursor is sent at once, not left for the first
// output to carry.
TEST(ScreenChannel, StartEndsInOneFlush) {
  MemoryDisplay display(80, {3, 4});
  FakePeers peers;
  const ScreenChannel screen(display, peers);
  EXPECT_EQ(display.flushes(), 1);
  EXPECT_EQ(display.unflushed(), 0);
}

}  // namespace
}  // namespace xydist
