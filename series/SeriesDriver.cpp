#include "series/SeriesDriver.h"

#include <cstdlib>
#include <new>

#include "series/Arithmetic.h"
#include "series/DistanceStatistics.h"
#include "series/ErrorNumbers.h"
#include "series/RecordDecoding.h"
#include "series/RecordUndo.h"
#include "series/ReportTexts.h"

namespace xydist {

void SeriesDriver::run() {
  Stage next = Stage::start;
  for (;;) {
    try {
      next = runStage(next);
    } catch (const StageJump& jump) {
      if (jump.clearsSeries) series_ = SeriesState{};
      next = jump.stage;
    } catch (const ProgramEnd&) {
      return;
    }
  }
}

Stage SeriesDriver::runStage(Stage stage) {
  services_.enterStage(stage);
  try {
    return runSteps(stage);
  } catch (const std::bad_alloc&) {
    // The storage for texts is exhausted: a numbered error like any other.
    services_.raiseError(errors::outOfTextSpace);
  }
}

Stage SeriesDriver::runSteps(Stage stage) {
  switch (stage) {
    case Stage::start:
      startProgram();
      return Stage::countDialogue;
    case Stage::countDialogue:
      countDialogue();
      return Stage::armTrap;
    case Stage::armTrap:
      services_.setTrap(Stage::trapRoutine);
      return Stage::pointLoop;
    case Stage::pointLoop:
      pointLoop();
      return Stage::restart;
    case Stage::restart:
      services_.restart(Stage::countDialogue);
    case Stage::trapRoutine:
      trapRoutine();
  }
  // Not reached: every stage is handled above, and only those stages are
  // ever jumped to.
  std::abort();
}

void SeriesDriver::startProgram() {
  series_.recordOffset = 0;
  series_.pointCount = 0;
}

void SeriesDriver::countDialogue() {
  ReportLine prompt = ReportLine::toBoth(LineKind::prompt, Output::screen);
  prompt.text(report::countPrompt);
  services_.writeLine(prompt);

  series_.targetCount = arithmetic::store(services_, services_.askNumber(""));
  services_.floatCheck();
  series_.targetCount = arithmetic::store(services_, series_.targetCount + 1.0L);
  services_.floatCheck();

  // The count typed, on paper only.
  ReportLine count = ReportLine::toOne(LineKind::count, Output::paper);
  count.number(series_.targetCount - 1.0L);
  count.facts.value = series_.targetCount - 1.0L;
  services_.writeLine(count);
  services_.floatCheck();
}

void SeriesDriver::pointLoop() {
  while (!takePoint()) services_.closeLinks();
  averageReport();
}

bool SeriesDriver::takePoint() {
  services_.openLink(report::linkMode, report::instrumentLink, report::instrumentSettings,
                     report::linkRecordLength);
  // The record is taken in the series and undone when it fails to decode or
  // to be reported: it leaves nothing behind, and the next record takes its
  // place with its own fields.
  RecordUndo undo(series_);
  series_.lastRecord = services_.readLink(report::instrumentLink, report::recordLength);
  decodePoint(services_, series_);

  const bool firstPoint = 2.0F > series_.pointCount;
  services_.floatCheck();
  if (firstPoint) {
    undo.keep();
    return false;
  }

  reportDistance(services_, series_);
  const bool morePoints = series_.targetCount > series_.pointCount;
  services_.floatCheck();
  undo.keep();
  return !morePoints;
}

void SeriesDriver::averageReport() {
  // The link stays open from here until the restart.
  ReportLine offer = ReportLine::toBoth(LineKind::offer, Output::screen);
  offer.text(report::averageOffer);
  services_.writeLine(offer);

  series_.answer = services_.readKey();
  if (series_.answer == report::declineAnswer) {
    services_.clearScreen();
    return;
  }
  sumDistances(services_, series_);
  formAverage(services_, series_);
  reportAverage(services_, series_);
  formDeviations(services_, series_);
  reportDeviations(services_, series_);
}

void SeriesDriver::trapRoutine() {
  const TrapValues trapped = services_.trapValues();
  ReportLine line = ReportLine::toBoth(LineKind::trap, Output::screen);
  line.number(trapped.errorNumber);
  line.zone();
  line.number(trapped.stepLabel);
  line.facts.errorNumber = trapped.errorNumber;
  line.facts.stepLabel = trapped.stepLabel;
  services_.writeLine(line);
  services_.closeLinks();
  services_.resumeAt(Stage::pointLoop);
}

}  // namespace xydist
