#include "services/StationServices.h"

#include "services/NumberText.h"
#include "services/TextToNumber.h"

namespace xydist {

StationServices::StationServices(StationDevices devices, BreakRequest& breakRequest)
    : trap_(breakRequest, *this),
      screen_(devices.display, *this),
      printer_(devices.printer, *this),
      cursor_(screen_),
      input_(devices.keyboard, cursor_, *this),
      links_(*this, devices.com1, devices.com2) {}

long double StationServices::textToNumber(std::string_view text) { return xydist::textToNumber(text); }

std::string StationServices::NumberText(long double value) { return numberText(value); }

std::string StationServices::UsingField(std::string_view picture, long double value) {
  return usingField(picture, value);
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
