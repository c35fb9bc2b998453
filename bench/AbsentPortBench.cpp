// An absent instrument: how long an open takes to recognise it, what that
// costs the processor, and how soon an instrument plugged back is taken (a
// symbolic link made again, as /dev/serial/by-id names are, or a lock
// released by another program). A present port's open and close, for
// comparison with the point cycle. Run by hand: build/bench/absent-port-bench.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/LinuxSerialPort.h"
#include "services/SerialLink.h"
#include "tests/support/FakeLinkServices.h"

namespace {

using namespace xydist;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view stationSettings = "COM1:300,N,8,2,DS0,CS0,RS";

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
  }
  ~PseudoTerminal() { ::close(master_); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "xydist-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() { fs::remove_all(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The link table on one port, the other port missing.
struct Links {
  explicit Links(platform::SerialPort& com1) : links(services, com1, com2) { services.attach(links); }
  bool open() {
    try {
      links.openLink("R", 1, stationSettings, 128, CallSite::current());
      return true;
    } catch (const RaisedError&) {
      return false;
    }
  }

  platform::LinuxSerialPort com2{"/nonexistent/serial"};
  FakeLinkServices services;
  LinkTable links;
};

// The delay before the device comes back, spread over the phase of the
// open's clock ticks.
std::chrono::microseconds plugDelay(int round) {
  return std::chrono::milliseconds(100) + std::chrono::microseconds((round * 7919) % 55000);
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// From the moment the device is back to the open's return, over `rounds`
// plugs; `back` makes it usable and `gone` takes it away again.
template <typename Back, typename Gone>
void timeReturn(const char* what, platform::LinuxSerialPort& port, int rounds, Back back, Gone gone) {
  Links links{port};
  double total = 0;
  double worst = 0;
  const double cpuStart = processCpuSeconds();
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point madeAt;
    std::thread helper([&] {
      std::this_thread::sleep_for(plugDelay(round));
      madeAt = Clock::now();
      back();
    });
    const bool opened = links.open();
    const Clock::time_point openedAt = Clock::now();
    helper.join();
    if (!opened) {
      std::printf("%s: the device was not taken\n", what);
      return;
    }
    const double taken = milliseconds(openedAt - madeAt);
    total += taken;
    worst = std::max(worst, taken);
    links.links.closeLinks();
    gone();
  }
  std::printf("%-34s mean %7.3f ms  worst %7.3f ms  (%d plugs, %.1f ms CPU in all)\n", what, total / rounds, worst,
              rounds, (processCpuSeconds() - cpuStart) * 1e3);
}

void linkMadeAgain() {
  PseudoTerminal pty;
  TemporaryFolder folder;
  const fs::path link = folder.path() / "usb-instrument";
  platform::LinuxSerialPort port{link.string()};
  timeReturn(
      "link made again -> open", port, 40, [&] { fs::create_symlink(pty.path(), link); }, [&] { fs::remove(link); });
}

void lockReleased() {
  PseudoTerminal pty;
  int held = -1;
  const auto hold = [&] {
    held = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("no lock");
  };
  hold();
  platform::LinuxSerialPort port{pty.path()};
  timeReturn(
      "lock released -> open", port, 40, [&] { ::close(held); }, hold);
  ::close(held);
}

// A missing device: the open's wall time, and the processor time it took.
void missingDevice() {
  platform::LinuxSerialPort port{"/nonexistent/ttyUSB0"};
  Links links{port};
  constexpr int opens = 5;
  const double cpuStart = processCpuSeconds();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < opens; ++i) {
    if (links.open()) std::printf("a missing device was opened\n");
  }
  const double wall = milliseconds(Clock::now() - start) / opens;
  const double cpu = (processCpuSeconds() - cpuStart) * 1e3 / opens;
  std::printf("%-34s %7.1f ms each, %.3f ms CPU each (%.3f %% of a core)\n", "missing device -> 68", wall, cpu,
              cpu * 100 / wall);
}

// A present port opened and closed, as between two points.
void presentPort() {
  PseudoTerminal pty;
  platform::LinuxSerialPort port{pty.path()};
  Links links{port};
  constexpr int rounds = 20000;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!links.open()) std::printf("the pty was not opened\n");
    links.links.closeLinks();
  }
  std::printf("%-34s %7.1f us each\n", "present port open + close", milliseconds(Clock::now() - start) * 1e3 / rounds);
}

}  // namespace

int main() {
  linkMadeAgain();
  lockReleased();
  missingDevice();
  presentPort();
  return 0;
}
