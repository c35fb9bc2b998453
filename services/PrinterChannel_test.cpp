/*
 * Drives PrinterChannel with in-memory ports and checks the bytes that reached the paper, the
 * column the channel reports and the number of any error raised. Most tests print through Printer,
 * whose MemoryPrinter counts hand-overs byte by byte; the later ones use RunPrinter, which records
 * whole runs and can cut one short. FakePeers stands in for both the break check and the error
 * raiser, so a raised error arrives here as a RaisedError exception. Failure positions count bytes
 * from the start of the test, so text printed earlier shifts them.
 */
#include "services/PrinterChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/memory/MemoryPrinter.h"
#include "services/NumberText.h"
#include "tests/support/FakePeers.h"

namespace xydist {
namespace {

using platform::MemoryPrinter;
using platform::PrinterStatus;
using testing::FakePeers;
using testing::RaisedError;

// One site shared by the calls in these tests, so errorOf can tell from the line number that the
// channel passed the caller's site on unchanged.
const CallSite here = CallSite::current();

constexpr PrinterStatus paperOut{PrinterStatus::outOfPaper};
constexpr PrinterStatus ioFault{PrinterStatus::ioError};
constexpr PrinterStatus timedOut{PrinterStatus::timeOut};

// The port and the peers are declared before the channel because it keeps references to them: they
// must be built first and destroyed last.
struct Printer {
  Printer() : channel(port, peers, peers) {}

  // Runs operation and gives the number of the error it raised, 0 for none.
  int errorOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const RaisedError& e) {
      // Only RaisedError is caught. A ProgramEnd passes through, so a test of the system's end
      // needs EXPECT_THROW instead.
      EXPECT_EQ(e.line, here.line());
      return e.number;
    }
    return 0;
  }
  void text(std::string_view t) { channel.item(t, here); }

  MemoryPrinter port;
  FakePeers peers;
  PrinterChannel channel;
};

// " 57 " ends at column 4, so the zone advance sends 10 blanks and the second number starts at
// column 14.
TEST(PrinterChannel, TrapLineIsTwoNumbersOneZoneApartThen13And10) {
  Printer p;
  p.channel.item(numberText(57), here);
  p.channel.zone(here);
  p.channel.item(numberText(20), here);
  p.channel.lineEnd(here);
  EXPECT_EQ(p.port.text(), " 57            20 \r\n");
  EXPECT_EQ(p.channel.column(), 0);
}

TEST(PrinterChannel, DistanceAndPointLinesFitOneLine) {
  Printer p;
  // 46 blanks and the 11 characters of the label reach column 57; the 7 of " 4.0000" make 64.
  p.text(std::string(46, ' ') + "distance : ");
  p.channel.item(usingField("##.####", 4), here);
  EXPECT_EQ(p.channel.column(), 64);
  p.channel.lineEnd(here);
  p.text("x(");
  p.channel.item(numberText(1), here);
  p.text(")=");
  // Three digits do not fit two places, so the "%" form appears. The float literal is widened, not
  // reread as decimal: its binary value is 123.45600128173828..., which 16 digits round to
  // 123.4560012817383. The whole line still takes only 55 columns.
  p.channel.item(usingField("##.###", 123.456F), here);
  p.text("      y(");
  p.channel.item(numberText(1), here);
  p.text(")=");
  p.channel.item(usingField("##.###", 999.999F), here);
  p.channel.lineEnd(here);
  EXPECT_EQ(p.port.text(), std::string(46, ' ') + "distance :  4.0000\r\n" +
                               "x( 1 )=%123.4560012817383       y( 1 )=%999.9990234375 \r\n");
}

// The channel ends a full line itself, so a caller that then calls lineEnd gets an empty line:
// lineEnd sends 13 10 even at column 0.
TEST(PrinterChannel, EightiethByteIsFollowedByALineEndAtOnce) {
  Printer p;
  p.text(std::string(80, 'x'));
  EXPECT_EQ(p.port.text(), std::string(80, 'x') + "\r\n");
  EXPECT_EQ(p.channel.column(), 0);
  p.channel.lineEnd(here);
  EXPECT_EQ(p.port.text(), std::string(80, 'x') + "\r\n\r\n");
}

