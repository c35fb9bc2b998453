/*
 * Rings for a drop at once but holds its characters for a later row; a held count of zero means no
 * row is open.
 */
#include "services/DropTelling.h"

#include "services/SeriesData.h"

namespace xydist {

void DropTelling::recordDropped(std::size_t characters, Moment foundAt) {
  if (characters == 0) return;
  // Spacing counts from the last bell rung, not the last drop: of drops at 0, 700 and 1400 ms, the
  // first and third ring.
  if (!lastBell_ || foundAt - *lastBell_ >= bellSpacing) {
    display_.beep();
    display_.flush();
    lastBell_ = foundAt;
  }
  // A drop after the held row's second begins a row of its own.
  if (heldCharacters_ > 0 && foundAt - heldSince_ >= rowSpan) writeRow();
  if (heldCharacters_ == 0) {
    heldSince_ = foundAt;
    heldAwaited_ = data_ != nullptr ? data_->awaitedPoint() : std::nullopt;
  }
  heldCharacters_ += characters;
}

std::optional<DropNotice::Moment> DropTelling::rowDue() const {
  if (heldCharacters_ == 0) return std::nullopt;
  return heldSince_ + rowSpan;
}

void DropTelling::writeRow() {
  if (heldCharacters_ == 0) return;
  if (data_ != nullptr) data_->recordsDropped(heldCharacters_, heldAwaited_);
  heldCharacters_ = 0;
}

}  // namespace xydist
