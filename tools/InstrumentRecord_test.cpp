#include "tools/InstrumentRecord.h"

#include <gtest/gtest.h>

namespace xydist::instrument {
namespace {

TEST(InstrumentRecord, LinesBecomeRecords) {
  struct Case {
    const char* line;
    std::optional<std::string> record;
  };
  const Case cases[] = {
      {"0 0", "P000000000000"},
      {"3 4", "P003000004000"},
      {"12.345 -0.5", "P012345-00500"},
      {"999.999 -99.999", "P999999-99999"},
      {"1000 0", std::nullopt},     // seven digits
      {"-100 0", std::nullopt},     // no room for the sign
      {"3", std::nullopt},
      {"3 4 5", std::nullopt},
      {"raw A12345\\x80\\r\\n", std::string("A12345\x80\r\n")},
      {"raw \\x8", std::nullopt},
      {"raw \\q", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recordForLine(c.line), c.record) << c.line;
}

}  // namespace
}  // namespace xydist::instrument
