/*
 * Checks the session parser, the text form of screens and the folder of recorded sessions. Parser
 * cases feed short texts through one helper under a fixed file name, so that error messages can be
 * compared whole, file name and line number included. The folder test then runs the same parser
 * over the real files, which ties the format tested here to the recordings in use.
 */
#include "tests/support/SessionScript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace xydist::testing {
namespace {

namespace fs = std::filesystem;
using Kind = SessionStep::Kind;

// The name given here is what each expected message begins with, "case.session".
SessionScript parsed(const std::string& text) {
  std::istringstream stream(text);
  return parseSession(stream, "case.session");
}

// One text holds every form at once, with uneven blanks, comments and an empty line, so it also
// shows which forms keep their blanks and which split on them.
TEST(SessionScript, EveryFormOfStepInOrder) {
  const SessionScript script = parsed(
      "# the count, edited\n"
      "size 40 30\n"
      "start line 30\n"
      "instrument-options --parity even  --first #\n"
      "\n"
      "type  2 a \n"
      "key BSpace  Enter C-\\\n"
      "   # an indented comment\n"
      "point -1.5 3\n"
      "raw P\\x8012345-00500\n"
      "instrument unplug\n"
      "wait  DI( 1 )= 0.5000  \n"
      "resize 100 40\n");
  EXPECT_EQ(script.columns, 40);
  EXPECT_EQ(script.rows, 30);
  EXPECT_EQ(script.startLine, 30);
  // The "#" survives as an option because only a "#" that is the first non-blank character of a
  // line makes it a comment.
  EXPECT_EQ(script.instrumentOptions, (std::vector<std::string>{"--parity", "even", "--first", "#"}));
  // Asserted rather than expected, since the lines below index the steps and must not run on a
  // shorter list.
  ASSERT_EQ(script.steps.size(), 7U);
  EXPECT_EQ(script.steps[0].kind, Kind::type);
  EXPECT_EQ(script.steps[0].text, " 2 a ") << "typed text keeps its blanks";
  // Comment lines and empty lines count too: the type step is the fourth line with content of its
  // own but the sixth of the file.
  EXPECT_EQ(script.steps[0].line, 6);
  EXPECT_EQ(script.steps[1].kind, Kind::keys);
  EXPECT_EQ(script.steps[1].keys, (std::vector<std::string>{"BSpace", "Enter", "C-\\"}));
  EXPECT_EQ(script.steps[2].kind, Kind::instrument);
  // The word "point" is gone from the text, while the raw step below still carries its own.
  EXPECT_EQ(script.steps[2].text, "-1.5 3");
  EXPECT_EQ(script.steps[3].text, "raw P\\x8012345-00500") << "the escapes are the instrument's";
  EXPECT_EQ(script.steps[4].text, "unplug");
  EXPECT_EQ(script.steps[5].kind, Kind::wait);
  EXPECT_EQ(script.steps[5].text, " DI( 1 )= 0.5000") << "a screen line has no trailing blanks";
  EXPECT_EQ(script.steps[5].line, 12);
  EXPECT_EQ(script.steps[6].kind, Kind::resize);
  EXPECT_EQ(script.steps[6].columns, 100);
  EXPECT_EQ(script.steps[6].rows, 40);
  EXPECT_EQ(script.columns, 40) << "the size at start stays as given";
}

TEST(SessionScript, TheTerminalIs80By25AndTheStationStartsOnLine1UnlessSaid) {
  const SessionScript script = parsed("key Enter\n");
  EXPECT_EQ(script.columns, 80);
  EXPECT_EQ(script.rows, 25);
  EXPECT_EQ(script.startLine, 1);
  EXPECT_TRUE(script.instrumentOptions.empty());
}

// One refused text: the name becomes part of the test's name, and the message is compared in full
// with what the exception says.
struct Malformed {
  std::string name;
  std::string text;
  std::string message;
};

class MalformedSession : public ::testing::TestWithParam<Malformed> {};

// FAIL returns from the test instead of throwing, so the handler below does not see it. An
// exception of another type is not caught here and fails the test through the framework.
TEST_P(MalformedSession, IsRefusedWithItsLine) {
  try {
    parsed(GetParam().text);
    FAIL() << "taken";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Each text breaks one rule. Cases with a good first line expect number 2 in the message, which
// shows that the count follows the offending line. StartBelowTheScreen has no line number, because
// 26 is compared with the default 25 rows only after the whole text is read. The function at the
// end names each test after its case, so the names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedSession,
    ::testing::Values(Malformed{"UnknownWord", "key 2\npress Enter\n", "case.session:2: not a step: press Enter"},
                      Malformed{"WordAlone", "type\n", "case.session:1: nothing after \"type\": type"},
                      Malformed{"KeyWithOnlyBlanks", "key   \n", "case.session:1: no key named: key   "},
                      Malformed{"WaitForBlanks", "wait   \n",
                                "case.session:1: a wait for a blank line waits for nothing: wait   "},
                      Malformed{"SizeAfterAStep", "key 1\nsize 40 25\n",
                                "case.session:2: the size comes once, before every step: size 40 25"},
                      Malformed{"SizeTwice", "size 40 25\nsize 80 25\n",
                                "case.session:2: the size comes once, before every step: size 80 25"},
                      Malformed{"SizeNotANumber", "size 80 x\n", "case.session:1: the size is COLUMNS ROWS: size 80 x"},
                      Malformed{"SizeZero", "size 0 25\n", "case.session:1: the size is COLUMNS ROWS: size 0 25"},
                      Malformed{"SizeThreeValues", "size 80 25 1\n",
                                "case.session:1: the size is COLUMNS ROWS: size 80 25 1"},
                      Malformed{"StartAfterAStep", "key 1\nstart line 2\n",
                                "case.session:2: the start comes once, before every step: start line 2"},
                      Malformed{"StartWithoutLine", "start 25\n", "case.session:1: the start is \"line N\": start 25"},
                      Malformed{"StartBelowTheScreen", "start line 26\n",
                                "case.session: the start line 26 is not on the screen"},
                      Malformed{"InstrumentOptionsAfterAStep", "point 1 2\ninstrument-options --crlf\n",
                                "case.session:2: the instrument's options come once, before every step: "
                                "instrument-options --crlf"},
                      Malformed{"ResizeWithOneValue", "resize 80\n", "case.session:1: a resize is COLUMNS ROWS: resize 80"},
                      Malformed{"ResizeNotANumber", "resize 80 tall\n",
                                "case.session:1: a resize is COLUMNS ROWS: resize 80 tall"},
                      Malformed{"IndentedStep", " key 1\n", "case.session:1: not a step:  key 1"}),
    [](const ::testing::TestParamInfo<Malformed>& param) { return param.param.name; });

TEST(SessionScreen, RowsWithoutTrailingBlanksThenTheCursorFrom1) {
  // The empty row and the row of three blanks come out alike, each as a bare newline, so "? 2" is
  // followed by three newlines before the cursor line.
  EXPECT_EQ(screenText({"? 2  ", "", "   "}, ScreenCursor{1, 4}), "? 2\n\n\ncursor at line 1, column 4\n");
  EXPECT_EQ(screenText({" x", "y"}, std::nullopt), " x\ny\ncursor hidden\n");
}

TEST(SessionScreen, HidingTheCursorKeepsTheRows) {
  // The first row reads like a cursor line and has to stay; only the final line is replaced.
  EXPECT_EQ(withCursorHidden("cursor at line 1\n\ncursor at line 2, column 1\n"), "cursor at line 1\n\ncursor hidden\n");
}

// The folder of recorded sessions: each session is a test named by its
// file, with its paper and screen beside it, and nothing lies there alone.
TEST(SessionFolder, EverySessionParsesAndHasItsPaperAndScreen) {
  // Filled in the first pass and used in the second. The first pass finds papers and screens
  // without a session, the second finds sessions that lack a paper or a screen.
  std::set<std::string> sessions;
  for (const auto& entry : fs::directory_iterator(XYDIST_SESSIONS_DIR)) {
    const fs::path& path = entry.path();
    const std::string stem = path.stem().string();
    if (path.extension() == ".session") {
      sessions.insert(stem);
      EXPECT_FALSE(stem.empty());
      // The search gives npos when every character of the name is in the allowed set.
      EXPECT_EQ(stem.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                std::string::npos)
          << path << ": a session's name is its test's name, letters, digits and _ only";
      std::ifstream file(path);
      EXPECT_NO_THROW(parseSession(file, path.filename().string()));
    } else if (path.extension() == ".paper" || path.extension() == ".screen") {
      // replace_extension changes the path it is called on, so it works on a copy and leaves the
      // entry's own path for the message.
      EXPECT_TRUE(fs::exists(fs::path(path).replace_extension(".session"))) << path << " has no session";
    }
  }
  // Without this an empty folder would pass, as both loops would have nothing to check.
  EXPECT_GE(sessions.size(), 1U);
  for (const std::string& name : sessions) {
    EXPECT_TRUE(fs::exists(fs::path(XYDIST_SESSIONS_DIR) / (name + ".paper"))) << name;
    EXPECT_TRUE(fs::exists(fs::path(XYDIST_SESSIONS_DIR) / (name + ".screen"))) << name;
  }
}

}  // namespace
}  // namespace xydist::testing
