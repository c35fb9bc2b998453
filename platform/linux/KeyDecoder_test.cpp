/*
 * Drives KeyDecoder with literal bytes and compares the keys that come out. The table of cases
 * runs through three tests that differ only in how the bytes are cut into feed calls, because the
 * cuts must not change the keys. Each of those runs ends with expire, which stands for the pause
 * after the last byte, so no test needs a clock. The single tests after the table cover what one
 * list of keys cannot show: the break flag, pending, reset, and what a pause changes for the bytes
 * after it.
 */
#include "platform/linux/KeyDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xydist::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Keys = std::vector<Key>;

// The cast keeps the code in 0 to 255 where char is signed.
constexpr Key plain(char c) { return {static_cast<unsigned char>(c), 0}; }
constexpr Key extended(unsigned char scan) { return {0, scan}; }
// The scan code is written as a number, so a changed leftArrowScan fails here instead of passing
// unnoticed.
constexpr Key left = extended(75);
constexpr Key escapeKey = {27, 1};
constexpr Key backspaceKey = {8, 14};
constexpr Key unknown = extended(0);
constexpr Key enter = plain('\r');

// Every key the bytes give, the pause after them included.
Keys decodeAll(KeyDecoder& decoder, const std::vector<std::string>& reads) {
  Keys keys;
  for (const std::string& bytes : reads) {
    const KeyDecoder::Decoded decoded = decoder.feed(bytes);
    keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
  }
  // Called once, after the last read: an expire between reads would cut a split sequence into
  // separate keys.
  const Keys last = decoder.expire();
  keys.insert(keys.end(), last.begin(), last.end());
  return keys;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores. Bytes that include a NUL need a std::string built with its
// length, since a plain literal would end at the NUL. A row that leaves out the terminal gets one
// with no sequences of its own and no erase character.
struct DecodeCase {
  const char* name;
  std::string bytes;
  Keys keys;
  TerminalKeys terminal = {};
};

class KeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// All the bytes in one read: keys typed ahead while the station was busy.
TEST_P(KeyDecoding, InOneRead) {
  KeyDecoder decoder(GetParam().terminal);
  EXPECT_THAT(decodeAll(decoder, {GetParam().bytes}), ElementsAreArray(GetParam().keys));
}

// The hardest split: every sequence, UTF-8 character and 13 10 pair has to survive in the
// decoder's state from one feed call to the next.
TEST_P(KeyDecoding, ByteByByte) {
  KeyDecoder decoder(GetParam().terminal);
  std::vector<std::string> reads;
  // Builds a string of length one from the byte, which holds for a NUL as well.
  for (const char byte : GetParam().bytes) reads.emplace_back(1, byte);
  EXPECT_THAT(decodeAll(decoder, reads), ElementsAreArray(GetParam().keys));
}

TEST_P(KeyDecoding, SplitInTwoAnywhere) {
  const std::string& bytes = GetParam().bytes;
  // Each cut leaves at least one byte on both sides and gets a fresh decoder. Input of fewer than
  // two bytes has no such cut, so the loop does not run for it.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder(GetParam().terminal);
    EXPECT_THAT(decodeAll(decoder, {bytes.substr(0, cut), bytes.substr(cut)}), ElementsAreArray(GetParam().keys))
        << "cut after byte " << cut;
  }
}

// Backspace arrives here as byte 8 by the terminal's description and as 127 by its erase
// character; both must count.
const TerminalKeys vt100{"\x1bOD", "\x08", 0x7f};
// The literal is split because D is a hex digit and would otherwise be read as part of the \x
// escape. The same holds for the other split literals below.
const TerminalKeys ownLeft{"\x1b" "D", "\x7f", 0};

