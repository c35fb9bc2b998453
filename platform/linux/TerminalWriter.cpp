#include "platform/linux/TerminalWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace xydist::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A write that takes what the terminal takes at once and never blocks,
// whatever the descriptor's own mode.
ssize_t writeAtOnce(int fd, std::string_view data) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (blocking) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int error = errno;
  if (blocking) ::fcntl(fd, F_SETFL, flags);
  errno = error;
  return n;
}

// Clears the flag however the write ends.
class WritingFlag {
 public:
  explicit WritingFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~WritingFlag() { flag_.store(false); }
  WritingFlag(const WritingFlag&) = delete;
  WritingFlag& operator=(const WritingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

TerminalWriter::Sent TerminalWriter::send(std::string_view data, bool atEnd) {
  const WritingFlag flag(writing_);
  output_.bytes += data.size();
  const Clock::time_point giveUp = Clock::now() + endWait;
  while (!data.empty()) {
    const bool requested = endRequested_ && endRequested_();
    const bool ending = atEnd || requested;
    const ssize_t n = ending ? writeAtOnce(fd_, data) : ::write(fd_, data.data(), data.size());
    ++output_.writes;
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;  // an end asked for is seen above
    if (!(n < 0 && errno == EAGAIN)) return Sent::gone;
    int left = -1;
    if (ending) {
      left = requested ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count());
      if (left <= 0) return Sent::dropped;
    }
    // Waits for the terminal, and for an end or a stop asked for meanwhile,
    // which the next round sees.
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {ending ? -1 : writeWake_, POLLIN, 0}};
    if (::poll(fds, 2, left) > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(writeWake_, &count, sizeof count);
    }
  }
  return Sent::all;
}

}  // namespace xydist::platform
