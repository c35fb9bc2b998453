// Runs a display script on the terminal it is started in, then reports the
// start position in a file and waits to be killed, so that a test can look
// at the terminal's picture.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"
#include "tests/DisplayScript.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: display_probe SCRIPT DONE-FILE\n", stderr);
    return 2;
  }
  using namespace xydist::platform;
  std::string report;
  {
    TerminalModes modes(STDIN_FILENO);
    TerminalDisplay display(STDIN_FILENO, STDOUT_FILENO);
    modes.setCrashRestore(STDOUT_FILENO, display.restoreSequence());
    // What a terminal may do on a resize: its scrolling region reset and
    // other text over the display's cells (a reflow); then the repaint.
    const auto resized = [&display] {
      std::string scribble = "\x1b[r\x1b[H";
      for (int row = 0; row < 25; ++row) scribble += std::string(static_cast<std::size_t>(display.width()), '#') + "\r\n";
      [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, scribble.data(), scribble.size() - 2);
      display.resized();
    };
    if (!xydist::testing::runScript(argv[1], display, resized)) return 2;
    report = std::to_string(display.startPosition().line) + " " + std::to_string(display.startPosition().column) + "\n";
  }
  const std::string partial = std::string(argv[2]) + ".part";
  if (FILE* f = std::fopen(partial.c_str(), "w")) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::rename(partial.c_str(), argv[2]);
  }
  for (;;) pause();
}
