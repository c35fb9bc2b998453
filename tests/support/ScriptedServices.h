#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "series/SeriesServices.h"
#include "platform/BreakRequest.h"
#include "services/ErrorTrap.h"

namespace xydist::testing {

// One operation the series logic called, as the scripted services saw it.
struct Call {
  Call(std::string op, std::string t = {}, long double v = 0) : operation(std::move(op)), text(std::move(t)), value(v) {}

  std::string operation;  // "showText", "printNumber", "openLink", ...
  std::string text;       // the text, picture or settings of the call
  long double value = 0;  // the number of the call

  // "showText x(", "printNumber 1", "showField ##.### 12.345", "endShowLine".
  std::string describe() const;
};

// The service layer played from a script, with the real error trap: counts
// for askNumber, keys for readKey, records for readLink, and errors injected
// into chosen calls. Every call is recorded in order. When the script runs
// out (no count, key or record left to give), the system ends as a break
// would, so a test can always run the driver to its end.
class ScriptedServices : public SeriesServices {
 public:
  ScriptedServices();

  // The script.
  std::deque<long double> counts;
  std::deque<std::string> keys;
  std::deque<std::string> records;
  // Makes the n-th call (counted from 1) of an operation raise an error.
  // Operation "print" stands for every printer operation, "show" for every
  // screen operation.
  void failCall(const std::string& operation, int occurrence, std::uint16_t errorNumber);
  // Makes every call of an operation from the n-th on raise an error.
  void failFrom(const std::string& operation, int occurrence, std::uint16_t errorNumber);
  // Runs after each call is recorded and before it raises or returns.
  std::function<void(const Call&)> onCall;

  platform::BreakRequest breakRequest;
  ErrorTrap trap{breakRequest, *this};

  std::vector<Call> calls;
  bool scriptExhausted = false;

  // The recorded calls whose operation begins with one of the prefixes,
  // described.
  std::vector<std::string> described(const std::vector<std::string>& prefixes) const;
  // The show and print items, clearScreen and putText: what reached a device.
  std::vector<std::string> output() const;

  void showText(std::string_view text, CallSite site) override;
  void printText(std::string_view text, CallSite site) override;
  void showNumber(long double value, CallSite site) override;
  void printNumber(long double value, CallSite site) override;
  void showField(std::string_view picture, long double value, CallSite site) override;
  void printField(std::string_view picture, long double value, CallSite site) override;
  void showZone(CallSite site) override;
  void printZone(CallSite site) override;
  void endShowLine(CallSite site) override;
  void endPrintLine(CallSite site) override;
  void clearScreen(CallSite site) override;
  void putText(std::string_view text) override;

  long double textToNumber(std::string_view text) override;
  std::string numberText(long double value) override;
  std::string usingField(std::string_view picture, long double value) override;

  long double askNumber(std::string_view prompt, CallSite site) override;
  std::string readKey(CallSite site) override;
  void discardTypedKeys() override;

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override;
  std::string readLink(int linkNumber, int count, CallSite site) override;
  void closeLinks() override;

  void enterStage(Stage stage) override;
  void setTrap(Stage stage) override;

  TrapValues trapValues() override;
  void noteFloatFault(std::uint16_t errorNumber) override;
  void floatCheck(CallSite site) override;

  void breakCheck(CallSite site) override;

  Stage stage() const { return stage_; }
  bool linkOpen() const { return linkOpen_; }

 protected:
  void doResumeAt(Stage stage, CallSite site) override;
  void doRestart(Stage stage, CallSite site) override;
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override;
  void doEndProgram() override;

 private:
  struct Failure {
    std::string operation;
    int occurrence;
    std::uint16_t errorNumber;
    bool persists;
  };

  // Records the call, runs onCall and raises an injected failure.
  void record(Call call, CallSite site);
  [[noreturn]] void scriptEnds();

  std::map<std::string, int> counters_;
  std::vector<Failure> failures_;
  Stage stage_ = Stage::start;
  bool linkOpen_ = false;
};

}  // namespace xydist::testing
