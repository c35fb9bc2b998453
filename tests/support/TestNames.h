#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace xydist {

// A test name made from a case's text: letters and digits as they stand,
// blanks as "_", and every other character as a short word ("pt" for a
// point, "minus", "hash", or its code in hex), so that the name is readable,
// stable from run to run and usable with ctest -R. With `literal` the text
// is data rather than a label, and each blank counts: it becomes "sp".
inline std::string testNameOf(std::string_view text, bool literal = false) {
  std::string name;
  auto word = [&](std::string_view w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += w;
    name += '_';
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      name += c;
    } else if (c == ' ' && literal) {
      word("sp");
    } else if (c == ' ' || c == '_') {
      if (!name.empty() && name.back() != '_') name += '_';
    } else if (c == '.') {
      word("pt");
    } else if (c == '-') {
      word("minus");
    } else if (c == '+') {
      word("plus");
    } else if (c == '#') {
      word("hash");
    } else if (c == '%') {
      word("pct");
    } else if (c == '&') {
      word("amp");
    } else if (c == ',') {
      word("comma");
    } else if (c == '\t') {
      word("tab");
    } else if (c == '\n') {
      word("lf");
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "x%02X", u);
      word(hex);
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? std::string("empty") : name;
}

// A parameterised case named by what PrintTo prints for it.
template <class Case>
std::string printedCaseName(const ::testing::TestParamInfo<Case>& info) {
  return testNameOf(::testing::PrintToString(info.param));
}

}  // namespace xydist
