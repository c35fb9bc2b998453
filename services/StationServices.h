#pragma once

#include <optional>

#include "platform/BreakRequest.h"
#include "platform/Display.h"
#include "platform/Keyboard.h"
#include "platform/PrinterPort.h"
#include "platform/SerialPort.h"
#include "series/SeriesServices.h"
#include "services/DataLineOutput.h"
#include "services/DropTelling.h"
#include "services/ErrorTrap.h"
#include "services/InputCursor.h"
#include "services/LineOutput.h"
#include "services/OperatorInput.h"
#include "services/Peers.h"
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
// it. The units are wired to one another by their small interfaces, never
// through this object.
class StationServices final : public SeriesServices {
 public:
  // With `data`, every report line's row also goes to the series data.
  StationServices(StationDevices devices, platform::BreakRequest& breakRequest, SeriesData* data = nullptr);
  StationServices(const StationServices&) = delete;
  StationServices& operator=(const StationServices&) = delete;

  void writeLine(const ReportLine& line, CallSite site) override;
  void clearScreen(CallSite /*site*/) override {
    screen_.clearScreen();
    if (dataOutput_) dataOutput_->screenCleared();
  }

  long double textToNumber(std::string_view text) override;

  // Each wait for the operator or the instrument finds the paper synced.
  long double askNumber(std::string_view prompt, CallSite site) override {
    printer_.syncPaper(site);
    return input_.askNumber(prompt, site);
  }
  std::string readKey(CallSite site) override {
    printer_.syncPaper(site);
    return input_.readKey(site);
  }

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override {
    links_.openLink(mode, linkNumber, settings, recordLength, site);
  }
  std::string readLink(int linkNumber, int count, CallSite site) override {
    printer_.syncPaper(site);
    return links_.readLink(linkNumber, count, site);
  }
  void closeLinks() override { links_.closeLinks(); }

  void enterStage(Stage stage) override { trap_.enterStage(stage); }
  void setTrap(Stage stage) override { trap_.setTrap(stage); }
  TrapValues trapValues() override { return trap_.trapValues(); }
  void noteFloatFault(std::uint16_t errorNumber) override { trap_.noteFloatFault(errorNumber); }
  void floatCheck(CallSite site) override { trap_.floatCheck(site); }

  const ErrorTrap& trap() const { return trap_; }
  const PrinterChannel& printer() const { return printer_; }

 protected:
  void doResumeAt(Stage stage, CallSite site) override { trap_.resumeAt(stage, site); }
  void doRestart(Stage stage, CallSite site) override {
    // The links close first: a record the close drops came in the series
    // that ends here, and its row belongs to it.
    links_.closeLinks();
    if (dataOutput_) dataOutput_->seriesEnds();
    trap_.restart(stage, site);
  }
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override { trap_.raiseError(errorNumber, site); }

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

  LineOutput& device(Output output);

  ErrorTrap trap_;
  ScreenChannel screen_;
  PrinterChannel printer_;
  ScreenCursor cursor_;
  OperatorInput input_;
  DropTelling drops_;
  LinkTable links_;
  std::optional<DataLineOutput> dataOutput_;
};

}  // namespace xydist
