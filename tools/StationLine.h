#pragma once

#include <chrono>
#include <string_view>

namespace xydist::instrument {

// What a wait on the line to the station ended with.
enum class LineEvent { elapsed, discarded, stopped };

// The instrument's end of the line to the station, as the record sender
// needs it. The station's side holds what was sent until the station reads
// it or discards it (at every open and close of its link).
class StationLine {
 public:
  virtual ~StationLine() = default;

  // Hands characters to the station's side, all at once.
  virtual void send(std::string_view characters) = 0;
  // Whether characters wait unread on the station's side, those just sent
  // included.
  virtual bool unread() = 0;
  // Waits up to `timeout` for the station to discard its input or for a stop
  // request; a discard since the last wait is reported at once. A stop
  // request stays reported.
  virtual LineEvent wait(std::chrono::microseconds timeout) = 0;
  // The time on the line's own monotonic clock.
  virtual std::chrono::microseconds clock() const = 0;
};

}  // namespace xydist::instrument
