#pragma once

#include <cstdint>
#include <optional>

#include "platform/BreakRequest.h"
#include "series/CallSite.h"
#include "series/ControlTransfer.h"
#include "series/SeriesServices.h"
#include "series/Stage.h"
#include "services/Peers.h"

namespace xydist {

// What the trap reaches beyond itself: the screen for the fatal report, the
// links it closes at a restart and at every end, the typed keys the break
// check drops.
struct TrapPeers {
  PlainText& screen;
  LinkClosing& links;
  TypedKeys& keys;
};

// The system's one way of dealing with failures: numbered errors, the trap
// that sends them to the trap routine, the fatal error report, floating-point
// faults, the break key and the end of the program.
//
// The units that raise errors or check for a break hold the trap from the
// start, and the trap reaches the screen, the links and the keyboard, so it
// is built first and connected to its peers once they exist.
class ErrorTrap final : public ErrorRaise, public BreakCheck {
 public:
  explicit ErrorTrap(platform::BreakRequest& breakRequest) : breakRequest_(breakRequest) {}
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  void connect(const TrapPeers& peers) { peers_.emplace(peers); }
  // Where a data file is kept, it is told of the fatal report and the end.
  void reportEndTo(EndWatch& watch) { endWatch_ = &watch; }

  void enterStage(Stage stage) { currentStage_ = stage; }
  void setTrap(Stage stage) { trapStage_ = stage; }
  [[noreturn]] void resumeAt(Stage stage, CallSite site);
  [[noreturn]] void restart(Stage stage, CallSite site);
  TrapValues trapValues() const { return {errorNumber_, stepLabel_}; }
  void noteFloatFault(std::uint16_t errorNumber);
  void floatCheck(CallSite site);
  void breakCheck(CallSite site) override;

  std::uint32_t errorPosition() const { return errorPosition_; }
  std::uint16_t pendingFloatError() const { return pendingFloatError_; }
  bool armed() const { return trapStage_.has_value(); }
  bool routineRunning() const { return trapActive_; }
  // The error that ended the system with the fatal report; none for every
  // other end.
  std::optional<TrapValues> fatalError() const { return fatalError_; }

 protected:
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override;
  void doEndProgram() override;

 private:
  [[noreturn]] void fatalReport();
  const TrapPeers& peers() const { return *peers_; }

  platform::BreakRequest& breakRequest_;
  std::optional<TrapPeers> peers_;
  EndWatch* endWatch_ = nullptr;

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
