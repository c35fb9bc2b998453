#include "bench/SeriesFeed.h"

#include <stdexcept>
#include <string>

namespace xydist::bench {

namespace {

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The count prompt of the n-th series is the (2n-1)-th question mark shown,
// its offer the 2n-th: each series shows its prompt's "? " and the offer's
// "(Y/N)?", and no other line has one.
void awaitPrompt(StationRun& run, int series) {
  require(run.waitUntil([&] { return run.questionMarksShown() >= static_cast<std::size_t>(2 * series - 1); },
                        std::chrono::seconds(10)),
          "no count prompt");
}

void awaitOffer(StationRun& run, int series) {
  require(run.waitUntil([&] { return run.questionMarksShown() >= static_cast<std::size_t>(2 * series); },
                        std::chrono::seconds(10)),
          "no average offer");
}

void awaitLinkWaiting(StationRun& run) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  do {
    run.waitLinkQuiet(std::chrono::microseconds(200), std::chrono::seconds(10));
    if (run.mainThreadWaiting()) return;
  } while (Clock::now() < deadline);
  throw std::runtime_error("the station never waited for a record (" + run.mainThreadCall() + ")");
}

void enterCount(StationRun& run, int count) {
  // The flush of the restart's close is counted before the count is typed.
  run.pumpOnce(Clock::now());
  run.readPaper();
  const long flushes = run.linkFlushes();
  run.type(std::to_string(count) + "\r");
  require(run.waitUntil([&] { return run.linkFlushes() > flushes; }, std::chrono::seconds(10)),
          "the link was never opened");
  awaitLinkWaiting(run);
}

Fed feedWhenReady(StationRun& run, const std::vector<SentPoint>& points, bool linkPerPoint, Clock::duration pause) {
  Fed fed;
  double cpuFirst = 0;
  double cpuLast = 0;
  double queueFirst = 0;
  double queueLast = 0;
  const long before = run.pointLines();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const long wanted = before + static_cast<long>(i) + 1;
    for (;;) {
      if (pause > Clock::duration::zero()) run.pumpFor(pause);
      const long flushes = run.linkFlushes();
      const Clock::time_point sent = run.send(recordOf(points[i]));
      // A flush after the record went out, with no point line for it, is the
      // link's own opening discarding it: the record was sent too early.
      bool discarded = false;
      require(run.waitUntil(
                  [&] {
                    if (run.pointLines() >= wanted) return true;
                    if (run.linkFlushes() == flushes) return false;
                    // A record that survived gives its line soon; one the
                    // flush took never does.
                    discarded = !run.waitUntil([&] { return run.pointLines() >= wanted; }, std::chrono::milliseconds(200));
                    return true;
                  },
                  std::chrono::seconds(10)),
              "no point line for a record");
      if (discarded) {
        ++fed.discarded;
        awaitLinkWaiting(run);
        continue;
      }
      ++fed.sent;
      for (auto line = run.paper().rbegin(); line != run.paper().rend(); ++line) {
        if (line->text.rfind("x(", 0) == 0) {
          fed.latencies.push_back(micros(line->at - sent));
          break;
        }
      }
      if (i == 0) {
        cpuFirst = run.cpuSeconds();
        queueFirst = run.runQueueSeconds();
      }
      if (i + 1 == points.size()) {
        cpuLast = run.cpuSeconds();
        queueLast = run.runQueueSeconds();
        break;
      }
      if (linkPerPoint) {
        require(run.waitUntil([&] { return run.linkFlushes() > flushes; }, std::chrono::seconds(10)),
                "the link was not opened again");
        awaitLinkWaiting(run);
        fed.cycles.push_back(micros(run.lastFlushAt() - sent));
      }
      break;
    }
  }
  if (points.size() > 1) {
    fed.cpuPerPoint = (cpuLast - cpuFirst) / static_cast<double>(points.size() - 1);
    fed.runQueuePerPoint = (queueLast - queueFirst) / static_cast<double>(points.size() - 1);
  }
  return fed;
}

}  // namespace xydist::bench
