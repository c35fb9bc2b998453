/*
 * Turns a fatal error's number and step label into one line of text. The number is first matched
 * to a wording and to the device it concerns; that device then decides which path and which cause,
 * if any, are added in brackets. No state is kept between calls, so callers pass the paths and
 * causes in each time.
 */
#include "app/SystemLogLine.h"

#include <system_error>

#include "platform/ShownText.h"
#include "series/ErrorNumbers.h"

namespace xydist {

namespace {

enum class Device { none, printer, instrumentPort };

// The text points at a string literal, so a Meaning can be copied freely and nothing has to free
// it.
struct Meaning {
  const char* text;
  Device device;
};

// Stage 20, the point loop, is the only one that reads the instrument's
// link; a 57 raised anywhere else is the printer's.
constexpr std::uint16_t pointLoopLabel = 20;

Meaning meaningOf(std::uint16_t errorNumber, std::uint16_t stepLabel) {
  switch (errorNumber) {
    case errors::invalidOperation:
      return {"invalid operation", Device::none};
    case errors::overflow:
      return {"overflow: a number beyond the range it is stored in", Device::none};
    case errors::divisionByZero:
      return {"division by zero", Device::none};
    case errors::outOfTextSpace:
      return {"out of storage for texts", Device::none};
    case errors::textTooLong:
      return {"a text longer than 32767 characters", Device::none};
    case errors::resumeWithoutTrap:
      return {"resume without a trap routine", Device::none};
    case errors::deviceTimeout:
      return {"printer time-out", Device::printer};
    case errors::outOfPaper:
      return {"printer out of paper", Device::printer};
    // The one number whose device depends on the step: 57 in step 20 concerns the port, 57 in step
    // 6 or 1000 the printer.
    case errors::deviceIoError:
      if (stepLabel == pointLoopLabel) return {"line error on the instrument's port", Device::instrumentPort};
      return {"printer I/O error", Device::printer};
    case errors::deviceUnavailable:
      return {"the instrument's port is absent", Device::instrumentPort};
    case errors::receiveBufferOverflow:
      return {"the instrument's receive buffer overflowed", Device::instrumentPort};
    // An unlisted number, such as 200, still gets its line, with the number in it and no device.
    default:
      return {"an error the station does not name", Device::none};
  }
}

// "NAME=path", and the cause where the system gave one.
std::string deviceText(const char* variable, const std::string& path, int cause) {
  std::string text = std::string(variable) + "=" + platform::shownText(path);
  // 0 stands for no cause; without this check the system's text for error 0 would follow the path.
  if (cause != 0) text += ": " + systemErrorText(cause);
  return text;
}

}  // namespace

std::string systemErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string fatalErrorLogLine(std::uint16_t errorNumber, std::uint16_t stepLabel, const StationDevicePaths& devices,
                              const StationDeviceCauses& causes) {
  const Meaning meaning = meaningOf(errorNumber, stepLabel);
  std::string line = "fatal error " + std::to_string(errorNumber) + " in step " + std::to_string(stepLabel) +
                     ": " + meaning.text;
  // Only the matching device's cause is read, so a failure left over from the other device stays
  // out of the line.
  switch (meaning.device) {
    case Device::none:
      break;
    case Device::printer:
      line += " (" + deviceText("XYDIST_LPT1", devices.printer, causes.printer) + ")";
      break;
    case Device::instrumentPort:
      line += " (" + deviceText("XYDIST_COM1", devices.instrumentPort, causes.instrumentPort) + ")";
      break;
  }
  return line;
}

}  // namespace xydist
