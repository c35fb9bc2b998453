// One long series of the station's own logic on in-memory devices, for
// counting the instructions a point costs early and late in the series
// (bench/point-cost.sh runs it under callgrind). The record of point k
// arrives while the link waits for it; at the points given it calls
// xydist_point_mark, so that callgrind, dumping before each call, gives the
// instructions of the points in between, and nothing of the machine's
// kernel or terminal. Without callgrind it just runs the series.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "platform/BreakRequest.h"
#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryKeyboard.h"
#include "platform/memory/MemoryPrinter.h"
#include "platform/memory/MemorySerialPort.h"
#include "series/SeriesDriver.h"
#include "services/StationServices.h"

extern "C" __attribute__((noinline)) void xydist_point_mark(int point) {
  // Keeps the call from being folded away.
  asm volatile("" : : "r"(point) : "memory");
}

namespace {

// Point k: x and y in thousandths, six characters each, varying so that
// every distance differs.
std::string record(int k) {
  char text[16];
  std::snprintf(text, sizeof text, "A%06d%06d", (k * 7919) % 1000000, (k * 104729) % 1000000);
  return text;
}

int usage() {
  std::fputs("usage: xydist-point-cost [--points N] [--mark K]...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace xydist;
  int points = 2500;
  std::set<int> marks;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--points" && i + 1 < argc) {
      points = std::atoi(argv[++i]);
    } else if (argument == "--mark" && i + 1 < argc) {
      marks.insert(std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }
  if (points < 2 || points > 2520) return usage();  // 2520 records fill the received text

  platform::BreakRequest breakRequest;
  platform::MemoryDisplay display{80, {1, 0}};
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard{breakRequest};
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  StationServices services({display, printer, keyboard, com1, com2}, breakRequest);

  keyboard.type(std::to_string(points - 1) + "\r");
  // The offer after the last point finds no key: the break ends the run.
  keyboard.onDry = [&] { breakRequest.request(); };
  for (int k = 1; k <= points; ++k) {
    com1.onWait([&com1, &marks, k] {
      if (marks.count(k) != 0) xydist_point_mark(k);
      com1.arrive(record(k));
    });
  }

  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  SeriesDriver(services).run();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("%d points, %.2f us CPU a point, %zu bytes of paper\n", points, seconds / points * 1e6,
              printer.text().size());
  return 0;
}