// One text printed from a given column; `after` is the column once it is out.
struct FitCase {
  int column;
  std::size_t length;
  std::string expected;  // what follows the column's bytes ("a" each)
  int after;
};

// GoogleTest finds PrintTo by overload and uses it to describe the parameter in its messages,
// instead of dumping the struct's bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << "column " << c.column << " length " << c.length; }

class PrinterFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PrinterFit, LineEndFirstOnlyWhenTheTextWouldRunPastTheLine) {
  const FitCase c = GetParam();
  Printer p;
  // For column 0 this is an empty text, which sends nothing and leaves the line untouched.
  p.text(std::string(static_cast<std::size_t>(c.column), 'a'));
  p.text(std::string(c.length, 'b'));
  EXPECT_EQ(p.port.text().substr(static_cast<std::size_t>(c.column)), c.expected);
  EXPECT_EQ(p.channel.column(), c.after);
}

// 70 + 10 fills the line exactly and stays on it; 70 + 11 would run past, so a line end goes
// first. 81 characters fit no line, so even at column 0 a line end goes out before the text is
// split. An empty text at column 79 sends nothing.
INSTANTIATE_TEST_SUITE_P(Cases, PrinterFit,
                         ::testing::Values(FitCase{70, 10, "bbbbbbbbbb\r\n", 0}, FitCase{70, 11, "\r\nbbbbbbbbbbb", 11},
                                           FitCase{0, 81, "\r\n" + std::string(80, 'b') + "\r\nb", 1},
                                           FitCase{79, 0, "", 79}));

struct ZoneCase {
  int column;
  std::size_t blanks;  // 0: the line ends instead
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << "column " << c.column; }

class PrinterZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(PrinterZone, AdvancesToTheNextZoneOrEndsTheLine) {
  const ZoneCase c = GetParam();
  Printer p;
  p.text(std::string(static_cast<std::size_t>(c.column), 'a'));
  p.channel.zone(here);
  const std::string sent = p.port.text().substr(static_cast<std::size_t>(c.column));
  EXPECT_EQ(sent, c.blanks == 0 ? std::string("\r\n") : std::string(c.blanks, ' '));
  EXPECT_EQ(p.channel.column(), c.blanks == 0 ? 0 : c.column + static_cast<int>(c.blanks));
}

// Zones start at multiples of 14. Column 55 still advances to 56, but from 56 the next zone would
// start at 70 with only 10 of its 14 columns left, so the line ends.
INSTANTIATE_TEST_SUITE_P(Cases, PrinterZone,
                         ::testing::Values(ZoneCase{0, 14}, ZoneCase{4, 10}, ZoneCase{13, 1}, ZoneCase{14, 14},
                                           ZoneCase{42, 14}, ZoneCase{55, 1}, ZoneCase{56, 0}, ZoneCase{79, 0}));

// Control codes get no special treatment on paper: 13, 10 and 12 inside a text advance the column
// like letters, and only lineEnd resets it. The string is built from a list so that the zero byte
// is kept.
TEST(PrinterChannel, EveryCodeIsSentAndCounted) {
  Printer p;
  const std::string codes = {'a', '\r', '\n', '\x0c', '\0', '\xff'};
  p.text(codes);
  EXPECT_EQ(p.port.text(), codes);
  EXPECT_EQ(p.channel.column(), 6);
}

struct StatusCase {
  std::uint8_t bits;
  int error;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << int(c.bits); }

class PrinterStatusMapping : public ::testing::TestWithParam<StatusCase> {};

