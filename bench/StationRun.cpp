/*
 * Runs a program between two pseudo-terminals, one serving as its instrument line and the other as
 * its screen and keyboard, and notes when it flushes its input, draws and prints. The constructor
 * prepares the work folder, the paper file and both lines before it forks. After that nothing is
 * recorded in the background: pumpOnce waits for activity and hands it to the readers, and the
 * waiting methods call it in a loop until their condition or time is met. The /proc queries need
 * the process to exist still, so they belong before end(), which stops the whole process group and
 * reaps it.
 */
#include "bench/StationRun.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace xydist::bench {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The master is close-on-exec so that the started program doesn't inherit it. The name is copied
// into a string because ptsname may reuse its buffer, and the constructor calls this twice.
int openPseudoTerminal(std::string& slaveName) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("pseudo-terminal");
  slaveName = ::ptsname(master);
  return master;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Matching the name at the start of the line keeps "voluntary_ctxt_switches" from matching the
// "nonvoluntary" line. From "VmHWM:  5120 kB" atol skips the blanks and stops at the unit, giving
// 5120. A vanished process or absent field gives 0.
long statusField(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return 0;
}

// The user a program started by root runs as; none when not started by root.
struct RunAs {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// With drop false the two ids mean nothing and must not be used.
RunAs runAsFor(const std::string& user) {
  if (::geteuid() != 0 || user.empty()) return {};
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) throw std::runtime_error("no user " + user + " to run the program as");
  return {true, entry->pw_uid, entry->pw_gid};
}

}  // namespace

