#pragma once

#include "platform/Display.h"
#include "platform/Keyboard.h"
#include "platform/PrinterPort.h"
#include "platform/SerialPort.h"
#include "series/SeriesServices.h"
#include "platform/BreakRequest.h"
#include "services/ErrorTrap.h"
#include "services/InputCursor.h"
#include "services/OperatorInput.h"
#include "services/PrinterChannel.h"
#include "services/ScreenChannel.h"
#include "services/SerialLink.h"

namespace xydist {

// The machine's devices the station works with.
struct StationDevices {
  platform::Display& display;
  platform::PrinterPort& printer;
  platform::Keyboard& keyboard;
  platform::SerialPort& com1;
  platform::SerialPort& com2;
};

// The whole service layer: each operation goes to the unit that provides
// it, and the units reach one another through this same object.
class StationServices final : public SeriesServices {
 public:
  StationServices(StationDevices devices, platform::BreakRequest& breakRequest);
  StationServices(const StationServices&) = delete;
  StationServices& operator=(const StationServices&) = delete;

  void showText(std::string_view text, CallSite site) override { screen_.showText(text, site); }
  void printText(std::string_view text, CallSite site) override { printer_.printText(text, site); }
  void showNumber(long double value, CallSite site) override { screen_.showNumber(value, site); }
  void printNumber(long double value, CallSite site) override { printer_.printNumber(value, site); }
  void showField(std::string_view picture, long double value, CallSite site) override {
    screen_.showField(picture, value, site);
  }
  void printField(std::string_view picture, long double value, CallSite site) override {
    printer_.printField(picture, value, site);
  }
  void showZone(CallSite /*site*/) override { screen_.showZone(); }
  void printZone(CallSite site) override { printer_.printZone(site); }
  void endShowLine(CallSite /*site*/) override { screen_.endShowLine(); }
  void endPrintLine(CallSite site) override { printer_.endPrintLine(site); }
  void clearScreen(CallSite /*site*/) override { screen_.clearScreen(); }
  void putText(std::string_view text) override { screen_.putText(text); }

  long double textToNumber(std::string_view text) override;
  std::string numberText(long double value) override;
  std::string usingField(std::string_view picture, long double value) override;

  long double askNumber(std::string_view prompt, CallSite site) override { return input_.askNumber(prompt, site); }
  std::string readKey(CallSite site) override { return input_.readKey(site); }
  void discardTypedKeys() override { input_.discardTypedKeys(); }

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override {
    links_.openLink(mode, linkNumber, settings, recordLength, site);
  }
  std::string readLink(int linkNumber, int count, CallSite site) override {
    return links_.readLink(linkNumber, count, site);
  }
  void closeLinks() override { links_.closeLinks(); }

  void enterStage(Stage stage) override { trap_.enterStage(stage); }
  void setTrap(Stage stage) override { trap_.setTrap(stage); }
  TrapValues trapValues() override { return trap_.trapValues(); }
  void noteFloatFault(std::uint16_t errorNumber) override { trap_.noteFloatFault(errorNumber); }
  void floatCheck(CallSite site) override { trap_.floatCheck(site); }
  void breakCheck(CallSite site) override { trap_.breakCheck(site); }

  const ErrorTrap& trap() const { return trap_; }
  const PrinterChannel& printer() const { return printer_; }

 protected:
  void doResumeAt(Stage stage, CallSite site) override { trap_.resumeAt(stage, site); }
  void doRestart(Stage stage, CallSite site) override { trap_.restart(stage, site); }
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override { trap_.raiseError(errorNumber, site); }
  void doEndProgram() override { trap_.endProgram(); }

 private:
  // The screen's cursor as operator input sees it: shown while a line is
  // typed, hidden while the station writes.
  class ScreenCursor final : public InputCursor {
   public:
    explicit ScreenCursor(ScreenChannel& screen) : screen_(screen) {}
    bool cursorVisible() const override { return visible_; }
    void setCursorVisible(bool visible) override;

   private:
    ScreenChannel& screen_;
    bool visible_ = false;
  };

  ErrorTrap trap_;
  ScreenChannel screen_;
  PrinterChannel printer_;
  ScreenCursor cursor_;
  OperatorInput input_;
  LinkTable links_;
};

}  // namespace xydist
