#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xydist::testing {

// A detached tmux server of its own with one pane running a command: the
// terminal emulator the end-to-end tests drive the real program in. The
// server's socket lives in a folder of the session's own, removed with it, so
// no test leaves a socket in the user's tmux folder.
class TmuxSession {
 public:
  using Screen = std::vector<std::string>;
  // The pane's rows, where its cursor stands (from 0) and whether it is
  // shown, taken at one moment.
  struct Snapshot {
    Screen rows;
    int cursorRow = -1;
    int cursorColumn = -1;
    bool cursorShown = false;
    bool operator==(const Snapshot&) const = default;
  };

  static bool available();
  static std::string quoted(const std::string& text);

  // Starts the command (through sh -c) in a pane of the given size. The pane
  // stays after the command ends so its screen and exit status can be read.
  TmuxSession(int columns, int rows, const std::string& command);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The pane's rows, trailing blanks removed.
  Screen screen() const;
  // The same with the escape sequences of their attributes and character
  // sets (tmux's capture-pane -e): a row of plain text has none.
  Screen styledScreen() const;
  // Types the text as it stands.
  void type(const std::string& text) const;
  // Presses keys by tmux's names ("Enter", "C-\\", "Left").
  void press(const std::string& keys) const;
  // Gives the window another size, as a client of that size would.
  void resize(int columns, int rows) const;
  // Polls the screen until the condition holds; false on time-out.
  bool waitFor(const std::function<bool(const Screen&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  Snapshot snapshot() const;
  // Waits until the screen and the cursor have stayed the same for `quiet`:
  // the program has done what the last input asked. False on time-out.
  bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The command's exit status once it has ended.
  std::optional<int> exitStatus() const;
  // The process id of the pane's command.
  int panePid() const;
  // The cursor's row and column, from 0.
  std::pair<int, int> cursor() const;

 private:
  std::string tmux(const std::string& arguments) const;
  static Screen rowsOf(const std::string& captured);

  std::string folder_;
  std::string socket_;
};

// Makes a fresh folder for a tmux server's socket, short enough for a socket
// path: under TMPDIR, or /tmp when TMPDIR is too long. Empty on failure.
std::string makeSocketFolder(const std::string& prefix);

// Runs a shell command and gives its standard output.
std::string runCommand(const std::string& command, int* status = nullptr);

}  // namespace xydist::testing
