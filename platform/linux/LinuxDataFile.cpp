#include "platform/linux/LinuxDataFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/ShownText.h"
#include "platform/linux/Retried.h"

namespace xydist::platform {

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

std::string notRegular(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
}

// The first line of a file that is not a data file, as much of it as one
// line of a refusal shows.
constexpr std::size_t shownFirstLine = 120;

// Read too, for the file's beginning and its last byte. Opened without
// waiting: a FIFO or a device that slipped past the look before the open
// must not hold the start.
constexpr int openFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

LinuxDataFile::LinuxDataFile(std::string path, std::string header, DataFileSystem& system)
    : path_(std::move(path)), header_(std::move(header)), system_(system) {}

LinuxDataFile::~LinuxDataFile() { close(); }

bool LinuxDataFile::isAlso(const std::string& printerPath) const {
  struct stat data {};
  struct stat paper {};
  const bool dataThere = system_.stat(path_.c_str(), &data) == 0;
  if (system_.stat(printerPath.c_str(), &paper) == 0) {
    return dataThere && S_ISREG(data.st_mode) && S_ISREG(paper.st_mode) && data.st_dev == paper.st_dev &&
           data.st_ino == paper.st_ino;
  }
  // The printer makes its file at its first byte: one path would then be
  // both.
  // (Made absolute first: a relative path none of whose folders is named
  // stays relative.)
  const auto resolved = [](const std::string& path) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(path, error);
    if (!error) whole = std::filesystem::weakly_canonical(whole, error);
    return error ? std::filesystem::path() : whole;
  };
  const std::filesystem::path dataPath = resolved(path_);
  return !dataPath.empty() && dataPath == resolved(printerPath);
}

std::string LinuxDataFile::start() {
  std::string why = open().why;
  if (why.empty() && retried([&] { return system_.flock(fd_, LOCK_EX); }) != 0) {
    why = "cannot be locked: " + reasonOf(errno);
  }
  if (why.empty()) {
    const std::optional<std::string> foreign = foreignFirstLine();
    system_.flock(fd_, LOCK_UN);
    if (foreign) {
      why = "does not begin with the series data header (another program's file, or an older format); "
            "its first line: \"" + *foreign + "\"";
    }
  }
  if (why.empty()) {
    why = write({}, true);
    if (!why.empty()) why = "its header cannot be written: " + why;
  }
  if (!why.empty()) close();
  return why;
}

bool LinuxDataFile::append(std::string_view rows) { return appendRows(rows, false); }

void LinuxDataFile::appendAtEnd(std::string_view rows) { appendRows(rows, true); }

bool LinuxDataFile::appendRows(std::string_view rows, bool atEnd) {
  // A file renamed or removed since the last append is let go: the rows go
  // where the path names now.
  if (fd_ >= 0 && !stillNamesOpenFile()) {
    close();
    rotated_ = true;
  }
  if (fd_ < 0) {
    const bool opened = rotated_ && !atEnd ? reopenRotated() : open().why.empty();
    if (!opened) return false;
    rotated_ = false;
  }
  if (write(rows, !atEnd).empty()) return true;
  close();
  return false;
}

