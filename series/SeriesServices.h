#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "series/CallSite.h"
#include "series/ControlTransfer.h"
#include "series/ReportLine.h"
#include "series/Stage.h"

namespace xydist {

// The error being handled by the trap routine.
struct TrapValues {
  std::uint16_t errorNumber;
  std::uint16_t stepLabel;
};

// The service layer as the series logic sees it. Every operation either
// completes or raises a numbered error; raising never returns (it throws a
// StageJump or ProgramEnd). An operation that may fail takes the call site of
// its caller, which the error trap keeps as the error's position; callers
// leave it to its default so each call site names itself.
class SeriesServices {
 public:
  virtual ~SeriesServices() = default;

  // A report line, to each of its outputs in its order; `site` stands for
  // the line's end, each item carries its own.
  virtual void writeLine(const ReportLine& line, CallSite site = CallSite::current()) = 0;
  virtual void clearScreen(CallSite site = CallSite::current()) = 0;

  // Text-to-number conversion; never fails.
  virtual long double textToNumber(std::string_view text) = 0;

  // Operator input.
  virtual long double askNumber(std::string_view prompt, CallSite site = CallSite::current()) = 0;
  virtual std::string readKey(CallSite site = CallSite::current()) = 0;

  // Instrument link.
  virtual void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                        CallSite site = CallSite::current()) = 0;
  virtual std::string readLink(int linkNumber, int count, CallSite site = CallSite::current()) = 0;
  virtual void closeLinks() = 0;

  // Error trap.
  virtual void enterStage(Stage stage) = 0;
  virtual void setTrap(Stage stage) = 0;
  [[noreturn]] void resumeAt(Stage stage, CallSite site = CallSite::current()) {
    doResumeAt(stage, site);
    std::abort();
  }
  [[noreturn]] void restart(Stage stage, CallSite site = CallSite::current()) {
    doRestart(stage, site);
    std::abort();
  }
  virtual TrapValues trapValues() = 0;
  // Records a floating-point fault when it happens; the first one since the
  // last floatCheck wins.
  virtual void noteFloatFault(std::uint16_t errorNumber) = 0;
  virtual void floatCheck(CallSite site = CallSite::current()) = 0;
  [[noreturn]] void raiseError(std::uint16_t errorNumber, CallSite site = CallSite::current()) {
    doRaiseError(errorNumber, site);
    std::abort();
  }

 protected:
  // The operations that never return: each leaves by throwing a StageJump
  // or ProgramEnd; returning would be a fault of the implementation.
  virtual void doResumeAt(Stage stage, CallSite site) = 0;
  virtual void doRestart(Stage stage, CallSite site) = 0;
  virtual void doRaiseError(std::uint16_t errorNumber, CallSite site) = 0;
};

}  // namespace xydist
