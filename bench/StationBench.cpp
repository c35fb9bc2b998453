// xydist-bench: the station's own path measured beside the minimal program,
// one line per figure. bench/run.sh builds both and runs this.
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/ExpectedReport.h"
#include "bench/SeriesFeed.h"
#include "bench/SlowPrinter.h"
#include "bench/StationRun.h"

namespace {

using namespace xydist::bench;
using namespace std::chrono_literals;

// How the program under test treats its link: the station opens and closes
// it for every point, the minimal program keeps it open.
struct Program {
  std::string name;
  std::string path;
  bool linkPerPoint;
  std::vector<std::string> arguments;
};

struct Settings {
  Program station;
  Program minimal;
  // The minimal program doing the least the station's rules allow: a write
  // for each item, the link closed and opened again after each point.
  Program items;
  // The rules' floor (RulesFloor.c): a line a write, the link opened, set
  // and flushed each point, the paper synced, the quiet wait one poll a
  // character; what the station's processor time and calls are held to.
  Program floor;
  std::string work;
  int seriesPoints = 1000;
  int sweepRecords = 1000;
  int startRuns = 15;
  int cpuRuns = 3;
  int repaints = 200;
  std::vector<long> spacings{5000, 3000, 2000, 1500, 1000, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50};
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using Environment = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<StationRun> launch(const Settings& settings, const Program& program, bool present = true,
                                   std::vector<std::string> wrapper = {}, bool watchPaper = true,
                                   Environment environment = {}, bool dropInChild = true) {
  RunOptions options;
  options.dropInChild = dropInChild;
  options.environment = std::move(environment);
  options.watchPaper = watchPaper;
  options.traced = !wrapper.empty();
  options.command = std::move(wrapper);
  options.command.push_back(program.path);
  options.command.insert(options.command.end(), program.arguments.begin(), program.arguments.end());
  options.workDirectory = settings.work;
  options.instrumentPresent = present;
  return std::make_unique<StationRun>(options);
}

// --- figures -------------------------------------------------------------

// The type of the file system a path lies on, as the kernel names it.
std::string fileSystemOf(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return "an unknown file system";
  switch (info.f_type) {
    case 0xEF53:
      return "ext2/3/4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "a file system of type 0x%lx", static_cast<unsigned long>(info.f_type));
      return text;
    }
  }
}

std::string machine() {
  std::string model = "unknown";
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname name{};
  ::uname(&name);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  char text[512];
  std::snprintf(text, sizeof text, "%s, %ld cpus, %s %s, load %.2f %.2f %.2f", model.c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), name.sysname, name.release, load[0], load[1], load[2]);
  return text;
}

std::size_t cellsOf(const std::vector<std::string>& lines) {
  std::size_t cells = 0;
  for (const auto& line : lines) cells += line.size();
  return cells;
}

double realtimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct TerminalWrites {
  long writes = 0;
  long bytes = 0;
};

// The writes strace saw on the terminal's descriptors (0, 1, 2) up to a time.
TerminalWrites terminalWrites(const std::string& log, double until) {
  TerminalWrites total;
  std::ifstream in(log);
  const std::regex call(R"(^(\d+) +(\d+\.\d+) +(write|writev)\((\d+),.*)");
  const std::regex resumed(R"(^(\d+) +(\d+\.\d+) +<\.\.\. (write|writev) resumed>.*)");
  const std::regex result(R"(= (-?\d+)\s*$)");
  std::map<std::string, int> unfinished;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    int fd = -1;
    double at = 0;
    if (std::regex_match(line, m, call)) {
      fd = std::stoi(m[4]);
      at = std::stod(m[2]);
      if (line.find("<unfinished ...>") != std::string::npos) {
        unfinished[m[1]] = fd;
        continue;
      }
    } else if (std::regex_match(line, m, resumed)) {
      at = std::stod(m[2]);
      fd = unfinished.count(m[1]) != 0 ? unfinished[m[1]] : -1;
    } else {
      continue;
    }
    std::smatch r;
    if (fd < 0 || fd > 2 || at > until || !std::regex_search(line, r, result)) continue;
    ++total.writes;
    total.bytes += std::max(0L, std::stol(r[1]));
  }
  return total;
}

