/*
 * Turns the text of a device setting into upper case, picks a device from its first five
 * characters, and parses the rest into a SerialSettings. One cursor is passed by reference through
 * the field and option parsers, so each takes up where the last stopped. Up to four positional
 * fields come first, then any number of two-letter options, all writing to the same settings
 * object. The first parser or separator that fails ends the parse with no result, so a half-filled
 * object never reaches the caller.
 */
#include "services/SerialSettings.h"

#include <algorithm>
#include <array>

namespace xydist {

namespace {

constexpr std::size_t significantLength = 255;
constexpr std::size_t deviceNameLength = 5;

// Changes ASCII letters only and ignores the locale; other bytes pass through as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the text after the device name.
class SettingsCursor {
 public:
  explicit SettingsCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  // Must not be called at the end of the text; callers test atEnd() first.
  char peek() const { return text_[pos_]; }
  void skipBlanks() {
    while (!atEnd() && isBlank(peek())) ++pos_;
  }
  bool take(char c) {
    if (atEnd() || peek() != c) return false;
    ++pos_;
    return true;
  }
  // Decimal digits as a value, capped so that a long run cannot overflow;
  // empty when there is no digit.
  std::optional<long> number() {
    if (atEnd() || !isDigit(peek())) return std::nullopt;
    long value = 0;
    while (!atEnd() && isDigit(peek())) {
      // The cap is applied at each step, so the intermediate value never exceeds 10,000,009, which
      // fits a 32-bit long. The remaining digits are still consumed, and the capped result lies
      // outside what both callers accept.
      value = std::min(value * 10 + (peek() - '0'), 1'000'000L);
      ++pos_;
    }
    return value;
  }
  // Accepts upper case only, which is why the text is converted before the cursor is built.
  std::optional<char> letter() {
    if (atEnd() || peek() < 'A' || peek() > 'Z') return std::nullopt;
    return text_[pos_++];
  }

  // After a field or option: blanks, then a comma (true) or the end (false);
  // anything else is a fault.
  enum class Separator { comma, end, fault };
  // Blanks are allowed on both sides of the comma, but not inside a field. "CS 500" fails: the
  // time reads as absent, then the 5 stands where a comma should be.
  Separator separator() {
    skipBlanks();
    if (atEnd()) return Separator::end;
    if (!take(',')) return Separator::fault;
    skipBlanks();
    // A comma at the very end of the text.
    if (atEnd()) return Separator::fault;
    return Separator::comma;
  }

  bool atComma() const { return !atEnd() && peek() == ','; }

