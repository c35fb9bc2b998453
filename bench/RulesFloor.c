/*
 * xydist-rules-floor: the least a point costs under the station's own rules,
 * the figure the station's processor time and system calls a point are
 * measured against. It uses none of the station's code.
 *
 * It prints the count prompt, takes one line from the terminal, and then for
 * every point:
 * - opens the instrument's line, locks it (flock and exclusive use), sets it
 *   raw and flushes its input;
 * - reads the 13 characters of a record, blocked in poll until they come;
 * - writes the point line (from the second point on the distance line too)
 *   in one write to the paper and one write to the terminal, then syncs the
 *   paper (fdatasync), as a paper file that survives a power cut must be;
 * - waits until the line is quiet, one poll for each character that comes,
 *   and closes the line (exclusive use given up, input flushed).
 *
 * Written once from that description and not changed since, so that a
 * figure measured against it means the same from one day to the next.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

/* Two character times at 300 baud with 11 bits a character, at least 40 ms. */
enum { quietMilliseconds = 74, recordLength = 13 };

static const char* environmentOr(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != NULL && *value != '\0' ? value : fallback;
}

static int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

static long field(const char* text) {
  char digits[7];
  memcpy(digits, text, 6);
  digits[6] = '\0';
  return strtol(digits, NULL, 10);
}

static int openLink(const char* path) {
  const int link = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (link < 0) return -1;
  if (flock(link, LOCK_EX | LOCK_NB) != 0 || ioctl(link, TIOCEXCL) != 0) {
    close(link);
    return -1;
  }
  struct termios mode;
  if (tcgetattr(link, &mode) != 0) {
    close(link);
    return -1;
  }
  cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(link, TCSANOW, &mode);
  tcflush(link, TCIFLUSH);
  return link;
}

static int readRecord(int link, char* record) {
  size_t got = 0;
  while (got < recordLength) {
    struct pollfd wait = {link, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0) return 0;
    const ssize_t n = read(link, record + got, recordLength - got);
    if (n == 0) return 0;
    if (n > 0) got += (size_t)n;
  }
  return 1;
}

/* Drops what arrives until no character has come for the quiet time. */
static void waitQuiet(int link) {
  for (;;) {
    struct pollfd wait = {link, POLLIN, 0};
    const int ready = poll(&wait, 1, quietMilliseconds);
    if (ready <= 0 || (wait.revents & (POLLHUP | POLLERR)) != 0) return;
    char dropped[64];
    if (read(link, dropped, sizeof dropped) <= 0) return;
  }
}

static void closeLink(int link) {
  ioctl(link, TIOCNXCL);
  tcflush(link, TCIFLUSH);
  close(link);
}

int main(void) {
  const int paper = open(environmentOr("XYDIST_LPT1", "/dev/lp0"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (paper < 0) return 1;
  static const char prompt[] = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n";
  writeAll(paper, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, prompt, sizeof prompt - 1);
  writeAll(STDOUT_FILENO, "? ", 2);
  char line[256];
  if (read(STDIN_FILENO, line, sizeof line) <= 0) return 1;

  const char* linkPath = environmentOr("XYDIST_COM1", "/dev/ttyS0");
  double lastX = 0;
  double lastY = 0;
  for (long point = 1;; ++point) {
    const int link = openLink(linkPath);
    if (link < 0) return 1;
    char record[recordLength];
    if (!readRecord(link, record)) return 1;
    const double x = (double)field(record + 1) / 1000.0;
    const double y = (double)field(record + 7) / 1000.0;

    char printed[192];
    char shown[192];
    int printedSize = snprintf(printed, sizeof printed, "x( %ld )=%6.3f      y( %ld )=%6.3f\r\n", point, x, point, y);
    int shownSize = printedSize;
    memcpy(shown, printed, (size_t)printedSize);
    if (point > 1) {
      const double distance = hypot(x - lastX, y - lastY);
      printedSize += snprintf(printed + printedSize, sizeof printed - (size_t)printedSize,
                              "                                              distance : %7.4f\r\n", distance);
      shownSize += snprintf(shown + shownSize, sizeof shown - (size_t)shownSize,
                            "                                               distance  : %7.4f\r\n", distance);
    }
    if (!writeAll(paper, printed, (size_t)printedSize)) return 1;
    if (!writeAll(STDOUT_FILENO, shown, (size_t)shownSize)) return 1;
    if (fdatasync(paper) != 0) return 1;
    lastX = x;
    lastY = y;

    waitQuiet(link);
    closeLink(link);
  }
}
