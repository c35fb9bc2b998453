#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace xydist::platform {

// Text from outside (a path, a terminal type) as it can be shown on one line
// of a terminal: control bytes as \xHH, everything else as it stands.
inline std::string shownText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace xydist::platform
