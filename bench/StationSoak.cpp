// xydist-soak: many series of 12 points through the real station, each
// record sent as soon as the link waits for it (or at a fixed spacing), the
// average asked for every time. At the end: records sent against point lines
// printed, the whole paper against the arithmetic worked out here on its own,
// and the station's memory after the first series and after the last.
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ExpectedReport.h"
#include "bench/SeriesFeed.h"
#include "bench/StationRun.h"

namespace {

using namespace xydist::bench;
using namespace std::chrono_literals;

long residentKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Sends the records at least `spacing` apart, the first at once.
long feedSpaced(StationRun& run, const std::vector<SentPoint>& points, Clock::duration spacing) {
  Clock::time_point last{};
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) {
      const Clock::time_point due = last + spacing;
      while (Clock::now() < due) run.pumpOnce(due);
    }
    last = run.send(recordOf(points[i]));
  }
  return static_cast<long>(points.size());
}

int usage() {
  std::fputs("usage: xydist-soak --station PATH --work DIR [--series N] [--spacing MICROSECONDS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string station;
  std::string work;
  int seriesCount = 1000;
  long spacing = 0;  // 0: each record once the link waits for it
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--station" && i + 1 < argc) {
      station = argv[++i];
    } else if (argument == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (argument == "--series" && i + 1 < argc) {
      seriesCount = std::atoi(argv[++i]);
    } else if (argument == "--spacing" && i + 1 < argc) {
      spacing = std::atol(argv[++i]);
    } else {
      return usage();
    }
  }
  if (station.empty() || work.empty() || seriesCount < 1 || spacing < 0) return usage();
  ::prctl(PR_SET_TIMERSLACK, 1UL);

  constexpr int count = 11;  // 12 points, the most the count prompt offers
  try {
    RunOptions options;
    options.command = {station};
    options.workDirectory = work;
    StationRun run(options);

    PointWalk walk(2024);
    std::vector<std::string> expected;
    long sent = 0;
    long discarded = 0;
    long rssFirst = 0;
    const Clock::time_point started = Clock::now();
    int completed = 0;
    for (int series = 1; series <= seriesCount; ++series) {
      std::vector<SentPoint> points;
      for (int k = 0; k <= count; ++k) points.push_back(walk.next());
      const SeriesReport report = expectedSeries(count, points, true);
      expected.insert(expected.end(), report.paper.begin(), report.paper.end());

      awaitPrompt(run, series);
      enterCount(run, count);
      if (spacing == 0) {
        const Fed fed = feedWhenReady(run, points, true);
        sent += fed.sent + fed.discarded;
        discarded += fed.discarded;
      } else {
        sent += feedSpaced(run, points, std::chrono::microseconds(spacing));
      }
      // A record lost leaves the series waiting for one more: it shows as
      // no offer, and the soak ends there with what it found.
      if (!run.waitUntil([&] { return run.questionMarksShown() >= static_cast<std::size_t>(2 * series); }, 2s)) {
        std::printf("series %d: no average offer after its 12th record\n", series);
        break;
      }
      run.type("y");
      completed = series;
      if (series == 1) rssFirst = residentKb(run.pid(), "VmRSS:");
      if (series % 100 == 0) {
        std::printf("series %d: %ld records sent, %ld point lines, VmRSS %ld kB\n", series, sent, run.pointLines(),
                    residentKb(run.pid(), "VmRSS:"));
        std::fflush(stdout);
      }
    }
    // The listing of the last series ends with the next prompt on paper.
    if (completed == seriesCount) {
      awaitPrompt(run, seriesCount + 1);
      expected.push_back(countPrompt);
    } else {
      run.pumpFor(std::chrono::milliseconds(200));
    }
    run.readPaper();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const long rssLast = residentKb(run.pid(), "VmRSS:");
    const long peak = residentKb(run.pid(), "VmHWM:");
    run.end();
    run.readPaper();

    const auto& paper = run.paper();
    std::size_t wrong = 0;
    std::size_t firstWrong = expected.size();
    for (std::size_t i = 0; i < std::max(paper.size(), expected.size()); ++i) {
      const bool same = i < paper.size() && i < expected.size() && paper[i].text == expected[i];
      if (!same && wrong++ == 0) firstWrong = i;
    }
    std::printf("series: %d of %d in %.1f s (%s)\n", completed, seriesCount, seconds,
                spacing == 0 ? "each record once the link waits for it"
                             : ("records " + std::to_string(spacing) + " us apart").c_str());
    std::printf("records sent: %ld   point lines printed: %ld   %s\n", sent, run.pointLines(),
                sent == run.pointLines() ? "equal" : "NOT EQUAL");
    if (discarded > 0) std::printf("of those sent, discarded by the link's own opening and sent again: %ld\n", discarded);
    std::printf("paper lines: %zu, expected %zu, differing %zu\n", paper.size(), expected.size(), wrong);
    if (wrong > 0 && firstWrong < expected.size()) {
      std::printf("first difference, line %zu: printed \"%s\", expected \"%s\"\n", firstWrong + 1,
                  firstWrong < paper.size() ? paper[firstWrong].text.c_str() : "(none)", expected[firstWrong].c_str());
    }
    std::printf("memory: VmRSS %ld kB after the first series, %ld kB after the last; VmHWM %ld kB\n", rssFirst,
                rssLast, peak);
    const bool ok = completed == seriesCount && sent == run.pointLines() && wrong == 0 && discarded == 0;
    std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "xydist-soak: %s\n", error.what());
    return 1;
  }
}
