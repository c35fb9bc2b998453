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
inline constexpr std::string_view header = "time,station,series,kind,index,x,y,value,error,step\n";

// What every row of one write shares: when it was written, by which
// station, in which series (the time of that series' count row; empty
// before it).
struct RowContext {
  std::string_view time;
  std::string_view station;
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

// The station's name in the rows: host name, a colon, the process id. A
// host name character that would need quoting in CSV, or is not printable
// ASCII, is written as "_".
std::string stationText(std::string_view hostName, long processId);

}  // namespace xydist::data
