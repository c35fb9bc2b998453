/*
 * Turns report lines into rows of values and hands them to the series data. A trap line's row goes
 * out from deviceWrote as soon as the screen has the line, so writeLine only tells the series data
 * that the line was printed. Other lines that give a row get it in writeLine, where a refused row
 * becomes a raised error.
 */
#include "services/DataLineOutput.h"

#include "series/ErrorNumbers.h"

namespace xydist {

using data::DataRow;

std::optional<DataRow> DataLineOutput::rowOf(const ReportLine& line) {
  const LineFacts& f = line.facts;
  // Every value as the single the series holds it as.
  const auto single = [](long double value) { return static_cast<float>(value); };
  // The cast cuts any fraction and needs a value that is not negative: index 2.0 gives 2.
  const auto whole = [](long double value) { return static_cast<std::size_t>(value); };
  switch (line.kind()) {
    case LineKind::prompt:
    case LineKind::offer:
      return std::nullopt;
    case LineKind::count:
      return DataRow::count(single(f.value));
    case LineKind::point:
      return DataRow::point(whole(f.index), single(f.x), single(f.y));
    case LineKind::distance:
      return DataRow::distance(whole(f.index), single(f.value));
    case LineKind::average:
      return DataRow::average(single(f.value));
    case LineKind::deviation:
      return DataRow::deviation(whole(f.index), single(f.value));
    case LineKind::trap:
      return DataRow::trapLine(f.errorNumber, f.stepLabel);
  }
  return std::nullopt;
}

void DataLineOutput::deviceWrote(const ReportLine& line, Output output) {
  // Trap lines go to both devices, so testing for the screen keeps the row from being written
  // twice. The dereference relies on rowOf giving a row for this kind.
  if (line.kind() == LineKind::trap && output == Output::screen) data_.lineWritten(*rowOf(line));
}

void DataLineOutput::writeLine(const ReportLine& line, LineTexts& /*texts*/, CallSite end) {
  if (line.kind() == LineKind::trap) {
    data_.trapLinePrinted();
    return;
  }
  if (line.kind() == LineKind::offer) data_.offerShown();
  const std::optional<DataRow> row = rowOf(line);
  if (row && !data_.lineWritten(*row)) errors_.raiseError(errors::deviceIoError, end);
}

void DataLineOutput::fatalReportShown(std::uint16_t errorNumber, std::uint16_t stepLabel) {
  data_.lineWritten(DataRow::fatalReport(errorNumber, stepLabel));
}

}  // namespace xydist
