#pragma once

#include <string>
#include <string_view>

namespace xydist {

// The free-format text of a finite value: a sign place (blank or "-"), at
// most 16 significant digits and one trailing blank, as in " 12 ", "-.5 " or
// " 6.25E-002 ". The value is rounded to 16 significant digits on its exact
// binary value, to nearest, ties to even. The value must be finite (callers
// raise their error for any other first).
std::string numberText(long double value);

// The field of a picture of "#" places with one "." ("##.###", "##.####"),
// built from the free-format text and rounded half up. A value that does not
// fit gives "%" followed by its free-format text without the leading blank;
// that form is neither padded nor cut to the field width.
std::string usingField(std::string_view picture, long double value);

}  // namespace xydist
