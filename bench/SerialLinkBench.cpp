// Records of 13 characters pushed through a pseudo-terminal into the serial
// link: records per second, characters lost and the reader's processor time
// per record, at full speed (with fewer than 256 characters ever waiting) and
// paced like a line at 115200 baud.

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/LinuxSerialPort.h"
#include "tests/support/FakeLinkServices.h"
#include "services/SerialLink.h"

namespace {

using namespace xydist;

constexpr int recordLength = 13;
// Records the instrument may send ahead of the reader at full speed: 104
// characters, well below the 256 the link holds.
constexpr int recordsAhead = 8;
// Whole-number division gives 86805 ns, so a 13-character record takes about 1.13 ms.
constexpr long nanosecondsPerCharacter = 1'000'000'000L * 10 / 115200;  // start, 8 data bits, stop

// The text depends only on the number, so the reader can rebuild what it expects without sharing
// data with the sender. Record 2 is "000002000014R".
std::string record(long number) {
  char text[recordLength + 1];
  std::snprintf(text, sizeof text, "%06ld%06ldR", number % 1000000, (number * 7) % 1000000);
  return {text, recordLength};
}

// Owns the master side of the pseudo-terminal; the link opens the other side through path().
// Copying is disabled because the destructor closes the descriptor.
class Instrument {
 public:
  Instrument() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
  }
  ~Instrument() { ::close(master_); }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  const std::string& path() const { return path_; }
  // A write may take only part of the bytes, so the loop goes on from where it stopped. On an
  // error or a zero result the rest is dropped without a report.
  void send(const char* bytes, std::size_t count) const {
    while (count > 0) {
      const ssize_t written = ::write(master_, bytes, count);
      if (written <= 0) return;
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
  }

 private:
  int master_ = -1;
  std::string path_;
};

// Counts the calling thread only, which keeps the sender's work out of the reader's figure.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Carries whole seconds over, since clock_nanosleep rejects a nanosecond field of a billion or
// more.
void advance(timespec& t, long nanoseconds) {
  t.tv_nsec += nanoseconds;
  while (t.tv_nsec >= 1'000'000'000L) {
    t.tv_nsec -= 1'000'000'000L;
    ++t.tv_sec;
  }
}

// A sender thread writes numbered records while the benchmark loop reads and compares them in the
// same order. Unpaced, each record costs a credit that the reader gives back after reading; paced,
// the clock alone sets the rate.
void readRecords(benchmark::State& state, bool paced) {
  Instrument instrument;
  platform::LinuxSerialPort com1{instrument.path()};
  platform::LinuxSerialPort com2{"/nonexistent/serial"};
  FakeLinkServices services;
  LinkTable links{services, com1, com2};
  services.attach(links);
  links.openLink("R", 1, "COM1:9600,N,8,1,CS0,DS0", 128, CallSite::current());

  // The sender must produce as many records as the loop reads, or the last read would wait for
  // data that never comes.
  const long records = static_cast<long>(state.max_iterations);
  std::counting_semaphore<recordsAhead> credits{recordsAhead};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    timespec due{};
    ::clock_gettime(CLOCK_MONOTONIC, &due);
    for (long n = 0; n < records && !stop; ++n) {
      const std::string text = record(n);
      if (!paced) {
        credits.acquire();
        // The acquire may have been woken by the error path, which sets stop before releasing
        // credits.
        if (stop) break;
        instrument.send(text.data(), text.size());
        continue;
      }
      for (const char c : text) {
        if (stop) break;
        // Due times are absolute and build on each other, so a late wake-up is caught up instead
        // of slowing the whole run.
        advance(due, nanosecondsPerCharacter);
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        instrument.send(&c, 1);
      }
    }
  });

  long lost = 0;
  long number = 0;
  const double cpuStart = threadCpuSeconds();
  for (auto _ : state) {
    try {
      const std::string got = links.readLink(1, recordLength, CallSite::current());
      // Loss is counted in whole records: a single wrong character adds 13.
      if (got != record(number)) lost += recordLength;
    } catch (const RaisedError& error) {
      state.SkipWithError(("link error " + std::to_string(error.number)).c_str());
      lost += recordLength;
      // The sender may wait for credit that no read will give any more.
      stop = true;
      credits.release(recordsAhead);
      break;
    }
    ++number;
    if (!paced) credits.release();
  }
  // Taken before the join, so that waiting for the sender and closing the link are not counted.
  const double cpuSeconds = threadCpuSeconds() - cpuStart;
  // The thread uses this function's locals by reference, so it must end before they are destroyed.
  sender.join();
  links.closeLinks();

  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(number), benchmark::Counter::kIsRate);
  state.counters["chars_lost"] = static_cast<double>(lost);
  // The number is zero when the very first read fails, hence the guard against dividing by it.
  state.counters["cpu_us_per_record"] = number > 0 ? cpuSeconds * 1e6 / static_cast<double>(number) : 0.0;
}

void FullSpeed(benchmark::State& state) { readRecords(state, false); }
void Paced115200(benchmark::State& state) { readRecords(state, true); }

// Real time is used because the reader spends much of its time blocked, which processor time would
// hide.
BENCHMARK(FullSpeed)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);
// At the paced rate, 2000 records take about 2.3 seconds.
BENCHMARK(Paced115200)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