// The series fed to the program under strace: bytes and writes on its
// terminal until the next series' prompt is shown.
TerminalWrites tracedSeries(const Settings& settings, const Program& program, int count,
                            const std::vector<SentPoint>& points, bool station) {
  const std::string log = settings.work + "/strace-" + program.name + ".txt";
  double until = 0;
  {
    auto run = launch(settings, program, true,
                      {"strace", "-f", "-qq", "-ttt", "-s", "0", "-e", "trace=write,writev", "-e", "signal=none",
                       "-o", log});
    awaitPrompt(*run, 1);
    enterCount(*run, count);
    feedWhenReady(*run, points, program.linkPerPoint);
    if (station) {
      awaitOffer(*run, 1);
      run->type("y");
      awaitPrompt(*run, 2);
    } else {
      run->pumpFor(50ms);
    }
    until = realtimeNow();
    run->end();
  }
  return terminalWrites(log, until);
}

void bytesPerCell(const Settings& settings, const std::string& title, int count, const std::vector<SentPoint>& points) {
  const SeriesReport report = expectedSeries(count, points, true);
  // What the station shows: the series, then the next prompt line and its "? ".
  const std::size_t cells = cellsOf(report.screen) + std::string(countPrompt).size() + 2;
  const TerminalWrites station = tracedSeries(settings, settings.station, count, points, true);
  // The minimal program shows the prompt, "? " and one line per point.
  const std::size_t minimalCells = std::string(countPrompt).size() + 2 + 32 * points.size();
  const TerminalWrites minimal = tracedSeries(settings, settings.minimal, count, points, false);
  std::printf("bytes per cell, %-14s station %.3f (%ld bytes / %zu cells)   minimal %.3f (%ld / %zu)\n",
              title.c_str(), static_cast<double>(station.bytes) / static_cast<double>(cells), station.bytes, cells,
              static_cast<double>(minimal.bytes) / static_cast<double>(minimalCells), minimal.bytes, minimalCells);
  std::printf("writes, %-22s station %ld (%.3f a cell)   minimal %ld\n", title.c_str(), station.writes,
              static_cast<double>(station.writes) / static_cast<double>(cells), minimal.writes);
  std::fflush(stdout);
}

double startToPrompt(const Settings& settings, const Program& program) {
  std::vector<double> runs;
  for (int i = 0; i < settings.startRuns; ++i) {
    auto run = launch(settings, program);
    awaitPrompt(*run, 1);
    runs.push_back(micros(Clock::now() - run->startedAt()));
  }
  return spreadOf(runs).median;
}

struct Idle {
  double cpuPercent = 0;
  long wakeUps = 0;
};

Idle idleFor(StationRun& run, Clock::duration duration) {
  const double cpu = run.cpuSeconds();
  const long switches = run.contextSwitches();
  run.pumpFor(duration);
  return {100.0 * (run.cpuSeconds() - cpu) / std::chrono::duration<double>(duration).count(),
          run.contextSwitches() - switches};
}

struct LongSeries {
  Idle atPrompt;
  Idle awaitingRecord;
  Fed fed;
  long peakKb = 0;
};

LongSeries longSeries(const Settings& settings, const Program& program, std::vector<std::string> wrapper = {},
                      bool watchPaper = true, bool measureIdle = true, Clock::duration pause = {},
                      Environment environment = {}, bool dropInChild = true) {
  LongSeries result;
  auto run = launch(settings, program, true, std::move(wrapper), watchPaper, std::move(environment), dropInChild);
  awaitPrompt(*run, 1);
  if (measureIdle) {
    run->pumpFor(100ms);
    result.atPrompt = idleFor(*run, 2s);
  }
  enterCount(*run, settings.seriesPoints - 1);
  if (measureIdle) result.awaitingRecord = idleFor(*run, 2s);
  PointWalk walk(7);
  std::vector<SentPoint> points;
  for (int i = 0; i < settings.seriesPoints; ++i) points.push_back(walk.next());
  result.fed = feedWhenReady(*run, points, program.linkPerPoint, pause);
  result.peakKb = run->peakResidentKb();
  return result;
}

struct Sweep {
  long lost = 0;
  Spread gaps;
  double cpuPerPoint = 0;  // seconds per point line, from the first to the last
};

// A train of records at least `spacing` apart; how many give no point line,
// and the processor time each point line cost.
Sweep sweepAt(const Settings& settings, const Program& program, long spacing, bool watchPaper = true) {
  auto run = launch(settings, program, true, {}, watchPaper);
  awaitPrompt(*run, 1);
  enterCount(*run, settings.sweepRecords - 1);
  PointWalk walk(11);
  std::vector<double> gaps;
  double cpuFirst = -1;
  const auto noteFirst = [&] {
    if (cpuFirst < 0 && run->pointLines() > 0) cpuFirst = run->cpuSeconds();
  };
  Clock::time_point last = run->send(recordOf(walk.next()));
  for (int i = 1; i < settings.sweepRecords; ++i) {
    const Clock::time_point due = last + std::chrono::microseconds(spacing);
    while (Clock::now() < due) {
      run->pumpOnce(due);
      noteFirst();
    }
    const Clock::time_point sent = run->send(recordOf(walk.next()));
    gaps.push_back(micros(sent - last));
    last = sent;
  }
  // The last record's line, or a pause that shows no more are coming.
  long seen = -1;
  while (run->pointLines() < settings.sweepRecords && run->pointLines() != seen) {
    seen = run->pointLines();
    run->pumpFor(300ms);
    noteFirst();
  }
  Sweep sweep{settings.sweepRecords - run->pointLines(), spreadOf(gaps), 0};
  if (run->pointLines() > 1) sweep.cpuPerPoint = (run->cpuSeconds() - cpuFirst) / static_cast<double>(run->pointLines() - 1);
  return sweep;
}

