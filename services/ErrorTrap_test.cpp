/*
 * Drives the trap through scripted peers and checks both how control leaves it and what state
 * stays behind. A StageJump means that the run goes on at another stage, a ProgramEnd that it is
 * over. The trap outlives either throw, so its values are read after the catch. The calls recorded
 * by the services show what reached the screen and the links, and in which order. The tests play
 * the driver's part: they name the current stage themselves, since a jump does not change it.
 */
#include "services/ErrorTrap.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using xydist::testing::ScriptedServices;

constexpr CallSite siteA{"SeriesDriver.cpp", 40};
constexpr CallSite siteB{"RecordDecoding.cpp", 40};

// The report goes out in several putText calls, so the pieces are joined in call order and other
// operations are skipped. An empty result means that no report was written.
std::string fatalReport(const ScriptedServices& services) {
  std::string text;
  for (const auto& call : services.calls) {
    if (call.operation == "putText") text += call.text;
  }
  return text;
}

class ErrorTrapTest : public ::testing::Test {
 protected:
  ScriptedServices services;
  ErrorTrap& trap = services.trap;
};

TEST_F(ErrorTrapTest, UnarmedErrorWritesTheFatalReportAndEnds) {
  trap.enterStage(Stage::countDialogue);
  EXPECT_THROW(trap.raiseError(24, siteA), ProgramEnd);
  // Each number brings a space on both sides, hence the two spaces between 24 and "at".
  EXPECT_EQ(fatalReport(services), "\rError 24  at pgm-ctr: 1040 ");
  EXPECT_EQ(services.calls.back().operation, "closeLinksAtEnd") << "an end waits for no quiet line";
  EXPECT_EQ(trap.trapValues().stepLabel, 6);
  ASSERT_TRUE(trap.fatalError().has_value()) << "the end is known as a failure";
  EXPECT_EQ(trap.fatalError()->errorNumber, 24);
  EXPECT_EQ(trap.fatalError()->stepLabel, 6);
}

TEST_F(ErrorTrapTest, ArmedErrorPassesToTheTrapStageAndAnErrorThereIsFatal) {
  trap.setTrap(Stage::trapRoutine);
  trap.enterStage(Stage::pointLoop);
  try {
    trap.raiseError(57, siteA);
    FAIL() << "raiseError returned";
  } catch (const StageJump& jump) {
    EXPECT_EQ(jump.stage, Stage::trapRoutine);
    EXPECT_FALSE(jump.clearsSeries);
  }
  EXPECT_TRUE(trap.routineRunning());
  EXPECT_EQ(trap.trapValues().errorNumber, 57);
  EXPECT_EQ(trap.trapValues().stepLabel, 20);
  EXPECT_TRUE(fatalReport(services).empty());
  EXPECT_FALSE(trap.fatalError().has_value()) << "a trapped error ends nothing";

  // The trap is still armed here. The second error is fatal because the routine has not resumed,
  // and its number and label replace 57 and 20.
  trap.enterStage(Stage::trapRoutine);
  EXPECT_THROW(trap.raiseError(27, siteB), ProgramEnd);
  EXPECT_EQ(fatalReport(services), "\rError 27  at pgm-ctr: 2040 ");
  EXPECT_EQ(trap.trapValues().stepLabel, 1000);
  ASSERT_TRUE(trap.fatalError().has_value());
  EXPECT_EQ(trap.fatalError()->errorNumber, 27);
  EXPECT_EQ(trap.fatalError()->stepLabel, 1000);
}

TEST_F(ErrorTrapTest, ResumeEndsTheRoutineAndKeepsTheTrapArmed) {
  trap.setTrap(Stage::trapRoutine);
  trap.enterStage(Stage::pointLoop);
  EXPECT_THROW(trap.raiseError(68, siteA), StageJump);
  trap.setTrap(Stage::trapRoutine);  // setting the trap again changes nothing of a running routine
  EXPECT_TRUE(trap.routineRunning());
  EXPECT_EQ(trap.trapValues().errorNumber, 68);
  try {
    trap.resumeAt(Stage::pointLoop, siteA);
  } catch (const StageJump& jump) {
    EXPECT_EQ(jump.stage, Stage::pointLoop);
  }
  EXPECT_FALSE(trap.routineRunning());
  EXPECT_TRUE(trap.armed());
  EXPECT_EQ(trap.trapValues().errorNumber, 0);
  // Resuming zeroes the error number only; the label of the failed step stays until the next error
  // or a restart.
  EXPECT_EQ(trap.trapValues().stepLabel, 20);
  EXPECT_THROW(trap.raiseError(68, siteA), StageJump) << "trapped again";
}

