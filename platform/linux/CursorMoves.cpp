/*
 * Works out the shortest string that takes the cursor from one place to another. path starts from
 * the absolute address and lets shorter candidates replace it; fromPlace forms them from a
 * vertical move followed by along, which picks the cheapest way along the row. Among single steps
 * and parameter forms, an empty string means the motion is not on offer. What terminfo answers is
 * kept in tables the constructor sizes, so each string is formed once.
 */
#include "platform/linux/CursorMoves.h"

#include <stdexcept>

#include "platform/linux/Terminfo.h"

namespace xydist::platform {

namespace {

// Single-step motions repeated more often than this lose to a parameter.
constexpr int maxRepeats = 8;

// Empty means no way: the step is missing or n is over the limit. Eight steps are still offered,
// nine are not.
std::string repeated(const std::string& step, int n) {
  std::string out;
  if (step.empty() || n > maxRepeats) return out;
  for (int i = 0; i < n; ++i) out += step;
  return out;
}

}  // namespace

CursorMoves::CursorMoves(const Terminfo& terminfo, int rows, int columns, int scrollBottom, LineDiscipline discipline)
    : terminfo_(terminfo),
      rows_(rows),
      columns_(columns),
      scrollBottom_(scrollBottom),
      discipline_(discipline),
      cr_(discipline.carriageReturnSafe ? terminfo.string("cr") : std::string()),
      home_(terminfo.string("home")),
      up1_(terminfo.string("cuu1")),
      down1_(terminfo.string("cud1")),
      right1_(terminfo.string("cuf1")),
      left1_(terminfo.string("cub1")),
      right_{"cuf", {}, {}},
      left_{"cub", {}, {}},
      up_{"cuu", {}, {}},
      down_{"cud", {}, {}},
      column_{"hpa", {}, {}},
      row_{"vpa", {}, {}} {
  // A carriage return inside a motion must really return.
  if (!discipline.carriageReturnSafe) {
    for (std::string* step : {&home_, &up1_, &down1_, &right1_, &left1_})
      if (step->find('\r') != std::string::npos) step->clear();
  }
  // Sized once, so that a formed motion stays where it is.
  for (Cache* cache : {&right_, &left_, &column_}) {
    // Indexed by the parameter itself: 80 columns give slots 0 to 80, enough for each column and
    // each distance along a row.
    cache->values.resize(static_cast<std::size_t>(columns_) + 1);
    cache->made.resize(cache->values.size());
  }
  for (Cache* cache : {&up_, &down_, &row_}) {
    cache->values.resize(static_cast<std::size_t>(rows_) + 1);
    cache->made.resize(cache->values.size());
  }
  address_.resize(static_cast<std::size_t>(rows_ * columns_));
  addressMade_.resize(address_.size());
}

bool CursorMoves::returnsCarriage(const std::string& text) const {
  return (discipline_.carriageReturnSafe && text.find('\r') != std::string::npos) ||
         (discipline_.lineFeedReturns && text.find('\n') != std::string::npos);
}

const std::string& CursorMoves::param(Cache& cache, int p) {
  const auto at = static_cast<std::size_t>(p);
  if (at >= cache.values.size()) {
    cache.values.resize(at + 1);
    cache.made.resize(at + 1);
  }
  // made is kept apart from the value because an empty value is a result too: one cleared for its
  // carriage return must not be formed again.
  if (!cache.made[at]) {
    cache.values[at] = terminfo_.string(cache.capability.c_str(), p);
    if (!discipline_.carriageReturnSafe && cache.values[at].find('\r') != std::string::npos) cache.values[at].clear();
    cache.made[at] = true;
  }
  return cache.values[at];
}

const std::string& CursorMoves::cursorAddress(int row, int column) {
  // The table holds the places of this terminal only; a place outside it is
  // no place to go.
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) throw std::out_of_range("cursor address outside the terminal");
  const auto at = static_cast<std::size_t>(row * columns_ + column);
  if (!addressMade_[at]) {
    address_[at] = terminfo_.string("cup", row, column);
    addressMade_[at] = true;
  }
  return address_[at];
}

void CursorMoves::consider(std::string& best, const std::string& candidate) const {
  // Only a strictly shorter candidate wins, so on a tie the absolute address path began with
  // stays.
  if (candidate.size() < best.size()) best = candidate;
}

bool CursorMoves::along(std::string& out, int from, int to) {
  if (from == to) return true;
  const std::string* best = nullptr;
  // best may point at steps, which therefore has to live until the append below. From column 13 to
  // 10, with a one-byte left1_ and a four-byte parameter form, the steps cost 3 bytes and win;
  // from column 15 they cost 5 and lose.
  std::string steps;
  auto offer = [&](const std::string& way) {
    if (!way.empty() && (best == nullptr || way.size() < best->size())) best = &way;
  };
  offer(param(column_, to));
  if (to > from) {
    offer(param(right_, to - from));
    steps = repeated(right1_, to - from);
  } else {
    offer(param(left_, from - to));
    steps = repeated(left1_, from - to);
  }
  offer(steps);
  if (best == nullptr) return false;
  out += *best;
  return true;
}

void CursorMoves::fromPlace(std::string& best, const std::string& prefix, int r, int c, int row, int column) {
  auto finish = [&](const std::string& vertical, int columnAfter) {
    std::string way = prefix + vertical;
    if (along(way, columnAfter, column)) consider(best, way);
  };
  if (r == row) {
    finish("", c);
    return;
  }
  if (row > r && row <= scrollBottom_) {
    const std::string down = repeated(down1_, row - r);
    // A line feed that goes out with a carriage return leaves the cursor in column 0, so the way
    // along the row has to start there instead of at c.
    if (!down.empty()) finish(down, returnsCarriage(down1_) ? 0 : c);
    const std::string& many = param(down_, row - r);
    if (!many.empty()) finish(many, c);
  }
  if (row < r) {
    const std::string up = repeated(up1_, r - row);
    if (!up.empty()) finish(up, returnsCarriage(up1_) ? 0 : c);
    const std::string& many = param(up_, r - row);
    if (!many.empty()) finish(many, c);
  }
  const std::string& absolute = param(row_, row);
  if (!absolute.empty()) finish(absolute, c);
}

std::string CursorMoves::path(const TerminalCursor& from, int row, int column) {
  if (from.known && !from.atEdge && from.row == row && from.column == column) return {};
  std::string best = cursorAddress(row, column);
  if (row == 0 && column == 0 && !home_.empty()) consider(best, home_);
  // Relative moves need a known start; without one only the absolute candidates so far will do.
  if (!from.known) return best;
  if (!from.atEdge) fromPlace(best, "", from.row, from.column, row, column);
  // After a carriage return the column is surely 0, even from the edge, so relative moves can be
  // counted from there.
  if (!cr_.empty()) fromPlace(best, cr_, from.row, 0, row, column);
  // At the edge a line feed that returns the carriage first is as sure.
  if (from.atEdge && returnsCarriage(down1_) && row > from.row && row <= scrollBottom_) {
    std::string way = repeated(down1_, row - from.row);
    if (!way.empty() && along(way, 0, column)) consider(best, way);
  }
  return best;
}

}  // namespace xydist::platform
