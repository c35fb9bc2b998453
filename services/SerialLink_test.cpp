#include "services/SerialLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/memory/MemoryDataFile.h"
#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemorySerialPort.h"
#include "platform/memory/MemoryWallClock.h"
#include "services/DataRows.h"
#include "services/DropTelling.h"
#include "services/SeriesData.h"
#include "tests/support/DroppedRows.h"
#include "tests/support/FakeLinkServices.h"

namespace xydist {
namespace {

using namespace std::chrono_literals;
using platform::MemorySerialPort;
using platform::ModemLines;
using platform::PortClock;
using platform::ReceivedCharacter;

// 300 baud with no parity, 8 data bits and 2 stop bits makes 11 bits a character, and 11,000,000 /
// 300 in integers gives 36666 us. The zero DSR and CTS times leave no modem line to wait for, so
// an open succeeds without setting any; the last option keeps RTS down.
constexpr std::string_view stationSettings = "com1:300,n,8,2,ds0,cs0,rs";
const CallSite here{"SerialLink_test.cpp", 1};

class SerialLinkTest : public ::testing::Test {
 protected:
  // A read that meets a termination request calls endProgram without closing its port first. The
  // fake services need the table so that the port can still be found closed after such an end.
  SerialLinkTest() { services.attach(links); }

  // The record length only sizes the space allocated with the link. It has no influence on how
  // many characters a later read may ask for.
  void open(std::string_view settings = stationSettings, int linkNumber = 1, std::string_view mode = "R",
            int recordLength = 128) {
    links.openLink(mode, linkNumber, settings, recordLength, here);
  }
  std::string read(int count, int linkNumber = 1) { return links.readLink(linkNumber, count, here); }

  // The number of the error the call raises, or nothing.
  static std::optional<std::uint16_t> errorOf(const std::function<void()>& call) {
    // Only a RaisedError becomes a number. An exception of another kind passes through, so tests
    // that expect ProgramEnd use EXPECT_THROW directly.
    try {
      call();
    } catch (const RaisedError& error) {
      return error.number;
    }
    return std::nullopt;
  }

  const SerialLink& link1() const { return links.serialLink(SerialPortId::com1); }

