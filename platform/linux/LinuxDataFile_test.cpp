/*
 * Runs the data file against real files in a temporary directory and compares the bytes on disk
 * after each start and append. One group provokes failures through the system itself: a file size
 * limit, a small tmpfs, forked processes sharing or rotating a file. The other puts a wrapper
 * between the data file and the host calls that refuses a set number of opens or syncs and records
 * retries, so a ten-second wait costs no time. Cases that differ only in their input are tables,
 * each holding a label, a way to set up the files and the expected result.
 */
#include "platform/linux/LinuxDataFile.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestNames.h"

namespace xydist::platform {
namespace {

namespace fs = std::filesystem;

// Four bytes, the line end included. The sizes and limits in the tests below are counted from it.
constexpr const char* header = "a,b\n";

// Reads in binary so that line ends are compared as stored. A file that cannot be opened gives the
// empty text as well, so an empty result alone does not tell an empty file from a missing one.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a directory of its own, removed with its contents afterwards, so files left by
// one test cannot change what another finds.
class LinuxDataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xydist-data-XXXXXX").string();
    // mkdtemp replaces the six X in the string's own buffer, so the pattern holds the real name
    // from here on.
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
  // A write that begins below the limit is cut short at it, and the next one fails with EFBIG.
  // With SIGXFSZ at its default action the process would be killed instead of getting that error.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    // Only the soft limit is lowered. The hard limit stays, because a process without privileges
    // could not raise it again in the destructor.
    const rlimit limited{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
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

// The expected mode is 0666 with the umask's bits taken out: umask 022 gives 0644, umask 077 gives
// 0600.
struct UmaskCase {
  mode_t umask;
  mode_t mode;
};
// gtest finds this by overload and prints its text for a case; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const UmaskCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

class DataFileCreation : public LinuxDataFileTest, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(DataFileCreation, MakesTheFileWithItsHeaderAndTheModeLessTheUmask) {
  const fs::path path = dir_ / "series.csv";
  // The umask belongs to the whole process, so it is put back right after the start and before the
  // first assertion, which could leave the test early.
  const mode_t before = ::umask(GetParam().umask);
  LinuxDataFile file(path.string(), header);
  const std::string why = file.start();
  ::umask(before);
  ASSERT_EQ(why, "");
  EXPECT_EQ(contents(path), header);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // 07777 keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, DataFileCreation,
                         ::testing::Values(UmaskCase{022, 0644}, UmaskCase{0, 0666}, UmaskCase{077, 0600},
                                           UmaskCase{002, 0664}),
                         [](const auto& test) {
                           // gtest wants unique names of letters, digits and underscores. The
                           // octal digits serve: 022 becomes umask_022 and 0 becomes umask_00.
                           std::ostringstream name;
                           name << "umask_0" << std::oct << test.param.umask;
                           return name.str();
                         });

// The plain open finds nothing behind the link (ENOENT), and the exclusive one then fails with
// EEXIST because the link itself exists. Only the third open, with O_CREAT but without O_EXCL,
// follows the link and makes the target.
TEST_F(LinuxDataFileTest, ALinkToAFileStillToBeMadeMakesIt) {
  const fs::path target = dir_ / "target.csv";
  fs::create_symlink(target, dir_ / "link.csv");
  LinuxDataFile file((dir_ / "link.csv").string(), header);
  ASSERT_EQ(file.start(), "");
  EXPECT_EQ(contents(target), header);
}

TEST_F(LinuxDataFileTest, AnEmptyFileGetsTheHeaderAndAFileWithRowsNone) {
  const fs::path empty = dir_ / "empty.csv";
  const fs::path rows = dir_ / "rows.csv";
  // The flush is there for the syntax: a bare std::ofstream(empty); would be parsed as the
  // declaration of a variable called empty, and no file would be made.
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

// The make function receives the test's directory, puts there what the case needs and returns the
// path to start on. The reason is compared as a whole, so a change of wording in start shows up
// here.
struct RefusalCase {
  const char* label;
  std::function<fs::path(const fs::path&)> make;
  std::string reason;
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
                      // The refusal comes from the stat before the open, so the FIFO is not opened
                      // at all.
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
                      // The error is ENOTDIR, not ENOENT, so the open does not go on to its
                      // attempts at making the file.
                      return dir / "plain" / "series.csv";
                    },
                    "cannot be opened: Not a directory"},
        RefusalCase{"another program's file",
                    [](const fs::path& dir) {
                      std::ofstream(dir / "other.csv") << "name,value\nx,1\n";
                      return dir / "other.csv";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"name,value\""},
        // An older format: fewer columns, or more.
        RefusalCase{"a header of fewer columns",
                    [](const fs::path& dir) {
                      // These four bytes are as long as the header, so the test is whether the
                      // header starts with them. The second byte, a line end where the header has
                      // a comma, makes the file foreign.
                      std::ofstream(dir / "old.csv") << "a\n1\n";
                      return dir / "old.csv";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"a\""},
        RefusalCase{"a header of more columns",
                    [](const fs::path& dir) {
                      // Longer than the header, so the file must start with the whole of it. The
                      // fourth byte is a comma instead of the line end, which is why the header
                      // has to be compared with its line end included.
                      std::ofstream(dir / "new.csv") << "a,b,c\n";
                      return dir / "new.csv";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"a,b,c\""},
        RefusalCase{"the header with a carriage return",
                    [](const fs::path& dir) {
                      // The first line is cut at the line feed only, so the carriage return stays
                      // in it and appears in the message as \x0D.
                      std::ofstream(dir / "crlf.csv") << "a,b\r\n1,2\r\n";
                      return dir / "crlf.csv";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"a,b\\x0D\""},
        RefusalCase{"an empty first line",
                    [](const fs::path& dir) {
                      std::ofstream(dir / "blank.csv") << "\na,b\n";
                      return dir / "blank.csv";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"\""},
        RefusalCase{"a long line without a line end",
                    [](const fs::path& dir) {
                      // Only the first 512 bytes are read, and without a line end among them they
                      // all count as the line. 512 is more than 120, so 120 characters and the
                      // dots are shown.
                      std::ofstream(dir / "long.txt") << std::string(600, 'x');
                      return dir / "long.txt";
                    },
                    "does not begin with the series data header (another program's file, or an older format); "
                    "its first line: \"" + std::string(120, 'x') + "...\""}),
    printedCaseName<RefusalCase>);

// The last row deliberately lacks its line end. A start that went on to its write would add one,
// so unchanged contents show that the refusal comes before anything is written.
TEST_F(LinuxDataFileTest, AForeignFileIsLeftAsItWas) {
  const fs::path path = dir_ / "other.csv";
  std::ofstream(path) << "name,value\nx,1";
  EXPECT_NE(LinuxDataFile(path.string(), header).start(), "");
  EXPECT_EQ(contents(path), "name,value\nx,1");
}

// The found text is what lies on disk before the start; afterStart is the whole file once start
// has returned, before any new row.
struct CompletionCase {
  const char* label;
  const char* found;
  const char* afterStart;
};
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.label; }

class DataFileCompletion : public LinuxDataFileTest, public ::testing::WithParamInterface<CompletionCase> {};

// A power cut leaves a beginning of the header, or a row without its line
// end: the start completes the file, and the rows follow whole.
TEST_P(DataFileCompletion, TheStartCompletesWhatAPowerCutLeft) {
  // With "a" on disk the start appends the remaining ",b" and a line end; with "a,b" just the line
  // end. "a,b\n1,2" is longer than the header, so its last byte is looked at, and as that is a 2,
  // a line end is added. The whole file needs nothing, so nothing is written.
  const fs::path path = dir_ / "series.csv";
  std::ofstream(path, std::ios::binary) << GetParam().found;
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  EXPECT_EQ(contents(path), GetParam().afterStart);
  // The append adds its row and nothing else, which shows that the completion happened once, at
  // the start.
  ASSERT_TRUE(file.append("7,7\n"));
  EXPECT_EQ(contents(path), std::string(GetParam().afterStart) + "7,7\n");
}

INSTANTIATE_TEST_SUITE_P(Files, DataFileCompletion,
                         ::testing::Values(CompletionCase{"one byte of the header", "a", "a,b\n"},
                                           CompletionCase{"the header without its line end", "a,b", "a,b\n"},
                                           CompletionCase{"a row without its line end", "a,b\n1,2", "a,b\n1,2\n"},
                                           CompletionCase{"a whole file", "a,b\n1,2\n", "a,b\n1,2\n"}),
                         printedCaseName<CompletionCase>);

struct SameFileCase {
  const char* label;
  // Makes the data file's and the printer's paths, in this order.
  std::function<std::pair<fs::path, fs::path>(const fs::path&)> make;
  bool same;
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.label; }

class DataFileAndPaper : public LinuxDataFileTest, public ::testing::WithParamInterface<SameFileCase> {};

// Nothing is opened here: isAlso works on the two paths alone. When the paper exists, device and
// inode decide, and both must be regular files, so /dev/null given twice is not a match. When it
// does not exist, the resolved paths are compared.
TEST_P(DataFileAndPaper, AreOneFileWhenTheyShareTheInodeOrThePathToBeMade) {
  const auto [data, paper] = GetParam().make(dir_);
  EXPECT_EQ(LinuxDataFile(data.string(), header).isAlso(paper.string()), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DataFileAndPaper,
    ::testing::Values(
        SameFileCase{"one path, both missing", [](const fs::path& d) { return std::pair{d / "x", d / "x"}; }, true},
        SameFileCase{"one path, the file there",
                     [](const fs::path& d) {
                       std::ofstream(d / "x") << "";
                       return std::pair{d / "x", d / "x"};
                     },
                     true},
        SameFileCase{"a hard link",
                     [](const fs::path& d) {
                       std::ofstream(d / "x") << "";
                       // Two names for one inode: a comparison of the paths would miss this, the
                       // comparison of device and inode does not.
                       fs::create_hard_link(d / "x", d / "y");
                       return std::pair{d / "x", d / "y"};
                     },
                     true},
        SameFileCase{"a symbolic link to the data file",
                     [](const fs::path& d) {
                       std::ofstream(d / "x") << "";
                       // stat follows the link, so both paths report the inode of x.
                       fs::create_symlink(d / "x", d / "y");
                       return std::pair{d / "x", d / "y"};
                     },
                     true},
        SameFileCase{"a paper to be made through dot-dot",
                     [](const fs::path& d) {
                       // The folder must exist for its dot-dot to be resolved on disk. Both paths
                       // then come out as x directly in the test's directory, although x itself is
                       // still missing.
                       fs::create_directory(d / "sub");
                       return std::pair{d / "x", d / "sub" / ".." / "x"};
                     },
                     true},
        SameFileCase{"a paper to be made through a linked folder",
                     [](const fs::path& d) {
                       fs::create_directory(d / "real");
                       // Resolving the existing part of the path replaces link by real, so the two
                       // paths become equal before either file is made.
                       fs::create_directory_symlink(d / "real", d / "link");
                       return std::pair{d / "real" / "x", d / "link" / "x"};
                     },
                     true},
        SameFileCase{"two files", [](const fs::path& d) {
                       std::ofstream(d / "x") << "";
                       std::ofstream(d / "y") << "";
                       return std::pair{d / "x", d / "y"};
                     },
                     false},
        SameFileCase{"a paper to be made beside",
                     [](const fs::path& d) { return std::pair{d / "x", d / "y"}; }, false},
        SameFileCase{"a device for both", [](const fs::path&) { return std::pair{fs::path("/dev/null"), fs::path("/dev/null")}; },
                     false}),
    printedCaseName<SameFileCase>);

// The first write takes two of the header's four bytes and the second fails with EFBIG, so the
// file is truncated back to its size before, 0. The file itself stays, empty, and a later start
// could still give it its header.
TEST_F(LinuxDataFileTest, AHeaderTheDiskDoesNotTakeRefusesTheStartAndLeavesNothing) {
  const fs::path path = dir_ / "series.csv";
  std::string why;
  {
    FileSizeLimit limit(2);
    why = LinuxDataFile(path.string(), header).start();
  }
  EXPECT_EQ(why, std::string("its header cannot be written: ") + std::strerror(EFBIG));
  EXPECT_EQ(contents(path), "");
}

// After a failed append the descriptor is closed, and the next append opens the path again without
// a new start. The second failure therefore also runs through a fresh open and a fresh look at the
// file's end.
TEST_F(LinuxDataFileTest, AShortWriteLeavesNoPartOfItsRowsAndTheFileIsTakenAgainAfter) {
  const fs::path path = dir_ / "series.csv";
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  ASSERT_TRUE(file.append("1,2\n"));
  {
    // Room for one more byte and a half row: both appends stop short.
    FileSizeLimit limit(fs::file_size(path) + 5);
    // The file holds 8 bytes, so the limit is 13. Of these 12 bytes 5 are taken ("33,44"), the
    // next write fails, and the file goes back to 8.
    EXPECT_FALSE(file.append("33,44\n55,66\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(contents(path), "a,b\n1,2\n");
    EXPECT_FALSE(file.append("77,88\n"));
    EXPECT_EQ(contents(path), "a,b\n1,2\n");
  }
  EXPECT_TRUE(file.append("9,9\n"));
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(contents(path), "a,b\n1,2\n9,9\n");
}


// The real files, with the calls a test makes fail: a sync the disk
// refuses, opens of the data file that rotation's window denies. Its clock
// is its own: each pause moves it on and returns at once, so ten seconds of
// retries cost none.
class FaultyFiles final : public DataFileSystem {
 public:
  explicit FaultyFiles(fs::path dataPath) : dataPath_(std::move(dataPath)) {}

  int stat(const char* path, struct stat* node) override { return host_.stat(path, node); }
  int open(const char* path, int flags, mode_t mode) override {
    // Only the data file's path is refused; the open of its folder passes. Each refused open uses
    // up one count, and after the last one the real files answer again.
    if (path == dataPath_.string() && refusedOpens > 0) {
      --refusedOpens;
      errno = openError;
      return -1;
    }
    const int fd = host_.open(path, flags, mode);
    // Folders are recognised by O_DIRECTORY and their descriptors kept, so that fsync can tell a
    // folder's sync from another.
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) folders_.push_back(fd);
    return fd;
  }
  int fstat(int fd, struct stat* node) override { return host_.fstat(fd, node); }
  int setStatusFlags(int fd, int flags) override { return host_.setStatusFlags(fd, flags); }
  int flock(int fd, int operation) override { return host_.flock(fd, operation); }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return host_.pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override { return host_.write(fd, buffer, size); }
  int fdatasync(int fd) override {
    // Counted before the failure is decided, so refused syncs are included.
    ++dataSyncs;
    if (failedSyncs > 0) {
      --failedSyncs;
      errno = EIO;
      return -1;
    }
    return host_.fdatasync(fd);
  }
  int fsync(int fd) override {
    if (std::find(folders_.begin(), folders_.end(), fd) != folders_.end()) ++folderSyncs;
    return host_.fsync(fd);
  }
  int ftruncate(int fd, off_t size) override { return host_.ftruncate(fd, size); }
  int close(int fd) override {
    // The system gives a closed descriptor's number out again. Left in the list, it would make a
    // later file pass for a folder.
    folders_.erase(std::remove(folders_.begin(), folders_.end(), fd), folders_.end());
    return host_.close(fd);
  }
  // The retry's own waits are its test's (OpenRetry's); here each wait
  // passes at once, and the time limit is a number of tries.
  RetriedOpen openRetrying(const std::string& path, const std::function<int()>& attempt,
                           std::chrono::milliseconds limit, const RetryWakeUps& wakeUps) override {
    // What the data file passed is recorded, so a test can check the limit and the wake-ups
    // although nothing here waits on them.
    retries.push_back({path, limit, wakeUps.terminationFd, wakeUps.wakeFd});
    for (int tried = 1;; ++tried) {
      const int fd = attempt();
      if (fd >= 0) return {fd, 0, false};
      // Read at once, since errno holds only until another call changes it. The attempt leaves its
      // reason there.
      const int error = errno;
      // An error that rotation does not explain ends the loop at the first try; one that it does
      // explain ends it after triesWithinTheLimit tries, 100 unless a test changes it.
      if (!mayOpenSoon(error) || tried == triesWithinTheLimit) return {-1, error, false};
      // Stands for a termination or break request arriving after that many tries. The count starts
      // at 1, so the default 0 means no such request.
      if (endAfterTries == tried) return {-1, error, true};
    }
  }
  // Tests set refusedOpens and failedSyncs to the number of coming calls that shall fail; both
  // count down to 0 as they are used up.
  int refusedOpens = 0;
  int openError = EACCES;
  int failedSyncs = 0;
  int dataSyncs = 0;
  int folderSyncs = 0;
  int triesWithinTheLimit = 100;
  int endAfterTries = 0;
  struct Retry {
    std::string path;
    std::chrono::milliseconds limit;
    int terminationFd;
    int wakeFd;
  };
  std::vector<Retry> retries;

 private:
  DataFileSystem& host_ = DataFileSystem::host();
  fs::path dataPath_;
  std::vector<int> folders_;
};

// The faults are set through files_ while file_ works on the same object, so a test can change
// them between two appends.
class LinuxDataFileFaults : public LinuxDataFileTest {
 protected:
  void SetUp() override {
    // The base must run first: it makes the directory that path_ is built from.
    LinuxDataFileTest::SetUp();
    path_ = dir_ / "series.csv";
    files_.emplace(path_);
    file_.emplace(path_.string(), header, *files_);
  }

  fs::path path_;
  // Both are optional because their path is known only in SetUp. files_ stands before file_ so
  // that it is destroyed after it: the data file's destructor still closes its descriptor through
  // files_.
  std::optional<FaultyFiles> files_;
  std::optional<LinuxDataFile> file_;
};

// Rows the disk did not confirm are not stored: the append says so and
// leaves nothing of them, and the next append writes its own.
TEST_F(LinuxDataFileFaults, RowsWhoseSyncFailsAreNotStoredAndLeaveNothing) {
  ASSERT_EQ(file_->start(), "");
  ASSERT_TRUE(file_->append("1,1\n"));
  // The eight bytes are fully written before the sync fails, so this covers the truncation of
  // whole rows, not of a part of one.
  files_->failedSyncs = 1;
  EXPECT_FALSE(file_->append("2,2\n3,3\n"));
  EXPECT_EQ(contents(path_), "a,b\n1,1\n");
  EXPECT_TRUE(file_->append("4,4\n"));
  EXPECT_EQ(contents(path_), "a,b\n1,1\n4,4\n");
}

TEST_F(LinuxDataFileFaults, AHeaderWhoseSyncFailsRefusesTheStart) {
  files_->failedSyncs = 1;
  EXPECT_EQ(file_->start(), std::string("its header cannot be written: ") + std::strerror(EIO));
  EXPECT_EQ(contents(path_), "");
}

TEST_F(LinuxDataFileFaults, RowsAtTheEndAreNotSynced) {
  ASSERT_EQ(file_->start(), "");
  // The start has already synced the header, so the count is taken after it and compared, not
  // expected to be 0.
  const int syncs = files_->dataSyncs;
  file_->appendAtEnd("9,9\n");
  EXPECT_EQ(files_->dataSyncs, syncs);
  EXPECT_EQ(contents(path_), "a,b\n9,9\n");
}

TEST_F(LinuxDataFileFaults, TheFolderIsSyncedWhenTheStationMakesTheFile) {
  ASSERT_EQ(file_->start(), "");
  EXPECT_EQ(files_->folderSyncs, 1) << "made at the start";
  ASSERT_TRUE(file_->append("1,1\n"));
  fs::rename(path_, path_.string() + ".1");
  ASSERT_TRUE(file_->append("2,2\n"));
  EXPECT_EQ(files_->folderSyncs, 2) << "made again after a rotation";
  fs::rename(path_, path_.string() + ".2");
  // The path now names an empty file that the first plain open finds, so the data file did not
  // create it and leaves the folder alone.
  std::ofstream(path_).flush();
  ASSERT_TRUE(file_->append("3,3\n"));
  EXPECT_EQ(files_->folderSyncs, 2) << "made by the rotation, not the station";
  LinuxDataFile again(path_.string(), header, *files_);
  ASSERT_EQ(again.start(), "");
  EXPECT_EQ(files_->folderSyncs, 2) << "there at the start";
}

// refusals counts refused opens, not tries; stored tells whether the append is to succeed.
struct ReopenCase {
  const char* label;
  int error;
  int refusals;
  bool stored;
};
void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.label; }

class DataFileReopen : public LinuxDataFileFaults, public ::testing::WithParamInterface<ReopenCase> {};

// The file rotated away, and the new one not yet the station's: the reopen
// is tried again within 10 s when the system refuses it as rotation's
// window does, and the rows go to the new file once it opens.
TEST_P(DataFileReopen, AfterARotationIsTriedAgainForTheRefusalsOfRotation) {
  ASSERT_EQ(file_->start(), "");
  // The two numbers are mere markers: the wrapper records them and waits on neither.
  file_->reopenWakesOn({42, 43, nullptr});
  ASSERT_TRUE(file_->append("1,1\n"));
  fs::rename(path_, path_.string() + ".1");
  files_->openError = GetParam().error;
  files_->refusedOpens = GetParam().refusals;
  EXPECT_EQ(file_->append("2,2\n"), GetParam().stored);
  // A refused append must also leave no file behind under the path.
  EXPECT_EQ(fs::exists(path_) ? contents(path_) : "", GetParam().stored ? "a,b\n2,2\n" : "");
  ASSERT_EQ(files_->retries.size(), 1U);
  EXPECT_EQ(files_->retries[0].path, path_.string());
  EXPECT_EQ(files_->retries[0].limit, std::chrono::seconds(10));
  EXPECT_EQ(files_->retries[0].terminationFd, 42);
  EXPECT_EQ(files_->retries[0].wakeFd, 43);
}

// Permission denied costs one open a try, so 5 refusals mean success at the sixth try, and 101
// outlast the 100 tries. ENOENT costs two, so 4 refusals mean two failed tries and success at the
// third. EIO and EMFILE end after one try.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DataFileReopen,
    ::testing::Values(ReopenCase{"permission denied 5 times", EACCES, 5, true},
                      ReopenCase{"not permitted once", EPERM, 1, true},
                      // Each try without the file is an open and an open that makes it.
                      ReopenCase{"no such file twice", ENOENT, 4, true},
                      ReopenCase{"permission denied past the limit", EACCES, 101, false},
                      ReopenCase{"an I/O error", EIO, 1, false},
                      ReopenCase{"too many open files", EMFILE, 1, false}),
    printedCaseName<ReopenCase>);

TEST_F(LinuxDataFileFaults, AnEndOrABreakEndsTheReopensWait) {
  ASSERT_EQ(file_->start(), "");
  fs::rename(path_, path_.string() + ".1");
  files_->refusedOpens = 1000;
  files_->endAfterTries = 3;
  EXPECT_FALSE(file_->append("2,2\n"));
  // Three tries at one refused open each: 1000 less 3.
  EXPECT_EQ(files_->refusedOpens, 997);
}

// Only a rotation's reopen waits: the start, the end, and the reopen after
// a failed write are refused at once.
TEST_F(LinuxDataFileFaults, TheStartTheEndAndAReopenAfterAFailureDoNotWait) {
  files_->refusedOpens = 1;
  EXPECT_EQ(file_->start(), std::string("cannot be opened: ") + std::strerror(EACCES));
  ASSERT_EQ(file_->start(), "");
  files_->failedSyncs = 1;
  // The failed sync closes the file without marking it as rotated, which is what sends the next
  // append through a plain open.
  ASSERT_FALSE(file_->append("1,1\n"));
  files_->refusedOpens = 1;
  EXPECT_FALSE(file_->append("2,2\n"));
  EXPECT_TRUE(file_->append("3,3\n"));
  fs::rename(path_, path_.string() + ".1");
  files_->refusedOpens = 1;
  // A rotation did happen here, but appendAtEnd takes the plain open all the same. It is refused
  // once and the row is given up, so the path stays missing.
  file_->appendAtEnd("9,9\n");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(files_->retries.empty());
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
  // The data file still holds its descriptor during the rotation. That also keeps the old inode in
  // use, so a new file under the path cannot get the same number and be mistaken for the old one.
  GetParam().rotate(path);
  ASSERT_TRUE(file.append("2,2\n"));
  EXPECT_EQ(contents(path), GetParam().newFile);
  const fs::path old = fs::path(path.string() + ".1");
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
        RotationCase{"renamed and a new file made with a beginning of the header",
                     [](const fs::path& p) {
                       fs::rename(p, p.string() + ".1");
                       // The reopen looks at the file's end afresh, finds two bytes that begin the
                       // header, and writes the other two in front of the row.
                       std::ofstream(p) << "a,";
                     },
                     "a,b\n2,2\n", "a,b\n1,1\n"},
        RotationCase{"copied and truncated in place",
                     [](const fs::path& p) {
                       fs::copy_file(p, p.string() + ".1");
                       // The inode stays the same, so the file is not reopened. The size of 0
                       // alone brings the header back, and O_APPEND puts the row at the new end
                       // instead of at the old offset.
                       fs::resize_file(p, 0);
                     },
                     "a,b\n2,2\n", "a,b\n1,1\n"}),
    printedCaseName<RotationCase>);

// logrotate's plain `create` rule: the new file is made by root, mode 0600,
// and given to the station's user a moment later. The station's row of that
// moment waits for it and goes to the new file; none is lost.
TEST_F(LinuxDataFileTest, ARowInRotationsWindowWaitsForTheNewFileToBeTheStations) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file another user may not open yet";
  constexpr uid_t station = 65534;  // nobody
  constexpr gid_t group = 65534;
  // The child gives up root and must still be able to make the file in this directory.
  ASSERT_EQ(::chown(dir_.c_str(), station, group), 0);
  const fs::path path = dir_ / "series.csv";
  // Two pipes keep the order: over ready the child says that its first row is stored, over go the
  // parent says that the rotated file is in place.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    // The group goes first: once the user is no longer root, the process may not change it. The
    // exit codes tell the steps apart: 2 for the identity, 3 for the start or first row, 4 for the
    // pipes, 1 for the second row.
    if (::setgid(group) != 0 || ::setuid(station) != 0) ::_exit(2);
    LinuxDataFile file(path.string(), header);
    if (!file.start().empty() || !file.append("1,1\n")) ::_exit(3);
    if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
    ::_exit(file.append("2,2\n") ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  fs::rename(path, path.string() + ".1");
  // Root owns the new file with mode 0600, so the child's open gets EACCES, one of the refusals
  // that are tried again.
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::fchmod(made, 0600), 0);
  // Sent only once the new file exists. Earlier, the child could make the file itself, and the
  // exclusive open above would fail.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  // The rotator's own pace between making the file and giving it away.
  ::usleep(500000);
  // From here mode 0600 admits the station, so its next try opens the file, finds it empty and
  // writes header and row. The half second before lies well within the 10-second limit.
  ASSERT_EQ(::fchown(made, station, group), 0);
  ::close(made);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(contents(path.string() + ".1"), "a,b\n1,1\n");
  EXPECT_EQ(contents(path), "a,b\n2,2\n");
}

// Rows of several stations that start at once on one missing file: one
// header, every row whole.
TEST_F(LinuxDataFileTest, StationsAppendingAtOnceLeaveOneHeaderAndEveryRowWhole) {
  const fs::path path = dir_ / "shared.csv";
  constexpr int stations = 4;
  constexpr int appends = 300;
  // The stations wait at a gate (a pipe) and start together when it opens.
  int gate[2];
  // Nothing is written to the gate: it opens when its last write end is closed and each read
  // returns 0. That is why every child closes its own copy of the write end before it reads.
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int station = 0; station < stations; ++station) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char none;
      while (::read(gate[0], &none, 1) < 0 && errno == EINTR) {
      }
      // Made after the fork, so each station has an open file of its own. flock belongs to the
      // open file, and a descriptor inherited from the parent would share one lock among the
      // stations and exclude none of them.
      LinuxDataFile file(path.string(), header);
      bool good = file.start().empty();
      for (int i = 0; good && i < appends; ++i) {
        // Two rows a write, long enough that a torn write would show.
        std::ostringstream rows;
        // Each station fills its long row with its own letter, 0 with a and 3 with d, so bytes
        // from another station inside a row are noticed.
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
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::istringstream lines(contents(path));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line + "\n", header);
  // Rows of different stations may mix in any order. Both maps start a station at its defaults:
  // append 0, with the long row expected first.
  std::map<int, int> next;  // each station's rows in its own order
  std::map<int, bool> second;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int station = -1;
    // A line that does not parse, such as a second header, leaves this at -1, which matches no
    // expected number and fails the test.
    int i = -1;
    char comma = 0;
    std::string rest;
    fields >> station >> comma >> i >> comma;
    std::getline(fields, rest);
    ASSERT_TRUE(station >= 0 && station < stations) << line;
    if (!second[station]) {
      ASSERT_EQ(i, next[station]) << line;
      ASSERT_EQ(rest, std::string(200, static_cast<char>('a' + station))) << line;
    } else {
      ASSERT_EQ(i, next[station]) << line;
      ASSERT_EQ(rest, "second") << line;
      // The number moves on only after the second row, since both rows of one append carry the
      // same i.
      ++next[station];
    }
    second[station] = !second[station];
  }
  // The loop above checks order and shape; this finds rows missing at the end.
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
  // A struct so that the unmount also happens when an assertion leaves the test early. It must
  // come before TearDown, which could not remove a directory still mounted on. MNT_DETACH works
  // even while a file there is open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const fs::path path = mountPoint / "series.csv";
  LinuxDataFile file(path.string(), header);
  ASSERT_EQ(file.start(), "");
  // Fill most of the disk with something else.
  {
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    // 48 of the 64 KiB are taken, leaving at most 16 KiB for the series: no more than 167 rows of
    // 98 bytes, so the bound of 1000 below only stops a disk that does not fill.
    filler << std::string(48 * 1024, 'f');
  }
  const std::string row = std::string(97, 'r') + "\n";
  int written = 0;
  while (file.append(row)) {
    ++written;
    ASSERT_LT(written, 1000) << "the disk never filled";
  }
  const std::string full = contents(path);
  // The header and a whole number of rows: the append that failed has left no byte behind.
  EXPECT_EQ(full.size(), std::string(header).size() + static_cast<std::size_t>(written) * row.size());
  EXPECT_EQ(full.back(), '\n');
  // Tried again on the full disk, the row is refused again, and the reopened file keeps its
  // contents.
  EXPECT_FALSE(file.append(row));
  EXPECT_EQ(contents(path), full);

  fs::remove(mountPoint / "filler");
  // The same object goes on without a new start: the failed append closed the file, and this one
  // opens it again.
  EXPECT_TRUE(file.append(row));
  EXPECT_EQ(contents(path), full + row);
}

}  // namespace
}  // namespace xydist::platform
