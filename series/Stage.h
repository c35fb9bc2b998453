#pragma once

#include <cstdint>

namespace xydist {

// The numbered stages of the series driver. The number of the stage that
// raised an error is the step label the error trap reports.
enum class Stage : std::uint16_t {
  start = 0,          // program start only
  countDialogue = 6,  // the count prompt and its answer
  armTrap = 10,       // setting the error trap
  pointLoop = 20,     // points, distances, the average offer and report
  restart = 300,      // clearing the series for the next one
  trapRoutine = 1000, // reporting a trapped error
};

constexpr std::uint16_t label(Stage stage) { return static_cast<std::uint16_t>(stage); }

}  // namespace xydist
