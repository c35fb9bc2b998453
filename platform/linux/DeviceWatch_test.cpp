/*
 * Runs DeviceWatch against real files, folders and links in a temporary folder. A test prepares
 * the folder, starts the watch, makes a change and then asks changed() whether it concerned the
 * path. Nothing sleeps: the events are expected to be queued by the time the change returns.
 */
#include "platform/linux/DeviceWatch.h"

#include <poll.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace xydist::platform {
namespace {

namespace fs = std::filesystem;

// Creating the file is what raises the event; writing to an existing one is not among the events
// watched.
void touch(const fs::path& file) { std::ofstream{file} << "x"; }

// A folder of its own for each test, removed afterwards.
class DeviceWatchTest : public ::testing::Test {
 protected:
  DeviceWatchTest() {
    // mkdtemp writes the chosen name over the six X characters, so the string must be modifiable.
    std::string pattern = (fs::temp_directory_path() / "xydist-watch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
  }
  ~DeviceWatchTest() override { fs::remove_all(dir); }

  static bool eventsWait(const DeviceWatch& watch) {
    pollfd ready{.fd = watch.fd(), .events = POLLIN, .revents = 0};
    // A timeout of 0 only asks whether events are there now and never blocks.
    return ::poll(&ready, 1, 0) == 1;
  }
  fs::path dir;
};

// before may be null, change may not; concerns is the answer expected from the first changed()
// after the change.
struct ChangeCase {
  const char* name;
  const char* watched;  // the device's path inside the test's folder
  std::function<void(const fs::path& dir)> before;
  std::function<void(const fs::path& dir)> change;
  bool concerns;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DeviceWatchChanges : public DeviceWatchTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DeviceWatchChanges, ConcernThePathOnly) {
  if (GetParam().before) GetParam().before(dir);
  // Made after the preparation, so that the files and links made there raise no events. The first
  // check of changed() confirms it.
  DeviceWatch watch{(dir / GetParam().watched).string()};
  ASSERT_GE(watch.fd(), 0);
  EXPECT_FALSE(watch.changed());
  GetParam().change(dir);
  EXPECT_EQ(watch.changed(), GetParam().concerns);
  // What is left (a folder given up tells of it) concerns nothing, and once
  // read nothing is left to wake a wait again.
  EXPECT_FALSE(watch.changed());
  // changed() reads until the queue is empty, so the descriptor must no longer be readable.
  EXPECT_FALSE(eventsWait(watch));
}

// Stands in for a null change, which the test would call without checking.
void nothing(const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, DeviceWatchChanges,
    ::testing::Values(
        ChangeCase{"NodeMade", "ttyX", nullptr, [](const fs::path& d) { touch(d / "ttyX"); }, true},
        ChangeCase{"OtherEntryMade", "ttyX", nullptr, [](const fs::path& d) { touch(d / "ttyY"); }, false},
        ChangeCase{"LinkMade", "by-id",
                   [](const fs::path& d) { touch(d / "ttyX"); },
                   [](const fs::path& d) { fs::create_symlink("ttyX", d / "by-id"); }, true},
        ChangeCase{"LinkMovedIntoPlace", "by-id", nullptr,
                   [](const fs::path& d) {
                     // Making the link under its temporary name concerns nothing; the rename then
                     // reports the awaited name as moved in.
                     fs::create_symlink("ttyX", d / ".tmp-link");
                     fs::rename(d / ".tmp-link", d / "by-id");
                   },
                   true},
        ChangeCase{"PermissionsChanged", "ttyX",
                   [](const fs::path& d) { touch(d / "ttyX"); },
                   [](const fs::path& d) { fs::permissions(d / "ttyX", fs::perms::owner_read); }, true},
        ChangeCase{"MissingFolderMade", "serial/by-id/usb-1", nullptr,
                   [](const fs::path& d) { fs::create_directory(d / "serial"); }, true},
        ChangeCase{"OtherFolderMade", "serial/by-id/usb-1", nullptr,
                   [](const fs::path& d) { fs::create_directory(d / "block"); }, false},
        // A dangling link is watched in the folder it points into as well.
        ChangeCase{"LinkTargetMade", "by-id/usb-1",
                   [](const fs::path& d) {
                     // The target is relative to the link's own folder, so by-id is watched for
                     // usb-1 and dev for ttyUSB0.
                     fs::create_directories(d / "by-id");
                     fs::create_directories(d / "dev");
                     fs::create_symlink("../dev/ttyUSB0", d / "by-id/usb-1");
                   },
                   [](const fs::path& d) { touch(d / "dev/ttyUSB0"); }, true},
        ChangeCase{"OtherEntryBesideTheTarget", "by-id/usb-1",
                   [](const fs::path& d) {
                     fs::create_directories(d / "by-id");
                     fs::create_directories(d / "dev");
                     fs::create_symlink("../dev/ttyUSB0", d / "by-id/usb-1");
                   },
                   [](const fs::path& d) { touch(d / "dev/ttyUSB1"); }, false},
        ChangeCase{"WatchedFolderRemoved", "by-id/usb-1",
                   [](const fs::path& d) { fs::create_directories(d / "by-id"); },
                   [](const fs::path& d) { fs::remove(d / "by-id"); }, true},
        ChangeCase{"NothingHappens", "ttyX", nullptr, nothing, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

TEST_F(DeviceWatchTest, FollowsTheFoldersMadeOneAfterAnother) {
  // Plugging an adapter makes the by-id folders and then the link in them.
  DeviceWatch watch{(dir / "serial/by-id/usb-1").string()};
  // At first the test's folder is watched for serial. Each changed() that returns true moves the
  // watch one folder deeper, so it has to be called before the next folder is made, or that event
  // would not be seen.
  fs::create_directory(dir / "serial");
  EXPECT_TRUE(watch.changed());
  fs::create_directory(dir / "serial/by-id");
  EXPECT_TRUE(watch.changed());
  // by-id is watched by now, but the name awaited in it is usb-1.
  touch(dir / "serial/by-id/other");
  EXPECT_FALSE(watch.changed());
  fs::create_symlink(dir / "serial/by-id/other", dir / "serial/by-id/usb-1");
  EXPECT_TRUE(watch.changed());
}

TEST_F(DeviceWatchTest, LoopOfLinksIsWatchedWithoutEnd) {
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  // a and b lead to each other, so following stops at the limit on links. Both lie in the same
  // folder, which is therefore watched for either name.
  DeviceWatch watch{(dir / "a").string()};
  EXPECT_GE(watch.fd(), 0);
  fs::remove(dir / "a");
  // The removal is not a watched event; making the entry anew is what must be noticed.
  touch(dir / "a");
  EXPECT_TRUE(watch.changed());
}

}  // namespace
}  // namespace xydist::platform
