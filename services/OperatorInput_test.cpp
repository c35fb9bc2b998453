/*
 * Feeds queued keys to the number line and the single-key read, then compares the value, the kept
 * line and the writes with what is expected. One fixture wires the real input object to scripted
 * services, an in-memory keyboard and a recording cursor. Services and cursor append to the same
 * call log, so a test can check the order of echo, cursor changes and closing. Keys are queued, or
 * a hook for the empty queue is set, before the call that takes them.
 */
#include "services/OperatorInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory/MemoryKeyboard.h"
#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using platform::Key;
using platform::MemoryKeyboard;
using xydist::testing::Call;
using xydist::testing::ScriptedServices;
using Keys = std::vector<Key>;
using Texts = std::vector<std::string>;

// "code_3_scan_46": a key as a test name.
std::string keyName(const Key& key) { return "code_" + std::to_string(key.code) + "_scan_" + std::to_string(key.scan); }
std::string keyCaseName(const ::testing::TestParamInfo<Key>& info) { return keyName(info.param); }

// Takes the left side by value, so appending to it leaves shared constants such as enter
// unchanged. text("12") + backspace + text("5") + enter gives five keys in typing order.
Keys operator+(Keys first, const Keys& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Scan code 0 is enough here: the line editor looks at the scan code only when the character code
// is 0.
Keys text(std::string_view codes) {
  Keys keys;
  for (const char c : codes) keys.push_back({static_cast<unsigned char>(c), 0});
  return keys;
}

const Keys backspace{{8, 14}};
// With code 0 the scan code alone decides: 75 erases, while 77 or 71 with the same code 0 is
// ignored in a line.
const Keys leftArrow{{0, 75}};
const Keys escape{{27, 1}};
const Keys enter{{13, 28}};
// One erased character as written to the screen: 29 steps back, the blank overwrites, 29 steps
// back again. The blank also ends the first hex escape in the literal.
const std::string erase = "\x1d \x1d";

// The scripted services, with the typed keys dropped where the break check
// drops them.
class InputServices : public ScriptedServices {
 public:
  // Not owned. The fixture's constructor sets it, and discardTypedKeys follows it without a null
  // test, so it must be set before a break is acted on.
  OperatorInput* input = nullptr;

  // Forwards to the real object after logging, so the keyboard queue is really emptied and its
  // count of discards can be checked.
  void discardTypedKeys() override {
    calls.push_back({"discardTypedKeys"});
    input->discardTypedKeys();
  }
};

// Logs every change of visibility among the recorded calls, so its order
// against the echo shows.
class RecordingCursor : public InputCursor {
 public:
  explicit RecordingCursor(std::vector<Call>& log) : log_(log) {}
  bool visible = false;

  bool cursorVisible() const override { return visible; }
  // Logs each call, even one that leaves the visibility as it was, so a needless call shows up in
  // the compared sequence.
  void setCursorVisible(bool shown) override {
    visible = shown;
    log_.push_back({shown ? "cursorShown" : "cursorHidden"});
  }

 private:
  std::vector<Call>& log_;
};

class OperatorInputTest : public ::testing::Test {
 protected:
  OperatorInputTest() { services.input = &input; }

  void press(const Keys& keys) {
    for (const Key key : keys) keyboard.press(key);
  }

  Texts written() const {
    Texts texts;
    for (const Call& call : services.calls) {
      if (call.operation == "putText") texts.push_back(call.text);
    }
    return texts;
  }

  // Keeps the log's order across the wanted kinds of call. Only putText carries its text along, as
  // in "putText 3"; calls that were not asked for are left out.
  std::vector<std::string> operations(const std::vector<std::string>& wanted) const {
    std::vector<std::string> found;
    for (const Call& call : services.calls) {
      if (std::find(wanted.begin(), wanted.end(), call.operation) != wanted.end()) {
        found.push_back(call.operation == "putText" ? "putText " + call.text : call.operation);
      }
    }
    return found;
  }

  bool called(const std::string& operation) const {
    return std::any_of(services.calls.begin(), services.calls.end(),
                       [&](const Call& call) { return call.operation == operation; });
  }

  // The screen line the writes leave: characters at a column that code 29
  // moves back, up to the carriage return, trailing blanks dropped.
  std::string screenLine() const {
    // Typing 12, backspace, 5 runs like this: "? 12" leaves the column at 4, the erase goes to 3,
    // blanks the 2 and returns to 3, then 5 lands there and gives "? 15".
    std::string line;
    std::size_t column = 0;
    for (const std::string& piece : written()) {
      for (const char c : piece) {
        if (c == '\r') return trimmed(line);
        if (c == '\x1d') {
          // The bound 2 is the width of "? ", so this replay suits only lines asked with an empty
          // prompt.
          EXPECT_GT(column, 2U) << "the cursor moved back into the prompt";
          --column;
          continue;
        }
        // The line grows only when the column stands at its end; after a step back the character
        // there is overwritten.
        if (column == line.size()) line.push_back(' ');
        line[column++] = c;
      }
    }
    return trimmed(line);
  }

  static std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

  // The order of these members matters: each one is built from references to those above it. The
  // services act as the screen, and their trap serves as both break check and error raiser.
  InputServices services;
  MemoryKeyboard keyboard{services.breakRequest};
  RecordingCursor cursor{services.calls};
  OperatorInput input{keyboard, cursor, services, services.trap, services.trap};
};

struct LineCase {
  const char* name;
  Keys keys;
  std::string line;  // what is converted
  long double value;
  std::string screen;
};

class LineEditing : public OperatorInputTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEditing, GivesTheEditedLineAndLeavesItOnScreen) {
  const LineCase& c = GetParam();
  press(c.keys);
  // Beyond 10^18 the conversion scales through a power of two, good to the
  // last bits only.
  const long double value = input.askNumber("", CallSite::current());
  // The tolerance is relative: an expected 3 allows 3e-15, while an expected 0 allows no
  // difference at all.
  EXPECT_LE(std::fabs(value - c.value), std::fabs(c.value) * 1e-15L) << value;
  EXPECT_EQ(input.line(), c.line);
  EXPECT_EQ(screenLine(), c.screen);
  EXPECT_EQ(written().back(), "\r");
}

