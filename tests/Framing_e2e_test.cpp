// The real station at the real pace of its 300 baud line: an instrument of
// the test's own on a pseudo-terminal (the tools' record sender), the
// station on a terminal whose every byte the test reads, the series data in
// a file. Noise, a late CR LF and presses made while a slow printer prints
// never make a point; each press the station drops rings the bell and gives
// a dropped row, and the press after the bell is taken.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DroppedRows.h"
#include "tests/support/Waiting.h"
#include "tools/PseudoTerminal.h"
#include "tools/RecordSender.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 300 baud, 11 bits a character.
constexpr std::chrono::microseconds characterTime{36667};
// The station's quiet line: two character times.
constexpr std::chrono::microseconds quietTime = 2 * characterTime;

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

using testing::waitUntil;

// A printer that can be held up, as a slow printer holds the station: a
// FIFO the test also holds open for writing, so that it can fill it; while
// held, nothing is read and the station's next byte waits.
class HeldPrinter {
 public:
  explicit HeldPrinter(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd readable{fd_, POLLIN, 0};
        ::poll(&readable, 1, 10);
        if (held_) continue;
        char chunk[4096];
        while (::read(fd_, chunk, sizeof chunk) > 0) {
        }
      }
    });
  }
  ~HeldPrinter() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPrinter(const HeldPrinter&) = delete;
  HeldPrinter& operator=(const HeldPrinter&) = delete;

  bool ready() const { return fd_ >= 0; }
  void hold() {
    held_ = true;
    // The reader may be in the middle of a read: wait out its round.
    std::this_thread::sleep_for(20ms);
    const char filler[512] = {};
    while (::write(fd_, filler, sizeof filler) > 0) {
    }
  }
  void release() { held_ = false; }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
};

// The station on a pseudo-terminal of 80 by 25; a thread takes everything
// it writes, so that its terminal never holds it up.
class StationOnPty {
 public:
  StationOnPty(const fs::path& dir, const std::string& instrument, const std::string& printer) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    const std::string com1 = "XYDIST_COM1=" + instrument;
    const std::string lpt1 = "XYDIST_LPT1=" + printer;
    const std::string data = "XYDIST_DATA=" + (dir / "series.csv").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (const int fd : {0, 1, 2}) ::dup2(slave, fd);
      ::close(master_);
      ::close(slave);
      const char* environment[] = {"PATH=/usr/bin:/bin", "TERM=xterm", "XYDIST_STATION=framing", com1.c_str(),
                                   lpt1.c_str(), data.c_str(), nullptr};
      ::execle(XYDIST_BINARY, XYDIST_BINARY, static_cast<char*>(nullptr), environment);
      ::_exit(127);
    }
    ::close(slave);
    reader_ = std::thread([this] {
      for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        const std::lock_guard lock(mutex_);
        shown_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~StationOnPty() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (reader_.joinable()) reader_.join();
  }
  StationOnPty(const StationOnPty&) = delete;
  StationOnPty& operator=(const StationOnPty&) = delete;

  void type(const std::string& keys) const { [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size()); }
  // Everything the station wrote to its terminal.
  std::string shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
  }
  std::size_t bells() const {
    const std::string text = shown();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\a'));
  }
  // What it wrote, its control bytes as \xHH.
  std::string shownEscaped() const {
    std::string escaped;
    for (const char c : shown()) {
      const auto code = static_cast<unsigned char>(c);
      if (code >= 32 && code < 127) {
        escaped += c;
      } else {
        static constexpr char digits[] = "0123456789abcdef";
        escaped += "\\x";
        escaped += digits[code >> 4];
        escaped += digits[code & 15];
      }
    }
    return escaped;
  }
  bool waitForShown(const std::string& text) const {
    return waitUntil([&] { return shown().find(text) != std::string::npos; });
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string shown_;
};

// The rows of the series data of one kind, each as its index, x, y and
// value columns.
std::vector<std::string> rowsOf(const std::string& text, std::string_view kind) {
  return rowsOfKind(text, kind, {"index", "x", "y", "value"});
}

class FramingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare()); }
  void TearDown() override { clear(); }

  // A fresh line, sender and directory; no station yet.
  void prepare() {
    std::string pattern = (fs::temp_directory_path() / "xydist-framing-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stopFd_, 0);
    line_ = std::make_unique<instrument::PseudoTerminal>(stopFd_);
    sender_ = std::make_unique<instrument::RecordSender>(*line_, characterTime);
  }
  void clear() {
    station_.reset();
    sender_.reset();
    line_.reset();
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
  }
  // Runs the case, and judges what the station told of its drops: exactly
  // the case's own, in an attempt whose sender kept its pace. A sender held
  // up for the station's quiet time inside a record cut it on the line
  // itself, and the station is right to drop and tell that fragment: the
  // case is run again, a few times, and only the last attempt's drops are
  // judged without the fragments such hold-ups may explain.
  template <typename Case>
  void runJudged(Case body, const std::vector<std::string>& dropped, std::size_t bells) {
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
      body();
      if (HasFatalFailure()) return;
      const bool keptPace = sender_->longestGap() < quietTime;
      if (keptPace || attempt == attempts) {
        expectTold(dropped, bells, keptPace);
        return;
      }
      std::cout << "attempt " << attempt << ": the sender left a gap of " << sender_->longestGap().count()
                << " us inside a record (" << sender_->offersAgain() << " offered again); dropped rows:\n"
                << dataText() << std::flush;
      clear();
      ASSERT_NO_FATAL_FAILURE(prepare());
    }
  }

  void start(const std::string& printer) {
    station_ = std::make_unique<StationOnPty>(dir_, line_->stationSide(), printer);
    ASSERT_TRUE(station_->waitForShown("? ")) << station_->shown();
  }
  void enterCount(const std::string& count) {
    station_->type(count + "\r");
    ASSERT_TRUE(waitForRows("count", 1));
  }
  std::string dataText() const { return fileText(dir_ / "series.csv"); }
  bool waitForRows(std::string_view kind, std::size_t count) const {
    return waitUntil([&] { return rowsOf(dataText(), kind).size() >= count; });
  }
  // The operator takes a point: the record reaches the station whole.
  void takePoint(const std::string& record) const {
    ASSERT_EQ(sender_->deliver(record), instrument::Delivery::delivered);
  }
  // The dropped rows (index and value) and the bells the case gives.
  void expectTold(const std::vector<std::string>& dropped, std::size_t bells, bool keptPace) const;

  fs::path dir_;
  int stopFd_ = -1;
  std::unique_ptr<instrument::PseudoTerminal> line_;
  std::unique_ptr<instrument::RecordSender> sender_;
  std::unique_ptr<StationOnPty> station_;
};

const std::string origin = "P000000000000";
const std::string atThreeFour = "P003000004000";
const std::string atThreeNought = "P003000000000";

TEST_F(FramingEndToEnd, NoiseByteWhileAPointIsAwaitedIsDroppedAndTold) {
  runJudged(
      [&] {
        start((dir_ / "paper").string());
        enterCount("1");
        takePoint(origin);
        ASSERT_TRUE(waitForRows("point", 1));
        // The station awaits point 2 once its link is open again: a noise
        // byte, then the operator's press.
        ASSERT_TRUE(sender_->awaitDiscard(20s));
        const std::size_t bells = station_->bells();
        ASSERT_TRUE(sender_->sendUnwatched("\xFF"));
        // Told: the bell, unless one rang less than a second before; the row.
        ASSERT_TRUE(waitUntil([&] { return station_->bells() > bells || !rowsOf(dataText(), "dropped").empty(); }))
            << dataText();
        takePoint(atThreeFour);
        ASSERT_TRUE(station_->waitForShown("DO YOU NEED CALCULATE AVERAGE DISTANCE")) << dataText();
        EXPECT_EQ(rowsOf(dataText(), "point"), (std::vector<std::string>{"1,0,0,", "2,3,4,"}));
        EXPECT_EQ(rowsOf(dataText(), "distance"), (std::vector<std::string>{"1,,,5"}));
      },
      {"2,,,1"}, 1);
}

