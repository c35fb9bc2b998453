#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"

namespace xydist {

enum class SerialPortId : std::uint8_t { com1, com2 };

// What a settings text selects for a serial link; built anew at every open.
struct SerialSettings {
  SerialPortId port = SerialPortId::com1;
  int speed = 300;
  platform::Parity parity = platform::Parity::even;
  int dataBits = 7;
  int stopBits = 2;
  bool rtsOff = false;
  std::uint16_t ctsTime = 1000;
  std::uint16_t dsrTime = 1000;
  std::uint16_t dcdTime = 0;
  platform::ModemLines requiredLines{.cts = true, .dsr = true, .dcd = false};
  bool sendLineFeed = false;
  bool reportParity = false;

  platform::LineSettings lineSettings() const { return {speed, parity, dataBits, stopBits}; }
  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// The devices a settings text can name by its first five characters.
enum class LinkDevice : std::uint8_t { com1, com2, keyboard, screen, null, lpt1, lpt2, lpt3, diskFile };

// The part of a settings text that counts: its first 255 characters, in
// upper case (only a to z change).
std::string significantSettings(std::string_view settingsText);

// The device a (significant) settings text names.
LinkDevice deviceNamed(std::string_view settingsText);

// Parses the text after the five device characters ("300,N,8,2,DS0") of a
// significant settings text; it is taken in upper case. Empty when the text
// has any fault.
std::optional<SerialSettings> parseSerialSettings(SerialPortId port, std::string_view textAfterDeviceName);

}  // namespace xydist