  MemorySerialPort com1;
  MemorySerialPort com2;
  FakeLinkServices services;
  // Declared last because it holds references to the services and both ports: it is built after
  // them and destroyed before them. The destructor of a SerialLink closes its port, which must
  // still exist then.
  LinkTable links{services, com1, com2};
};

TEST_F(SerialLinkTest, RecordInBurstsIsReadWhenItsLastCharacterArrives) {
  open();
  // Bursts a USB adapter's latency timer apart, well within the quiet time.
  com1.at(1ms, [&] { com1.arrive("+0012"); });
  com1.at(17ms, [&] { com1.arrive("3"); });
  com1.at(33ms, [&] { com1.arrive("-0056"); });
  com1.at(49ms, [&] { com1.arrive("78"); });
  EXPECT_EQ(read(13), "+00123-005678");
}

TEST_F(SerialLinkTest, EveryCharacterKeepsItsEightBitsAndHasNoMeaning) {
  open();
  const std::string all = [] {
    std::string s;
    // Every byte value is sent, so zero, CR, LF and the control codes must pass as plain data. 256
    // is also exactly the ring's size: one character more before the read would be an overflow.
    for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
  }();
  com1.arrive(all);
  EXPECT_EQ(read(256), all);
}

TEST_F(SerialLinkTest, FewerDataBitsCutEveryCharacter) {
  open("COM1:,N,7,,RS,DS0");
  com1.arrive("\xC1\x7F\x80");
  // With 7 data bits the mask is 0x7F: 0xC1 becomes 0x41 and 0x80 becomes 0. The explicit length
  // keeps that zero in the expected string. With 5 data bits the mask is 0x1F.
  EXPECT_EQ(read(3), std::string("\x41\x7F\x00", 3));
  open("COM2:,N,5,,RS,DS0", 2);
  com2.arrive("\xFF");
  EXPECT_EQ(read(1, 2), "\x1F");
}

TEST_F(SerialLinkTest, RecordsFollowOneAnotherAcrossTheRingsEnd) {
  open();
  for (int record = 0; record < 40; ++record) {
    const std::string text = "record" + std::to_string(1000000 + record);
    com1.at(100ms, [this, text] { com1.arrive(text); });
    ASSERT_EQ(read(13), text) << record;
  }
}

TEST_F(SerialLinkTest, CharactersAfterTheRecordAreLostAtTheClose) {
  open();
  com1.arrive("+00123-00456\x31\r\n");
  EXPECT_EQ(read(13), "+00123-004561");
  // The CR LF are the record's terminator: neither held nor told.
  EXPECT_EQ(link1().held(), 0U);
  links.closeLinks();
  open();
  com1.arrive("+00777-00888\x32\r\n");
  EXPECT_EQ(read(13), "+00777-008882");
}

TEST_F(SerialLinkTest, CharactersSentWhileClosedAreNeverReceived) {
  com1.arrive("before the first open");
  open();
  com1.arrive("A");
  EXPECT_EQ(read(1), "A");
  links.closeLinks();
  com1.arrive("between close and open");
  open();
  // B is queued on a wait, which the read reaches only when nothing is held. A leftover from the
  // closed time would be returned in its place.
  com1.onWait([&] { com1.arrive("B"); });
  EXPECT_EQ(read(1), "B");
}

TEST_F(SerialLinkTest, FullBufferKeeps256AndDropsTheRest) {
  open();
  com1.arrive(std::string(256, 'x'));
  EXPECT_EQ(read(256), std::string(256, 'x'));

  // A record longer than the ring, all of it taken at once: the 257th
  // character finds the ring full.
  com1.at(100ms, [&] { com1.arrive(std::string(256, 'y') + "z"); });
  EXPECT_EQ(errorOf([&] { read(300); }), 69);
  EXPECT_EQ(link1().held(), 256U);
  EXPECT_EQ(errorOf([&] { read(13); }), 69);
  EXPECT_EQ(errorOf([&] { read(1); }), 69);
  EXPECT_EQ(read(0), "");
  // A later error replaces the earlier one.
  com1.arriveOverrun();
  EXPECT_EQ(errorOf([&] { read(1); }), 57);
  links.closeLinks();

  open();
  com1.arrive("fresh");
  EXPECT_EQ(read(5), "fresh");
}

TEST_F(SerialLinkTest, FailedReadLosesWhatItHadTaken) {
  open();
  com1.arrive("123456");
  com1.at(10ms, [&] { com1.arrive(ReceivedCharacter{.code = 0, .breakSignal = true}); });
  EXPECT_EQ(errorOf([&] { read(13); }), 57);
  EXPECT_EQ(link1().held(), 1U);  // only the break's character
  EXPECT_EQ(errorOf([&] { read(13); }), 57);
  links.closeLinks();
  open();
  com1.arrive("7890123456789");
  EXPECT_EQ(read(13), "7890123456789");
}

// What arrives on the line, in order.
struct LineEvent {
  // The kind decides which member counts: text for characters, character for marked, and neither
  // for an overrun or a hang-up.
  enum Kind { characters, marked, overrun, hangUp } kind;
  std::string text = {};
  ReceivedCharacter character = {};
};

struct LineErrorCase {
  const char* name;
  std::string_view settings;
  std::vector<LineEvent> events;
  std::optional<std::uint16_t> error;  // of the read that follows
  int count = 1;                       // of that read
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages, where it would otherwise print the bytes of the struct. The other case types below do
// the same.
void PrintTo(const LineErrorCase& c, std::ostream* os) { *os << c.name; }

class LineErrors : public SerialLinkTest, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrors, BecomeThePendingError) {
  open(GetParam().settings);
  for (const auto& event : GetParam().events) {
    switch (event.kind) {
      case LineEvent::characters: com1.arrive(event.text); break;
      case LineEvent::marked: com1.arrive(event.character); break;
      case LineEvent::overrun: com1.arriveOverrun(); break;
      case LineEvent::hangUp: com1.hangUp(); break;
    }
  }
  EXPECT_EQ(errorOf([&] { read(GetParam().count); }), GetParam().error);
  EXPECT_EQ(link1().pendingError(), GetParam().error.value_or(0));
}

const LineEvent breakSignal{LineEvent::marked, {}, {.code = 0, .breakSignal = true}};
const LineEvent framingError{LineEvent::marked, {}, {.code = 'A', .framingError = true}};
const LineEvent parityError{LineEvent::marked, {}, {.code = 'A', .parityError = true}};
// Both flags are set to show that a parity error decides alone: when parity is not reported the
// framing error beside it is passed over too, and the character is read normally.
const LineEvent parityAndFraming{LineEvent::marked, {}, {.code = 'A', .framingError = true, .parityError = true}};
const LineEvent overrun{LineEvent::overrun};
const LineEvent hangUp{LineEvent::hangUp};
LineEvent text(std::string s) { return {LineEvent::characters, std::move(s)}; }

constexpr std::string_view evenParity = "COM1:300,E,7,1,RS,DS0";
constexpr std::string_view evenParityReported = "COM1:300,E,7,1,RS,DS0,PE";

INSTANTIATE_TEST_SUITE_P(
    Receiving, LineErrors,
    ::testing::Values(LineErrorCase{"Break", stationSettings, {text("12"), breakSignal, text("3")}, 57},
                    LineErrorCase{"FramingError", stationSettings, {framingError}, 57},
                    LineErrorCase{"Overrun", stationSettings, {overrun, text("1")}, 57},
                    LineErrorCase{"HangUp", stationSettings, {text("1"), hangUp}, 57},
                    LineErrorCase{"ParityErrorNotReported", evenParity, {parityError}, std::nullopt},
                    LineErrorCase{"ParityErrorReported", evenParityReported, {parityError}, 57},
                    LineErrorCase{"FramingWithParityErrorNotReported", evenParity, {parityAndFraming}, std::nullopt},
                    LineErrorCase{"FramingWithParityErrorReported", evenParityReported, {parityAndFraming}, 57},
                    LineErrorCase{"OverflowReplacesBreak", stationSettings, {breakSignal, text(std::string(256, 'x'))}, 69, 300},
                    LineErrorCase{"BreakIntoFullBufferIsOverflow", stationSettings, {text(std::string(256, 'x')), breakSignal}, 69, 300},
                    LineErrorCase{"HangUpReplacesOverflow", stationSettings, {text(std::string(257, 'x')), hangUp}, 57, 300},
                    LineErrorCase{"BreakInWhatIsDropped", stationSettings, {text("1234"), breakSignal}, 57}),
    [](const ::testing::TestParamInfo<LineErrorCase>& param) { return param.param.name; });

TEST_F(SerialLinkTest, OpenOfAnOpenPortChangesNothing) {
  open();
  com1.arrive("abc");
  // The table tests whether the port's link is open before it calls prepare, so a refused open
  // touches neither the control lines nor the settings nor the characters waiting. The second
  // attempt, under another link number, fails for the same reason.
  EXPECT_EQ(errorOf([&] { open(); }), 55);
  EXPECT_EQ(errorOf([&] { open("COM1:,,,,DS0,CS0", 2); }), 55);
  EXPECT_TRUE(com1.dtr());
  EXPECT_FALSE(com1.rts());
  EXPECT_EQ(com1.opens(), 1);
  EXPECT_TRUE(link1().settings().rtsOff);
  EXPECT_EQ(read(3), "abc");

  com1.arrive(breakSignal.character);
  // The refused open between the two reads must not clear the pending error either, as a reset
  // would.
  EXPECT_EQ(errorOf([&] { read(1); }), 57);
  EXPECT_EQ(errorOf([&] { open(); }), 55);
  EXPECT_EQ(errorOf([&] { read(1); }), 57);
}

TEST_F(SerialLinkTest, OpenOfAnOpenLinkNumberResetsTheOtherPort) {
  open();
  com1.arrive("abc");
  // COM2's own link is closed, so prepare runs to its end and raises DTR before the table finds
  // link number 1 in use. The port then has to be closed again, while COM1, which owns the number,
  // keeps its characters.
  EXPECT_EQ(errorOf([&] { open("COM2:,,,,DS0,CS0", 1); }), 55);
  EXPECT_FALSE(com2.isOpen());
  EXPECT_FALSE(com2.dtr());
  EXPECT_FALSE(com2.rts());
  EXPECT_FALSE(links.serialLink(SerialPortId::com2).isOpen());
  EXPECT_TRUE(com1.dtr());
  EXPECT_EQ(read(3), "abc");
}

TEST_F(SerialLinkTest, AbsentPortFailsEveryOpen) {
  com1.setPresent(false);
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(errorOf([&] { open(); }), 68);
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(link1().isOpen());
  // A failed open leaves no entry under the link number: a read finds nothing there and raises 54,
  // and the number can be given to the other port right after.
  EXPECT_EQ(errorOf([&] { read(1); }), 54);
  open("COM2:,,,,DS0,CS0", 1);
  EXPECT_TRUE(com2.dtr());
}

TEST_F(SerialLinkTest, PresentPortIsOpenedWithoutWatching) {
  open();
  EXPECT_EQ(com1.openAttempts(), 1);
  EXPECT_EQ(com1.watchStarts(), 0);
  EXPECT_EQ(com1.deviceWaits(), 0);
  EXPECT_EQ(com1.ticks(), 0);
}

TEST_F(SerialLinkTest, AbsentPortIsRecognisedAfterEighteenTicks) {
  com1.setPresent(false);
  EXPECT_EQ(errorOf([&] { open(); }), 68);
  EXPECT_EQ(com1.ticks(), SerialLink::absentTicks);
  EXPECT_EQ(SerialLink::absentTicks, 18);
  // Tried at the start and after every tick.
  EXPECT_EQ(com1.openAttempts(), 1 + SerialLink::absentTicks);
  EXPECT_EQ(com1.watchStarts(), 1);
  EXPECT_FALSE(com1.watching());
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(link1().isOpen());
}

// How an absent device comes back, or does not, while the open watches it.
struct ReturnCase {
  const char* name;
  std::function<void(MemorySerialPort& com1)> script;
  std::optional<std::uint16_t> error;
  // Ticks as the port counts them. A tick on which a break is requested is included here, although
  // the open's own count does not advance for it.
  int ticks;
  // One attempt before the watching starts, then one after each tick or device change. A break
  // returns before the next attempt.
  int openAttempts;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class AbsentDevice : public SerialLinkTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(AbsentDevice, IsTakenTheMomentItCanBeOpened) {
  com1.setPresent(false);
  GetParam().script(com1);
  EXPECT_EQ(errorOf([&] { open(); }), GetParam().error);
  EXPECT_EQ(com1.ticks(), GetParam().ticks);
  EXPECT_EQ(com1.openAttempts(), GetParam().openAttempts);
  EXPECT_EQ(link1().isOpen(), !GetParam().error.has_value());
  EXPECT_EQ(com1.dtr(), !GetParam().error.has_value());
  EXPECT_FALSE(com1.watching());
}

// Ticks are numbered from 1. The device is back before the open tries again after that tick, so
// even a return at tick 18 is in time: the attempt comes before the loop checks its limit.
void presentAtTick(MemorySerialPort& com1, int at) {
  com1.onTick([&com1, at](int tick) {
    if (tick == at) com1.setPresent(true);
  });
}
void noWait(MemorySerialPort&) {}

INSTANTIATE_TEST_SUITE_P(
    Link, AbsentDevice,
    ::testing::Values(
        ReturnCase{"PresentAtTheFirstTick", [](MemorySerialPort& c) { presentAtTick(c, 1); }, std::nullopt, 1, 2},
        ReturnCase{"PresentAtTheLastTick", [](MemorySerialPort& c) { presentAtTick(c, 18); }, std::nullopt, 18, 19},
        ReturnCase{"NeverPresent", noWait, 68, 18, 19},
        ReturnCase{"MadeBetweenTwoTicks",
                   [](MemorySerialPort& c) {
                     // The two empty handlers let their waits end as ordinary ticks. The third
                     // wait ends as a device change, which leaves the tick count at 2 and brings
                     // the attempts to 1 + 2 + 1 = 4.
                     c.onDeviceWait([] {});
                     c.onDeviceWait([] {});
                     c.onDeviceWait([&c] {
                       c.setPresent(true);
                       c.changeDevicePath();
                     });
                   },
                   std::nullopt, 2, 4},
        // A change that leaves the device unusable takes no tick from the second.
        ReturnCase{"ChangedButStillAbsent",
                   [](MemorySerialPort& c) {
                     // Two changes each cost an attempt but no tick, so the full 18 ticks still
                     // follow: 1 + 2 + 18 = 21 attempts.
                     c.onDeviceWait([&c] { c.changeDevicePath(); });
                     c.onDeviceWait([&c] { c.changeDevicePath(); });
                   },
                   68, 18, 21},
        ReturnCase{"BreakAtTheThirdTick",
                   [](MemorySerialPort& c) {
                     // Attempts are made at the start and after ticks 1 and 2. The third wait
                     // reports the break instead of a tick, and the open gives up with 3 attempts
                     // made.
                     c.onTick([&c](int tick) {
                       if (tick == 3) c.requestBreak();
                     });
                   },
                   68, 3, 3},
        ReturnCase{"BreakBeforeTheOpen", [](MemorySerialPort& c) { c.requestBreak(); }, 68, 0, 1},
        // A break ends the wait even when the device came back with it.
        ReturnCase{"BreakWithTheDeviceBack",
                   [](MemorySerialPort& c) {
                     c.onDeviceWait([&c] {
                       c.setPresent(true);
                       c.requestBreak();
                     });
                   },
                   68, 0, 1}),
    [](const ::testing::TestParamInfo<ReturnCase>& param) { return param.param.name; });

TEST_F(SerialLinkTest, TerminationWhileAnAbsentDeviceIsWatchedEndsTheProgram) {
  com1.setPresent(false);
  com1.onTick([&](int tick) {
    if (tick == 4) com1.requestTermination();
  });
  // The exception thrown at the fourth tick leaves openPort through the guard that watches the
  // device, and its destructor stops the watching. Attempts were made at the start and after three
  // ticks. The port was never open, so there is nothing to close.
  EXPECT_THROW(open(), ProgramEnd);
  EXPECT_EQ(services.endings(), 1);
  EXPECT_EQ(com1.openAttempts(), 4);
  EXPECT_FALSE(com1.watching());
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(link1().isOpen());
}

struct OpenCase {
  const char* name;
  std::string_view mode;
  std::string_view settings;
  int recordLength;
  // Runs before the open under test to put the ports and the table into the state the case needs.
  // It may be null.
  std::function<void(MemorySerialPort& com1, LinkTable& links)> before;
  std::optional<std::uint16_t> error;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenSteps : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSteps, FirstFailingStepDecides) {
  const OpenCase& c = GetParam();
  if (c.before) c.before(com1, links);
  // Taken after the preparation: it separates a port that already carries link 7, which a refused
  // open must leave alone, from one that the open under test would have opened itself.
  const bool wasOpen = com1.isOpen();
  EXPECT_EQ(errorOf([&] { links.openLink(c.mode, 1, c.settings, c.recordLength, here); }), c.error);
  if (wasOpen) {
    // A port that carried a link keeps it unchanged.
    EXPECT_TRUE(com1.dtr());
    EXPECT_EQ(com1.opens(), 1);
  } else {
    // A port reset by a failed open is closed with its outputs off.
    EXPECT_EQ(com1.isOpen(), !c.error.has_value());
    EXPECT_EQ(com1.dtr(), !c.error.has_value());
    EXPECT_EQ(link1().isOpen(), !c.error.has_value());
  }
}

void absent(MemorySerialPort& com1, LinkTable&) { com1.setPresent(false); }
void com1OpenAndAbsent(MemorySerialPort& com1, LinkTable& links) {
  // Link 7 keeps COM1 busy while the cases open link 1, so a 55 here can come only from the port
  // and not from the link number.
  links.openLink("R", 7, "COM1:,,,,DS0,CS0", 0, here);
  com1.setPresent(false);
}
void link1OnCom2(MemorySerialPort&, LinkTable& links) { links.openLink("R", 1, "COM2:,,,,DS0,CS0", 0, here); }

INSTANTIATE_TEST_SUITE_P(
    Link, OpenSteps,
    ::testing::Values(
        OpenCase{"Station", "R", stationSettings, 128, nullptr, std::nullopt},
        OpenCase{"EveryModeLetter", "aBiOr", stationSettings, 0, nullptr, std::nullopt},
        OpenCase{"LongestRecord", "O", stationSettings, 32735, nullptr, std::nullopt},
        OpenCase{"EmptyMode", "", "", -1, com1OpenAndAbsent, 54},
        OpenCase{"ModeLetterX", "X", "COM1:999", -1, absent, 54},
        OpenCase{"ModeBlankR", " R", stationSettings, 128, nullptr, 54},
        OpenCase{"EmptySettings", "R", "", -1, com1OpenAndAbsent, 64},
        OpenCase{"PortOpenBeforeAbsentOrBadText", "R", "COM1:999", -1, com1OpenAndAbsent, 55},
        OpenCase{"AbsentBeforeBadText", "R", "COM1:999", -1, absent, 68},
        OpenCase{"Keyboard", "R", "KYBD:", 128, nullptr, 68},
        OpenCase{"Screen", "R", "SCRN:", 128, nullptr, 68},
        OpenCase{"Null", "R", "NULL:", 128, nullptr, 68},
        OpenCase{"Printer", "R", "LPT1:", 128, nullptr, 68},
        OpenCase{"DiskFile", "R", "COM1", 128, nullptr, 68},
        OpenCase{"BadTextBeforeLines", "R", "COM1:300,N,8,2,CS1000,XY", -1, nullptr, 64},
        OpenCase{"LinesBeforeLinkNumber", "R", "COM1:", -1, link1OnCom2, 24},
        OpenCase{"LinkNumberBeforeRecordLength", "R", stationSettings, -1, link1OnCom2, 55},
        OpenCase{"NegativeRecordLength", "R", stationSettings, -1, nullptr, 5},
        OpenCase{"RecordLengthTooLong", "R", stationSettings, 32736, nullptr, 5}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return param.param.name; });

struct LineWaitCase {
  const char* name;
  std::string_view settings;
  // Follows from the longest of the three line times as (time / 50) | 1, which is always odd and
  // at least 1.
  int tests;
};

void PrintTo(const LineWaitCase& c, std::ostream* os) { *os << c.name; }

class ModemLineWait : public SerialLinkTest, public ::testing::WithParamInterface<LineWaitCase> {};

TEST_P(ModemLineWait, TestsTheLinesOneTickApartBeforeFailing) {
  EXPECT_EQ(errorOf([&] { open(GetParam().settings); }), 24);
  EXPECT_EQ(com1.modemTests(), GetParam().tests);
  // Each failed test is followed by a tick, the last one included, so both counts are equal when
  // the open gives up.
  EXPECT_EQ(com1.ticks(), GetParam().tests);
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
}

// 100 / 50 is 2, made odd it is 3; 49 gives 0 and so 1; 200 gives 4 and so 5; 150 is 3 already;
// 65535 gives 1310 and so 1311. In the last case the 100 of CTS outweighs the 1 of DCD.
INSTANTIATE_TEST_SUITE_P(Link, ModemLineWait,
                         ::testing::Values(LineWaitCase{"CtsAndDsrByDefault", "COM1:", 21},
                                           LineWaitCase{"Cts100", "COM1:,,,,CS100,DS0", 3},
                                           LineWaitCase{"Cts49", "COM1:,,,,CS49,DS0", 1},
                                           LineWaitCase{"Dsr200", "COM1:,,,,RS,DS200", 5},
                                           LineWaitCase{"Dsr150", "COM1:,,,,RS,DS150", 3},
                                           LineWaitCase{"Dcd65535", "COM1:,,,,CS0,DS0,CD65535", 1311},
                                           LineWaitCase{"LongestTimeCounts", "COM1:,,,,CS100,DS0,CD1", 3}),
                         [](const ::testing::TestParamInfo<LineWaitCase>& param) { return param.param.name; });

TEST_F(SerialLinkTest, RequiredLinesMustBeUpTogether) {
  // DSR comes up at the third tick, CTS at the fifth: the sixth test finds both.
  com1.onTick([&](int tick) {
    // The lines change only on ticks and the first test comes before the first tick, so test
    // number n sees the state after n - 1 ticks.
    com1.setModemLines({.cts = tick >= 5, .dsr = tick >= 3, .dcd = false});
  });
  open("COM1:");
  EXPECT_EQ(com1.modemTests(), 6);
  EXPECT_EQ(com1.ticks(), 5);
  EXPECT_TRUE(com1.dtr());
  EXPECT_TRUE(com1.rts());
}

TEST_F(SerialLinkTest, LinesThatAreNotRequiredAreNotAwaited) {
  com1.setModemLines({.cts = false, .dsr = false, .dcd = true});
  // 500 would allow 11 tests, but the first one finds DCD up. CTS and DSR are down throughout and
  // have zero times, so they must not hold up the open.
  open("COM1:,,,,CS0,DS0,CD500");
  EXPECT_EQ(com1.modemTests(), 1);
  EXPECT_EQ(com1.ticks(), 0);
}

TEST_F(SerialLinkTest, TerminationDuringTheLineWaitEndsTheProgram) {
  com1.onTick([&](int tick) {
    if (tick == 2) com1.requestTermination();
  });
  // Here the link is prepared but not yet entered in the table, so a close of the table's open
  // links would pass it over. requiredLinesUp therefore closes the port itself before it ends the
  // program.
  EXPECT_THROW(open("COM1:"), ProgramEnd);
  EXPECT_EQ(services.endings(), 1);
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(com1.dtr());
}

struct ControlLineCase {
  const char* name;
  std::string_view settings;
  bool rts;
};

void PrintTo(const ControlLineCase& c, std::ostream* os) { *os << c.name; }

class ControlLines : public SerialLinkTest, public ::testing::WithParamInterface<ControlLineCase> {};

TEST_P(ControlLines, AreUpOnlyWhileOpen) {
  // All three lines are up so that the cases which require CTS or DSR get past the line wait, and
  // only the outputs differ.
  com1.setModemLines({.cts = true, .dsr = true, .dcd = true});
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
  open(GetParam().settings);
  EXPECT_TRUE(com1.dtr());
  EXPECT_EQ(com1.rts(), GetParam().rts);
  links.closeLinks();
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(com1.rts());
  EXPECT_FALSE(com1.isOpen());
}

// Once RTS is switched off it stays off, whether the CTS option comes before or after it.
INSTANTIATE_TEST_SUITE_P(Link, ControlLines,
                         ::testing::Values(ControlLineCase{"Station", stationSettings, false},
                                           ControlLineCase{"Defaults", "COM1:", true},
                                           ControlLineCase{"CtsRequired", "COM1:,,,,CS1,DS0", true},
                                           ControlLineCase{"CtsAfterRtsOff", "COM1:,,,,RS,CS1", false},
                                           ControlLineCase{"RtsOffAfterCts", "COM1:,,,,CS1,RS", false}),
                         [](const ::testing::TestParamInfo<ControlLineCase>& param) { return param.param.name; });

TEST_F(SerialLinkTest, PortIsProgrammedWithTheSettings) {
  open();
  EXPECT_EQ(com1.lineSettings().speed, 300);
  EXPECT_EQ(com1.lineSettings().parity, platform::Parity::none);
  EXPECT_EQ(com1.lineSettings().dataBits, 8);
  EXPECT_EQ(com1.lineSettings().stopBits, 2);
  // The empty field after the data bits leaves the stop bits to the settings parser, which gives 1
  // here.
  open("COM2:110,O,7,,CS0,DS0", 2);
  EXPECT_EQ(com2.lineSettings().speed, 110);
  EXPECT_EQ(com2.lineSettings().parity, platform::Parity::odd);
  EXPECT_EQ(com2.lineSettings().dataBits, 7);
  EXPECT_EQ(com2.lineSettings().stopBits, 1);
}

TEST_F(SerialLinkTest, ReadOfALinkThatIsNotOpenOrWithANegativeCount) {
  EXPECT_EQ(errorOf([&] { read(13); }), 54);
  open();
  // The link number is looked up before the count is checked, so an unknown number gives 54
  // whatever the count, even 0, and the 5 for a negative count needs an open link.
  EXPECT_EQ(errorOf([&] { read(13, 2); }), 54);
  EXPECT_EQ(errorOf([&] { read(-1); }), 5);
  EXPECT_EQ(read(0), "");
  links.closeLinks();
  EXPECT_EQ(errorOf([&] { read(0); }), 54);
}

TEST_F(SerialLinkTest, ErrorsNameTheCallersSite) {
  const CallSite site{"SeriesDriver.cpp", 42};
  try {
    links.readLink(1, 13, site);
    FAIL() << "no error raised";
  } catch (const RaisedError& error) {
    // The site passed to readLink must reach raiseError unchanged, so that the error points at the
    // caller and not at the link's own code.
    EXPECT_EQ(error.position, site.position());
  }
}

TEST_F(SerialLinkTest, TerminationWhileAReadWaitsEndsTheProgram) {
  open();
  com1.arrive("12345");
  com1.onWait([&] { com1.requestTermination(); });
  // The five digits are lost with the exception. The read path does not close the port itself, so
  // the closed state checked below depends on the end of the program closing the table's links.
  EXPECT_THROW(read(13), ProgramEnd);
  EXPECT_EQ(services.endings(), 1);
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(com1.dtr());
  EXPECT_FALSE(link1().isOpen());
}

TEST_F(SerialLinkTest, ClosingWithNothingOpenDoesNothing) {
  links.closeLinks();
  EXPECT_EQ(com1.opens(), 0);
  open();
  // The numbers swap ports in the reopening below: 1 goes from COM1 to COM2 and 3 the other way.
  // That works only if the close has removed both entries from the table.
  open("COM2:,,,,CS0,DS0", 3);
  links.closeLinks();
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(com2.isOpen());
  // Both link numbers are free again.
  open("COM2:,,,,CS0,DS0", 1);
  open(stationSettings, 3);
}

// ---------------------------------------------------------------------------
// The close and the open between points, at the real pace of the station's
// line: 300 baud, 11 bits a character, 36.7 ms; quiet after 73.3 ms; a drop
// lasts at most 17 characters and the quiet time, 696.7 ms.

struct LineTimesCase {
  const char* name;
  std::string_view settings;
  PortClock::duration character;
  PortClock::duration quiet;
};

void PrintTo(const LineTimesCase& c, std::ostream* os) { *os << c.name; }

class QuietLine : public SerialLinkTest, public ::testing::WithParamInterface<LineTimesCase> {};

// The expected values are whole microseconds because the division truncates. At 1200 baud 10 bits
// take 8333 us, and twice that is 16.7 ms, so the floor of 40 ms applies; at 75 baud two
// characters take 266666 us and the floor plays no part.
TEST_P(QuietLine, IsTwoCharacterTimesAndNeverLessThan40Milliseconds) {
  open(GetParam().settings);
  const SerialLink::LineTimes times = SerialLink::lineTimes(link1().settings());
  EXPECT_EQ(times.character, GetParam().character);
  EXPECT_EQ(times.quiet, GetParam().quiet);
  EXPECT_EQ(times.longestDrop, 17 * GetParam().character + GetParam().quiet);
}

INSTANTIATE_TEST_SUITE_P(
    Link, QuietLine,
    ::testing::Values(LineTimesCase{"Station", stationSettings, 36666us, 73332us},
                      LineTimesCase{"SevenEvenOneAt75", "COM1:75,E,7,,RS,DS0", 133333us, 266666us},
                      LineTimesCase{"SevenEvenOneAt1200", "COM1:1200,E,7,1,RS,DS0", 8333us, 40ms},
                      LineTimesCase{"EightNoneOneAt9600", "COM1:9600,N,8,1,RS,DS0", 1041us, 40ms},
                      LineTimesCase{"FiveNoneTwoAt600", "COM1:600,N,5,2,RS,DS0", 13333us, 40ms}),
    [](const ::testing::TestParamInfo<LineTimesCase>& param) { return param.param.name; });

// Must agree to the microsecond with what lineTimes yields for the station's settings, as the
// tests below compare elapsed times for equality.
constexpr PortClock::duration character = 36666us;
constexpr PortClock::duration quiet = 73332us;

const std::string first = "P000000000000";
const std::string second = "P003000004000";
const std::string third = "P003000000000";

// What the instrument does around one close and open between two points:
// the first record is sent at the line's pace from the start; `line`
// schedules the rest. The point's lines take `printing` after the first
// record's last character, the link is closed for `closed` between the
// close and the open (the count dialogue), and the read after the open
// gives `next` or fails with `error`.
struct BetweenPointsCase {
  const char* name;
  std::function<void(MemorySerialPort& com1)> line;
  PortClock::duration printing;
  PortClock::duration closed;
  // Whether the close is expected to have found the line quiet. If not, the open after it drops
  // even when no time has passed in between.
  bool closedQuiet;
  std::string next;
  std::optional<std::uint16_t> error = std::nullopt;
};

void PrintTo(const BetweenPointsCase& c, std::ostream* os) { *os << c.name; }

class BetweenPoints : public SerialLinkTest, public ::testing::WithParamInterface<BetweenPointsCase> {};

TEST_P(BetweenPoints, NoRecordIsTorn) {
  const BetweenPointsCase& c = GetParam();
  open();
  // Scheduled after the first open, which itself takes the quiet time, so the times in a case
  // count from an open link.
  c.line(com1);
  EXPECT_EQ(read(13), first);
  com1.advance(c.printing);
  links.closeLinks();
  EXPECT_EQ(link1().closedQuiet(), c.closedQuiet);
  com1.advance(c.closed);
  open();
  if (c.error) {
    EXPECT_EQ(errorOf([&] { read(13); }), c.error);
  } else {
    EXPECT_EQ(read(13), c.next);
  }
}

// `text` at the line's pace, its first character `after` from now.
void sendAt(MemorySerialPort& com1, PortClock::duration after, std::string text) {
  // sendPaced delivers its first character one character time after it is called, so the call is
  // scheduled that much earlier.
  com1.at(after - character, [&com1, text] { com1.sendPaced(text, character); });
}

const auto recordTime = 13 * character;
// With the point's lines written at once, the close ends the quiet time
// after the first record; the count dialogue then keeps the link closed.
const auto closedQuietly = recordTime + quiet;
constexpr PortClock::duration countDialogue = 2s;
const auto reopened = closedQuietly + countDialogue;

INSTANTIATE_TEST_SUITE_P(
    Link, BetweenPoints,
    ::testing::Values(
        // The CR LF come after the record has been read and its lines
        // written: the close takes them, the next record is read whole.
        BetweenPointsCase{"CrLfAfterEveryRecord",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first + "\r\n", character);
                            sendAt(c, 1500ms, second + "\r\n");
                          },
                          1ms, 0ms, true, second},
        // A record begun while the printer took the last point's line is
        // dropped whole; the operator takes the point again.
        BetweenPointsCase{"RecordBegunWhilePrinting",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first, character);
                            sendAt(c, recordTime + 100ms, second);
                            sendAt(c, 3s, third);
                          },
                          300ms, 0ms, true, third},
        BetweenPointsCase{"RecordRightBehindTheLast",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first + second, character);
                            sendAt(c, 3s, third);
                          },
                          1ms, 0ms, true, third},
        // A record begun just after the quiet line behind the last one
        // is dropped whole at the close.
        BetweenPointsCase{"RecordJustAfterTheQuietLine",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first, character);
                            sendAt(c, recordTime + quiet + 10ms, second);
                            sendAt(c, 3s, third);
                          },
                          100ms, 0ms, true, third},
        // A record that is still coming when the printing ends is dropped
        // with its CR LF, however little of it had come.
        BetweenPointsCase{"RecordBegunAsThePrintingEnds",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first + "\r\n", character);
                            sendAt(c, recordTime + 2 * character + 400ms, second + "\r\n");
                            sendAt(c, 3s, third + "\r\n");
                          },
                          400ms, 0ms, true, third},
        // Characters that came while the link was closed wait in the device
        // (a pseudo-terminal): the open discards them and drops the rest of
        // that record.
        BetweenPointsCase{"RecordBegunWhileClosed",
                          [](MemorySerialPort& c) {
                            c.keepWhileClosed(true);
                            c.sendPaced(first, character);
                            sendAt(c, recordTime + 100ms, second + "\r\n");
                            sendAt(c, 3s, third + "\r\n");
                          },
                          1ms, 250ms, true, third},
        BetweenPointsCase{"BreakWhileTheOpenDrops",
                          [](MemorySerialPort& c) {
                            c.keepWhileClosed(true);
                            c.sendPaced(first, character);
                            sendAt(c, recordTime + 100ms, second);
                            c.at(recordTime + 300ms, [&c] { c.arrive(ReceivedCharacter{.breakSignal = true}); });
                            sendAt(c, 3s, third);
                          },
                          1ms, 150ms, true, "", 57},
        BetweenPointsCase{"FramingErrorWhileTheOpenDrops",
                          [](MemorySerialPort& c) {
                            c.keepWhileClosed(true);
                            c.sendPaced(first, character);
                            sendAt(c, recordTime + 100ms, second);
                            c.at(recordTime + 300ms,
                                 [&c] { c.arrive(ReceivedCharacter{.code = 'A', .framingError = true}); });
                            sendAt(c, 3s, third);
                          },
                          1ms, 150ms, true, "", 57},
        // What the open drops is neither the record nor the ring's 256.
        BetweenPointsCase{"BurstWhileTheOpenDrops",
                          [](MemorySerialPort& c) {
                            c.keepWhileClosed(true);
                            c.sendPaced(first, character);
                            c.at(recordTime + 100ms, [&c] { c.arrive(std::string(300, 'x')); });
                            c.at(recordTime + 120ms, [&c] { c.arrive(std::string(300, 'y')); });
                            sendAt(c, 3s, third);
                          },
                          1ms, 110ms, true, third},
        // A line that is never quiet: the close gives up after the longest
        // drop, and so does the next open; the read then says so, with
        // nothing taken from the middle of what the line sends.
        BetweenPointsCase{"LineNeverQuiet",
                          [](MemorySerialPort& c) { c.sendPaced(first + std::string(80, 'x'), character); },
                          1ms, 0ms, false, "", 57},
        // 25 characters after the record: the close gives up after 19 of
        // them, the open drops the rest; the close's bound is the 57.
        BetweenPointsCase{"LineQuietOnlyAfterTheCloseGaveUp",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first + std::string(25, 'x'), character);
                            sendAt(c, 4s, third);
                          },
                          1ms, 0ms, false, "", 57},
        // A UART receives nothing while its port is closed: the start of a
        // record sent during the count dialogue is lost, and the open's
        // discard finds nothing. The line is not known to be quiet after
        // such a time, so the rest of that record is dropped.
        BetweenPointsCase{"RecordUnderWayAtAnOpenAfterTheCountDialogue",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first, character);
                            sendAt(c, reopened - 4 * character, second + "\r\n");
                            sendAt(c, reopened + 2s, third + "\r\n");
                          },
                          1ms, countDialogue, true, third},
        BetweenPointsCase{"RecordArrivingDuringTheOpensDrop",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first, character);
                            sendAt(c, reopened + quiet - 1ms, second);
                            sendAt(c, reopened + 2s, third);
                          },
                          1ms, countDialogue, true, third},
        // The drop after such an open ends once the line has been quiet
        // for the quiet time; a record begun then is taken whole.
        BetweenPointsCase{"RecordBegunAfterTheOpensDrop",
                          [](MemorySerialPort& c) {
                            c.sendPaced(first, character);
                            sendAt(c, reopened + quiet + character, second);
                          },
                          1ms, countDialogue, true, second}),
    [](const ::testing::TestParamInfo<BetweenPointsCase>& param) { return param.param.name; });

