#include "platform/linux/LinuxSerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <future>
#include <thread>

#include "tests/support/FakeLinkServices.h"
#include "services/SerialLink.h"

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A pseudo-terminal: the test is the instrument on the master side, the port
// opens the slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the test process from acquiring the pty as its own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until grantpt and unlockpt have both succeeded, so the path is
    // handed out after them.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    // ptsname returns a static buffer that the next call overwrites, hence the copy into a string.
    slavePath_ = ::ptsname(master_);
  }
  ~PseudoTerminal() { closeMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  // write may accept just part of the bytes, so the loop drops what was taken and sends the rest.
  // An error throws; inside an instrument thread that ends the whole test program.
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written <= 0) throw std::runtime_error("write to the pty failed");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Hangs up the line as seen from the slave. Setting master_ to -1 makes a second call harmless,
  // which the destructor relies on after a test has hung up itself.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

std::string allCodes() {
  std::string codes;
  // The counter is an int because an unsigned char would wrap at 255 and never reach 256.
  for (int c = 0; c < 256; ++c) codes.push_back(static_cast<char>(c));
  return codes;
}

constexpr std::string_view stationSettings = "com1:300,n,8,2,ds0,cs0,rs";
// Passed to the link calls as their place of origin; the tests compare error numbers and do not
// look at it.
const CallSite here{"LinuxSerialPort_test.cpp", 1};

// A pipe whose read end is the port's wake-up descriptor.
struct WakeUpPipe {
  WakeUpPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  }
  ~WakeUpPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  WakeUpPipe(const WakeUpPipe&) = delete;
  WakeUpPipe& operator=(const WakeUpPipe&) = delete;
  // One byte makes the read end readable, which is enough to end a poll. Tests call it from
  // another thread while the port is blocked, or before the wait begins.
  void requestTermination() const {
    const char wake = 1;
    if (::write(fds[1], &wake, 1) != 1) throw std::runtime_error("write to the pipe failed");
  }
  int fds[2] = {-1, -1};
};

// The link table with a pty as COM1 and a missing device as COM2.
class LinuxLinkTest : public ::testing::Test {
 protected:
  // The table needs the services when it is built, and the services need the table, so the second
  // half of the tie is made once both members exist.
  LinuxLinkTest() { services.attach(links); }
  // The body runs before any member is destroyed, so the thread still finds the pty and the pipe
  // alive. Destroying a joinable std::thread would terminate the program, also when a failed
  // ASSERT left the test early.
  ~LinuxLinkTest() override {
    if (instrument.joinable()) instrument.join();
  }

  void open(std::string_view settings = stationSettings) { links.openLink("R", 1, settings, 128, here); }
  std::string read(int count) { return links.readLink(1, count, here); }
  // Gives the number of the RaisedError, or nothing if the read succeeded. ProgramEnd is not
  // handled here; the termination test expects it from read() directly.
  std::optional<std::uint16_t> errorOfRead(int count) {
    try {
      read(count);
    } catch (const RaisedError& error) {
      return error.number;
    }
    return std::nullopt;
  }

  // The order of these members matters: com1 takes the pty's path and the pipe's descriptor, and
  // links takes the services and both ports. Destruction runs in reverse, so the table goes before
  // the ports and the ports before the pty.
  PseudoTerminal pty;
  WakeUpPipe wakeUp;
  LinuxSerialPort com1{pty.slavePath(), {.terminationFd = wakeUp.fds[0]}};
  LinuxSerialPort com2{"/nonexistent/serial"};
  FakeLinkServices services;
  LinkTable links{services, com1, com2};
  std::thread instrument;
};

TEST_F(LinuxLinkTest, RecordInBurstsWithPauses) {
  open();
  instrument = std::thread([&] {
    for (const std::string_view burst : {"+001", "23-00", "4567", "8"}) {
      pty.send(burst);
      std::this_thread::sleep_for(30ms);
    }
  });
  EXPECT_EQ(read(13), "+00123-004567");
  instrument.join();
  // The character right behind the record is its terminator, dropped with
  // the close.
  links.closeLinks();
  open();
  pty.send("+00777-00888\r");
  EXPECT_EQ(read(13), "+00777-00888\r");
}

