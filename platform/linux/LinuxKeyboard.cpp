#include "platform/linux/LinuxKeyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace xydist::platform {

namespace {

constexpr unsigned char escapeByte = 0x1b;
constexpr unsigned char deleteByte = 0x7f;
constexpr Key backspaceKey{8, 14};
// Longer parameter runs are kept only in part: such a key is unknown anyway.
constexpr std::size_t maxSequenceLength = 32;

// The sequences that terminals (xterm and its kin, the Linux console, rxvt)
// send for the keys a PC keyboard reports with these scan codes.
struct NamedKey {
  std::string_view sequence;
  unsigned char scan;
};

constexpr NamedKey namedKeys[] = {
    {"\x1b[A", 72},    {"\x1b[B", 80},    {"\x1b[C", 77},    {"\x1b[D", leftArrowScan},
    {"\x1b[H", 71},    {"\x1b[F", 79},    {"\x1bOA", 72},    {"\x1bOB", 80},
    {"\x1bOC", 77},    {"\x1bOD", leftArrowScan},            {"\x1bOH", 71},
    {"\x1bOF", 79},    {"\x1b[1~", 71},   {"\x1b[2~", 82},   {"\x1b[3~", 83},
    {"\x1b[4~", 79},   {"\x1b[5~", 73},   {"\x1b[6~", 81},   {"\x1b[7~", 71},
    {"\x1b[8~", 79},   {"\x1bOP", 59},    {"\x1bOQ", 60},    {"\x1bOR", 61},
    {"\x1bOS", 62},    {"\x1b[11~", 59},  {"\x1b[12~", 60},  {"\x1b[13~", 61},
    {"\x1b[14~", 62},  {"\x1b[15~", 63},  {"\x1b[17~", 64},  {"\x1b[18~", 65},
    {"\x1b[19~", 66},  {"\x1b[20~", 67},  {"\x1b[21~", 68},  {"\x1b[23~", 133},
    {"\x1b[24~", 134}, {"\x1b[[A", 59},   {"\x1b[[B", 60},   {"\x1b[[C", 61},
    {"\x1b[[D", 62},   {"\x1b[[E", 63},
};

// Scan code for an extended key the table does not name.
constexpr unsigned char unknownScan = 0;
// A NUL byte (Ctrl+@, Ctrl+Space) is the extended key with this scan code.
constexpr unsigned char nulScan = 3;

bool sequenceByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x7e; }

}  // namespace

LinuxKeyboard::LinuxKeyboard(int fd, const BreakRequest& breakRequest, SignalEvents& events, std::string leftArrow,
                             std::string backspace, std::chrono::milliseconds escapeWait)
    : fd_(fd),
      breakRequest_(breakRequest),
      events_(events),
      leftArrow_(std::move(leftArrow)),
      backspaceByte_(backspace.size() == 1 ? static_cast<unsigned char>(backspace[0]) : deleteByte),
      escapeWait_(escapeWait) {}

std::optional<Key> LinuxKeyboard::takeKey() {
  if (keys_.empty()) {
    readAvailable();
    completeIfDue();
  }
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

KeyWait LinuxKeyboard::waitForKey() {
  for (;;) {
    // A terminal that hung up ends the program as SIGHUP would. A
    // termination also sets the break request; it is the stronger of the two.
    if (events_.terminationRequested() || hungUp_) return KeyWait::terminationRequested;
    if (breakRequest_.pending()) return KeyWait::breakRequested;
    completeIfDue();
    if (!keys_.empty()) return KeyWait::keyWaiting;

    pollfd fds[2] = {{fd_, POLLIN, 0}, {events_.wakeFd(), POLLIN, 0}};
    if (poll(fds, 2, pollTimeout()) < 0) {
      if (errno == EINTR) continue;
      hungUp_ = true;
      continue;
    }
    if (fds[1].revents & POLLIN) events_.drainWake();
    if (fds[0].revents & POLLIN) {
      readOnce();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hungUp_ = true;
    }
  }
}

void LinuxKeyboard::typedAhead(std::string_view bytes) {
  for (const char byte : bytes) decode(static_cast<unsigned char>(byte));
  if (!pending_.empty()) pendingSince_ = Clock::now();
}

void LinuxKeyboard::discardKeys() {
  keys_.clear();
  pending_.clear();
  tcflush(fd_, TCIFLUSH);
}

void LinuxKeyboard::readAvailable() {
  pollfd terminal = {fd_, POLLIN, 0};
  if (poll(&terminal, 1, 0) <= 0) return;
  if (terminal.revents & POLLIN) {
    readOnce();
  } else if (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    hungUp_ = true;
  }
}

void LinuxKeyboard::readOnce() {
  unsigned char buffer[256];
  const ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    hungUp_ = true;
    return;
  }
  for (ssize_t i = 0; i < got; ++i) decode(buffer[i]);
  if (!pending_.empty()) pendingSince_ = Clock::now();
}

