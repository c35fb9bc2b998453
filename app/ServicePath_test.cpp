/*
 * Tests path resolution and the service's folder rule on a small made-up file system. Two tables
 * drive most of it: one gives the resolved path, kind and unresolvable flag for each input, the
 * other whether the rule refuses it. Separate tests then fix the exact wording of a refusal, the
 * case of a service folder that is itself a link, and which missing printer names become files.
 */
#include "app/ServicePath.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace xydist {
namespace {

using Kind = PathEntry::Kind;

// A file system of named entries; every other name is missing.
class FakeLookup final : public PathLookup {
 public:
  // The links cover the ways a name can mislead: leading out of the service's folder, leading into
  // it, dangling, and pointing at itself. Parent folders are listed too, because resolvePath asks
  // for every part on the way and stops looking at the first missing one.
  FakeLookup() {
    for (const char* folder : {"/", "/var", "/var/lib", "/var/lib/xydist", "/var/lib/xydist/tty2", "/tmp", "/home",
                               "/home/ann", "/srv", "/srv/station", "/dev", "/dev/shm"}) {
      entries[folder] = {Kind::directory, {}};
    }
    entries["/var/lib/xydist/tty2/paper.txt"] = {Kind::regular, {}};
    entries["/tmp/paper.txt"] = {Kind::regular, {}};
    entries["/etc"] = {Kind::directory, {}};
    entries["/etc/passwd"] = {Kind::regular, {}};
    entries["/dev/lp0"] = {Kind::other, {}};
    entries["/dev/shm/paper.txt"] = {Kind::regular, {}};
    entries["/var/lib/xydist/out"] = {Kind::link, "/tmp/paper.txt"};          // a link out
    entries["/var/lib/xydist/up"] = {Kind::link, ".."};                       // a folder link, relative
    // Counted from the link's folder, /var/lib/xydist, the three ".." reach the root, so it leads
    // to /tmp/new.txt.
    entries["/var/lib/xydist/dangling"] = {Kind::link, "../../../tmp/new.txt"};  // to a file not yet made
    entries["/tmp/in"] = {Kind::link, "/var/lib/xydist/tty2/paper.txt"};      // a link in
    entries["/tmp/folder"] = {Kind::link, "/var/lib/xydist/tty2"};
    entries["/tmp/loop"] = {Kind::link, "/tmp/loop"};
  }
  // Returns the link itself and does not follow it; following is the job of resolvePath.
  PathEntry entry(const std::string& path) const override {
    const auto found = entries.find(path);
    return found == entries.end() ? PathEntry{} : found->second;
  }
  // Public so that a test can replace an entry, as the one for a moved service folder does.
  std::map<std::string, PathEntry> entries;
};

struct ResolveCase {
  const char* name;
  const char* path;
  const char* resolved;
  // The kind of the last part that was looked up. For an unresolvable path this is what stood
  // before the failure, not a kind for the full name.
  Kind kind;
  bool unresolvable;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FollowsLinksAndDotsAsAnOpenWould) {
  const ResolveCase& c = GetParam();
  // The working folder matters only for the relative case: two ".." from /home/ann reach the root,
  // and var/lib/xydist/x.csv is taken from there.
  const ResolvedPath resolved = resolvePath(c.path, "/home/ann", FakeLookup());
  EXPECT_EQ(resolved.path, c.resolved);
  EXPECT_EQ(resolved.kind, c.kind);
  EXPECT_EQ(resolved.unresolvable, c.unresolvable);
}

// In MissingFolderKeptAsNamed, tty9 does not exist, yet the four ".." still take back tty9,
// xydist, lib and var, leaving /tmp/p.txt. The kind stays missing because nothing is looked up
// after tty9. LinkLoop ends as a directory, the kind of /tmp, the last part that was not a link.
const ResolveCase resolveCases[] = {
    {"Plain", "/var/lib/xydist/tty2/paper.txt", "/var/lib/xydist/tty2/paper.txt", Kind::regular, false},
    {"DoubleSlashesAndDots", "//var/./lib//xydist/tty2/./paper.txt", "/var/lib/xydist/tty2/paper.txt", Kind::regular,
     false},
    {"DotDotLeavesTheFolder", "/var/lib/xydist/../../../tmp/paper.txt", "/tmp/paper.txt", Kind::regular, false},
    {"DotDotAtTheRootStays", "/../../tmp/paper.txt", "/tmp/paper.txt", Kind::regular, false},
    {"Relative", "../../var/lib/xydist/x.csv", "/var/lib/xydist/x.csv", Kind::missing, false},
    {"LinkOut", "/var/lib/xydist/out", "/tmp/paper.txt", Kind::regular, false},
    {"DanglingLinkToAFileNotYetMade", "/var/lib/xydist/dangling", "/tmp/new.txt", Kind::missing, false},
    {"LinkIn", "/tmp/in", "/var/lib/xydist/tty2/paper.txt", Kind::regular, false},
    {"FolderLinkIn", "/tmp/folder/new.csv", "/var/lib/xydist/tty2/new.csv", Kind::missing, false},
    // ".." after a folder link is taken from where the link leads, as the kernel does.
    {"DotDotAfterAFolderLink", "/tmp/folder/../x.csv", "/var/lib/xydist/x.csv", Kind::missing, false},
    {"RelativeFolderLink", "/var/lib/xydist/up/xydist/tty2/paper.txt", "/var/lib/xydist/tty2/paper.txt",
     Kind::regular, false},
    {"MissingFolderKeptAsNamed", "/var/lib/xydist/tty9/../../../../tmp/p.txt", "/tmp/p.txt", Kind::missing, false},
    {"LinkLoop", "/tmp/loop", "/tmp/loop", Kind::directory, true},
    {"NameUnderAFile", "/etc/passwd/x", "/etc/passwd/x", Kind::regular, true},
    {"Device", "/dev/lp0", "/dev/lp0", Kind::other, false},
};

// The name field becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Resolve, ::testing::ValuesIn(resolveCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& param) { return param.param.name; });

struct RuleCase {
  const char* name;
  const char* path;
  // What the caller knows about the variable: whether its opener would create a missing file. It
  // has no bearing on a path that exists.
  bool makesMissingFile;
  bool refused;
};

class ServiceRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ServiceRule, RefusesAFileOutsideTheServiceFolder) {
  const RuleCase& c = GetParam();
  const std::optional<std::string> refusal =
      servicePathRefusal("XYDIST_LPT1", c.path, c.makesMissingFile, "/", FakeLookup());
  EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
}

