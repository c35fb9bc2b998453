/*
 * Checks that scripted failures hit exactly the intended hand-overs. Each case loads its scripts,
 * hands over six bytes, and compares the bytes taken with a string of one mark per hand-over.
 */
#include "platform/memory/MemoryPrinter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace xydist::platform {
namespace {

// The arguments of one failAt call, with the status as plain bits.
struct Script {
  std::size_t first;
  std::uint8_t bits;
  std::size_t times;
};

struct ScriptCase {
  const char* name;
  std::vector<Script> scripts;
  std::string taken;          // after handing over "abcdef"
  // Position n is hand-over n, so "001000" means only the third byte, c, failed.
  std::string failedAt;       // '1' for each hand-over that failed
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class MemoryPrinterScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(MemoryPrinterScript, FailsTheScriptedHandOversOnly) {
  const ScriptCase& c = GetParam();
  MemoryPrinter printer;
  for (const Script& s : c.scripts) printer.failAt(s.first, PrinterStatus{s.bits}, s.times);
  std::string failed;
  for (char byte : std::string("abcdef"))
    failed += printer.sendByte(static_cast<std::uint8_t>(byte)).failed() ? '1' : '0';
  EXPECT_EQ(printer.text(), c.taken);
  EXPECT_EQ(failed, c.failedAt);
  // Refused bytes count as hand-overs too, so the total is 6 in every case.
  EXPECT_EQ(printer.handOvers(), 6U);
}

// In latestWins the first script fails hand-overs 0 to 3, and the second answers number 1 with no
// bits set. So a, c and d fail, b gets through, and e and f lie past both scripts: "bef" and
// "101100". The forever case starts at 4, where first + times would overflow if failAt did not cap
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPrinterScript,
    ::testing::Values(ScriptCase{"none", {}, "abcdef", "000000"},
                      ScriptCase{"one", {{2, PrinterStatus::outOfPaper, 1}}, "abdef", "001000"},
                      ScriptCase{"run", {{1, PrinterStatus::timeOut, 3}}, "aef", "011100"},
                      ScriptCase{"forever", {{4, PrinterStatus::ioError, MemoryPrinter::forever}}, "abcd", "000011"},
                      ScriptCase{"otherBitsOnly", {{0, PrinterStatus::selected, 2}}, "abcdef", "000000"},
                      ScriptCase{"latestWins", {{0, PrinterStatus::ioError, 4}, {1, 0, 1}}, "bef", "101100"}),
    [](const auto& test) { return std::string(test.param.name); });

// The script has no end of its own, so b can be taken only because recover dropped it.
TEST(MemoryPrinter, RecoverEndsEveryScript) {
  MemoryPrinter printer;
  printer.failFromNow(PrinterStatus{PrinterStatus::outOfPaper});
  EXPECT_TRUE(printer.sendByte('a').failed());
  printer.recover();
  EXPECT_FALSE(printer.sendByte('b').failed());
  EXPECT_EQ(printer.text(), "b");
}

}  // namespace
}  // namespace xydist::platform
