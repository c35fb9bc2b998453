#pragma once

#include <cstdint>
#include <optional>

#include "series/SeriesServices.h"
#include "platform/BreakRequest.h"

namespace xydist {

// The system's one way of dealing with failures: numbered errors, the trap
// that sends them to the trap routine, the fatal error report, floating-point
// faults, the break key and the end of the program.
//
// It writes the fatal report, closes the links and drops typed keys through
// the service operations of its peers.
class ErrorTrap {
 public:
  ErrorTrap(platform::BreakRequest& breakRequest, SeriesServices& peers) : breakRequest_(breakRequest), peers_(peers) {}

  void enterStage(Stage stage) { currentStage_ = stage; }
  void setTrap(Stage stage) { trapStage_ = stage; }
  [[noreturn]] void resumeAt(Stage stage, CallSite site);
  [[noreturn]] void restart(Stage stage, CallSite site);
  TrapValues trapValues() const { return {errorNumber_, stepLabel_}; }
  void noteFloatFault(std::uint16_t errorNumber);
  void floatCheck(CallSite site);
  [[noreturn]] void raiseError(std::uint16_t errorNumber, CallSite site);
  void breakCheck(CallSite site);
  [[noreturn]] void endProgram();

  std::uint32_t errorPosition() const { return errorPosition_; }
  std::uint16_t pendingFloatError() const { return pendingFloatError_; }
  bool armed() const { return trapStage_.has_value(); }
  bool routineRunning() const { return trapActive_; }
  // The error that ended the system with the fatal report; none for every
  // other end.
  std::optional<TrapValues> fatalError() const { return fatalError_; }

 private:
  [[noreturn]] void fatalReport();

  platform::BreakRequest& breakRequest_;
  SeriesServices& peers_;

  Stage currentStage_ = Stage::start;
  std::uint16_t errorNumber_ = 0;
  std::uint16_t stepLabel_ = 0;
  std::uint32_t errorPosition_ = 0;
  std::optional<Stage> trapStage_;
  bool trapActive_ = false;
  std::uint16_t pendingFloatError_ = 0;
  std::optional<TrapValues> fatalError_;
};

}  // namespace xydist
