#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "series/SeriesServices.h"
#include "services/SerialLink.h"

namespace xydist {

// An error raised through the fake services, with its number and the
// position of the call site it names.
struct RaisedError {
  std::uint16_t number;
  std::uint32_t position;
};

// The peers a link table needs, for tests and benchmarks: raiseError throws a
// RaisedError, endProgram closes the links and throws ProgramEnd, the link
// operations go to the table. Anything else is not expected of a link.
class FakeLinkServices : public SeriesServices {
 public:
  void attach(LinkTable& links) { links_ = &links; }
  int endings() const { return endings_; }

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override {
    links_->openLink(mode, linkNumber, settings, recordLength, site);
  }
  std::string readLink(int linkNumber, int count, CallSite site) override {
    return links_->readLink(linkNumber, count, site);
  }
  void closeLinks() override { links_->closeLinks(); }
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override {
    throw RaisedError{errorNumber, site.position()};
  }
  void doEndProgram() override {
    ++endings_;
    closeLinks();
    throw ProgramEnd{};
  }

  void showText(std::string_view, CallSite) override { unexpected(); }
  void printText(std::string_view, CallSite) override { unexpected(); }
  void showNumber(long double, CallSite) override { unexpected(); }
  void printNumber(long double, CallSite) override { unexpected(); }
  void showField(std::string_view, long double, CallSite) override { unexpected(); }
  void printField(std::string_view, long double, CallSite) override { unexpected(); }
  void showZone(CallSite) override { unexpected(); }
  void printZone(CallSite) override { unexpected(); }
  void endShowLine(CallSite) override { unexpected(); }
  void endPrintLine(CallSite) override { unexpected(); }
  void clearScreen(CallSite) override { unexpected(); }
  void putText(std::string_view) override { unexpected(); }
  long double textToNumber(std::string_view) override { unexpected(); }
  std::string NumberText(long double) override { unexpected(); }
  std::string UsingField(std::string_view, long double) override { unexpected(); }
  long double askNumber(std::string_view, CallSite) override { unexpected(); }
  std::string readKey(CallSite) override { unexpected(); }
  void discardTypedKeys() override { unexpected(); }
  void enterStage(Stage) override { unexpected(); }
  void setTrap(Stage) override { unexpected(); }
  void doResumeAt(Stage, CallSite) override { unexpected(); }
  void doRestart(Stage, CallSite) override { unexpected(); }
  TrapValues trapValues() override { unexpected(); }
  void noteFloatFault(std::uint16_t) override { unexpected(); }
  void floatCheck(CallSite) override { unexpected(); }
  void breakCheck(CallSite) override { unexpected(); }

 private:
  [[noreturn]] static void unexpected() { throw std::logic_error("service not expected of a link"); }

  LinkTable* links_ = nullptr;
  int endings_ = 0;
};

}  // namespace xydist
