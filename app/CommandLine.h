#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace xydist {

// What a run answers without the station: texts and an exit status.
struct CommandLineAnswer {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// What the arguments ask for. The station takes none for its work.
struct CommandLine {
  enum class Command { runStation, checkDevices, checkService, answer };
  Command command = Command::runStation;
  CommandLineAnswer answer;  // for Command::answer: --help, --version, a wrong argument
  std::string service;       // for Command::checkService: the instance (tty2), as the unit names it
};

CommandLine readCommandLine(const std::vector<std::string>& arguments);

// The program's version, as --version and the series data give it.
std::string_view programVersion();

// Writes the answer's texts and gives its exit status, or 1 (with a line on
// err) when out cannot take them all, e.g. a full disk.
int deliver(const CommandLineAnswer& answer, std::FILE* out, std::FILE* err);

}  // namespace xydist
