/*
 * Moves control by throwing: a trapped error, a resume and a restart leave as a StageJump, the
 * program's end as ProgramEnd. An error reaches the trap stage only when one is set and its
 * routine is not already running; otherwise the fatal report is shown and the program ends. Peers
 * must be connected before a restart, a break or an end.
 */
#include "services/ErrorTrap.h"

#include "series/ErrorNumbers.h"
#include "services/NumberText.h"

namespace xydist {

void ErrorTrap::doRaiseError(std::uint16_t errorNumber, CallSite site) {
  // A floating-point fault met earlier in the same step and not yet raised
  // wins over the later failure.
  if (pendingFloatError_ != 0) {
    errorNumber = pendingFloatError_;
    pendingFloatError_ = 0;
  }
  errorNumber_ = errorNumber;
  stepLabel_ = label(currentStage_);
  errorPosition_ = site.position();
  // fatalReport does not return, so trapStage_ is dereferenced below only when it holds a stage.
  if (trapActive_ || !trapStage_) fatalReport();
  trapActive_ = true;
  throw StageJump{*trapStage_, false};
}

void ErrorTrap::resumeAt(Stage stage, CallSite site) {
  if (!trapActive_) {
    // Resuming outside a trap routine: counts as an error inside one, so it
    // always ends the system.
    trapActive_ = true;
    raiseError(errors::resumeWithoutTrap, site);
  }
  trapActive_ = false;
  errorNumber_ = 0;
  throw StageJump{stage, false};
}

void ErrorTrap::restart(Stage stage, CallSite /*site*/) {
  peers().links.closeLinks();
  errorNumber_ = 0;
  stepLabel_ = 0;
  errorPosition_ = 0;
  // Unlike resumeAt, a restart also forgets the trap, so an error before the next setTrap is
  // fatal.
  trapStage_.reset();
  trapActive_ = false;
  pendingFloatError_ = 0;
  breakRequest_.drop();
  throw StageJump{stage, true};
}

void ErrorTrap::noteFloatFault(std::uint16_t errorNumber) {
  // The first fault is kept until it is raised or a restart clears it; later ones are not
  // recorded.
  if (pendingFloatError_ == 0) pendingFloatError_ = errorNumber;
}

void ErrorTrap::floatCheck(CallSite site) {
  if (pendingFloatError_ != 0) raiseError(pendingFloatError_, site);
}

void ErrorTrap::breakCheck(CallSite /*site*/) {
  if (!breakRequest_.pending()) return;
  breakRequest_.drop();
  peers().keys.discardTypedKeys();
  endProgram();
}

void ErrorTrap::doEndProgram() {
  peers().links.closeLinksAtEnd();
  if (endWatch_ != nullptr) endWatch_->systemEnds(label(currentStage_));
  throw ProgramEnd{};
}

void ErrorTrap::fatalReport() {
  fatalError_ = TrapValues{errorNumber_, stepLabel_};
  PlainText& screen = peers().screen;
  screen.putText("\r");
  screen.putText("Error");
  screen.putText(numberText(errorNumber_));
  screen.putText(" at pgm-ctr:");
  screen.putText(numberText(errorPosition_));
  if (endWatch_ != nullptr) endWatch_->fatalReportShown(errorNumber_, stepLabel_);
  endProgram();
}

}  // namespace xydist
