#include "app/CommandLine.h"

#include <cerrno>
#include <cstring>

namespace xydist {

namespace {

constexpr const char* usage = "usage: xydist [--check | --help | --version]\n";

constexpr const char* help =
    "usage: xydist [--check | --help | --version]\n"
    "\n"
    "Measuring station: takes points from the coordinate instrument on a serial\n"
    "port, shows and prints each point and the distance to the one before, then\n"
    "the average distance and each distance's deviation from it. It runs in the\n"
    "top 25 lines of the terminal (40 columns at least) and ends on Ctrl+\\.\n"
    "\n"
    "  --check    say whether the instrument's port and the printer look usable\n"
    "             by this user, and what to do when not; opens neither\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Environment:\n"
    "  XYDIST_COM1  the instrument's serial device (default /dev/ttyS0)\n"
    "  XYDIST_COM2  the second serial device (default /dev/ttyS1)\n"
    "  XYDIST_LPT1  the printer: a device, a file or a FIFO (default /dev/lp0)\n"
    "\n"
    "Keys: Backspace and Left erase, Esc clears the line, Enter ends it;\n"
    "Ctrl+\\ is the break key. See xydist(1).\n";

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  using Command = CommandLine::Command;
  if (arguments.empty()) return {Command::runStation, {}};
  if (arguments.size() == 1) {
    if (arguments[0] == "--check") return {Command::checkDevices, {}};
    if (arguments[0] == "--help") return {Command::answer, {0, help, {}}};
    if (arguments[0] == "--version") return {Command::answer, {0, "xydist " XYDIST_VERSION "\n", {}}};
  }
  return {Command::answer, {2, {}, usage}};
}

int deliver(const CommandLineAnswer& answer, std::FILE* out, std::FILE* err) {
  std::fputs(answer.standardError.c_str(), err);
  std::fflush(err);
  errno = 0;
  const bool written = std::fputs(answer.standardOutput.c_str(), out) >= 0 && std::fflush(out) == 0 &&
                       std::ferror(out) == 0;
  if (written) return answer.exitStatus;
  std::fprintf(err, "xydist: cannot write standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

}  // namespace xydist
