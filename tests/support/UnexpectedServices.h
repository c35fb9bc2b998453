/*
 * Makes a call that a unit should not make fail at once, with a std::logic_error that names the
 * operation. A fake derives from the class below and overrides what its unit may call; a call to
 * anything it leaves alone lands here and goes to the one helper that throws.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "series/SeriesServices.h"

namespace xydist::testing {

// A service layer in which every operation is a test fault. A unit's fake
// peers derive from it and give only the operations that unit may use.
class UnexpectedServices : public SeriesServices {
 public:
  void writeLine(const ReportLine&, CallSite) override { unexpected("writeLine"); }
  void clearScreen(CallSite) override { unexpected("clearScreen"); }
  // The overrides with a result need no return statement, because the helper is marked noreturn
  // and control cannot come back from it.
  long double textToNumber(std::string_view) override { unexpected("textToNumber"); }
  long double askNumber(std::string_view, CallSite) override { unexpected("askNumber"); }
  std::string readKey(CallSite) override { unexpected("readKey"); }
  void openLink(std::string_view, int, std::string_view, int, CallSite) override { unexpected("openLink"); }
  std::string readLink(int, int, CallSite) override { unexpected("readLink"); }
  void closeLinks() override { unexpected("closeLinks"); }
  void enterStage(Stage) override { unexpected("enterStage"); }
  void setTrap(Stage) override { unexpected("setTrap"); }
  TrapValues trapValues() override { unexpected("trapValues"); }
  void noteFloatFault(std::uint16_t) override { unexpected("noteFloatFault"); }
  void floatCheck(CallSite) override { unexpected("floatCheck"); }

 protected:
  // The protected hooks are reported without their "do" prefix: doRestart gives "restart".
  void doResumeAt(Stage, CallSite) override { unexpected("resumeAt"); }
  void doRestart(Stage, CallSite) override { unexpected("restart"); }
  void doRaiseError(std::uint16_t, CallSite) override { unexpected("raiseError"); }
  void doEndProgram() override { unexpected("endProgram"); }

  // A std::logic_error is not a std::runtime_error, so a handler for the latter does not swallow
  // it.
  [[noreturn]] static void unexpected(const char* operation) {
    throw std::logic_error(std::string("operation not expected of this unit: ") + operation);
  }
};

}  // namespace xydist::testing
