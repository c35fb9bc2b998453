#include "platform/linux/LinuxPrinterPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LinuxPrinterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xydist-printer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (int fd : readers_) ::close(fd);
    fs::remove_all(dir_);
  }

  std::string makeFifo() {
    const std::string path = (dir_ / "fifo").string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  int openReader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    readers_.push_back(fd);
    return fd;
  }
  void closeReader(int fd) {
    ::close(fd);
    std::erase(readers_, fd);
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string errorFlags(PrinterStatus s) {
    std::string flags;
    if (s.has(PrinterStatus::outOfPaper)) flags += "paper ";
    if (s.has(PrinterStatus::ioError)) flags += "io ";
    if (s.has(PrinterStatus::timeOut)) flags += "timeout ";
    if (s.has(PrinterStatus::terminated)) flags += "terminated ";
    return flags;
  }

  fs::path dir_;
  std::vector<int> readers_;
};

TEST_F(LinuxPrinterPortTest, RegularFileIsCreatedAndAppendedTo) {
  const fs::path missing = dir_ / "new.prn";
  {
    LinuxPrinterPort port(missing.string());
    EXPECT_FALSE(fs::exists(missing));  // opened at the first byte only
    for (char c : std::string("ab\r\n")) EXPECT_EQ(errorFlags(port.sendByte(static_cast<std::uint8_t>(c))), "");
    EXPECT_EQ(contents(missing), "ab\r\n");  // each byte is out before the next
  }
  LinuxPrinterPort again(missing.string());
  EXPECT_EQ(errorFlags(again.sendByte('c')), "");
  EXPECT_EQ(contents(missing), "ab\r\nc");
}

struct OpenCase {
  const char* name;
  const char* path;  // relative to the test's directory unless absolute
  std::string flags;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.path; }

class PrinterPathTest : public LinuxPrinterPortTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PrinterPathTest, FirstByteGivesTheStatusOfWhatIsThere) {
  const OpenCase c = GetParam();
  const fs::path path = c.path[0] == '/' ? fs::path(c.path) : dir_ / c.path;
  if (std::string(c.name) == "directory") fs::create_directory(path);
  LinuxPrinterPort port(path.string(), 200ms);
  EXPECT_EQ(errorFlags(port.sendByte('x')), c.flags);
  EXPECT_EQ(port.isOpen(), c.flags.empty());
  // A failure closes the port; the next byte tries again and fails alike.
  EXPECT_EQ(errorFlags(port.sendByte('x')), c.flags);
  if (std::string(c.path).rfind("/dev/xydist", 0) == 0) {
    EXPECT_FALSE(fs::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PrinterPathTest,
                         ::testing::Values(OpenCase{"null", "/dev/null", ""}, OpenCase{"full", "/dev/full", "paper "},
                                           OpenCase{"missingDevice", "/dev/xydist-no-such-printer", "timeout "},
                                           OpenCase{"missingDirectory", "no-such-dir/file.prn", "timeout "},
                                           OpenCase{"directory", "adir", "io "}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinuxPrinterPortTest, FifoWithoutReaderTimesOutAndIsUsedOnceAReaderCame) {
  const std::string fifo = makeFifo();
  LinuxPrinterPort port(fifo, 200ms);
  EXPECT_EQ(errorFlags(port.sendByte('a')), "timeout ");
  const int reader = openReader(fifo);
  EXPECT_EQ(errorFlags(port.sendByte('b')), "");
  char got = 0;
  EXPECT_EQ(::read(reader, &got, 1), 1);
  EXPECT_EQ(got, 'b');
}

TEST_F(LinuxPrinterPortTest, FifoWhoseReaderWentAwayIsAnIoError) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  LinuxPrinterPort port(fifo, 200ms);
  EXPECT_EQ(errorFlags(port.sendByte('a')), "");
  closeReader(reader);
  // EPIPE, and the process is still here: SIGPIPE does not end it.
  EXPECT_EQ(errorFlags(port.sendByte('b')), "io ");
  EXPECT_FALSE(port.isOpen());
}

TEST_F(LinuxPrinterPortTest, FifoThatIsNeverReadTimesOutWhenFull) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  LinuxPrinterPort port(fifo, 200ms);
  int taken = 0;
  PrinterStatus status;
  while (!(status = port.sendByte('z')).failed() && taken <= capacity) ++taken;
  EXPECT_EQ(errorFlags(status), "timeout ");
  EXPECT_EQ(taken, capacity);
}

TEST_F(LinuxPrinterPortTest, TerminationRequestEndsTheWaitForAStalledPrinter) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  int termination[2];
  ASSERT_EQ(::pipe(termination), 0);
  // A time-out far beyond the test's patience: only the request can end it.
  LinuxPrinterPort port(fifo, std::chrono::hours(1), termination[0]);
  for (int i = 0; i < capacity; ++i) ASSERT_FALSE(port.sendByte('z').failed());
  ASSERT_EQ(::write(termination[1], "x", 1), 1);
  EXPECT_EQ(errorFlags(port.sendByte('z')), "terminated ");
  ::close(termination[0]);
  ::close(termination[1]);
}

