#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace xydist::testing {

// The simulated instrument as the end-to-end tests run it: its input a pipe
// the test writes lines to, its messages in a log. It sends each record when
// the station listens for one and keeps its device until it is ended, which
// its destructor does (SIGTERM).
class InstrumentProcess {
 public:
  // Starts the program with --link and the options, and waits (up to 20 s)
  // until the link names the device.
  InstrumentProcess(const std::string& program, const std::filesystem::path& link, const std::filesystem::path& log,
                    const std::vector<std::string>& options);
  ~InstrumentProcess();
  InstrumentProcess(const InstrumentProcess&) = delete;
  InstrumentProcess& operator=(const InstrumentProcess&) = delete;

  bool running() const { return pid_ > 0 && input_ >= 0; }
  pid_t pid() const { return pid_; }
  // One line of the instrument's input ("3 4", "raw TEXT", ...).
  bool give(const std::string& line) const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace xydist::testing