TEST_F(LinuxLinkTest, EveryByteArrivesUnchanged) {
  open();
  // The 255 byte, bytes with the eighth bit set and every control code.
  pty.send(allCodes());
  EXPECT_EQ(read(256), allCodes());
  const std::string marks = "\xff\xff\x00\xff\x00\x00\xff"s;
  // The next record, after the close and open between points.
  links.closeLinks();
  open();
  pty.send(marks);
  EXPECT_EQ(read(static_cast<int>(marks.size())), marks);
}

TEST_F(LinuxLinkTest, InputWaitingBeforeTheOpenIsDiscarded) {
  // Both records are 13 characters long, so a stale one that survived the open would fill the read
  // completely and show up in the comparison.
  pty.send("stale record!");
  open();
  pty.send("fresh record!");
  EXPECT_EQ(read(13), "fresh record!");
}

TEST_F(LinuxLinkTest, InputNotReadIsDiscardedAtTheClose) {
  open();
  pty.send("+00123-00456\r\n");
  // Fourteen bytes were sent, so the LF stays unread. If it outlived the close, the next record
  // would come out shifted by one, as LF followed by "+00777-00888".
  EXPECT_EQ(read(13), "+00123-00456\r");
  links.closeLinks();
  pty.send("sent while closed");
  open();
  pty.send("+00777-00888\r\n");
  EXPECT_EQ(read(13), "+00777-00888\r");
}

// The instrument's characters at the pace of a 300 baud line, 36.7 ms each,
// CR LF too.
void sendPaced(const PseudoTerminal& pty, std::string_view text) {
  for (const char c : text) {
    std::this_thread::sleep_for(36667us);
    pty.send(std::string_view(&c, 1));
  }
}

TEST_F(LinuxLinkTest, CrLfAtThePaceOfTheLineGoesWithTheClose) {
  open();
  // The second record goes once the link is open again: sent at a fixed
  // time, a loaded machine could let it come during the open's own wait
  // for a quiet line, which drops it, and the read would wait for ever.
  std::promise<void> reopened;
  instrument = std::thread([&, reopenedLink = reopened.get_future()] {
    // Each record in one write, so that a loaded machine cannot cut it
    // into fragments; its CR LF at the pace.
    pty.send("+00000+00000P");
    sendPaced(pty, "\r\n");
    reopenedLink.wait();
    pty.send("+00003+00004P");
    sendPaced(pty, "\r\n");
  });
  EXPECT_EQ(read(13), "+00000+00000P");
  links.closeLinks();
  EXPECT_TRUE(links.serialLink(SerialPortId::com1).closedQuiet());
  open();
  reopened.set_value();
  EXPECT_EQ(read(13), "+00003+00004P");
}

TEST_F(LinuxLinkTest, RecordBegunWhileTheLinkIsClosedIsDroppedWhole) {
  // The instrument holds its device open, so what it sends while the
  // station's link is closed waits there.
  const int held = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  open();
  pty.send("+00000+00000P");
  EXPECT_EQ(read(13), "+00000+00000P");
  links.closeLinks();
  instrument = std::thread([&] {
    sendPaced(pty, "+00003+00004P\r\n");
    std::this_thread::sleep_for(400ms);
    // In one write, so that a loaded machine cannot cut it into fragments.
    pty.send("+00003+00000P\r\n");
  });
  std::this_thread::sleep_for(150ms);
  open();
  EXPECT_EQ(read(13), "+00003+00000P");
  ::close(held);
}

TEST_F(LinuxLinkTest, BreakKeyEndsTheWaitForAQuietLine) {
  BreakRequest breakRequest;
  LinuxSerialPort port{pty.slavePath(), {.breakRequest = &breakRequest}};
  ASSERT_TRUE(port.open());
  // The request is made before the wait starts, so receiveUntil must notice one that is already
  // pending. With a deadline an hour away, a missed request would hang the test.
  breakRequest.request();
  std::vector<ReceivedCharacter> into;
  const Reception reception = port.receiveUntil(into, PortClock::now() + 1h, true);
  EXPECT_TRUE(reception.breakRequested);
  // Unless the break may not end it: then the deadline does.
  EXPECT_FALSE(port.receiveUntil(into, PortClock::now() + 10ms, false).breakRequested);
  EXPECT_TRUE(into.empty());
}

