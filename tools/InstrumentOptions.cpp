/*
 * Turns the command line into options to run with, or into text and an exit status to give at
 * once. The arguments are taken from left to right: each is split into a name and perhaps a value,
 * the name is checked, a missing value is fetched from the next argument, and the value is then
 * converted and checked. The first fault ends the reading, and a later use of an option replaces
 * an earlier one.
 */
#include "tools/InstrumentOptions.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace xydist::instrument {

namespace {

// Follows the reason in every message about a wrong command line; the tests expect "usage: " right
// after the reason's line.
constexpr const char* usage =
    "usage: xydist-instrument [--link PATH] [--baud N] [--pause SECONDS] [--parity P] [--first C] [--crlf]\n"
    "Try 'xydist-instrument --help'.\n";

// One string, joined by the compiler from the literals below; a doubled backslash prints as one.
// The limits and defaults stand here as plain text, so a change to a check in readOptions, to a
// default or to largestNoise has to be made here too.
constexpr const char* help =
    "usage: xydist-instrument [OPTION]...\n"
    "\n"
    "A simulated coordinate instrument for the xydist measuring station. It makes\n"
    "a pseudo-terminal, prints the name of the station's side of it on standard\n"
    "output, and sends a record for every line of standard input, each into one\n"
    "read of the station: a record waits until the station opens its link and\n"
    "listens, a record of which the station discarded anything is sent again\n"
    "whole, and the next follows only once the last has been read. At the end of\n"
    "its input it keeps the device until it is interrupted (SIGINT, SIGTERM,\n"
    "SIGHUP), then removes its link.\n"
    "\n"
    "Lines:\n"
    "  X Y        a point in coordinate units: the 13-character record of the\n"
    "             first character, then x and y in six characters of thousandths\n"
    "             each (\"3 4\" sends P003000004000), so each coordinate lies from\n"
    "             -99.999 to 999.999\n"
    "  now X Y    the point's record at once, at the pace, whatever the station\n"
    "             does (a point taken while the station is busy: it may be\n"
    "             dropped whole)\n"
    "  raw TEXT   TEXT as it stands, into one read of the station, with the\n"
    "             escapes \\r, \\n, \\\\ and \\xHH (no parity, no CR LF added)\n"
    "  noise N    N random characters (1 to 4096) at the pace, straight away,\n"
    "             whatever the station does\n"
    "  unplug     the device goes away: the station's side hangs up and the link\n"
    "             is removed; records wait for the next plug\n"
    "  plug       a new device comes, on a new pseudo-terminal, and the link names\n"
    "             it; its name is printed on standard output\n"
    "  # TEXT     a comment; empty lines are skipped too\n"
    "A line that is none of these is reported on standard error and skipped.\n"
    "\n"
    "Options:\n"
    "  --link PATH      make PATH a symbolic link to the station's side (a symbolic\n"
    "                   link there is replaced, anything else is refused); it is\n"
    "                   removed at the end. Run the station with XYDIST_COM1=PATH.\n"
    "  --baud N         the pace: N baud, 11 bit times a character (50 to\n"
    "                   4000000; default 300, as the station's line)\n"
    "  --pause SECONDS  wait this long after each record is read before the next\n"
    "                   (0 to 3600, default 0)\n"
    "  --parity P       the eighth bit of every character of a point's record,\n"
    "                   over its 7 low bits: none (the default), even, odd, mark\n"
    "                   or space\n"
    "  --first C        the first character of a point's record (default P; one\n"
    "                   character, \\xHH allowed)\n"
    "  --crlf           send CR LF after every point's record, at the pace\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when interrupted with every line taken; 1 when a line was\n"
    "refused or the device failed; 2 for a wrong command line.\n"
    "\n"
    "Example:\n"
    "  printf '0 0\\n3 4\\n3 0\\n' | xydist-instrument --link /tmp/xydist-com1\n"
    "and in another terminal:\n"
    "  XYDIST_COM1=/tmp/xydist-com1 XYDIST_LPT1=/tmp/paper xydist\n";

// Gives status 2 and no options, with the text on the error side and nothing for standard output.
OptionsReading wrong(const std::string& reason) {
  return {std::nullopt, 2, {}, "xydist-instrument: " + reason + "\n" + usage};
}

// The whole text must be a number: "300x" reads 300, stops at the x and is refused. from_chars
// also refuses a leading plus or blank, and reports a value too large for a long as an error.
std::optional<long> wholeNumber(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fixed format knows no exponent, so "1e3" stops at the e and is refused, while "1.5" is
// taken. The decimal sign is a point in every locale.
std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The names are matched exactly, so "EVEN" is refused.
std::optional<Parity> parityNamed(std::string_view name) {
  if (name == "none") return Parity::none;
  if (name == "even") return Parity::even;
  if (name == "odd") return Parity::odd;
  if (name == "mark") return Parity::mark;
  if (name == "space") return Parity::space;
  return std::nullopt;
}

}  // namespace

OptionsReading readOptions(const std::vector<std::string>& arguments) {
  InstrumentOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // The split is at the first equals sign, so "--link=a=b" has the value "a=b". "--link=" has an
    // empty value, which differs from having none: the next argument is not fetched. A word
    // without the dashes stays whole for the error message.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--help" || name == "--version" || name == "--crlf") {
      // Even an empty value, as in "--crlf=", is refused.
      if (value) return wrong(name + " takes no value");
      // Help and version answer at once, so later arguments are not looked at, but a fault before
      // them is reported instead.
      if (name == "--help") return {std::nullopt, 0, help, {}};
      // XYDIST_VERSION has to be a string literal, since it is joined to its neighbours at compile
      // time.
      if (name == "--version") return {std::nullopt, 0, "xydist-instrument " XYDIST_VERSION "\n", {}};
      options.format.crlf = true;
      continue;
    }
    // The name is checked before a value is fetched, so an unknown option at the end is called
    // unknown and not short of a value. Operands such as "points.txt" end here too.
    if (name != "--link" && name != "--baud" && name != "--pause" && name != "--parity" && name != "--first") {
      return wrong("unknown option " + name);
    }
    if (!value) {
      if (i + 1 == arguments.size()) return wrong(name + " needs a value");
      // The next argument is taken whatever it looks like, so "--pause -1" reaches the range check
      // with "-1". The step of i keeps it from being read as an option.
      value = arguments[++i];
    }
    if (name == "--link") {
      // An empty link in the options means that no link is wanted, so an empty path must not get
      // through.
      if (value->empty()) return wrong("--link needs a path");
      options.link = *value;
    } else if (name == "--baud") {
      const auto baud = wholeNumber(*value);
      // The lower limit keeps the divisor in characterTime above zero. At the upper one a
      // character still takes 11000000 / 4000000, cut to 2 microseconds, so the pace does not fall
      // to nothing.
      if (!baud || *baud < 50 || *baud > 4'000'000) return wrong("--baud takes a speed from 50 to 4000000");
      options.baud = *baud;
    } else if (name == "--pause") {
      const auto seconds = decimal(*value);
      if (!seconds || *seconds < 0 || *seconds > 3600) return wrong("--pause takes seconds from 0 to 3600");
      // Rounded to the nearest microsecond: 1.5 gives 1500000.
      options.pause = std::chrono::microseconds(std::lround(*seconds * 1e6));
    } else if (name == "--parity") {
      const auto parity = parityNamed(*value);
      if (!parity) return wrong("--parity takes none, even, odd, mark or space");
      options.format.parity = *parity;
    } else {
      // The length is checked after the escapes are replaced, so the four characters \x02 count as
      // one.
      const auto first = unescape(*value);
      if (!first || first->size() != 1) return wrong("--first takes one character");
      options.format.first = first->front();
    }
  }
  return {options, 0, {}, {}};
}

}  // namespace xydist::instrument
