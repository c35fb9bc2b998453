// xydist-instrument: a simulated coordinate instrument on a pseudo-terminal.
//
// It opens a pseudo-terminal, keeps its station side open in raw mode (so it
// survives the station opening and closing the link for every point), and
// names that side: on standard output, and as a symbolic link when --link
// is given. Then it reads standard input line by line; "X Y" sends the
// record of the point (X, Y), "raw TEXT" sends TEXT as it stands. The
// characters are paced at the chosen speed: 10 bits each plus a stop bit,
// as 8 data bits and 2 stop bits give.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "tools/InstrumentRecord.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
std::string linkPath;

void onStop(int) { stopRequested = 1; }

int usage() {
  std::fputs("usage: xydist-instrument [--link PATH] [--baud N]\n", stderr);
  return 2;
}

bool sendPaced(int master, const std::string& text, long baud) {
  const auto perCharacter = std::chrono::microseconds(11'000'000L / baud);
  for (const char c : text) {
    if (stopRequested) return false;
    for (;;) {
      const ssize_t n = write(master, &c, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      std::perror("xydist-instrument: write");
      return false;
    }
    std::this_thread::sleep_for(perCharacter);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long baud = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--link" && i + 1 < argc) {
      linkPath = argv[++i];
    } else if (argument == "--baud" && i + 1 < argc) {
      char* end = nullptr;
      baud = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || baud < 50 || baud > 4'000'000) return usage();
    } else if (argument == "--help") {
      std::puts("usage: xydist-instrument [--link PATH] [--baud N]\n"
                "Reads lines \"X Y\" (a point) or \"raw TEXT\" from standard input and sends\n"
                "the instrument's records on a pseudo-terminal.");
      return 0;
    } else {
      return usage();
    }
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("xydist-instrument: pseudo-terminal");
    return 1;
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    std::perror("xydist-instrument: ptsname");
    return 1;
  }
  const std::string stationSide = name;
  const int held = open(stationSide.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) {
    std::perror("xydist-instrument: open");
    return 1;
  }
  termios modes{};
  tcgetattr(held, &modes);
  cfmakeraw(&modes);
  tcsetattr(held, TCSANOW, &modes);

  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (!linkPath.empty()) {
    unlink(linkPath.c_str());
    if (symlink(stationSide.c_str(), linkPath.c_str()) != 0) {
      std::perror("xydist-instrument: symlink");
      return 1;
    }
  }
  std::cout << stationSide << std::endl;

  // The master keeps the station side's output from blocking: whatever the
  // station would send is read and dropped.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  int status = 0;
  std::string line;
  while (!stopRequested && std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto record = xydist::instrument::recordForLine(line);
    if (!record) {
      std::cerr << "xydist-instrument: not a point or raw line: " << line << '\n';
      continue;
    }
    if (!sendPaced(master, *record, baud)) {
      status = 1;
      break;
    }
  }
  // Let the last characters reach the station before the pseudo-terminal goes.
  tcdrain(master);
  if (!linkPath.empty()) unlink(linkPath.c_str());
  close(held);
  close(master);
  return status;
}
