#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xydist {

// What the arguments ask for. The station takes none for its work.
struct CommandLineAnswer {
  int exitStatus;
  std::string standardOutput;
  std::string standardError;
};

// Gives the answer for --help, --version or a wrong argument; nothing when
// the station is to run.
std::optional<CommandLineAnswer> answerCommandLine(const std::vector<std::string>& arguments);

}  // namespace xydist
