#pragma once

#include "series/SeriesServices.h"
#include "series/SeriesState.h"

namespace xydist {

// The station's main program: one measuring series after another, for ever.
// It owns every value of a series and reaches the devices, the conversions
// and the error trap only through SeriesServices. run() returns only when
// the system ends (fatal error report, break key, termination request).
class SeriesDriver {
 public:
  explicit SeriesDriver(SeriesServices& services) : services_(services) {}

  void run();

 private:
  // Runs the steps of one stage and gives the stage that follows; restart,
  // resume and raised errors leave by a StageJump instead.
  Stage runStage(Stage stage);
  Stage runSteps(Stage stage);

  void startProgram();
  void countDialogue();
  void pointLoop();
  bool takePoint();  // true once the last point of the series is in
  void averageReport();
  [[noreturn]] void trapRoutine();

  SeriesServices& services_;
  SeriesState series_;
};

}  // namespace xydist
