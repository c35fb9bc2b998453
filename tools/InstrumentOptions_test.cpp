/*
 * Checks the three outcomes of reading a command line: an answer on standard output, options to
 * run with, and a refusal on the error side. The refusals come from a table in which each row is a
 * test of its own. Where options are expected, a test first makes sure that they are there and
 * then looks at the fields and the character time worked out from the speed.
 */
#include "tools/InstrumentOptions.h"

#include <gtest/gtest.h>

namespace xydist::instrument {
namespace {

TEST(InstrumentOptions, HelpNamesEveryOptionTheLinesAndTheRange) {
  const OptionsReading reading = readOptions({"--help"});
  EXPECT_EQ(reading.status, 0);
  EXPECT_FALSE(reading.options);
  EXPECT_TRUE(reading.err.empty());
  // The help is written by hand, so this list holds it to the options and line forms; a new one
  // should be added here as well.
  for (const char* text : {"--link PATH", "--baud N", "--pause SECONDS", "--parity P", "--first C", "--crlf",
                           "--help", "--version", "X Y", "now X Y", "raw TEXT", "noise N", "unplug", "plug",
                           "-99.999 to 999.999", "\\xHH", "Exit status"}) {
    // The fragment is added to the message, as the failing line alone would not tell which one is
    // missing.
    EXPECT_NE(reading.out.find(text), std::string::npos) << text;
  }
}

TEST(InstrumentOptions, VersionGoesToStandardOutput) {
  const OptionsReading reading = readOptions({"--version"});
  EXPECT_EQ(reading.status, 0);
  // Only the start is compared, so the test holds for every version.
  EXPECT_TRUE(reading.out.starts_with("xydist-instrument "));
}

// Mixes both ways to give a value, "--baud=9600" and a separate argument, to show that they work
// side by side.
TEST(InstrumentOptions, EveryOptionIsTaken) {
  const OptionsReading reading = readOptions(
      {"--link", "/tmp/com1", "--baud=9600", "--pause", "1.5", "--parity", "mark", "--first", "\\x02", "--crlf"});
  // An ASSERT ends the test here; going on would read through an empty optional.
  ASSERT_TRUE(reading.options);
  const InstrumentOptions& options = *reading.options;
  EXPECT_EQ(options.link, "/tmp/com1");
  EXPECT_EQ(options.baud, 9600);
  EXPECT_EQ(options.pause, std::chrono::microseconds(1'500'000));
  EXPECT_EQ(options.format.parity, Parity::mark);
  EXPECT_EQ(options.format.first, '\x02');
  EXPECT_TRUE(options.format.crlf);
  // 11000000 / 9600 is 1145.83, and the integer division drops the fraction.
  EXPECT_EQ(options.characterTime(), std::chrono::microseconds(1145));
}

TEST(InstrumentOptions, DefaultsAreTheStationsLine) {
  const OptionsReading reading = readOptions({});
  ASSERT_TRUE(reading.options);
  EXPECT_TRUE(reading.options->link.empty());
  // 11000000 / 300 is 36666.67, cut to 36666.
  EXPECT_EQ(reading.options->characterTime(), std::chrono::microseconds(36'666));
  EXPECT_EQ(reading.options->format.first, 'P');
  EXPECT_EQ(reading.options->format.parity, Parity::none);
  EXPECT_FALSE(reading.options->format.crlf);
}

// A command line and the reason it must be refused for, without the program's name before it or
// the usage after it.
struct WrongCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* reason;
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class WrongCommandLines : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongCommandLines, GiveStatus2AndTheReason) {
  const OptionsReading reading = readOptions(GetParam().arguments);
  EXPECT_EQ(reading.status, 2);
  EXPECT_FALSE(reading.options);
  EXPECT_TRUE(reading.out.empty());
  // The line break and "usage: " after the reason make it match to its end, so a longer message
  // does not pass.
  EXPECT_TRUE(reading.err.starts_with(std::string("xydist-instrument: ") + GetParam().reason + "\nusage: "))
      << reading.err;
}

// The speeds 49 and 4000001 lie one step outside the limits. "--baud" without a value and
// "--link=" with an empty one are different faults with different messages.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WrongCommandLines,
    ::testing::Values(WrongCase{"Unknown", {"--fast"}, "unknown option --fast"},
                      WrongCase{"Operand", {"points.txt"}, "unknown option points.txt"},
                      WrongCase{"MissingValue", {"--baud"}, "--baud needs a value"},
                      WrongCase{"EmptyLink", {"--link="}, "--link needs a path"},
                      WrongCase{"SlowBaud", {"--baud", "49"}, "--baud takes a speed from 50 to 4000000"},
                      WrongCase{"FastBaud", {"--baud", "4000001"}, "--baud takes a speed from 50 to 4000000"},
                      WrongCase{"BaudWord", {"--baud", "300x"}, "--baud takes a speed from 50 to 4000000"},
                      WrongCase{"NegativePause", {"--pause", "-1"}, "--pause takes seconds from 0 to 3600"},
                      WrongCase{"LongPause", {"--pause", "3601"}, "--pause takes seconds from 0 to 3600"},
                      WrongCase{"Parity", {"--parity", "EVEN"}, "--parity takes none, even, odd, mark or space"},
                      WrongCase{"TwoFirst", {"--first", "PQ"}, "--first takes one character"},
                      WrongCase{"NoFirst", {"--first", ""}, "--first takes one character"},
                      WrongCase{"CrlfValue", {"--crlf=yes"}, "--crlf takes no value"}),
    [](const ::testing::TestParamInfo<WrongCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace xydist::instrument
