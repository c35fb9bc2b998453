#pragma once

#include <string>

namespace xydist::platform {

// The capabilities of one terminal from the terminfo database, through
// ncurses' low-level terminfo calls (never the full-screen layer, which would
// clear the screen).
class Terminfo {
 public:
  // Loads the entry for term (empty: $TERM) for the terminal on fd. Throws
  // std::runtime_error when there is no entry.
  Terminfo(const std::string& term, int fd);
  ~Terminfo();
  Terminfo(const Terminfo&) = delete;
  Terminfo& operator=(const Terminfo&) = delete;

  bool has(const char* capability) const;
  bool flag(const char* capability) const;
  // -1 when absent.
  int number(const char* capability) const;
  // The capability with its parameters filled in and padding applied; empty
  // when absent.
  std::string string(const char* capability) const;
  std::string string(const char* capability, int p1) const;
  std::string string(const char* capability, int p1, int p2) const;

 private:
  struct Entry;
  Entry* entry_;
};

}  // namespace xydist::platform