LinuxDataFile::Opened LinuxDataFile::open() {
  // Only a regular file can be appended to, truncated back and synced; a
  // FIFO or a device named by mistake is refused before an open that could
  // block or touch it.
  struct stat info {};
  if (system_.stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {0, notRegular(info)};
  bool created = false;
  int fd = retried([&] { return system_.open(path_.c_str(), openFlags, 0); });
  if (fd < 0 && errno == ENOENT) {
    fd = retried([&] { return system_.open(path_.c_str(), openFlags | O_CREAT | O_EXCL, 0666); });
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      // Made by another station meanwhile, or a symbolic link to a file
      // still to be made (which O_EXCL does not follow). Its folder synced
      // once more does no harm.
      fd = retried([&] { return system_.open(path_.c_str(), openFlags | O_CREAT, 0666); });
      created = fd >= 0;
    }
  }
  if (fd < 0) {
    const int error = errno;
    return {error, "cannot be opened: " + reasonOf(error)};
  }
  Opened opened;
  if (system_.fstat(fd, &info) != 0) {
    opened = {errno, "cannot be opened: " + reasonOf(errno)};
  } else if (!S_ISREG(info.st_mode)) {
    opened = {0, notRegular(info)};
  } else if (created) {
    // The new file's name is on disk too, not only its rows: in the folder
    // it was made in, where links lead.
    std::error_code unresolved;
    std::filesystem::path folder = std::filesystem::canonical(path_, unresolved).parent_path();
    if (unresolved) folder = std::filesystem::path(path_).parent_path();
    if (folder.empty()) folder = ".";
    const int folderFd =
        retried([&] { return system_.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (folderFd < 0 || retried([&] { return system_.fsync(folderFd); }) != 0) {
      opened = {errno, "its folder cannot be synced: " + reasonOf(errno)};
    }
    if (folderFd >= 0) system_.close(folderFd);
  }
  if (!opened.why.empty()) {
    system_.close(fd);
    return opened;
  }
  system_.setStatusFlags(fd, O_APPEND);  // blocking from here: a full disk is an error, never EAGAIN
  fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  endChecked_ = false;
  return {};
}

bool LinuxDataFile::reopenRotated() {
  const auto attempt = [this] {
    const Opened opened = open();
    if (opened.why.empty()) return fd_;
    errno = opened.error;  // 0 for a file that is not regular: not tried again
    return -1;
  };
  return system_.openRetrying(path_, attempt, reopenLimit, wakeUps_).fd >= 0;
}

bool LinuxDataFile::stillNamesOpenFile() {
  struct stat named {};
  return system_.stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

std::optional<std::string> LinuxDataFile::foreignFirstLine() {
  struct stat info {};
  if (system_.fstat(fd_, &info) != 0) return std::nullopt;
  std::array<char, 512> beginning{};
  const std::size_t wanted = std::min<std::size_t>(beginning.size(), static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = retried([&] { return system_.pread(fd_, beginning.data() + got, wanted - got, static_cast<off_t>(got)); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string_view text(beginning.data(), got);
  const std::string_view header = header_;
  // The whole header and its line end, or a beginning of it.
  if (text.size() <= header.size() ? header.starts_with(text) : text.starts_with(header)) return std::nullopt;
  const std::string_view line = text.substr(0, text.find('\n'));
  std::string shown = shownText(line.substr(0, shownFirstLine));
  if (line.size() > shownFirstLine) shown += "...";
  return shown;
}

std::string LinuxDataFile::missingBefore(off_t size) {
  if (size == 0) return header_;
  if (endChecked_) return {};
  const auto length = static_cast<std::size_t>(size);
  if (length < header_.size()) {
    std::string beginning(length, '\0');
    if (retried([&] { return system_.pread(fd_, beginning.data(), length, 0); }) == size &&
        std::string_view(header_).starts_with(beginning)) {
      return header_.substr(length);
    }
  }
  char last = '\n';
  if (retried([&] { return system_.pread(fd_, &last, 1, size - 1); }) == 1 && last != '\n') return "\n";
  return {};
}

std::string LinuxDataFile::write(std::string_view rows, bool sync) {
  if (retried([&] { return system_.flock(fd_, LOCK_EX); }) != 0) return reasonOf(errno);
  struct stat info {};
  if (system_.fstat(fd_, &info) != 0) {
    const std::string why = reasonOf(errno);
    system_.flock(fd_, LOCK_UN);
    return why;
  }
  // Under the lock nobody else appends: the size now is where these rows
  // begin, and what a failure truncates back to.
  const off_t before = info.st_size;
  std::string text = missingBefore(before);
  text.append(rows);

  int failure = 0;
  std::size_t written = 0;
  while (failure == 0 && written < text.size()) {
    const ssize_t n = system_.write(fd_, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      failure = ENOSPC;
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && sync && !text.empty() && retried([&] { return system_.fdatasync(fd_); }) != 0) {
    failure = errno;
  }
  if (failure != 0 && written > 0) {
    // No half row stays, nor a whole one the disk may not hold.
    retried([&] { return system_.ftruncate(fd_, before); });
  }
  system_.flock(fd_, LOCK_UN);
  if (failure != 0) return reasonOf(failure);
  endChecked_ = true;
  return {};
}

void LinuxDataFile::close() {
  if (fd_ >= 0) system_.close(fd_);
  fd_ = -1;
}

}  // namespace xydist::platform