// The break key (or SIGQUIT) while the printer is stalled: the wake-up
// descriptor announces it and the break request says what it was. A wake-up
// for anything else is drained and the wait goes on to its time-out.
struct StalledBreakCase {
  const char* name;
  bool breakRequested;
  bool woken;
  std::string flags;
};

class StalledPrinterWait : public LinuxPrinterPortTest, public ::testing::WithParamInterface<StalledBreakCase> {};

TEST_P(StalledPrinterWait, EndsOnABreakAndOnNothingElse) {
  const StalledBreakCase& c = GetParam();
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  BreakRequest breakRequest;
  LinuxPrinterPort port(fifo, 300ms, -1, wake, &breakRequest);
  for (int i = 0; i < capacity; ++i) ASSERT_FALSE(port.sendByte('z').failed());
  if (c.breakRequested) breakRequest.request();
  if (c.woken) {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  EXPECT_EQ(errorFlags(port.sendByte('z')), c.flags);
  if (!c.breakRequested) {
    // Drained, so the wait blocked again instead of spinning on it.
    std::uint64_t left = 0;
    EXPECT_LT(::read(wake, &left, sizeof left), 0) << "the wake-up is drained";
  }
  ::close(wake);
}

INSTANTIATE_TEST_SUITE_P(
    LinuxPrinterPort, StalledPrinterWait,
    ::testing::Values(StalledBreakCase{"breakKey", true, true, "terminated "},
                      StalledBreakCase{"breakSetBeforeTheWait", true, false, "terminated "},
                      StalledBreakCase{"wakeUpForSomethingElse", false, true, "timeout "}),
    [](const ::testing::TestParamInfo<StalledBreakCase>& param) { return param.param.name; });

// The write calls this thread has made so far, as the kernel counts them.
long writeCalls() {
  std::ifstream io("/proc/thread-self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("syscw:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(LinuxPrinterPortTest, RunOfBytesGoesToAFileInOneWrite) {
  const fs::path file = dir_ / "run.prn";
  LinuxPrinterPort port(file.string());
  ASSERT_FALSE(port.sendByte('a').failed());  // opens the file
  if (writeCalls() < 0) GTEST_SKIP() << "no write counts in /proc/thread-self/io";
  // A run of one byte against a run of a line: the same number of write
  // calls (a sanitizer's own writes, if any, come alike with both).
  long before = writeCalls();
  EXPECT_EQ(port.sendBytes(bytesOf("b")).taken, 1U);
  const long forOne = writeCalls() - before;
  const std::string line = "x( 1 )= 0.000      y( 1 )= 0.000";
  before = writeCalls();
  const PrinterPort::Handed handed = port.sendBytes(bytesOf(line));
  EXPECT_EQ(writeCalls() - before, forOne);
  EXPECT_GE(forOne, 1);
  EXPECT_EQ(handed.taken, line.size());
  EXPECT_EQ(errorFlags(handed.status), "");
  EXPECT_EQ(contents(file), "ab" + line);
}

TEST_F(LinuxPrinterPortTest, RunIntoAFullFifoTakesWhatFitsAndTheNextByteTimesOut) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  LinuxPrinterPort port(fifo, 200ms);
  const std::string run(static_cast<std::size_t>(capacity) + 100, 'z');
  const PrinterPort::Handed handed = port.sendBytes(bytesOf(run));
  EXPECT_EQ(handed.taken, static_cast<std::size_t>(capacity));
  EXPECT_EQ(errorFlags(handed.status), "timeout ");
  EXPECT_FALSE(port.isOpen());
  std::string got(run.size(), '\0');
  EXPECT_EQ(::read(reader, got.data(), got.size()), capacity);
}

// A slow printer that takes a few bytes at a time, each well within the
// limit, over far longer than the limit in all: the limit is for each byte,
// so the run goes out whole.
TEST_F(LinuxPrinterPortTest, TimeLimitStartsAgainWhenABiteIsTaken) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const std::size_t total = static_cast<std::size_t>(capacity) * 5;
  std::size_t received = 0;
  std::thread slowReader([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    std::vector<char> bite(static_cast<std::size_t>(capacity));
    while (received < total && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(300ms);
      pollfd in{reader, POLLIN, 0};
      if (::poll(&in, 1, 100) != 1) continue;
      const ssize_t n = ::read(reader, bite.data(), bite.size());
      if (n > 0) received += static_cast<std::size_t>(n);
      if (n == 0) break;  // the port closed: it gave up
    }
  });
  // A limit shortened to 1 s: five bites 300 ms apart take longer in all.
  LinuxPrinterPort port(fifo, 1s);
  const std::string run(total, 'z');
  const PrinterPort::Handed handed = port.sendBytes(bytesOf(run));
  slowReader.join();
  EXPECT_EQ(handed.taken, total);
  EXPECT_EQ(errorFlags(handed.status), "");
  EXPECT_EQ(received, total);
}

// What is done to the paper file between two lines, as an operator or
// logrotate does it.
struct RotationCase {
  const char* name;
  void (*rotate)(const fs::path& paper, const fs::path& rotated);
  std::string rotatedHolds;  // what the rotated file holds after; empty: there is none
};

class PaperRotation : public LinuxPrinterPortTest, public ::testing::WithParamInterface<RotationCase> {};

void printLine(LinuxPrinterPort& port, const std::string& text) {
  // As the printer channel hands a line over: the text, then its line end.
  ASSERT_EQ(port.sendBytes(bytesOf(text)).taken, text.size());
  ASSERT_EQ(port.sendBytes(bytesOf("\r\n")).taken, 2U);
}

TEST_P(PaperRotation, NextLineGoesWhereThePathNamesNow) {
  const fs::path paper = dir_ / "paper.txt";
  const fs::path rotated = dir_ / "paper.txt.1";
  LinuxPrinterPort port(paper.string());
  printLine(port, "x( 1 )= 1.000");
  printLine(port, "x( 2 )= 2.000");
  GetParam().rotate(paper, rotated);
  printLine(port, "x( 3 )= 3.000");
  printLine(port, "x( 4 )= 4.000");
  EXPECT_EQ(contents(paper), "x( 3 )= 3.000\r\nx( 4 )= 4.000\r\n");
  if (GetParam().rotatedHolds.empty()) {
    EXPECT_FALSE(fs::exists(rotated));
  } else {
    EXPECT_EQ(contents(rotated), GetParam().rotatedHolds);
  }
}

const std::string firstTwoLines = "x( 1 )= 1.000\r\nx( 2 )= 2.000\r\n";

INSTANTIATE_TEST_SUITE_P(
    LinuxPrinterPort, PaperRotation,
    ::testing::Values(
        RotationCase{"renamed", [](const fs::path& paper, const fs::path& rotated) { fs::rename(paper, rotated); },
                     firstTwoLines},
        RotationCase{"deleted", [](const fs::path& paper, const fs::path&) { fs::remove(paper); }, ""},
        // logrotate's create: renamed, and a new empty file in its place.
        RotationCase{"renamedAndCreated",
                     [](const fs::path& paper, const fs::path& rotated) {
                       fs::rename(paper, rotated);
                       std::ofstream created(paper);
                     },
                     firstTwoLines},
        // logrotate's copytruncate: the same file, emptied in place.
        RotationCase{"copiedAndTruncated",
                     [](const fs::path& paper, const fs::path& rotated) {
                       fs::copy_file(paper, rotated);
                       fs::resize_file(paper, 0);
                     },
                     firstTwoLines},
        // A symbolic link now naming another file.
        RotationCase{"linkTurned",
                     [](const fs::path& paper, const fs::path& rotated) {
                       fs::rename(paper, rotated);
                       fs::create_symlink(rotated.filename().string() + ".new", paper);
                     },
                     firstTwoLines}),
    [](const ::testing::TestParamInfo<RotationCase>& param) { return param.param.name; });

TEST_F(LinuxPrinterPortTest, FileRotatedInsideALineTakesTheLineWhole) {
  const fs::path paper = dir_ / "paper.txt";
  const fs::path rotated = dir_ / "paper.txt.1";
  LinuxPrinterPort port(paper.string());
  ASSERT_EQ(port.sendBytes(bytesOf("x( 1 )=")).taken, 7U);
  fs::rename(paper, rotated);
  // The rest of the line, its end and the next line's start in one run, as
  // a line's 80th byte followed at once by the next item would come.
  ASSERT_EQ(port.sendBytes(bytesOf(" 1.000\r\ny( 1 )")).taken, 14U);
  EXPECT_EQ(contents(rotated), "x( 1 )= 1.000\r\n");
  EXPECT_EQ(contents(paper), "y( 1 )");
}

// The opens of one name in a folder, as the kernel reports them.
class OpenCounter {
 public:
  OpenCounter(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenCounter() { ::close(fd_); }
  bool watching() const { return fd_ >= 0 && watch_ >= 0; }
  int opens() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int watch_ = -1;
  int opens_ = 0;
};

// Lines into a paper that stays where it is: opened once, whatever it is.
TEST_F(LinuxPrinterPortTest, PaperThatStaysIsOpenedOnce) {
  const fs::path file = dir_ / "paper.txt";
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const fs::path pty = fs::read_symlink("/proc/self/fd/" + std::to_string(slave));
  ::close(slave);  // the port opens it by its name
  for (const fs::path& path : {file, fs::path(fifo), pty}) {
    OpenCounter counter(path.parent_path(), path.filename().string());
    ASSERT_TRUE(counter.watching()) << path;
    {
      LinuxPrinterPort port(path.string(), 1s);
      for (int line = 0; line < 5; ++line) {
        printLine(port, "distance  :  5.000");
        counter.opens();  // read at each line: the kernel merges events that repeat unread
      }
    }
    EXPECT_EQ(counter.opens(), 1) << path;
  }
  std::string fromFifo(200, '\0');
  EXPECT_EQ(::read(reader, fromFifo.data(), fromFifo.size()), 5 * 20);
  ::close(master);
}

// A FIFO renamed away is still the printer's reader: no file is made in its
// place and the lines still reach the reader.
TEST_F(LinuxPrinterPortTest, RenamedFifoKeepsItsReader) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  LinuxPrinterPort port(fifo, 1s);
  printLine(port, "a");
  fs::rename(fifo, dir_ / "fifo.moved");
  printLine(port, "b");
  EXPECT_FALSE(fs::exists(fifo));
  std::string got(16, '\0');
  ASSERT_EQ(::read(reader, got.data(), got.size()), 6);
  EXPECT_EQ(got.substr(0, 6), "a\r\nb\r\n");
}

TEST_F(LinuxPrinterPortTest, RunThatFailsAtItsFirstByteTakesNothing) {
  LinuxPrinterPort port("/dev/full");
  const PrinterPort::Handed handed = port.sendBytes(bytesOf("abc"));
  EXPECT_EQ(handed.taken, 0U);
  EXPECT_EQ(errorFlags(handed.status), "paper ");
}


// ---------------------------------------------------------------------------
// A FIFO judged by its reader's progress.

// A reader that prints 30 characters a second: a full pipe frees room only a
// page at a time, so no write completes while it drains a page, far longer
// than the limit. Here the reader takes all but the page's last 100 bytes at
// once and those at its printing pace: 3.3 s with nothing written, against a
// limit of 1 s.
TEST_F(LinuxPrinterPortTest, FifoReaderPrintingSlowlyIsNoTimeOutThoughNoWriteCompletes) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_EQ(capacity, 4096);
  const std::string run(static_cast<std::size_t>(capacity) + 200, 'z');
  constexpr std::size_t slowTail = 100;
  std::size_t received = 0;
  std::thread printingReader([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    std::vector<char> bite(run.size());
    while (received < run.size() && std::chrono::steady_clock::now() < giveUp) {
      pollfd in{reader, POLLIN, 0};
      if (::poll(&in, 1, 100) != 1) continue;
      // The first page all but its tail at once, then a byte at a time.
      std::size_t want = 1;
      if (received == 0) want = static_cast<std::size_t>(capacity) - slowTail;
      if (received >= static_cast<std::size_t>(capacity)) want = run.size() - received;
      const ssize_t n = ::read(reader, bite.data(), want);
      if (n == 0) break;  // the port closed: it gave up
      if (n > 0) received += static_cast<std::size_t>(n);
      if (received < static_cast<std::size_t>(capacity)) std::this_thread::sleep_for(33ms);
    }
  });
  LinuxPrinterPort port(fifo, 1s);
  const PrinterPort::Handed handed = port.sendBytes(bytesOf(run));
  printingReader.join();
  EXPECT_EQ(errorFlags(handed.status), "");
  EXPECT_EQ(handed.taken, run.size());
  EXPECT_EQ(received, run.size());
}