// How long the open drops after the link was closed for a time, on a quiet
// line: an open at once after the close waits for nothing; after more than
// a character time characters may have come unseen, and the open waits the
// quiet time.
struct ClosedForCase {
  const char* name;
  PortClock::duration closed;
  PortClock::duration drop;
};

void PrintTo(const ClosedForCase& c, std::ostream* os) { *os << c.name; }

class OpenAfterClosed : public SerialLinkTest, public ::testing::WithParamInterface<ClosedForCase> {};

TEST_P(OpenAfterClosed, DropsOnlyWhenCharactersMayHaveComeUnseen) {
  open();
  com1.sendPaced(first, character);
  EXPECT_EQ(read(13), first);
  links.closeLinks();
  ASSERT_TRUE(link1().closedQuiet());
  com1.advance(GetParam().closed);
  const PortClock::duration opening = com1.elapsed();
  const int waitsBefore = com1.timedWaits();
  open();
  // Exact equality shows that the open takes either no time at all or exactly the quiet time,
  // counted from the open because no arrival is known.
  EXPECT_EQ(com1.elapsed(), opening + GetParam().drop);
  EXPECT_EQ(com1.timedWaits() > waitsBefore, GetParam().drop > 0ms);
  // A record that starts at once after the open is taken whole.
  com1.sendPaced(second, character);
  EXPECT_EQ(read(13), second);
}