void LinuxKeyboard::decode(unsigned char byte) {
  if (pending_.empty()) {
    if (byte == escapeByte) {
      pending_.push_back(static_cast<char>(byte));
    } else if (byte == 0) {
      keys_.push_back({0, nulScan});
    } else if (byte == backspaceByte_) {
      keys_.push_back(backspaceKey);
    } else if (byte < 0x80) {
      keys_.push_back({byte, 0});
    } else if (byte >= 0xc2 && byte <= 0xf4) {
      utf8Length_ = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
      pending_.push_back(static_cast<char>(byte));
    } else {
      // Not the start of a UTF-8 character.
      keys_.push_back({0, unknownScan});
    }
    return;
  }

  if (static_cast<unsigned char>(pending_[0]) != escapeByte) {
    if ((byte & 0xc0) == 0x80) {
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == utf8Length_) {
        pending_.clear();
        keys_.push_back({0, unknownScan});
      }
      return;
    }
    abandonPending();
    decode(byte);
    return;
  }

  const std::size_t length = pending_.size();
  if (length == 1) {
    if (byte == '[' || byte == 'O') {
      pending_.push_back(static_cast<char>(byte));
    } else if (byte == escapeByte) {
      // Esc twice: the first is the Esc key, the second may begin a key.
      abandonPending();
      decode(byte);
    } else if (byte >= 0xc2 && byte <= 0xf4) {
      // Esc and a UTF-8 character: one Alt combination once the character
      // is complete.
      pending_.clear();
      decode(byte);
    } else {
      // Esc and any other byte within the pause: an Alt combination.
      pending_.push_back(static_cast<char>(byte));
      emitSequence();
    }
    return;
  }

  // The Linux console's ESC [ [ x: exactly one more byte.
  if (length == 3 && pending_[1] == '[' && pending_[2] == '[') {
    if (sequenceByte(byte)) {
      pending_.push_back(static_cast<char>(byte));
      emitSequence();
    } else {
      abandonPending();
      decode(byte);
    }
    return;
  }

  // SS3: parameter bytes (ESC O 2 P, a shifted function key), then one
  // final byte.
  if (pending_[1] == 'O') {
    if (byte >= 0x40 && byte <= 0x7e) {
      pending_.push_back(static_cast<char>(byte));
      emitSequence();
    } else if (byte >= 0x30 && byte <= 0x3f) {
      if (pending_.size() < maxSequenceLength) pending_.push_back(static_cast<char>(byte));
    } else {
      abandonPending();
      decode(byte);
    }
    return;
  }

  // CSI: parameter and intermediate bytes, then one final byte.
  if (length == 2 && byte == '[') {
    pending_.push_back(static_cast<char>(byte));
  } else if (byte >= 0x40 && byte <= 0x7e) {
    pending_.push_back(static_cast<char>(byte));
    emitSequence();
  } else if (byte >= 0x20 && byte <= 0x3f) {
    if (pending_.size() < maxSequenceLength) pending_.push_back(static_cast<char>(byte));
  } else {
    abandonPending();
    decode(byte);
  }
}

void LinuxKeyboard::emitSequence() {
  const std::string sequence = std::exchange(pending_, {});
  if (!leftArrow_.empty() && sequence == leftArrow_) {
    keys_.push_back({0, leftArrowScan});
    return;
  }
  for (const NamedKey& named : namedKeys) {
    if (sequence == named.sequence) {
      keys_.push_back({0, named.scan});
      return;
    }
  }
  keys_.push_back({0, unknownScan});
}

// Ends a key whose remaining bytes did not come: a lone Esc is the Esc key,
// anything longer one unknown extended key.
void LinuxKeyboard::abandonPending() {
  if (pending_.size() == 1 && static_cast<unsigned char>(pending_[0]) == escapeByte) {
    keys_.push_back({escapeByte, 1});
  } else {
    keys_.push_back({0, unknownScan});
  }
  pending_.clear();
}

void LinuxKeyboard::completeIfDue() {
  if (!pending_.empty() && Clock::now() - pendingSince_ >= escapeWait_) abandonPending();
}

int LinuxKeyboard::pollTimeout() const {
  if (pending_.empty()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(pendingSince_ + escapeWait_ - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace xydist::platform
