/*
 * Runs the folder search of LinuxServiceSources against a temporary tree laid out like systemd's
 * folders, so the results do not depend on the units or the systemd of the machine. Tests write
 * unit files and drop-ins into the tree, and environment reads them back through unitText and
 * readUnitSettings. Comparing the resulting variables shows which files were taken and in what
 * order.
 */
#include "app/LinuxServiceSources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ServiceUnit.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;

// systemd's folders in a folder of the test's own, as a machine without a
// running systemd has them.
class UnitFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a string it may change, and pattern
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "xydist-units-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& path, const std::string& text) {
    // The leading slash must go, because joining an absolute path to root_ would discard root_ and
    // write into the real system folders.
    fs::create_directories((root_ / path.substr(1)).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before a test reads it.
    std::ofstream(root_ / path.substr(1)) << text;
  }
  Assignments environment(const std::string& instance) {
    std::string why;
    const std::optional<std::string> text = LinuxServiceSources(root_.string()).unitText(
        "xydist@" + instance + ".service", why);
    EXPECT_TRUE(text.has_value()) << why;
    return readUnitSettings(text.value_or(""), ServiceInstance{instance, "h"}).environment;
  }
  fs::path root_;
};

TEST_F(UnitFolders, GiveThePackagedUnitAndItsDropInsInTheOrderOfTheirNames) {
  write("/lib/systemd/system/xydist@.service", "[Service]\nEnvironment=A=packaged B=packaged\n");
  write("/lib/systemd/system/xydist@.service.d/10-site.conf", "[Service]\nEnvironment=A=lib\n");
  // The same name in /etc stands over the packaged drop-in.
  write("/etc/systemd/system/xydist@.service.d/10-site.conf", "[Service]\nEnvironment=A=etc\n");
  // The instance's own drop-ins, after the template's by name.
  write("/run/systemd/system/xydist@tty2.service.d/20-bench.conf", "[Service]\nEnvironment=B=tty2 C=%i\n");
  write("/etc/systemd/system/xydist@tty2.service.d/05-first.conf", "[Service]\nEnvironment=A=first C=first\n");
  write("/etc/systemd/system/xydist@tty2.service.d/not-a-drop-in.txt", "[Service]\nEnvironment=A=never\n");

  // A goes from packaged to first to etc, as 05-first.conf comes before 10-site.conf. C is first
  // and then %i, which expands to tty2. The .txt file would have set A to never.
  EXPECT_EQ(environment("tty2"), (Assignments{{"A", "etc"}, {"B", "tty2"}, {"C", "tty2"}}));
  // tty3 shares the template's drop-ins but sees none of those in tty2's own folders.
  EXPECT_EQ(environment("tty3"), (Assignments{{"A", "etc"}, {"B", "packaged"}}));
}

TEST_F(UnitFolders, TakeTheUnitFromTheFirstFolderThatHasIt) {
  write("/lib/systemd/system/xydist@.service", "[Service]\nEnvironment=A=packaged\n");
  write("/etc/systemd/system/xydist@.service", "[Service]\nEnvironment=A=edited\n");
  // In the same folder as the edited template, the instance's own file wins, for tty4 alone.
  write("/etc/systemd/system/xydist@tty4.service", "[Service]\nEnvironment=A=tty4\n");
  EXPECT_EQ(environment("tty2"), (Assignments{{"A", "edited"}}));
  EXPECT_EQ(environment("tty4"), (Assignments{{"A", "tty4"}}));
}

TEST_F(UnitFolders, WithoutTheUnitSayWhy) {
  std::string why;
  EXPECT_FALSE(LinuxServiceSources(root_.string()).unitText("xydist@tty2.service", why));
  EXPECT_EQ(why, "no unit xydist@.service in systemd's folders (is the package installed?)");
}

}  // namespace
}  // namespace xydist
