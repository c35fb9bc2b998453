#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "tools/StationLine.h"

namespace xydist::instrument {

enum class Delivery { delivered, stopped };

// Hands records to the station one at a time, each into one read of its
// link. The station discards what waits at its link's open (more than once)
// and at its close, and reads a record only after its open, so a record is
// offered by its first character: the rest follows, at the pace, once the
// station has been seen taking that character with no discard since it was
// sent. A record of which the station discarded anything is offered again,
// whole, after the line has been quiet for a moment.
//
// What the line cannot tell: a discard that falls between the last look at
// the line and the write of the first character, with the station reading
// that character at once, looks like a discard of it. The quiet moment
// before every offer keeps offers away from the station's discards, which
// come in quick bursts at its open and close.
class RecordSender {
 public:
  static constexpr std::size_t recordLength = 13;

  // `characterTime` is the time one character takes on the line.
  RecordSender(StationLine& line, std::chrono::microseconds characterTime);

  // Returns once the station has read the record (its first 13 characters;
  // the 13th and any after it are sent together, so that what the station
  // does not take waits behind them and goes with its close), or when a stop
  // is requested.
  Delivery deliver(std::string_view record);

  // Sends characters at the pace without waiting for the station (line
  // noise); false when a stop is requested.
  bool sendUnwatched(std::string_view characters);

  // Waits, whatever the station does; false when a stop is requested.
  bool pause(std::chrono::microseconds time);

  // How many times a record was offered again after a discard, in all.
  std::size_t offersAgain() const { return offersAgain_; }

 private:
  enum class Offer { taken, again, stopped };

  // Waits until no discard has come for a moment, and a character's time.
  bool quiet();
  Offer offerFirst(std::string_view record);
  Offer sendRest(std::string_view record);
  // Watches what was sent until the station has taken all of it.
  Offer awaitTaken(std::size_t sent);

  StationLine& line_;
  std::chrono::microseconds characterTime_;
  std::size_t offersAgain_ = 0;
};

}  // namespace xydist::instrument
