/*
 * Plays the services from scripted queues and logs the calls made to them. Operations that pass
 * through record() are counted and can fail on cue; those appended straight to calls can't.
 * Errors, breaks, stages and the program's end are handed on to trap. When a queue needed for
 * input is empty, scriptEnds() sets scriptExhausted and ends the program through trap.
 */
#include "tests/support/ScriptedServices.h"

#include "services/TextToNumber.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace xydist::testing {

namespace {

std::string formatNumber(long double value) {
  // Seven significant digits: 0.5 gives "0.5" and 1234567.8 gives "1234568".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.7Lg", value);
  return buffer;
}

// Groups a device's operations so that one failure can count them together; the line ends are
// named apart because they don't begin with the device's word. Other operations give an empty
// text.
std::string category(const std::string& operation) {
  if (operation.rfind("show", 0) == 0 || operation == "endShowLine") return "show";
  if (operation.rfind("print", 0) == 0 || operation == "endPrintLine") return "print";
  return {};
}

}  // namespace

std::string Call::describe() const {
  std::string line = operation;
  if (!text.empty()) line += " " + text;
  // The value is shown just for operations where it means something, so a plain showText doesn't
  // end in " 0". A readLink on link 1 for 20 characters reads "readLink 1 20".
  if (operation.find("Number") != std::string::npos || operation.find("Field") != std::string::npos ||
      operation == "readLink" || operation == "openLink" || operation == "setTrap" || operation == "resumeAt" ||
      operation == "restart") {
    line += " " + formatNumber(value);
  }
  return line;
}

ScriptedServices::ScriptedServices() { trap.connect({*this, *this, *this}); }

void ScriptedServices::failCall(const std::string& operation, int occurrence, std::uint16_t errorNumber) {
  failures_.push_back({operation, occurrence, errorNumber, false});
}

void ScriptedServices::failFrom(const std::string& operation, int occurrence, std::uint16_t errorNumber) {
  failures_.push_back({operation, occurrence, errorNumber, true});
}

// Logs the call before looking for a failure, so a call that fails is still in calls. Counting is
// by operation and by kind: after showText, showNumber and endShowLine, "show" stands at 3 but
// "showNumber" at 1, so failCall("show", 3, n) strikes at the line end. With failFrom it would
// strike at the fourth and later ones too.
void ScriptedServices::record(Call call, CallSite site) {
  const std::string kind = category(call.operation);
  const int own = ++counters_[call.operation];
  const int ofKind = kind.empty() ? 0 : ++counters_[kind];
  calls.push_back(call);
  if (onCall) onCall(calls.back());
  for (const Failure& failure : failures_) {
    const int count = failure.operation == kind ? ofKind : failure.operation == call.operation ? own : 0;
    if (count == 0) continue;
    if (count == failure.occurrence || (failure.persists && count > failure.occurrence)) {
      raiseError(failure.errorNumber, site);
    }
  }
}

std::vector<std::string> ScriptedServices::described(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> lines;
  for (const Call& call : calls) {
    for (const std::string& prefix : prefixes) {
      if (call.operation.rfind(prefix, 0) == 0) {
        lines.push_back(call.describe());
        // A call that fits several prefixes is listed once.
        break;
      }
    }
  }
  return lines;
}

std::vector<std::string> ScriptedServices::output() const {
  return described({"show", "print", "endShowLine", "endPrintLine", "clearScreen", "putText"});
}

// Items run the break check first, as the devices do.
void ScriptedServices::writeLine(const ReportLine& line, CallSite site) {
  // The whole line goes to one output before the next one starts, so an error or break on the
  // first leaves the second without any of it.
  for (const Output output : line.outputs()) {
    const std::string device = output == Output::screen ? "show" : "print";
    for (const LineItem& item : line.items()) {
      switch (item.type) {
        case LineItem::Type::text:
          breakCheck(item.site);
          record({device + "Text", std::string(item.text(output))}, item.site);
          break;
        case LineItem::Type::number:
          breakCheck(item.site);
          record({device + "Number", {}, item.value}, item.site);
          break;
        case LineItem::Type::field:
          breakCheck(item.site);
          record({device + "Field", std::string(item.picture()), item.value}, item.site);
          break;
        case LineItem::Type::zone:
          // A zone has no break check, unlike the other items.
          record({device + "Zone"}, item.site);
          break;
      }
    }
    record({output == Output::screen ? "endShowLine" : "endPrintLine"}, site);
  }
}

