/*
 * Exercises the append file against a real disk: how it is made, when it gets its header, why it
 * refuses a path, what a failed write leaves behind and where rows go after a rotation. Each test
 * builds its file in a fresh temporary folder, drives it through start and append, and then reads
 * the path back separately to compare whole contents. Parameterised suites run one test body over
 * a table of cases. The umask, the file size limit and the signal action belong to the whole
 * process, so they are put back before a test goes on to its later steps.
 */
#include "platform/linux/LinuxDataFile.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestNames.h"

namespace xydist::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* header = "a,b\n";

// An empty file and one that cannot be opened both come back as empty text, so a test that must
// tell them apart has to check existence itself.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LinuxDataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xydist-data-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a modifiable
    // string and is copied to dir_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// A limit on the size of the files this process writes (a quota, a full
// disk), so a write stops short after `bytes` bytes of the file; SIGXFSZ is
// ignored, as the station ignores it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    // The default action of SIGXFSZ ends the process, which would kill the test run instead of
    // letting the write report its failure.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    // Only the soft limit is lowered. With the hard limit kept, the destructor can raise the soft
    // one again without privileges.
    const rlimit limited{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit is lifted before the signal gets its old action back, so no write can meet the limit
  // while the signal is fatal.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction savedAction_ {};
};

// The expected mode is 0666 with the umask's bits cleared: 022 gives 0644, and 077 gives 0600.
struct UmaskCase {
  mode_t umask;
  mode_t mode;
};
void PrintTo(const UmaskCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

class DataFileCreation : public LinuxDataFileTest, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(DataFileCreation, MakesTheFileWithItsHeaderAndTheModeLessTheUmask) {
  const fs::path path = dir_ / "series.csv";
  const mode_t before = ::umask(GetParam().umask);
  LinuxDataFile file(path.string(), header);
  // The result is kept rather than asserted at once, because a failing ASSERT returns from the
  // test and would leave the changed umask to the tests after it.
  const std::string why = file.start();
  ::umask(before);
  ASSERT_EQ(why, "");
  EXPECT_EQ(contents(path), header);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, DataFileCreation,
                         ::testing::Values(UmaskCase{022, 0644}, UmaskCase{0, 0666}, UmaskCase{077, 0600},
                                           UmaskCase{002, 0664}),
                         [](const auto& test) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and each must be unique. Umask 022 becomes "umask_022" and umask 0
                           // becomes "umask_00".
                           std::ostringstream name;
                           name << "umask_0" << std::oct << test.param.umask;
                           return name.str();
                         });

TEST_F(LinuxDataFileTest, AnEmptyFileGetsTheHeaderAndAFileWithRowsNone) {
  const fs::path empty = dir_ / "empty.csv";
  const fs::path rows = dir_ / "rows.csv";
  std::ofstream(empty).flush();
  std::ofstream(rows) << header << "1,2\n";
  LinuxDataFile emptyFile(empty.string(), header);
  LinuxDataFile rowsFile(rows.string(), header);
  ASSERT_EQ(emptyFile.start(), "");
  ASSERT_EQ(rowsFile.start(), "");
  EXPECT_EQ(contents(empty), header);
  EXPECT_EQ(contents(rows), "a,b\n1,2\n");
  ASSERT_TRUE(rowsFile.append("3,4\n5,6\n"));
  EXPECT_EQ(contents(rows), "a,b\n1,2\n3,4\n5,6\n");
}