 private:
  // A view only, so the string behind it must outlive the cursor.
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool parseSpeed(SettingsCursor& cursor, SerialSettings& settings) {
  constexpr std::array speeds{75L, 110L, 150L, 300L, 600L, 1200L, 1800L, 2400L, 4800L, 9600L};
  const auto value = cursor.number();
  // Only exact table values pass: "9601" fails, as does a number that hit the cap.
  if (!value || std::find(speeds.begin(), speeds.end(), *value) == speeds.end()) return false;
  settings.speed = static_cast<int>(*value);
  settings.stopBits = settings.speed > 110 ? 2 : 1;
  return true;
}

bool parseParity(SettingsCursor& cursor, SerialSettings& settings) {
  using platform::Parity;
  switch (cursor.letter().value_or('\0')) {
    case 'N': settings.parity = Parity::none; return true;
    case 'E': settings.parity = Parity::even; return true;
    case 'O': settings.parity = Parity::odd; return true;
    case 'M': settings.parity = Parity::mark; return true;
    case 'S': settings.parity = Parity::space; return true;
    default: return false;
  }
}

// One digit from `lowest` to `highest`.
std::optional<int> digitIn(SettingsCursor& cursor, char lowest, char highest) {
  if (cursor.atEnd() || cursor.peek() < lowest || cursor.peek() > highest) return std::nullopt;
  const int value = cursor.peek() - '0';
  cursor.take(cursor.peek());
  return value;
}

bool parseDataBits(SettingsCursor& cursor, SerialSettings& settings) {
  const auto bits = digitIn(cursor, '5', '8');
  if (bits) settings.dataBits = *bits;
  return bits.has_value();
}

bool parseStopBits(SettingsCursor& cursor, SerialSettings& settings) {
  const auto bits = digitIn(cursor, '1', '2');
  if (bits) settings.stopBits = *bits;
  return bits.has_value();
}

// The time after "CS", "DS" or "CD": digits that may be absent (0).
std::optional<std::uint16_t> lineTime(SettingsCursor& cursor) {
  if (cursor.atEnd() || !isDigit(cursor.peek())) return std::uint16_t{0};
  const auto value = cursor.number();
  // 65535 is the largest time that fits the result type; 65536 is refused rather than wrapped to
  // 0.
  if (*value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool parseOption(SettingsCursor& cursor, SerialSettings& settings) {
  const auto first = cursor.letter();
  const auto second = first ? cursor.letter() : std::nullopt;
  if (!second) return false;
  const std::string name{*first, *second};
  // Stores a time and requires the line only if that time is above zero, so "DS" and "DS0" both
  // switch the check off. A time out of range leaves both targets untouched.
  auto timed = [&](std::uint16_t& time, bool& line) {
    const auto t = lineTime(cursor);
    if (!t) return false;
    time = *t;
    line = *t > 0;
    return true;
  };
  // Options apply in the order written, so "CS500,RS" ends with the CTS check off, while
  // "RS,CS500" turns it on again.
  if (name == "RS") {
    settings.rtsOff = true;
    settings.requiredLines.cts = false;
    settings.ctsTime = 0;
    return true;
  }
  if (name == "CS") return timed(settings.ctsTime, settings.requiredLines.cts);
  if (name == "DS") return timed(settings.dsrTime, settings.requiredLines.dsr);
  if (name == "CD") return timed(settings.dcdTime, settings.requiredLines.dcd);
  if (name == "LF") {
    settings.sendLineFeed = true;
    return true;
  }
  if (name == "PE") {
    settings.reportParity = true;
    return true;
  }
  return false;
}

std::string upperCase(std::string_view text) {
  std::string result{text};
  std::transform(result.begin(), result.end(), result.begin(), upper);
  return result;
}

}  // namespace

std::string significantSettings(std::string_view settingsText) {
  return upperCase(settingsText.substr(0, significantLength));
}

// The colon is part of the match and case is not: "com1:9600" gives com1, but "COM1" without a
// colon is taken as a disk file.
LinkDevice deviceNamed(std::string_view settingsText) {
  struct Named {
    std::string_view name;
    LinkDevice device;
  };
  constexpr std::array names{
      Named{"COM1:", LinkDevice::com1},  Named{"COM2:", LinkDevice::com2}, Named{"KYBD:", LinkDevice::keyboard},
      Named{"SCRN:", LinkDevice::screen}, Named{"NULL:", LinkDevice::null}, Named{"LPT1:", LinkDevice::lpt1},
      Named{"LPT2:", LinkDevice::lpt2},  Named{"LPT3:", LinkDevice::lpt3},
  };
  const std::string prefix = upperCase(settingsText.substr(0, deviceNameLength));
  for (const auto& named : names) {
    if (prefix == named.name) return named.device;
  }
  return LinkDevice::diskFile;
}

std::optional<SerialSettings> parseSerialSettings(SerialPortId port, std::string_view textAfterDeviceName) {
  const std::string text = upperCase(textAfterDeviceName);
  SerialSettings settings;
  settings.port = port;
  SettingsCursor cursor{text};
  using Separator = SettingsCursor::Separator;

  cursor.skipBlanks();
  // Blank or empty text is valid and yields the defaults with just the port set.
  if (cursor.atEnd()) return settings;

  // The positional fields; each may be empty, keeping its default.
  using FieldParser = bool (*)(SettingsCursor&, SerialSettings&);
  constexpr std::array<FieldParser, 4> fields{parseSpeed, parseParity, parseDataBits, parseStopBits};
  for (const FieldParser field : fields) {
    // A comma here means the field was left out, so its parser is skipped. In ",,,,CS500" all four
    // fields keep their defaults and CS500 is read as the first option.
    if (!cursor.atComma() && !field(cursor, settings)) return std::nullopt;
    switch (cursor.separator()) {
      // The text may stop after any field; those not reached keep their defaults.
      case Separator::end: return settings;
      case Separator::fault: return std::nullopt;
      case Separator::comma: break;
    }
  }

  // Options, until the end of the text; an empty option is a fault.
  for (;;) {
    if (!parseOption(cursor, settings)) return std::nullopt;
    switch (cursor.separator()) {
      case Separator::end: return settings;
      case Separator::fault: return std::nullopt;
      case Separator::comma: break;
    }
  }
}

}  // namespace xydist