// A reader that takes a large block and then prints it slowly takes nothing
// more for longer than the limit: a time-out, though its last take let
// writes complete.
TEST_F(LinuxPrinterPortTest, FifoReaderThatTakesABlockAndThenStallsTimesOut) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_EQ(capacity, 4096);
  std::thread blockReader([&] {
    pollfd in{reader, POLLIN, 0};
    // Waits until the pipe is full, then takes all of it once.
    int unread = 0;
    for (const auto giveUp = std::chrono::steady_clock::now() + 20s;
         unread < capacity && std::chrono::steady_clock::now() < giveUp;
         std::this_thread::sleep_for(10ms)) {
      if (::poll(&in, 1, 100) == 1) ::ioctl(reader, FIONREAD, &unread);
    }
    std::vector<char> block(static_cast<std::size_t>(capacity));
    EXPECT_EQ(::read(reader, block.data(), block.size()), capacity);
  });
  LinuxPrinterPort port(fifo, 500ms);
  const std::string run(static_cast<std::size_t>(capacity) * 3, 'z');
  const PrinterPort::Handed handed = port.sendBytes(bytesOf(run));
  blockReader.join();
  EXPECT_EQ(errorFlags(handed.status), "timeout ");
  EXPECT_EQ(handed.taken, static_cast<std::size_t>(capacity) * 2);
}

