/*
 * Checks the grammar of serial settings texts with tables of cases: texts that select certain
 * fields, texts that are refused and texts that name a device. The port cases go through
 * parseText, which cuts and upper-cases the text, finds its device and hands the parser what
 * follows the five device characters. Test names are made from the texts, so within one table no
 * two texts may read alike once readableName has spelled them.
 */
#include "services/SerialSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace xydist {
namespace {

using platform::Parity;

// What the link does with a settings text naming a serial port.
std::optional<SerialSettings> parseText(std::string_view text) {
  const std::string significant = significantSettings(text);
  const LinkDevice device = deviceNamed(significant);
  // The failure is only recorded, and parsing goes on as for com1. A text of fewer than five
  // characters would make substr throw; exactly five, as in "COM1:", leave the parser an empty
  // view.
  if (device != LinkDevice::com1 && device != LinkDevice::com2) ADD_FAILURE() << "no serial port named: " << text;
  const SerialPortId port = device == LinkDevice::com2 ? SerialPortId::com2 : SerialPortId::com1;
  return parseSerialSettings(port, std::string_view{significant}.substr(5));
}

// A character of a settings text in a test's name.
std::string characterName(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return std::string(1, c);
  // GoogleTest takes only letters, digits and underscores in a test name, so any other character
  // needs a spelling made of these.
  switch (c) {
    case ',':
    case ':': return "_";
    case ' ': return "Blank";
    case '\t': return "Tab";
    case '\n': return "Lf";
    case '\r': return "Cr";
    case ';': return "Semicolon";
    case '-': return "Minus";
    case '+': return "Plus";
    case '.': return "Dot";
    default: return "Code" + std::to_string(static_cast<unsigned char>(c));
  }
}

// A stable test name that reads like the text: letters and digits as they
// are, the colon and commas as "_", other characters by name, and a run of
// eight or more alike counted ("Blankx250").
std::string readableName(std::string_view text) {
  std::string name;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t run = 1;
    while (at + run < text.size() && text[at + run] == text[at]) ++run;
    const std::string one = characterName(text[at]);
    // Below eight the spelling is simply repeated: "COM1:,,,1" becomes "COM1____1", one underscore
    // for the colon and three for the commas.
    if (run >= 8) {
      name += one + "x" + std::to_string(run);
    } else {
      for (std::size_t i = 0; i < run; ++i) name += one;
    }
    at += run;
  }
  return name;
}

// A settings text as a test's parameter, shown by its readable name.
struct SettingsText {
  SettingsText(const char* value) : text(value) {}  // NOLINT: the tables list plain texts
  std::string text;
};

void PrintTo(const SettingsText& t, std::ostream* os) { *os << readableName(t.text); }

template <typename Case>
std::string nameOfCase(const testing::TestParamInfo<Case>& info) {
  return readableName(info.param.text);
}

// A text and the changes that turn the default SerialSettings into those it selects. An empty
// function claims that the text selects exactly the defaults, so editing a default moves these
// expectations too.
struct ValidCase {
  std::string text;
  std::function<void(SerialSettings&)> fromDefaults;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << readableName(c.text); }

// The settings the station's own text selects.
void stationSettings(SerialSettings& s) {
  s.parity = Parity::none;
  s.dataBits = 8;
  s.rtsOff = true;
  s.ctsTime = 0;
  s.dsrTime = 0;
  s.requiredLines = {};
}

class ValidSettings : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidSettings, SelectsTheseFields) {
  SerialSettings expected;
  GetParam().fromDefaults(expected);
  const auto parsed = parseText(GetParam().text);
  // Ends the test when the text was refused, since reading an empty optional is undefined.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, expected);
}

// Long enough to push what follows past character 255: "COM1:300" has 8 characters, so the "X,Y"
// after 250 blanks starts at character 259.
const std::string padding(250, ' ');

