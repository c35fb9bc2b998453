#pragma once

#include <string>
#include <vector>

namespace xydist::platform {

// A console the kernel writes its messages to, as /proc/consoles lists it.
struct KernelConsole {
  std::string name;     // the driver's name and index: ttyS0, tty0, netcon0
  bool hasDevice = false;  // a console without a terminal device (netconsole) has no number
  unsigned major = 0;
  unsigned minor = 0;
};

// The consoles of /proc/consoles ("ttyS0   -W- (EC p a)    4:64"); lines
// it cannot read are passed over.
std::vector<KernelConsole> parseConsoles(const std::string& text);

// The terminal names of /sys/class/tty/console/active ("tty0 ttyS0").
std::vector<std::string> parseActiveConsoles(const std::string& text);

}  // namespace xydist::platform