// ---------------------------------------------------------------------------
// The paper synced, seen through a disk that records and can fail.

class RecordingDisk final : public DiskSync {
 public:
  int syncData(int fd) override {
    struct stat info {};
    ::fstat(fd, &info);
    dataSyncs.push_back(info.st_size);
    if (failData) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  int syncFolder(int folderFd) override {
    struct stat info {};
    ::fstat(folderFd, &info);
    folderSyncs.push_back(info.st_ino);
    return 0;
  }

  std::vector<off_t> dataSyncs;  // the file's size at each sync
  std::vector<ino_t> folderSyncs;
  bool failData = false;
};

TEST_F(LinuxPrinterPortTest, PaperFileIsSyncedWhenAskedAfterNewBytesOnlyAndItsNewFolderOnce) {
  const fs::path paper = dir_ / "paper.txt";
  RecordingDisk disk;
  LinuxPrinterPort port(paper.string(), 1s, -1, -1, nullptr, disk);
  EXPECT_EQ(errorFlags(port.sync()), "");  // nothing printed yet
  printLine(port, "x( 1 )= 1.000");
  EXPECT_TRUE(disk.dataSyncs.empty()) << "a line alone is not synced";
  EXPECT_EQ(errorFlags(port.sync()), "");
  EXPECT_EQ(errorFlags(port.sync()), "");  // nothing new since
  printLine(port, "x( 2 )= 2.000");
  EXPECT_EQ(errorFlags(port.sync()), "");
  EXPECT_EQ(disk.dataSyncs, (std::vector<off_t>{15, 30}));
  struct stat folder {};
  ASSERT_EQ(::stat(dir_.c_str(), &folder), 0);
  EXPECT_EQ(disk.folderSyncs, (std::vector<ino_t>{folder.st_ino})) << "the folder that got the new file, once";

  // A paper that was there already: its folder has nothing new.
  RecordingDisk again;
  LinuxPrinterPort existing(paper.string(), 1s, -1, -1, nullptr, again);
  printLine(existing, "x( 3 )= 3.000");
  EXPECT_EQ(errorFlags(existing.sync()), "");
  EXPECT_EQ(again.dataSyncs, (std::vector<off_t>{45}));
  EXPECT_TRUE(again.folderSyncs.empty());
}

TEST_F(LinuxPrinterPortTest, DevicesAndFifosAreNotSynced) {
  const std::string fifo = makeFifo();
  const int reader = openReader(fifo);
  for (const std::string& path : {std::string("/dev/null"), fifo}) {
    RecordingDisk disk;
    LinuxPrinterPort port(path, 1s, -1, -1, nullptr, disk);
    printLine(port, "distance  :  5.000");
    EXPECT_EQ(errorFlags(port.sync()), "") << path;
    EXPECT_TRUE(disk.dataSyncs.empty()) << path;
    EXPECT_TRUE(disk.folderSyncs.empty()) << path;
  }
  std::string got(64, '\0');
  EXPECT_EQ(::read(reader, got.data(), got.size()), 20);
}

TEST_F(LinuxPrinterPortTest, FailedSyncIsAnIoErrorWithItsCauseAndTheNextByteOpensAgain) {
  const fs::path paper = dir_ / "paper.txt";
  RecordingDisk disk;
  LinuxPrinterPort port(paper.string(), 1s, -1, -1, nullptr, disk);
  printLine(port, "x( 1 )= 1.000");
  disk.failData = true;
  EXPECT_EQ(errorFlags(port.sync()), "io ");
  EXPECT_EQ(port.systemError(), EIO);
  EXPECT_FALSE(port.isOpen());
  disk.failData = false;
  printLine(port, " 57            20 ");
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(errorFlags(port.sync()), "");
  EXPECT_EQ(contents(paper), "x( 1 )= 1.000\r\n 57            20 \r\n");
}

// The file let go at a rotation is synced before the next line goes to the
// new one, so the old file's last lines are safe too.
TEST_F(LinuxPrinterPortTest, RotatedFileIsSyncedBeforeItIsLetGo) {
  const fs::path paper = dir_ / "paper.txt";
  RecordingDisk disk;
  LinuxPrinterPort port(paper.string(), 1s, -1, -1, nullptr, disk);
  printLine(port, "x( 2 )= 2.000");
  fs::rename(paper, dir_ / "paper.txt.1");
  printLine(port, std::string(46, ' ') + "distance :  1.0000");
  EXPECT_EQ(disk.dataSyncs, (std::vector<off_t>{15}));
  EXPECT_EQ(errorFlags(port.sync()), "");
  EXPECT_EQ(disk.dataSyncs, (std::vector<off_t>{15, 66}));
}

// ---------------------------------------------------------------------------
// The reopen after a rotation tried again while the new file is not yet the
// station's: logrotate's create makes it as root with mode 0600, then gives
// it its owner. Run as an unprivileged user in a child, since root opens any
// file; so only where the test runs as root.

class PaperRotatedByRoot : public LinuxPrinterPortTest {
 protected:
  static constexpr uid_t stationUser = 65534;  // nobody
  static constexpr gid_t stationGroup = 65534;

