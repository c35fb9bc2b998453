#pragma once

#include <cstdint>
#include <string>

namespace xydist {

// The devices that a fatal error can concern, as the environment names them.
struct StationDevicePaths {
  std::string printer;         // XYDIST_LPT1, or its default
  std::string instrumentPort;  // XYDIST_COM1, or its default
};

// What the system gave as the cause of each device's latest failure: an
// errno, 0 when there is none to name.
struct StationDeviceCauses {
  int printer = 0;
  int instrumentPort = 0;
};

// The system log's line for a fatal error report: the error number, the step
// label, what the number means and, where one is involved, the device with
// the cause the system gave for its failure ("XYDIST_LPT1=paper.txt:
// Permission denied"). The ident and process id are the log's own.
std::string fatalErrorLogLine(std::uint16_t errorNumber, std::uint16_t stepLabel, const StationDevicePaths& devices,
                              const StationDeviceCauses& causes = {});

// The system's text for an errno, as strerror gives it.
std::string systemErrorText(int error);

}  // namespace xydist
