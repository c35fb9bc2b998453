/*
 * Checks the exact bytes CursorMoves chooses for several terminal types and line disciplines. Each
 * case is run on a 25 by 80 screen, and the expected strings depend on the descriptions Terminfo
 * finds for the named terminals.
 */
#include "platform/linux/CursorMoves.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/linux/Terminfo.h"

namespace xydist::platform {
namespace {

struct MoveCase {
  const char* name;
  const char* term;
  CursorMoves::LineDiscipline discipline;
  TerminalCursor from;
  int row;
  int column;
  std::string path;
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// MoveCase.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class ShortestMove : public ::testing::TestWithParam<MoveCase> {};

// The first flag is lineFeedReturns, the second carriageReturnSafe.
constexpr CursorMoves::LineDiscipline onlcr{true, true};  // as a terminal's modes usually are
constexpr CursorMoves::LineDiscipline raw{false, true};
constexpr CursorMoves::LineDiscipline crToLf{true, false};

TEST_P(ShortestMove, TakesTheTerminalsShortestMotion) {
  const MoveCase& c = GetParam();
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    // The inner block destroys terminfo before its descriptor is closed, and moves, which refers
    // to terminfo, goes before both.
    const Terminfo terminfo(c.term, fd);
    // Rows 0 to 23 scroll, so row 24 is the one line that a move down must not be used for.
    CursorMoves moves(terminfo, 25, 80, 23, c.discipline);
    EXPECT_EQ(moves.path(c.from, c.row, c.column), c.path);
  }
  ::close(fd);
}

// Several cases rest on ties or narrow wins. From column 10 to 57, the column address and the move
// right by 47 both take 5 bytes, and the column wins because it is offered first. From the edge to
// column 78, the return with a column address takes 6 bytes against 7 for the full address. Moving
// 20 rows down is over the limit of 8 repeats, so line feeds drop out and the parameter is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortestMove,
    ::testing::Values(
        MoveCase{"alreadyThere", "xterm", onlcr, {true, 4, 10, false}, 4, 10, ""},
        MoveCase{"unknownAddresses", "xterm", onlcr, {}, 4, 10, "\x1b[5;11H"},
        MoveCase{"unknownToTheTopLeftGoesHome", "xterm", onlcr, {}, 0, 0, "\x1b[H"},
        MoveCase{"nextLineStartIsALineFeed", "xterm", onlcr, {true, 4, 10, false}, 5, 0, "\n"},
        MoveCase{"lineStartIsACarriageReturn", "xterm", onlcr, {true, 4, 10, false}, 4, 0, "\r"},
        MoveCase{"oneBackIsABackspace", "xterm", onlcr, {true, 4, 10, false}, 4, 9, "\b"},
        MoveCase{"aFewRightIsOneParameter", "xterm", onlcr, {true, 4, 10, false}, 4, 13, "\x1b[3C"},
        MoveCase{"farRightIsAColumn", "xterm", onlcr, {true, 4, 10, false}, 4, 57, "\x1b[58G"},
        MoveCase{"downKeepsTheColumn", "xterm", onlcr, {true, 3, 5, false}, 23, 5, "\x1b[20B"},
        MoveCase{"upKeepsTheColumn", "xterm", onlcr, {true, 10, 3, false}, 8, 3, "\x1b[2A"},
        MoveCase{"upOneByReverseIndex", "tmux-256color", onlcr, {true, 10, 3, false}, 9, 3, "\x1bM"},
        MoveCase{"line25IsNotReachedByALineFeed", "xterm", onlcr, {true, 23, 0, false}, 24, 0, "\x1b[25d"},
        MoveCase{"line25WithoutRowAddressIsAnAddress", "vt220", onlcr, {true, 23, 0, false}, 24, 0, "\x1b[25;1H"},
        MoveCase{"fromTheEdgeALineFeedReturnsFirst", "xterm", onlcr, {true, 6, 79, true}, 7, 0, "\n"},
        MoveCase{"fromTheEdgeNoStepBack", "xterm", onlcr, {true, 6, 79, true}, 6, 78, "\r\x1b[79G"},
        MoveCase{"fromTheEdgeWithoutReturningLineFeed", "xterm", raw, {true, 6, 79, true}, 7, 0, "\r\n"},
        MoveCase{"rawLineFeedKeepsTheColumn", "xterm", raw, {true, 4, 10, false}, 5, 10, "\n"},
        MoveCase{"rawNextLineStart", "xterm", raw, {true, 4, 10, false}, 5, 0, "\r\n"},
        MoveCase{"noCarriageReturnWhenItBecomesALineFeed", "xterm", crToLf, {true, 4, 10, false}, 4, 0, "\x1b[1G"},
        MoveCase{"withoutColumnAddressMovesRight", "vt220", onlcr, {true, 4, 10, false}, 4, 57, "\x1b[47C"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CursorMoves, OnlyALineFeedThatTheDisciplineReturnsCountsAsReturning) {
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    const Terminfo terminfo("xterm", fd);
    EXPECT_TRUE(CursorMoves(terminfo, 25, 80, 23, onlcr).returnsCarriage("\n"));
    EXPECT_FALSE(CursorMoves(terminfo, 25, 80, 23, raw).returnsCarriage("\n"));
    EXPECT_TRUE(CursorMoves(terminfo, 25, 80, 23, raw).returnsCarriage("\r\n"));
    EXPECT_FALSE(CursorMoves(terminfo, 25, 80, 23, crToLf).returnsCarriage("\r"));
    // This moves down without a line feed byte, so it does not count as returning. The literal is
    // split because D is a hex digit and would otherwise be read as part of the escape.
    EXPECT_FALSE(CursorMoves(terminfo, 25, 80, 23, onlcr).returnsCarriage("\x1b" "D"));
  }
  ::close(fd);
}

}  // namespace
}  // namespace xydist::platform
