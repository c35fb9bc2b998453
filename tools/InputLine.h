#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/InstrumentRecord.h"

namespace xydist::instrument {

// Characters for one read of the station: a point's record or a raw text.
struct RecordItem {
  std::string characters;
  friend bool operator==(const RecordItem&, const RecordItem&) = default;
};
// A point's record sent at once at the pace, whatever the station does: an
// operator taking a point while the station is busy.
struct AtOnceItem {
  std::string characters;
  friend bool operator==(const AtOnceItem&, const AtOnceItem&) = default;
};
// Random characters sent at once, whatever the station does.
struct NoiseItem {
  std::size_t count = 0;
  friend bool operator==(const NoiseItem&, const NoiseItem&) = default;
};
// The device goes away; its link with it.
struct UnplugItem {
  friend bool operator==(const UnplugItem&, const UnplugItem&) = default;
};
// A new device comes, and the link names it.
struct PlugItem {
  friend bool operator==(const PlugItem&, const PlugItem&) = default;
};

using Item = std::variant<RecordItem, AtOnceItem, NoiseItem, UnplugItem, PlugItem>;

inline constexpr std::size_t largestNoise = 4096;

// What one line of the instrument's input asks for: nothing for an empty
// line or a comment ("# ..."), else an item or the reason it is refused.
struct LineReading {
  std::optional<Item> item;
  std::string refusal;
};

// Lines: "X Y" (a point in coordinate units), "now X Y", "raw TEXT",
// "noise N", "unplug", "plug".
LineReading readLine(std::string_view line, const RecordFormat& format);

}  // namespace xydist::instrument
