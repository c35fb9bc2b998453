#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/InstrumentRecord.h"

namespace xydist::instrument {

struct InstrumentOptions {
  std::string link;  // empty: no link
  long baud = 300;
  std::chrono::microseconds pause{0};  // after each record read
  RecordFormat format;

  // 11 bit times: a start bit, 8 data bits, 2 stop bits.
  std::chrono::microseconds characterTime() const { return std::chrono::microseconds(11'000'000L / baud); }
};

// What the command line asks for: options to run with, or an answer to
// give at once (help, version, a wrong command line) with its exit status.
struct OptionsReading {
  std::optional<InstrumentOptions> options;
  int status = 0;
  std::string out;
  std::string err;
};

OptionsReading readOptions(const std::vector<std::string>& arguments);

}  // namespace xydist::instrument
