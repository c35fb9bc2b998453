#include "tools/RecordSender.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace xydist::instrument {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// How the simulated station uses its link.
struct StationHabits {
  milliseconds firstOpen{0};     // when it first opens its link
  microseconds discardGap{50};   // between the two discards of an open
  microseconds readDelay{0};     // from a character's arrival to the station taking it
  milliseconds lineTime{5};      // from a whole record to the close
  milliseconds reopenTime{1};    // from the close to the next open
  std::size_t abandonAfter = 0;  // its first read gives up after this many characters (0: never)
  std::size_t heldAtSend = 0;    // the sender is held up before this send (1 for the first; 0: never)
  milliseconds heldFor{0};
  milliseconds stopAt{1'000'000};
};

// A station on a virtual clock: an open discards twice and then listens; it
// takes what arrives, and once it holds 13 characters it writes its lines,
// closes (a discard) and opens again.
class SimulatedStation final : public StationLine {
 public:
  explicit SimulatedStation(StationHabits habits) : habits_(habits) { scheduleOpen(habits.firstOpen); }

  void send(std::string_view characters) override {
    if (sends_.size() + 1 == habits_.heldAtSend) {
      now_ += habits_.heldFor;
      settle();
    }
    if (waiting_.empty()) waitingSince_ = now_;
    waiting_ += characters;
    sends_.emplace_back(characters);
    sendTimes_.push_back(now_);
    sinceDiscard_.push_back(now_ - lastDiscard_);
  }
  bool unread() override {
    ++looks_;
    settle();
    return !waiting_.empty();
  }
  LineEvent wait(microseconds timeout) override {
    const microseconds end = now_ + timeout;
    for (;;) {
      settle();
      if (discardSeen_) {
        discardSeen_ = false;
        return LineEvent::discarded;
      }
      if (now_ >= habits_.stopAt) return LineEvent::stopped;
      microseconds next = std::min(nextEvent(), microseconds(habits_.stopAt));
      if (listening_ && !waiting_.empty()) next = std::min(next, waitingSince_ + habits_.readDelay);
      if (next > end) {
        now_ = end;
        return LineEvent::elapsed;
      }
      now_ = std::max(now_, next);
    }
  }

  microseconds clock() const override { return now_; }

  const std::vector<std::string>& records() const { return records_; }
  // What each of the station's takes brought, in order.
  const std::vector<std::string>& takes() const { return takes_; }
  const std::vector<std::string>& sends() const { return sends_; }
  const std::vector<microseconds>& sendTimes() const { return sendTimes_; }
  // For each send, the time since the station's last discard.
  const std::vector<microseconds>& sinceDiscard() const { return sinceDiscard_; }
  microseconds now() const { return now_; }
  int looks() const { return looks_; }

 private:
  enum class Step { discard, listen, close };

  void scheduleOpen(microseconds at) {
    events_.emplace(at, Step::discard);
    events_.emplace(at + habits_.discardGap, Step::discard);
    events_.emplace(at + habits_.discardGap, Step::listen);
  }
  microseconds nextEvent() const { return events_.empty() ? microseconds::max() : events_.begin()->first; }

  void discard() {
    waiting_.clear();
    discardSeen_ = true;
    lastDiscard_ = now_;
  }

  // Everything due by now, in time order.
  void settle() {
    for (;;) {
      if (listening_ && !waiting_.empty() && waitingSince_ + habits_.readDelay <= now_) {
        take();
        continue;
      }
      if (events_.empty() || events_.begin()->first > now_) return;
      const auto [at, step] = *events_.begin();
      events_.erase(events_.begin());
      switch (step) {
        case Step::discard: discard(); break;
        case Step::listen: listening_ = true; break;
        case Step::close:
          discard();
          scheduleOpen(at + habits_.reopenTime);
          break;
      }
    }
  }