// Some fields depend on others. Speeds 75 and 110 bring one stop bit unless the text gives its
// own, as "110,,,2" does. An option time of 0, or none, also stops requiring its line, and a later
// nonzero time requires it again. RS acts on CTS like a CS0 at its place in the text: "RS,CS500"
// ends with 500 and the line required, "CS500,RS" with 0 and the line not required.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ValidSettings,
    testing::Values(
        ValidCase{"COM1:", [](SerialSettings&) {}},
        ValidCase{"com1:", [](SerialSettings&) {}},
        ValidCase{"COM1: \t\n ", [](SerialSettings&) {}},
        ValidCase{"COM2:", [](SerialSettings& s) { s.port = SerialPortId::com2; }},
        ValidCase{"com1:300,n,8,2,ds0,cs0,rs", stationSettings},
        ValidCase{"COM1: \t300 ,\nn , 8\t, 2 ,  ds0 ,cs0\n,\trs \t\n", stationSettings},
        ValidCase{"Com1:300,N,8,2,rs,Ds0,cS0", stationSettings},
        // Speeds and their effect on the stop bits.
        ValidCase{"COM1:110", [](SerialSettings& s) { s.speed = 110, s.stopBits = 1; }},
        ValidCase{"COM1:110,N,8", [](SerialSettings& s) { s.speed = 110, s.stopBits = 1, s.parity = Parity::none, s.dataBits = 8; }},
        ValidCase{"COM1:110,,,2", [](SerialSettings& s) { s.speed = 110; }},
        ValidCase{"COM1:75", [](SerialSettings& s) { s.speed = 75, s.stopBits = 1; }},
        ValidCase{"COM1:150", [](SerialSettings& s) { s.speed = 150; }},
        ValidCase{"COM1:600,,,1", [](SerialSettings& s) { s.speed = 600, s.stopBits = 1; }},
        ValidCase{"COM1:1200", [](SerialSettings& s) { s.speed = 1200; }},
        ValidCase{"COM1:1800", [](SerialSettings& s) { s.speed = 1800; }},
        ValidCase{"COM1:2400", [](SerialSettings& s) { s.speed = 2400; }},
        ValidCase{"COM1:4800", [](SerialSettings& s) { s.speed = 4800; }},
        ValidCase{"COM1:9600", [](SerialSettings& s) { s.speed = 9600; }},
        ValidCase{"COM1:0300", [](SerialSettings&) {}},
        // Empty positional fields keep their defaults.
        ValidCase{"COM1:,,,1", [](SerialSettings& s) { s.stopBits = 1; }},
        ValidCase{"COM1: , o", [](SerialSettings& s) { s.parity = Parity::odd; }},
        ValidCase{"COM1:,N,5", [](SerialSettings& s) { s.parity = Parity::none, s.dataBits = 5; }},
        ValidCase{"COM1:,M,6", [](SerialSettings& s) { s.parity = Parity::mark, s.dataBits = 6; }},
        ValidCase{"COM1:,S,7,1", [](SerialSettings& s) { s.parity = Parity::space, s.stopBits = 1; }},
        ValidCase{"COM1:,E", [](SerialSettings&) {}},
        ValidCase{"COM1: , , , ,RS", [](SerialSettings& s) { s.rtsOff = true, s.ctsTime = 0, s.requiredLines.cts = false; }},
        // Options in any order, a later one overriding an earlier one.
        ValidCase{"COM1:,,,,RS,CS500",
                  [](SerialSettings& s) { s.rtsOff = true, s.ctsTime = 500; }},
        ValidCase{"COM1:,,,,CS500,RS", [](SerialSettings& s) { s.rtsOff = true, s.ctsTime = 0, s.requiredLines.cts = false; }},
        ValidCase{"COM1:,,,,CS", [](SerialSettings& s) { s.ctsTime = 0, s.requiredLines.cts = false; }},
        ValidCase{"COM1:,,,,DS0,CD100", [](SerialSettings& s) { s.dsrTime = 0, s.requiredLines.dsr = false, s.dcdTime = 100, s.requiredLines.dcd = true; }},
        ValidCase{"COM1:,,,,DS,DS20", [](SerialSettings& s) { s.dsrTime = 20; }},
        ValidCase{"COM1:,,,,CD65535,CD0", [](SerialSettings&) {}},
        ValidCase{"COM1:,,,,CD065535", [](SerialSettings& s) { s.dcdTime = 65535, s.requiredLines.dcd = true; }},
        ValidCase{"COM1:,,,,LF,PE", [](SerialSettings& s) { s.sendLineFeed = true, s.reportParity = true; }},
        ValidCase{"COM1:,,,,pe,lf,lf", [](SerialSettings& s) { s.sendLineFeed = true, s.reportParity = true; }},
        // Only the first 255 characters count.
        ValidCase{"COM1:300" + padding + "X,Y", [](SerialSettings&) {}},
        ValidCase{"COM1:300,N,8,2,RS" + padding + ",", [](SerialSettings& s) {
                    // The text has 17 characters before the blanks, so 238 of the blanks count and
                    // the final comma, which would make it faulty, falls outside.
                    s.parity = Parity::none, s.dataBits = 8, s.rtsOff = true, s.ctsTime = 0, s.requiredLines.cts = false;
                  }}),
    nameOfCase<ValidCase>);

