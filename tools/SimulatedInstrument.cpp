// xydist-instrument: a simulated coordinate instrument on a pseudo-terminal.
//
// What a program that drives it can rely on:
// - At start it makes a pseudo-terminal, holds the station's side open, and
//   prints that side's name (/dev/pts/N) as one line on standard output;
//   with --link PATH, PATH is a symbolic link to it before that line is
//   printed. Each `plug` prints the new name the same way.
// - Standard input is read line by line: "X Y" (a point), "raw TEXT",
//   "now X Y", "noise N", "unplug", "plug", comments "# ..." and empty
//   lines. Lines are handled strictly in order, one at a time (only while
//   unplugged does a later `plug` go ahead of the records waiting for it).
//   A refused line is reported on standard error ("xydist-instrument: line
//   N: ...") when it is read, and skipped.
// - A point or raw line reaches the station whole, in one read of its link:
//   it waits until the station listens, is sent again whole when the station
//   discarded any of it, and the next line is taken only once it has been
//   read. So a prepared file or pipe plays one record each time the station
//   asks for one.
// - `now X Y` sends the point's record at once, at the pace, whatever the
//   station does; so does `noise N` with N random characters.
//   `unplug` closes the pseudo-terminal (the station's side hangs up) and
//   removes the link; until `plug` the records wait.
// - At the end of its input it keeps its device until SIGINT, SIGTERM or
//   SIGHUP, then removes the link and ends: status 0, or 1 when a line was
//   refused or the device failed; 2 for a wrong command line.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tools/DeviceLink.h"
#include "tools/InputLine.h"
#include "tools/InstrumentOptions.h"
#include "tools/PseudoTerminal.h"
#include "tools/RecordSender.h"

namespace xydist::instrument {
namespace {

// Standard input taken line by line, without blocking the instrument while
// no line is complete.
class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd) {}
  bool ended() const { return ended_ && lines_.empty(); }
  int fd() const { return fd_; }

  // Reads what is there (the caller polled); complete lines go to the queue.
  void takeAvailable() {
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ended_ = true;
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        lines_.push_back(std::move(partial_));
        partial_.clear();
      } else {
        partial_.push_back(chunk[i]);
      }
    }
  }
  std::optional<std::string> next() {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  int fd_;
  bool ended_ = false;
  std::string partial_;
  std::deque<std::string> lines_;
};

class Instrument {
 public:
  Instrument(const InstrumentOptions& options, int stopFd) : options_(options), stopFd_(stopFd) {
    if (!options.link.empty()) link_.emplace(options.link);
  }

  int run(LineInput& input) {
    try {
      plug();
      while (!stopRequested()) {
        if (!pending_.empty() && handleNext()) continue;
        if (!awaitInput(input)) break;
        readLines(input);
      }
    } catch (const std::exception& failure) {
      std::cerr << "xydist-instrument: " << failure.what() << '\n';
      status_ = 1;
    }
    if (link_) link_->remove();
    return status_;
  }

 private:
  bool stopRequested() const {
    pollfd stop{.fd = stopFd_, .events = POLLIN, .revents = 0};
    return ::poll(&stop, 1, 0) > 0;
  }

  // Waits for input, or only for the stop once the input has ended; false on
  // the stop.
  bool awaitInput(LineInput& input) {
    std::vector<pollfd> fds{{.fd = stopFd_, .events = POLLIN, .revents = 0}};
    if (!input.ended()) fds.push_back({.fd = input.fd(), .events = POLLIN, .revents = 0});
    while (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) return false;
    input.takeAvailable();
    return true;
  }

  void readLines(LineInput& input) {
    while (const auto line = input.next()) {
      ++lineNumber_;
      LineReading reading = readLine(*line, options_.format);
      if (reading.item) {
        pending_.push_back(std::move(*reading.item));
      } else if (!reading.refusal.empty()) {
        std::cerr << "xydist-instrument: line " << lineNumber_ << ": " << reading.refusal << ": " << *line << '\n';
        status_ = 1;
      }
    }
  }

  // Handles the next pending item; false when every pending item waits for a
  // device that is not there.
  bool handleNext() {
    if (!device_) {
      const auto plugItem = std::find(pending_.begin(), pending_.end(), Item{PlugItem{}});
      if (std::holds_alternative<UnplugItem>(pending_.front())) {
        pending_.pop_front();
        std::cerr << "xydist-instrument: unplug: the device is already unplugged\n";
        return true;
      }
      if (plugItem == pending_.end()) return false;
      pending_.erase(plugItem);
      plug();
      return true;
    }
    const Item item = std::move(pending_.front());
    pending_.pop_front();
    std::visit([this](const auto& it) { handle(it); }, item);
    return true;
  }

  void handle(const RecordItem& record) {
    RecordSender sender(*device_, options_.characterTime());
    if (sender.deliver(record.characters) == Delivery::delivered) sender.pause(options_.pause);
  }
  void handle(const AtOnceItem& record) {
    RecordSender(*device_, options_.characterTime()).sendUnwatched(record.characters);
  }
  void handle(const NoiseItem& noise) {
    std::string characters(noise.count, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : characters) c = static_cast<char>(byte(random_));
    RecordSender(*device_, options_.characterTime()).sendUnwatched(characters);
  }
  void handle(const UnplugItem&) {
    if (link_) link_->remove();
    device_.reset();
  }
  void handle(const PlugItem&) { std::cerr << "xydist-instrument: plug: the device is already plugged in\n"; }

  void plug() {
    device_.emplace(stopFd_);
    if (link_) link_->make(device_->stationSide());
    std::cout << device_->stationSide() << std::endl;
  }

  const InstrumentOptions& options_;
  int stopFd_;
  std::optional<DeviceLink> link_;
  std::optional<PseudoTerminal> device_;
  std::deque<Item> pending_;
  std::mt19937 random_{std::random_device{}()};
  int lineNumber_ = 0;
  int status_ = 0;
};

// The end signals become readable on a descriptor, so every wait of the
// instrument can watch for them; no handler runs.
int stopDescriptor() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) return -1;
  return ::signalfd(-1, &ending, SFD_CLOEXEC);
}

}  // namespace
}  // namespace xydist::instrument

int main(int argc, char** argv) {
  using namespace xydist::instrument;
  const OptionsReading reading = readOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!reading.options) {
    std::fputs(reading.err.c_str(), stderr);
    if (std::fputs(reading.out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    return reading.status;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int stopFd = stopDescriptor();
  if (stopFd < 0) {
    std::perror("xydist-instrument: signals");
    return 1;
  }
  LineInput input(STDIN_FILENO);
  Instrument instrument(*reading.options, stopFd);
  return instrument.run(input);
}