TEST_F(LinuxLinkTest, HangUpEndsTheWaitForAQuietLine) {
  open();
  pty.send("+00000+00000P");
  EXPECT_EQ(read(13), "+00000+00000P");
  // The read has taken the record on a quiet line; the close comes while
  // the line sends again.
  std::atomic<int> sent{0};
  instrument = std::thread([&] {
    for (int character = 0; character < 6; ++character) {
      sendPaced(pty, "x");
      ++sent;
    }
    pty.closeMaster();
  });
  while (sent < 2) std::this_thread::sleep_for(1ms);
  links.closeLinks();
  EXPECT_FALSE(links.serialLink(SerialPortId::com1).closedQuiet());
}

TEST_F(LinuxLinkTest, MoreThan256WaitingIsAnOverflow) {
  open();
  pty.send(std::string(256, 'a'));
  std::this_thread::sleep_for(100ms);  // the kernel hands written bytes on asynchronously
  EXPECT_EQ(read(256), std::string(256, 'a'));
  // A record longer than the ring, all of it waiting.
  links.closeLinks();
  open();
  pty.send(std::string(257, 'b'));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(errorOfRead(300), 69);
  EXPECT_EQ(errorOfRead(1), 69);
}

TEST_F(LinuxLinkTest, MasterClosedMidReadIsALineError) {
  open();
  instrument = std::thread([&] {
    pty.send("+00123");
    std::this_thread::sleep_for(100ms);
    pty.closeMaster();
  });
  // Six of the 13 characters have come when the master closes. The read reports the error instead
  // of returning the short text, and a later read fails the same way because the line stays gone.
  EXPECT_EQ(errorOfRead(13), 57);
  instrument.join();
  EXPECT_EQ(errorOfRead(13), 57);
}

TEST_F(LinuxLinkTest, TerminationRequestEndsAWaitingRead) {
  open();
  instrument = std::thread([&] {
    pty.send("+001");
    std::this_thread::sleep_for(100ms);
    wakeUp.requestTermination();
  });
  EXPECT_THROW(read(13), ProgramEnd);
  EXPECT_EQ(services.endings(), 1);
  // The port was given up: another user may open it.
  LinuxSerialPort other{pty.slavePath()};
  // com1 still exists as an object here, so its destructor cannot have freed the device; ending
  // the program must have closed it. A port still held would refuse this open.
  EXPECT_TRUE(other.open());
}