StationRun::StationRun(RunOptions options) : options_(std::move(options)) {
  const std::string& dir = options_.workDirectory;
  const RunAs runAs = runAsFor(options_.unprivilegedUser);
  if (runAs.drop && ::chown(dir.c_str(), runAs.uid, runAs.gid) != 0) fail("work folder's owner");
  paperPath_ = dir + "/paper.txt";
  // Truncating drops the lines of an earlier run in the same folder, so reading can begin at
  // offset 0.
  const int created = ::open(paperPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (created < 0) fail("paper file");
  if (runAs.drop && ::fchown(created, runAs.uid, runAs.gid) != 0) fail("paper file's owner");
  ::close(created);
  // From here paperPath_ is what the program is told to print to. paperFd_ still opens paper.txt,
  // and readPaper returns at once when a printer path is set.
  if (!options_.printerPath.empty()) paperPath_ = options_.printerPath;
  paperFd_ = ::open((dir + "/paper.txt").c_str(), O_RDONLY | O_CLOEXEC);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (paperFd_ < 0 || inotify_ < 0) fail("inotify");
  if (options_.watchPaper && options_.printerPath.empty()) watchPaper();

  // The instrument: its far side stays open here, so the program's opening
  // and closing of the link for every point does not hang the line up. In
  // packet mode the master learns of every input flush on the program's side.
  std::string instrumentSide;
  instrument_ = openPseudoTerminal(instrumentSide);
  instrumentHeld_ = ::open(instrumentSide.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (instrumentHeld_ < 0) fail("instrument side");
  if (runAs.drop && ::fchown(instrumentHeld_, runAs.uid, runAs.gid) != 0) fail("instrument side's owner");
  // Raw mode stops echo and line-end translation, so records arrive byte for byte. The setting
  // belongs to the terminal, not to this descriptor, and instrumentHeld_ keeps that side open.
  termios raw{};
  ::tcgetattr(instrumentHeld_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(instrumentHeld_, TCSANOW, &raw);
  // From now on each successful read of the master starts with a status byte, which readInstrument
  // relies on.
  int packet = 1;
  if (::ioctl(instrument_, TIOCPKT, &packet) != 0) fail("packet mode");
  setNonBlocking(instrument_);
  // Without an instrument the program gets a name that nothing here creates. An old link is
  // removed first, since symlink fails on an existing name.
  const std::string com1 = options_.instrumentPresent ? dir + "/com1" : dir + "/absent-com1";
  ::unlink((dir + "/com1").c_str());
  if (options_.instrumentPresent && ::symlink(instrumentSide.c_str(), com1.c_str()) != 0) fail("link to instrument");

  std::string terminalSide;
  terminal_ = openPseudoTerminal(terminalSide);
  // The size is set before the fork so that the program finds it at its first look.
  const winsize size{options_.rows, options_.columns, 0, 0};
  ::ioctl(terminal_, TIOCSWINSZ, &size);
  setNonBlocking(terminal_);

  std::vector<char*> argv;
  for (std::string& word : options_.command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errors = dir + "/stderr.txt";

  // Taken before the fork, so times measured from it include starting the process and loading the
  // program.
  started_ = Clock::now();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::setsid();
    // After setsid the child leads its own session and process group, numbered pid_. That lets it
    // take this terminal as its controlling one and lets end() signal the group through -pid_.
    const int tty = ::open(terminalSide.c_str(), O_RDWR);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Exit code 126 means the set-up in the child failed, 127 that the program could not be
    // executed. _exit avoids running the parent's exit handlers in the copy.
    if (tty < 0 || err < 0) ::_exit(126);
    ::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(err, 2);
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (runAs.drop && options_.dropInChild && (::setgroups(0, nullptr) != 0 || ::setgid(runAs.gid) != 0 || ::setuid(runAs.uid) != 0)) {
      ::_exit(126);
    }
    ::setenv("TERM", options_.term.c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("XYDIST_COM1", com1.c_str(), 1);
    ::setenv("XYDIST_COM2", (dir + "/absent-com2").c_str(), 1);
    ::setenv("XYDIST_LPT1", paperPath_.c_str(), 1);
    // Applied last and with overwriting on, so the caller's settings win over those above.
    for (const auto& [name, value] : options_.environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
}

StationRun::~StationRun() {
  end();
  // readTerminal may already have closed the terminal and set it to -1, so each descriptor is
  // tested.
  for (const int fd : {terminal_, instrument_, instrumentHeld_, inotify_, paperFd_}) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink((options_.workDirectory + "/com1").c_str());
}

// Waits once and may return early, after any event or an interrupting signal, so callers must
// loop. A time already past is clamped to zero and becomes a look without waiting.
void StationRun::pumpOnce(Clock::time_point until) {
  pollfd fds[3] = {{instrument_, POLLIN, 0}, {inotify_, POLLIN, 0}, {terminal_, POLLIN, 0}};
  // The terminal stands last in the array so that it can be left out once it is closed.
  const nfds_t count = terminal_ >= 0 ? 3 : 2;
  const auto left = std::max(Clock::duration::zero(), until - Clock::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  // The rest is split because tv_nsec must stay below one second: 2.5 s becomes 2 s and 500000000
  // ns.
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
  const int ready = ::ppoll(fds, count, &timeout, nullptr);
  if (ready < 0 && errno != EINTR) fail("ppoll");
  if (ready <= 0) return;
  if (fds[0].revents != 0) readInstrument();
  if (fds[1].revents != 0) readInotify();
  if (count == 3 && fds[2].revents != 0) readTerminal();
  // With no watch set, activity on either line is the cue to look at the paper, so a line's time
  // is that of the next such activity.
  if (!options_.watchPaper && (fds[0].revents != 0 || (count == 3 && fds[2].revents != 0))) readPaper();
}

// The condition is tested again after each pump and before the clock, so one met by the last
// events still counts as success.
bool StationRun::waitUntil(const std::function<bool()>& condition, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    pumpOnce(deadline);
  }
  return true;
}

// Each new flush restarts the quiet period: with 50 ms asked for, a flush seen at 30 ms moves the
// end to 80 ms. A period longer than the limit ends in the exception even on a silent line.
void StationRun::waitLinkQuiet(Clock::duration quiet, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Clock::time_point quietUntil = Clock::now() + quiet;
  long seen = flushes_;
  for (Clock::time_point now = Clock::now(); now < quietUntil; now = Clock::now()) {
    if (now >= deadline) throw std::runtime_error("the instrument line never went quiet");
    pumpOnce(std::min(quietUntil, deadline));
    if (flushes_ != seen) {
      seen = flushes_;
      quietUntil = Clock::now() + quiet;
    }
  }
}

void StationRun::pumpFor(Clock::duration duration) {
  const Clock::time_point until = Clock::now() + duration;
  while (Clock::now() < until) pumpOnce(until);
}

// A write may take only part of the keys, so the rest is offered again. When the buffer is full it
// waits for room in steps of a second, without a limit on their number. Typing after the terminal
// was closed throws.
void StationRun::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = ::write(terminal_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{terminal_, POLLOUT, 0};
      ::poll(&out, 1, 1000);
    } else if (!(n < 0 && errno == EINTR)) {
      fail("typing");
    }
  }
}

// The time returned is when the last byte was handed to the kernel, not when the program read it.
// Partial writes are handled as in type().
Clock::time_point StationRun::send(std::string_view record) {
  while (!record.empty()) {
    const ssize_t n = ::write(instrument_, record.data(), record.size());
    if (n > 0) {
      record.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{instrument_, POLLOUT, 0};
      ::poll(&out, 1, 1000);
    } else if (!(n < 0 && errno == EINTR)) {
      fail("instrument write");
    }
  }
  return Clock::now();
}

// The kernel signals SIGWINCH to the terminal's foreground group when the size changes, so the
// returned time can serve as the start of a redraw.
Clock::time_point StationRun::resize(unsigned short columns, unsigned short rows) {
  const winsize size{rows, columns, 0, 0};
  if (::ioctl(terminal_, TIOCSWINSZ, &size) != 0) fail("resize");
  return Clock::now();
}

void StationRun::readTerminal() {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // The program's side of its terminal is closed: it has ended.
      ::close(terminal_);
      terminal_ = -1;
      return;
    }
    terminalBytes_ += static_cast<std::size_t>(n);
    lastTerminalBytes_ = Clock::now();
    for (ssize_t i = 0; i < n; ++i) shown(static_cast<unsigned char>(buffer[i]));
    // A cursor position request is answered as a terminal whose cursor
    // stands at the top left would.
    requestTail_.append(buffer, static_cast<std::size_t>(n));
    // The request is four bytes long, so keeping the last three finds one split between two reads.
    // Clearing the tail afterwards prevents a second answer to the same request.
    if (requestTail_.find("\x1b[6n") != std::string::npos) {
      type("\x1b[1;1R");
      requestTail_.clear();
    } else if (requestTail_.size() > 3) {
      requestTail_.erase(0, requestTail_.size() - 3);
    }
  }
}

// Gathers printable text and drops escape sequences; the state lives in escape_, so a sequence may
// span reads. "\x1b[31mHi?" adds "Hi?" to shown_ and one question mark. Bytes from 0x80 up are
// kept, which preserves UTF-8. Cursor moves are dropped too, so shown_ is text in order of output,
// not a picture of the screen.
void StationRun::shown(unsigned char byte) {
  switch (escape_) {
    case Escape::none:
      if (byte == 0x1b) {
        escape_ = Escape::escape;
      } else if (byte == 0x07) {
        ++bells_;
        lastBell_ = Clock::now();
      } else if (byte >= 0x20 && byte != 0x7f) {
        shown_.push_back(static_cast<char>(byte));
        if (byte == '?') ++questionMarks_;
      }
      return;
    case Escape::escape:
      if (byte == '[') {
        escape_ = Escape::csi;
      } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^') {
        escape_ = Escape::string;
      } else if (byte == '(' || byte == ')' || byte == '*' || byte == '+') {
        escape_ = Escape::charset;
      } else {
        escape_ = Escape::none;
      }
      return;
    case Escape::csi:
      // Parameters lie below 0x40; the first byte from 0x40 to 0x7e ends the sequence.
      if (byte >= 0x40 && byte <= 0x7e) escape_ = Escape::none;
      return;
    case Escape::string:
      // A BEL here ends the string and is not counted as a bell. The other ending, ESC and a
      // backslash, passes through the escape state, where the backslash leads back to none.
      if (byte == 0x07) escape_ = Escape::none;
      if (byte == 0x1b) escape_ = Escape::escape;
      return;
    case Escape::charset:
      escape_ = Escape::none;
      return;
  }
}

void StationRun::readInstrument() {
  unsigned char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(instrument_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Packet mode: a leading 0 is data the program sent (it sends none), any
    // other leading byte a status; flushes of the same burst merge into one.
    if (buffer[0] != TIOCPKT_DATA && (buffer[0] & TIOCPKT_FLUSHREAD) != 0) {
      ++flushes_;
      lastFlush_ = Clock::now();
    }
  }
}

// One event per watch: the watch ends with its first write, so the program's
// further writes of the same line wake nobody. It is set again before the
// file is read, so that no write goes unseen.
void StationRun::watchPaper() {
  if (::inotify_add_watch(inotify_, paperPath_.c_str(), IN_MODIFY | IN_ONESHOT) < 0) fail("inotify watch");
}

void StationRun::readInotify() {
  alignas(inotify_event) char buffer[4096];
  // The events' contents don't matter with a single file watched, but they must be drained or
  // ppoll would return at once every time.
  while (::read(inotify_, buffer, sizeof buffer) > 0) {
  }
  watchPaper();
  readPaper();
}

// Only finished lines are recorded; the rest waits in paperPartial_. Reading "x(1)=2\r\nx(2"
// stores "x(1)=2", counts one point and keeps "x(2". Lines finished in the same call share one
// time.
void StationRun::readPaper() {
  if (!options_.printerPath.empty()) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(paperFd_, buffer, sizeof buffer, paperOffset_);
    if (n <= 0) break;
    paperOffset_ += n;
    paperPartial_.append(buffer, static_cast<std::size_t>(n));
  }
  const Clock::time_point now = Clock::now();
  std::size_t start = 0;
  for (std::size_t end = paperPartial_.find('\n'); end != std::string::npos;
       end = paperPartial_.find('\n', start)) {
    std::string line = paperPartial_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("x(", 0) == 0) ++pointLines_;
    paper_.push_back({std::move(line), now});
    start = end + 1;
  }
  paperPartial_.erase(0, start);
}

