/*
 * Walks a report line in order, handing zones, texts and the line end to the device's virtual
 * methods. LineTexts keeps made texts by item index, so one LineTexts serves one line only.
 */
#include "services/LineOutput.h"

#include <cmath>

#include "series/ErrorNumbers.h"
#include "services/NumberText.h"

namespace xydist {

std::string_view LineTexts::text(std::size_t index, Output output) {
  const LineItem& item = line_.items()[index];
  if (item.type == LineItem::Type::text) return item.text(output);
  std::optional<std::string>& made = made_[index];
  if (!made) {
    // A field is built from the free-format text, which only finite values have.
    if (!std::isfinite(item.value)) errors_.raiseError(errors::overflow, item.site);
    made = item.type == LineItem::Type::number ? numberText(item.value) : usingField(item.picture(), item.value);
  }
  // The view points into made_ and must not outlive this LineTexts.
  return *made;
}

void LineDevice::writeLine(const ReportLine& line, LineTexts& texts, CallSite end) {
  // However the line is left, the device is told.
  class Leaving {
   public:
    explicit Leaving(LineDevice& device) : device_(device) {}
    ~Leaving() { device_.lineLeft(); }
    Leaving(const Leaving&) = delete;
    Leaving& operator=(const Leaving&) = delete;

   private:
    LineDevice& device_;
  };
  const Leaving leaving(*this);
  const auto items = line.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LineItem& it = items[i];
    if (it.isZone()) {
      zone(it.site);
      continue;
    }
    breaks_.breakCheck(it.site);
    // The text is made before item runs, so an overflow leaves nothing of this item written,
    // though earlier items have already gone to the device.
    item(texts.text(i, output_), it.site);
  }
  lineEnd(end);
}

}  // namespace xydist