  void take() {
    takes_.push_back(waiting_);
    reading_ += waiting_;
    waiting_.clear();
    if (habits_.abandonAfter > 0 && reading_.size() >= habits_.abandonAfter) {
      // Its first read is given up: a close and a new open.
      habits_.abandonAfter = 0;
      listening_ = false;
      reading_.clear();
      events_.emplace(now_, Step::close);
      return;
    }
    if (reading_.size() >= RecordSender::recordLength) {
      records_.push_back(reading_.substr(0, RecordSender::recordLength));
      reading_.clear();
      listening_ = false;
      events_.emplace(now_ + habits_.lineTime, Step::close);
    }
  }

  StationHabits habits_;
  microseconds now_{0};
  std::multimap<microseconds, Step> events_;
  bool listening_ = false;
  bool discardSeen_ = false;
  std::string waiting_;
  microseconds waitingSince_{0};
  std::string reading_;
  std::vector<std::string> records_;
  std::vector<std::string> takes_;
  std::vector<std::string> sends_;
  std::vector<microseconds> sendTimes_;
  std::vector<microseconds> sinceDiscard_;
  microseconds lastDiscard_{0};
  int looks_ = 0;
};

const std::vector<std::string> threeRecords{"P000000000000", "P003000004000", "P003000000000"};

struct HabitCase {
  const char* name;
  StationHabits habits;
};

void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }

class StationHabitsTest : public ::testing::TestWithParam<HabitCase> {};

// Whatever the station's habits, every record is read whole, in order,
// exactly once.
TEST_P(StationHabitsTest, EveryRecordIsReadOnceWholeAndInOrder) {
  SimulatedStation station(GetParam().habits);
  RecordSender sender(station, microseconds(1000));
  for (const std::string& record : threeRecords) ASSERT_EQ(sender.deliver(record), Delivery::delivered);
  EXPECT_EQ(station.records(), threeRecords);
}