// Every spacing of the list is tried (for a program that reopens its link,
// down to 0.2 ms), so that the losses show as a curve; the figure is the
// shortest spacing at which it and every longer one lost nothing.
void spacingFigure(const Settings& settings) {
  for (const Program* program : {&settings.station, &settings.items, &settings.minimal}) {
    long shortest = -1;
    bool clean = true;
    for (const long spacing : settings.spacings) {
      if (program->linkPerPoint && spacing < 200) break;
      const Sweep sweep = sweepAt(settings, *program, spacing, false);
      std::printf("records %ld us apart, %-8s lost %ld of %d (gaps median %.0f us, p99 %.0f us)\n", spacing,
                  program->name.c_str(), sweep.lost, settings.sweepRecords, sweep.gaps.median, sweep.gaps.p99);
      std::fflush(stdout);
      clean = clean && sweep.lost == 0;
      if (clean) shortest = spacing;
    }
    if (shortest < 0) {
      std::printf("shortest record spacing with none lost, %s: none of those tried\n", program->name.c_str());
    } else {
      std::printf("shortest record spacing with none lost, %s: %ld us%s\n", program->name.c_str(), shortest,
                  shortest == settings.spacings.back() ? " (the shortest tried)" : "");
    }
    std::fflush(stdout);
  }
}

void absentPort(const Settings& settings) {
  auto run = launch(settings, settings.station, false);
  awaitPrompt(*run, 1);
  run->type("2\r");
  const auto isTrap = [](const PaperLine& line) { return line.text == " 68            20 "; };
  const auto traps = [&] {
    long n = 0;
    for (const auto& line : run->paper()) n += isTrap(line) ? 1 : 0;
    return n;
  };
  require(run->waitUntil([&] { return traps() > 0; }, 10s), "no trap line with the port absent");
  const long first = traps();
  const double cpu = run->cpuSeconds();
  const Clock::time_point from = Clock::now();
  run->pumpFor(5s);
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  std::printf("port absent: %.2f trap lines a second, CPU %.3f %%\n", static_cast<double>(traps() - first) / seconds,
              100.0 * (run->cpuSeconds() - cpu) / seconds);
}

// The long series again, with the station behind a profiler and then behind
// strace's syscall count; their reports are left in the work folder.
void profile(const Settings& settings) {
  // perf stays root so that it samples the kernel's share too; the station
  // behind it runs as the user the harness gives it.
  std::vector<std::string> perf{"perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-g",
                                "-o", settings.work + "/perf.data", "--"};
  const bool root = ::geteuid() == 0;
  if (root) perf.insert(perf.end(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  longSeries(settings, settings.station, perf, false, true, {}, {}, !root);
  longSeries(settings, settings.station, {"strace", "-f", "-c", "-o", settings.work + "/syscalls.txt", "--"}, false);
}

// One row of strace -c: how often a call was made and how often it failed.
struct CallCount {
  long calls = 0;
  long errors = 0;
};

// strace -c's table: each call's row, and its total under "total".
std::map<std::string, CallCount> callTable(const std::string& log) {
  std::map<std::string, CallCount> table;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      const std::size_t end = line.find(' ', at);
      fields.push_back(line.substr(at, end - at));
      at = end;
    }
    // "% time seconds usecs/call calls [errors] syscall"
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    table[fields.back()] = {std::atol(fields[3].c_str()), fields.size() == 6 ? std::atol(fields[4].c_str()) : 0};
  }
  return table;
}

struct CallsPerPoint {
  long points = 0;
  double calls = 0;
  double errors = 0;
  std::map<std::string, CallCount> table;
};

// One program's series under strace -f -c (all threads).
std::map<std::string, CallCount> tracedCalls(const Settings& settings, const Program& program, int points,
                                             long& sent) {
  Settings series = settings;
  series.seriesPoints = points;
  const std::string log = settings.work + "/calls-" + program.name + "-" + std::to_string(points) + ".txt";
  sent = longSeries(series, program, {"strace", "-f", "-c", "-o", log, "--"}, false, false).fed.sent;
  std::map<std::string, CallCount> table = callTable(log);
  require(table.count("total") != 0, "no total in strace's count");
  return table;
}