// The kept line and the value can differ: "3,4" stays whole but converts to 3, and "x1" converts
// to 0. The expected screen has its trailing blanks trimmed, so an empty line reads "?" and not "?
// ".
INSTANTIATE_TEST_SUITE_P(
    OperatorInput, LineEditing,
    ::testing::Values(LineCase{"digit", text("3") + enter, "3", 3, "? 3"},
                      LineCase{"backspace", text("12") + backspace + text("5") + enter, "15", 15, "? 15"},
                      LineCase{"leftArrow", text("12") + leftArrow + text("5") + enter, "15", 15, "? 15"},
                      LineCase{"escape", text("abc") + escape + text("7") + enter, "7", 7, "? 7"},
                      LineCase{"escapeThenMore", text("9") + escape + text("12") + enter, "12", 12, "? 12"},
                      LineCase{"backspaceOnEmpty", backspace + backspace + text("4") + enter, "4", 4, "? 4"},
                      LineCase{"escapeOnEmpty", escape + text("4") + enter, "4", 4, "? 4"},
                      LineCase{"enterAlone", enter, "", 0, "?"},
                      LineCase{"leadingBlank", text(" 3") + enter, " 3", 3, "?  3"},
                      LineCase{"secondField", text("3,4") + enter, "3,4", 3, "? 3,4"},
                      LineCase{"fraction", text("3.5") + enter, "3.5", 3.5L, "? 3.5"},
                      LineCase{"negative", text("-2") + enter, "-2", -2, "? -2"},
                      LineCase{"letters", text("x1") + enter, "x1", 0, "? x1"},
                      LineCase{"beyondSingle", text("1E39") + enter, "1E39", 1e39L, "? 1E39"},
                      LineCase{"eraseAllThenBackspace", text("ab") + backspace + backspace + backspace + enter, "",
                               0, "?"}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return param.param.name; });

