#include "platform/linux/TerminalHandOver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/linux/Terminfo.h"

namespace xydist::platform {
namespace {

struct MendCase {
  const char* term;
  std::string mend;
};

void PrintTo(const MendCase& c, std::ostream* os) { *os << c.term; }

class Mend : public ::testing::TestWithParam<MendCase> {};

// At start and at each continue: sgr0, enacs, rmacs and rmir where the entry
// has them; where none of the first three shifts in (byte 15), G1 is made
// ASCII and SI sent after them, so a line-drawing set left shifted out
// (`printf '\e)0\016'`) shows text again.
TEST_P(Mend, UndoesAttributesCharacterSetsAndInsertMode) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    const Terminfo terminfo(GetParam().term, fd);
    const TerminalHandOver handOver(terminfo, false);
    EXPECT_EQ(handOver.mend(), GetParam().mend);
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Mend,
    ::testing::Values(
        // rmacs is ESC ( B only: G1 ASCII, then SI.
        MendCase{"xterm-256color", "\x1b(B\x1b[m\x1b(B\x1b[4l\x1b)B\x0f"},
        // rmacs is SI itself: nothing more.
        MendCase{"tmux-256color", "\x1b[m\x0f\x1b(B\x1b)0\x0f\x1b[4l"},
        // The console's sgr0 ends with SI.
        MendCase{"linux", "\x1b[m\x0f\x1b)0\x0f\x1b[4l"},
        // sgr0 and rmacs as ESC ( B, enacs gives G1 line drawing: SI needed.
        MendCase{"vt220", "\x1b[m\x1b(B\x1b)0\x1b(B\x1b[4l\x1b)B\x0f"}),
    [](const auto& test) {
      std::string name = test.param.term;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(TerminalHandOver, GivesBackTheFullRegionAroundTheCursorAndTakesBackWithAMend) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    const Terminfo terminfo("xterm", fd);
    TerminalHandOver handOver(terminfo, false);
    EXPECT_EQ(handOver.fullRegion(56), "\x1b" "7\x1b[1;56r\x1b" "8");
    EXPECT_EQ(handOver.restore(30), "\x1b" "7\x1b[1;30r\x1b" "8\x1b[?12l\x1b[?25h");
    EXPECT_FALSE(handOver.givenBack());
    EXPECT_FALSE(handOver.mendDue());
    handOver.giveBack();
    EXPECT_TRUE(handOver.givenBack());
    handOver.takeBack();
    EXPECT_FALSE(handOver.givenBack());
    EXPECT_TRUE(handOver.mendDue());
    handOver.mended();
    EXPECT_FALSE(handOver.mendDue());
  }
  ::close(fd);
}

}  // namespace
}  // namespace xydist::platform
