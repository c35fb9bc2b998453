// The start, the serial port's open and `xydist --check` judge the station's
// own terminal, the console and a session's terminal alike: each case is set
// up in a child of its own (its streams, its session, its controlling
// terminal) and the three are asked there.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/linux/LinuxDeviceFacts.h"
#include "platform/linux/LinuxSerialPort.h"
#include "platform/linux/StartFacts.h"
#include "services/DeviceCheck.h"
#include "tests/support/ContainerSession.h"

namespace xydist {
namespace {

// What each of the three says of a path.
struct Judgements {
  bool startRefused = false;  // XYDIST_COM1 naming it refuses the start
  bool portHeld = false;      // the serial port's open finds it in use, without opening it
  bool checkUsable = false;
  bool checkRefusesStart = false;
  int checkError = 0;
};

Judgements judgeAll(const std::string& path) {
  Judgements all;
  all.startRefused = platform::namesOwnTerminal(path, STDIN_FILENO, STDOUT_FILENO);
  platform::LinuxSerialPort port(path);
  all.portHeld = !port.open();
  port.close();
  const DeviceVerdict verdict = judgeInstrument(platform::LinuxDeviceFacts(), path);
  all.checkUsable = verdict.usable;
  all.checkRefusesStart = verdict.refusesStart;
  all.checkError = verdict.stationError;
  return all;
}

// What a case keeps alive while the three judge.
struct Kept {
  std::unique_ptr<testing::ContainerSession> container;
};

struct AgreementCase {
  const char* name;
  // In the child, before the three judge; returns the path to judge, or ""
  // where the case cannot be made here.
  std::function<std::string(const std::string& pty, int slave, Kept& kept)> setUp;
  bool own;   // the station's own terminal: the start refuses it
  bool used;  // in use by the system: the port holds it and the check calls it not usable
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

// The kernel's serial console, where this machine has one.
std::string serialConsole() {
  std::ifstream list("/proc/consoles");
  for (std::string line; std::getline(list, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.starts_with("ttyS") && ::access(("/dev/" + name).c_str(), F_OK) == 0) return "/dev/" + name;
  }
  return {};
}

class ThreeJudgements : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(ThreeJudgements, Agree) {
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // No controlling terminal and no terminal on the streams but what the
    // case gives.
    const int none = ::open("/dev/null", O_RDWR);
    if (::setsid() < 0 || none < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::dup2(none, STDOUT_FILENO) < 0 ||
        ::dup2(none, STDERR_FILENO) < 0) {
      ::_exit(2);
    }
    Kept kept;
    const std::string path = GetParam().setUp(name, slave, kept);
    char answer[5] = {'s', 's', 's', 's', 's'};
    if (!path.empty()) {
      const Judgements all = judgeAll(path);
      answer[0] = all.startRefused ? 'y' : 'n';
      answer[1] = all.portHeld ? 'y' : 'n';
      answer[2] = all.checkUsable ? 'y' : 'n';
      answer[3] = all.checkRefusesStart ? 'y' : 'n';
      answer[4] = static_cast<char>(all.checkError);
    }
    (void)!::write(result[1], answer, sizeof answer);
    kept = {};
    ::_exit(0);
  }
  ::close(result[1]);
  char answer[5] = {};
  const ssize_t got = ::read(result[0], answer, sizeof answer);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(slave);
  ::close(master);
  ASSERT_EQ(got, 5) << "the child gave no answer, status " << status;
  if (answer[0] == 's') GTEST_SKIP() << "the case cannot be made here";
  const AgreementCase& c = GetParam();
  EXPECT_EQ(answer[0] == 'y', c.own) << "the start";
  EXPECT_EQ(answer[1] == 'y', c.own || c.used) << "the serial port's open";
  EXPECT_EQ(answer[2] == 'y', !c.own && !c.used) << "the check";
  EXPECT_EQ(answer[3] == 'y', c.own) << "the check says the start is refused";
  if (c.used && !c.own) {
    EXPECT_EQ(answer[4], 68) << "the check names the port's 68";
  }
}

// A grandchild in a session of its own whose controlling terminal the pty
// is; it lives as long as the child that judges.
std::string anotherSessionOn(const std::string& pty, int slave, Kept&) {
  int ready[2];
  int hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return {};
  if (::fork() == 0) {
    ::close(hold[1]);
    const char taken = ::setsid() >= 0 && ::ioctl(slave, TIOCSCTTY, 0) == 0 ? 'r' : 'n';
    (void)!::write(ready[1], &taken, 1);
    // Until the judging child, which alone holds the other end, is gone.
    char ignored = 0;
    while (::read(hold[0], &ignored, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(hold[0]);
  char taken = 0;
  (void)!::read(ready[0], &taken, 1);
  return taken == 'r' ? pty : std::string();
}

const AgreementCase agreementCases[] = {
    {"NobodysPseudoTerminal", [](const std::string& pty, int, Kept&) { return pty; }, false, false},
    {"StandardInput",
     [](const std::string& pty, int slave, Kept&) { return ::dup2(slave, STDIN_FILENO) < 0 ? std::string() : pty; }, true,
     false},
    {"StandardError",
     [](const std::string& pty, int slave, Kept&) { return ::dup2(slave, STDERR_FILENO) < 0 ? std::string() : pty; }, true,
     false},
    {"ControllingTerminal",
     [](const std::string& pty, int slave, Kept&) { return ::ioctl(slave, TIOCSCTTY, 0) != 0 ? std::string() : pty; }, true,
     false},
    {"DevTtyWithAControllingTerminal",
     [](const std::string&, int slave, Kept&) { return ::ioctl(slave, TIOCSCTTY, 0) != 0 ? std::string() : "/dev/tty"; },
     true, false},
    {"DevTtyWithoutOne", [](const std::string&, int, Kept&) { return std::string("/dev/tty"); }, false, true},
    {"AnotherSessionsTerminal", anotherSessionOn, false, true},
    // A container's getty on the same number in its own devpts instance:
    // the host's pseudo-terminal is nobody's.
    {"SameNumberInAContainersDevptsInstance",
     [](const std::string& pty, int slave, Kept& kept) {
       struct stat node {};
       if (::geteuid() != 0 || ::fstat(slave, &node) != 0) return std::string();
       kept.container = std::make_unique<testing::ContainerSession>(minor(node.st_rdev));
       return kept.container->ready() ? pty : std::string();
     },
     false, false},
    {"DevConsole", [](const std::string&, int, Kept&) { return std::string("/dev/console"); }, false, true},
    {"SerialPortCarryingTheConsole", [](const std::string&, int, Kept&) { return serialConsole(); }, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThreeJudgements, ::testing::ValuesIn(agreementCases),
                         [](const ::testing::TestParamInfo<AgreementCase>& param) { return param.param.name; });

}  // namespace
}  // namespace xydist