// Escape removes the characters one by one, so three typed letters cost three separate erase
// writes, not one long run.
TEST_F(OperatorInputTest, EchoesOneCharacterAtATimeAndErasesLastFirst) {
  press(text("abc") + escape + text("7") + enter);
  input.askNumber("", CallSite::current());
  EXPECT_THAT(written(), ElementsAre("? ", "a", "b", "c", erase, erase, erase, "7", "\r"));
}

TEST_F(OperatorInputTest, ShowsThePromptBeforeTheQuestionMark) {
  press(text("1") + enter);
  input.askNumber("COUNT", CallSite::current());
  EXPECT_THAT(written(), ElementsAre("COUNT? ", "1", "\r"));
}

// Without the test for an empty line, pop_back would run on an empty string and the cursor would
// step back into the prompt.
TEST_F(OperatorInputTest, ErasingAnEmptyLineWritesNothing) {
  press(backspace + leftArrow + escape + enter);
  input.askNumber("", CallSite::current());
  EXPECT_THAT(written(), ElementsAre("? ", "\r"));
}

// The 256th key is neither stored nor echoed, which leaves 255 echoes. The backspace then removes
// the 255th character, leaving 254, so a refused key does not have to be erased first.
TEST_F(OperatorInputTest, KeepsAtMost255Characters) {
  press(text(std::string(256, '8')) + backspace + enter);
  input.askNumber("", CallSite::current());
  EXPECT_EQ(input.line(), std::string(254, '8'));
  const Texts texts = written();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "8"), 255);
  // Stops the test here if there are too few writes, since the index below would wrap around. The
  // last write is the carriage return, so the erase is the one before it.
  ASSERT_GE(texts.size(), 2U);
  EXPECT_EQ(texts[texts.size() - 2], erase);
}

// The line outlives its call so that line() can return it. If askNumber did not clear it first,
// the second answer would be 123 instead of 3.
TEST_F(OperatorInputTest, StartsEveryLineEmpty) {
  press(text("12") + enter + text("3") + enter);
  EXPECT_EQ(input.askNumber("", CallSite::current()), 12);
  EXPECT_EQ(input.askNumber("", CallSite::current()), 3);
  EXPECT_EQ(input.line(), "3");
}

class IgnoredInLine : public OperatorInputTest, public ::testing::WithParamInterface<Key> {};

// The tested key sits between 4 and 2, so a wrong effect changes the value: erasing would give 2,
// and ending the line would give 4.
TEST_P(IgnoredInLine, ChangesNeitherLineNorScreen) {
  press(text("4") + Keys{GetParam()} + text("2") + enter);
  EXPECT_EQ(input.askNumber("", CallSite::current()), 42);
  EXPECT_THAT(written(), ElementsAre("? ", "4", "2", "\r"));
}

// Code 29 moves the cursor when written to the screen, yet as a typed key it does nothing. Code 3
// is likewise no break here; a break arrives through the break request.
INSTANTIATE_TEST_SUITE_P(ControlCodes, IgnoredInLine,
                         ::testing::Values(Key{1, 0}, Key{3, 46}, Key{7, 0}, Key{9, 15}, Key{10, 0}, Key{12, 0},
                                           Key{14, 0}, Key{26, 0}, Key{28, 0}, Key{29, 0}, Key{31, 0}),
    keyCaseName);
INSTANTIATE_TEST_SUITE_P(HighCodes, IgnoredInLine,
                         ::testing::Values(Key{127, 0}, Key{128, 0}, Key{200, 0}, Key{255, 0}),
    keyCaseName);