// The comparison with the character time is strict: closed for exactly 36.666 ms the open drops
// nothing, while 1 ms more makes it wait 73.332 ms.
INSTANTIATE_TEST_SUITE_P(Link, OpenAfterClosed,
                         ::testing::Values(ClosedForCase{"AtOnceBetweenPoints", 0ms, 0ms},
                                           ClosedForCase{"ForOneCharacterTime", character, 0ms},
                                           ClosedForCase{"ForLongerThanACharacterTime", character + 1ms, quiet},
                                           ClosedForCase{"ForTheCountDialogue", countDialogue, quiet}),
                         [](const ::testing::TestParamInfo<ClosedForCase>& param) { return param.param.name; });

// At the station's start the instrument may be in the middle of a record:
// the link's first open finds nothing waiting in a UART, yet drops that
// record's tail.
TEST_F(SerialLinkTest, FirstOpenDropsARecordUnderWay) {
  com1.sendPaced(first, character);
  sendAt(com1, recordTime + 1s, second);
  // Five characters pass while the port has never been opened. The discard finds none of them; the
  // drop starts because no earlier close time is known.
  com1.advance(5 * character);
  const PortClock::duration opening = com1.elapsed();
  open();
  // The remaining eight characters each restart the quiet time, so the drop ends two character
  // times after the last: ten in all, within the limit of 17 and the quiet time.
  EXPECT_EQ(com1.elapsed(), opening + 8 * character + quiet);
  EXPECT_EQ(read(13), second);
}