TEST_F(ErrorTrapTest, ResumeWithoutARunningRoutineIsFatalError20WhateverTheState) {
  for (const bool armed : {false, true}) {
    // A fatal end leaves the routine marked as running, so each pass needs its own services.
    ScriptedServices fresh;
    if (armed) fresh.trap.setTrap(Stage::trapRoutine);
    fresh.trap.enterStage(Stage::pointLoop);
    // resumeAt marks the routine as running before it raises, which makes even the armed pass end
    // instead of jumping.
    EXPECT_THROW(fresh.trap.resumeAt(Stage::pointLoop, siteA), ProgramEnd);
    EXPECT_EQ(fatalReport(fresh).rfind("\rError 20  at pgm-ctr:", 0), 0U);
  }
}

TEST_F(ErrorTrapTest, RestartClearsTheErrorStateDisarmsAndDropsABreak) {
  trap.setTrap(Stage::trapRoutine);
  trap.enterStage(Stage::pointLoop);
  EXPECT_THROW(trap.raiseError(57, siteA), StageJump);
  // The fault and the break request are set so that the checks below can see restart clear them.
  trap.noteFloatFault(11);
  services.breakRequest.request();
  trap.enterStage(Stage::restart);
  try {
    trap.restart(Stage::countDialogue, siteA);
  } catch (const StageJump& jump) {
    EXPECT_EQ(jump.stage, Stage::countDialogue);
    EXPECT_TRUE(jump.clearsSeries);
  }
  EXPECT_EQ(services.calls.back().operation, "closeLinks");
  EXPECT_FALSE(trap.armed());
  EXPECT_FALSE(trap.routineRunning());
  EXPECT_EQ(trap.trapValues().errorNumber, 0);
  EXPECT_EQ(trap.trapValues().stepLabel, 0);
  EXPECT_EQ(trap.errorPosition(), 0U);
  EXPECT_EQ(trap.pendingFloatError(), 0);
  EXPECT_FALSE(services.breakRequest.pending());
  EXPECT_NO_THROW(trap.breakCheck(siteA));
}

TEST_F(ErrorTrapTest, FirstFloatFaultWinsAndBeatsALaterFailureOfTheStep) {
  trap.setTrap(Stage::trapRoutine);
  trap.enterStage(Stage::pointLoop);
  EXPECT_NO_THROW(trap.floatCheck(siteA));
  trap.noteFloatFault(11);
  trap.noteFloatFault(6);
  // Error 27 is raised, but the waiting fault 11 takes its place; 6 was dropped because 11 came
  // first. The position is still that of the raise, siteB.
  EXPECT_THROW(trap.raiseError(27, siteB), StageJump);
  EXPECT_EQ(trap.trapValues().errorNumber, 11);
  EXPECT_EQ(trap.errorPosition(), siteB.position());
  EXPECT_EQ(trap.pendingFloatError(), 0);
  // Without this resume the next error would count as one inside the routine and throw ProgramEnd.
  EXPECT_THROW(trap.resumeAt(Stage::pointLoop, siteA), StageJump);

  trap.noteFloatFault(6);
  trap.noteFloatFault(5);
  EXPECT_THROW(trap.floatCheck(siteA), StageJump);
  EXPECT_EQ(trap.trapValues().errorNumber, 6);
  EXPECT_EQ(trap.errorPosition(), siteA.position());
}

TEST_F(ErrorTrapTest, BreakCheckActsOnlyOnAPendingRequest) {
  services.keys = {"1", "2"};
  EXPECT_NO_THROW(trap.breakCheck(siteA));
  services.breakRequest.request();
  EXPECT_THROW(trap.breakCheck(siteA), ProgramEnd);
  EXPECT_FALSE(services.breakRequest.pending());
  EXPECT_TRUE(services.keys.empty());
  EXPECT_TRUE(fatalReport(services).empty()) << "a break ends without a message";
  EXPECT_FALSE(trap.fatalError().has_value()) << "a break is an operator's end, not a failure";
  EXPECT_EQ(services.calls.back().operation, "closeLinksAtEnd");
}

TEST(CallSite, PositionsDifferBetweenSeriesUnitsAndLines) {
  EXPECT_EQ(CallSite("/src/series/SeriesDriver.cpp", 12).position(), 1012U);
  EXPECT_EQ(CallSite("DistanceStatistics.cpp", 12).position(), 3012U);
  // An unlisted file adds no thousands, so the position is the bare line number.
  EXPECT_EQ(CallSite("/src/MySeriesDriver.cpp", 12).position(), 12U) << "only whole file names count";
  const CallSite first = CallSite::current();
  const CallSite second = CallSite::current();
  EXPECT_NE(first.position(), second.position());
}

}  // namespace
}  // namespace xydist