// A sender that kept its pace put no fragment on the line: the drops are
// exactly the ones the case makes, whatever the station's own delays. One
// held up for the quiet time inside a record may have cut it, and the
// station tells that fragment too, in a row of its own or with a drop of
// the same second.
void FramingEndToEnd::expectTold(const std::vector<std::string>& dropped, std::size_t bells, bool keptPace) const {
  const std::vector<std::string> rows = rowsOf(dataText(), "dropped");
  if (keptPace) {
    EXPECT_EQ(rows, dropped) << dataText();
    EXPECT_EQ(station_->bells(), bells) << station_->shownEscaped();
    return;
  }
  for (const std::string& row : dropped) {
    const std::string index = row.substr(0, row.find(','));
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& found) {
      return found.substr(0, found.find(',')) == index;
    })) << row << " in\n" << dataText();
  }
  EXPECT_GE(station_->bells(), bells);
}

// An instrument whose CR LF follows its record late: the CR LF is the
// record's terminator, dropped untold, never the head of the next record.
class LateCrLf : public FramingEndToEnd, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(LateCrLf, IsTheRecordsTerminatorAndNoPointIsOff) {
  runJudged(
      [&] {
        start((dir_ / "paper").string());
        enterCount("2");
        const std::vector<std::string> records{origin, atThreeFour, atThreeNought};
        for (std::size_t k = 0; k < records.size(); ++k) {
          takePoint(records[k]);
          ASSERT_TRUE(sender_->pause(GetParam()));
          ASSERT_TRUE(sender_->sendUnwatched("\r\n"));
          ASSERT_TRUE(waitForRows("point", k + 1)) << dataText();
        }
        ASSERT_TRUE(station_->waitForShown("DO YOU NEED CALCULATE AVERAGE DISTANCE")) << dataText();
        EXPECT_EQ(rowsOf(dataText(), "point"), (std::vector<std::string>{"1,0,0,", "2,3,4,", "3,3,0,"}));
        EXPECT_EQ(rowsOf(dataText(), "distance"), (std::vector<std::string>{"1,,,5", "2,,,4"}));
      },
      {}, 0);
}

INSTANTIATE_TEST_SUITE_P(Line, LateCrLf, ::testing::Values(40ms, 60ms, 100ms),
                         [](const auto& param) { return std::to_string(param.param.count()) + "ms"; });

// The station still writes the latest point's lines (a slow printer) when
// the operator presses again: the press is dropped whole at the close, the
// bell rings as the printing ends, and the press after the bell is taken.
TEST_F(FramingEndToEnd, PressWhileThePrinterWritesIsDroppedWithTheBellAndTheNextPressIsTaken) {
  runJudged(
      [&] {
        HeldPrinter printer(dir_ / "printer");
        ASSERT_TRUE(printer.ready());
        start((dir_ / "printer").string());
        enterCount("2");
        takePoint(origin);
        ASSERT_TRUE(waitForRows("point", 1)) << dataText();
        printer.hold();
        takePoint(atThreeFour);
        // The station has the record and waits for the printer with its lines.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(sender_->sendUnwatched(atThreeNought));
        const std::size_t bells = station_->bells();
        printer.release();
        ASSERT_TRUE(waitUntil([&] { return station_->bells() > bells; })) << dataText();
        takePoint(atThreeNought);
        ASSERT_TRUE(station_->waitForShown("DO YOU NEED CALCULATE AVERAGE DISTANCE")) << dataText();
        EXPECT_EQ(rowsOf(dataText(), "point"), (std::vector<std::string>{"1,0,0,", "2,3,4,", "3,3,0,"}));
        EXPECT_EQ(rowsOf(dataText(), "distance"), (std::vector<std::string>{"1,,,5", "2,,,4"}));
      },
      {"3,,,13"}, 1);
}

}  // namespace
}  // namespace xydist
