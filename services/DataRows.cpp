/*
 * Builds the CSV text of one data row. rowText joins the time, identity and series columns it is
 * given with the row's own fields, and a field that is not set still gets its comma, so later
 * columns keep their place. The helpers give names, numbers and times a form that needs no
 * quoting.
 */
#include "services/DataRows.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace xydist::data {

std::string_view kindName(RowKind kind) {
  switch (kind) {
    case RowKind::count:
      return "count";
    case RowKind::point:
      return "point";
    case RowKind::distance:
      return "distance";
    case RowKind::average:
      return "average";
    case RowKind::deviation:
      return "deviation";
    case RowKind::error:
      return "error";
    case RowKind::fatal:
      return "fatal";
    case RowKind::declined:
      return "declined";
    case RowKind::dropped:
      return "dropped";
    case RowKind::end:
      return "end";
  }
  return "";
}

std::string singleText(float value) {
  // Shortest round trip: at most 15 characters for a single ("-1.1754944e-38").
  std::array<char, 32> text{};
  // Without a precision, to_chars picks the shortest text that reads back as the same float,
  // whatever the locale. It writes no terminator, so the end pointer sets the string's length.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

std::string utcTimeText(platform::WallTime time) {
  using namespace std::chrono;
  const sys_seconds second{seconds{time.seconds}};
  // Rounding down, not towards zero, keeps times before 1970 on the right day: second -1 falls on
  // day -1 and leaves 23:59:59.
  const sys_days day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  std::array<char, 48> text{};
  const int length = std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                                   static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                   static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                                   static_cast<int>(clock.minutes().count()),
                                   static_cast<int>(clock.seconds().count()), time.nanoseconds / 1000000);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

std::string plainField(std::string_view name) {
  std::string field(name);
  for (char& c : field) {
    // This works for signed and unsigned char alike: a byte from 128 up is either below the blank
    // or above the tilde.
    const bool plain = c >= ' ' && c <= '~' && c != ',' && c != '"';
    if (!plain) c = '_';
  }
  return field;
}

std::string identityColumns(const StationIdentity& identity) {
  return plainField(identity.station) + ',' + std::to_string(identity.processId) + ',' +
         plainField(identity.version) + ',' + plainField(identity.instrument);
}

std::string rowText(const DataRow& row, const RowContext& context) {
  std::string text;
  text.reserve(context.time.size() + context.identity.size() + context.series.size() + 64);
  text += context.time;
  text += ',';
  text += context.identity;
  text += ',';
  text += context.series;
  text += ',';
  text += kindName(row.kind);
  text += ',';
  if (row.index) text += std::to_string(*row.index);
  for (const std::optional<float>& number : {row.x, row.y}) {
    text += ',';
    if (number) text += singleText(*number);
  }
  text += ',';
  // Both kinds of value share one column, and the single wins if both are set. A whole number
  // keeps all its digits, as in 123456789012, which a single would round.
  if (row.value) {
    text += singleText(*row.value);
  } else if (row.wholeValue) {
    text += std::to_string(*row.wholeValue);
  }
  for (const std::optional<std::uint16_t>& number : {row.error, row.step}) {
    text += ',';
    if (number) text += std::to_string(*number);
  }
  text += '\n';
  return text;
}

}  // namespace xydist::data
