/*
 * Checks both console parsers on literal kernel text, so no real console is needed.
 */
#include "platform/linux/KernelConsoles.h"

#include <gtest/gtest.h>

namespace xydist::platform {
namespace {

TEST(KernelConsoles, GiveEachConsoleWithItsDeviceNumber) {
  // Six lines give four consoles: "garbled" and the blank line add none, while netcon0, which has
  // no major:minor pair, stays in the list with hasDevice false.
  const std::vector<KernelConsole> consoles = parseConsoles(
      "tty0                 -WU (EC    )    4:7\n"
      "ttyS0                -W- (EC Np a)    4:64\n"
      "netcon0              -W- (E     )\n"
      "ttyUSB10             -W- (E  p  )  188:10\n"
      "garbled\n"
      "\n");
  ASSERT_EQ(consoles.size(), 4u);
  EXPECT_EQ(consoles[0].name, "tty0");
  EXPECT_TRUE(consoles[0].hasDevice);
  EXPECT_EQ(consoles[0].major, 4u);
  EXPECT_EQ(consoles[0].minor, 7u);
  EXPECT_EQ(consoles[1].name, "ttyS0");
  // The flags "(EC Np a)" hold blanks of their own, so the device cannot be found by counting
  // words.
  EXPECT_EQ(consoles[1].minor, 64u) << "the blanks among the flags end nothing";
  EXPECT_EQ(consoles[2].name, "netcon0");
  EXPECT_FALSE(consoles[2].hasDevice);
  EXPECT_EQ(consoles[3].major, 188u);
  EXPECT_EQ(consoles[3].minor, 10u);
  EXPECT_TRUE(parseConsoles("").empty());
}

TEST(KernelConsoles, ActiveListGivesTheNames) {
  // The newline that ends the list must not stick to the last name.
  EXPECT_EQ(parseActiveConsoles("tty0 ttyS0\n"), (std::vector<std::string>{"tty0", "ttyS0"}));
  EXPECT_TRUE(parseActiveConsoles("\n").empty());
}

}  // namespace
}  // namespace xydist::platform