// Some rows turn on one piece of state. In "\x1b[1\r\nx" the 13 breaks the sequence, which gives
// one unknown key, and is then decoded afresh as Enter, so the 10 after it is swallowed. The
// keypad's Enter, ESC O M, is no byte 13, so a 10 after it is a second Enter. Of 100 parameter
// digits only the first part is stored, yet the "~" still ends the sequence and the "z" is typed
// normally.
INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, KeyDecoding,
    ::testing::Values(
        DecodeCase{"printable", "aZ3 ~", {plain('a'), plain('Z'), plain('3'), plain(' '), plain('~')}},
        DecodeCase{"controls", "\x03\x1a\x13\x11\r\t", {plain(3), plain(26), plain(19), plain(17), plain(13), plain(9)}},
        DecodeCase{"backspaceBytes", "\x08\x7f", {backspaceKey, backspaceKey}},
        DecodeCase{"vt100SendsDeleteForBackspace", "\x7f\x08", {backspaceKey, backspaceKey}, vt100},
        DecodeCase{"terminalsEraseCharacter", "\x15" "a", {backspaceKey, plain('a')}, {"", "\x7f", 0x15}},
        DecodeCase{"eraseCannotTakeEnter", "\r", {plain(13)}, {"", "\r", '\r'}},
        DecodeCase{"eraseCannotTakeLineFeed", "\n", {enter}, {"", "\n", '\n'}},
        DecodeCase{"lineFeedIsEnter", "3\n", {plain('3'), enter}},
        DecodeCase{"lineFeedsAreEnters", "\n\n\r", {enter, enter, enter}},
        DecodeCase{"newlineModeReturnIsOneEnter", "3\r\n", {plain('3'), enter}},
        DecodeCase{"newlineModeReturnTwice", "\r\n\r\n", {enter, enter}},
        DecodeCase{"lineFeedAfterTheSecondReturn", "\r\r\n", {enter, enter}},
        DecodeCase{"lineFeedNotDirectlyAfterReturn", "\r5\n", {enter, plain('5'), enter}},
        DecodeCase{"secondLineFeedIsItsOwnEnter", "\r\n\n", {enter, enter}},
        DecodeCase{"breakByteBetweenReturnAndLineFeed", "\r\x1c\n", {enter}},
        DecodeCase{"escapeThenLineFeed", "\x1b\n", {escapeKey, enter}},
        DecodeCase{"returnThatBreaksASequence", "\x1b[1\r\nx", {unknown, enter, plain('x')}},
        DecodeCase{"keypadDigits",
                   "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
                   {plain('0'), plain('1'), plain('2'), plain('3'), plain('4'), plain('5'), plain('6'), plain('7'),
                    plain('8'), plain('9')}},
        DecodeCase{"keypadOperatorsAndEnter",
                   "\x1bOn\x1bOk\x1bOm\x1bOj\x1bOo\x1bOl\x1bOX\x1bOM",
                   {plain('.'), plain('+'), plain('-'), plain('*'), plain('/'), plain(','), plain('='), enter}},
        DecodeCase{"keypadEnterThenLineFeed", "\x1bOM\n", {enter, enter}},
        DecodeCase{"keypadFourIsNoLeftArrow", "\x1bOt", {plain('4')}},
        DecodeCase{"shiftedKeypadKeyIsUnknown", "\x1bO2p", {unknown}},
        DecodeCase{"x10MouseClickIsNoCount", "\x1b[M 34\r", {unknown, enter}},
        DecodeCase{"x10MouseReportOfAnyBytes", std::string("\x1b[M\x1b\r\xffx\x1b[M\x00\x7f[y", 14),
                   {unknown, plain('x'), unknown, plain('y')}},
        DecodeCase{"x10MouseReportsBackToBack", "\x1b[M#!!\x1b[M !!", {unknown, unknown}},
        DecodeCase{"x10MouseReportUnfinished", "\x1b[M 3", {unknown}},
        DecodeCase{"breakByteInsideAMouseReport", "\x1b[M \x1c" "34z", {unknown, plain('z')}},
        DecodeCase{"sgrMouseReports", "\x1b[<0;12;5M\x1b[<0;12;5m7", {unknown, unknown, plain('7')}},
        DecodeCase{"sgrMouseReportFarOut", "\x1b[<35;1234;567M8", {unknown, plain('8')}},
        DecodeCase{"urxvtMouseReport", "\x1b[32;12;5M", {unknown}},
        DecodeCase{"multiByteBackspace", "\x1b[9~x", {backspaceKey, plain('x')}, {"", "\x1b[9~", 0}},
        DecodeCase{"nul", std::string(1, '\0'), {extended(3)}},
        DecodeCase{"csiLeft", "\x1b[D", {left}},
        DecodeCase{"ss3Left", "\x1bOD", {left}},
        DecodeCase{"arrows", "\x1b[A\x1b[B\x1b[C\x1bOC", {extended(72), extended(80), extended(77), extended(77)}},
        DecodeCase{"homeEndDelete", "\x1b[H\x1b[4~\x1b[3~", {extended(71), extended(79), extended(83)}},
        DecodeCase{"functionKeys",
                   "\x1bOP\x1b[15~\x1b[24~\x1b[[A",
                   {extended(59), extended(63), extended(134), extended(59)}},
        DecodeCase{"ctrlLeftIsNotLeft", "\x1b[1;5D", {unknown}},
        DecodeCase{"unknownSequence", "\x1b[200~", {unknown}},
        DecodeCase{"sequenceThenPlain", "\x1b[Dx\x1bOPy", {left, plain('x'), extended(59), plain('y')}},
        DecodeCase{"shiftedFunctionKeySs3", "\x1bO2P\x1bO5Q", {unknown, unknown}},
        DecodeCase{"brokenSequence", "\x1b[1\rx", {unknown, plain(13), plain('x')}},
        DecodeCase{"overlongParameters", "\x1b[" + std::string(100, '1') + "~z", {unknown, plain('z')}},
        DecodeCase{"escapeThenLetter", "\x1bxq", {escapeKey, plain('x'), plain('q')}},
        DecodeCase{"escapeThenEnterKeepsTheEnter", "\x1b\r", {escapeKey, plain(13)}},
        DecodeCase{"escapeThenDigit", "y5\x1b" "3\r", {plain('y'), plain('5'), escapeKey, plain('3'), plain(13)}},
        DecodeCase{"escapeThenBackspace", "\x1b\x7f", {escapeKey, backspaceKey}},
        DecodeCase{"escapeThenUtf8", "\x1b\xc3\xa9", {escapeKey, unknown}},
        DecodeCase{"escapeTwiceThenSequence", "\x1b\x1b[D", {escapeKey, left}},
        DecodeCase{"loneEscapeAtTheEnd", "a\x1b", {plain('a'), escapeKey}},
        DecodeCase{"unfinishedSequenceAtTheEnd", "\x1b[1", {unknown}},
        DecodeCase{"terminalsOwnLeft", "\x1b" "D\x1b[D\x1b" "C", {left, left, escapeKey, plain('C')}, ownLeft},
        DecodeCase{"terminalsOwnLeftUnfinished", "\x1b", {escapeKey}, ownLeft},
        DecodeCase{"utf8TwoBytes", "a\xc3\xa9z", {plain('a'), unknown, plain('z')}},
        DecodeCase{"utf8ThreeBytes", "\xe2\x82\xac", {unknown}},
        DecodeCase{"utf8FourBytes", "\xf0\x9f\x98\x80", {unknown}},
        DecodeCase{"strayBytes", "\x80\xff", {unknown, unknown}},
        DecodeCase{"truncatedUtf8", "\xe2\x82z", {unknown, plain('z')}},
        DecodeCase{"breakByteGivesNoKey", "a\x1c" "b", {plain('a'), plain('b')}},
        DecodeCase{"breakByteLeavesASequenceWhole", "\x1b[\x1c" "D", {left}},
        DecodeCase{"breakByteIsNeverTheErase", "\x1c", {}, {"\x1c", "\x1c", 0x1c}}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(KeyDecoder, BreakByteIsReported) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.feed("ab").breakKey);
  // The break byte sits between two keys, so this also shows that feed goes on with the bytes
  // after it.
  const KeyDecoder::Decoded decoded = decoder.feed("c\x1c" "d");
  EXPECT_TRUE(decoded.breakKey);
  EXPECT_THAT(decoded.keys, ElementsAre(plain('c'), plain('d')));
}