const RuleCase ruleCases[] = {
    {"FileInside", "/var/lib/xydist/tty2/paper.txt", true, false},
    {"NewFileInside", "/var/lib/xydist/series.csv", true, false},
    {"FileOutside", "/tmp/paper.txt", true, true},
    {"NewFileOutside", "/srv/station/paper.txt", true, true},
    {"RelativeFromTheRoot", "tmp/paper.txt", true, true},
    {"DotDotOut", "/var/lib/xydist/../paper.txt", true, true},
    {"LinkOut", "/var/lib/xydist/out", true, true},
    {"DanglingLinkOut", "/var/lib/xydist/dangling", true, true},
    {"LinkIn", "/tmp/in", true, false},
    {"FolderLinkIn", "/tmp/folder/series.csv", true, false},
    {"NameThatIsAPrefixOfTheFolder", "/var/lib/xydistant/paper.txt", true, true},
    // A device is no file the service keeps; a printer missing under /dev is
    // a printer that is not there, not a file it would make.
    {"Device", "/dev/lp0", true, false},
    {"MissingPrinterDevice", "/dev/usb/lp0", false, false},
    {"MissingDataFileUnderDev", "/dev/usb/lp0.csv", true, true},
    {"RegularFileUnderDev", "/dev/shm/paper.txt", false, true},
    {"Loop", "/tmp/loop", true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRule, ::testing::ValuesIn(ruleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

TEST(ServiceRuleLine, NamesTheVariableTheFileAndWhereFilesMustLie) {
  FakeLookup lookup;
  EXPECT_EQ(servicePathRefusal("XYDIST_DATA", "/tmp/paper.txt", true, "/", lookup).value_or(""),
            "XYDIST_DATA=/tmp/paper.txt: a file outside /var/lib/xydist, which the service cannot keep: its paper "
            "and data files must lie under /var/lib/xydist");
  // The path lies inside the folder by name, so the line must say where the link leads, or the
  // refusal would seem to contradict itself.
  EXPECT_EQ(servicePathRefusal("XYDIST_LPT1", "/var/lib/xydist/out", true, "/", lookup).value_or(""),
            "XYDIST_LPT1=/var/lib/xydist/out: the file /tmp/paper.txt outside /var/lib/xydist, which the service "
            "cannot keep: its paper and data files must lie under /var/lib/xydist");
}

TEST(ServiceRuleFolder, IsJudgedWhereItsOwnLinkLeads) {
  // An administrator who moved the state folder to another disk and left a
  // link in its place: files there are the service's.
  FakeLookup lookup;
  // Replaces the directory entry, so the folder now resolves to /srv/station. The direct path and
  // the one through the link both end there and are accepted, while /tmp/series.csv shows that the
  // rule still holds.
  lookup.entries["/var/lib/xydist"] = {Kind::link, "/srv/station"};
  EXPECT_FALSE(servicePathRefusal("XYDIST_DATA", "/srv/station/series.csv", true, "/", lookup));
  EXPECT_FALSE(servicePathRefusal("XYDIST_DATA", "/var/lib/xydist/series.csv", true, "/", lookup));
  EXPECT_TRUE(servicePathRefusal("XYDIST_DATA", "/tmp/series.csv", true, "/", lookup));
}

TEST(PrinterFile, IsMadeWhenMissingOutsideDevOnly) {
  EXPECT_TRUE(printerMakesMissingFile("/var/lib/xydist/tty2/paper.txt"));
  // A relative name is judged as written, with no working folder to resolve it against.
  EXPECT_TRUE(printerMakesMissingFile("paper.txt"));
  EXPECT_FALSE(printerMakesMissingFile("/dev/usb/lp0"));
}

}  // namespace
}  // namespace xydist
