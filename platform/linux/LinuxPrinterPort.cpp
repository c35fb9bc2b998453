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
#include <climits>

#include "platform/linux/OpenRetry.h"
#include "platform/linux/Retried.h"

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

class HostDiskSync final : public DiskSync {
 public:
  int syncData(int fd) override { return retried([fd] { return ::fdatasync(fd); }); }
  int syncFolder(int folderFd) override { return retried([folderFd] { return ::fsync(folderFd); }); }
};

// The folder a descriptor's file lies in, as the kernel names it (through
// any symbolic link the path went by); the path's own folder otherwise.
std::string folderOfOpenFile(int fd, const std::string& path) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return folderOf(n > 0 && target[0] == '/' ? std::string(target, static_cast<std::size_t>(n)) : path);
}

// While a full FIFO is awaited, how often its unread count is looked at:
// often enough that the limit runs from the reader's last progress within a
// twentieth of it.
std::chrono::milliseconds progressLook(std::chrono::milliseconds timeout) {
  return std::clamp(timeout / 20, std::chrono::milliseconds(20), std::chrono::milliseconds(500));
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

}  // namespace

DiskSync& DiskSync::host() {
  static HostDiskSync disk;
  return disk;
}

LinuxPrinterPort::LinuxPrinterPort(std::string path, std::chrono::milliseconds timeout, int terminationFd, int wakeFd,
                                   const BreakRequest* breakRequest, DiskSync& disk)
    : path_(std::move(path)),
      timeout_(timeout),
      terminationFd_(terminationFd),
      wakeFd_(wakeFd),
      breakRequest_(breakRequest),
      disk_(disk) {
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
  // Renamed, deleted or replaced: the file held is no longer the paper. Its
  // last lines are made safe before it is let go.
  const PrinterStatus synced = syncHeld();
  if (synced.failed()) return synced;
  close();
  return open(true);
}

PrinterStatus LinuxPrinterPort::sync() {
  if (fd_ < 0) return PrinterStatus::accepted();
  return syncHeld();
}

PrinterStatus LinuxPrinterPort::syncHeld() {
  if (!heldRegularFile_ || (!unsynced_ && !folderUnsynced_)) return PrinterStatus::accepted();
  if (unsynced_ && disk_.syncData(fd_) != 0) return failed(ioError, errno);
  unsynced_ = false;
  if (folderUnsynced_) {
    const int folder = ::open(folderOfOpenFile(fd_, path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = folder < 0 ? errno : disk_.syncFolder(folder) != 0 ? errno : 0;
    if (folder >= 0) ::close(folder);
    if (error != 0) return failed(ioError, error);
    folderUnsynced_ = false;
  }
  return PrinterStatus::accepted();
}

PrinterStatus LinuxPrinterPort::failed(PrinterStatus status, int error) {
  lastError_ = error;
  close();
  return status;
}

int LinuxPrinterPort::unreadCount() const {
  int unread = 0;
  return ::ioctl(fd_, FIONREAD, &unread) == 0 ? unread : -1;
}

PrinterStatus LinuxPrinterPort::open(bool afterRotation) {
  // A missing regular file is created; a missing device is a printer that is
  // not there, never a new file under /dev.
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool created = false;
  const auto attempt = [&] {
    int fd = retried([&] { return ::open(path_.c_str(), flags); });
    if (fd >= 0 || errno != ENOENT || isPrinterDevicePath(path_)) return fd;
    fd = retried([&] { return ::open(path_.c_str(), flags | O_CREAT, 0666); });
    created = fd >= 0;
    return fd;
  };
  int fd;
  if (afterRotation) {
    const RetriedOpen opened = openRetrying(path_, attempt, timeout_, {terminationFd_, wakeFd_, breakRequest_});
    if (opened.ended) return failed(terminated, opened.error);
    // Still refused when the rotation should long have been done.
    if (opened.fd < 0) return failed(mayOpenSoon(opened.error) ? ioError : statusOfOpenError(opened.error), opened.error);
    fd = opened.fd;
  } else {
    fd = attempt();
    if (fd < 0) return failed(statusOfOpenError(errno), errno);
  }

  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  // A parallel-port printer reports its faults instead of retrying for ever.
  if (known && S_ISCHR(info.st_mode) && major(info.st_rdev) == LP_MAJOR) ::ioctl(fd, LPABORT, 1);
  fd_ = fd;
  heldRegularFile_ = known && S_ISREG(info.st_mode);
  heldFifo_ = known && S_ISFIFO(info.st_mode);
  heldDevice_ = info.st_dev;
  heldInode_ = info.st_ino;
  unsynced_ = false;
  folderUnsynced_ = created && heldRegularFile_;
  atLineStart_ = false;
  return PrinterStatus::accepted();
}

PrinterPort::Handed LinuxPrinterPort::write(std::span<const std::uint8_t> bytes) {
  // The time limit is per byte: it starts again whenever a byte is taken,
  // and for a FIFO whenever its reader is seen to take any.
  Clock::time_point deadline = Clock::now() + timeout_;
  bool pollSaidReady = false;
  // A full FIFO's unread count when last looked at; notLooked before the
  // first look of a wait, -1 when the kernel does not tell it.
  constexpr int notLooked = -2;
  int unread = notLooked;
  std::size_t taken = 0;
  const auto fails = [&](PrinterStatus status, int error) {
    lastError_ = error;
    return Handed{taken, status};
  };
  while (taken < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + taken, bytes.size() - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      unsynced_ = heldRegularFile_;
      if (taken < bytes.size()) deadline = Clock::now() + timeout_;
      pollSaidReady = false;
      unread = notLooked;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fails(errno == ENOSPC ? outOfPaper : ioError, errno);
    if (heldFifo_ && unread == notLooked) unread = unreadCount();

    if (breakRequested()) return fails(terminated, 0);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fails(timeOut, 0);
    const bool looking = unread >= 0;
    auto wait = left;
    if (pollSaidReady) {
      wait = std::min(left, std::chrono::milliseconds(20));
    } else if (looking) {
      wait = std::min(left, progressLook(timeout_));
    }
    // The termination and wake-up descriptors are polled beside the printer
    // (poll passes over those the port was not given): an end or a break
    // asked for meanwhile ends the wait. A driver without a poll of its own
    // always says ready; it is asked again after a short pause, not at once.
    pollfd waiting[3] = {
        {pollSaidReady ? -1 : fd_, POLLOUT, 0}, {terminationFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(waiting, 3, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fails(ioError, errno);
    if ((waiting[2].revents & POLLIN) != 0) drainWake();
    if ((waiting[1].revents & POLLIN) != 0 || breakRequested()) return fails(terminated, 0);
    if (pollSaidReady) {
      pollSaidReady = false;
      continue;
    }
    if (ready == 0 && looking) {
      // No room yet; a reader that took anything meanwhile is still there.
      const int now = unreadCount();
      if (now >= 0 && now < unread) deadline = Clock::now() + timeout_;
      unread = now;
      continue;
    }
    if (ready == 0) return fails(timeOut, 0);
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
  heldFifo_ = false;
  unsynced_ = false;
  folderUnsynced_ = false;
}

}  // namespace xydist::platform
