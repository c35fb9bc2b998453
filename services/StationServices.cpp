#include "services/StationServices.h"

#include "services/TextToNumber.h"

namespace xydist {

StationServices::StationServices(StationDevices devices, platform::BreakRequest& breakRequest, SeriesData* data)
    : trap_(breakRequest),
      screen_(devices.display, trap_),
      printer_(devices.printer, trap_, trap_),
      cursor_(screen_),
      input_(devices.keyboard, cursor_, screen_, trap_, trap_),
      drops_(devices.display, data),
      links_(trap_, devices.com1, devices.com2, &drops_) {
  trap_.connect({screen_, links_, input_});
  if (data != nullptr) {
    dataOutput_.emplace(*data, trap_);
    trap_.reportEndTo(*dataOutput_);
  }
}

void StationServices::writeLine(const ReportLine& line, CallSite site) {
  LineTexts texts(line, trap_);
  for (const Output output : line.outputs()) {
    device(output).writeLine(line, texts, site);
    if (dataOutput_) dataOutput_->deviceWrote(line, output);
  }
  // The paper of a group of lines is synced after its last line, before the
  // group's rows and the wait that follows; a failure is the printer's 57 of
  // those lines, so a point's record is dropped. From the second point on a
  // point's group ends with its distance line, which follows at once.
  const bool groupGoesOn = line.kind() == LineKind::point && line.facts.index >= 2;
  if (line.goesTo(Output::paper) && !groupGoesOn) printer_.syncPaper(site);
  if (dataOutput_) dataOutput_->writeLine(line, texts, site);
}

LineOutput& StationServices::device(Output output) {
  if (output == Output::screen) return screen_;
  return printer_;
}

long double StationServices::textToNumber(std::string_view text) { return xydist::textToNumber(text); }

void StationServices::ScreenCursor::setCursorVisible(bool visible) {
  visible_ = visible;
  if (visible) {
    screen_.showCursor();
  } else {
    screen_.hideCursor();
  }
}

}  // namespace xydist
