#include "tools/RecordSender.h"

#include <algorithm>

namespace xydist::instrument {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long the line must stay free of discards before a record is offered,
// at the least and in characters: well beyond the station's own quiet line
// (two characters, at least 40 ms; 73 ms at the 300 baud its program opens
// with, whatever speed this end runs at), which it waits for at every close
// and after an open that discarded anything or followed a close of more than
// a character's time, and during which it drops what comes. The station's
// quiet line starts a moment after its discard, later still on a loaded
// machine, and a character that comes within it is dropped though it looks
// taken: the least is the 300 baud quiet line with over 100 ms to spare.
constexpr microseconds quietTime = milliseconds(200);
constexpr long quietCharacters = 4;
// The longest gap between two looks at what waits unread.
constexpr microseconds longestLook = milliseconds(100);
constexpr microseconds shortestLook = milliseconds(1);

}  // namespace

RecordSender::RecordSender(StationLine& line, microseconds characterTime)
    : line_(line), characterTime_(characterTime) {}

Delivery RecordSender::deliver(std::string_view record) {
  discardAfterTaken_ = false;
  if (record.empty()) return Delivery::delivered;
  for (;;) {
    Offer offer = offerFirst(record);
    if (offer == Offer::taken) offer = sendRest(record);
    switch (offer) {
      case Offer::taken: return Delivery::delivered;
      case Offer::stopped: return Delivery::stopped;
      case Offer::again:
        offerCut();
        ++offersAgain_;
        break;
    }
  }
}

bool RecordSender::sendUnwatched(std::string_view characters) {
  for (const char c : characters) {
    if (!pause(characterTime_)) return false;
    line_.send(std::string_view(&c, 1));
  }
  return true;
}

bool RecordSender::pause(microseconds time) {
  const microseconds due = line_.clock() + time;
  for (;;) {
    const LineEvent event = line_.wait(std::max(due - line_.clock(), microseconds(0)));
    if (event == LineEvent::stopped) return false;
    if (event == LineEvent::elapsed) return true;
  }
}

bool RecordSender::awaitDiscard(microseconds bound) {
  const microseconds due = line_.clock() + bound;
  while (!discardAfterTaken_) {
    const microseconds left = due - line_.clock();
    if (left <= microseconds(0)) return false;
    const LineEvent event = line_.wait(left);
    if (event == LineEvent::stopped) return false;
    if (event == LineEvent::discarded) break;
  }
  discardAfterTaken_ = false;
  return quiet();
}

bool RecordSender::quiet() {
  for (;;) {
    const LineEvent event = line_.wait(std::max(quietTime, characterTime_ * quietCharacters));
    if (event == LineEvent::stopped) return false;
    if (event == LineEvent::elapsed) return true;
  }
}

void RecordSender::sendOffered(char character) {
  const microseconds start = line_.clock();
  line_.send(std::string_view(&character, 1));
  if (lastWrite_) longestGap_ = std::max(longestGap_, line_.clock() - *lastWrite_);
  lastWrite_ = start;
}

void RecordSender::offerCut() {
  if (lastWrite_) longestGap_ = std::max(longestGap_, line_.clock() - *lastWrite_);
  lastWrite_.reset();
}

RecordSender::Offer RecordSender::offerFirst(std::string_view record) {
  if (!quiet()) return Offer::stopped;
  lastWrite_.reset();
  sendOffered(record.front());
  return awaitTaken(1);
}

RecordSender::Offer RecordSender::sendRest(std::string_view record) {
  std::size_t sent = 1;
  bool discardedAfterTheRecord = false;
  while (sent < record.size()) {
    // Every character at the pace of the line, CR LF too; once the record's
    // 13 are out, the rest follows whatever the station does, as an
    // instrument's own CR LF would.
    switch (line_.wait(characterTime_)) {
      case LineEvent::stopped: return Offer::stopped;
      case LineEvent::discarded:
        // The station gave up its read with part of the record.
        if (sent < recordLength) return Offer::again;
        discardedAfterTheRecord = true;
        break;
      case LineEvent::elapsed: break;
    }
    if (sent < recordLength) {
      sendOffered(record[sent]);
    } else {
      line_.send(record.substr(sent, 1));
    }
    ++sent;
  }
  // With a whole record in its hands the station closed its link.
  if (discardedAfterTheRecord) {
    discardAfterTaken_ = true;
    return Offer::taken;
  }
  return sent == 1 ? Offer::taken : awaitTaken(sent);
}

RecordSender::Offer RecordSender::awaitTaken(std::size_t sent) {
  const bool wholeRecord = sent >= recordLength;
  // The first look comes at once: the station frames records by the line's
  // silence, so the rest of a record must follow its first character within
  // the station's quiet time (two characters), however slow the line.
  microseconds look = shortestLook;
  for (;;) {
    switch (line_.wait(look)) {
      case LineEvent::stopped: return Offer::stopped;
      case LineEvent::discarded:
        // With a whole record in its hands the station closes its link.
        if (wholeRecord) {
          discardAfterTaken_ = true;
          return Offer::taken;
        }
        // A discard that came before the characters did leaves them waiting.
        if (line_.unread()) break;
        return Offer::again;
      case LineEvent::elapsed:
        if (!line_.unread()) {
          // Taken, unless a discard came before the look.
          const LineEvent since = line_.wait(microseconds(0));
          if (since == LineEvent::stopped) return Offer::stopped;
          if (since == LineEvent::discarded && !wholeRecord) return Offer::again;
          if (since == LineEvent::discarded) discardAfterTaken_ = true;
          return Offer::taken;
        }
        look = std::min(look * 2, longestLook);
        break;
    }
  }
}

}  // namespace xydist::instrument
