#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "tests/support/UnexpectedServices.h"

namespace xydist::testing {

// What a fake raiseError throws: the error number and the line of the call
// site it was given.
struct RaisedError {
  std::uint16_t number;
  std::uint_least32_t line;
};

// What a fake breakCheck throws when a break is pending.
struct BreakEnd {};

// The peers a channel sees in unit tests: counts break checks, throws on
// raiseError, and gives simple number texts (a sign place, the digits, one
// blank; fields with a fixed number of decimals). Any other operation is a
// test fault.
class FakePeers : public UnexpectedServices {
 public:
  int breakChecks = 0;
  bool breakPending = false;
  // Called at every break check, to look at the devices at that moment.
  std::function<void()> onBreakCheck;
  // Field texts to give instead of the simple ones, by value.
  std::map<long double, std::string> fieldTexts;

  void breakCheck(CallSite) override {
    ++breakChecks;
    if (onBreakCheck) onBreakCheck();
    if (breakPending) throw BreakEnd{};
  }
  std::string numberText(long double value) override {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.7Lg", std::fabs(value));
    return std::string(value < 0 ? "-" : " ") + digits + " ";
  }
  std::string usingField(std::string_view picture, long double value) override {
    if (auto it = fieldTexts.find(value); it != fieldTexts.end()) return it->second;
    const auto point = picture.find('.');
    const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(picture.size() - point - 1);
    char text[64];
    std::snprintf(text, sizeof text, "%*.*Lf", static_cast<int>(picture.size()), decimals, value);
    return text;
  }

 protected:
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override { throw RaisedError{errorNumber, site.line()}; }
  void doEndProgram() override { throw ProgramEnd{}; }
};

}  // namespace xydist::testing
