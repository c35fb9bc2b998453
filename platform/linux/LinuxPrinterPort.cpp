#include "platform/linux/LinuxPrinterPort.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace xydist::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr PrinterStatus outOfPaper{PrinterStatus::outOfPaper};
constexpr PrinterStatus ioError{PrinterStatus::ioError};
constexpr PrinterStatus timeOut{PrinterStatus::timeOut};
constexpr PrinterStatus terminated{PrinterStatus::terminated};
constexpr std::uint8_t lineFeed = 10;

// A FIFO whose reader went away answers EPIPE; the program must live on.
void ignoreDefaultSigpipe() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

PrinterStatus statusOfOpenError(int error) {
  switch (error) {
    case ENOSPC:
      return outOfPaper;
    case ENOENT:  // nothing there to open
    case ENODEV:
    case ENXIO:
      return timeOut;
    default:
      return ioError;
  }
}

bool isDevicePath(const std::string& path) { return path.rfind("/dev/", 0) == 0; }

}  // namespace

LinuxPrinterPort::LinuxPrinterPort(std::string path, std::chrono::milliseconds timeout, int terminationFd, int wakeFd,
                                   const BreakRequest* breakRequest)
    : path_(std::move(path)),
      timeout_(timeout),
      terminationFd_(terminationFd),
      wakeFd_(wakeFd),
      breakRequest_(breakRequest) {
  ignoreDefaultSigpipe();
}

LinuxPrinterPort::~LinuxPrinterPort() { close(); }

PrinterStatus LinuxPrinterPort::sendByte(std::uint8_t byte) {
  const Handed handed = sendBytes(std::span{&byte, 1});
  return handed.taken == 1 ? PrinterStatus::accepted() : handed.status;
}

PrinterPort::Handed LinuxPrinterPort::sendBytes(std::span<const std::uint8_t> bytes) {
  // Each line's first byte may have to go to a file other than the last
  // line's, so a run is handed over up to each line end.
  Handed handed;
  while (handed.taken < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(handed.taken);
    const auto lineEnd = std::find(rest.begin(), rest.end(), lineFeed);
    const std::size_t length = lineEnd == rest.end() ? rest.size() : static_cast<std::size_t>(lineEnd - rest.begin()) + 1;
    const Handed part = sendLinePart(rest.first(length));
    handed.taken += part.taken;
    if (part.taken < length) {
      handed.status = part.status;
      break;
    }
  }
  return handed;
}

PrinterPort::Handed LinuxPrinterPort::sendLinePart(std::span<const std::uint8_t> bytes) {
  if (fd_ >= 0 && atLineStart_) {
    const PrinterStatus followed = followPath();
    if (followed.failed()) return {0, followed};
  }
  if (fd_ < 0) {
    const PrinterStatus opened = open();
    if (opened.failed()) return {0, opened};
  }
  const Handed handed = write(bytes);
  if (handed.taken < bytes.size()) {
    close();
  } else {
    atLineStart_ = bytes.back() == lineFeed;
  }
  return handed;
}

PrinterStatus LinuxPrinterPort::followPath() {
  if (!heldRegularFile_) return PrinterStatus::accepted();
  struct stat named {};
  if (::stat(path_.c_str(), &named) == 0 && named.st_dev == heldDevice_ && named.st_ino == heldInode_) {
    return PrinterStatus::accepted();
  }
  // Renamed, deleted or replaced: the file held is no longer the paper.
  close();
  return open();
}

PrinterStatus LinuxPrinterPort::open() {
  // A missing regular file is created; a missing device is a printer that is
  // not there, never a new file under /dev.
  int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    if (errno != ENOENT || isDevicePath(path_)) return statusOfOpenError(errno);
    flags |= O_CREAT;
  }
  int fd;
  do fd = ::open(path_.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return statusOfOpenError(errno);

  const bool known = ::fstat(fd, &info) == 0;
  // A parallel-port printer reports its faults instead of retrying for ever.
  if (known && S_ISCHR(info.st_mode) && major(info.st_rdev) == LP_MAJOR) ::ioctl(fd, LPABORT, 1);
  fd_ = fd;
  heldRegularFile_ = known && S_ISREG(info.st_mode);
  heldDevice_ = info.st_dev;
  heldInode_ = info.st_ino;
  atLineStart_ = false;
  return PrinterStatus::accepted();
}

PrinterPort::Handed LinuxPrinterPort::write(std::span<const std::uint8_t> bytes) {
  // The time limit is per byte: it starts again whenever a byte is taken.
  Clock::time_point deadline = Clock::now() + timeout_;
  bool pollSaidReady = false;
  std::size_t taken = 0;
  const auto failed = [&](PrinterStatus status) { return Handed{taken, status}; };
  while (taken < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + taken, bytes.size() - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      if (taken < bytes.size()) deadline = Clock::now() + timeout_;
      pollSaidReady = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed(errno == ENOSPC ? outOfPaper : ioError);

    if (breakRequested()) return failed(terminated);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return failed(timeOut);
    // The termination and wake-up descriptors are polled beside the printer
    // (poll passes over those the port was not given): an end or a break
    // asked for meanwhile ends the wait. A driver without a poll of its own
    // always says ready; it is asked again after a short pause, not at once.
    pollfd waiting[3] = {
        {pollSaidReady ? -1 : fd_, POLLOUT, 0}, {terminationFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(waiting, 3, static_cast<int>(pollSaidReady ? std::min<long long>(left, 20) : left));
    if (ready < 0 && errno != EINTR) return failed(ioError);
    if ((waiting[2].revents & POLLIN) != 0) drainWake();
    if ((waiting[1].revents & POLLIN) != 0 || breakRequested()) return failed(terminated);
    if (pollSaidReady) {
      pollSaidReady = false;
      continue;
    }
    if (ready == 0) return failed(timeOut);
    pollSaidReady = waiting[0].revents != 0;
  }
  return {taken, PrinterStatus::accepted()};
}

void LinuxPrinterPort::drainWake() const {
  // Non-blocking: another wait may have drained it already.
  std::uint64_t count = 0;
  while (::read(wakeFd_, &count, sizeof count) > 0) {
  }
}

void LinuxPrinterPort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  heldRegularFile_ = false;
}

}  // namespace xydist::platform