// Covers all threads of the process; NaN tells a failed query from zero use.
double StationRun::cpuSeconds() const {
  clockid_t clock{};
  timespec used{};
  if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nan("");
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double StationRun::runQueueSeconds() const {
  std::ifstream in("/proc/" + std::to_string(programPid()) + "/schedstat");
  double onCpu = 0;
  double waiting = 0;
  in >> onCpu >> waiting;
  // The second field is the time spent runnable but waiting for a processor, in nanoseconds. An
  // unreadable file gives 0.
  return waiting / 1e9;
}

long StationRun::peakResidentKb() const {
  return statusField("/proc/" + std::to_string(pid_) + "/status", "VmHWM");
}

// Sums over the threads alive now, so the total can fall when one ends. A thread that vanishes
// during the scan adds 0.
long StationRun::contextSwitches() const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  long total = 0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string status = tasks + "/" + entry->d_name + "/status";
      total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    ::closedir(dir);
  }
  return total;
}

pid_t StationRun::programPid() const {
  if (!options_.traced) return pid_;
  // The first process whose parent is the tracer.
  if (programPid_ < 0) {
    if (DIR* proc = ::opendir("/proc")) {
      while (const dirent* entry = ::readdir(proc)) {
        const long candidate = std::atol(entry->d_name);
        if (candidate <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (name) state parent ...: the name may hold blanks, so read after ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid_) {
          programPid_ = static_cast<pid_t>(candidate);
          break;
        }
      }
      ::closedir(proc);
    }
  }
  return programPid_ < 0 ? pid_ : programPid_;
}