TEST_F(SerialLinkTest, CloseWaitsTheQuietTimeFromTheLastCharacter) {
  open();
  com1.sendPaced(first, character);
  EXPECT_EQ(read(13), first);
  const PortClock::duration lastCharacter = com1.elapsed();
  com1.advance(5ms);
  links.closeLinks();
  // The 5 ms already passed count towards the quiet time, so the close waits only the remaining
  // 68.332 ms.
  EXPECT_EQ(com1.elapsed(), lastCharacter + quiet);
  EXPECT_TRUE(link1().closedQuiet());

  // A CR LF that waited behind the record while the lines were printed
  // came at an unknown moment: the quiet time counts from the close.
  open();
  com1.sendPaced(second + "\r\n", character);
  EXPECT_EQ(read(13), second);
  com1.advance(500ms);
  const PortClock::duration closing = com1.elapsed();
  links.closeLinks();
  // Had the time counted from the last character read, the 500 ms would have been more than enough
  // and the close would have returned at once. The waiting CR LF are found first, and their
  // discovery counts as the last arrival.
  EXPECT_EQ(com1.elapsed(), closing + quiet);
  EXPECT_EQ(com1.waiting(), 0U);
}

TEST_F(SerialLinkTest, OpenOnAQuietLineDropsNothingAndWaitsForNothing) {
  open();
  com1.sendPaced(first + "\r\n", character);
  EXPECT_EQ(read(13), first);
  links.closeLinks();
  const int waitsOfTheClose = com1.timedWaits();
  const PortClock::duration opening = com1.elapsed();
  open();
  // The close has already dropped the CR LF and seen the line quiet, and no time passes before the
  // open, so none of the three reasons for a drop applies.
  EXPECT_EQ(com1.timedWaits(), waitsOfTheClose);
  EXPECT_EQ(com1.elapsed(), opening);
  // A record that starts at once after the open is taken whole.
  com1.sendPaced(second, character);
  EXPECT_EQ(read(13), second);
}