// Right, Home, Delete, F1, Up, Down, an unknown extended key.
INSTANTIATE_TEST_SUITE_P(ExtendedKeys, IgnoredInLine,
                         ::testing::Values(Key{0, 77}, Key{0, 71}, Key{0, 83}, Key{0, 59}, Key{0, 72}, Key{0, 80},
                                           Key{0, 0}),
    keyCaseName);

struct CursorCase {
  bool visibleBefore;
  std::vector<std::string> sequence;
};

std::string cursorCaseName(const ::testing::TestParamInfo<CursorCase>& info) {
  return info.param.visibleBefore ? "visibleBefore" : "hiddenBefore";
}

class CursorDuringLine : public OperatorInputTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorDuringLine, IsVisibleWhileTypingAndRestoredAfter) {
  cursor.visible = GetParam().visibleBefore;
  press(text("3") + enter);
  input.askNumber("", CallSite::current());
  EXPECT_THAT(operations({"putText", "cursorShown", "cursorHidden"}), ElementsAreArray(GetParam().sequence));
  EXPECT_EQ(cursor.visible, GetParam().visibleBefore);
}

// The cursor is switched on after the prompt and off before the carriage return. One that was
// already visible gets no call at all.
INSTANTIATE_TEST_SUITE_P(
    OperatorInput, CursorDuringLine,
    ::testing::Values(CursorCase{false, {"putText ? ", "cursorShown", "putText 3", "cursorHidden", "putText \r"}},
                      CursorCase{true, {"putText ? ", "putText 3", "putText \r"}}),
    cursorCaseName);

struct ReadKeyCase {
  Key key;
  std::string expected;
};

std::string readKeyCaseName(const ::testing::TestParamInfo<ReadKeyCase>& info) { return keyName(info.param.key); }

class ReadKey : public OperatorInputTest, public ::testing::WithParamInterface<ReadKeyCase> {};

TEST_P(ReadKey, GivesTheCharacterCodeAndShowsNothing) {
  keyboard.press(GetParam().key);
  EXPECT_EQ(input.readKey(CallSite::current()), GetParam().expected);
  EXPECT_TRUE(written().empty());
  EXPECT_FALSE(called("cursorShown"));
  EXPECT_FALSE(called("cursorHidden"));
}

// Extended keys all give one zero character, even the left arrow that edits a line. The expected
// value is built with a count because a plain "\0" literal would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(OperatorInput, ReadKey,
                         ::testing::Values(ReadKeyCase{{'n', 49}, "n"}, ReadKeyCase{{'N', 49}, "N"},
                                           ReadKeyCase{{13, 28}, "\r"}, ReadKeyCase{{3, 46}, "\x03"},
                                           ReadKeyCase{{0, 72}, std::string(1, '\0')},
                                           ReadKeyCase{{0, 59}, std::string(1, '\0')},
                                           ReadKeyCase{{0, 75}, std::string(1, '\0')},
                                           ReadKeyCase{{27, 1}, "\x1b"}, ReadKeyCase{{255, 0}, "\xff"}),
    readKeyCaseName);

// Code and scan code leave the queue as one key, so the second read gives y and not a leftover
// character 77.
TEST_F(OperatorInputTest, ReadKeyTakesTheExtendedKeyWhole) {
  keyboard.press({0, 77});
  keyboard.press({'y', 21});
  EXPECT_EQ(input.readKey(CallSite::current()), std::string(1, '\0'));
  EXPECT_EQ(input.readKey(CallSite::current()), "y");
}

// The number line takes its enter key too, so the next read finds n. No wait is counted because
// the queue is tried before waiting.
TEST_F(OperatorInputTest, KeysTypedAheadAreTakenWithoutWaiting) {
  press(text("5") + enter + text("n"));
  EXPECT_EQ(input.askNumber("", CallSite::current()), 5);
  EXPECT_EQ(input.readKey(CallSite::current()), "n");
  EXPECT_EQ(keyboard.waits(), 0);
}

