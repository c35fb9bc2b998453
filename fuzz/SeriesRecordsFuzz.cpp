// The whole station on in-memory devices, its keys and the instrument's
// records taken from the input, optionally with a printer fault and an
// instrument port plugged in late. The run always ends: each record arrives
// while the link waits for one, after the last the link's wait ends the
// system as a termination request would, a key wait that finds no key sets
// the break request, and a wait for the port past 1000 clock ticks ends it.
//
// With a working printer the paper must follow the series' rules: in each
// series point k is the k-th record that decodes, numbered one above the
// last point whose lines were all written, with that record's own fields and
// (from the second point on) its distance from the last written point;
// a record whose decoding or distance fails is dropped and the next record
// takes its number.
//
// Input: a byte of devices (the printer fault's kind in the low two bits, 0
// for none; 0x04 for a fault that stays; 0x08 for an instrument port that is
// absent until the clock tick 5 times the top four bits), the hand-over the
// printer fault begins at in the next two bytes, the number of key bytes and
// those keys (byte 28 is the break key), then the instrument's bytes, 13 to
// a record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryKeyboard.h"
#include "platform/memory/MemoryPrinter.h"
#include "platform/memory/MemorySerialPort.h"
#include "series/ReportTexts.h"
#include "series/SeriesDriver.h"
#include "services/NumberText.h"
#include "services/StationServices.h"
#include "services/TextToNumber.h"

namespace {

using namespace xydist;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t recordLength = 13;
constexpr unsigned char breakKey = 28;
// Clock ticks after which a wait of the link counts as endless.
constexpr int tickLimit = 1000;

// A record's coordinate as the station stores it; empty when beyond the
// single range.
std::optional<float> coordinate(std::string_view record, std::size_t fieldStart) {
  std::string field(record.substr(fieldStart, 6));
  for (char& c : field) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7FU);
  const long double value = textToNumber(field) / 1000.0L;
  const float stored = static_cast<float>(value);
  if (std::isinf(stored)) return std::nullopt;
  return stored;
}

struct Point {
  float x;
  float y;
};

std::optional<Point> decoded(std::string_view record) {
  const auto x = coordinate(record, 1);
  const auto y = coordinate(record, 7);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

std::string pointLine(float k, const Point& p) {
  const std::string number = numberText(k);
  return std::string(report::pointX) + number + std::string(report::pointEquals) +
         usingField(report::coordinatePicture, p.x) + std::string(report::pointY) + number +
         std::string(report::pointEquals) + usingField(report::coordinatePicture, p.y);
}

// The distance field, or empty when the square of the distance is beyond
// the single range.
std::optional<std::string> distanceField(const Point& from, const Point& to) {
  const long double dx = static_cast<long double>(to.x) - from.x;
  const long double dy = static_cast<long double>(to.y) - from.y;
  const float q = static_cast<float>(dx * dx + dy * dy);
  if (std::isinf(q)) return std::nullopt;
  return usingField(report::distancePicture, static_cast<float>(std::sqrt(static_cast<long double>(q))));
}

// The printed lines. A field that would run past the paper's width begins
// a line of its own; such a distance line is joined again.
std::vector<std::string> lines(const std::string& paper) {
  std::vector<std::string> result;
  bool fieldDue = false;
  std::size_t start = 0;
  for (std::size_t end; (end = paper.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = paper.substr(start, end - start);
    if (fieldDue) {
      result.back() += line;
    } else {
      result.push_back(line);
    }
    fieldDue = !fieldDue && line == report::paperDistance;
  }
  return result;
}

// Walks the paper beside the records the link delivered.
void checkPaper(const std::string& paper, const std::vector<std::string>& records) {
  std::size_t next = 0;       // the next record a point line may come from
  float written = 0;          // points of the series whose lines were written
  Point last{0, 0};           // the last of them
  Point taking{0, 0};         // a point after the first, its distance line due
  bool distanceDue = false;
  std::optional<std::string> distance;  // the field that line must show
  for (const std::string& line : lines(paper)) {
    const bool isDistance = line.rfind(report::paperDistance, 0) == 0;
    if (isDistance) {
      require(distanceDue && distance.has_value());
      require(line == std::string(report::paperDistance) + distance.value_or(""));
      written += 1;
      last = taking;
    }
    // Any other line after a point line: its record was dropped.
    distanceDue = false;
    if (isDistance) continue;

    if (line == report::countPrompt) {
      written = 0;
    } else if (line.rfind(report::pointX, 0) == 0) {
      while (next < records.size() && !decoded(records[next])) ++next;
      require(next < records.size());
      const Point point = decoded(records[next++]).value_or(Point{0, 0});
      const float k = written + 1;
      require(line == pointLine(k, point));
      if (k == 1) {
        written = 1;
        last = point;
      } else {
        taking = point;
        distanceDue = true;
        distance = distanceField(last, point);
      }
    }
  }
  // Every record that decodes became a point line.
  for (; next < records.size(); ++next) require(!decoded(records[next]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned faultKind = data[0] & 0x03U;
  const bool faultStays = (data[0] & 0x04U) != 0;
  const bool portAbsent = (data[0] & 0x08U) != 0;
  const int pluggedAtTick = (data[0] >> 4) * 5;
  const std::size_t faultAt = data[1] | (std::size_t{data[2]} << 8);
  const std::size_t keyCount = std::min<std::size_t>(data[3], size - 4);
  const std::string_view keys(reinterpret_cast<const char*>(data) + 4, keyCount);
  const std::string_view line(reinterpret_cast<const char*>(data) + 4 + keyCount, size - 4 - keyCount);

  platform::BreakRequest breakRequest;
  platform::MemoryDisplay display;
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard(breakRequest);
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  StationServices services({display, printer, keyboard, com1, com2}, breakRequest);

  for (const char key : keys) {
    if (static_cast<unsigned char>(key) == breakKey) {
      keyboard.breakHere();
    } else {
      keyboard.type(std::string_view(&key, 1));
    }
  }
  keyboard.onDry = [&breakRequest] { breakRequest.request(); };

  std::vector<std::string> delivered;  // the records in the order the link took them
  for (std::size_t at = 0; at < line.size(); at += recordLength) {
    const std::string record(line.substr(at, recordLength));
    com1.onWait([&com1, &delivered, record] {
      com1.arrive(record);
      if (record.size() == recordLength) delivered.push_back(record);
    });
  }
  com1.onWait([&com1] { com1.requestTermination(); });
  com1.setPresent(!portAbsent);
  com1.onTick([&com1, pluggedAtTick](int ticks) {
    if (ticks >= pluggedAtTick) com1.setPresent(true);
    if (ticks > tickLimit) com1.requestTermination();
  });

  if (faultKind != 0) {
    const std::uint8_t kinds[] = {platform::PrinterStatus::outOfPaper, platform::PrinterStatus::ioError,
                                  platform::PrinterStatus::timeOut};
    printer.failAt(faultAt, platform::PrinterStatus{kinds[faultKind - 1]},
                   faultStays ? platform::MemoryPrinter::forever : 1);
  }

  SeriesDriver(services).run();

  require(!com1.isOpen());
  if (faultKind == 0) checkPaper(printer.text(), delivered);
  return 0;
}
