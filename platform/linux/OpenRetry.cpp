/*
 * Repeats a failing open until it succeeds, fails for good, is cut short or runs out of time. The
 * first try comes before any watch is set up, so an open that works at once costs no inotify
 * descriptor. After that each round tries, looks for a break and at the deadline, then blocks in
 * one poll on the folder watch and the caller's two descriptors.
 */
#include "platform/linux/OpenRetry.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace xydist::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds pause{250};

// Reads what waits on a non-blocking descriptor, so the next wait blocks.
void drain(int fd) {
  // Holds at least one event with the longest file name (16 + 255 + 1 bytes): inotify fails a read
  // whose buffer is too small for the next event.
  alignas(inotify_event) char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

class FolderWatch {
 public:
  explicit FolderWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The folder may be missing too: then the pause alone paces the tries.
    if (fd_ >= 0 &&
        ::inotify_add_watch(fd_, folderOf(path).c_str(), IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool mayOpenSoon(int error) { return error == EACCES || error == EPERM || error == ENOENT; }

RetriedOpen openRetrying(const std::string& path, const std::function<int()>& attempt, milliseconds limit,
                         const RetryWakeUps& wakeUps) {
  int fd = attempt();
  if (fd >= 0) return {fd, 0, false};
  // Saved at once, because setting up the watch makes system calls that may overwrite errno.
  int error = errno;
  if (!mayOpenSoon(error)) return {-1, error, false};
  const Clock::time_point deadline = Clock::now() + limit;
  const auto breakRequested = [&] { return wakeUps.breakRequest != nullptr && wakeUps.breakRequest->pending(); };
  // Watched before the next try, so that a change between that try and
  // the wait still wakes it.
  const FolderWatch watch(path);
  for (;;) {
    fd = attempt();
    if (fd >= 0) return {fd, 0, false};
    error = errno;
    if (!mayOpenSoon(error)) return {-1, error, false};
    if (breakRequested()) return {-1, error, true};
    // Rounded up: 0.4 ms left gives 1, where truncation would give 0 and end the tries before the
    // deadline.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {-1, error, false};
    // poll skips negative descriptors and clears their revents, so an absent watch or wake-up
    // needs no case of its own.
    pollfd waiting[3] = {
        {watch.fd(), POLLIN, 0}, {wakeUps.terminationFd, POLLIN, 0}, {wakeUps.wakeFd, POLLIN, 0}};
    // The pause caps the wait, so even an hour's limit fits poll's int.
    const int ready = ::poll(waiting, 3, static_cast<int>(std::min(left, pause).count()));
    if (ready < 0 && errno != EINTR) return {-1, error, false};
    if ((waiting[0].revents & POLLIN) != 0) drain(watch.fd());
    if ((waiting[2].revents & POLLIN) != 0) drain(wakeUps.wakeFd);
    if ((waiting[1].revents & POLLIN) != 0 || breakRequested()) return {-1, error, true};
  }
}

}  // namespace xydist::platform
