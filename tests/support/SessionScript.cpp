/*
 * Turns a session file into a start-up configuration and an ordered list of steps, and writes
 * screens in the text form kept beside it. Parsing goes line by line: the first word picks the
 * form, and the text after it becomes a setting or a step. Settings are accepted only while no
 * step has been stored, and the first malformed line ends the parse with a SessionError. The two
 * screen functions share one layout, rows followed by a cursor line, so the one can edit what the
 * other wrote.
 */
#include "tests/support/SessionScript.h"

#include <charconv>
#include <sstream>

namespace xydist::testing {
namespace {

bool blankOrComment(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos || line[first] == '#';
}

// The whole text must be digits that give 1 to 1000: "80x" stops before its end, and "0" and "-5"
// fall outside the range. The value may already be overwritten when this returns false, so a
// caller must not go on with it.
bool wholeNumber(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= 1 && value <= 1000;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string word;
  while (stream >> word) result.push_back(word);
  return result;
}

}  // namespace

SessionScript parseSession(std::istream& text, const std::string& name) {
  SessionScript script;
  std::string line;
  int number = 0;
  bool sized = false;
  bool started = false;
  bool optioned = false;
  while (std::getline(text, line)) {
    ++number;
    if (blankOrComment(line)) continue;
    // Throws in every case, so the code after a failed check can rely on the check having held.
    const auto fail = [&](const std::string& why) {
      throw SessionError(name + ":" + std::to_string(number) + ": " + why + ": " + line);
    };
    // Without a blank this is npos and the word is the whole line. An indented step has its blank
    // at 0, which makes the word empty and so unknown.
    const std::size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    // The rest stands as written after the one blank that ends the word.
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const bool known = word == "size" || word == "start" || word == "instrument-options" || word == "type" || word == "key" || word == "point" ||
                       word == "raw" || word == "instrument" || word == "wait" || word == "resize";
    if (!known) fail("not a step");
    if (rest.empty()) fail("nothing after \"" + word + "\"");

    SessionStep step{SessionStep::Kind::type, rest, {}, number};
    if (word == "size") {
      const std::vector<std::string> values = words(rest);
      if (sized || !script.steps.empty()) fail("the size comes once, before every step");
      if (values.size() != 2 || !wholeNumber(values[0], script.columns) || !wholeNumber(values[1], script.rows)) {
        fail("the size is COLUMNS ROWS");
      }
      sized = true;
      continue;
    }
    if (word == "start") {
      const std::vector<std::string> values = words(rest);
      if (started || !script.steps.empty()) fail("the start comes once, before every step");
      if (values.size() != 2 || values[0] != "line" || !wholeNumber(values[1], script.startLine)) {
        fail("the start is \"line N\"");
      }
      started = true;
      continue;
    }
    if (word == "instrument-options") {
      if (optioned || !script.steps.empty()) fail("the instrument's options come once, before every step");
      script.instrumentOptions = words(rest);
      optioned = true;
      continue;
    }
    if (word == "type") {
      step.kind = SessionStep::Kind::type;
    } else if (word == "key") {
      step.kind = SessionStep::Kind::keys;
      step.keys = words(rest);
      step.text.clear();
      // Blanks alone get past the earlier test for an empty rest: "key" and three blanks leave two
      // blanks here, which hold no word.
      if (step.keys.empty()) fail("no key named");
    } else if (word == "point" || word == "instrument") {
      step.kind = SessionStep::Kind::instrument;
    } else if (word == "resize") {
      const std::vector<std::string> values = words(rest);
      step.kind = SessionStep::Kind::resize;
      step.text.clear();
      if (values.size() != 2 || !wholeNumber(values[0], step.columns) || !wholeNumber(values[1], step.rows)) {
        fail("a resize is COLUMNS ROWS");
      }
    } else if (word == "raw") {
      step.kind = SessionStep::Kind::instrument;
      // The word goes back in front because the instrument itself tells raw input apart; "point"
      // and "instrument" pass on only what follows them.
      step.text = "raw " + rest;
    } else {  // wait
      step.kind = SessionStep::Kind::wait;
      // For text of blanks only the search gives npos, and npos + 1 wraps to 0, so everything is
      // erased.
      step.text.erase(step.text.find_last_not_of(' ') + 1);
      if (step.text.empty()) fail("a wait for a blank line waits for nothing");
    }
    script.steps.push_back(step);
  }
  // Checked after the last line because "start" may stand before "size", when the final number of
  // rows is not yet known.
  if (script.startLine > script.rows) {
    throw SessionError(name + ": the start line " + std::to_string(script.startLine) + " is not on the screen");
  }
  return script;
}

std::string screenText(const std::vector<std::string>& rows, std::optional<ScreenCursor> cursor) {
  std::string text;
  for (std::string row : rows) {
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
  }
  if (!cursor) return text + "cursor hidden\n";
  return text + "cursor at line " + std::to_string(cursor->line) + ", column " + std::to_string(cursor->column) + "\n";
}

std::string withCursorHidden(const std::string& screen) {
  // The last match is taken because a row may itself begin with "cursor "; last + 1 keeps the
  // newline that ends the row before it.
  const std::size_t last = screen.rfind("\ncursor ");
  if (last == std::string::npos) return screen;
  return screen.substr(0, last + 1) + "cursor hidden\n";
}

}  // namespace xydist::testing