struct RefusalCase {
  const char* label;
  // Gets the test's own folder, creates there whatever the case needs and returns the path to try.
  std::function<fs::path(const fs::path&)> make;
  const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class DataFileRefusal : public LinuxDataFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DataFileRefusal, SaysWhyTheFileCannotBeKept) {
  const fs::path path = GetParam().make(dir_);
  LinuxDataFile file(path.string(), header);
  EXPECT_EQ(file.start(), GetParam().reason);
  EXPECT_FALSE(file.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DataFileRefusal,
    ::testing::Values(
        RefusalCase{"a directory", [](const fs::path& dir) { return dir; }, "is a directory"},
        // A FIFO without a reader: an open for writing would wait for one.
        RefusalCase{"a FIFO",
                    [](const fs::path& dir) {
                      const fs::path fifo = dir / "fifo";
                      ::mkfifo(fifo.c_str(), 0600);
                      return fifo;
                    },
                    "is not a regular file"},
        RefusalCase{"a device", [](const fs::path&) { return fs::path("/dev/null"); }, "is not a regular file"},
        RefusalCase{"a missing folder", [](const fs::path& dir) { return dir / "no" / "series.csv"; },
                    "cannot be opened: No such file or directory"},
        RefusalCase{"below a file", [](const fs::path& dir) {
                      std::ofstream(dir / "plain") << "x";
                      return dir / "plain" / "series.csv";
                    },
                    "cannot be opened: Not a directory"}),
    printedCaseName<RefusalCase>);

TEST_F(LinuxDataFileTest, AHeaderTheDiskDoesNotTakeRefusesTheStartAndLeavesNothing) {
  const fs::path path = dir_ / "series.csv";
  std::string why;
  {
    // Two of the header's four bytes fit, so the write stops inside it and the file must be cut
    // back to nothing.
    FileSizeLimit limit(2);
    why = LinuxDataFile(path.string(), header).start();
  }
  EXPECT_EQ(why, std::string("its header cannot be written: ") + std::strerror(EFBIG));
  EXPECT_EQ(contents(path), "");
}

TEST_F(LinuxDataFileTest, AShortWriteLeavesNoPartOfItsRowsAndTheFileIsTakenAgainAfter) {
  const fs::path path = dir_ / "series.csv";
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  ASSERT_TRUE(file.append("1,2\n"));
  {
    // Room for one more byte and a half row: both appends stop short.
    FileSizeLimit limit(fs::file_size(path) + 5);
    // The file holds 8 bytes and the limit is 13, so only "33,44" of these 12 bytes fits.
    EXPECT_FALSE(file.append("33,44\n55,66\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(contents(path), "a,b\n1,2\n");
    // The failure before closed the file, so this append has to open it again before it stops
    // short in its turn.
    EXPECT_FALSE(file.append("77,88\n"));
    EXPECT_EQ(contents(path), "a,b\n1,2\n");
  }
  EXPECT_TRUE(file.append("9,9\n"));
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(contents(path), "a,b\n1,2\n9,9\n");
}

struct RotationCase {
  const char* label;
  std::function<void(const fs::path&)> rotate;
  const char* newFile;  // what the path holds after the next append
  const char* oldFile;  // what the file rotated away holds ("" when gone)
};
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.label; }

class DataFileRotation : public LinuxDataFileTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(DataFileRotation, TheNextRowsGoWhereThePathNamesNow) {
  const fs::path path = dir_ / "series.csv";
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  ASSERT_TRUE(file.append("1,1\n"));
  GetParam().rotate(path);
  ASSERT_TRUE(file.append("2,2\n"));
  EXPECT_EQ(contents(path), GetParam().newFile);
  const fs::path old = fs::path(path.string() + ".1");
  // An expected "" stands for no rotated file.
  EXPECT_EQ(fs::exists(old) ? contents(old) : "", GetParam().oldFile);
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, DataFileRotation,
    ::testing::Values(
        RotationCase{"renamed", [](const fs::path& p) { fs::rename(p, p.string() + ".1"); }, "a,b\n2,2\n",
                     "a,b\n1,1\n"},
        RotationCase{"removed", [](const fs::path& p) { fs::remove(p); }, "a,b\n2,2\n", ""},
        RotationCase{"renamed and a new file made",
                     [](const fs::path& p) {
                       fs::rename(p, p.string() + ".1");
                       std::ofstream(p).flush();
                     },
                     "a,b\n2,2\n", "a,b\n1,1\n"},
        RotationCase{"copied and truncated in place",
                     [](const fs::path& p) {
                       // The path still names the same inode here, so the check for a renamed file
                       // sees no change; the header comes back because the file is found empty
                       // under the lock.
                       fs::copy_file(p, p.string() + ".1");
                       fs::resize_file(p, 0);
                     },
                     "a,b\n2,2\n", "a,b\n1,1\n"}),
    printedCaseName<RotationCase>);

// Rows of several stations that start at once on one missing file: one
// header, every row whole.
TEST_F(LinuxDataFileTest, StationsAppendingAtOnceLeaveOneHeaderAndEveryRowWhole) {
  const fs::path path = dir_ / "shared.csv";
  constexpr int stations = 4;
  constexpr int appends = 300;
  // The stations wait at a gate (a pipe) and start together when it opens.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int station = 0; station < stations; ++station) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char none;
      // Nothing is ever written to the pipe. The read returns 0 once the last write end is closed,
      // which is why each child first closes its own copy.
      while (::read(gate[0], &none, 1) < 0 && errno == EINTR) {
      }
      // Made after the fork, so each station has its own open file description. An flock belongs
      // to that description, and stations sharing one would not keep each other out.
      LinuxDataFile file(path.string(), header);
      bool good = file.start().empty();
      for (int i = 0; good && i < appends; ++i) {
        // Two rows a write, long enough that a torn write would show.
        std::ostringstream rows;
        // Each station fills its long row with its own letter, so bytes of another station inside
        // it would show.
        rows << station << ',' << i << ',' << std::string(200, static_cast<char>('a' + station)) << '\n'
             << station << ',' << i << ",second\n";
        good = file.append(rows.str());
      }
      ::_exit(good ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Every child must have ended before the file is read, or rows could still be arriving.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::istringstream lines(contents(path));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line + "\n", header);
  // A station missing from the map starts at 0, the number of its first append.
  std::map<int, int> next;  // each station's rows in its own order
  // Tells which row of the pair is due: false for the long one, true for "second". Rows of other
  // stations may come between as far as this check goes.
  std::map<int, bool> second;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int station = -1;
    int i = -1;
    char comma = 0;
    std::string rest;
    fields >> station >> comma >> i >> comma;
    std::getline(fields, rest);
    // A repeated header would not slip through: "a,b" reads as station 0 but leaves i at -1, which
    // matches no expected number.
    ASSERT_TRUE(station >= 0 && station < stations) << line;
    if (!second[station]) {
      ASSERT_EQ(i, next[station]) << line;
      ASSERT_EQ(rest, std::string(200, static_cast<char>('a' + station))) << line;
    } else {
      ASSERT_EQ(i, next[station]) << line;
      ASSERT_EQ(rest, "second") << line;
      // Advances only after the second row, so a pair cut in half at the end of the file leaves
      // the count below 300.
      ++next[station];
    }
    second[station] = !second[station];
  }
  for (int station = 0; station < stations; ++station) EXPECT_EQ(next[station], appends) << station;
}

// A real full file system: a small tmpfs. The station's rows stop at a row
// boundary when the disk is full and go on once space is freed.
TEST_F(LinuxDataFileTest, AFullFileSystemLeavesWholeRowsAndTakesRowsAgainOnceFreed) {
  const fs::path mountPoint = dir_ / "small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); needs root";
  }
  // Unmounts on every way out of the test, before TearDown removes the folder. Declared ahead of
  // the data file, it is destroyed after it.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const fs::path path = mountPoint / "series.csv";
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  // Fill most of the disk with something else.
  {
    // The inner scope closes the filler, so its bytes are on the file system before the first row
    // is appended.
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    filler << std::string(48 * 1024, 'f');
  }
  const std::string row = std::string(97, 'r') + "\n";
  int written = 0;
  while (file.append(row)) {
    ++written;
    // At most 16 KB is left, room for 167 rows of 98 bytes, so reaching 1000 means the size limit
    // is not in force.
    ASSERT_LT(written, 1000) << "the disk never filled";
  }
  const std::string full = contents(path);
  // The size must be the header plus the accepted rows exactly; any remainder would be part of the
  // refused one.
  EXPECT_EQ(full.size(), std::string(header).size() + static_cast<std::size_t>(written) * row.size());
  EXPECT_EQ(full.back(), '\n');
  EXPECT_FALSE(file.append(row));
  EXPECT_EQ(contents(path), full);

  fs::remove(mountPoint / "filler");
  EXPECT_TRUE(file.append(row));
  EXPECT_EQ(contents(path), full + row);
}

}  // namespace
}  // namespace xydist::platform
