#pragma once

#include <string>

namespace xydist::platform {

class Terminfo;

// The terminal handed between the station and whoever had it before (a
// shell, another program): what takes it over at start and at each continue,
// what gives it back at an end and a stop, and whether it is given back now.
class TerminalHandOver {
 public:
  // With autoMarginOff the station runs with the terminal's automatic
  // margins off, and gives them back on.
  TerminalHandOver(const Terminfo& terminfo, bool autoMarginOff);

  // What a program before may have left on, undone: default attributes, the
  // normal character set (also a line-drawing set shifted out into G1, where
  // the terminal's own sequences do not shift back in), insert mode off; and
  // the margins as the station runs them.
  const std::string& mend() const { return mend_; }

  // The full scrolling region of a terminal of `rows`, the cursor kept
  // where it stands where the terminal can save it.
  std::string fullRegion(int rows) const;
  // Whether fullRegion keeps the cursor; else it is anywhere after it.
  bool keepsCursor() const { return keepsCursor_; }
  // The margins back as the terminal had them.
  const std::string& marginsBack() const { return marginsBack_; }
  // Everything an end gives back, with no cursor motion: for the crash
  // path, which cannot ask terminfo.
  std::string restore(int rows) const;

  // Given back at a stop: nothing is written until it is taken again.
  void giveBack() { givenBack_ = true; }
  // Taken again at a continue; the next repaint mends first.
  void takeBack() {
    givenBack_ = false;
    mendDue_ = true;
  }
  bool givenBack() const { return givenBack_; }
  bool mendDue() const { return mendDue_; }
  void mended() { mendDue_ = false; }

 private:
  const Terminfo& terminfo_;
  std::string mend_;
  std::string save_;
  std::string restoreCursor_;
  std::string marginsBack_;
  std::string show_;
  bool keepsCursor_;
  bool givenBack_ = false;
  bool mendDue_ = false;
};

}  // namespace xydist::platform
