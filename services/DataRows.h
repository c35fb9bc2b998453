#pragma once

#include <string>
#include <string_view>

#include "platform/WallClock.h"
#include "series/DataRow.h"

// The series data as CSV text: one row for each report line, with the
// values the station holds rather than the report's rounded texts.
namespace xydist::data {

std::string_view kindName(RowKind kind);

// The first line of a data file: the columns of every row.
inline constexpr std::string_view header =
    "time,station,pid,version,instrument,series,kind,index,x,y,value,error,step\n";

// Who writes the rows: the station's name (stable across restarts), this
// process, the program's version and the instrument's port as named.
struct StationIdentity {
  std::string_view station;
  long processId = 0;
  std::string_view version;
  std::string_view instrument;
};

// The identity as the columns station,pid,version,instrument of every row.
std::string identityColumns(const StationIdentity& identity);

// What every row of one write shares: when it was written, by whom (the
// identity's columns), in which series (the time of that series' count
// row; empty before it).
struct RowContext {
  std::string_view time;
  std::string_view identity;
  std::string_view series;
};

// The row as one CSV line ended by LF. Every text in it is ASCII without a
// comma or a quote, so nothing is quoted.
std::string rowText(const DataRow& row, const RowContext& context);

// The shortest decimal text that reads back as the same single: "3", "4.5",
// "-0.5", "0.1", "1e+30", "-0".
std::string singleText(float value);

// ISO 8601 in UTC with the milliseconds truncated: 2026-12-26T09:30:05.123Z.
std::string utcTimeText(platform::WallTime time);

// A name as a column: every byte that is not printable ASCII (32 to 126),
// and the comma and the quote, which would need quoting, become "_".
std::string plainField(std::string_view name);

}  // namespace xydist::data
