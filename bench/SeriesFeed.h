#pragma once

#include <chrono>
#include <vector>

#include "bench/ExpectedReport.h"
#include "bench/StationRun.h"

// The operator's and the instrument's side of a series, as the benchmark and
// the soak play it: wait for the count prompt, type the count, send records.
namespace xydist::bench {

// Waits until the link has been opened and the station waits for the
// record: its input flushes have stopped for a moment and its main thread is
// blocked in its wait. Neither alone would do on a busy machine, where the open
// can be held up between two flushes; the moments in between are slept in
// ppoll, not spun.
void awaitLinkWaiting(StationRun& run);

void require(bool ok, const char* what);

// Waits for the count prompt of the n-th series (counted from 1).
void awaitPrompt(StationRun& run, int series);
// Waits for the n-th series' average offer.
void awaitOffer(StationRun& run, int series);
// Types the count and waits until the link is open and settled.
void enterCount(StationRun& run, int count);

struct Fed {
  std::vector<double> latencies;  // last character written to point line on paper, us
  std::vector<double> cycles;     // last character written to the link's last flush of its reopening, us
  double cpuPerPoint = 0;         // seconds, between the first and the last point line
  double runQueuePerPoint = 0;    // seconds runnable but without a processor, likewise
  long sent = 0;                  // records sent that became point lines
  long discarded = 0;             // records the link's own opening discarded; each sent again
};

// Sends each record once the link waits for it: when `linkPerPoint` (the
// station) after the close and open that follow each point, else (the
// minimal program) as soon as the point line is on paper.
// With `pause`, each record waits that long more once the program waits for
// it, so that every program meets each record from the same rest.
Fed feedWhenReady(StationRun& run, const std::vector<SentPoint>& points, bool linkPerPoint,
                  Clock::duration pause = Clock::duration::zero());

}  // namespace xydist::bench
