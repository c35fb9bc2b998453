/*
 * Parses the kernel's two console listings from text the caller has already read, one giving a
 * console per line and the other names parted by blanks.
 */
#include "platform/linux/KernelConsoles.h"

#include <cstdio>
#include <sstream>

namespace xydist::platform {

std::vector<KernelConsole> parseConsoles(const std::string& text) {
  std::vector<KernelConsole> consoles;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    KernelConsole console;
    if (!(words >> console.name)) continue;
    // The flags in parentheses may hold blanks; the device number, where
    // there is one, follows them.
    const auto close = line.find(')');
    if (close == std::string::npos) continue;
    char end = 0;
    // Exactly two conversions are wanted: "4:64" gives 2, while "4:64 x" also fills end and gives
    // 3.
    console.hasDevice =
        std::sscanf(line.c_str() + close + 1, " %u:%u %c", &console.major, &console.minor, &end) == 2;
    // A scan that failed halfway may have stored a major number already.
    if (!console.hasDevice) console.major = console.minor = 0;
    consoles.push_back(console);
  }
  return consoles;
}

std::vector<std::string> parseActiveConsoles(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream words(text);
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

}  // namespace xydist::platform