// Each of these ends the close's wait at once, leaving the line not known
// to be quiet.
struct EndOfWaitCase {
  const char* name;
  std::function<void(MemorySerialPort& com1)> event;
};

void PrintTo(const EndOfWaitCase& c, std::ostream* os) { *os << c.name; }

class CloseWaitEnded : public SerialLinkTest, public ::testing::WithParamInterface<EndOfWaitCase> {};

TEST_P(CloseWaitEnded, AtOnce) {
  open();
  com1.sendPaced(first + std::string(40, 'x'), character);
  EXPECT_EQ(read(13), first);
  const PortClock::duration closing = com1.elapsed();
  // The next x is due only after 36.666 ms, so at 10 ms nothing but the event can end the wait.
  com1.at(10ms, [&] { GetParam().event(com1); });
  links.closeLinks();
  EXPECT_EQ(com1.elapsed(), closing + 10ms);
  EXPECT_FALSE(link1().closedQuiet());
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(com1.dtr());
}

INSTANTIATE_TEST_SUITE_P(Link, CloseWaitEnded,
                         ::testing::Values(EndOfWaitCase{"HangUp", [](MemorySerialPort& c) { c.hangUp(); }},
                                           EndOfWaitCase{"BreakKey", [](MemorySerialPort& c) { c.requestBreak(); }},
                                           EndOfWaitCase{"Termination",
                                                         [](MemorySerialPort& c) { c.requestTermination(); }}),
                         [](const ::testing::TestParamInfo<EndOfWaitCase>& param) { return param.param.name; });

