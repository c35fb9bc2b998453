/*
 * Turns the program's arguments into one CommandLine value, and prints the answers that need no
 * measuring station. The first argument is judged before the rest, so an unknown one is what the
 * error names even when a known one follows. Reading prints nothing: a wrong argument becomes an
 * answer with exit status 2 and one line for standard error. The caller passes that answer to
 * deliver, which writes both texts and may replace the status with 1.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstring>

#include "platform/ShownText.h"

namespace xydist {

namespace {

constexpr const char* usage = "usage: xydist [--check | --help | --version]";

std::string wrongLine(const std::string& why) { return "xydist: " + why + "; " + usage + "\n"; }

std::string quotedArgument(const std::string& argument) { return "\"" + platform::shownText(argument) + "\""; }

constexpr const char* serviceOption = "--service=";

// The instance named by --service=: tty2, or the unit's whole name
// (xydist@tty2.service); empty when it names none.
std::string serviceInstance(const std::string& argument) {
  // The argument must already start with the option's text, which readCommandLine has checked;
  // substr would throw on one shorter than that.
  std::string name = argument.substr(std::string(serviceOption).size());
  if (name.rfind("xydist@", 0) == 0) name.erase(0, std::string("xydist@").size());
  const std::string suffix = ".service";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  // The characters a unit's instance may have.
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // A slash is not among these, so ../tty2 gives an empty name, which the caller reports as
    // naming no console.
    if (!plain && c != ':' && c != '_' && c != '.' && c != '-' && c != '\\') return {};
  }
  return name;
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
    "  --check --service=CONSOLE\n"
    "             the same as the kiosk service xydist@CONSOLE would find them:\n"
    "             its unit's and settings files' environment, its user and\n"
    "             groups, its terminal, and its rule that paper and data files\n"
    "             lie under /var/lib/xydist\n"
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
  if (arguments.empty()) return {Command::runStation, {}, {}};
  // Status 2 marks wrong usage, apart from the 1 that deliver gives for a failed write.
  auto wrong = [](const std::string& why) { return CommandLine{Command::answer, {2, {}, wrongLine(why)}, {}}; };
  auto isService = [](const std::string& argument) { return argument.rfind(serviceOption, 0) == 0; };
  const std::string& first = arguments[0];
  const bool known = first == "--check" || first == "--help" || first == "--version" || isService(first);
  if (!known) return wrong("unknown argument " + quotedArgument(first));
  // --service= goes with --check, before or after it, and with nothing else.
  if (first == "--check" || isService(first)) {
    // The two branches differ in kind, so the result is a temporary string, which the const
    // reference keeps alive to the end of this block.
    const std::string& other = arguments.size() > 1 ? arguments[1] : std::string();
    // When the first argument is --check this is merely the second one, whatever it says; it may
    // be read as a service option only once paired has been found true.
    const std::string& service = isService(first) ? first : other;
    if (arguments.size() == 1 && first == "--check") return {Command::checkDevices, {}, {}};
    const bool paired = arguments.size() == 2 && (isService(first) ? other == "--check" : isService(other));
    if (!paired) {
      if (arguments.size() == 1) return wrong(quotedArgument(first) + " goes with --check");
      // Two arguments that form a pair never get here, and a single one has returned above. A pair
      // at the front therefore means at least three arguments, and arguments[2] exists.
      const bool pairFirst = first == "--check" ? isService(other) : other == "--check";
      if (pairFirst) return wrong("two arguments at most, not also " + quotedArgument(arguments[2]));
      if (first == "--check") return wrong("--check takes only --service=CONSOLE, not also " + quotedArgument(other));
      return wrong(quotedArgument(first) + " goes with --check, not with " + quotedArgument(other));
    }
    const std::string instance = serviceInstance(service);
    if (instance.empty()) return wrong(quotedArgument(service) + " names no console (--service=tty2)");
    return {Command::checkService, {}, instance};
  }
  // From here on the first argument is --help or --version, and both stand alone.
  if (arguments.size() > 1) return wrong("one argument at most, not also " + quotedArgument(arguments[1]));
  if (first == "--help") return {Command::answer, {0, help, {}}, {}};
  return {Command::answer, {0, "xydist " XYDIST_VERSION "\n", {}}, {}};
}

// Standard error is written and flushed first, so its text is out even when standard output then
// fails.
int deliver(const CommandLineAnswer& answer, std::FILE* out, std::FILE* err) {
  std::fputs(answer.standardError.c_str(), err);
  std::fflush(err);
  // Cleared so that a nonzero value below comes from this write and not from an earlier call.
  errno = 0;
  // fputs may do no more than fill the stream's buffer. The flush makes a full disk show here,
  // while the exit status can still tell of it.
  const bool written = std::fputs(answer.standardOutput.c_str(), out) >= 0 && std::fflush(out) == 0 &&
                       std::ferror(out) == 0;
  if (written) return answer.exitStatus;
  std::fprintf(err, "xydist: cannot write standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

std::string_view programVersion() { return XYDIST_VERSION; }

}  // namespace xydist
