// xydist-minimal: the floor the station's point cycle is measured against.
// It does only what the cycle cannot do without: it prints the count prompt,
// takes one line from the terminal, opens the instrument's line once (raw,
// input discarded), and then for every 13 characters it reads appends one
// point line to the paper file and writes one line to the terminal, each in
// one write. No screen model, no checks, no link closed between points.
//
// With --items it does instead the least the station's own rules allow: each
// item of the point line and of the distance line is its own write, to the
// paper and then to the terminal, and the link is closed and opened again
// (locked, exclusive, raw, input discarded) after every point.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/ioctl.h>

#include <cmath>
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

int openLink(const char* path) {
  const int link = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link < 0) return -1;
  ::flock(link, LOCK_EX | LOCK_NB);
  ::ioctl(link, TIOCEXCL);
  termios mode{};
  ::tcgetattr(link, &mode);
  ::cfmakeraw(&mode);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(link, TCSANOW, &mode);
  ::tcflush(link, TCIFLUSH);
  return link;
}

void closeLink(int link) {
  ::tcflush(link, TCIFLUSH);
  ::ioctl(link, TIOCNXCL);
  ::close(link);
}

// The items of a line, each in its own write to the paper, then to the terminal.
bool writeItems(int paper, const char* const* paperItems, const char* const* screenItems) {
  for (const char* const* item = paperItems; *item != nullptr; ++item) {
    if (!writeAll(paper, *item, std::strlen(*item))) return false;
  }
  for (const char* const* item = screenItems; *item != nullptr; ++item) {
    if (!writeAll(STDOUT_FILENO, *item, std::strlen(*item))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool items = argc > 1 && std::strcmp(argv[1], "--items") == 0;
  const int paper = ::open(environmentOr("XYDIST_LPT1", "/dev/lp0"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (paper < 0) return 1;
  static const char prompt[] = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n";
  writeAll(paper, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, "? ", 2);
  char line[256];
  if (::read(STDIN_FILENO, line, sizeof line) <= 0) return 1;

  const char* linkPath = environmentOr("XYDIST_COM1", "/dev/ttyS0");
  int link = openLink(linkPath);
  if (link < 0) return 1;
  double lastX = 0;
  double lastY = 0;

  char record[13];
  for (long point = 1;; ++point) {
    for (std::size_t got = 0; got < sizeof record;) {
      const ssize_t n = ::read(link, record + got, sizeof record - got);
      if (n <= 0) return 1;
      got += static_cast<std::size_t>(n);
    }
    const double x = static_cast<double>(field(record + 1)) / 1000.0;
    const double y = static_cast<double>(field(record + 7)) / 1000.0;
    if (items) {
      char number[24];
      char xText[24];
      char yText[24];
      std::snprintf(number, sizeof number, " %ld ", point);
      std::snprintf(xText, sizeof xText, "%6.3f", x);
      std::snprintf(yText, sizeof yText, "%6.3f", y);
      const char* const pointLine[] = {"x(", number, ")=", xText, "      y(", number, ")=", yText, "\r\n", nullptr};
      if (!writeItems(paper, pointLine, pointLine)) return 1;
      if (point > 1) {
        char distance[24];
        std::snprintf(distance, sizeof distance, "%7.4f", std::hypot(x - lastX, y - lastY));
        const char* const printed[] = {"                                              distance : ", distance, "\r\n",
                                       nullptr};
        const char* const shown[] = {"                                               distance  : ", distance, "\r\n",
                                     nullptr};
        if (!writeItems(paper, printed, shown)) return 1;
      }
      lastX = x;
      lastY = y;
      closeLink(link);
      link = openLink(linkPath);
      if (link < 0) return 1;
      continue;
    }
    char text[96];
    const int size = std::snprintf(text, sizeof text, "x( %ld )=%6.3f      y( %ld )=%6.3f\r\n", point,
                                   x, point, y);
    if (!writeAll(paper, text, static_cast<std::size_t>(size))) return 1;
    if (!writeAll(STDOUT_FILENO, text, static_cast<std::size_t>(size))) return 1;
  }
}