// The calls a point: a long series less a short one, divided by the points
// between them, so that the start, the prompt and the first open (which
// reads every process's terminal) are not spread over the points.
CallsPerPoint countCalls(const Settings& settings, const Program& program) {
  const int shortSeries = 20;
  long shortSent = 0;
  long longSent = 0;
  const std::map<std::string, CallCount> shortTable = tracedCalls(settings, program, shortSeries, shortSent);
  const std::map<std::string, CallCount> longTable =
      tracedCalls(settings, program, std::max(settings.seriesPoints, 2 * shortSeries), longSent);
  CallsPerPoint result;
  result.points = longSent - shortSent;
  require(result.points > 0, "no points between the two series");
  for (const auto& [name, count] : longTable) {
    const auto before = shortTable.find(name);
    const CallCount less = before == shortTable.end() ? CallCount{} : before->second;
    result.table[name] = {count.calls - less.calls, count.errors - less.errors};
  }
  const double points = static_cast<double>(result.points);
  result.calls = static_cast<double>(result.table["total"].calls) / points;
  // The short series may have failed a call the long one did not (a look at
  // a process that ended meanwhile): no negative count.
  result.errors = std::max(0.0, static_cast<double>(result.table["total"].errors) / points);
  return result;
}

void printCalls(const Program& program, const CallsPerPoint& counted, bool byCall) {
  std::printf("system calls a point (%ld points more than a short series, strace -f -c): %-8s %.1f (%.1f of them failing)\n", counted.points,
              program.name.c_str(), counted.calls, counted.errors);
  if (byCall) {
    const double points = static_cast<double>(counted.points);
    std::string text;
    for (const auto& [name, count] : counted.table) {
      if (name == "total" || count.calls < counted.points / 4) continue;
      char item[96];
      std::snprintf(item, sizeof item, " %s %.2f", name.c_str(), static_cast<double>(count.calls) / points);
      text += item;
      if (count.errors > 0) {
        std::snprintf(item, sizeof item, " (%.2f failing)", static_cast<double>(count.errors) / points);
        text += item;
      }
    }
    std::printf("  %s by call, a point:%s\n", program.name.c_str(), text.c_str());
  }
  std::fflush(stdout);
}

// The system calls a point of each program. The calls that failed are
// counted apart: a pseudo-terminal refuses the modem lines' ioctls.
void systemCalls(const Settings& all) {
  Settings settings = all;
  settings.seriesPoints = std::min(settings.seriesPoints, 300);
  for (const Program* program : {&settings.station, &settings.floor, &settings.items, &settings.minimal}) {
    printCalls(*program, countCalls(settings, *program), program == &settings.station);
  }
}

// The station against the rules' floor, both back to back on a quiet line
// (each point waits for the quiet time, about 75 ms, so at most 300 points):
// the processor time a point, each program in turn `cpuRuns` times (at least
// three), the median run; then the system calls a point.
void floorFigure(const Settings& all) {
  Settings settings = all;
  settings.seriesPoints = std::min(settings.seriesPoints, 300);
  std::vector<double> station;
  std::vector<double> floor;
  for (int i = 0; i < std::max(3, settings.cpuRuns); ++i) {
    station.push_back(longSeries(settings, settings.station, {}, false, false).fed.cpuPerPoint * 1e6);
    floor.push_back(longSeries(settings, settings.floor, {}, false, false).fed.cpuPerPoint * 1e6);
  }
  const auto range = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.1f us (%.0f-%.0f)", spreadOf(values).median, values.front(), values.back());
    return std::string(text);
  };
  const double ratio = spreadOf(station).median / spreadOf(floor).median;
  std::printf("CPU per point against the rules' floor (%d points back to back, median of %zu runs, as %s): "
              "station %s   floor %s   ratio %.2f (goal at most 1.3: %s)\n",
              settings.seriesPoints, station.size(), ::geteuid() == 0 ? "nobody" : "this user",
              range(station).c_str(), range(floor).c_str(), ratio, ratio <= 1.3 ? "met" : "missed");
  std::fflush(stdout);
  const CallsPerPoint stationCalls = countCalls(settings, settings.station);
  const CallsPerPoint floorCalls = countCalls(settings, settings.floor);
  printCalls(settings.station, stationCalls, true);
  printCalls(settings.floor, floorCalls, true);
  std::printf("system calls a point, station: %.1f (goal at most 25: %s)\n", stationCalls.calls,
              stationCalls.calls <= 25 ? "met" : "missed");
  std::fflush(stdout);
}

