#include "platform/linux/TerminalHandOver.h"

#include "platform/linux/Terminfo.h"

namespace xydist::platform {

namespace {

// SI: back to G0 from a set shifted out by SO.
constexpr char shiftIn = '\x0f';
// G1 made ASCII, then shifted in: what a program that left a line-drawing
// set in G1 shifted out (`cat` of a binary file) needs where the terminal's
// own sequences never send SI.
constexpr const char* asciiG1ShiftedIn = "\x1b)B\x0f";

}  // namespace

TerminalHandOver::TerminalHandOver(const Terminfo& terminfo, bool autoMarginOff)
    : terminfo_(terminfo),
      save_(terminfo.string("sc")),
      restoreCursor_(terminfo.string("rc")),
      marginsBack_(autoMarginOff ? terminfo.string("smam") : std::string()),
      show_(terminfo.string("cnorm")),
      keepsCursor_(!save_.empty() && !restoreCursor_.empty()) {
  const std::string attributes = terminfo.string("sgr0");
  const std::string normalSet = terminfo.string("enacs") + terminfo.string("rmacs");
  mend_ = attributes + normalSet + terminfo.string("rmir");
  if ((attributes + normalSet).find(shiftIn) == std::string::npos) mend_ += asciiG1ShiftedIn;
  if (autoMarginOff) mend_ += terminfo.string("rmam");
}

std::string TerminalHandOver::fullRegion(int rows) const {
  const std::string region = terminfo_.string("csr", 0, rows - 1);
  return keepsCursor_ ? save_ + region + restoreCursor_ : region;
}

std::string TerminalHandOver::restore(int rows) const { return fullRegion(rows) + marginsBack_ + show_; }

}  // namespace xydist::platform
