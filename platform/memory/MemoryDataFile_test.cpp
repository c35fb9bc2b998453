/*
 * Checks the header, rotation, refusals and the size limit through the resulting text.
 */
#include "platform/memory/MemoryDataFile.h"

#include <gtest/gtest.h>

namespace xydist::platform {
namespace {

TEST(MemoryDataFile, AnEmptyFileGetsTheHeaderFirst) {
  MemoryDataFile file("h\n");
  // An append of no rows still writes the header, and the next one adds no second.
  EXPECT_TRUE(file.append(""));
  EXPECT_TRUE(file.append("1\n"));
  EXPECT_EQ(file.text(), "h\n1\n");
  file.rotate();
  EXPECT_TRUE(file.append("2\n"));
  EXPECT_EQ(file.text(), "h\n2\n");
  EXPECT_EQ(file.rotated(), std::vector<std::string>{"h\n1\n"});
}

TEST(MemoryDataFile, AFailedOrTooLargeAppendLeavesNothing) {
  MemoryDataFile file("h\n");
  file.failNext(2);
  EXPECT_FALSE(file.append("1\n"));
  EXPECT_FALSE(file.append("2\n"));
  EXPECT_TRUE(file.append("3\n"));
  file.limitSize(7);  // "h\n3\n" and three bytes more
  // Four bytes are held: five more make 9 and are refused, three make exactly 7 and fit.
  EXPECT_FALSE(file.append("4444\n"));
  EXPECT_TRUE(file.append("55\n"));
  EXPECT_FALSE(file.append("6\n"));
  file.recover();
  EXPECT_TRUE(file.append("7\n"));
  EXPECT_EQ(file.text(), "h\n3\n55\n7\n");
  // Three appends were written and four refused; all are recorded.
  EXPECT_EQ(file.appends().size(), 7U);
}

}  // namespace
}  // namespace xydist::platform