// The window resized at the count prompt, 100 by 40 and back, again and
// again: from the size set (the kernel's SIGWINCH) to the repaint's last
// byte read on the terminal's side, and the repaint's bytes.
void repaintFigure(const Settings& settings) {
  auto run = launch(settings, settings.station);
  awaitPrompt(*run, 1);
  std::vector<double> times;
  std::vector<double> bytes;
  for (int i = 0; i < settings.repaints; ++i) {
    run->pumpFor(20ms);
    const std::size_t before = run->terminalBytes();
    const bool grow = i % 2 == 0;
    const Clock::time_point at = run->resize(grow ? 100 : 80, grow ? 40 : 25);
    // Every cell of the 25 lines, then whatever the same write still holds.
    if (!run->waitUntil([&] { return run->terminalBytes() >= before + 25 * 80; }, 2s))
      throw std::runtime_error("no repaint after a resize");
    run->pumpFor(20ms);
    times.push_back(micros(run->lastTerminalBytesAt() - at));
    bytes.push_back(static_cast<double>(run->terminalBytes() - before));
  }
  const Spread time = spreadOf(times);
  const Spread size = spreadOf(bytes);
  std::printf("resize to repaint written (%d resizes): median %.0f us, p99 %.0f us, max %.0f us; %.0f bytes\n",
              settings.repaints, time.median, time.p99, time.max, size.median);
  std::fflush(stdout);
}

// What the series data costs a point: the long series back to back without
// a data file, with one in the work folder (on the machine's disk, which
// each point's fdatasync waits for) and with one on a tmpfs (/dev/shm, whose
// sync costs nothing: the rows' own processor time). Each place in turn,
// `cpuRuns` times; the median run. At most 300 points a series: each point
// waits for the quiet line, about 75 ms, whatever the rows cost.
void dataFigure(const Settings& all) {
  Settings settings = all;
  settings.seriesPoints = std::min(settings.seriesPoints, 300);
  struct Place {
    std::string name;
    std::string path;
    std::vector<double> cpu;
    std::vector<double> cycleMedians;
    std::vector<double> cycleP99s;
    long rows = 0;
  };
  std::vector<Place> places{{"no data file", "", {}, {}, {}, 0},
                            {"data file on " + fileSystemOf(settings.work), settings.work + "/series.csv", {}, {}, {}, 0}};
  if (fileSystemOf("/dev/shm") == "tmpfs") {
    places.push_back({"data file on tmpfs", "/dev/shm/xydist-bench-" + std::to_string(::getpid()) + ".csv", {}, {}, {}, 0});
  }
  for (int i = 0; i < settings.cpuRuns; ++i) {
    for (Place& place : places) {
      Environment environment;
      if (!place.path.empty()) {
        std::remove(place.path.c_str());
        environment.emplace_back("XYDIST_DATA", place.path);
      }
      const Fed fed = longSeries(settings, settings.station, {}, false, false, {}, environment).fed;
      place.cpu.push_back(fed.cpuPerPoint);
      const Spread cycle = spreadOf(fed.cycles);
      place.cycleMedians.push_back(cycle.median);
      place.cycleP99s.push_back(cycle.p99);
      if (!place.path.empty()) {
        std::ifstream rows(place.path);
        place.rows = static_cast<long>(std::count(std::istreambuf_iterator<char>(rows), {}, '\n')) - 1;
        std::remove(place.path.c_str());
      }
    }
  }
  const double without = spreadOf(places.front().cpu).median;
  for (const Place& place : places) {
    const double cpu = spreadOf(place.cpu).median;
    std::printf("series data, %s (%d points back to back, median of %d runs): CPU per point %.1f us (%+.1f us)"
                "   point cycle median %.0f us, p99 %.0f us",
                place.name.c_str(), settings.seriesPoints, settings.cpuRuns, cpu * 1e6, (cpu - without) * 1e6,
                spreadOf(place.cycleMedians).median, spreadOf(place.cycleP99s).median);
    if (!place.path.empty()) std::printf("   rows %ld", place.rows);
    std::printf("\n");
    std::fflush(stdout);
  }

  // The sync itself, each call timed by strace: how long a point's rows
  // hold the station on this disk before it awaits the next record.
  const std::string log = settings.work + "/fdatasync.txt";
  const std::string path = places[1].path;
  std::remove(path.c_str());
  longSeries(settings, settings.station, {"strace", "-f", "-qq", "-T", "-e", "trace=fdatasync", "-o", log}, false,
             false, {}, {{"XYDIST_DATA", path}});
  std::remove(path.c_str());
  std::ifstream in(log);
  const std::regex timed(R"(fdatasync\(\d+\)\s+= 0 <(\d+\.\d+)>)");
  std::vector<double> syncs;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, timed)) syncs.push_back(std::stod(m[1]) * 1e6);
  }
  const Spread sync = spreadOf(syncs);
  std::printf("series data, fdatasync on %s (strace -T, %zu calls): median %.0f us, p99 %.0f us, max %.0f us\n",
              fileSystemOf(settings.work).c_str(), syncs.size(), sync.median, sync.p99, sync.max);
  std::fflush(stdout);
}

