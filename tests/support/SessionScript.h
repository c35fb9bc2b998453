#pragma once

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xydist::testing {

// One step of a recorded session: what the operator or the instrument does.
struct SessionStep {
  enum class Kind {
    type,        // the operator types text as it stands
    keys,        // the operator presses keys, by tmux's names
    instrument,  // the instrument is given one line of its input
    wait,        // nothing is done until a screen line reads the text
    resize,      // the terminal takes another size
  };
  Kind kind;
  std::string text;               // type, instrument, wait
  std::vector<std::string> keys;  // keys
  int line = 0;                   // where the step stands in its file
  int columns = 0;                // resize
  int rows = 0;                   // resize
};

// A recorded session as its file gives it: the terminal's size and the steps.
struct SessionScript {
  int columns = 80;
  int rows = 25;
  int startLine = 1;  // where the cursor stands when the station starts
  std::vector<std::string> instrumentOptions;  // added to the instrument's command line
  std::vector<SessionStep> steps;
};

// A line of a session file that is none of its forms.
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a session file; `name` heads the message of a malformed line.
SessionScript parseSession(std::istream& text, const std::string& name);

// A screen in its file form: each row with its trailing blanks dropped, then
// "cursor at line L, column C" (both counted from 1), or "cursor hidden".
struct ScreenCursor {
  int line;
  int column;
};
std::string screenText(const std::vector<std::string>& rows, std::optional<ScreenCursor> cursor);

// The same screen with its cursor hidden.
std::string withCursorHidden(const std::string& screen);

}  // namespace xydist::testing
