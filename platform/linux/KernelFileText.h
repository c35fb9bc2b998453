#pragma once

#include <optional>
#include <string>

namespace xydist::platform {

// A small file of /proc or /sys, whole (at most 4 MiB); nothing when it
// cannot be opened. Opened without becoming a controlling terminal and
// without blocking, so a path that turns out to be a device never holds
// the reader up.
std::optional<std::string> readKernelText(const std::string& path);

}  // namespace xydist::platform