// A count of a text's occurrences in what the program showed.
long occurrences(const std::string& text, const std::string& what) {
  long n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The operator at a printer of 30 characters a second: each point is taken
// 0.3 to 0.6 s after the last distance shows (the point line, for the
// first), while the printer still prints that distance line; a press the
// station drops is told by the bell, and the operator presses again 0.3 to
// 0.6 s after the bell. Each record goes out at the line's pace (300 baud, 11 bits a
// character, as the program's settings say). Measured: presses a point,
// presses that gave neither a point nor a bell, and the time from the
// printer's last take of the point's lines to the bell.
// With `atOnce`, the second press goes out the moment the bell is read,
// faster than any operator: what the bell's limit of one a second hides.
void pressFigure(const Settings& settings, bool atOnce) {
  constexpr int cps = 30;
  const auto characterTime = std::chrono::microseconds(36667);
  const auto quietTime = 2 * characterTime;
  const int points = std::clamp(settings.seriesPoints / 10, 8, 20);
  if (::geteuid() != 0) {
    std::printf("presses at a printer of %d characters a second: not measured (the slow printer's mount needs root)\n",
                cps);
    return;
  }
  const passwd* user = ::getpwnam("nobody");
  require(user != nullptr, "no user nobody");
  SlowPrinter printer(settings.work + "/printer", cps, user->pw_uid, user->pw_gid);
  RunOptions options;
  options.command = {settings.station.path};
  options.workDirectory = settings.work;
  options.watchPaper = false;
  options.printerPath = printer.path();
  StationRun run(options);
  awaitPrompt(run, 1);
  enterCount(run, points - 1);

  std::mt19937 random(20);
  std::uniform_int_distribution<int> pause(300, 600);
  PointWalk walk(5);
  long presses = 0;
  long silent = 0;
  std::vector<double> bellAfterTake;
  const auto shownPoints = [&] { return occurrences(run.shownText(), "x( "); };
  const auto shownDistances = [&] { return occurrences(run.shownText(), "distance"); };
  const auto press = [&](const std::string& record) {
    ++presses;
    for (const char c : record) {
      run.send(std::string_view(&c, 1));
      run.pumpFor(characterTime);
    }
  };
  for (long taken = 0; taken < points;) {
    const std::string record = recordOf(walk.next());
    for (bool again = false;; again = true) {
      // Pressed again at the bell, after the same reaction time.
      if (again && !atOnce) run.pumpFor(std::chrono::milliseconds(pause(random)));
      const long bells = run.bells();
      press(record);
      if (!run.waitUntil([&] { return shownPoints() > taken || run.bells() > bells; }, 10s)) {
        ++silent;  // neither a point nor a bell: pressed again
        continue;
      }
      if (shownPoints() > taken) break;
      bellAfterTake.push_back(micros(run.lastBellAt() - printer.lastTakeAt()) / 1000);
    }
    ++taken;
    if (taken == points) break;
    require(run.waitUntil([&] { return shownDistances() >= taken - 1; }, 20s), "no distance line shown");
    run.pumpFor(std::chrono::milliseconds(pause(random)));
  }
  const Spread bell = spreadOf(bellAfterTake);
  const double goal = std::chrono::duration<double, std::milli>(quietTime).count() + 20;
  std::printf("presses at a printer of %d characters a second (%d points, each pressed 0.3-0.6 s after the distance "
              "shows and %s after a bell): %.2f presses a point (%ld), %zu bells, %ld presses with neither a point "
              "nor a bell; printer's last take to the bell median %.1f ms, max %.1f ms (goal at most %.0f ms: %s)\n",
              cps, points, atOnce ? "at once" : "0.3-0.6 s", static_cast<double>(presses) / points, presses,
              bellAfterTake.size(), silent, bell.median, bell.max, goal,
              !bellAfterTake.empty() && bell.max <= goal ? "met" : "missed");
  std::fflush(stdout);
}

int usage() {
  std::fputs("usage: xydist-bench --station PATH --minimal PATH --work DIR [--quick] [--profile]\n"
             "                    [--floor PATH] [--only cells|start|series|spacing|absent|cpu|calls|floor|press|repaint|data]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings{{"station", "", true, {}},
                    {"minimal", "", false, {}},
                    {"items", "", true, {"--items"}},
                    {"floor", "", true, {}},
                    ""};
  bool profileOnly = false;
  std::string only;  // one group of figures: cells, start, series, spacing, absent
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--station" && i + 1 < argc) {
      settings.station.path = argv[++i];
    } else if (argument == "--minimal" && i + 1 < argc) {
      settings.minimal.path = argv[++i];
    } else if (argument == "--floor" && i + 1 < argc) {
      settings.floor.path = argv[++i];
    } else if (argument == "--work" && i + 1 < argc) {
      settings.work = argv[++i];
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument == "--profile") {
      profileOnly = true;
    } else if (argument == "--quick") {
      settings.seriesPoints = 200;
      settings.sweepRecords = 300;
      settings.startRuns = 5;
      settings.cpuRuns = 1;
      settings.repaints = 40;
    } else {
      return usage();
    }
  }
  if (settings.station.path.empty() || settings.minimal.path.empty() || settings.work.empty()) return usage();
  settings.items.path = settings.minimal.path;
  // The floor is built beside the minimal program.
  if (settings.floor.path.empty()) {
    const std::size_t slash = settings.minimal.path.rfind('/');
    settings.floor.path =
        (slash == std::string::npos ? std::string() : settings.minimal.path.substr(0, slash + 1)) + "xydist-rules-floor";
  }
  // The sender's pauses end when they are due, not up to 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL);

  try {
    if (profileOnly) {
      profile(settings);
      return 0;
    }
    std::printf("machine: %s\n", machine().c_str());
    std::fflush(stdout);

    const auto wanted = [&](const char* group) { return only.empty() || only == group; };
    if (wanted("cells")) {
      bytesPerCell(settings, "worked example", 2, {{0, 0}, {3000, 4000}, {3000, 0}});
      PointWalk walk(3);
      std::vector<SentPoint> points;
      for (int i = 0; i < 100; ++i) points.push_back(walk.next());
      bytesPerCell(settings, "100 points", 99, points);
    }
    if (wanted("start")) {
    const double stationStart = startToPrompt(settings, settings.station);
    const double minimalStart = startToPrompt(settings, settings.minimal);
    std::printf("start to prompt (median of %d): station %.2f ms   minimal %.2f ms   ratio %.2f\n",
                settings.startRuns, stationStart / 1000, minimalStart / 1000, stationStart / minimalStart);
    std::fflush(stdout);
    }
    if (only == "calls") systemCalls(settings);
    if (wanted("floor")) floorFigure(settings);
    if (wanted("press")) {
      pressFigure(settings, false);
      pressFigure(settings, true);
    }
    if (only == "cpu") {
      // The station alone, back to back: for comparing two builds in turn.
      std::printf("CPU per point (back to back, %d): station %.1f us\n", settings.seriesPoints,
                  longSeries(settings, settings.station, {}, false, false).fed.cpuPerPoint * 1e6);
    }
    if (wanted("series")) {

    // The processor time from runs whose paper no inotify watch follows, so
    // that no printer write pays for waking the measurement: records 2 ms
    // apart, as an instrument sends them (each wakes a waiting program), and
    // each record as soon as the program waits for it (back to back).
    // Each program in turn, `cpuRuns` times; the median run and the range.
    struct Runs {
      std::vector<double> values;
      double median() const { return spreadOf(values).median; }
      std::string text() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        char out[96];
        std::snprintf(out, sizeof out, "%.1f us (%.0f-%.0f)", median() * 1e6, sorted.front() * 1e6, sorted.back() * 1e6);
        return out;
      }
    };
    Runs stationSpaced, minimalSpaced, itemsSpaced, stationBack, minimalBack, itemsBack;
    long lostSpaced = 0;
    Fed stationFed;
    Fed itemsFed;
    for (int i = 0; i < settings.cpuRuns; ++i) {
      const Sweep station = sweepAt(settings, settings.station, 2000, false);
      lostSpaced += station.lost;
      stationSpaced.values.push_back(station.cpuPerPoint);
      minimalSpaced.values.push_back(sweepAt(settings, settings.minimal, 2000, false).cpuPerPoint);
      itemsSpaced.values.push_back(sweepAt(settings, settings.items, 2000, false).cpuPerPoint);
      stationFed = longSeries(settings, settings.station, {}, false, false).fed;
      stationBack.values.push_back(stationFed.cpuPerPoint);
      minimalBack.values.push_back(longSeries(settings, settings.minimal, {}, false, false).fed.cpuPerPoint);
      itemsFed = longSeries(settings, settings.items, {}, false, false).fed;
      itemsBack.values.push_back(itemsFed.cpuPerPoint);
    }
    std::printf("CPU per point, records 2 ms apart (%d records, median of %d runs): station %s   minimal %s   "
                "ratio %.2f (goal 1.5, limit 2)   items-and-reopen floor %s, ratio %.2f\n",
                settings.sweepRecords, settings.cpuRuns, stationSpaced.text().c_str(), minimalSpaced.text().c_str(),
                stationSpaced.median() / minimalSpaced.median(), itemsSpaced.text().c_str(),
                stationSpaced.median() / itemsSpaced.median());
    std::printf("CPU per point, back to back (%d points, median of %d runs): station %s   minimal %s   ratio %.2f   "
                "items-and-reopen floor %s, ratio %.2f\n",
                settings.seriesPoints, settings.cpuRuns, stationBack.text().c_str(), minimalBack.text().c_str(),
                stationBack.median() / minimalBack.median(), itemsBack.text().c_str(),
                stationBack.median() / itemsBack.median());
    if (lostSpaced > 0) std::printf("  (the station lost %ld records of those 2 ms trains)\n", lostSpaced);
    const Spread stationCycle = spreadOf(stationFed.cycles);
    const Spread itemsCycle = spreadOf(itemsFed.cycles);
    std::printf("point cycle (record written to the link reopened): station median %.0f us, p99 %.0f us, max %.0f us"
                "   items-and-reopen floor %.0f / %.0f / %.0f us\n",
                stationCycle.median, stationCycle.p99, stationCycle.max, itemsCycle.median, itemsCycle.p99,
                itemsCycle.max);
    std::fflush(stdout);
    // Each record 1 ms after the program is ready for it, so that both meet
    // it from the same rest (back to back, the minimal program would be
    // handed each record while still on a processor).
    const LongSeries station = longSeries(settings, settings.station, {}, true, true, 1ms);
    const LongSeries minimal = longSeries(settings, settings.minimal, {}, true, true, 1ms);
    std::printf("CPU per point, paper watched by inotify, 1 ms rest: station %.1f us   minimal %.1f us   ratio %.2f\n",
                station.fed.cpuPerPoint * 1e6, minimal.fed.cpuPerPoint * 1e6,
                station.fed.cpuPerPoint / minimal.fed.cpuPerPoint);
    const Spread stationLatency = spreadOf(station.fed.latencies);
    const Spread minimalLatency = spreadOf(minimal.fed.latencies);
    std::printf("record to paper median (1 ms rest before each record): station %.1f us   minimal %.1f us   ratio %.2f\n", stationLatency.median,
                minimalLatency.median, stationLatency.median / minimalLatency.median);
    std::printf("record to paper p99: station %.1f us   minimal %.1f us   ratio %.2f (max %.0f / %.0f us)\n",
                stationLatency.p99, minimalLatency.p99, stationLatency.p99 / minimalLatency.p99, stationLatency.max,
                minimalLatency.max);
    if (station.fed.discarded + minimal.fed.discarded > 0) {
      std::printf("records sent while the link was opening, sent again: station %ld   minimal %ld\n",
                  station.fed.discarded, minimal.fed.discarded);
    }
    std::printf("run-queue wait per point (held up by the machine's load): station %.1f us   minimal %.1f us\n",
                station.fed.runQueuePerPoint * 1e6, minimal.fed.runQueuePerPoint * 1e6);
    std::printf("peak memory (VmHWM): station %.2f MB   minimal %.2f MB\n", station.peakKb / 1024.0,
                minimal.peakKb / 1024.0);
    std::printf("idle at the count prompt (2 s): station %.3f %% CPU, %ld wake-ups   minimal %.3f %%, %ld\n",
                station.atPrompt.cpuPercent, station.atPrompt.wakeUps, minimal.atPrompt.cpuPercent,
                minimal.atPrompt.wakeUps);
    std::printf("idle awaiting a record (2 s): station %.3f %% CPU, %ld wake-ups   minimal %.3f %%, %ld\n",
                station.awaitingRecord.cpuPercent, station.awaitingRecord.wakeUps, minimal.awaitingRecord.cpuPercent,
                minimal.awaitingRecord.wakeUps);
    std::fflush(stdout);
    }
    if (wanted("spacing")) spacingFigure(settings);
    if (wanted("absent")) absentPort(settings);
    if (wanted("repaint")) repaintFigure(settings);
    if (wanted("data")) dataFigure(settings);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "xydist-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