  // Runs the station's side in a child as the station's user: a line, then
  // (once told that the file was rotated) two more lines. The child's exit
  // status: 0 when both were taken, else 10 + the errno of the failure.
  struct Child {
    pid_t pid = -1;
    int toParent = -1;
    int fromParent = -1;
  };

  Child startStation(const fs::path& paper, std::chrono::milliseconds limit) {
    int up[2];
    int down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      if (::setgid(stationGroup) != 0 || ::setuid(stationUser) != 0) ::_exit(2);
      LinuxPrinterPort port(paper.string(), limit);
      const auto line = [&](const std::string& text) {
        const std::string bytes = text + "\r\n";
        return port.sendBytes(bytesOf(bytes)).taken == bytes.size();
      };
      if (!line("x( 1 )= 1.000")) ::_exit(3);
      char go = 0;
      if (::write(up[1], "r", 1) != 1 || ::read(down[0], &go, 1) != 1) ::_exit(4);
      if (!line("x( 2 )= 2.000") || !line("x( 3 )= 3.000")) ::_exit(10 + port.systemError());
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    return {pid, up[0], down[1]};
  }

  static int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: root opens any file, so the station runs as another user";
    LinuxPrinterPortTest::SetUp();
    ASSERT_EQ(::chown(dir_.c_str(), stationUser, stationGroup), 0);
  }

