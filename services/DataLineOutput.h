#pragma once

#include <cstdint>
#include <optional>

#include "series/DataRow.h"
#include "series/ReportLine.h"
#include "services/LineOutput.h"
#include "services/Peers.h"
#include "services/SeriesData.h"

namespace xydist {

// The series data as one more output of the report lines: once the devices
// have written a line, its row goes to the series data. A point's rows that
// cannot be written raise 57 at the line's end, so the record is dropped as
// for a printer fault; the prompt and the offer give no row.
class DataLineOutput final : public LineOutput, public EndWatch {
 public:
  DataLineOutput(SeriesData& data, ErrorRaise& errors) : data_(data), errors_(errors) {}

  // A device has written the line: a trap line's row is due once it is
  // shown, whether or not its printing then fails.
  void deviceWrote(const ReportLine& line, Output output);
  void writeLine(const ReportLine& line, LineTexts& texts, CallSite end) override;
  void fatalReportShown(std::uint16_t errorNumber, std::uint16_t stepLabel) override;
  // A trap line shown but not printed when the system ends (the break key
  // acted on before its printing) still gives its row, then the end's own.
  void systemEnds(std::uint16_t stepLabel) override { data_.stationEnds(stepLabel); }
  void seriesEnds() { data_.seriesEnds(); }
  // The series clears the screen only when its offer is declined.
  void screenCleared() { data_.offerDeclined(); }

  // The row of a line; none for the prompt and the offer.
  static std::optional<data::DataRow> rowOf(const ReportLine& line);

 private:
  SeriesData& data_;
  ErrorRaise& errors_;
};

}  // namespace xydist
