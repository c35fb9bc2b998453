#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tools/StationLine.h"

namespace xydist::instrument {

enum class Delivery { delivered, stopped };

// Hands records to the station one at a time, each into one read of its
// link. The station discards what waits at its link's open and at its
// close, reads a record only after its open, and drops what comes while it
// waits for a quiet line at a close, so a record is offered by its first
// character, only once the station has discarded nothing for well over its
// quiet time: the rest follows, every character at the pace of the line,
// once the station has been seen taking that character with no discard
// since it was sent. A record of which the station discarded anything of
// its 13 characters is offered again, whole.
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
  // what follows them, a CR LF, is sent at the pace whatever the station
  // does, and is taken once the station has read or discarded it), or when
  // a stop is requested.
  Delivery deliver(std::string_view record);

  // Sends characters at the pace without waiting for the station (line
  // noise); false when a stop is requested.
  bool sendUnwatched(std::string_view characters);

  // Waits, whatever the station does; false when a stop is requested.
  bool pause(std::chrono::microseconds time);

  // Waits for the station's next discard (every open of its link makes one),
  // one seen since the last record was taken included, and then for the
  // quiet moment an offer waits for; false when a stop is requested or no
  // discard comes within `bound`.
  bool awaitDiscard(std::chrono::microseconds bound);

  // How many times a record was offered again after a discard, in all.
  std::size_t offersAgain() const { return offersAgain_; }

  // The longest the line may have gone without a character inside an offer
  // of a record's first 13, in all offers so far, by this end's monotonic
  // clock: from the start of one character's write to the end of the next
  // one's, and for an offer a discard cut, from the start of its last write
  // to the moment the discard was seen. A sender held up by its machine for
  // the station's quiet time cuts a record on the line itself; one whose
  // gaps all stayed below it put no fragment on the line.
  std::chrono::microseconds longestGap() const { return longestGap_; }

 private:
  enum class Offer { taken, again, stopped };

  // Waits until no discard has come for a moment, and a character's time.
  bool quiet();
  Offer offerFirst(std::string_view record);
  Offer sendRest(std::string_view record);
  // Watches what was sent until the station has taken all of it.
  Offer awaitTaken(std::size_t sent);
  // Sends the offer's next character, timing its write.
  void sendOffered(char character);
  // The gap from the offer's last write to now, once a discard cut it.
  void offerCut();

  StationLine& line_;
  std::chrono::microseconds characterTime_;
  std::size_t offersAgain_ = 0;
  // A discard came once the station had the whole record.
  bool discardAfterTaken_ = false;
  std::chrono::microseconds longestGap_{0};
  // When the write of the offer's latest character began.
  std::optional<std::chrono::microseconds> lastWrite_;
};

}  // namespace xydist::instrument
