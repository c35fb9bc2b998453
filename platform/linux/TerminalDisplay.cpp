#include "platform/linux/TerminalDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/ShownText.h"
#include "platform/linux/Terminfo.h"

namespace xydist::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The PC character set (code page 437) for the codes that are not printable
// ASCII: 0 to 31, then 127 to 255 (index 32 is code 127).
constexpr char32_t pcGlyphs[] = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',  // 0
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',  // 8
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',  // 16
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',  // 24
    U'\u2302',                                                                                // 127
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 128
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 144
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // 160
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // 176
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // 192
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // 208
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // 224
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // 240
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
static_assert(std::size(pcGlyphs) == 32 + 129);

std::string utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// A write that takes what the terminal takes at once and never blocks,
// whatever the descriptor's own mode.
ssize_t writeAtOnce(int fd, std::string_view data) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (blocking) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int error = errno;
  if (blocking) ::fcntl(fd, F_SETFL, flags);
  errno = error;
  return n;
}

// How long an orderly end waits for a terminal that is slow to take its
// last bytes; an end asked for by a signal does not wait.
constexpr std::chrono::milliseconds endWait{200};

// Finds "ESC [ row ; column R" in input; on success removes it from input.
bool takePositionReport(std::string& input, int& row, int& column) {
  for (std::size_t at = input.find("\x1b["); at != std::string::npos; at = input.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    auto number = [&](int& value) {
      const std::size_t first = i;
      value = 0;
      while (i < input.size() && input[i] >= '0' && input[i] <= '9' && i - first < 5) value = value * 10 + (input[i++] - '0');
      return i > first;
    };
    if (number(row) && i < input.size() && input[i++] == ';' && number(column) && i < input.size() &&
        input[i] == 'R') {
      input.erase(at, i + 1 - at);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string TerminalDisplay::glyph(std::uint8_t code, bool utf8) {
  if (code >= 32 && code <= 126) return std::string(1, static_cast<char>(code));
  if (!utf8) return "?";
  return utf8Of(pcGlyphs[code < 32 ? code : code - 127 + 32]);
}

bool TerminalDisplay::localeIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

TerminalDisplay::TerminalDisplay(int inFd, int outFd, Options options)
    : terminfo_(std::make_unique<Terminfo>(options.term, outFd)),
      inFd_(inFd),
      outFd_(outFd),
      utf8_(options.utf8.value_or(localeIsUtf8())) {
  const Terminfo& ti = *terminfo_;
  rows_ = ti.number("lines");
  columns_ = ti.number("cols");
  winsize size{};
  if (::ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  // A refusal names what was found: the size, or the terminal's type.
  if (rows_ < lineCount || columns_ < 40) {
    throw std::runtime_error("the terminal is " + std::to_string(columns_) + " by " + std::to_string(rows_) +
                             " (columns by lines), smaller than 40 by 25");
  }
  if (!ti.has("cup") || !ti.has("csr") || !ti.has("ind")) {
    const char* termVariable = std::getenv("TERM");
    const std::string type = !options.term.empty() ? options.term : termVariable != nullptr ? termVariable : "";
    throw std::runtime_error("terminal type \"" + shownText(type) + "\" has no cursor addressing or scrolling region");
  }
  width_ = columns_ >= 80 ? 80 : 40;

  // The line discipline may turn a line feed into carriage return and line
  // feed, or a carriage return into a line feed.
  termios modes{};
  if (::tcgetattr(outFd_, &modes) == 0 && (modes.c_oflag & OPOST) != 0) {
    discipline_.lineFeedReturns = (modes.c_oflag & ONLCR) != 0;
    discipline_.carriageReturnSafe = (modes.c_oflag & OCRNL) == 0;
  }

  hide_ = ti.string("civis");
  show_ = ti.string("cnorm");
  scroll_ = ti.string("ind");
  clearToEnd_ = ti.string("el");
  clearToStart_ = ti.string("el1");
  bell_ = ti.string("bel");
  // What a program before may have left on: attributes, a line-drawing
  // character set, insert mode.
  mend_ = ti.string("sgr0") + ti.string("enacs") + ti.string("rmacs") + ti.string("rmir");
  for (int code = 0; code < 256; ++code) glyphs_[static_cast<std::size_t>(code)] = glyph(static_cast<std::uint8_t>(code), utf8_);

  shown_.assign(static_cast<std::size_t>(lineCount * width_), unknown);
  wanted_ = shown_;
  dirtyFrom_.fill(width_);
  dirtyTo_.fill(0);
  clearPast_.fill(columns_ == width_);

  // A terminal that wraps at once after the last column would scroll when a
  // cell there is written; its margins are switched off while we run.
  wrapsAtOnce_ = ti.flag("am") && !ti.flag("xenl");
  autoMarginOff_ = wrapsAtOnce_ && ti.has("rmam") && ti.has("smam");
  if (autoMarginOff_) wrapsAtOnce_ = false;
  takeSize();

  readStartPosition(options.reportTimeout);
  cursor_ = start_;

  pending_ += mend_;
  if (autoMarginOff_) pending_ += ti.string("rmam");
  pending_ += ti.string("csr", 0, scrollingLines - 1);
  terminal_.known = false;  // the cursor is anywhere after setting the region
  flush();
}

void TerminalDisplay::takeSize() {
  const Terminfo& ti = *terminfo_;
  winsize size{};
  if (::ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  moves_ = std::make_unique<CursorMoves>(ti, lineCount, columns_, scrollingLines - 1, discipline_);
  // An erase to the end of the screen is the clear only when the display
  // is the whole terminal.
  clearToBottom_ = rows_ == lineCount ? ti.string("ed") : std::string();
  restore_ = makeRestore();
}

std::string TerminalDisplay::makeRestore() const {
  // Setting the region moves the cursor; saving it around keeps it where the
  // output stopped.
  const Terminfo& ti = *terminfo_;
  const bool keepsCursor = ti.has("sc") && ti.has("rc");
  return (keepsCursor ? ti.string("sc") : std::string()) + ti.string("csr", 0, rows_ - 1) +
         (keepsCursor ? ti.string("rc") : std::string()) + (autoMarginOff_ ? ti.string("smam") : std::string()) +
         show_;
}

std::string TerminalDisplay::restoreSequence() const {
  const std::lock_guard lock(mutex_);
  return restore_;
}

TerminalDisplay::Output TerminalDisplay::output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

bool TerminalDisplay::showing() const {
  const std::lock_guard lock(mutex_);
  return !away();
}

void TerminalDisplay::setEndRequested(std::function<bool()> endRequested) {
  const std::lock_guard lock(mutex_);
  endRequested_ = std::move(endRequested);
}

void TerminalDisplay::setWriteWake(int fd) {
  const std::lock_guard lock(mutex_);
  writeWake_ = fd;
}

void TerminalDisplay::send(std::string_view data, bool atEnd) {
  writing_.store(true);
  output_.bytes += data.size();
  const Clock::time_point giveUp = Clock::now() + endWait;
  while (!data.empty()) {
    const bool requested = endRequested_ && endRequested_();
    const bool ending = atEnd || requested;
    const ssize_t n = ending ? writeAtOnce(outFd_, data) : ::write(outFd_, data.data(), data.size());
    ++output_.writes;
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;  // an end asked for is seen above
    if (!(n < 0 && errno == EAGAIN)) break;  // the terminal is gone; nothing more can be shown
    int left = -1;
    if (ending) {
      left = requested ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count());
      if (left <= 0) {
        // Not taken: dropped. Should the program go on after all (a break
        // that a restart drops), the terminal is repainted at the next flush.
        if (!atEnd) repaintDue_ = true;
        break;
      }
    }
    // Waits for the terminal, and for an end or a stop asked for meanwhile,
    // which the next round sees.
    pollfd fds[2] = {{outFd_, POLLOUT, 0}, {ending ? -1 : writeWake_, POLLIN, 0}};
    if (::poll(fds, 2, left) > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(writeWake_, &count, sizeof count);
    }
  }
  writing_.store(false);
}

std::string TerminalDisplay::leftArrowKey() const { return terminfo_->string("kcub1"); }

std::string TerminalDisplay::backspaceKey() const { return terminfo_->string("kbs"); }

TerminalDisplay::~TerminalDisplay() {
  const std::lock_guard lock(mutex_);
  // Given back at a stop, the terminal has had its end already.
  if (givenBack_) return;
  takeSize();
  addEnd();
  send(pending_, true);
}

void TerminalDisplay::addEnd() {
  const bool drawn = fits();
  if (drawn) {
    drawRows();
    // The cursor stays at the output position: setting the full region
    // moves it, so it is saved around that where the terminal can.
    moveTo(cursor_.line - 1, cursor_.column);
  } else {
    pending_.clear();  // nothing of the cells goes to a terminal too small
  }
  const std::string save = terminfo_->string("sc");
  const std::string restore = terminfo_->string("rc");
  const bool keepsCursor = !save.empty() && !restore.empty();
  if (keepsCursor) pending_ += save;
  pending_ += terminfo_->string("csr", 0, rows_ - 1);
  if (keepsCursor) {
    pending_ += restore;
  } else {
    terminal_.known = false;
    if (drawn) moveTo(cursor_.line - 1, cursor_.column);
  }
  if (autoMarginOff_) pending_ += terminfo_->string("smam");
  // Shown, unless the display has shown it itself and it still is.
  if (!(terminalShowsCursor_ && cursorShownHere_)) pending_ += show_;
}

void TerminalDisplay::resized() {
  const std::lock_guard lock(mutex_);
  takeSize();
  if (!away()) repaintSoon();
}

void TerminalDisplay::giveBack(bool inForeground) {
  const std::lock_guard lock(mutex_);
  if (givenBack_) return;
  if (inForeground) {
    takeSize();
    addEnd();
    send(pending_, true);
  }
  pending_.clear();
  givenBack_ = true;
  terminalShowsCursor_ = true;
  cursorShownHere_ = true;
}

void TerminalDisplay::takeBack() {
  const std::lock_guard lock(mutex_);
  givenBack_ = false;
  mendDue_ = true;
  takeSize();
  if (!away()) repaintSoon();
}

void TerminalDisplay::repaintSoon() {
  if (inOperation_) {
    repaintDue_ = true;
  } else {
    repaint();
  }
}

void TerminalDisplay::repaint() {
  const Terminfo& ti = *terminfo_;
  pending_.clear();  // what the operation meant to send is in the copy
  if (mendDue_) {
    pending_ += mend_;
    if (autoMarginOff_) pending_ += ti.string("rmam");
  }
  pending_ += ti.string("csr", 0, scrollingLines - 1);
  terminal_ = {};
  // After a continue the cursor's visibility is whatever others left; a
  // hide wanted while nothing was written has not been sent yet.
  if (mendDue_) terminalShowsCursor_ = true;
  hideNow();
  // Every cell of the width, blanks included; a cell never written counts
  // as blank, since the terminal may have moved what stood there.
  for (int row = 0; row < lineCount; ++row) {
    for (int column = 0; column < width_; ++column) {
      Cell& cell = wanted(row, column);
      if (cell == unknown) cell = ' ';
      putGlyph(row, column, cell);
    }
  }
  dirtyFrom_.fill(width_);
  dirtyTo_.fill(0);
  clearPast_.fill(columns_ == width_);
  if (cursorVisible_) {
    moveTo(cursor_.line - 1, cursor_.column);
    if (mendDue_ || !terminalShowsCursor_) {
      pending_ += show_;
      cursorShownHere_ = true;
    }
    terminalShowsCursor_ = true;
  }
  mendDue_ = false;
  repaintDue_ = false;
  send(pending_);
  pending_.clear();
}

void TerminalDisplay::readStartPosition(std::chrono::milliseconds timeout) {
  // Only a terminal that names its position request is asked; any other
  // starts at line 1, column 0, as one that does not answer.
  const std::string request = terminfo_->string("u7");
  if (request.empty()) return;
  send(request);
  const Clock::time_point deadline = Clock::now() + timeout;
  int row = 0;
  int column = 0;
  bool answered = false;
  while (!answered) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd in{inFd_, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    typedAhead_.append(buffer, static_cast<std::size_t>(n));
    answered = takePositionReport(typedAhead_, row, column);
  }
  if (!answered) return;  // line 1, column 0
  // Below the 25th row counts as the 25th.
  start_ = {std::clamp(row, 1, static_cast<int>(lineCount)), std::clamp(column - 1, 0, width_ - 1)};
}

std::string TerminalDisplay::takeTypedAhead() { return std::exchange(typedAhead_, {}); }

std::size_t TerminalDisplay::pathCost(TerminalCursor from, int row, int column) {
  return moves_->path(from, row, column).size();
}

void TerminalDisplay::moveTo(int row, int column) {
  if (terminal_.known && !terminal_.atEdge && terminal_.row == row && terminal_.column == column) return;
  const std::string path = moves_->path(terminal_, row, column);
  // Writing again what the cells up to there show may be shorter.
  if (terminal_.known && !terminal_.atEdge && terminal_.row == row && terminal_.column < column) {
    std::size_t cost = 0;
    int k = terminal_.column;
    for (; k < column && cost < path.size(); ++k) {
      const Cell c = shown(row, k);
      if (c == unknown) break;
      cost += glyphs_[static_cast<std::size_t>(c)].size();
    }
    if (k == column && cost < path.size()) {
      for (k = terminal_.column; k < column; ++k) pending_ += glyphs_[static_cast<std::size_t>(shown(row, k))];
      terminal_.column = column;
      return;
    }
  }
  pending_ += path;
  terminal_ = {true, row, column, false};
}

void TerminalDisplay::putGlyph(int row, int column, Cell code) {
  moveTo(row, column);
  pending_ += glyphs_[static_cast<std::size_t>(code)];
  printed(row, column, code);
}

void TerminalDisplay::printed(int row, int column, Cell code) {
  shown(row, column) = code;
  if (column + 1 < columns_) {
    terminal_.column = column + 1;
  } else if (wrapsAtOnce_) {
    terminal_.known = false;  // gone to the next line, which may have scrolled
  } else {
    terminal_.column = column;
    terminal_.atEdge = true;
  }
}

int TerminalDisplay::drawBlanks(int row, int column, int limit) {
  int end = column;
  while (end < width_ && wanted(row, end) == ' ') ++end;
  int last = column;
  for (int k = column; k < std::min(end, limit); ++k)
    if (needs(row, k)) last = k;
  int next = -1;
  for (int k = end; k < limit && next < 0; ++k)
    if (needs(row, k)) next = k;

  moveTo(row, column);
  const int count = last - column + 1;
  constexpr std::size_t none = SIZE_MAX;
  // From behind the last blank to the next cell to draw.
  std::size_t onward = 0;
  if (next >= 0) {
    TerminalCursor behind{true, row, last + 1, false};
    if (last + 1 >= columns_) behind = wrapsAtOnce_ ? TerminalCursor{} : TerminalCursor{true, row, columns_ - 1, true};
    onward = pathCost(behind, row, next);
  }
  // Blanks written one byte a cell, or as one blank repeated.
  const std::string repeat = terminfo_->string("rep", ' ', count);
  const std::size_t written = static_cast<std::size_t>(count) + onward;
  const std::size_t repeated = repeat.empty() ? none : repeat.size() + onward;
  // An erase of the run (to the end of the line where nothing else shows
  // there), leaving the cursor where it is.
  const bool toEnd = end == width_ && clearPast_[static_cast<std::size_t>(row)] && !clearToEnd_.empty();
  const std::string erase = toEnd ? clearToEnd_ : terminfo_->string("ech", count);
  const std::size_t erased = erase.empty() ? none : erase.size() + (next >= 0 ? pathCost(terminal_, row, next) : 0);
  // An erase from the start of the line, when all before the run is blank
  // too; done from the run's last cell, which is then stepped over.
  bool blankBefore = !clearToStart_.empty();
  for (int k = 0; k < column && blankBefore; ++k) blankBefore = wanted(row, k) == ' ';
  const std::size_t erasedFromStart =
      blankBefore ? pathCost(terminal_, row, last) + clearToStart_.size() + (next >= 0 ? 1 + onward : 0) : none;

  const std::size_t best = std::min({written, repeated, erased, erasedFromStart});
  if (best == written) {
    for (int k = column; k <= last; ++k) putGlyph(row, k, ' ');
  } else if (best == repeated) {
    pending_ += repeat;
    for (int k = column; k <= last; ++k) printed(row, k, ' ');
  } else if (best == erased) {
    pending_ += erase;
    for (int k = column; k < (toEnd ? width_ : last + 1); ++k) shown(row, k) = ' ';
    return toEnd ? width_ : last + 1;
  } else {
    moveTo(row, last);
    pending_ += clearToStart_;
    for (int k = 0; k <= last; ++k) shown(row, k) = ' ';
  }
  return last + 1;
}

void TerminalDisplay::drawRow(int row) {
  const auto r = static_cast<std::size_t>(row);
  const int limit = dirtyTo_[r];
  for (int column = dirtyFrom_[r]; column < limit;) {
    if (!needs(row, column)) {
      ++column;
    } else if (wanted(row, column) == ' ') {
      column = drawBlanks(row, column, limit);
    } else {
      putGlyph(row, column, wanted(row, column));
      ++column;
    }
  }
  dirtyFrom_[r] = width_;
  dirtyTo_[r] = 0;
}

void TerminalDisplay::drawRows() {
  for (int row = 0; row < lineCount; ++row)
    if (dirtyFrom_[static_cast<std::size_t>(row)] < dirtyTo_[static_cast<std::size_t>(row)]) drawRow(row);
}

void TerminalDisplay::hideNow() {
  if (cursorVisible_ || !terminalShowsCursor_) return;
  pending_ += hide_;
  terminalShowsCursor_ = false;
}

void TerminalDisplay::flush() {
  const std::lock_guard lock(mutex_);
  inOperation_ = false;
  if (away()) {
    // Not shown: the copy keeps every change for the repaint.
    pending_.clear();
    dirtyFrom_.fill(width_);
    dirtyTo_.fill(0);
    return;
  }
  if (repaintDue_) {
    repaint();
    return;
  }
  hideNow();
  drawRows();
  if (cursorVisible_) {
    moveTo(cursor_.line - 1, cursor_.column);
    if (!terminalShowsCursor_) {
      pending_ += show_;
      cursorShownHere_ = true;
    }
    terminalShowsCursor_ = true;
  }
  if (pending_.empty()) return;
  send(pending_);
  pending_.clear();
}

void TerminalDisplay::putCell(int line, int column, std::uint8_t code, std::uint8_t /*attribute*/) {
  if (line < 1 || line > lineCount || column < 0 || column >= width_) return;
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  const auto r = static_cast<std::size_t>(line - 1);
  wanted(line - 1, column) = code;
  dirtyFrom_[r] = std::min(dirtyFrom_[r], column);
  dirtyTo_[r] = std::max(dirtyTo_[r], column + 1);
}

void TerminalDisplay::scrollUp(std::uint8_t /*attribute*/) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  hideNow();
  drawRows();
  const int bottom = scrollingLines - 1;
  if (terminal_.known && terminal_.atEdge && !moves_->returnsCarriage(scroll_)) {
    pending_ += moves_->carriageReturn();
    terminal_ = {!moves_->carriageReturn().empty(), terminal_.row, 0, false};
  }
  // The scroll keeps the column: go down where that is cheapest.
  if (!(terminal_.known && terminal_.row == bottom)) {
    const int stay = terminal_.known && !terminal_.atEdge ? terminal_.column : 0;
    moveTo(bottom, pathCost(terminal_, bottom, 0) < pathCost(terminal_, bottom, stay) ? 0 : stay);
  }
  pending_ += scroll_;
  if (moves_->returnsCarriage(scroll_)) terminal_.column = 0;
  terminal_.atEdge = false;

  const auto lineCells = static_cast<std::ptrdiff_t>(width_);
  const auto areaEnd = static_cast<std::ptrdiff_t>(scrollingLines) * lineCells;
  for (std::vector<Cell>* frame : {&shown_, &wanted_}) {
    std::move(frame->begin() + lineCells, frame->begin() + areaEnd, frame->begin());
    std::fill(frame->begin() + areaEnd - lineCells, frame->begin() + areaEnd, Cell{' '});
  }
  std::move(clearPast_.begin() + 1, clearPast_.begin() + scrollingLines, clearPast_.begin());
  clearPast_[scrollingLines - 1] = true;
}

void TerminalDisplay::clear(std::uint8_t /*attribute*/) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  hideNow();
  std::fill(wanted_.begin(), wanted_.end(), Cell{' '});
  dirtyFrom_.fill(width_);
  dirtyTo_.fill(0);
  auto blank = [&](int row) {
    const auto from = shown_.begin() + static_cast<std::ptrdiff_t>(row * width_);
    return clearPast_[static_cast<std::size_t>(row)] &&
           std::all_of(from, from + width_, [](Cell c) { return c == ' '; });
  };
  bool all = true;
  for (int row = 0; row < lineCount; ++row) all = all && blank(row);
  if (all) return;
  if (!clearToBottom_.empty()) {
    moveTo(0, 0);
    pending_ += clearToBottom_;
    std::fill(shown_.begin(), shown_.end(), Cell{' '});
    clearPast_.fill(true);
    return;
  }
  for (int row = 0; row < lineCount; ++row) {
    if (blank(row)) continue;
    if (clearToEnd_.empty()) {
      dirtyFrom_[static_cast<std::size_t>(row)] = 0;  // blanks are written
      dirtyTo_[static_cast<std::size_t>(row)] = width_;
      continue;
    }
    moveTo(row, 0);
    pending_ += clearToEnd_;
    std::fill(shown_.begin() + static_cast<std::ptrdiff_t>(row * width_),
              shown_.begin() + static_cast<std::ptrdiff_t>((row + 1) * width_), Cell{' '});
    clearPast_[static_cast<std::size_t>(row)] = true;
  }
}

void TerminalDisplay::placeCursor(DisplayPosition position) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  cursor_ = position;
}

void TerminalDisplay::hideCursor() {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  cursorVisible_ = false;
}

void TerminalDisplay::showCursor() {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  cursorVisible_ = true;
}

void TerminalDisplay::beep() {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  pending_ += bell_;
}

}  // namespace xydist::platform