TEST_F(SerialLinkTest, CloseAtAnEndWaitsForNothing) {
  open();
  com1.sendPaced(first + "\r\n" + second, character);
  EXPECT_EQ(read(13), first);
  const PortClock::duration closing = com1.elapsed();
  const int waitsBefore = com1.timedWaits();
  // This path goes straight to close, without the quiet wait, although CR LF and a whole record
  // are still on their way.
  links.closeLinksAtEnd();
  EXPECT_EQ(com1.elapsed(), closing);
  EXPECT_EQ(com1.timedWaits(), waitsBefore);
  EXPECT_FALSE(com1.isOpen());
}

TEST_F(SerialLinkTest, BreakKeyDoesNotCutTheOpensDrop) {
  // The drop ends only when the line is quiet, so no tail of a record is
  // taken; the break takes effect at the next output as always.
  open();
  com1.keepWhileClosed(true);
  com1.sendPaced(first, character);
  EXPECT_EQ(read(13), first);
  links.closeLinks();
  sendAt(com1, 50ms, second);
  com1.advance(100ms);
  // Two characters wait at this moment and eleven are still to come. The open's drop does not ask
  // to be woken by a break, so it goes on through them and the read starts with the third record.
  com1.requestBreak();
  sendAt(com1, 3s, third);
  open();
  EXPECT_EQ(read(13), third);
}

TEST_F(SerialLinkTest, TerminationWhileTheOpenDropsEndsTheProgram) {
  open();
  com1.keepWhileClosed(true);
  com1.sendPaced(first, character);
  EXPECT_EQ(read(13), first);
  links.closeLinks();
  sendAt(com1, 50ms, second);
  com1.advance(100ms);
  // The second record lasts until 390 ms after the open starts, so the request at 100 ms meets the
  // drop still running. The link is not in the table yet, so the drop closes the port before it
  // ends the program.
  com1.at(100ms, [&] { com1.requestTermination(); });
  EXPECT_THROW(open(), ProgramEnd);
  EXPECT_EQ(services.endings(), 1);
  EXPECT_FALSE(com1.isOpen());
  EXPECT_FALSE(link1().isOpen());
}

TEST_F(SerialLinkTest, HangUpWhileTheOpenDropsIsThePendingError) {
  open();
  com1.keepWhileClosed(true);
  com1.sendPaced(first, character);
  EXPECT_EQ(read(13), first);
  links.closeLinks();
  sendAt(com1, 50ms, second);
  com1.advance(100ms);
  com1.at(50ms, [&] { com1.hangUp(); });
  const PortClock::duration opening = com1.elapsed();
  // The hang-up cuts the drop short but does not fail the open: the link is marked open with 57
  // pending, and the next read raises it.
  open();
  EXPECT_EQ(com1.elapsed(), opening + 50ms) << "the hang-up ends the drop";
  EXPECT_EQ(errorOf([&] { read(13); }), 57);
}

// ---------------------------------------------------------------------------
// Records framed by the line's silence, at the real pace of the station's
// line, with the drops told as the station tells them: the bell and the
// series data's dropped rows. The station's point loop runs as the series
// does: open, read a record, write the lines (`printing`), close; a read
// that fails is a trap line, whose printing takes as long.

const std::string fourth = "P000000004000";

struct FramingCase {
  const char* name;
  // What the line sends, from the moment of the station's first open.
  std::function<void(MemorySerialPort& com1)> line;
  PortClock::duration printing;
  // Each read of the point loop: the record it gave, or "57" for the trap
  // line of the error it raised.
  std::vector<std::string> reads;
  int bells;
  // The value of each dropped row: the characters dropped in its second.
  std::vector<std::string> droppedRows;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// The link with the station's telling of drops.
class TellingLink : public ::testing::Test {
 protected:
  TellingLink() { services.attach(links); }

  std::vector<std::string> droppedRows() const { return droppedRowValues(file.text()); }

  // One pass of the point loop.
  std::string point(PortClock::duration printing) {
    std::string outcome;
    try {
      links.openLink("R", 1, stationSettings, 128, here);
      outcome = links.readLink(1, 13, here);
    } catch (const RaisedError& error) {
      outcome = std::to_string(error.number);
    } catch (const MemorySerialPort::NothingToCome&) {
      outcome = "waits for ever";
    }
    com1.advance(printing);
    links.closeLinks();
    return outcome;
  }

