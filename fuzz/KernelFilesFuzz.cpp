// Any text as a kernel file the device check and the serial port read:
// /proc/consoles and the console's active list, a process's stat and status.
// A text gives what its words give, never more: each console's name is one
// of the text's words, a process's command name lies within the text, and a
// process that has a terminal names a device number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/KernelConsoles.h"
#include "platform/linux/ProcessStat.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace xydist::platform;

  for (const KernelConsole& console : parseConsoles(text)) {
    require(!console.name.empty() && text.find(console.name) != std::string::npos);
    require(console.hasDevice || (console.major == 0 && console.minor == 0));
  }
  for (const std::string& name : parseActiveConsoles(text)) {
    require(!name.empty() && text.find(name) != std::string::npos);
  }
  if (const std::optional<ProcessStat> stat = parseProcessStat(text)) {
    require(stat->pid > 0);
    require(text.find("(" + stat->program + ")") != std::string::npos);
    require(stat->hasTerminal || (stat->terminalMajor == 0 && stat->terminalMinor == 0));
    require(stat->terminalMajor <= 0xfff && stat->terminalMinor <= 0xfffff);
  }
  if (const std::optional<ProcessCredentials> ids = parseProcessCredentials(text)) {
    require(ids->groups.size() <= text.size());
  }
  return 0;
}
