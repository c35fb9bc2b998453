// xydist: the measuring station on a Linux terminal.
#include <syslog.h>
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
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/LinuxServiceSources.h"
#include "app/ServicePath.h"
#include "app/SystemLogLine.h"
#include "platform/linux/LinuxDeviceFacts.h"
#include "services/DeviceCheck.h"
#include "platform/linux/LinuxDataFile.h"
#include "platform/linux/LinuxKeyboard.h"
#include "platform/linux/LinuxPathLookup.h"
#include "platform/linux/LinuxWallClock.h"
#include "platform/linux/LinuxPrinterPort.h"
#include "platform/linux/LinuxSerialPort.h"
#include "platform/linux/SignalEvents.h"
#include "platform/linux/StartFacts.h"
#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"
#include "platform/linux/TerminalWatch.h"
#include "series/SeriesDriver.h"
#include "platform/BreakRequest.h"
#include "platform/ShownText.h"
#include "services/DataRows.h"
#include "services/SeriesData.h"
#include "services/StationServices.h"

namespace {

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

// How the station ended: its exit status, the line for standard error and
// the line for the system log (empty: none). Both lines go out once the
// terminal has been given back.
struct StationEnd {
  int exitStatus = 0;
  std::string said;
  std::string logged;
};

// A start that is refused changes nothing and says why on one line.
StationEnd refused(const std::string& why) { return {2, "xydist: " + why + "\n", "start refused: " + why}; }

// The system log, for a station run as a service. Without a log socket
// nothing is sent: never to the console, never to standard error.
void sendToSystemLog(const std::string& line) {
  openlog("xydist", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", line.c_str());
  closelog();
}

std::string workingFolder() {
  std::string folder = "/";
  if (char* here = ::getcwd(nullptr, 0); here != nullptr) {
    folder = here;
    std::free(here);
  }
  return folder;
}

// Started by the kiosk service, the station keeps its paper and data only
// where the service can keep them; a file elsewhere (in its private /tmp,
// gone at the next start) refuses the start instead of being lost.
std::optional<std::string> serviceFileRefusal(const std::string& printer) {
  if (environmentOr("XYDIST_SERVICE", "").empty()) return std::nullopt;
  const std::string here = workingFolder();
  const xydist::platform::LinuxPathLookup lookup;
  if (auto refusal = xydist::servicePathRefusal("XYDIST_LPT1", printer, xydist::printerMakesMissingFile(printer),
                                                here, lookup)) {
    return refusal;
  }
  const std::string data = environmentOr("XYDIST_DATA", "");
  if (data.empty()) return std::nullopt;
  return xydist::servicePathRefusal("XYDIST_DATA", data, true, here, lookup);
}

StationEnd runStation() {
  using namespace xydist;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return refused("standard input and output must be a terminal");
  }
  // The station's own descriptors: its wake-ups, the terminal's database
  // while it is read, the keyboard's and the terminal watch's, the printer,
  // the port with its watch and lock list, the data file, the log at the
  // end. A series with a data file was seen to take 9 beside the standard
  // three; 16 leaves room, so that a shortage is told at the start instead
  // of as a terminfo, printer or port error.
  constexpr int descriptorsNeeded = 16;
  if (const int free = platform::freeDescriptors(descriptorsNeeded); free < descriptorsNeeded) {
    const long limit = platform::descriptorLimit();
    return refused("too few file descriptors: " + std::to_string(free) + " free under the limit of " +
                   std::to_string(limit) + " (ulimit -n); the station needs " + std::to_string(descriptorsNeeded));
  }
  const StationDevicePaths paths{environmentOr("XYDIST_LPT1", "/dev/lp0"), environmentOr("XYDIST_COM1", "/dev/ttyS0")};
  // The instrument or the printer on the station's own terminal would take
  // its keys as records or print into its dialogue.
  for (const auto& [variable, path] :
       {std::pair{"XYDIST_COM1", paths.instrumentPort}, {"XYDIST_LPT1", paths.printer}}) {
    if (!platform::namesOwnTerminal(path, STDIN_FILENO, STDOUT_FILENO)) continue;
    const bool set = environmentValue(variable).value_or("") != "";
    return refused(std::string(variable) + (set ? "=" : " (unset: its default ") + platform::shownText(path) +
                   (set ? "" : ")") + " names the terminal the station runs in");
  }
  if (const std::optional<std::string> refusal = serviceFileRefusal(paths.printer)) return refused(*refusal);
  std::setlocale(LC_CTYPE, "");

  // The series data file, when one is named: opened, and given its header
  // when empty, before anything else is touched, so that a file the station
  // cannot keep refuses the start.
  const std::string dataPath = environmentOr("XYDIST_DATA", "");
  std::optional<platform::LinuxDataFile> dataFile;
  platform::LinuxWallClock wallClock;
  std::optional<SeriesData> seriesData;
  if (!dataPath.empty()) {
    dataFile.emplace(dataPath, std::string(data::header));
    const std::string named = "XYDIST_DATA=" + platform::shownText(dataPath) + ": ";
    // The paper's lines would go into the rows. Looked at again once the
    // file is there: a link to where the paper is still to be made shows
    // only then.
    const std::string sharedWithPaper =
        named + "is the printer's file too (XYDIST_LPT1=" + platform::shownText(paths.printer) + ")";
    if (dataFile->isAlso(paths.printer)) return refused(sharedWithPaper);
    const std::string why = dataFile->start();
    if (!why.empty()) return refused(named + why);
    if (dataFile->isAlso(paths.printer)) return refused(sharedWithPaper);
  }

  // Set by the keyboard's reader for Ctrl+\, and by the handler of SIGQUIT.
  static platform::BreakRequest breakRequest;
  std::optional<platform::SignalEvents> signals;
  std::optional<platform::TerminalModes> modes;
  std::optional<platform::TerminalDisplay> display;
  std::optional<platform::LinuxKeyboard> keyboard;
  // Repaints after a resize and keeps the terminal through stops.
  std::optional<platform::TerminalWatch> watch;
  try {
    signals.emplace(breakRequest);
    // Started in the background, the station is stopped until it is brought
    // to the foreground; an end asked for meanwhile ends it untouched.
    if (!platform::TerminalWatch::awaitForeground(STDIN_FILENO, *signals, breakRequest)) return {};
    modes.emplace(STDIN_FILENO, STDOUT_FILENO);
    display.emplace(STDIN_FILENO, STDOUT_FILENO);
    modes->setCrashRestore(STDOUT_FILENO, display->restoreSequence());
    // A keyboard the system cannot give (no descriptor, no thread left) is a
    // refused start too, not an abort.
    keyboard.emplace(STDIN_FILENO, breakRequest, *signals, platform::terminalKeysOf(*display, *modes),
                     display->takeTypedAhead());
    watch.emplace(STDIN_FILENO, STDOUT_FILENO, *display, *modes, *signals, breakRequest);
  } catch (const std::runtime_error& refusal) {
    return refused(refusal.what());
  }
  if (dataFile) {
    dataFile->reopenWakesOn({signals->terminationFd(), signals->wakeFd(), &breakRequest});
    // The station's name stays across restarts: the service gives host and
    // console; by hand, the host name.
    const std::string station = environmentOr("XYDIST_STATION", platform::hostName().c_str());
    seriesData.emplace(*dataFile, wallClock,
                       data::identityColumns({station, ::getpid(), programVersion(), paths.instrumentPort}), *signals);
  }
  platform::LinuxPrinterPort printer(paths.printer, std::chrono::seconds(10), signals->terminationFd(),
                                     signals->wakeFd(), &breakRequest);
  const platform::SerialWakeUps serialWakeUps{signals->terminationFd(), signals->wakeFd(), &breakRequest};
  platform::LinuxSerialPort com1(paths.instrumentPort, serialWakeUps);
  platform::LinuxSerialPort com2(environmentOr("XYDIST_COM2", "/dev/ttyS1"), serialWakeUps);

  StationServices services({*display, printer, *keyboard, com1, com2}, breakRequest,
                           seriesData ? &*seriesData : nullptr);
  SeriesDriver(services).run();
  // The fatal report is a failure (1); every other end gives 0. The devices
  // are given back by their owners on the way out.
  const std::optional<TrapValues> fatal = services.trap().fatalError();
  if (!fatal) return {};
  return {1, {}, fatalErrorLogLine(fatal->errorNumber, fatal->stepLabel, paths, {printer.systemError(), 0})};
}

// The station, then what its end has to say, with the terminal given back.
int runStationAndReport() {
  const StationEnd end = runStation();
  if (!end.said.empty()) std::fputs(end.said.c_str(), stderr);
  if (!end.logged.empty()) sendToSystemLog(end.logged);
  return end.exitStatus;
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
      // Run as the service runs the station, the check judges by its rule too.
      const xydist::platform::LinuxPathLookup lookup;
      const xydist::FileRule rule = environmentOr("XYDIST_SERVICE", "").empty()
                                        ? xydist::FileRule()
                                        : xydist::serviceFileRule(lookup, workingFolder());
      const xydist::CheckReport report = xydist::checkDevices(
          xydist::platform::LinuxDeviceFacts(),
          {environmentValue("XYDIST_COM1"), environmentValue("XYDIST_LPT1"), environmentValue("XYDIST_DATA")}, rule);
      return answerAndClose({report.exitStatus, report.text, {}});
    }
    case Command::checkService: {
      const xydist::CheckReport report =
          xydist::checkService(command.service, xydist::platform::LinuxDeviceFacts(), xydist::LinuxServiceSources(),
                               xydist::platform::LinuxPathLookup());
      return answerAndClose({report.exitStatus, report.text, {}});
    }
    case Command::runStation:
      break;
  }
  return runStationAndReport();
}
