/*
 * Checks the parsing and layering of a service's environment without systemd or real files. Two
 * tables of cases feed parameterized tests, one for the text of environment files and one for
 * drop-ins placed after a packaged unit. Single tests then cover the other settings, escaped
 * instance names and the order of precedence, from the unit's text or hand-made settings through
 * to the final variables. FakeFiles supplies file contents and errno values from memory.
 */
#include "app/ServiceUnit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

namespace xydist {
namespace {

// expected holds the full result in order, so a case also fails on an assignment too many.
struct FileCase {
  const char* name;
  const char* text;
  Assignments expected;
};

class EnvironmentFileText : public ::testing::TestWithParam<FileCase> {};

// Comparing vectors compares their order too: LaterOverEarlier shows that a repeated name keeps
// its first place, with A=3 ahead of B=2.
TEST_P(EnvironmentFileText, IsReadAsSystemdReadsIt) {
  EXPECT_EQ(readEnvironmentFile(GetParam().text), GetParam().expected);
}

const FileCase fileCases[] = {
    {"Plain", "XYDIST_COM1=/dev/ttyUSB0\n", {{"XYDIST_COM1", "/dev/ttyUSB0"}}},
    {"NoFinalNewline", "A=1", {{"A", "1"}}},
    {"CommentsAndBlankLines", "# XYDIST_COM1=/dev/ttyS0\n\n  ; A=2\n\t\nB=3\n", {{"B", "3"}}},
    // A "#" after the value's first character is part of it, not a comment.
    {"HashInAValue", "A=/var/lib/xydist/a#b.txt # no comment\n", {{"A", "/var/lib/xydist/a#b.txt # no comment"}}},
    {"WhitespaceAroundKeyAndValue", "  A  =   x y  \t\n", {{"A", "x y"}}},
    {"EmptyValue", "A=\nB=  \n", {{"A", ""}, {"B", ""}}},
    {"DoubleQuotes", "A=\"  two  words \"\n", {{"A", "  two  words "}}},
    {"SingleQuotes", "A='$HOME \\n'\n", {{"A", "$HOME \\n"}}},
    {"QuotesJoinedToText", "A=\"x\" 'y'z 'w'\n", {{"A", "xyz 'w'"}}},
    // Quotes after the value's first character are kept as they are.
    {"QuotesInsideAValue", "A=x\"y\"\n", {{"A", "x\"y\""}}},
    {"BackslashInAValue", "A=a\\ b\\\\c\\\"\n", {{"A", "a b\\c\""}}},
    {"EscapesInDoubleQuotes", "A=\"\\\" \\\\ \\$ \\` \\n\"\n", {{"A", "\" \\ $ ` \\n"}}},
    {"ContinuedValue", "A=one\\\ntwo\nB=3\n", {{"A", "onetwo"}, {"B", "3"}}},
    {"QuotedAcrossLines", "A=\"one\ntwo\"\n", {{"A", "one\ntwo"}}},
    {"ContinuedComment", "# a comment \\\nA=1\nB=2\n", {{"B", "2"}}},
    {"LineWithoutEquals", "JUST A LINE\nA=1\n", {{"A", "1"}}},
    // A shell's "export" makes a name systemd cannot take.
    {"ExportIsNoAssignment", "export A=1\nB=2\n", {{"B", "2"}}},
    {"InvalidNames", "1A=1\nA-B=2\nA.B=3\n_C9=4\n", {{"_C9", "4"}}},
    {"LaterOverEarlier", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
    {"CarriageReturns", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
    {"NoVariableExpansion", "A=$B ${C}\n", {{"A", "$B ${C}"}}},
    {"UnclosedQuoteAtTheEnd", "A=\"open", {{"A", "open"}}},
};

// The name of a case becomes part of the test's name, so googletest needs it to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentFileText, ::testing::ValuesIn(fileCases),
                         [](const ::testing::TestParamInfo<FileCase>& param) { return param.param.name; });

const ServiceInstance tty2{"tty2", "bench-3"};

// The packaged unit's [Service] settings that the station's environment comes from.
const char* const packagedUnit = R"(# /lib/systemd/system/xydist@.service
[Unit]
Description=xydist measuring station on %I
Environment=IN_THE_WRONG_SECTION=1

[Service]
User=xydist
StateDirectory=xydist xydist/%i
StateDirectoryMode=0750
TTYPath=/dev/%I
Environment=TERM=linux XYDIST_LPT1=/var/lib/xydist/%i/paper.txt XYDIST_STATION=%H/%i XYDIST_SERVICE=%n
EnvironmentFile=-/etc/default/xydist
EnvironmentFile=-/etc/default/xydist-%i
ExecStart=/usr/bin/xydist
)";

// Reads the packaged text alone. The Environment= line under [Unit] must leave no trace, neither
// in environment nor in ignored, because settings outside [Service] are skipped without a note.
TEST(UnitSettingsOfThePackagedUnit, GiveTheUserTheEnvironmentAndBothFiles) {
  const UnitSettings settings = readUnitSettings(packagedUnit, tty2);
  EXPECT_EQ(settings.user, "xydist");
  const Assignments expected = {{"TERM", "linux"},
                                {"XYDIST_LPT1", "/var/lib/xydist/tty2/paper.txt"},
                                {"XYDIST_STATION", "bench-3/tty2"},
                                {"XYDIST_SERVICE", "xydist@tty2.service"}};
  EXPECT_EQ(settings.environment, expected);
  // ASSERT, not EXPECT: with a wrong count the test must stop before it indexes the vector.
  ASSERT_EQ(settings.environmentFiles.size(), 2u);
  EXPECT_EQ(settings.environmentFiles[0].path, "/etc/default/xydist");
  EXPECT_EQ(settings.environmentFiles[1].path, "/etc/default/xydist-tty2");
  EXPECT_TRUE(settings.environmentFiles[0].optional && settings.environmentFiles[1].optional);
  // One StateDirectory= line gives two folders, since the value is split at whitespace and %i is
  // expanded in the second word.
  EXPECT_EQ(settings.stateDirectories, (std::vector<std::string>{"/var/lib/xydist", "/var/lib/xydist/tty2"}));
  EXPECT_EQ(settings.stateDirectoryMode, 0750u);
  EXPECT_EQ(settings.ttyPath, "/dev/tty2");
  EXPECT_TRUE(settings.ignored.empty());
}

// environment is the whole list expected after both texts, not just what the drop-in adds. Cases
// that do not clear the list therefore repeat the packaged entries.
struct UnitCase {
  const char* name;
  const char* dropIn;  // after the packaged unit, as systemctl cat shows a drop-in
  Assignments environment;
};

class UnitDropIn : public ::testing::TestWithParam<UnitCase> {};

// Both texts are read in one call, so the section open at the end of the packaged unit would carry
// over. Each dropIn begins with a header of its own, and OtherSectionsPassedOver depends on that.
TEST_P(UnitDropIn, SetsTheEnvironmentAsSystemdWould) {
  const std::string text = std::string(packagedUnit) + "\n# /etc/systemd/system/xydist@tty2.service.d/local.conf\n" +
                           GetParam().dropIn;
  EXPECT_EQ(readUnitSettings(text, tty2).environment, GetParam().environment);
}

const UnitCase unitCases[] = {
    {"LaterOverEarlier", "[Service]\nEnvironment=XYDIST_LPT1=/dev/usb/lp0\n",
     {{"TERM", "linux"}, {"XYDIST_LPT1", "/dev/usb/lp0"}, {"XYDIST_STATION", "bench-3/tty2"},
      {"XYDIST_SERVICE", "xydist@tty2.service"}}},
    {"EmptyClearsTheList", "[Service]\nEnvironment=\nEnvironment=A=1\n", {{"A", "1"}}},
    {"QuotedWords", "[Service]\nEnvironment=\nEnvironment=\"A=two words\" B='x y' C=a\"b c\"d\n",
     {{"A", "two words"}, {"B", "x y"}, {"C", "ab cd"}}},
    {"CEscapes", "[Service]\nEnvironment=\nEnvironment=A=a\\x41\\sb\\\\ B=\\101\n", {{"A", "aA b\\"}, {"B", "A"}}},
    {"Specifiers", "[Service]\nEnvironment=\nEnvironment=A=%i/%I/%n/%N/%p/%%/%H/%l/%S\n",
     {{"A", "tty2/tty2/xydist@tty2.service/xydist@tty2/xydist/%/bench-3/bench-3//var/lib"}}},
    {"UnknownSpecifierPassesOverOneWord", "[Service]\nEnvironment=\nEnvironment=A=%Z B=2\n", {{"B", "2"}}},
    {"InvalidAssignments", "[Service]\nEnvironment=\nEnvironment=NOEQUALS 1A=1 B=2\n", {{"B", "2"}}},
    // systemd keeps the words before a fault and passes over the rest.
    {"WrongEscapeEndsTheLine", "[Service]\nEnvironment=\nEnvironment=A=1 B=\\q C=3\n", {{"A", "1"}}},
    {"UnclosedQuoteEndsTheLine", "[Service]\nEnvironment=\nEnvironment=A=1 \"B=2\n", {{"A", "1"}}},
    {"ContinuedLine", "[Service]\nEnvironment=\nEnvironment=A=1 \\\n# a comment inside\n  B=2\n",
     {{"A", "1"}, {"B", "2"}}},
    {"OtherSectionsPassedOver", "[Install]\nEnvironment=A=1\n",
     {{"TERM", "linux"}, {"XYDIST_LPT1", "/var/lib/xydist/tty2/paper.txt"}, {"XYDIST_STATION", "bench-3/tty2"},
      {"XYDIST_SERVICE", "xydist@tty2.service"}}},
    {"SpacesAroundTheKey", "[Service]\n  Environment =  \nEnvironment = A=1\n", {{"A", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnitDropIn, ::testing::ValuesIn(unitCases),
                         [](const ::testing::TestParamInfo<UnitCase>& param) { return param.param.name; });

// The empty EnvironmentFile= drops both packaged files. Of the two that follow, the absolute path
// is kept and the relative one goes to ignored, so each list ends with one entry.
TEST(UnitDropIns, SetTheUserAndTheFilesOverThePackagedUnit) {
  const std::string text = std::string(packagedUnit) +
                           "[Service]\nUser=operator\nEnvironmentFile=\nEnvironmentFile=/srv/%i.env\n"
                           "EnvironmentFile=relative.env\nSupplementaryGroups=lp dialout\nUnsetEnvironment=TERM\n";
  const UnitSettings settings = readUnitSettings(text, tty2);
  EXPECT_EQ(settings.user, "operator");
  ASSERT_EQ(settings.environmentFiles.size(), 1u);
  EXPECT_EQ(settings.environmentFiles[0].path, "/srv/tty2.env");
  EXPECT_FALSE(settings.environmentFiles[0].optional);
  EXPECT_EQ(settings.supplementaryGroups, (std::vector<std::string>{"lp", "dialout"}));
  EXPECT_EQ(settings.unsetEnvironment, std::vector<std::string>{"TERM"});
  ASSERT_EQ(settings.ignored.size(), 1u);  // the relative path
  EXPECT_NE(settings.ignored[0].find("relative.env"), std::string::npos);
}

TEST(UnitInstance, EscapedNameIsUndoneForTheUnescapedSpecifier) {
  const UnitSettings settings =
      readUnitSettings("[Service]\nEnvironment=A=%i B=%I C=%f\n", ServiceInstance{"pts-3", "h"});
  EXPECT_EQ(settings.environment, (Assignments{{"A", "pts-3"}, {"B", "pts/3"}, {"C", "/pts/3"}}));
}

// Keeps the file texts in a map by path, which a test fills before it calls serviceEnvironment.
class FakeFiles final : public SettingsFiles {
 public:
  std::optional<std::string> read(const std::string& path, int& error) const override {
    const auto found = files.find(path);
    if (found != files.end()) return found->second;
    // rfind with position 0 can match only at the start, so this tests for a prefix. Paths under
    // it act as files that may not be read, all others as missing, which lets a test check both
    // errno values.
    error = path.rfind("/secret", 0) == 0 ? EACCES : ENOENT;
    return std::nullopt;
  }
  std::map<std::string, std::string> files;
};

// Both consoles use the same unit text and the same files; only the instance differs, and through
// %i it selects the second file.
TEST(ServiceEnvironmentOfTwoConsoles, TakesTheConsolesOwnFileOverTheCommonOne) {
  FakeFiles files;
  files.files["/etc/default/xydist"] = "XYDIST_COM1=/dev/ttyUSB0\nXYDIST_DATA=/var/lib/xydist/series.csv\n";
  files.files["/etc/default/xydist-tty3"] = "XYDIST_COM1=/dev/ttyUSB1\nXYDIST_LPT1=/dev/usb/lp0\n";

  // tty2 has no file of its own. COM1 comes from the common file, LPT1 stays as Environment= set
  // it, and the optional file is listed with ENOENT without causing a failure.
  const ServiceEnvironment two = serviceEnvironment(readUnitSettings(packagedUnit, tty2), files);
  EXPECT_EQ(two.variables.at("XYDIST_COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(two.variables.at("XYDIST_LPT1"), "/var/lib/xydist/tty2/paper.txt");
  EXPECT_EQ(two.filesRead, std::vector<std::string>{"/etc/default/xydist"});
  ASSERT_EQ(two.filesPassedOver.size(), 1u);
  EXPECT_EQ(two.filesPassedOver[0].path, "/etc/default/xydist-tty2");
  EXPECT_EQ(two.filesPassedOver[0].error, ENOENT);
  EXPECT_TRUE(two.failure.empty());

  // For tty3 the console's own file is read last, so its COM1 and LPT1 win, while DATA, found only
  // in the common file, stays.
  const ServiceEnvironment three =
      serviceEnvironment(readUnitSettings(packagedUnit, ServiceInstance{"tty3", "bench-3"}), files);
  EXPECT_EQ(three.variables.at("XYDIST_COM1"), "/dev/ttyUSB1");
  EXPECT_EQ(three.variables.at("XYDIST_LPT1"), "/dev/usb/lp0");
  EXPECT_EQ(three.variables.at("XYDIST_DATA"), "/var/lib/xydist/series.csv");
  EXPECT_EQ(three.variables.at("XYDIST_STATION"), "bench-3/tty3");
}

// Fills UnitSettings by hand, so the result depends on serviceEnvironment and readEnvironmentFile,
// not on how a unit is read.
TEST(ServiceEnvironmentFiles, ThatMustBeThereFailTheStartAndUnsetComesLast) {
  FakeFiles files;
  files.files["/etc/default/xydist"] = "A=1\nB=2\n";
  UnitSettings settings;
  settings.environment = {{"A", "0"}, {"C", "3"}};
  settings.environmentFiles = {{"/etc/default/xydist", false}, {"/secret/env", true}, {"/missing/env", false}};
  // After the files A is 1, over the 0 from Environment=, B is 2 and C is 3. "B" goes by name,
  // "C=4" does not match 3, and "A=1" matches only the file's value, which shows that unsetting
  // comes last. C alone remains.
  settings.unsetEnvironment = {"B", "C=4", "A=1"};
  const ServiceEnvironment environment = serviceEnvironment(settings, files);
  EXPECT_EQ(environment.variables, (std::map<std::string, std::string>{{"C", "3"}}));
  ASSERT_EQ(environment.filesPassedOver.size(), 1u);
  EXPECT_EQ(environment.filesPassedOver[0].path, "/secret/env");
  EXPECT_EQ(environment.filesPassedOver[0].error, EACCES);
  // The words after the path are strerror's text for ENOENT, so this line relies on the C
  // library's English message.
  EXPECT_EQ(environment.failure, "/missing/env: No such file or directory");
}

}  // namespace
}  // namespace xydist