  MemorySerialPort com1;
  MemorySerialPort com2;
  FakeLinkServices services;
  platform::MemoryDisplay display;
  platform::MemoryDataFile file{std::string(data::header)};
  platform::MemoryWallClock clock;
  NoEndSignal ends;
  SeriesData data{file, clock, "qa1/tty2,77,1.2.0,/dev/ttyS0", ends};
  DropTelling telling{display, &data};
  LinkTable links{services, com1, com2, &telling};
};

class Framing : public TellingLink, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, EveryPointIsOneRecordAsSentAndEveryDropIsTold) {
  const FramingCase& c = GetParam();
  c.line(com1);
  std::vector<std::string> reads;
  while (reads.size() < c.reads.size()) {
    reads.push_back(point(c.printing));
    if (reads.back() == "waits for ever") break;
  }
  EXPECT_EQ(reads, c.reads);
  EXPECT_EQ(display.beeps(), c.bells);
  EXPECT_EQ(droppedRows(), c.droppedRows) << file.text();
}

// The last character of a record whose first arrives at `at`.
PortClock::duration endOf(PortClock::duration at) { return at + 12 * character; }

// `record` at `at`, then its CR LF, the CR `late` after the time the line
// would have taken for it.
void withLateCrLf(MemorySerialPort& c, PortClock::duration at, const std::string& record,
                  PortClock::duration late) {
  sendAt(c, at, record);
  sendAt(c, endOf(at) + character + late, "\r\n");
}

void breakAt(MemorySerialPort& c, PortClock::duration at) {
  c.at(at, [&c] { c.arrive(ReceivedCharacter{.code = 0, .breakSignal = true}); });
}

// Half a record, a break, and the rest `rest` after the break.
void breakMidRecord(MemorySerialPort& c, PortClock::duration rest) {
  sendAt(c, 200ms, first);
  sendAt(c, 1500ms, second.substr(0, 6));
  breakAt(c, endOf(1500ms) - 6 * character);
  sendAt(c, endOf(1500ms) - 6 * character + rest, second.substr(6));
  sendAt(c, 4s, third);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Framing,
    ::testing::Values(
        // A noise byte while a point is awaited is a fragment.
        FramingCase{"NoiseByteWhileAwaited",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, first);
                      sendAt(c, 1500ms, "\xFF");
                      sendAt(c, 3s, second);
                    },
                    100ms, {first, second}, 1, {"1"}},
        FramingCase{"LoneCrBeforeTheFirstPoint",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, "\r");
                      sendAt(c, 1s, first);
                    },
                    100ms, {first}, 1, {"1"}},
        // After a record, CR, LF and blanks are its terminator, however late.
        FramingCase{"LoneCrAfterAPoint",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, first);
                      sendAt(c, 1500ms, "\r");
                      sendAt(c, 3s, second);
                    },
                    100ms, {first, second}, 0, {}},
        FramingCase{"CrLf40MillisecondsLate",
                    [](MemorySerialPort& c) {
                      withLateCrLf(c, 200ms, first, 40ms);
                      withLateCrLf(c, 3s, second, 40ms);
                    },
                    1ms, {first, second}, 0, {}},
        FramingCase{"CrLf60MillisecondsLate",
                    [](MemorySerialPort& c) {
                      withLateCrLf(c, 200ms, first, 60ms);
                      withLateCrLf(c, 3s, second, 60ms);
                    },
                    1ms, {first, second}, 0, {}},
        FramingCase{"CrLf100MillisecondsLate",
                    [](MemorySerialPort& c) {
                      withLateCrLf(c, 200ms, first, 100ms);
                      withLateCrLf(c, 3s, second, 100ms);
                    },
                    1ms, {first, second}, 0, {}},
        // Three records back to back take 1.43 s, past the drop's bound:
        // the open's drop gives the 57, and nothing of them is taken. The
        // trap line's close meets the line still sending at its own bound,
        // which is another 57; all 39 characters are told in one second.
        FramingCase{"ThreeRecordsUnderWayAtTheOpen",
                    [](MemorySerialPort& c) {
                      c.sendPaced(first + second + third, character);
                      sendAt(c, 3s, fourth);
                    },
                    100ms, {"57", "57", fourth}, 1, {"39"}},
        FramingCase{"FourRecordsUnderWayAtTheOpen",
                    [](MemorySerialPort& c) {
                      c.sendPaced(first + second + third + fourth, character);
                      sendAt(c, 4s, first);
                    },
                    100ms, {"57", "57", first}, 2, {"40", "12"}},
        // The rest of a record cut by a break is a fragment.
        FramingCase{"BreakMidRecordRestAfter100Milliseconds", [](MemorySerialPort& c) { breakMidRecord(c, 100ms); },
                    50ms, {first, "57", third}, 1, {"7"}},
        FramingCase{"BreakMidRecordRestAfter300Milliseconds", [](MemorySerialPort& c) { breakMidRecord(c, 300ms); },
                    50ms, {first, "57", third}, 1, {"7"}},
        // A line that sends without pause for 4 s, from a moment when the
        // point's lines are written: a 57 at every bound, and no point made
        // of it.
        FramingCase{"BabblingLine",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, first);
                      sendAt(c, 700ms, std::string(109, 'x'));
                      sendAt(c, 7s, second);
                    },
                    100ms, {first, "57", "57", "57", second}, 3, {"21", "40", "41", "7"}},
        // A press within the quiet time of the last: the first is taken, the
        // second dropped whole at the close.
        FramingCase{"SecondPressWithinTheQuietTime",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, first + "\r\n");
                      sendAt(c, endOf(200ms) + 2 * character + 50ms, second + "\r\n");
                      sendAt(c, 4s, third + "\r\n");
                    },
                    100ms, {first, third}, 1, {"15"}},
        // A slow printer: the press made while the point's lines are
        // written is dropped whole at the close, and told as printing ends.
        FramingCase{"PressWhileThePrinterWrites",
                    [](MemorySerialPort& c) {
                      sendAt(c, 200ms, first + "\r\n");
                      sendAt(c, 1500ms, second + "\r\n");
                      sendAt(c, 4500ms, third + "\r\n");
                    },
                    2s, {first, third}, 1, {"15"}}),
    [](const ::testing::TestParamInfo<FramingCase>& param) { return param.param.name; });

// A station that was late to look (a loaded machine, a stop) sees what the
// line sent together: one record with its terminator is taken; anything
// more is dropped and told once.
struct LateCase {
  const char* name;
  std::string waited;
  std::string read;
  std::vector<std::string> droppedRows;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateReader : public TellingLink, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateReader, TakesOneRecordWaitingAndDropsMore) {
  links.openLink("R", 1, stationSettings, 128, here);
  com1.arrive(GetParam().waited);
  com1.advance(3s);
  sendAt(com1, 1s, third);
  EXPECT_EQ(links.readLink(1, 13, here), GetParam().read);
  EXPECT_EQ(display.beeps(), GetParam().droppedRows.empty() ? 0 : 1);
  EXPECT_EQ(droppedRows(), GetParam().droppedRows);
}

INSTANTIATE_TEST_SUITE_P(Link, LateReader,
                         ::testing::Values(LateCase{"OneRecord", first, first, {}},
                                           LateCase{"OneRecordWithCrLf", first + "\r\n", first, {}},
                                           LateCase{"TwoRecords", first + "\r\n" + second + "\r\n", third, {"30"}},
                                           LateCase{"RecordAndNoise", first + "\r\n\xFF", third, {"16"}}),
                         [](const ::testing::TestParamInfo<LateCase>& param) { return param.param.name; });

}  // namespace
}  // namespace xydist
