#include "platform/linux/LinuxDataFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace xydist::platform {

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

std::string notRegular(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
}

// Calls again while a signal handler interrupts the call.
template <typename Call>
auto retried(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

LinuxDataFile::LinuxDataFile(std::string path, std::string header)
    : path_(std::move(path)), header_(std::move(header)) {}

LinuxDataFile::~LinuxDataFile() { close(); }

std::string LinuxDataFile::start() {
  std::string why = open();
  if (why.empty()) {
    why = write({}, true);
    if (!why.empty()) why = "its header cannot be written: " + why;
  }
  if (!why.empty()) close();
  return why;
}

bool LinuxDataFile::append(std::string_view rows) { return appendRows(rows, true); }

void LinuxDataFile::appendAtEnd(std::string_view rows) { appendRows(rows, false); }

bool LinuxDataFile::appendRows(std::string_view rows, bool sync) {
  // A file renamed or removed since the last append is let go: the rows go
  // where the path names now.
  if (fd_ >= 0 && !stillNamesOpenFile()) close();
  if (fd_ < 0 && !open().empty()) return false;
  if (write(rows, sync).empty()) return true;
  close();
  return false;
}

std::string LinuxDataFile::open() {
  // Only a regular file can be appended to, truncated back and synced; a
  // FIFO or a device named by mistake is refused before an open that could
  // block or touch it.
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return notRegular(info);
  const int fd = retried([&] {
    return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (fd < 0) return "cannot be opened: " + reasonOf(errno);
  std::string why;
  if (::fstat(fd, &info) != 0) {
    why = "cannot be opened: " + reasonOf(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = notRegular(info);
  }
  if (!why.empty()) {
    ::close(fd);
    return why;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);  // blocking from here: a full disk is an error, never EAGAIN
  fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return {};
}

bool LinuxDataFile::stillNamesOpenFile() const {
  struct stat named {};
  return ::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

std::string LinuxDataFile::write(std::string_view rows, bool sync) {
  if (retried([&] { return ::flock(fd_, LOCK_EX); }) != 0) return reasonOf(errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const std::string why = reasonOf(errno);
    ::flock(fd_, LOCK_UN);
    return why;
  }
  // Under the lock nobody else appends: the size now is where these rows
  // begin, and what a failure truncates back to.
  const off_t before = info.st_size;
  std::string withHeader;
  std::string_view text = rows;
  if (before == 0) {
    withHeader.reserve(header_.size() + rows.size());
    withHeader.append(header_).append(rows);
    text = withHeader;
  }

  int failure = 0;
  std::size_t written = 0;
  while (failure == 0 && written < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      failure = ENOSPC;
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && sync && !text.empty() && retried([&] { return ::fdatasync(fd_); }) != 0) failure = errno;
  if (failure != 0 && written > 0) {
    // No half row stays, nor a whole one the disk may not hold.
    retried([&] { return ::ftruncate(fd_, before); });
  }
  ::flock(fd_, LOCK_UN);
  return failure == 0 ? std::string() : reasonOf(failure);
}

void LinuxDataFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace xydist::platform
