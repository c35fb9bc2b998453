#include "app/CommandLine.h"

namespace xydist {

namespace {

constexpr const char* usage = "usage: xydist [--help | --version]\n";

constexpr const char* help =
    "usage: xydist [--help | --version]\n"
    "\n"
    "Measuring station: takes points from the coordinate instrument, shows and\n"
    "prints each point and the distance to the one before, then the average\n"
    "distance and each distance's deviation from it.\n"
    "\n"
    "Environment:\n"
    "  XYDIST_COM1  the instrument's serial device (default /dev/ttyS0)\n"
    "  XYDIST_COM2  the second serial device (default /dev/ttyS1)\n"
    "  XYDIST_LPT1  the printer: a device, a file or a FIFO (default /dev/lp0)\n"
    "\n"
    "Keys: Ctrl+\\ is the break key and ends the station.\n";

}  // namespace

std::optional<CommandLineAnswer> answerCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  if (arguments.size() == 1 && arguments[0] == "--help") return CommandLineAnswer{0, help, {}};
  if (arguments.size() == 1 && arguments[0] == "--version") return CommandLineAnswer{0, "xydist 0.1.0\n", {}};
  return CommandLineAnswer{2, {}, usage};
}

}  // namespace xydist
