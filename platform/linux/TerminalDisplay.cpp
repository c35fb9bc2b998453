#include "platform/linux/TerminalDisplay.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/ShownText.h"
#include "platform/linux/Terminfo.h"

namespace xydist::platform {

namespace {

using Clock = std::chrono::steady_clock;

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

// The terminal's size, where the kernel tells it.
bool windowSize(int fd, int& rows, int& columns) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

}  // namespace

TerminalDisplay::TerminalDisplay(int inFd, int outFd, Options options)
    : terminfo_(std::make_unique<Terminfo>(options.term, outFd)), inFd_(inFd), outFd_(outFd), writer_(outFd) {
  const Terminfo& ti = *terminfo_;
  rows_ = ti.number("lines");
  columns_ = ti.number("cols");
  windowSize(outFd_, rows_, columns_);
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
  CursorMoves::LineDiscipline discipline;
  termios modes{};
  if (::tcgetattr(outFd_, &modes) == 0 && (modes.c_oflag & OPOST) != 0) {
    discipline.lineFeedReturns = (modes.c_oflag & ONLCR) != 0;
    discipline.carriageReturnSafe = (modes.c_oflag & OCRNL) == 0;
  }
  // A terminal that wraps at once after the last column would scroll when a
  // cell there is written; its margins are switched off while we run.
  const bool autoMarginOff = ti.flag("am") && !ti.flag("xenl") && ti.has("rmam") && ti.has("smam");
  strings_ = std::make_unique<TerminalStrings>(ti, options.utf8.value_or(localeIsUtf8()), autoMarginOff, discipline);
  handOver_ = std::make_unique<TerminalHandOver>(ti, autoMarginOff);
  bell_ = ti.string("bel");
  frames_ = std::make_unique<DisplayFrames>(width_);
  frames_->setClearPastAll(columns_ == width_);

  const bool behindText = readStartPosition(options.reportTimeout);
  cursor_ = start_;

  differ_.emplace(ti, *strings_, *frames_, pending_, rows_, columns_);
  pending_ += handOver_->mend();
  pending_ += strings_->region;
  differ_->forgetCursor();  // the cursor is anywhere after setting the region
  // Behind text from line 24 on, the fresh line is the region scrolled once.
  if (behindText && start_.line == scrollingLines) differ_->scroll(cursorVisible_);
  flush();
}

void TerminalDisplay::takeSize() { windowSize(outFd_, rows_, columns_); }

std::string TerminalDisplay::restoreSequence() const {
  const std::lock_guard lock(mutex_);
  int rows = rows_;
  int columns = columns_;
  windowSize(outFd_, rows, columns);
  return handOver_->restore(rows);
}

TerminalDisplay::Output TerminalDisplay::output() const {
  const std::lock_guard lock(mutex_);
  return writer_.output();
}

bool TerminalDisplay::showing() const {
  const std::lock_guard lock(mutex_);
  return !handOver_->givenBack() && fits();
}

void TerminalDisplay::setEndRequested(std::function<bool()> endRequested) {
  const std::lock_guard lock(mutex_);
  writer_.setEndRequested(std::move(endRequested));
}

void TerminalDisplay::setWriteWake(int fd) {
  const std::lock_guard lock(mutex_);
  writer_.setWriteWake(fd);
}

bool TerminalDisplay::send(bool atEnd) {
  if (pending_.empty()) return true;
  const bool dropped = writer_.send(pending_, atEnd) == TerminalWriter::Sent::dropped;
  pending_.clear();
  // Not taken because an end was asked for: should the program go on after
  // all (a break that a restart drops), the terminal is repainted at the
  // next flush.
  if (dropped && !atEnd) repaintDue_ = true;
  return !dropped;
}

std::string TerminalDisplay::leftArrowKey() const { return terminfo_->string("kcub1"); }

std::string TerminalDisplay::backspaceKey() const { return terminfo_->string("kbs"); }

TerminalDisplay::~TerminalDisplay() {
  const std::lock_guard lock(mutex_);
  // Given back at a stop, the terminal has had its end already.
  if (handOver_->givenBack()) return;
  end();
}

void TerminalDisplay::goAway() {
  differ_.reset();
  pending_.clear();
}

void TerminalDisplay::end() {
  takeSize();
  if (!fits()) {
    // Nothing of the cells goes to a terminal too small for them.
    goAway();
    pending_ = handOver_->restore(rows_);
    send(true);
    return;
  }
  if (!differ_ || repaintDue_) {
    paintWhole();
  } else {
    differ_->drawRows();
  }
  // The cursor stays at the output position: setting the full region moves
  // it, so it is saved around that where the terminal can.
  differ_->moveTo(cursor_.line - 1, cursor_.column);
  pending_ += handOver_->fullRegion(rows_);
  if (!handOver_->keepsCursor()) {
    differ_->forgetCursor();
    differ_->moveTo(cursor_.line - 1, cursor_.column);
  }
  pending_ += handOver_->marginsBack();
  // Shown, unless the display has shown it itself and it still is.
  if (!differ_->showsCursorItself()) pending_ += strings_->show;
  differ_->cursorShown();
  send(true);
}

void TerminalDisplay::resized() {
  const std::lock_guard lock(mutex_);
  if (handOver_->givenBack()) return;
  takeSize();
  repaintSoon();
}

void TerminalDisplay::giveBack(bool inForeground) {
  const std::lock_guard lock(mutex_);
  if (handOver_->givenBack()) return;
  if (inForeground) end();
  goAway();
  handOver_->giveBack();
}

void TerminalDisplay::takeBack() {
  const std::lock_guard lock(mutex_);
  handOver_->takeBack();
  repaintSoon();
}

void TerminalDisplay::repaintSoon() {
  if (inOperation_) {
    // The operation under way changes only the copy from now on; its end
    // repaints.
    goAway();
    repaintDue_ = true;
  } else {
    repaint();
  }
}

void TerminalDisplay::paintWhole() {
  pending_.clear();  // what the operation meant to send is in the copy
  differ_.emplace(*terminfo_, *strings_, *frames_, pending_, rows_, columns_);
  if (handOver_->mendDue()) {
    pending_ += handOver_->mend();
    handOver_->mended();
  }
  pending_ += strings_->region;
  differ_->repaint(cursor_, cursorVisible_);
  repaintDue_ = false;
}

bool TerminalDisplay::repaint() {
  repaintDue_ = false;
  bellDue_ = false;
  if (handOver_->givenBack()) return true;
  takeSize();
  if (!fits()) {
    goAway();
    return true;
  }
  paintWhole();
  return send();
}

bool TerminalDisplay::readStartPosition(std::chrono::milliseconds timeout) {
  // Only a terminal that names its position request is asked; any other
  // starts at line 1, column 0, as one that does not answer.
  const std::string request = terminfo_->string("u7");
  if (request.empty()) return false;
  writer_.send(request);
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
  if (!answered) return false;  // line 1, column 0
  // Below the 25th row counts as the 25th.
  start_ = {std::clamp(row, 1, static_cast<int>(lineCount)), std::clamp(column - 1, 0, width_ - 1)};
  if (start_.column == 0) return false;
  // Behind text (a shell's prompt without a new line, the last `? ` of a
  // station before): a fresh line, as shells start one, by the text's own
  // new-line step: the next line, or from line 24 or 25 line 24 with the
  // region scrolled once.
  start_ = {std::min(start_.line + 1, static_cast<int>(scrollingLines)), 0};
  return true;
}

std::string TerminalDisplay::takeTypedAhead() { return std::exchange(typedAhead_, {}); }

bool TerminalDisplay::flush() {
  const std::lock_guard lock(mutex_);
  inOperation_ = false;
  if (repaintDue_) return repaint();
  FrameDiffer* const differ = drawing();
  if (differ == nullptr) return true;  // away: the copy keeps every change for the repaint
  differ->hideIfHidden(cursorVisible_);
  differ->drawRows();
  differ->showCursorAt(cursor_, cursorVisible_);
  if (bellDue_) pending_ += bell_;
  bellDue_ = false;
  return send();
}

void TerminalDisplay::putCell(int line, int column, std::uint8_t code, std::uint8_t /*attribute*/) {
  if (line < 1 || line > lineCount || column < 0 || column >= width_) return;
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  frames_->want(line - 1, column, code);
}

void TerminalDisplay::putCells(int line, int column, std::span<const std::uint8_t> codes,
                               std::uint8_t /*attribute*/) {
  if (line < 1 || line > lineCount) return;
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  for (const std::uint8_t code : codes) {
    if (column >= 0 && column < width_) frames_->want(line - 1, column, code);
    ++column;
  }
}

void TerminalDisplay::scrollUp(std::uint8_t /*attribute*/) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  if (FrameDiffer* const differ = drawing()) {
    differ->scroll(cursorVisible_);
  } else {
    frames_->scroll();
  }
}

void TerminalDisplay::clear(std::uint8_t /*attribute*/) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  if (FrameDiffer* const differ = drawing()) {
    differ->clear(cursorVisible_);
  } else {
    frames_->wantBlank();
  }
}

void TerminalDisplay::placeCursor(DisplayPosition position) {
  const std::lock_guard lock(mutex_);
  inOperation_ = true;
  cursor_ = {std::clamp(position.line, 1, static_cast<int>(lineCount)), std::clamp(position.column, 0, width_ - 1)};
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
  // A bell for a display that is away would tell of something not shown.
  bellDue_ = drawing() != nullptr && !bell_.empty();
}

}  // namespace xydist::platform
