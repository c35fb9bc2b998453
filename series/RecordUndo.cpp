#include "series/RecordUndo.h"

#include <cmath>

namespace xydist {

RecordUndo::RecordUndo(SeriesState& series)
    : series_(series),
      pointCount_(series.pointCount),
      recordOffset_(series.recordOffset),
      receivedLength_(series.receivedText.size()),
      lastRecord_(series.lastRecord) {
  // The next point is numbered pointCount + 1, rounded to a single and then
  // to a whole number in the 16-bit range, as its decoding does; beyond that
  // range its decoding fails before any table is written.
  const float next = series.pointCount + 1.0F;
  const float rounded = std::nearbyint(next);
  if (rounded >= 1.0F && rounded <= 32767.0F) {
    point_ = static_cast<std::size_t>(rounded);
    x_ = series.X.at(point_);
    y_ = series.Y.at(point_);
    distance_ = series.DI.at(point_ - 1);
  }
}

RecordUndo::~RecordUndo() {
  if (kept_) return;
  series_.pointCount = pointCount_;
  series_.recordOffset = recordOffset_;
  series_.receivedText.resize(receivedLength_);
  series_.lastRecord.swap(lastRecord_);
  // Only an entry the record wrote differs, and that entry exists, so no
  // table grows here.
  if (point_ == 0) return;
  if (series_.X.at(point_) != x_) series_.X.set(point_, x_);
  if (series_.Y.at(point_) != y_) series_.Y.set(point_, y_);
  if (series_.DI.at(point_ - 1) != distance_) series_.DI.set(point_ - 1, distance_);
}

}  // namespace xydist