// The hook adds a key during the wait; the next round of the loop takes it, so one wait is enough.
TEST_F(OperatorInputTest, WaitsWhenNoKeyIsThere) {
  int dry = 0;
  keyboard.onDry = [&] {
    ++dry;
    keyboard.press({'k', 37});
  };
  EXPECT_EQ(input.readKey(CallSite::current()), "k");
  EXPECT_EQ(dry, 1);
}

// How the program is stopped while it waits for a key, and in which call.
struct StopCase {
  const char* name;
  bool byBreak;  // else a termination request
  bool whileDry; // else with keys still waiting
  bool lineInput;
};

class StoppedDuringWait : public OperatorInputTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedDuringWait, EndsTheProgramWithoutUsingTheLine) {
  const StopCase& c = GetParam();
  press(text("12"));
  const auto stop = [&] {
    if (c.byBreak) {
      services.breakRequest.request();
    } else {
      keyboard.terminateHere();
    }
  };
  if (c.whileDry) {
    keyboard.onDry = stop;
  } else {
    // Places the stop behind the typed 12 and ahead of 3 and enter. If it were missed, the line
    // would end normally as 123 and nothing would be thrown.
    if (c.byBreak) {
      keyboard.breakHere();
    } else {
      keyboard.terminateHere();
    }
    press(text("3") + enter);
  }

  if (c.lineInput) {
    EXPECT_THROW(input.askNumber("", CallSite::current()), ProgramEnd);
    // The exception leaves askNumber before the carriage return is written, so the echo of 2 is
    // the last write.
    EXPECT_THAT(written(), ElementsAre("? ", "1", "2"));
  } else {
    // The answer key comes after the typed "12" is taken.
    input.readKey(CallSite::current());
    input.readKey(CallSite::current());
    EXPECT_THROW(input.readKey(CallSite::current()), ProgramEnd);
    EXPECT_TRUE(written().empty());
  }
  EXPECT_TRUE(called("closeLinksAtEnd"));
  EXPECT_FALSE(services.breakRequest.pending());
  // A break empties the queue in one discard, taking any 3 and enter with it. A termination
  // request ends the program without a discard.
  if (c.byBreak) {
    EXPECT_EQ(keyboard.keysWaiting(), 0U);
    EXPECT_EQ(keyboard.discards(), 1);
  } else {
    EXPECT_EQ(keyboard.discards(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(OperatorInput, StoppedDuringWait,
                         ::testing::Values(StopCase{"breakWithKeysWaitingInLine", true, false, true},
                                           StopCase{"breakWhileDryInLine", true, true, true},
                                           StopCase{"breakWithKeysWaitingForKey", true, false, false},
                                           StopCase{"breakWhileDryForKey", true, true, false},
                                           StopCase{"terminationWhileDryInLine", false, true, true},
                                           StopCase{"terminationWhileDryForKey", false, true, false},
                                           StopCase{"terminationWithKeysWaitingInLine", false, false, true},
                                           StopCase{"terminationWithKeysWaitingForKey", false, false, false}),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

// Each round makes the break check before it takes a key, so the waiting n is dropped and never
// returned.
TEST_F(OperatorInputTest, BreakAlreadyRequestedEndsBeforeAnyKeyIsTaken) {
  press(text("n"));
  services.breakRequest.request();
  EXPECT_THROW(input.readKey(CallSite::current()), ProgramEnd);
  EXPECT_EQ(keyboard.keysWaiting(), 0U);
}

TEST_F(OperatorInputTest, DiscardDropsEveryWaitingKey) {
  press(text("123") + enter);
  input.discardTypedKeys();
  EXPECT_EQ(keyboard.keysWaiting(), 0U);
  EXPECT_EQ(keyboard.discards(), 1);
}

}  // namespace
}  // namespace xydist
