#include "services/StationServices.h"

#include "services/NumberText.h"
#include "services/TextToNumber.h"

namespace xydist {

StationServices::StationServices(StationDevices devices, platform::BreakRequest& breakRequest)
    : trap_(breakRequest, *this),
      screen_(devices.display, *this),
      printer_(devices.printer, *this),
      cursor_(screen_),
      input_(devices.keyboard, cursor_, *this),
      links_(*this, devices.com1, devices.com2) {}

long double StationServices::textToNumber(std::string_view text) { return xydist::textToNumber(text); }

std::string StationServices::numberText(long double value) { return xydist::numberText(value); }

std::string StationServices::usingField(std::string_view picture, long double value) {
  return xydist::usingField(picture, value);
}

void StationServices::ScreenCursor::setCursorVisible(bool visible) {
  visible_ = visible;
  if (visible) {
    screen_.showCursor();
  } else {
    screen_.hideCursor();
  }
}

}  // namespace xydist