// Pins the order of the tests in raiseFor: when several bits are set, paper wins over I/O error,
// and I/O error over time-out. The byte at index 2 is refused, so "ab" stays printed and counted.
TEST_P(PrinterStatusMapping, OutOfPaperThenIoErrorThenTimeOut) {
  const StatusCase c = GetParam();
  Printer p;
  p.port.failAt(2, PrinterStatus{c.bits});
  EXPECT_EQ(p.errorOf([&] { p.text("abcd"); }), c.error);
  EXPECT_EQ(p.port.text(), c.error == 0 ? "abcd" : "ab");
  EXPECT_EQ(p.channel.column(), c.error == 0 ? 4 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterStatusMapping,
    ::testing::Values(StatusCase{PrinterStatus::outOfPaper, 27}, StatusCase{PrinterStatus::ioError, 57},
                      StatusCase{PrinterStatus::timeOut, 24},
                      StatusCase{PrinterStatus::timeOut | PrinterStatus::ioError, 57},
                      StatusCase{PrinterStatus::outOfPaper | PrinterStatus::timeOut, 27},
                      StatusCase{PrinterStatus::outOfPaper | PrinterStatus::ioError, 27},
                      StatusCase{0xff & ~PrinterStatus::terminated, 27},
                      StatusCase{PrinterStatus::selected | PrinterStatus::ioError | PrinterStatus::notBusy, 57},
                      // the other bits are not looked at
                      StatusCase{0, 0}, StatusCase{PrinterStatus::selected | PrinterStatus::acknowledge, 0},
                      StatusCase{PrinterStatus::notBusy, 0}));

// The terminated bit must be looked at before the error bits; otherwise the time-out set with it
// would raise 24 instead of ending the system.
TEST(PrinterChannel, PortGivingUpForTheProgramsEndEndsTheSystemWithoutAnError) {
  Printer p;
  p.port.failAt(2, PrinterStatus{PrinterStatus::terminated | PrinterStatus::timeOut});
  EXPECT_THROW(p.text("abcd"), ProgramEnd);
  EXPECT_EQ(p.port.text(), "ab");
}

TEST(PrinterChannel, OutOfPaperAtAByteStopsTheItemThereAndTheLineGoesOnLater) {
  Printer p;
  p.text("x(");
  // "x(" and " 1 " take indexes 0 to 4, so index 6 is the "=": the ")" before it is still printed.
  p.port.failAt(6, paperOut);
  EXPECT_EQ(p.errorOf([&] { p.channel.item(numberText(1), here); }), 0);
  EXPECT_EQ(p.errorOf([&] { p.text(")="); }), 27);
  EXPECT_EQ(p.port.text(), "x( 1 )");
  // Six bytes taken and one refused; nothing is handed over after the refusal.
  EXPECT_EQ(p.port.handOvers(), 7U);
  EXPECT_EQ(p.channel.column(), 6);
  // The printer works again: the next line continues where the failed one stopped.
  p.channel.item(numberText(27), here);
  p.channel.zone(here);
  p.channel.item(numberText(20), here);
  p.channel.lineEnd(here);
  EXPECT_EQ(p.port.text(), "x( 1 ) 27 " + std::string(4, ' ') + " 20 \r\n");
}

struct LineEndFailure {
  std::size_t failingByte;  // 0: the 13, 1: the 10
  std::string_view sent;
};

void PrintTo(const LineEndFailure& c, std::ostream* os) { *os << "byte " << c.failingByte; }

class PrinterLineEndFailure : public ::testing::TestWithParam<LineEndFailure> {};

// The column is reset only after both bytes are taken, so a failure at either leaves it at 3.
TEST_P(PrinterLineEndFailure, LeavesTheColumn) {
  const LineEndFailure c = GetParam();
  Printer p;
  p.text("abc");
  p.port.failAt(3 + c.failingByte, ioFault);
  EXPECT_EQ(p.errorOf([&] { p.channel.lineEnd(here); }), 57);
  EXPECT_EQ(p.port.text(), c.sent);
  // Three text bytes and the 13 make four hand-overs; a fifth happens only when the 13 was taken
  // and the 10 was tried.
  EXPECT_EQ(p.port.handOvers(), 4 + c.failingByte);
  EXPECT_EQ(p.channel.column(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrinterLineEndFailure,
                         ::testing::Values(LineEndFailure{0, "abc"}, LineEndFailure{1, "abc\r"}));

TEST(PrinterChannel, FailedLineEndAfterThe80thByteLeavesTheColumnAt80) {
  Printer p;
  // Index 80 is the 13 that follows the 80 characters, so the text itself is out in full.
  p.port.failAt(80, timedOut);
  EXPECT_EQ(p.errorOf([&] { p.text(std::string(80, 'x')); }), 24);
  EXPECT_EQ(p.channel.column(), 80);
  // At column 80 no text fits, so the next item sends the missing line end before its own
  // character.
  p.text("z");
  EXPECT_EQ(p.port.text(), std::string(80, 'x') + "\r\nz");
  EXPECT_EQ(p.channel.column(), 1);
}

TEST(PrinterChannel, FailingZoneCountsTheBlanksSent) {
  Printer p;
  p.text(" 57 ");
  // The zone from column 4 wants 10 blanks; three are taken before index 7 is refused, so the
  // column is 7, not 14.
  p.port.failAt(7, timedOut);
  EXPECT_EQ(p.errorOf([&] { p.channel.zone(here); }), 24);
  EXPECT_EQ(p.port.text(), " 57    ");
  EXPECT_EQ(p.channel.column(), 7);
}

TEST(PrinterChannel, PrinterStillFailingFailsEveryByte) {
  Printer p;
  p.port.failFromNow(paperOut);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.errorOf([&] { p.text("abc"); }), 27);
  EXPECT_EQ(p.port.text(), "");
  // Each attempt stops at its first byte, so three texts make three hand-overs, not nine.
  EXPECT_EQ(p.port.handOvers(), 3U);
  p.port.recover();
  p.text("abc");
  EXPECT_EQ(p.port.text(), "abc");
}

// A port that takes runs as the Linux port does: each run in one hand-over,
// and a failing byte inside a run ends it there with a short count.
class RunPrinter final : public platform::PrinterPort {
 public:
  // Larger than any position a run can reach, so the test in sendBytes does not match.
  static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

  PrinterStatus sendByte(std::uint8_t byte) override {
    const Handed handed = sendBytes(std::span{&byte, 1});
    return handed.taken == 1 ? PrinterStatus::accepted() : handed.status;
  }
  Handed sendBytes(std::span<const std::uint8_t> bytes) override {
    // The run is recorded as offered, before any cut, so `runs` can hold bytes that `taken` lacks.
    runs.emplace_back(bytes.begin(), bytes.end());
    std::size_t take = bytes.size();
    // Turns the overall position into one inside this run: with 3 bytes taken and failingByte 5, a
    // run of "defg" is cut after 2.
    if (failingByte >= taken.size() && failingByte - taken.size() < bytes.size()) take = failingByte - taken.size();
    taken.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take == bytes.size()) return {take, PrinterStatus::accepted()};
    // The failure happens once; the next run is taken in full, as if the printer had been put
    // right.
    failingByte = never;
    return {take, failure};
  }

  std::vector<std::string> runs;
  std::string taken;
  std::size_t failingByte = never;  // counted over every byte taken so far
  PrinterStatus failure{PrinterStatus::outOfPaper};
};

struct RunningPrinter {
  RunningPrinter() : channel(port, peers, peers) {}
  RunPrinter port;
  FakePeers peers;
  PrinterChannel channel;
};

// The items take 2 + 3 + 2 + 6 columns, which is how the zone comes to start at 13.
TEST(PrinterChannelRuns, EachItemAndEachLineEndIsOneRun) {
  RunningPrinter p;
  p.channel.item("x(", here);
  p.channel.item(numberText(1), here);
  p.channel.item(")=", here);
  p.channel.item(usingField("##.###", 0.5), here);
  p.channel.zone(here);
  p.channel.lineEnd(here);
  // The zone from column 13 is one blank.
  EXPECT_EQ(p.port.runs, (std::vector<std::string>{"x(", " 1 ", ")=", " 0.500", " ", "\r\n"}));
  EXPECT_EQ(p.port.taken, "x( 1 )= 0.500 \r\n");
  EXPECT_EQ(p.channel.column(), 0);
}

// The text is longer than a line, so it opens with a line end; the 80 characters, their line end
// and the last one follow as separate runs.
TEST(PrinterChannelRuns, TextPastThe80thByteIsSplitAtTheLineEnd) {
  RunningPrinter p;
  p.channel.item(std::string(81, 'b'), here);
  EXPECT_EQ(p.port.runs, (std::vector<std::string>{"\r\n", std::string(80, 'b'), "\r\n", "b"}));
  EXPECT_EQ(p.channel.column(), 1);
}

struct ShortCountCase {
  // Used as the test's name suffix, so it holds letters and digits only.
  const char* name;
  std::function<void(PrinterChannel&)> operation;
  std::size_t failingByte;  // counted from the first byte after "abc"
  std::string taken;        // what follows "abc" on paper
  int column;
};

class PrinterShortCount : public ::testing::TestWithParam<ShortCountCase> {};

TEST_P(PrinterShortCount, TheFirstByteNotTakenCarriesTheErrorAndTheOthersStayCounted) {
  const ShortCountCase& c = GetParam();
  RunningPrinter p;
  p.channel.item("abc", here);
  // "abc" is already on paper, so the case's own position starts at 3.
  p.port.failingByte = 3 + c.failingByte;
  try {
    c.operation(p.channel);
    // Reached only if the operation returned, which would mean the short count went unnoticed.
    ADD_FAILURE() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.number, 27);
  }
  EXPECT_EQ(p.port.taken, "abc" + c.taken);
  EXPECT_EQ(p.channel.column(), c.column);
  // The printer works again: the line goes on from the byte that failed (a
  // full line gets its line end first).
  p.channel.item("z", here);
  EXPECT_EQ(p.port.taken, "abc" + c.taken + (c.column == 80 ? "\r\n" : "") + "z");
}

