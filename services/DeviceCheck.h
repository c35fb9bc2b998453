#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/DeviceFacts.h"

namespace xydist {

// The judgement of one device, for `xydist --check`: what the station would
// find with it and what to do, from the facts alone.
struct DeviceVerdict {
  bool usable = false;
  std::string finding;  // what the path is, or what is wrong with it
  std::string remedy;   // empty when there is nothing to do
  int stationError = 0;  // the error the station shows with this device; 0 when none
  bool cannotTell = false;    // not usable as far as the check knows: what decides it cannot be seen
  bool refusesStart = false;  // the station refuses to start with it
};

DeviceVerdict judgeInstrument(const platform::DeviceFacts& facts, const std::string& path);
DeviceVerdict judgePrinter(const platform::DeviceFacts& facts, const std::string& path, bool isDefault);
// The series data file: a regular file this user may append to, or one the
// station may make at its start. One that is not refuses the start.
DeviceVerdict judgeDataFile(const platform::DeviceFacts& facts, const std::string& path);

// What the environment says: nothing for an unset variable; an empty one
// gives the default like an unset one, and is said to be empty.
struct CheckedNames {
  std::optional<std::string> com1;
  std::optional<std::string> lpt1;
  std::optional<std::string> data;  // unset or empty: no data file, and no line for it
};

struct CheckReport {
  std::string text;  // one line per device
  int exitStatus;    // 0 when both (and a data file named) look usable, else 1
};

// A judgement that stands over the printer's or the data file's own (the
// kiosk service's rule on where its files may lie): given the variable and
// the path, nothing when it has no objection.
using FileRule = std::function<std::optional<DeviceVerdict>(const std::string& variable, const std::string& path)>;

// The report of `xydist --check`.
CheckReport checkDevices(const platform::DeviceFacts& facts, const CheckedNames& names, const FileRule& rule = {});

}  // namespace xydist
