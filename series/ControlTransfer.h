#pragma once

#include "series/Stage.h"

namespace xydist {

// Raising an error, resuming after the trap routine and restarting a series
// abandon the step that runs and continue at the first step of a stage. The
// operations that do so throw a StageJump; only the series driver's stage
// loop catches it. Neither type derives from std::exception, so no handler
// for ordinary exceptions can swallow a transfer of control.
struct StageJump {
  Stage stage;
  bool clearsSeries;  // a restart: every value of the series goes back to 0
};

// The end of the system (fatal error report, break key, termination request):
// the stage loop returns, and everything is given back by its owner on the
// way out of main.
struct ProgramEnd {};

}  // namespace xydist
