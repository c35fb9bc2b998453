// Any bytes as a link's settings text: the significant text, the device it
// names and the serial settings it selects must follow the grammar's own
// rules whatever the text holds, and settings that parse must read back the
// same from their canonical text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "services/SerialSettings.h"

namespace {

using xydist::LinkDevice;
using xydist::SerialPortId;
using xydist::SerialSettings;

void require(bool condition) {
  if (!condition) std::abort();
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper(c);
  return result;
}

bool knownSpeed(int speed) {
  for (const int s : {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600}) {
    if (speed == s) return true;
  }
  return false;
}

char parityLetter(xydist::platform::Parity parity) {
  using xydist::platform::Parity;
  switch (parity) {
    case Parity::none: return 'N';
    case Parity::even: return 'E';
    case Parity::odd: return 'O';
    case Parity::mark: return 'M';
    case Parity::space: return 'S';
  }
  std::abort();
}

// The settings written out in full, in the grammar's own order.
std::string canonicalText(const SerialSettings& s) {
  std::string text = std::to_string(s.speed) + "," + parityLetter(s.parity) + "," + std::to_string(s.dataBits) +
                     "," + std::to_string(s.stopBits);
  if (s.rtsOff) text += ",RS";
  text += ",CS" + std::to_string(s.ctsTime) + ",DS" + std::to_string(s.dsrTime) + ",CD" + std::to_string(s.dcdTime);
  if (s.sendLineFeed) text += ",LF";
  if (s.reportParity) text += ",PE";
  return text;
}

void checkSettings(SerialPortId port, std::string_view text) {
  const std::optional<SerialSettings> parsed = xydist::parseSerialSettings(port, text);
  // The text is taken in upper case, and blanks after it change nothing.
  require(xydist::parseSerialSettings(port, upperCase(text)) == parsed);
  require(xydist::parseSerialSettings(port, std::string(text) + " \t") == parsed);
  if (!parsed) return;

  const SerialSettings& s = *parsed;
  require(s.port == port);
  require(knownSpeed(s.speed));
  require(s.dataBits >= 5 && s.dataBits <= 8);
  require(s.stopBits == 1 || s.stopBits == 2);
  // A modem line is required exactly when it is given a time to come up.
  require(s.requiredLines.cts == (s.ctsTime > 0));
  require(s.requiredLines.dsr == (s.dsrTime > 0));
  require(s.requiredLines.dcd == (s.dcdTime > 0));
  require(xydist::parseSerialSettings(port, canonicalText(s)) == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string significant = xydist::significantSettings(text);
  require(significant.size() == std::min<std::size_t>(text.size(), 255));
  for (std::size_t i = 0; i < significant.size(); ++i) require(significant[i] == upper(text[i]));
  require(xydist::significantSettings(significant) == significant);

  const LinkDevice device = xydist::deviceNamed(significant);
  require(xydist::deviceNamed(text) == device);
  if (device == LinkDevice::com1 || device == LinkDevice::com2) {
    require(significant.rfind(device == LinkDevice::com1 ? "COM1:" : "COM2:", 0) == 0);
    checkSettings(device == LinkDevice::com1 ? SerialPortId::com1 : SerialPortId::com2,
                  std::string_view(significant).substr(5));
  }
  // The text after any five characters, as a settings text of its own.
  checkSettings(SerialPortId::com1, text.substr(std::min<std::size_t>(text.size(), 5)));
  return 0;
}