bool StationRun::mainThreadWaiting() const {
  // "number arg0 arg1 arg2 ...": poll(fds, n, -1) and ppoll(fds, n, NULL, ...)
  // wait without end; a poll with a time-out (the keyboard's look at typed
  // keys, a tick) is not the wait for a record.
  std::ifstream in("/proc/" + std::to_string(programPid()) + "/syscall");
  long number = -1;
  std::string fds;
  std::string count;
  std::string timeout;
  in >> number >> fds >> count >> timeout;
  // A running thread shows the word "running", and one blocked outside a system call shows fewer
  // fields; both fail to parse and count as not waiting.
  if (!in) return false;
  if (number == SYS_read) return true;
  // The time-out is an int: -1 shows as 0xffffffff.
  if (number == SYS_poll) return (std::strtoul(timeout.c_str(), nullptr, 16) & 0xffffffffUL) == 0xffffffffUL;
  if (number == SYS_ppoll) return timeout == "0x0";
  return false;
}

std::string StationRun::mainThreadCall() const {
  std::ifstream in("/proc/" + std::to_string(programPid()) + "/syscall");
  std::string text;
  std::getline(in, text);
  return text;
}

int StationRun::end() {
  // Later calls return the kept status, in waitpid's encoding. They must not signal again, since
  // the pid may be reused once reaped.
  if (ended_ || pid_ <= 0) return status_;
  ended_ = true;
  ::kill(-pid_, SIGTERM);
  // The pidfd becomes readable when the process ends, which allows a wait of five seconds before
  // SIGKILL. Where it can't be opened, waitpid below waits without limit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd done{pidfd, POLLIN, 0};
    if (::poll(&done, 1, 5000) == 0) ::kill(-pid_, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Output the program wrote while it ended.
  if (terminal_ >= 0) readTerminal();
  status_ = status;
  return status;
}

// Uses the nearest rank, so each result is a measured value. Of 10 values the median is the 5th,
// and p99 has rank ceil(9.9) = 10, the largest. The list is taken by value, so sorting leaves the
// caller's order alone.
Spread spreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const auto at = [&](double fraction) {
    const std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
  };
  spread.median = at(0.5);
  spread.p99 = at(0.99);
  spread.max = values.back();
  return spread;
}

}  // namespace xydist::bench
