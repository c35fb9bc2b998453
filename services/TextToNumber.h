#pragma once

#include <cstddef>
#include <string_view>

namespace xydist {

// The value of the number at the start of text (after blanks, tabs and line
// feeds), in the extended format. Whatever follows the number is ignored; a
// text that is no number gives +0. Never reads outside text.
long double textToNumber(std::string_view text);

struct NumberScan {
  long double value;
  // Characters read from the start position on, leading blanks included.
  std::size_t used;
};

// The number that starts at position, read by the same rules as
// textToNumber. A position at or past the end gives {0, 0}.
NumberScan numberAt(std::string_view text, std::size_t position);

}  // namespace xydist
