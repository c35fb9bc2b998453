#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/BreakRequest.h"
#include "series/ReportLine.h"
#include "series/SeriesServices.h"
#include "services/ErrorTrap.h"
#include "services/Peers.h"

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
// into chosen calls. Every call is recorded in order; a report line is
// recorded as the item operations each device runs for it ("printText x(",
// "showNumber 1", "endShowLine"), device after device in the line's order.
// When the script runs out (no count, key or record left to give), the
// system ends as a break would, so a test can always run the driver to its
// end. It is also the trap's screen, links and keyboard.
class ScriptedServices : public SeriesServices, public PlainText, public LinkClosing, public TypedKeys {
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
  ErrorTrap trap{breakRequest};

  std::vector<Call> calls;
  bool scriptExhausted = false;

  // The recorded calls whose operation begins with one of the prefixes,
  // described.
  std::vector<std::string> described(const std::vector<std::string>& prefixes) const;
  // The show and print items, clearScreen and putText: what reached a device.
  std::vector<std::string> output() const;

  void writeLine(const ReportLine& line, CallSite site) override;
  void clearScreen(CallSite site) override;
  void putText(std::string_view text) override;

  long double textToNumber(std::string_view text) override;

  long double askNumber(std::string_view prompt, CallSite site) override;
  std::string readKey(CallSite site) override;
  void discardTypedKeys() override;

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override;
  std::string readLink(int linkNumber, int count, CallSite site) override;
  void closeLinks() override;
  void closeLinksAtEnd() override;

  void enterStage(Stage stage) override;
  void setTrap(Stage stage) override;

  TrapValues trapValues() override;
  void noteFloatFault(std::uint16_t errorNumber) override;
  void floatCheck(CallSite site) override;

  // The real trap's break check, as the devices run it before each item.
  void breakCheck(CallSite site);

  Stage stage() const { return stage_; }
  bool linkOpen() const { return linkOpen_; }

 protected:
  void doResumeAt(Stage stage, CallSite site) override;
  void doRestart(Stage stage, CallSite site) override;
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override;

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