class FaultySettings : public testing::TestWithParam<SettingsText> {};

TEST_P(FaultySettings, AreRefused) { EXPECT_FALSE(parseText(GetParam().text).has_value()); }

// Many of these sit next to an accepted text. An empty field keeps its default among the first
// four but is a fault among the options. The highest time is 65535, so CS65536 fails. Blanks may
// surround a field but not split it, as in "3 00" and "CS 500", and a carriage return does not
// count as a blank.
INSTANTIATE_TEST_SUITE_P(
    Grammar, FaultySettings,
    testing::Values(
        // A comma at the very end.
        "COM1:,", "COM1:300,", "COM1:300, \t", "COM1:300,N,8,2,", "COM1:300,N,8,2,DS0,",
        // Speeds that are not one of the ten.
        "COM1:301", "COM1:0", "COM1:19200", "COM1:3 00", "COM1:-300", "COM1:+300", "COM1:300X",
        // Parity, data bits, stop bits.
        "COM1:300,X", "COM1:300,NN", "COM1:300,1", "COM1:300,N,9", "COM1:300,N,4", "COM1:300,N,88",
        "COM1:300,N,8,3", "COM1:300,N,8,0", "COM1:300,N,8,RS",
        // Empty and unknown options.
        "COM1:300,N,8,2,,RS", "COM1:300,N,8,2,RS,,CS", "COM1:300,N,8,2, ,RS", "COM1:300,N,8,2,XY",
        "COM1:300,N,8,2,R", "COM1:300,N,8,2,RSX", "COM1:300,N,8,2,RS5", "COM1:300,N,8,2,LF1", "COM1:300,N,8,2,PE0",
        "COM1:300,N,8,2,CS65536", "COM1:300,N,8,2,CS99999999999999999999", "COM1:300,N,8,2,CS 500",
        "COM1:300,N,8,2,CS500X", "COM1:300,N,8,2,DS-1",
        // Other characters.
        "COM1:300;N", "COM1:\r", "COM1:300\r", "COM1:300,N,8,2,RS;"),
    nameOfCase<SettingsText>);

struct DeviceCase {
  std::string text;
  LinkDevice device;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << readableName(c.text); }

class DeviceNames : public testing::TestWithParam<DeviceCase> {};

// deviceNamed gets the raw text here, without significantSettings before it, so the lower-case
// entries show that it ignores case by itself.
TEST_P(DeviceNames, NameTheirDevice) { EXPECT_EQ(deviceNamed(GetParam().text), GetParam().device); }

// The colon belongs to the name and nothing may precede the name: "COM1" and " COM1:" both give
// diskFile, as unknown names do. What follows the colon has no influence, as "LPT3:x" shows.
INSTANTIATE_TEST_SUITE_P(
    Grammar, DeviceNames,
    testing::Values(DeviceCase{"COM1:", LinkDevice::com1}, DeviceCase{"com1:300", LinkDevice::com1},
                    DeviceCase{"cOm2:", LinkDevice::com2}, DeviceCase{"KYBD:", LinkDevice::keyboard},
                    DeviceCase{"scrn:", LinkDevice::screen}, DeviceCase{"NULL:", LinkDevice::null},
                    DeviceCase{"LPT1:", LinkDevice::lpt1}, DeviceCase{"lpt2:", LinkDevice::lpt2},
                    DeviceCase{"LPT3:x", LinkDevice::lpt3}, DeviceCase{"COM1", LinkDevice::diskFile},
                    DeviceCase{" COM1:", LinkDevice::diskFile}, DeviceCase{"COM3:", LinkDevice::diskFile},
                    DeviceCase{"LPT4:", LinkDevice::diskFile}, DeviceCase{"DATA.TXT", LinkDevice::diskFile}),
    nameOfCase<DeviceCase>);

TEST(SignificantSettings, AreTheFirst255CharactersInUpperCase) {
  // 266 characters in all: the cut keeps the five of "com1:" and 250 of the 260 letters.
  const std::string text = "com1:" + std::string(260, 'a') + "\xe4";
  const std::string significant = significantSettings(text);
  ASSERT_EQ(significant.size(), 255U);
  EXPECT_EQ(significant, "COM1:" + std::string(250, 'A'));
  EXPECT_EQ(significantSettings("a\xe4z"), "A\xe4Z");
}

}  // namespace
}  // namespace xydist
