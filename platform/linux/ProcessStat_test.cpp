/*
 * Feeds literal /proc texts to the two parsers and compares the fields they return. A table covers
 * the stat line's session, terminal, kernel-thread and zombie fields; separate tests cover parent
 * and group, texts that must be refused, and the credentials. Tests that expect a result assert it
 * is present before reading it, since an empty optional must not be dereferenced.
 */
#include "platform/linux/ProcessStat.h"

#include <gtest/gtest.h>

namespace xydist::platform {
namespace {

struct StatCase {
  const char* name;
  const char* text;
  pid_t pid;
  const char* program;
  pid_t session;
  bool hasTerminal;
  unsigned major;
  unsigned minor;
  bool kernelThread;
  bool zombie = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class ProcessStatText : public ::testing::TestWithParam<StatCase> {};

TEST_P(ProcessStatText, GivesSessionAndTerminal) {
  const std::optional<ProcessStat> stat = parseProcessStat(GetParam().text);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->pid, GetParam().pid);
  // The name runs from the first opening to the last closing parenthesis, so "55 (a) (b c) S"
  // gives "a) (b c".
  EXPECT_EQ(stat->program, GetParam().program);
  EXPECT_EQ(stat->session, GetParam().session);
  EXPECT_EQ(stat->hasTerminal, GetParam().hasTerminal);
  EXPECT_EQ(stat->terminalMajor, GetParam().major);
  // In HighMinor, 1083436 is 0x10882c: the low byte 0x2c gives 44, bit 20 adds 256, together 300;
  // the byte 0x88 between them is major 136.
  EXPECT_EQ(stat->terminalMinor, GetParam().minor);
  // The kernel thread's flags, 2129984, are 0x208040 and contain 0x200000; bash's 4194560 is
  // 0x400100 and does not.
  EXPECT_EQ(stat->kernelThread, GetParam().kernelThread);
  EXPECT_EQ(stat->zombie, GetParam().zombie);
}

// 34816 is 136:0 (/dev/pts/0); 1025 is 4:1 (tty1); a pts number past 255
// keeps its high bits above bit 20: /dev/pts/300 is 136:300.
const StatCase statCases[] = {
    {"ShellOnAPseudoTerminal", "4242 (bash) S 4200 4242 4242 34816 4300 4194560 0 0", 4242, "bash", 4242, true, 136,
     0, false},
    {"MemberOfAnotherSession", "4300 (vi) S 4242 4300 4242 34817 4300 4194304 0 0", 4300, "vi", 4242, true, 136, 1,
     false},
    {"VirtualConsole", "900 (agetty) S 1 900 900 1025 900 4194560 0", 900, "agetty", 900, true, 4, 1, false},
    {"HighMinor", "77 (sh) S 1 77 77 1083436 77 0 0", 77, "sh", 77, true, 136, 300, false},
    {"NoTerminal", "1 (systemd) S 0 1 1 0 -1 4194560 0", 1, "systemd", 1, false, 0, 0, false},
    {"KernelThread", "2 (kthreadd) S 0 0 0 0 -1 2129984 0", 2, "kthreadd", 0, false, 0, 0, true},
    {"Zombie", "66 (sh) Z 1 66 66 0 -1 4194564 0", 66, "sh", 66, false, 0, 0, false, true},
    {"NameWithBlanksAndParentheses", "55 (a) (b c) S 1 55 55 34818 55 0 0", 55, "a) (b c", 55, true, 136, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessStatText, ::testing::ValuesIn(statCases),
                         [](const ::testing::TestParamInfo<StatCase>& param) { return param.param.name; });

// The job-control view: whose child, in which process group.
TEST(ProcessStatText, GivesParentAndProcessGroup) {
  // The group, 4299, differs from the pid, the session and the foreground group, so a parser
  // reading a neighbouring field would fail here.
  const std::optional<ProcessStat> stat = parseProcessStat("4300 (vi) S 4242 4299 4242 34817 4300 4194304 0 0");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->parent, 4242);
  EXPECT_EQ(stat->group, 4299);
  EXPECT_EQ(stat->session, 4242);
}

TEST(ProcessStatText, TextsItCannotReadGiveNothing) {
  // In order: nothing, no parentheses, no closing one, too few fields, a pid that is no number,
  // one above pid_t's maximum of 2147483647, and a second number before the name.
  for (const char* text : {"", "garbled", "12 (sh", "12 (sh) S 1 2", "x (sh) S 1 2 3 4 5 6",
                           "10834365521 (sh) S 1 2 3 4 5 6", "12 13 (sh) S 1 2 3 4 5 6"}) {
    EXPECT_FALSE(parseProcessStat(text).has_value()) << text;
  }
}

TEST(ProcessCredentialsText, GivesTheEffectiveIdsAndTheGroups) {
  const std::optional<ProcessCredentials> credentials = parseProcessCredentials(
      "Name:\tscreen\nUid:\t1000\t0\t0\t0\nGid:\t1000\t20\t20\t20\nFDSize:\t64\nGroups:\t20 27 1000 \n");
  ASSERT_TRUE(credentials.has_value());
  // The real id in the text is 1000, so 0 shows that the second number was taken.
  EXPECT_EQ(credentials->uid, 0u);
  EXPECT_EQ(credentials->gid, 20u);
  EXPECT_EQ(credentials->groups, (std::vector<gid_t>{20, 27, 1000}));
  // An empty group list is a valid answer, unlike the missing "Gid:" line below, which gives
  // nothing.
  const std::optional<ProcessCredentials> none = parseProcessCredentials("Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->groups.empty());
  EXPECT_FALSE(parseProcessCredentials("Name:\tsh\nUid:\t0\t0\t0\t0\n").has_value());
}

}  // namespace
}  // namespace xydist::platform
