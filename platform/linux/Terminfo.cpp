/*
 * Loads one terminal's terminfo entry and looks its capabilities up by name. ncurses searches a
 * global current terminal, so each query first makes this object's entry current; otherwise a
 * second Terminfo would answer for the first. Strings go from tigetstr, through tiparm when there
 * are parameters, to tputs, which passes the bytes singly to collect and so into the string sink
 * points to. A failed load becomes a std::runtime_error worded by noEntryReason.
 */
#include "platform/linux/Terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/ShownText.h"

namespace xydist::platform {

struct Terminfo::Entry {
  TERMINAL* terminal;
};

namespace {

// tputs hands the padded bytes to a function without context; they are
// collected here for the call that runs.
thread_local std::string* sink = nullptr;

int collect(int c) {
  sink->push_back(static_cast<char>(c));
  return c;
}

// tigetstr gives null for an absent capability and -1 for a name that is no string capability;
// both become null here.
const char* raw(const char* capability) {
  const char* value = tigetstr(capability);
  return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

std::string padded(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  sink = &out;
  // The 1 is the count of lines affected, so padding that grows with the lines is worked out for
  // one line.
  tputs(text, 1, collect);
  sink = nullptr;
  return out;
}

// A terminal type as it can be shown on one line, in quotes.
std::string quotedType(const std::string& type) { return "\"" + shownText(type) + "\""; }

// The variable is judged before status, so status matters only for a type that has a name. With
// term "vt999" and status 0 the last line gives: no terminfo entry for terminal type "vt999".
std::string noEntryReason(const std::string& term, const char* termVariable, int status) {
  const bool fromVariable = term.empty();
  if (fromVariable && termVariable == nullptr) return "TERM is not set: the terminal's type is unknown";
  if (fromVariable && *termVariable == '\0') return "TERM is empty: the terminal's type is unknown";
  const std::string named = fromVariable ? "TERM " + quotedType(termVariable) : "terminal type " + quotedType(term);
  if (status < 0) return "no terminfo database found for " + named;
  if (status == 1) return named + " is a hard-copy terminal";
  return "no terminfo entry for " + named;
}

}  // namespace

Terminfo::Terminfo(const std::string& term, int fd) : entry_(nullptr) {
  const char* termVariable = std::getenv("TERM");
  if (term.empty() && (termVariable == nullptr || *termVariable == '\0')) {
    throw std::runtime_error(noEntryReason(term, termVariable, 0));
  }
  int status = 0;
  // With a status pointer setupterm returns its error; with null it would print a message and end
  // the program.
  if (setupterm(term.empty() ? nullptr : term.c_str(), fd, &status) != OK) {
    throw std::runtime_error(noEntryReason(term, termVariable, status));
  }
  entry_ = new Entry{cur_term};
}

Terminfo::~Terminfo() {
  del_curterm(entry_->terminal);  // also stops it being the current one
  delete entry_;
}

bool Terminfo::has(const char* capability) const {
  set_curterm(entry_->terminal);
  return raw(capability) != nullptr;
}

bool Terminfo::flag(const char* capability) const {
  set_curterm(entry_->terminal);
  // tigetflag gives -1 for a name that is no flag, which must not count as set.
  return tigetflag(capability) > 0;
}

int Terminfo::number(const char* capability) const {
  set_curterm(entry_->terminal);
  const int n = tigetnum(capability);
  // tigetnum has two negative answers, -2 for no numeric capability and -1 for absent; callers see
  // only -1.
  return n < 0 ? -1 : n;
}

std::string Terminfo::string(const char* capability) const {
  set_curterm(entry_->terminal);
  return padded(raw(capability));
}

std::string Terminfo::string(const char* capability, int p1) const {
  set_curterm(entry_->terminal);
  const char* text = raw(capability);
  // An absent capability ends here, since tiparm needs a format string.
  return text == nullptr ? std::string() : padded(tiparm(text, p1));
}

std::string Terminfo::string(const char* capability, int p1, int p2) const {
  set_curterm(entry_->terminal);
  const char* text = raw(capability);
  return text == nullptr ? std::string() : padded(tiparm(text, p1, p2));
}

}  // namespace xydist::platform
