/*
 * Checks how argument lists are read and how answers are written out. Two tables drive the reading
 * tests: one compares the chosen command, the exit status and the stream that gets text, the other
 * the exact wording of the error line. The plain tests after them look at the service instance,
 * the help and version texts, and deliver, which writes to temporary files that are read back
 * afterwards.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace xydist {
namespace {

using Command = CommandLine::Command;

// One argument list and what must come of it. The last two fields are compared only when the
// command is answer; in other rows they are placeholders.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  Command command;
  int exitStatus;
  bool toStandardOutput;
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreAnsweredOrRunTheStationOrTheCheck) {
  const ArgumentCase& c = GetParam();
  const CommandLine command = readCommandLine(c.arguments);
  // An assertion that ends the test here, since the answer's fields mean nothing under the wrong
  // command.
  ASSERT_EQ(command.command, c.command);
  if (c.command != Command::answer) return;
  EXPECT_EQ(command.answer.exitStatus, c.exitStatus);
  // Together with the next line this demands that exactly one of the two texts is filled.
  EXPECT_EQ(command.answer.standardOutput.empty(), !c.toStandardOutput);
  EXPECT_EQ(command.answer.standardError.empty(), c.toStandardOutput);
}

// A new form of the command line needs a row here. The names must be unique and made of letters
// and digits, because they become part of the test names.
const ArgumentCase argumentCases[] = {
    {"None", {}, Command::runStation, 0, false},
    {"Check", {"--check"}, Command::checkDevices, 0, false},
    {"Help", {"--help"}, Command::answer, 0, true},
    {"Version", {"--version"}, Command::answer, 0, true},
    {"Unknown", {"--verbose"}, Command::answer, 2, false},
    {"TwoOptions", {"--help", "--version"}, Command::answer, 2, false},
    {"CheckWithMore", {"--check", "x"}, Command::answer, 2, false},
    {"CheckService", {"--check", "--service=tty2"}, Command::checkService, 0, false},
    {"ServiceThenCheck", {"--service=xydist@tty3.service", "--check"}, Command::checkService, 0, false},
    {"ServiceAlone", {"--service=tty2"}, Command::answer, 2, false},
    {"ServiceWithHelp", {"--service=tty2", "--help"}, Command::answer, 2, false},
    {"CheckServiceAndMore", {"--check", "--service=tty2", "x"}, Command::answer, 2, false},
    {"Empty", {""}, Command::answer, 2, false},
    {"ShortHelpIsNoOption", {"-h"}, Command::answer, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, ::testing::ValuesIn(argumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& param) { return param.param.name; });

// An argument list and the middle of its error line; the program's name before it and the usage
// after it are added by the test.
struct WrongCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* said;
};

class WrongArgument : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongArgument, IsNamedInItsUsageLine) {
  const CommandLine command = readCommandLine(GetParam().arguments);
  // The whole line is compared, so a change to the usage text in CommandLine.cpp must be made here
  // too.
  EXPECT_EQ(command.answer.standardError,
            std::string("xydist: ") + GetParam().said + "; usage: xydist [--check | --help | --version]\n");
}

// The rows cover the different refusals of readCommandLine. Where several arguments are given,
// they also fix which one is blamed: with --service=tty2 --check x it is the third, as the first
// two are a valid pair.
const WrongCase wrongCases[] = {
    {"Unknown", {"--bogus"}, "unknown argument \"--bogus\""},
    {"UnknownBeforeAKnownOne", {"--bogus", "--help"}, "unknown argument \"--bogus\""},
    {"SecondAfterAKnownOne", {"--help", "x"}, "one argument at most, not also \"x\""},
    {"CheckWithAnother", {"--check", "x"}, "--check takes only --service=CONSOLE, not also \"x\""},
    {"ServiceWithoutCheck", {"--service=tty2"}, "\"--service=tty2\" goes with --check"},
    {"ServiceWithAnother", {"--service=tty2", "--version"}, "\"--service=tty2\" goes with --check, not with \"--version\""},
    {"ThirdArgument", {"--service=tty2", "--check", "x"}, "two arguments at most, not also \"x\""},
    {"ServiceNamingNone", {"--check", "--service="}, "\"--service=\" names no console (--service=tty2)"},
    {"ServiceNamingAPath", {"--check", "--service=../tty2"}, "\"--service=../tty2\" names no console (--service=tty2)"},
    {"Empty", {""}, "unknown argument \"\""},
    {"ControlBytesShownEscaped", {"a\nb\x1b"}, "unknown argument \"a\\x0Ab\\x1B\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, WrongArgument, ::testing::ValuesIn(wrongCases),
                         [](const ::testing::TestParamInfo<WrongCase>& param) { return param.param.name; });

// The bare name, the full unit name and the unit name without its suffix are each reduced to the
// instance, with the two options in either order.
TEST(CommandLine, ServiceIsTheInstanceAsTheUnitNamesIt) {
  EXPECT_EQ(readCommandLine({"--check", "--service=tty2"}).service, "tty2");
  EXPECT_EQ(readCommandLine({"--check", "--service=xydist@pts-3.service"}).service, "pts-3");
  EXPECT_EQ(readCommandLine({"--service=xydist@tty4", "--check"}).service, "tty4");
}

TEST(CommandLine, VersionNamesTheProgramAndHelpTheCheckAndTheVariables) {
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with the name.
  EXPECT_EQ(readCommandLine({"--version"}).answer.standardOutput.rfind("xydist ", 0), 0U);
  const std::string help = readCommandLine({"--help"}).answer.standardOutput;
  for (const char* word : {"--check", "--service=CONSOLE", "XYDIST_COM1", "XYDIST_LPT1", "XYDIST_DATA", "Ctrl+\\", "xydist(1)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// Reads back what a stream was given.
std::string contents(std::FILE* file) {
  // Besides going back to the start, this flushes what was written and lets a stream opened for
  // update change from writing to reading.
  std::rewind(file);
  std::string text;
  // The character is held in an int so that EOF stays distinct from a byte of value 255.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(Delivery, WritesBothTextsAndKeepsTheStatus) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  // Status 1 is also what a failed write gives, so the exact text of err checked below is what
  // shows that the write succeeded.
  EXPECT_EQ(deliver({1, "report\n", "note\n"}, out, err), 1);
  EXPECT_EQ(contents(out), "report\n");
  EXPECT_EQ(contents(err), "note\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(Delivery, AFullDiskGivesOneAndSaysSo) {
  // Linux lets this device be opened for writing but fails the writes with ENOSPC, which stands in
  // for a full disk.
  std::FILE* full = std::fopen("/dev/full", "w");
  std::FILE* err = std::tmpfile();
  ASSERT_NE(full, nullptr);
  ASSERT_NE(err, nullptr);
  // The short text fits in the stream's buffer, so it is the flush in deliver that meets the
  // error. The answer's own status 0 must give way to 1.
  EXPECT_EQ(deliver({0, "xydist 0.2.0\n", {}}, full, err), 1);
  EXPECT_EQ(contents(err), "xydist: cannot write standard output: No space left on device\n");
  std::fclose(full);
  std::fclose(err);
}

}  // namespace
}  // namespace xydist