INSTANTIATE_TEST_SUITE_P(
    Habits, StationHabitsTest,
    ::testing::Values(HabitCase{"Prompt", {}},
                      HabitCase{"OpensLate", {.firstOpen = milliseconds(700)}},
                      HabitCase{"DiscardsFarApart", {.discardGap = microseconds(30'000)}},
                      HabitCase{"SlowToTake", {.readDelay = microseconds(250'000)}},
                      HabitCase{"LongLines", {.lineTime = milliseconds(2000)}},
                      HabitCase{"SlowToReopen", {.reopenTime = milliseconds(500)}},
                      HabitCase{"GivesUpMidRecord", {.abandonAfter = 5}}),
    [](const ::testing::TestParamInfo<HabitCase>& param) { return std::string(param.param.name); });

TEST(RecordSender, WaitsForTheOpenAndOffersTheRecordAgainWhole) {
  SimulatedStation station({.firstOpen = milliseconds(700)});
  RecordSender sender(station, microseconds(1000));
  ASSERT_EQ(sender.deliver(threeRecords[1]), Delivery::delivered);
  // The first character waited and went with the open's discard; then the
  // record went once, its first character first.
  EXPECT_EQ(sender.offersAgain(), 1U);
  ASSERT_EQ(station.sends().size(), 14U);
  EXPECT_EQ(station.sends()[0], "P");
  EXPECT_EQ(station.sends()[1], "P");
  EXPECT_GE(station.now(), milliseconds(700));
}

TEST(RecordSender, ARecordTheStationGaveUpIsSentAgainFromItsStart) {
  SimulatedStation station({.abandonAfter = 5});
  RecordSender sender(station, microseconds(1000));
  ASSERT_EQ(sender.deliver(threeRecords[1]), Delivery::delivered);
  EXPECT_EQ(sender.offersAgain(), 1U);
  EXPECT_EQ(station.records(), std::vector<std::string>{threeRecords[1]});
}

TEST(RecordSender, EveryCharacterIsPacedCrLfToo) {
  // The station writes its lines for a long time after the record: the
  // CR LF wait until its close discards them.
  SimulatedStation station({.lineTime = milliseconds(2000)});
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver("P003000004000\r\n"), Delivery::delivered);
  const std::vector<std::string> expected{"P", "0", "0", "3", "0", "0", "0", "0", "0", "4", "0", "0", "0", "\r", "\n"};
  EXPECT_EQ(station.sends(), expected);
  for (std::size_t i = 1; i < station.sendTimes().size(); ++i) {
    EXPECT_GE(station.sendTimes()[i] - station.sendTimes()[i - 1], microseconds(36'667)) << i;
  }
  EXPECT_EQ(station.takes().size(), 13U) << "the station read the record, not the CR LF";
  ASSERT_EQ(sender.deliver(threeRecords[2]), Delivery::delivered);
  EXPECT_EQ(station.records(), (std::vector<std::string>{"P003000004000", threeRecords[2]}));
}

// The gaps the sender put inside a record, its own hold-ups included; the
// station's own delays and what follows the 13 characters are not in them.
struct GapCase {
  const char* name;
  StationHabits habits;
  microseconds least;
  microseconds most;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class LongestGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(LongestGapTest, IsTheSendersOwnWithinTheRecord) {
  SimulatedStation station(GetParam().habits);
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver("P003000004000\r\n"), Delivery::delivered);
  EXPECT_GE(sender.longestGap(), GetParam().least);
  EXPECT_LE(sender.longestGap(), GetParam().most);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LongestGapTest,
    ::testing::Values(GapCase{"AtThePace", {}, microseconds(36'667), microseconds(40'000)},
                      GapCase{"HeldMidRecord", {.heldAtSend = 5, .heldFor = milliseconds(90)},
                              microseconds(126'667), microseconds(130'000)},
                      GapCase{"HeldBeforeTheLastOfTheRecord", {.heldAtSend = 13, .heldFor = milliseconds(90)},
                              microseconds(126'667), microseconds(130'000)},
                      GapCase{"HeldBeforeTheCrLf", {.heldAtSend = 14, .heldFor = milliseconds(90)},
                              microseconds(36'667), microseconds(40'000)},
                      // The first offer, sent 200 ms in, is cut by the open at
                      // 700 ms: its gap runs to the discard.
                      GapCase{"CutByADiscard", {.firstOpen = milliseconds(700)}, microseconds(500'000),
                              microseconds(510'000)}),
    [](const ::testing::TestParamInfo<GapCase>& param) { return std::string(param.param.name); });

// After a record, the wait for the station's next discard (its close, here),
// seen before the record's delivery returned or after it, then a quiet
// moment.
class AwaitDiscardTest : public ::testing::TestWithParam<HabitCase> {};

TEST_P(AwaitDiscardTest, EndsWellAfterTheOpenThatFollowsTheRecord) {
  SimulatedStation station(GetParam().habits);
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver(threeRecords[0]), Delivery::delivered);
  ASSERT_TRUE(sender.awaitDiscard(milliseconds(20'000)));
  // The station took the record as its last character came.
  const microseconds closed = station.sendTimes().back() + GetParam().habits.lineTime;
  EXPECT_GE(station.now(), closed + milliseconds(200));
  ASSERT_TRUE(sender.sendUnwatched("\xFF"));
  EXPECT_GE(station.sinceDiscard().back(), milliseconds(200));
}

INSTANTIATE_TEST_SUITE_P(Opens, AwaitDiscardTest,
                         ::testing::Values(HabitCase{"AtOnce", {.lineTime = milliseconds(0)}},
                                           HabitCase{"Soon", {}},
                                           HabitCase{"AfterLongLines", {.lineTime = milliseconds(2000)}}),
                         [](const ::testing::TestParamInfo<HabitCase>& param) { return std::string(param.param.name); });

TEST(RecordSender, AwaitDiscardGivesUpOnAStationThatNeverCloses) {
  SimulatedStation station({.lineTime = milliseconds(1'000'000)});
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver(threeRecords[0]), Delivery::delivered);
  EXPECT_FALSE(sender.awaitDiscard(milliseconds(1000)));
}

TEST(RecordSender, CrLfGoesOnWhenTheStationClosesRightAfterTheRecord) {
  // A station that closes 5 ms after the 13th character and opens again
  // 1 ms later: the CR LF still come, at the pace, as from an instrument.
  SimulatedStation station({});
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver("P003000004000\r\n"), Delivery::delivered);
  EXPECT_EQ(station.sends().size(), 15U);
  EXPECT_EQ(station.sends().back(), "\n");
}

TEST(RecordSender, OffersARecordOnlyWellAfterTheStationsLastDiscard) {
  SimulatedStation station({.discardGap = microseconds(30'000), .reopenTime = milliseconds(20)});
  RecordSender sender(station, microseconds(36'667));
  for (const std::string& record : threeRecords) ASSERT_EQ(sender.deliver(record), Delivery::delivered);
  ASSERT_EQ(station.sends().size(), 39U);
  // Beyond the station's quiet line of two characters (73 ms at 300 baud),
  // with room to spare: four characters.
  for (const std::size_t first : {0U, 13U, 26U}) EXPECT_GE(station.sinceDiscard()[first], microseconds(4 * 36'667));

  // On a fast line too, since the station's quiet line is that of its own
  // 300 baud, and it may start it well after its discard.
  SimulatedStation fastStation({.discardGap = microseconds(30'000), .reopenTime = milliseconds(20)});
  RecordSender fastSender(fastStation, microseconds(87));
  for (const std::string& record : threeRecords) ASSERT_EQ(fastSender.deliver(record), Delivery::delivered);
  ASSERT_EQ(fastStation.sends().size(), 39U);
  for (const std::size_t first : {0U, 13U, 26U})
    EXPECT_GE(fastStation.sinceDiscard()[first], milliseconds(73) + milliseconds(100));
}

TEST(RecordSender, CharactersArePacedOneByOne) {
  SimulatedStation station({});
  RecordSender sender(station, microseconds(36'667));
  ASSERT_EQ(sender.deliver(threeRecords[1]), Delivery::delivered);
  EXPECT_EQ(station.takes().size(), 13U);
  // Thirteen characters at 300 baud, and the quiet moment before the first.
  EXPECT_GE(station.now(), microseconds(13 * 36'667));
}

TEST(RecordSender, AShortTextIsDeliveredOnceTakenAndTheNextCompletesTheRead) {
  SimulatedStation station({});
  RecordSender sender(station, microseconds(1000));
  ASSERT_EQ(sender.deliver("P0030"), Delivery::delivered);
  ASSERT_EQ(sender.deliver(threeRecords[1]), Delivery::delivered);
  // The station's read took the short text and 8 characters of the record;
  // the record then came again whole into the next read.
  EXPECT_EQ(station.records(), (std::vector<std::string>{"P0030P0030000", threeRecords[1]}));
  EXPECT_EQ(sender.offersAgain(), 1U);
}

TEST(RecordSender, AStopEndsTheWaitForAStationThatNeverListens) {
  SimulatedStation station({.firstOpen = milliseconds(1'000'000), .stopAt = milliseconds(3000)});
  RecordSender sender(station, microseconds(1000));
  EXPECT_EQ(sender.deliver(threeRecords[0]), Delivery::stopped);
  EXPECT_TRUE(station.records().empty());
  EXPECT_EQ(station.sends().size(), 1U);
  // Looks at the waiting character grow apart up to a tenth of a second:
  // about 30 in the 3 seconds, not thousands.
  EXPECT_LT(station.looks(), 40);
}

TEST(RecordSender, APauseLastsItsTimeThroughTheStationsDiscards) {
  SimulatedStation station({.firstOpen = milliseconds(300)});
  RecordSender sender(station, microseconds(1000));
  ASSERT_TRUE(sender.pause(milliseconds(500)));
  EXPECT_EQ(station.now(), milliseconds(500));
  EXPECT_TRUE(station.sends().empty());
}

TEST(RecordSender, NoiseGoesWhateverTheStationDoes) {
  SimulatedStation station({.firstOpen = milliseconds(1'000'000)});
  RecordSender sender(station, microseconds(1000));
  ASSERT_TRUE(sender.sendUnwatched("abc"));
  EXPECT_EQ(station.sends(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_GE(station.now(), microseconds(3000));
}

}  // namespace
}  // namespace xydist::instrument
