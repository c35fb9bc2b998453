// xydist: the measuring station on a Linux terminal.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/LinuxDeviceFacts.h"
#include "platform/linux/LinuxKeyboard.h"
#include "platform/linux/LinuxPrinterPort.h"
#include "platform/linux/LinuxSerialPort.h"
#include "platform/linux/SignalEvents.h"
#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"
#include "series/SeriesDriver.h"
#include "platform/BreakRequest.h"
#include "services/StationServices.h"

namespace {

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// A start that is refused changes nothing and says why on one line.
int refuse(const std::string& why) {
  std::fprintf(stderr, "xydist: %s\n", why.c_str());
  return 2;
}

int runStation() {
  using namespace xydist;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return refuse("standard input and output must be a terminal");
  }
  std::setlocale(LC_CTYPE, "");

  // Set by the keyboard's reader for Ctrl+\, and by the handler of SIGQUIT.
  static platform::BreakRequest breakRequest;
  std::optional<platform::SignalEvents> signals;
  std::optional<platform::TerminalModes> modes;
  std::optional<platform::TerminalDisplay> display;
  std::optional<platform::LinuxKeyboard> keyboard;
  try {
    signals.emplace(breakRequest);
    modes.emplace(STDIN_FILENO);
    display.emplace(STDIN_FILENO, STDOUT_FILENO);
    modes->setCrashRestore(STDOUT_FILENO, display->restoreSequence());
    // A keyboard the system cannot give (no descriptor, no thread left) is a
    // refused start too, not an abort.
    const platform::TerminalKeys terminalKeys{display->leftArrowKey(), display->backspaceKey(),
                                              modes->saved().c_cc[VERASE]};
    keyboard.emplace(STDIN_FILENO, breakRequest, *signals, terminalKeys, display->takeTypedAhead());
  } catch (const std::runtime_error& refused) {
    return refuse(refused.what());
  }
  platform::LinuxPrinterPort printer(environmentOr("XYDIST_LPT1", "/dev/lp0"), std::chrono::seconds(10),
                                     signals->terminationFd());
  const platform::SerialWakeUps serialWakeUps{signals->terminationFd(), signals->wakeFd(), &breakRequest};
  platform::LinuxSerialPort com1(environmentOr("XYDIST_COM1", "/dev/ttyS0"), serialWakeUps);
  platform::LinuxSerialPort com2(environmentOr("XYDIST_COM2", "/dev/ttyS1"), serialWakeUps);

  StationServices services({*display, printer, *keyboard, com1, com2}, breakRequest);
  SeriesDriver(services).run();
  // Every end gives 0; the devices are given back by their owners here.
  return 0;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

// An answer without the station: written, then standard output closed, so
// that a write error (a full disk) gives 1.
int answerAndClose(const xydist::CommandLineAnswer& answer) {
  int status = xydist::deliver(answer, stdout, stderr);
  if (std::fclose(stdout) != 0 && status != 1) {
    std::perror("xydist: standard output");
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using Command = xydist::CommandLine::Command;
  const xydist::CommandLine command = xydist::readCommandLine({argv + 1, argv + argc});
  switch (command.command) {
    case Command::answer:
      return answerAndClose(command.answer);
    case Command::checkDevices: {
      const xydist::CheckReport report = xydist::checkDevices(
          xydist::LinuxDeviceFacts(), {environmentValue("XYDIST_COM1"), environmentValue("XYDIST_LPT1")});
      return answerAndClose({report.exitStatus, report.text, {}});
    }
    case Command::runStation:
      break;
  }
  return runStation();
}
