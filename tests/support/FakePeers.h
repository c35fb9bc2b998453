#pragma once

#include <cstdint>
#include <functional>

#include "series/CallSite.h"
#include "series/ControlTransfer.h"
#include "services/Peers.h"

namespace xydist::testing {

// What a fake raiseError throws: the error number and the line of the call
// site it was given.
struct RaisedError {
  std::uint16_t number;
  std::uint_least32_t line;
};

// What a fake breakCheck throws when a break is pending.
struct BreakEnd {};

// The break check and the error raise as a unit under test sees them: break
// checks are counted (and can be pending), errors are thrown as RaisedError,
// the end of the program as ProgramEnd.
class FakePeers final : public BreakCheck, public ErrorRaise {
 public:
  int breakChecks = 0;
  bool breakPending = false;
  // Called at every break check, to look at the devices at that moment.
  std::function<void()> onBreakCheck;

  void breakCheck(CallSite) override {
    ++breakChecks;
    if (onBreakCheck) onBreakCheck();
    if (breakPending) throw BreakEnd{};
  }

 protected:
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override { throw RaisedError{errorNumber, site.line()}; }
  void doEndProgram() override { throw ProgramEnd{}; }
};

}  // namespace xydist::testing
