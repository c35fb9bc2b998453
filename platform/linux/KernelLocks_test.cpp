/*
 * Feeds parseLocks literal lock lines and checks which ones become a HeldLock, how their numbers
 * are read, and that HeldLock::on compares all of them.
 */
#include "platform/linux/KernelLocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xydist::platform {
namespace {

TEST(KernelLocks, GivesTheHeldLocksAndSkipsTheWaitersAndWhatItCannotRead) {
  const std::vector<HeldLock> locks = parseLocks(
      "1: FLOCK  ADVISORY  WRITE 3056 00:05:1234 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 3070 00:05:1234 0 EOF\n"
      "2: POSIX  ADVISORY  READ 812 fd:01:5678 0 EOF\n"
      "3: OFDLCK ADVISORY  READ -1 103:1a:99 0 EOF\n"
      "4: LEASE  BREAKING  READ 17 00:2e:42 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 12 <none>:0 0 EOF\n"
      "garbage\n");
  ASSERT_EQ(locks.size(), 4U);
  EXPECT_EQ(locks[0].pid, 3056);
  EXPECT_EQ(locks[0].fileSystemMinor, 5U);
  EXPECT_EQ(locks[0].inode, 1234U);
  // Device numbers are hexadecimal, so "fd" is 253, while the inode after them is decimal.
  EXPECT_EQ(locks[1].fileSystemMajor, 0xfdU);
  EXPECT_EQ(locks[1].fileSystemMinor, 1U);
  // An owner of -1 is a valid number, so the lock is kept.
  EXPECT_EQ(locks[2].pid, -1);
  EXPECT_EQ(locks[2].fileSystemMajor, 0x103U);
  EXPECT_EQ(locks[2].fileSystemMinor, 0x1aU);
  EXPECT_EQ(locks[3].inode, 42U);
  EXPECT_TRUE(parseLocks("").empty());
}

// The node is named by all three numbers: the same inode in another file
// system, or another inode in the same one, is another node.
TEST(KernelLocks, LockIsOnTheNodeOfItsFileSystemAndInodeOnly) {
  const std::vector<HeldLock> locks = parseLocks("1: FLOCK  ADVISORY  WRITE 3056 00:1a:7 0 EOF\n");
  ASSERT_EQ(locks.size(), 1U);
  EXPECT_TRUE(locks[0].on(0, 0x1a, 7));
  EXPECT_FALSE(locks[0].on(0, 0x1a, 8));
  EXPECT_FALSE(locks[0].on(0, 0x1b, 7));
  EXPECT_FALSE(locks[0].on(1, 0x1a, 7));
}

}  // namespace
}  // namespace xydist::platform
