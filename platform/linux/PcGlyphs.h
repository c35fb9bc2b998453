#pragma once

#include <cstdint>
#include <string>

namespace xydist::platform {

// How a cell's code shows on the terminal: codes 32 to 126 as themselves,
// the others as their glyphs of the PC character set (code page 437) in
// UTF-8, or "?" where the terminal does not take UTF-8. No code gives a
// control byte.
std::string pcGlyph(std::uint8_t code, bool utf8);

// Whether the locale named by LC_ALL, LC_CTYPE or LANG is UTF-8.
bool localeIsUtf8();

}  // namespace xydist::platform
