#pragma once

#include <cstdint>
#include <string>

namespace xydist {

// The devices that a fatal error can concern, as the environment names them.
struct StationDevicePaths {
  std::string printer;         // XYDIST_LPT1, or its default
  std::string instrumentPort;  // XYDIST_COM1, or its default
};

// The system log's line for a fatal error report: the error number, the step
// label, what the number means and, where one is involved, the device. The
// ident and process id are the log's own.
std::string fatalErrorLogLine(std::uint16_t errorNumber, std::uint16_t stepLabel,
                              const StationDevicePaths& devices);

}  // namespace xydist