TEST_F(LinuxLinkTest, WaitingReadTakesNoProcessorTime) {
  open();
  timespec start{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  instrument = std::thread([&] {
    std::this_thread::sleep_for(1s);
    // \x33 is the digit 3, the thirteenth character, which completes the read.
    pty.send("+00123-00456\x33");
  });
  EXPECT_EQ(read(13), "+00123-004563");
  timespec end{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  // The nanosecond difference may be negative and still add up: from 0.9 s to 1.1 s it is 1 - 0.8
  // = 0.2.
  const double cpuSeconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  // A busy wait would burn the whole second.
  EXPECT_LT(cpuSeconds, 0.1);
}

TEST_F(LinuxLinkTest, PseudoTerminalHasItsModemLinesUp) {
  // CS, DS and CD are 1000 here, where the station's settings have ds0 and cs0. The open and the
  // read still succeed, since the port reports all three lines as up on a pty.
  open("COM1:,N,8,,CS1000,DS1000,CD1000");
  EXPECT_EQ(com1.modemLines(), (ModemLines{.cts = true, .dsr = true, .dcd = true}));
  pty.send("x");
  EXPECT_EQ(read(1), "x");
}

TEST_F(LinuxLinkTest, MissingDeviceIsAnAbsentPort) {
  try {
    links.openLink("R", 2, "COM2:", 128, here);
    // Without this, an open that raised nothing would let the test pass.
    FAIL() << "opened";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number, 68);
  }
}

class AbsentPorts : public ::testing::Test {
 protected:
  PseudoTerminal pty;
};

// A shell's tab that got the number of an instrument's pseudo-terminal: a
// child makes the pty its session's controlling terminal.
TEST_F(AbsentPorts, PseudoTerminalThatIsASessionsTerminalIsHeld) {
  // ready carries the child's word that it holds the terminal; done tells the child to leave, by
  // being closed.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    // A session leader without a terminal takes the first it opens.
    char byte = 0;
    ::close(done[1]);
    // O_NOCTTY is left out on purpose: this open is what makes the pty the new session's terminal.
    // The child leaves through _exit so that it does not run the test program's cleanup or flush
    // its buffers a second time.
    if (::setsid() < 0 || ::open(pty.slavePath().c_str(), O_RDWR) < 0) ::_exit(1);
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    // Blocks until the parent closes its end, when read returns 0. The child closed its own copy
    // of the write end above; with that still open the end of file would never come.
    if (::read(done[0], &byte, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  // If the child fails it exits without writing, and as the parent has closed its copy of the
  // write end, this returns 0 instead of blocking.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  LinuxSerialPort port{pty.slavePath()};
  EXPECT_FALSE(port.open());
  ::close(done[1]);
  int status = 0;
  ::waitpid(shell, &status, 0);
  // Zero shows that the child passed every step, so the refusal above was met while the session
  // really had the terminal.
  EXPECT_EQ(status, 0);
  ::close(ready[0]);
  // The session ended: the next wait for the port takes it.
  port.stopWatching();
  EXPECT_TRUE(port.open());
}

TEST_F(AbsentPorts, KernelConsoleIsHeld) {
  std::ifstream consoles("/proc/consoles");
  std::string name;
  std::string line;
  while (std::getline(consoles, line)) {
    const std::string first = line.substr(0, line.find(' '));
    // Takes consoles named ttyS that have a device node; if several qualify, the last one listed
    // is used.
    if (first.starts_with("ttyS") && std::filesystem::exists("/dev/" + first)) name = "/dev/" + first;
  }
  if (name.empty()) GTEST_SKIP() << "no serial port is the kernel's console here";
  LinuxSerialPort port{name};
  EXPECT_FALSE(port.open());
}

TEST_F(AbsentPorts, PathsThatAreNoTerminal) {
  // The process id keeps test programs running at the same time from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("xydist-serial-" + std::to_string(::getpid()));
  { std::ofstream{file} << "x"; }
  // A missing path, a character device that is no terminal, a regular file and a directory: open()
  // must return false for each instead of throwing.
  for (const std::string& path : std::vector<std::string>{"/nonexistent/ttyS9", "/dev/null", file.string(), "/tmp"}) {
    LinuxSerialPort port{path};
    EXPECT_FALSE(port.open()) << path;
  }
  std::filesystem::remove(file);
}

TEST_F(AbsentPorts, PortHeldByAnotherProgram) {
  LinuxSerialPort first{pty.slavePath()};
  ASSERT_TRUE(first.open());
  LinuxSerialPort second{pty.slavePath()};
  EXPECT_FALSE(second.open());
  first.close();
  EXPECT_TRUE(second.open());
  second.close();

  // Another program's lock, without exclusive use.
  const int held = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, not to the process, so this lock conflicts with
  // the port's just as another program's would. Closing held drops it.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(second.open());
  ::close(held);
  EXPECT_TRUE(second.open());
}

// A child process that opens the device and holds it with flock, as a
// serial terminal program does, until the test lets it go.
class LockingChild {
 public:
  // Returns once the child has reported, so holds() is settled and the lock, if obtained, is in
  // place before the test goes on.
  explicit LockingChild(const std::string& path) {
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0 || ::pipe2(release_.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no fork");
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      // The outcome goes back as one letter, which lets the parent tell a refused lock from a
      // child that died without writing.
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char ignored = 0;
      // Holds until the test closes its end.
      ::close(release_[1]);
      while (::read(release_[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char held = 0;
    // The parent closed its write end first, so a dead child gives end of file and holds_ becomes
    // false.
    holds_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~LockingChild() { release(); }
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;

  bool holds() const { return holds_; }
  // Closing the write end ends the child's read loop, and its exit drops the lock. waitpid makes
  // sure that has happened before the caller tries the port. The pid of -1 turns later calls, such
  // as the destructor's, into no-ops.
  void release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::array<int, 2> release_{-1, -1};
  bool holds_ = false;
};

// Opens of a path as inotify reports them.
class OpenWatch {
 public:
  // IN_NONBLOCK makes a read of the empty queue fail instead of blocking, which is how opens()
  // finds its end.
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) throw std::runtime_error("no inotify");
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Drains the queue, so the result counts the opens since the previous call, not since the watch
  // began.
  int opens() const {
    // The buffer is read as inotify_event structures and therefore needs their alignment.
    alignas(inotify_event) std::array<char, 4096> events{};
    int count = 0;
    for (ssize_t got; (got = ::read(fd_, events.data(), events.size())) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        if ((event->mask & IN_OPEN) != 0) ++count;
        // Events vary in length: a name of len bytes may follow the fixed part, and the next event
        // starts after it.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

TEST_F(AbsentPorts, PortFlockedByAnotherProcessIsOpenedOnlyTheFirstTime) {
  LockingChild child{pty.slavePath()};
  ASSERT_TRUE(child.holds());
  // Created after the child's own open, which is therefore not counted.
  const OpenWatch watch{pty.slavePath()};
  LinuxSerialPort port{pty.slavePath()};
  // The first try may open the device to learn of the lock; the second and third must refuse
  // without touching it.
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(port.open()) << round;
  EXPECT_EQ(watch.opens(), 1) << "only the first try opens it";
  child.release();
  EXPECT_TRUE(port.open());
  // The earlier count emptied the queue, so this 1 is the successful open alone.
  EXPECT_EQ(watch.opens(), 1) << "opened again once the lock is gone";
}

// A child process that opens the device as another program would, without
// exclusive use or a lock, and holds it until released; it then tells
// whether its terminal's modes and modem lines are still as it left them.
class PlainHolder {
 public:
  explicit PlainHolder(const std::string& path) {
    std::array<int, 2> ready{};
    std::array<int, 2> verdict{};
    if (::pipe(ready.data()) != 0 || ::pipe(release_.data()) != 0 || ::pipe(verdict.data()) != 0) {
      throw std::runtime_error("no pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no fork");
    if (pid_ == 0) {
      // Nothing of the test's goes with it: not the master side of its pty.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != release_[0] && fd != verdict[1]) ::close(fd);
      }
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      termios before{};
      int lines = TIOCM_DTR | TIOCM_RTS;
      // Its lines down, where it has any.
      const bool hasLines = fd >= 0 && ::ioctl(fd, TIOCMBIC, &lines) == 0;
      const char held = fd >= 0 && ::tcgetattr(fd, &before) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char ignored = 0;
      while (::read(release_[0], &ignored, 1) > 0) {
      }
      termios after{};
      int status = 0;
      const bool same = ::tcgetattr(fd, &after) == 0 && std::memcmp(&before, &after, sizeof before) == 0 &&
                        (!hasLines || (::ioctl(fd, TIOCMGET, &status) == 0 && (status & (TIOCM_DTR | TIOCM_RTS)) == 0));
      const char answer = same ? 's' : 'c';
      if (::write(verdict[1], &answer, 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    ::close(verdict[1]);
    verdict_ = verdict[0];
    char held = 0;
    holds_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~PlainHolder() { release(); }
  PlainHolder(const PlainHolder&) = delete;
  PlainHolder& operator=(const PlainHolder&) = delete;

  bool holds() const { return holds_; }
  // Lets it go; whether its terminal stayed as it left it.
  bool release() {
    if (pid_ <= 0) return unchanged_;
    ::close(release_[1]);
    char answer = 0;
    unchanged_ = ::read(verdict_, &answer, 1) == 1 && answer == 's';
    ::close(verdict_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return unchanged_;
  }

 private:
  pid_t pid_ = -1;
  std::array<int, 2> release_{-1, -1};
  int verdict_ = -1;
  bool holds_ = false;
  bool unchanged_ = false;
};

// Root passes another program's exclusive use, and an open raises DTR and
// RTS: run as root, the port looks at every process first and opens no
// device another program has open.
TEST_F(AbsentPorts, PortOpenInAnotherProgramIsNotOpenedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "exclusive use stops every other user's open";
  PlainHolder holder{pty.slavePath()};
  ASSERT_TRUE(holder.holds());
  const OpenWatch watch{pty.slavePath()};
  LinuxSerialPort port{pty.slavePath()};
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(port.open()) << round;
  EXPECT_EQ(watch.opens(), 0) << "the port was opened under its holder";
  EXPECT_TRUE(holder.release()) << "the holder's terminal was changed";
  EXPECT_TRUE(port.open()) << "taken once the holder is gone";
}

// The same on a real UART, whose lines can be seen: only where this machine
// has one that carries no console.
TEST_F(AbsentPorts, UartOpenInAnotherProgramKeepsItsLinesUnderRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "exclusive use stops every other user's open";
  std::string consoles;
  { std::ifstream list("/proc/consoles"); consoles.assign(std::istreambuf_iterator<char>(list), {}); }
  std::string uart;
  for (int n = 0; n < 32 && uart.empty(); ++n) {
    const std::string name = "ttyS" + std::to_string(n);
    if (consoles.find(name + " ") != std::string::npos || !std::filesystem::exists("/dev/" + name)) continue;
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int kind = 0;
    if (type >> kind && kind != PORT_UNKNOWN) uart = "/dev/" + name;
  }
  if (uart.empty()) GTEST_SKIP() << "no UART here that carries no console";
  PlainHolder holder{uart};
  ASSERT_TRUE(holder.holds());
  LinuxSerialPort port{uart};
  EXPECT_FALSE(port.open());
  EXPECT_TRUE(holder.release()) << "DTR or RTS moved under the holder";
}

TEST_F(AbsentPorts, UartOfUnknownType) {
  // Only where this machine's first UART is missing.
  const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  serial_struct serial{};
  // True when the device opens, answers the query and reports an unknown type; a failure at any
  // step leads to the skip.
  const bool unknown = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN;
  if (fd >= 0) ::close(fd);
  if (!unknown) GTEST_SKIP() << "/dev/ttyS0 is not a UART of unknown type here";
  LinuxSerialPort port{"/dev/ttyS0"};
  EXPECT_FALSE(port.open());
}

// Counts the processor time of all threads in the process, so sleeping helpers add next to
// nothing.
double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The instrument behind a symbolic link in a folder of the test's own, as
// /dev/serial/by-id names a USB adapter; the link is missing at the start.
class LinuxAbsentDevice : public ::testing::Test {
 protected:
  LinuxAbsentDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xydist-absent-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string itself, so dir is taken from it
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
    link = dir / "usb-instrument";
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) throw std::runtime_error("no eventfd");
  }
  ~LinuxAbsentDevice() override {
    // The helper may still be using the link or wakeFd, so it is joined before either goes.
    if (helper.joinable()) helper.join();
    ::close(wakeFd);
    std::filesystem::remove_all(dir);
  }

  void plugIn() const { std::filesystem::create_symlink(pty.slavePath(), link); }
  void unplug() const { std::filesystem::remove(link); }
  void wake() const {
    const std::uint64_t one = 1;
    // An eventfd accepts nothing shorter than an 8-byte integer.
    if (::write(wakeFd, &one, sizeof one) != sizeof one) throw std::runtime_error("write to the eventfd failed");
  }
  // Polls with no timeout and does not read, so looking leaves the wake-up pending.
  bool wakePending() const {
    pollfd ready{.fd = wakeFd, .events = POLLIN, .revents = 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  // Opens link 1 on the port; the error it raises, or nothing.
  std::optional<std::uint16_t> errorOfOpen(LinuxSerialPort& port) {
    // A table of its own for each call, with a missing second port. ProgramEnd passes through to
    // the caller; a successful open is closed again before the table and its services go.
    LinuxSerialPort com2{"/nonexistent/serial"};
    FakeLinkServices services;
    LinkTable links{services, port, com2};
    services.attach(links);
    try {
      links.openLink("R", 1, stationSettings, 128, here);
    } catch (const RaisedError& error) {
      return error.number;
    }
    links.closeLinks();
    return std::nullopt;
  }

  PseudoTerminal pty;
  std::filesystem::path dir;
  std::filesystem::path link;
  int wakeFd = -1;
  BreakRequest breakRequest;
  std::thread helper;
};

TEST_F(LinuxAbsentDevice, LinkMadeAgainIsTakenBeforeTheNextTick) {
  LinuxSerialPort port{link.string()};
  // The second round shows that the watch can be set up afresh after stopWatching() and the link's
  // removal.
  for (int plug = 0; plug < 2; ++plug) {
    EXPECT_FALSE(port.open());
    // The watch starts before the link appears, so a change made between here and awaitDevice() is
    // not lost.
    port.watchDevice();
    plugIn();
    EXPECT_EQ(port.awaitDevice(), DeviceWait::changed) << plug;
    EXPECT_TRUE(port.open()) << plug;
    port.stopWatching();
    port.close();
    unplug();
  }
}

TEST_F(LinuxAbsentDevice, LinkIntoFoldersMadeWithItIsTaken) {
  // The whole by-id folder goes when the last adapter is unplugged.
  const auto byId = dir / "serial/by-id/usb-instrument";
  LinuxSerialPort port{byId.string()};
  EXPECT_FALSE(port.open());
  port.watchDevice();
  std::filesystem::create_directories(byId.parent_path());
  std::filesystem::create_symlink(pty.slavePath(), byId);
  int waits = 0;
  // A wait may end at a folder that exists while the rest of the path is still missing, so open()
  // is tried after each one. serial, by-id and the link are three steps, hence at most three
  // waits; the limit of 5 keeps a failure from looping for ever.
  while (!port.open() && waits < 5) {
    EXPECT_EQ(port.awaitDevice(), DeviceWait::changed);
    ++waits;
  }
  // When the loop ended with success, this opens a port that is already open, which gives true as
  // well.
  EXPECT_TRUE(port.open());
  EXPECT_LE(waits, 3);
}

TEST_F(LinuxAbsentDevice, LockReleasedIsTakenAtTheNextTick) {
  plugIn();
  const int held = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  LinuxSerialPort port{link.string()};
  EXPECT_FALSE(port.open());
  port.watchDevice();
  ::close(held);
  // Nothing on the path changed: the tick's look finds the port free.
  EXPECT_EQ(port.awaitDevice(), DeviceWait::tick);
  EXPECT_TRUE(port.open());
}

TEST_F(LinuxAbsentDevice, RequestsMadeBeforeTheWaitEndItAtOnce) {
  WakeUpPipe termination;
  LinuxSerialPort port{link.string(), {.terminationFd = termination.fds[0], .wakeFd = wakeFd, .breakRequest = &breakRequest}};
  port.watchDevice();
  // wakeFd is not written here, so awaitDevice() must check the request itself before sleeping.
  breakRequest.request();
  EXPECT_EQ(port.awaitDevice(), DeviceWait::breakRequested);
  termination.requestTermination();
  EXPECT_EQ(port.awaitDevice(), DeviceWait::terminated);
}

TEST_F(LinuxAbsentDevice, WakeUpWithoutARequestIsDrainedAndTheWaitGoesOn) {
  LinuxSerialPort port{link.string(), {.wakeFd = wakeFd, .breakRequest = &breakRequest}};
  port.watchDevice();
  wake();
  EXPECT_EQ(port.awaitDevice(), DeviceWait::tick);
  // A wake-up left unread would keep the descriptor readable and make every later wait return at
  // once.
  EXPECT_FALSE(wakePending());
}

TEST_F(LinuxAbsentDevice, MissingDeviceIsAbsentAfterAboutASecondAtLittleCost) {
  LinuxSerialPort port{link.string(), {.wakeFd = wakeFd, .breakRequest = &breakRequest}};
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = processCpuSeconds();
  EXPECT_EQ(errorOfOpen(port), 68);
  const double cpuSeconds = processCpuSeconds() - cpuStart;
  // Eighteen ticks of 55 ms, paced by the clock from the first.
  EXPECT_GE(secondsSince(start), 0.9);
  // Eighteen times 55 ms is 0.99 s, so the lower bound of 0.9 leaves a little slack, while 10 s
  // allows for a heavily loaded machine.
  EXPECT_LT(secondsSince(start), 10.0);
  // A spinning wait would burn the whole second.
  EXPECT_LT(cpuSeconds, 0.1);
}

TEST_F(LinuxAbsentDevice, DevicePluggedInWhileTheOpenWaitsIsTaken) {
  LinuxSerialPort port{link.string()};
  helper = std::thread([&] {
    // 200 ms is between the third and fourth tick of 55 ms, well inside the second that the open
    // keeps trying.
    std::this_thread::sleep_for(200ms);
    plugIn();
  });
  EXPECT_EQ(errorOfOpen(port), std::nullopt);
}

TEST_F(LinuxAbsentDevice, BreakKeyEndsTheWaitWith68) {
  LinuxSerialPort port{link.string(), {.wakeFd = wakeFd, .breakRequest = &breakRequest}};
  helper = std::thread([&] {
    std::this_thread::sleep_for(100ms);
    // The request must come before the wake-up: a port woken first could find nothing requested,
    // drain the descriptor and go on waiting.
    breakRequest.request();
    wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOfOpen(port), 68);
  // Well before the second that an absent device is otherwise given.
  EXPECT_LT(secondsSince(start), 0.9);
}

TEST_F(LinuxAbsentDevice, TerminationEndsTheWaitAndTheProgram) {
  WakeUpPipe termination;
  LinuxSerialPort port{link.string(), {.terminationFd = termination.fds[0]}};
  helper = std::thread([&] {
    std::this_thread::sleep_for(100ms);
    termination.requestTermination();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(errorOfOpen(port), ProgramEnd);
  EXPECT_LT(secondsSince(start), 0.9);
}

struct DecoderCase {
  const char* name;
  // Each string is the result of one read, so a case can split a marked sequence at any byte.
  std::vector<std::string> reads;
  bool parityChecked;
  std::vector<ReceivedCharacter> characters;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class MarkedInput : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(MarkedInput, DecodesToCharactersWithTheirErrors) {
  // One decoder serves all reads of a case, because a sequence cut off at the end of one is
  // completed by the next.
  ParmrkDecoder decoder;
  std::vector<ReceivedCharacter> characters;
  for (const std::string& bytes : GetParam().reads) {
    decoder.decode(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                   GetParam().parityChecked, characters);
  }
  EXPECT_EQ(characters, GetParam().characters);
}

ReceivedCharacter plain(std::uint8_t code) { return {.code = code}; }
const ReceivedCharacter breakReceived{.code = 0, .breakSignal = true};

using namespace std::string_literals;

// In the input, 0xff 0xff stands for a plain 0xff, 0xff 0 0 for a break, and 0xff 0 and a code for
// that code received with an error: parity if parity is checked, otherwise framing. So 0xff 0 'C'
// gives 'C' with one flag or the other. An 0xff before any other byte is kept as a character, and
// an unfinished sequence yields nothing yet. "\xff" and "A" are separate literals because A would
// be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, MarkedInput,
    ::testing::Values(
        DecoderCase{"Plain", {"AB\0"s}, false, {plain('A'), plain('B'), plain(0)}},
        DecoderCase{"DoubledMarkByte", {"\xff\xff" "A"}, false, {plain(0xff), plain('A')}},
        DecoderCase{"DoubledMarkByteSplit", {"A\xff", "\xff"}, false, {plain('A'), plain(0xff)}},
        DecoderCase{"Break", {"A\xff\0\0B"s}, false, {plain('A'), breakReceived, plain('B')}},
        DecoderCase{"BreakSplit", {"\xff", "\0"s, "\0"s}, false, {breakReceived}},
        DecoderCase{"FramingError", {"\xff\0C"s}, false, {{.code = 'C', .framingError = true}}},
        DecoderCase{"ParityError", {"\xff\0"s, "C"}, true, {{.code = 'C', .parityError = true}}},
        DecoderCase{"Marked255", {"\xff\0\xff"s}, false, {{.code = 0xff, .framingError = true}}},
        DecoderCase{"StrayMarkByte", {"\xff" "B"}, false, {plain(0xff), plain('B')}},
        DecoderCase{"UnfinishedMarkWaits", {"A\xff\0"s}, false, {plain('A')}}),
    [](const ::testing::TestParamInfo<DecoderCase>& param) { return param.param.name; });

}  // namespace
}  // namespace xydist::platform
