#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "series/CallSite.h"

namespace xydist {

// The devices a report line is written to.
enum class Output : std::uint8_t { screen, paper };

// Which line of the dialogue or report a line is.
enum class LineKind : std::uint8_t {
  prompt,     // the count prompt
  count,      // the count typed, on paper only
  point,      // a point's coordinates
  distance,   // the distance of a segment
  offer,      // the average offer
  average,    // the average distance
  deviation,  // a segment's deviation from the average
  trap,       // the trap routine's error number and step label
};

// One item of a line: a text (which may differ between screen and paper), a
// number in its free-format text, a number through a picture, or a zone
// advance. Each carries the call site of the series step that describes it,
// which is the position an error of that item reports.
struct LineItem {
  enum class Type : std::uint8_t { text, number, field, zone };

  Type type = Type::text;
  std::string_view screenText;  // text: as shown; field: the picture
  std::string_view paperText;   // text: as printed; field: the picture
  long double value = 0;        // number, field
  CallSite site{{}, 0};

  std::string_view text(Output output) const { return output == Output::screen ? screenText : paperText; }
  std::string_view picture() const { return screenText; }
  bool isZone() const { return type == Type::zone; }
};

// What a line reports, as the station holds it: the point number or segment,
// the coordinates, the distance, average or deviation, the count, the trapped
// error. Only the facts of the line's kind are set; the rest stay 0.
struct LineFacts {
  long double index = 0;  // point k; segment s of a distance or deviation
  long double x = 0;
  long double y = 0;
  long double value = 0;  // the count typed, the distance, the average, the deviation
  std::uint16_t errorNumber = 0;
  std::uint16_t stepLabel = 0;
};

// A report line described once: its items in order, the outputs it goes to
// in the order it is written to them, and what it reports. Each output
// writes the items by its own rules (its fit rule, its line end, its
// failures); a number's text is made once for all of them.
class ReportLine {
 public:
  static constexpr std::size_t maxItems = 8;

  // A line for both devices, written in full to `first` before the other.
  static ReportLine toBoth(LineKind kind, Output first) {
    return ReportLine(kind, {first, first == Output::screen ? Output::paper : Output::screen}, 2);
  }
  // A line for one device only.
  static ReportLine toOne(LineKind kind, Output output) { return ReportLine(kind, {output, output}, 1); }

  ReportLine& text(std::string_view both, CallSite site = CallSite::current()) { return text(both, both, site); }
  ReportLine& text(std::string_view screen, std::string_view paper, CallSite site = CallSite::current()) {
    return add({LineItem::Type::text, screen, paper, 0, site});
  }
  ReportLine& number(long double value, CallSite site = CallSite::current()) {
    return add({LineItem::Type::number, {}, {}, value, site});
  }
  ReportLine& field(std::string_view picture, long double value, CallSite site = CallSite::current()) {
    return add({LineItem::Type::field, picture, picture, value, site});
  }
  ReportLine& zone(CallSite site = CallSite::current()) { return add({LineItem::Type::zone, {}, {}, 0, site}); }

  LineKind kind() const { return kind_; }
  std::span<const Output> outputs() const { return {outputs_.data(), outputCount_}; }
  bool goesTo(Output output) const {
    for (const Output o : outputs()) {
      if (o == output) return true;
    }
    return false;
  }
  std::span<const LineItem> items() const { return {items_.data(), itemCount_}; }

  LineFacts facts;

 private:
  ReportLine(LineKind kind, std::array<Output, 2> outputs, std::size_t count)
      : kind_(kind), outputs_(outputs), outputCount_(count) {}

  ReportLine& add(const LineItem& item) {
    if (itemCount_ == maxItems) std::abort();  // a line of the program's own with too many items
    items_[itemCount_++] = item;
    return *this;
  }

  LineKind kind_;
  std::array<Output, 2> outputs_;
  std::size_t outputCount_;
  std::array<LineItem, maxItems> items_{};
  std::size_t itemCount_ = 0;
};

}  // namespace xydist
