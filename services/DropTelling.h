#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/Display.h"
#include "services/Peers.h"

namespace xydist {

class SeriesData;

// Tells the operator and the series data of every record or fragment the
// link dropped: the terminal's bell, at most one a second, the cue to take
// the point again; and a data row of kind dropped whose value is the number
// of characters, one row for the drops of one second. The first drop of a
// second is held with the ones that follow it in that second; its row goes
// out when the link lets it (when the second is over, or at a close).
class DropTelling final : public DropNotice {
 public:
  static constexpr std::chrono::seconds bellSpacing{1};
  static constexpr std::chrono::seconds rowSpan{1};

  // Without `data`, only the bell tells.
  DropTelling(platform::Display& display, SeriesData* data) : display_(display), data_(data) {}

  void recordDropped(std::size_t characters, Moment foundAt) override;
  std::optional<Moment> rowDue() const override;
  void writeRow() override;

 private:
  platform::Display& display_;
  SeriesData* data_;
  std::optional<Moment> lastBell_;
  std::size_t heldCharacters_ = 0;
  Moment heldSince_{};
  // The point awaited when the held row's first drop was found: a record
  // taken before the row goes out does not change what it names.
  std::optional<std::size_t> heldAwaited_;
};

}  // namespace xydist
