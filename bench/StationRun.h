#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One run of the station (or of the minimal program beside it) as the
// benchmark and the soak drive it: its terminal is a pseudo-terminal held
// here, its instrument a second pseudo-terminal whose far side is held here
// too, its printer a file watched with inotify. Every wait blocks in ppoll
// on those three, so nothing here competes with the program for a core.
namespace xydist::bench {

using Clock = std::chrono::steady_clock;

struct PaperLine {
  std::string text;  // without 13 10
  Clock::time_point at;
};

struct RunOptions {
  std::vector<std::string> command;  // the program and its arguments, maybe behind a tracer
  bool traced = false;               // the first word is a tracer that runs the program as its child
  std::string workDirectory;         // holds the paper file, the instrument's link and stderr
  std::string term = "tmux-256color";
  bool instrumentPresent = true;  // false: COM1 names a path where nothing is
  // Whether the paper file is watched with inotify, so that each line is seen
  // the moment it is complete. Unwatched, it is read whenever the terminal or
  // the instrument line has news: the program's writes then wake no watcher.
  bool watchPaper = true;
  // Further environment of the program (XYDIST_DATA for the data file).
  std::vector<std::pair<std::string, std::string>> environment;
  unsigned short columns = 80;
  unsigned short rows = 25;
  // Run as root, the program (and any tracer before it) runs as this user
  // instead, with the work folder, the paper and the instrument's line made
  // its own: a station is measured as an operator runs it, and a station run
  // as root would find the harness holding its instrument's line.
  std::string unprivilegedUser = "nobody";
  // Another printer than the paper file (a SlowPrinter's); its paper is not
  // read here.
  std::string printerPath;
  // False when the command itself changes to that user after its first word
  // (perf, which must run as root to see the kernel's share, then setpriv).
  bool dropInChild = true;
};

class StationRun {
 public:
  explicit StationRun(RunOptions options);
  ~StationRun();
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  Clock::time_point startedAt() const { return started_; }
  pid_t pid() const { return pid_; }

  // Blocks until one of the program's devices has news or the time comes,
  // and takes in whatever is there.
  void pumpOnce(Clock::time_point until);
  // Pumps until the condition holds; false when the limit passes first.
  bool waitUntil(const std::function<bool()>& condition, Clock::duration limit);
  // Pumps until the instrument side has seen no input flush for `quiet`.
  void waitLinkQuiet(Clock::duration quiet, Clock::duration limit);
  // Pumps for the whole duration.
  void pumpFor(Clock::duration duration);

  // Keys typed on the program's terminal.
  void type(std::string_view keys);
  // Gives the program's terminal another size (the kernel sends SIGWINCH);
  // the time is taken when the call has returned.
  Clock::time_point resize(unsigned short columns, unsigned short rows);
  // When the latest bytes from the program's terminal were read.
  Clock::time_point lastTerminalBytesAt() const { return lastTerminalBytes_; }
  // Bytes the program wrote to its terminal, and the characters they show
  // (control sequences left out).
  std::size_t terminalBytes() const { return terminalBytes_; }
  const std::string& shownText() const { return shown_; }
  std::size_t questionMarksShown() const { return questionMarks_; }

  // One record written to the instrument's line in one write; the time is
  // taken when the write has returned.
  Clock::time_point send(std::string_view record);
  // Input flushes the program's side of the instrument line has made (a
  // burst of flushes may count as one).
  long linkFlushes() const { return flushes_; }
  // When the latest of them was seen.
  Clock::time_point lastFlushAt() const { return lastFlush_; }

  // Bells (byte 7 outside any control sequence) the program sent to its
  // terminal, and when the latest was read.
  long bells() const { return bells_; }
  Clock::time_point lastBellAt() const { return lastBell_; }

  const std::vector<PaperLine>& paper() const { return paper_; }
  long pointLines() const { return pointLines_; }
  // Reads what the file holds now, without waiting for inotify.
  void readPaper();

  // The program's processor time (user and system, all threads), its peak
  // resident memory and its context switches so far.
  double cpuSeconds() const;
  long peakResidentKb() const;
  // Time the program's main thread has spent runnable but waiting for a
  // processor (the run queue), in seconds: how much the machine's load held
  // it up.
  double runQueueSeconds() const;
  long contextSwitches() const;
  // Whether the program's main thread is blocked now in a poll or ppoll
  // without a time-out, or in a read: after its link's open, that is the
  // wait for the record (the station polls, the minimal program reads).
  bool mainThreadWaiting() const;
  // The main thread's system call as /proc shows it, for reports.
  std::string mainThreadCall() const;
  // The program's own process: the tracer's child when it runs traced.
  pid_t programPid() const;

  // Asks the program's process group to end (SIGTERM) and waits for it.
  int end();

 private:
  void readTerminal();
  void readInstrument();
  void readInotify();
  void watchPaper();
  void shown(unsigned char byte);

  RunOptions options_;
  Clock::time_point started_;
  pid_t pid_ = -1;
  mutable pid_t programPid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int terminal_ = -1;
  int instrument_ = -1;
  int instrumentHeld_ = -1;
  int inotify_ = -1;
  int paperFd_ = -1;
  std::string paperPath_;
  std::string paperPartial_;
  long bells_ = 0;
  Clock::time_point lastBell_{};
  off_t paperOffset_ = 0;
  std::vector<PaperLine> paper_;
  long pointLines_ = 0;
  long flushes_ = 0;
  Clock::time_point lastFlush_{};
  std::size_t terminalBytes_ = 0;
  Clock::time_point lastTerminalBytes_{};
  std::string shown_;
  std::size_t questionMarks_ = 0;
  std::string requestTail_;
  enum class Escape { none, escape, csi, string, charset } escape_ = Escape::none;
};

// The median and the 99th percentile of a set of durations, in microseconds.
struct Spread {
  double median = 0;
  double p99 = 0;
  double max = 0;
};
Spread spreadOf(std::vector<double> microseconds);

}  // namespace xydist::bench