TEST(KeyDecoder, LoneEscapeWaitsForThePause) {
  KeyDecoder decoder;
  // An Esc may be the start of a sequence, so no key can be given yet.
  EXPECT_THAT(decoder.feed("\x1b").keys, IsEmpty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_THAT(decoder.expire(), ElementsAre(escapeKey));
  EXPECT_FALSE(decoder.pending());
  EXPECT_THAT(decoder.expire(), IsEmpty()) << "nothing pending, nothing to end";
  // With the Esc already given out, "[" finds nothing pending and is an ordinary character.
  EXPECT_THAT(decoder.feed("[D").keys, ElementsAre(plain('['), plain('D'))) << "the pause ended the sequence";
}

TEST(KeyDecoder, LineFeedAfterThePauseIsAnEnterOfItsOwn) {
  KeyDecoder decoder;
  EXPECT_THAT(decoder.feed("\r").keys, ElementsAre(enter)) << "the Enter waits for nothing";
  // No key is half received here; pending is true only because the decoder remembers the 13.
  EXPECT_TRUE(decoder.pending()) << "a line feed may still come";
  // Gives no key, but forgets the 13, so the next 10 counts.
  EXPECT_THAT(decoder.expire(), IsEmpty());
  EXPECT_FALSE(decoder.pending());
  EXPECT_THAT(decoder.feed("\n").keys, ElementsAre(enter));
  EXPECT_FALSE(decoder.pending()) << "a line feed is no 13 for the next one";
  EXPECT_THAT(decoder.feed("\n").keys, ElementsAre(enter));
}

TEST(KeyDecoder, ResetForgetsTheReturnBeforeALineFeed) {
  KeyDecoder decoder;
  decoder.feed("\r");
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  // Had reset kept the memory of the 13, this 10 would be swallowed and give no key.
  EXPECT_THAT(decoder.feed("\n").keys, ElementsAre(enter));
}

TEST(KeyDecoder, PauseEndsATerminalsOwnSequenceAsEscAndItsBytes) {
  // ESC Z Z as Left arrow is neither CSI nor SS3, so it takes the path for a terminal's own
  // sequences.
  KeyDecoder decoder({"\x1bZZ", "\x7f", 0});
  // ESC Z still matches the start of that sequence, so both bytes are held back.
  EXPECT_THAT(decoder.feed("\x1bZ").keys, IsEmpty());
  EXPECT_THAT(decoder.expire(), ElementsAre(escapeKey, plain('Z')));
}

TEST(KeyDecoder, ResetDropsAHalfReceivedKey) {
  KeyDecoder decoder;
  EXPECT_THAT(decoder.feed("\x1b[1").keys, IsEmpty());
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  // If the old bytes were still pending, "x" would be the final byte of ESC [ 1 x and give an
  // unknown key.
  EXPECT_THAT(decoder.feed("x").keys, ElementsAre(plain('x')));
}

// Every byte value after every state the decoder can be left in: it never
// loses a control byte, and the pause always ends a pending key.
TEST(KeyDecoder, EveryByteAfterEveryStartEndsInKeys) {
  // In order: nothing pending, a lone Esc, CSI, SS3, CSI with a parameter, the Linux console's ESC
  // [ [, and a three-byte UTF-8 character after one and after two bytes. None is a mouse report,
  // where a 13 is data, so the Enter check below holds after each.
  const std::string starts[] = {"", "\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[[", "\xe2", "\xe2\x82"};
  for (const std::string& start : starts) {
    for (int value = 0; value < 256; ++value) {
      KeyDecoder decoder;
      const std::string bytes = start + static_cast<char>(value);
      const Keys keys = decodeAll(decoder, {bytes});
      EXPECT_FALSE(decoder.pending());
      // The break byte gives no key, so after the empty start the list is rightly empty.
      if (value != 0x1c) {
        EXPECT_FALSE(keys.empty()) << ::testing::PrintToString(bytes);
      }
      if (value == '\r' || value == '\n') {
        // Whatever was pending ends first, as Esc or an unknown key, so Enter comes last.
        EXPECT_EQ(keys.back(), enter) << ::testing::PrintToString(bytes);
      }
    }
  }
}

}  // namespace
}  // namespace xydist::platform
