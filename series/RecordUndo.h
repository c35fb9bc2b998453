#pragma once

#include <cstddef>
#include <string>

#include "series/SeriesState.h"

namespace xydist {

// What taking one record may change in the series, kept so that a record
// that fails (a field that cannot be stored, a line that cannot be written)
// is taken back whole: the series is then as if the record had never come,
// and the next record takes its place with its own fields. The record is
// taken in the series itself; only what it can touch is kept: the counters,
// the length of the received text, the latest record, and the entries of
// the next point and its segment.
class RecordUndo {
 public:
  explicit RecordUndo(SeriesState& series);
  RecordUndo(const RecordUndo&) = delete;
  RecordUndo& operator=(const RecordUndo&) = delete;
  // Undoes the record unless it was kept.
  ~RecordUndo();

  // The record is a point of the series: nothing is undone.
  void keep() { kept_ = true; }

 private:
  SeriesState& series_;
  bool kept_ = false;
  float pointCount_;
  float recordOffset_;
  std::size_t receivedLength_;
  std::string lastRecord_;
  // The next point's number, 0 when the next point cannot be numbered (its
  // number fails to be stored, so no table is written).
  std::size_t point_ = 0;
  float x_ = 0;
  float y_ = 0;
  float distance_ = 0;
};

}  // namespace xydist
