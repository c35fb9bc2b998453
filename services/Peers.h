#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "series/CallSite.h"

// The small interfaces the service units reach one another through. Each
// unit takes only the ones it uses, so its header says what it depends on.
namespace xydist {

// Raising a numbered error, and ending the system on a termination request
// met while waiting: what every unit that can fail needs. Neither returns.
class ErrorRaise {
 public:
  virtual ~ErrorRaise() = default;

  [[noreturn]] void raiseError(std::uint16_t errorNumber, CallSite site = CallSite::current()) {
    doRaiseError(errorNumber, site);
    std::abort();
  }
  // Closes every link and ends the system (exit status 0).
  [[noreturn]] void endProgram() {
    doEndProgram();
    std::abort();
  }

 protected:
  // Each leaves by throwing a StageJump or ProgramEnd; returning would be a
  // fault of the implementation.
  virtual void doRaiseError(std::uint16_t errorNumber, CallSite site) = 0;
  virtual void doEndProgram() = 0;
};

// The break check: ends the system when the operator's break request is
// pending, else does nothing. Runs before every report item and on every
// poll of a key wait.
class BreakCheck {
 public:
  virtual ~BreakCheck() = default;
  virtual void breakCheck(CallSite site) = 0;
};

// Characters written on the screen at the cursor, with their control codes,
// with neither the fit rule nor the break check: the operator's echo and the
// fatal report.
class PlainText {
 public:
  virtual ~PlainText() = default;
  virtual void putText(std::string_view text) = 0;
};

// Closing every open link: the restart and every end of the system do. A
// serial link closes on a quiet line, except at an end, which waits for
// nothing.
class LinkClosing {
 public:
  virtual ~LinkClosing() = default;
  virtual void closeLinks() = 0;
  virtual void closeLinksAtEnd() = 0;
};

// Dropping every keystroke that waits in the keyboard queue: the break check
// does.
class TypedKeys {
 public:
  virtual ~TypedKeys() = default;
  virtual void discardTypedKeys() = 0;
};

// Told of the fatal report once it is shown, and of every end of the
// system: the series data keeps a row of the report, and of a trap line
// shown whose printing the end cut short.
class EndWatch {
 public:
  virtual ~EndWatch() = default;
  virtual void fatalReportShown(std::uint16_t errorNumber, std::uint16_t stepLabel) = 0;
  // `stepLabel`: the step the system ends in.
  virtual void systemEnds(std::uint16_t stepLabel) = 0;
};

// Told of what a serial link's framing drops: each record or fragment it
// did not take, once the drop is found, at that moment of the port's clock.
// What is told may be held back for a while, so that the drops of one
// second make one row: the link ends its waits by rowDue, and then, when it
// takes a record and at every close between points, lets the held row out
// with writeRow.
class DropNotice {
 public:
  using Moment = std::chrono::steady_clock::time_point;

  virtual ~DropNotice() = default;
  virtual void recordDropped(std::size_t characters, Moment foundAt) = 0;
  // When the held row is due; nothing when none is held.
  virtual std::optional<Moment> rowDue() const = 0;
  // Writes the held row, if any.
  virtual void writeRow() = 0;
};

}  // namespace xydist