// The zone from column 3 is 11 blanks; cut at index 5 it leaves the column at 8. In the last case
// 3 + 77 fills the line, so index 77 is the 13 and the column stays at 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterShortCount,
    ::testing::Values(
        ShortCountCase{"FirstByteOfAText", [](PrinterChannel& c) { c.item("defg", here); }, 0, "", 3},
        ShortCountCase{"InsideAText", [](PrinterChannel& c) { c.item("defg", here); }, 2, "de", 5},
        ShortCountCase{"LastByteOfAText", [](PrinterChannel& c) { c.item("defg", here); }, 3, "def", 6},
        ShortCountCase{"InsideAZone", [](PrinterChannel& c) { c.zone(here); }, 5, "     ", 8},
        ShortCountCase{"CarriageReturn", [](PrinterChannel& c) { c.lineEnd(here); }, 0, "", 3},
        ShortCountCase{"LineFeed", [](PrinterChannel& c) { c.lineEnd(here); }, 1, "\r", 3},
        ShortCountCase{"AfterThe80thByte", [](PrinterChannel& c) { c.item(std::string(77, 'x'), here); }, 77,
                       std::string(77, 'x'), 80}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace xydist

namespace xydist {
namespace {

TEST(PrinterChannelSync, AsksThePortOnlyAfterNewBytesAndAFailedSyncIs57) {
  Printer p;
  p.channel.syncPaper(here);
  EXPECT_TRUE(p.port.syncs().empty()) << "nothing printed yet";
  p.text("x(");
  p.channel.lineEnd(here);
  p.channel.syncPaper(here);
  p.channel.syncPaper(here);
  // One entry for two calls: the second finds nothing new printed. The 4 matches the bytes on
  // paper by then, "x(" and 13 10.
  EXPECT_EQ(p.port.syncs(), (std::vector<std::size_t>{4}));
  p.text("distance");
  p.port.failSyncs(1);
  EXPECT_EQ(p.errorOf([&] { p.channel.syncPaper(here); }), 57);
  EXPECT_EQ(p.channel.column(), 8) << "the line stays as printed";
  // The failed sync is not asked again until more is printed.
  p.channel.syncPaper(here);
  // The failed sync counts as the second request. The channel drops its mark before asking, so a
  // repeat call stays quiet instead of raising 57 again.
  EXPECT_EQ(p.port.syncs().size(), 2U);
}

}  // namespace
}  // namespace xydist
