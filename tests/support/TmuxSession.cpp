/*
 * Drives a private tmux server by running one shell command for each action and reading back what
 * tmux prints. The constructor makes a folder, places the socket in it and starts the pane. Every
 * later call reaches that server through the same socket path, and the destructor stops the server
 * before it deletes the folder. Input calls do not wait for the program to react, so a test sends
 * keys and then uses one of the two polling waits before it reads the screen.
 */
#include "tests/support/TmuxSession.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace xydist::testing {

// The output is read to its end before pclose, which then waits for the shell and gives its
// status. The status is -1 when the command could not be started or did not exit normally, for
// instance when a signal ended it.
std::string runCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string makeSocketFolder(const std::string& prefix) {
  // A socket's path must fit sockaddr_un's 108 bytes, "/tmux.socket" included.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // With a base of 60 characters and the prefix "xydist-tmux", the folder's path is 79 long and
  // the socket's 91, which still fits.
  if (base.size() > 60) base = "/tmp";
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen letters over the X's in place, so the pattern is the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool TmuxSession::available() {
  int status = 0;
  runCommand("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and opens it again: a'b becomes 'a'\''b'.
std::string TmuxSession::quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

TmuxSession::TmuxSession(int columns, int rows, const std::string& command)
    : folder_(makeSocketFolder("xydist-tmux")), socket_(folder_ + "/tmux.socket") {
  // The command passes through two shells. The outer quoting holds it together for the one that
  // starts tmux, the inner for the one tmux runs it with.
  runCommand(tmux("new-session -d -s station -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                  " " + quoted("sh -c " + quoted(command))));
  runCommand(tmux("set-option -t station remain-on-exit on"));
}

TmuxSession::~TmuxSession() {
  runCommand(tmux("kill-server") + " >/dev/null 2>&1");
  if (!folder_.empty()) {
    // With an error code remove_all reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Using /dev/null as the configuration keeps the user's settings out of the tests, and UTF-8 is
// forced whatever the caller's locale. The arguments are joined unquoted, so callers quote what
// the shell must not touch.
std::string TmuxSession::tmux(const std::string& arguments) const {
  return "LANG=C.UTF-8 tmux -u -f /dev/null -S " + quoted(socket_) + " " + arguments;
}

TmuxSession::Screen TmuxSession::screen() const { return rowsOf(runCommand(tmux("capture-pane -p -t station"))); }

TmuxSession::Screen TmuxSession::styledScreen() const {
  return rowsOf(runCommand(tmux("capture-pane -e -p -t station")));
}

TmuxSession::Screen TmuxSession::rowsOf(const std::string& captured) {
  Screen rows;
  std::istringstream text(captured);
  std::string row;
  while (std::getline(text, row)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

void TmuxSession::type(const std::string& text) const {
  // With -l tmux takes the text literally: "Enter" is typed as five letters, not pressed as a key.
  runCommand(tmux("send-keys -t station -l " + quoted(text)));
}

// The keys are left unquoted so that the shell splits them: "BSpace Enter" arrives as two keys.
void TmuxSession::press(const std::string& keys) const { runCommand(tmux("send-keys -t station " + keys)); }

void TmuxSession::resize(int columns, int rows) const {
  runCommand(tmux("resize-window -t station -x " + std::to_string(columns) + " -y " + std::to_string(rows)));
}

bool TmuxSession::waitFor(const std::function<bool(const Screen&)>& condition,
                          std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The screen is looked at before the clock, so the condition is tested at least once even with
    // a limit of zero.
    if (condition(screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TmuxSession::Snapshot TmuxSession::snapshot() const {
  Snapshot taken;
  // Both commands go to tmux in one call, so the cursor belongs to the rows captured with it. Its
  // line is printed last and is taken off the rows below.
  std::istringstream text(runCommand(tmux("capture-pane -p -t station \\; display-message -p -t station "
                                          "'#{cursor_y} #{cursor_x} #{cursor_flag}'")));
  std::string row;
  while (std::getline(text, row)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    taken.rows.push_back(row);
  }
  // No output leaves the cursor at -1, -1 and hidden.
  if (taken.rows.empty()) return taken;
  std::istringstream cursor(taken.rows.back());
  taken.rows.pop_back();
  int shown = 0;
  cursor >> taken.cursorRow >> taken.cursorColumn >> shown;
  taken.cursorShown = shown == 1;
  return taken;
}

bool TmuxSession::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Snapshot last = snapshot();
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = std::chrono::steady_clock::now();
    Snapshot current = snapshot();
    // A cursor that moves, appears or vanishes counts as a change too, and each change starts the
    // quiet time again.
    if (current != last) {
      last = std::move(current);
      since = now;
    } else if (now - since >= quiet) {
      return true;
    }
    if (now > deadline) return false;
  }
}

std::optional<int> TmuxSession::exitStatus() const {
  const std::string answer = runCommand(tmux("display-message -p -t station '#{pane_dead} #{pane_dead_status}'"));
  // A running pane answers with 0 first. A pane that ended with status 3 answers "1 3", and the
  // number is read from the third character on.
  if (answer.rfind("1 ", 0) != 0) return std::nullopt;
  return std::stoi(answer.substr(2));
}

int TmuxSession::panePid() const {
  return std::stoi(runCommand(tmux("display-message -p -t station '#{pane_pid}'")));
}

std::pair<int, int> TmuxSession::cursor() const {
  const std::string answer = runCommand(tmux("display-message -p -t station '#{cursor_y} #{cursor_x}'"));
  std::istringstream values(answer);
  // These stay at -1 when tmux prints nothing, since reading from an empty stream leaves them
  // untouched.
  int row = -1;
  int column = -1;
  values >> row >> column;
  return {row, column};
}

}  // namespace xydist::testing