void ScriptedServices::clearScreen(CallSite site) { record({"clearScreen"}, site); }
// Bypasses record(), so it isn't counted, doesn't run onCall and can't be made to fail.
void ScriptedServices::putText(std::string_view text) { calls.push_back({"putText", std::string(text)}); }

long double ScriptedServices::textToNumber(std::string_view text) { return xydist::textToNumber(text); }


// The break check comes first, so a pending break wins over an exhausted script. The count is
// removed after record(), so a scripted failure here leaves it for the next ask; readLink()
// removes its record beforehand.
long double ScriptedServices::askNumber(std::string_view prompt, CallSite site) {
  breakCheck(site);
  if (counts.empty()) scriptEnds();
  record({"askNumber", std::string(prompt)}, site);
  const long double count = counts.front();
  counts.pop_front();
  return count;
}

std::string ScriptedServices::readKey(CallSite site) {
  breakCheck(site);
  if (keys.empty()) scriptEnds();
  record({"readKey"}, site);
  std::string key = keys.front();
  keys.pop_front();
  return key;
}

void ScriptedServices::discardTypedKeys() {
  calls.push_back({"discardTypedKeys"});
  // Drops the scripted keys as well, so the next readKey() ends the script unless new keys are
  // queued in between.
  keys.clear();
}

void ScriptedServices::openLink(std::string_view mode, int linkNumber, std::string_view settings,
                                int recordLength, CallSite site) {
  record({"openLink", std::string(mode) + " " + std::to_string(linkNumber) + " " + std::string(settings),
          static_cast<long double>(recordLength)},
         site);
  // Reached only if record() didn't throw, so a failed open leaves the flag as it was.
  linkOpen_ = true;
}

std::string ScriptedServices::readLink(int linkNumber, int count, CallSite site) {
  if (records.empty()) scriptEnds();
  // A read that fails loses the record it was taking.
  std::string next = records.front();
  records.pop_front();
  record({"readLink", std::to_string(linkNumber), static_cast<long double>(count)}, site);
  return next;
}

void ScriptedServices::closeLinks() {
  calls.push_back({"closeLinks"});
  linkOpen_ = false;
}

void ScriptedServices::closeLinksAtEnd() {
  calls.push_back({"closeLinksAtEnd"});
  linkOpen_ = false;
}

// Not logged, unlike the trap, resume and restart calls, which log the label of their stage as the
// value.
void ScriptedServices::enterStage(Stage stage) {
  stage_ = stage;
  trap.enterStage(stage);
}
void ScriptedServices::setTrap(Stage stage) {
  calls.push_back({"setTrap", {}, static_cast<long double>(label(stage))});
  trap.setTrap(stage);
}
void ScriptedServices::doResumeAt(Stage stage, CallSite site) {
  calls.push_back({"resumeAt", {}, static_cast<long double>(label(stage))});
  trap.resumeAt(stage, site);
}
void ScriptedServices::doRestart(Stage stage, CallSite site) {
  calls.push_back({"restart", {}, static_cast<long double>(label(stage))});
  trap.restart(stage, site);
}
TrapValues ScriptedServices::trapValues() { return trap.trapValues(); }
void ScriptedServices::noteFloatFault(std::uint16_t errorNumber) { trap.noteFloatFault(errorNumber); }
void ScriptedServices::floatCheck(CallSite site) { trap.floatCheck(site); }
void ScriptedServices::doRaiseError(std::uint16_t errorNumber, CallSite site) {
  calls.push_back({"raiseError", {}, static_cast<long double>(errorNumber)});
  trap.raiseError(errorNumber, site);
}
void ScriptedServices::breakCheck(CallSite site) { trap.breakCheck(site); }

// Callers go on to take the front of an empty queue if this returns, so they rely on endProgram()
// leaving by an exception. The flag is set first for that reason.
void ScriptedServices::scriptEnds() {
  scriptExhausted = true;
  trap.endProgram();
}

}  // namespace xydist::testing
