#include "app/CommandLine.h"

#include <cerrno>
#include <cstring>

#include "platform/ShownText.h"

namespace xydist {

namespace {

constexpr const char* usage = "usage: xydist [--check | --help | --version]";

// One line naming the argument that is wrong, then the usage.
std::string wrongArgument(const std::vector<std::string>& arguments, bool firstKnown) {
  const std::string named = "\"" + platform::shownText(arguments[firstKnown ? 1 : 0]) + "\"";
  const std::string why = firstKnown ? "one argument at most, not also " + named : "unknown argument " + named;
  return "xydist: " + why + "; " + usage + "\n";
}

constexpr const char* help =
    "usage: xydist [--check | --help | --version]\n"
    "\n"
    "Measuring station: takes points from the coordinate instrument on a serial\n"
    "port, shows and prints each point and the distance to the one before, then\n"
    "the average distance and each distance's deviation from it. It runs in the\n"
    "top 25 lines of the terminal (40 columns at least) and ends on Ctrl+\\.\n"
    "\n"
    "  --check    say whether the instrument's port and the printer (and the\n"
    "             data file, when named) look usable by this user, and what to\n"
    "             do when not; opens neither\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Environment:\n"
    "  XYDIST_COM1  the instrument's serial device (default /dev/ttyS0)\n"
    "  XYDIST_COM2  the second serial device (default /dev/ttyS1)\n"
    "  XYDIST_LPT1  the printer: a device, a file or a FIFO (default /dev/lp0)\n"
    "  XYDIST_DATA  a file that takes each report line as a CSV row (default none)\n"
    "\n"
    "Keys: Backspace and Left erase, Esc clears the line, Enter ends it;\n"
    "Ctrl+\\ is the break key. See xydist(1).\n";

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  using Command = CommandLine::Command;
  if (arguments.empty()) return {Command::runStation, {}};
  const std::string& first = arguments[0];
  const bool known = first == "--check" || first == "--help" || first == "--version";
  if (!known || arguments.size() > 1) return {Command::answer, {2, {}, wrongArgument(arguments, known)}};
  if (first == "--check") return {Command::checkDevices, {}};
  if (first == "--help") return {Command::answer, {0, help, {}}};
  return {Command::answer, {0, "xydist " XYDIST_VERSION "\n", {}}};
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

std::string_view programVersion() { return XYDIST_VERSION; }

}  // namespace xydist