  // logrotate's create: the paper renamed, a new one made as root, 0600.
  void rotateAsRoot(const fs::path& paper) {
    fs::rename(paper, dir_ / "paper.txt.1");
    const int fd = ::open(paper.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    newPaper_ = fd;
  }

  int newPaper_ = -1;
};

TEST_F(PaperRotatedByRoot, FileGivenToTheStationHalfASecondLaterLosesNoLine) {
  const fs::path paper = dir_ / "paper.txt";
  const Child child = startStation(paper, 10s);
  char rotate = 0;
  ASSERT_EQ(::read(child.toParent, &rotate, 1), 1);
  rotateAsRoot(paper);
  ASSERT_EQ(::write(child.fromParent, "g", 1), 1);
  std::this_thread::sleep_for(500ms);  // the rotator's own pace between its create and its chown
  ASSERT_EQ(::fchown(newPaper_, stationUser, stationGroup), 0);
  ::close(newPaper_);
  EXPECT_EQ(exitStatus(child.pid), 0);
  EXPECT_EQ(contents(dir_ / "paper.txt.1"), "x( 1 )= 1.000\r\n");
  EXPECT_EQ(contents(paper), "x( 2 )= 2.000\r\nx( 3 )= 3.000\r\n");
  ::close(child.toParent);
  ::close(child.fromParent);
}

TEST_F(PaperRotatedByRoot, FileNeverGivenIsAnIoErrorNamingPermissionDenied) {
  const fs::path paper = dir_ / "paper.txt";
  const Child child = startStation(paper, 1s);
  char rotate = 0;
  ASSERT_EQ(::read(child.toParent, &rotate, 1), 1);
  rotateAsRoot(paper);
  ASSERT_EQ(::write(child.fromParent, "g", 1), 1);
  EXPECT_EQ(exitStatus(child.pid), 10 + EACCES);
  EXPECT_EQ(contents(paper), "");
  ::close(newPaper_);
  ::close(child.toParent);
  ::close(child.fromParent);
}
}  // namespace
}  // namespace xydist::platform
