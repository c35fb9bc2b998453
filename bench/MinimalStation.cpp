// xydist-minimal: the floor the station's point cycle is measured against.
// It does only what the cycle cannot do without: it prints the count prompt,
// takes one line from the terminal, opens the instrument's line once (raw,
// input discarded), and then for every 13 characters it reads appends one
// point line to the paper file and writes one line to the terminal, each in
// one write. No screen model, no checks, no link closed between points.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long field(const char* text) {
  char digits[7];
  std::memcpy(digits, text, 6);
  digits[6] = '\0';
  return std::strtol(digits, nullptr, 10);
}

}  // namespace

int main() {
  const int paper = ::open(environmentOr("XYDIST_LPT1", "/dev/lp0"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (paper < 0) return 1;
  static const char prompt[] = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n";
  writeAll(paper, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, "? ", 2);
  char line[256];
  if (::read(STDIN_FILENO, line, sizeof line) <= 0) return 1;

  const int link = ::open(environmentOr("XYDIST_COM1", "/dev/ttyS0"), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link < 0) return 1;
  termios mode{};
  ::tcgetattr(link, &mode);
  ::cfmakeraw(&mode);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(link, TCSANOW, &mode);
  ::tcflush(link, TCIFLUSH);

  char record[13];
  for (long point = 1;; ++point) {
    for (std::size_t got = 0; got < sizeof record;) {
      const ssize_t n = ::read(link, record + got, sizeof record - got);
      if (n <= 0) return 1;
      got += static_cast<std::size_t>(n);
    }
    char text[96];
    const int size = std::snprintf(text, sizeof text, "x( %ld )=%6.3f      y( %ld )=%6.3f\r\n", point,
                                   static_cast<double>(field(record + 1)) / 1000.0, point,
                                   static_cast<double>(field(record + 7)) / 1000.0);
    if (!writeAll(paper, text, static_cast<std::size_t>(size))) return 1;
    if (!writeAll(STDOUT_FILENO, text, static_cast<std::size_t>(size))) return 1;
  }
}
