// The real xydist-instrument against a consumer that uses its link as the
// station does: the real Linux serial port and link, opened before every
// record (discarding what waited), read for 13 characters, closed after.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxSerialPort.h"
#include "tests/support/FakeLinkServices.h"

extern char** environ;

namespace xydist::instrument {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const CallSite here{"SimulatedInstrument_test.cpp", 1};
constexpr const char* stationSettings = "com1:300,n,8,2,ds0,cs0,rs";

// The instrument as a child process: its standard input a pipe the test
// writes, its standard output a pipe the test reads.
class InstrumentProcess {
 public:
  explicit InstrumentProcess(std::vector<std::string> arguments, const std::string& errors = "/dev/null") {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    arguments.insert(arguments.begin(), XYDIST_INSTRUMENT_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, XYDIST_INSTRUMENT_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~InstrumentProcess() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  InstrumentProcess(const InstrumentProcess&) = delete;
  InstrumentProcess& operator=(const InstrumentProcess&) = delete;

  bool running() const { return pid_ > 0; }

  void write(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(input_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next line of its standard output, waiting up to five seconds.
  std::string readLine() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 5000) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // Sends the signal (0: none) and waits up to five seconds for the end; the
  // exit status, or -1.
  int stop(int signal) {
    ::kill(pid_, signal);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

  bool exited() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1) == -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// A station-like user of the device: the real port and link.
class StationLink {
 public:
  explicit StationLink(const std::string& device) : port_(device), absent_("/nonexistent/com2") {
    peers_.attach(links_);
  }
  void open() { links_.openLink("R", 1, stationSettings, 128, here); }
  std::string read() { return links_.readLink(1, 13, here); }
  void close() { links_.closeLinks(); }

 private:
  platform::LinuxSerialPort port_;
  platform::LinuxSerialPort absent_;
  FakeLinkServices peers_;
  LinkTable links_{peers_, port_, absent_};
};

std::string pointLine(int i) { return std::to_string(i) + " " + std::to_string(i % 7) + ".5\n"; }
std::string pointRecordText(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "P%06d%06d", i * 1000, (i % 7) * 1000 + 500);
  return text;
}

class SimulatedInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xydist-instrument-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every record of a prepared pipe reaches a station that opens, reads and
// closes with random pauses anywhere, and lets records wait and be
// discarded: each whole, in order, exactly once.
TEST_F(SimulatedInstrument, PreparedPointsReachTheStationOnePerRead) {
  constexpr int records = 120;
  InstrumentProcess instrument({"--baud", "115200"});
  ASSERT_TRUE(instrument.running());
  const std::string device = instrument.readLine();
  ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
  std::string prepared;
  for (int i = 0; i < records; ++i) prepared += pointLine(i);
  instrument.write(prepared);
  instrument.closeInput();

  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> percent(0, 99);
  // Mostly none or short; now and then as long as a station writing its
  // lines to a slow printer, or an operator between two series.
  auto pause = [&] {
    const int p = percent(random);
    if (p < 50) return;
    if (p < 90) std::this_thread::sleep_for(std::chrono::microseconds(p * 20));
    else if (p < 99) std::this_thread::sleep_for(std::chrono::microseconds(p * 300));
    else std::this_thread::sleep_for(150ms);
  };
  StationLink station(device);
  for (int i = 0; i < records; ++i) {
    station.open();
    pause();
    // Now and then the station opens and closes again before it reads, as
    // its error trap does.
    if (percent(random) < 10) {
      station.close();
      pause();
      station.open();
    }
    ASSERT_EQ(station.read(), pointRecordText(i)) << "record " << i;
    pause();
    station.close();
    pause();
  }
  // Nothing more comes: the instrument has no more records.
  station.open();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(instrument.exited());
}

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Processor time of a process so far, from /proc.
std::chrono::milliseconds processorTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

bool opens(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// At the end of its input the instrument keeps its device and link; an end
// signal removes the link and ends it with status 0.
TEST_F(SimulatedInstrument, KeepsItsDeviceUntilAnEndSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const fs::path link = dir_ / "com1";
    InstrumentProcess instrument({"--link", link.string()});
    const std::string device = instrument.readLine();
    ASSERT_EQ(fs::read_symlink(link), device);
    instrument.closeInput();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(instrument.exited());
    EXPECT_TRUE(opens(link.string()));
    EXPECT_EQ(instrument.stop(signal), 0) << strsignal(signal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << strsignal(signal);
  }
}

// A record that waits for a station that never opens its link costs next
// to no processor time; nor does an instrument with nothing to send.
TEST_F(SimulatedInstrument, WaitsWithoutSpinning) {
  InstrumentProcess instrument({});
  ASSERT_FALSE(instrument.readLine().empty());
  const auto idleStart = processorTime(instrument.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(processorTime(instrument.pid()) - idleStart, 100ms);
  instrument.write("3 4\n");
  const auto waitingStart = processorTime(instrument.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(processorTime(instrument.pid()) - waitingStart, 100ms);
}

// The link replaces an old symbolic link, never a file kept at that path,
// and is left alone when it names another device by the end.
TEST_F(SimulatedInstrument, ReplacesOnlyASymbolicLink) {
  const fs::path file = dir_ / "notes";
  { std::ofstream(file) << "keep me\n"; }
  InstrumentProcess refused({"--link", file.string()}, (dir_ / "errors").string());
  EXPECT_EQ(refused.readLine(), "");
  EXPECT_EQ(refused.stop(0), 1);
  EXPECT_EQ(fileText(file), "keep me\n");
  EXPECT_NE(fileText(dir_ / "errors").find("is not a symbolic link"), std::string::npos) << fileText(dir_ / "errors");

  const fs::path link = dir_ / "com1";
  fs::create_symlink("/dev/null", link);
  InstrumentProcess instrument({"--link", link.string()});
  const std::string device = instrument.readLine();
  EXPECT_EQ(fs::read_symlink(link), device);
  // Another instrument took the path over: its link stays.
  fs::remove(link);
  fs::create_symlink("/dev/zero", link);
  EXPECT_EQ(instrument.stop(SIGTERM), 0);
  EXPECT_EQ(fs::read_symlink(link), "/dev/zero");
}

// unplug takes the device and its link away; plug brings a new device
// under the same link, and a record sent after it reaches the station.
TEST_F(SimulatedInstrument, UnplugAndPlugChangeTheDevice) {
  const fs::path link = dir_ / "com1";
  InstrumentProcess instrument({"--baud", "115200", "--link", link.string()});
  const std::string first = instrument.readLine();
  StationLink station(link.string());
  station.open();
  instrument.write("unplug\n");
  // The station's open link hangs up: its read fails with a line fault.
  try {
    station.read();
    ADD_FAILURE() << "the read did not fail";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number, 57);
  }
  station.close();
  for (int i = 0; i < 200 && fs::exists(fs::symlink_status(link)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(opens(first));

  // A point while unplugged waits for the device.
  instrument.write("3 4\nplug\n");
  const std::string second = instrument.readLine();
  ASSERT_TRUE(second.starts_with("/dev/pts/")) << second;
  EXPECT_EQ(fs::read_symlink(link), second);
  StationLink again(link.string());
  again.open();
  EXPECT_EQ(again.read(), "P003000004000");
  again.close();
  EXPECT_EQ(instrument.stop(SIGTERM), 0);
}

// A refused line is named on standard error with its number and skipped;
// the status at the end is 1.
TEST_F(SimulatedInstrument, RefusedLinesAreReportedAndSkipped) {
  InstrumentProcess instrument({"--baud", "115200"}, (dir_ / "errors").string());
  const std::string device = instrument.readLine();
  instrument.write("1E3 7\n# fine\n3 4\n");
  StationLink station(device);
  station.open();
  EXPECT_EQ(station.read(), "P003000004000");
  station.close();
  EXPECT_EQ(instrument.stop(SIGTERM), 1);
  EXPECT_EQ(fileText(dir_ / "errors"),
            "xydist-instrument: line 1: x 1E3 is out of range: a field holds -99.999 to 999.999: 1E3 7\n");
}

// Noise reaches a listening station at once, whatever it makes of it.
TEST_F(SimulatedInstrument, NoiseIsSentAtOnce) {
  InstrumentProcess instrument({"--baud", "115200"});
  const std::string device = instrument.readLine();
  StationLink station(device);
  station.open();
  instrument.write("noise 13\n");
  EXPECT_EQ(station.read().size(), 13U);
  station.close();
}

}  // namespace
}  // namespace xydist::instrument
