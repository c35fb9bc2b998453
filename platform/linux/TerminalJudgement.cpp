#include "platform/linux/TerminalJudgement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "platform/linux/KernelConsoles.h"
#include "platform/linux/KernelFileText.h"
#include "platform/linux/ProcessStat.h"

namespace xydist::platform {

namespace {

// The terminal sides of Unix 98 pseudo-terminals; the master sides are all
// opened through the multiplexer, /dev/ptmx or an instance's pts/ptmx.
constexpr unsigned ptySlaveMajor = 136;
constexpr unsigned ptySlaveMajors = 8;
const dev_t multiplexer = makedev(5, 2);
// /dev/tty stands for the controlling terminal of whoever opens it;
// /dev/console for the kernel's console.
const dev_t controllingTerminalAlias = makedev(5, 0);
const dev_t consoleAlias = makedev(5, 1);

// "4:64" of a terminal's sysfs entry.
std::optional<dev_t> deviceNumber(const std::string& text) {
  unsigned majorNumber = 0;
  unsigned minorNumber = 0;
  char colon = 0;
  std::istringstream fields(text);
  if (!(fields >> majorNumber >> colon >> minorNumber) || colon != ':') return std::nullopt;
  return makedev(majorNumber, minorNumber);
}

dev_t terminalOf(const ProcessStat& stat) { return makedev(stat.terminalMajor, stat.terminalMinor); }

// Whether a mount table ("36 35 0:30 / /dev/pts rw - devpts devpts rw")
// holds a file system of this device.
bool mountsFileSystem(const std::string& table, dev_t fileSystem) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string number;
    if (fields >> id >> parent >> number && deviceNumber(number) == fileSystem) return true;
  }
  return false;
}

enum class Holding { yes, no, doubtful };

// Whether these processes, of one session, have this very terminal as their
// controlling terminal, which their stat gives by its number alone.
Holding sessionHolds(TerminalFacts& facts, const TerminalNode& node, const std::vector<ProcessStat>& members) {
  if (!isPseudoTerminal(node.device)) return Holding::yes;
  bool elsewhere = false;
  for (const ProcessStat& member : members) {
    const ProcessFiles files = facts.openFiles(member.pid);
    if (files.seen != ProcessFiles::Seen::yes) continue;
    for (const OpenFile& file : files.files) {
      if (!S_ISCHR(file.type) || file.device != node.device) continue;
      if (file.fileSystem == node.fileSystem) return Holding::yes;
      elsewhere = true;
    }
  }
  if (elsewhere) return Holding::no;
  // No descriptor tells. A terminal of this instance is had by opening it
  // where the instance is mounted, so a session none of whose mount
  // namespaces holds the instance has the number in another.
  for (const ProcessStat& member : members) {
    const std::string table = facts.mountTable(member.pid);
    if (table.empty() || mountsFileSystem(table, node.fileSystem)) return Holding::doubtful;
  }
  return Holding::no;
}

bool ownStream(TerminalFacts& facts, const TerminalNode& node, const std::vector<int>& streams) {
  for (const int stream : streams) {
    const std::optional<TerminalNode> terminal = facts.streamTerminal(stream);
    if (terminal && sameTerminal(node, OpenFile{S_IFCHR, terminal->device, terminal->fileSystem, 0, -1})) return true;
  }
  return false;
}

// Whether the node is this process's controlling terminal, judged as any
// session's is; with its stat already read.
bool ownControlling(TerminalFacts& facts, const TerminalNode& node, const std::optional<ProcessStat>& mine) {
  if (!mine || !mine->hasTerminal) return false;
  if (node.device == controllingTerminalAlias) return true;
  return terminalOf(*mine) == node.device && sessionHolds(facts, node, {*mine}) != Holding::no;
}

std::string baseAt(const std::string& root, pid_t pid) { return root + "/proc/" + std::to_string(pid); }

// A small file of /proc or /sys, whole; empty when it cannot be read.
std::string fileText(const std::string& path) { return readKernelText(path).value_or(std::string()); }

bool allDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

}  // namespace

bool isPseudoTerminal(dev_t device) {
  return major(device) >= ptySlaveMajor && major(device) < ptySlaveMajor + ptySlaveMajors;
}

bool sameTerminal(const TerminalNode& node, const OpenFile& file) {
  if (!S_ISCHR(file.type) || file.device != node.device) return false;
  return !isPseudoTerminal(node.device) || file.fileSystem == node.fileSystem;
}

bool carriesConsole(TerminalFacts& facts, dev_t device) {
  if (device == consoleAlias) return true;
  const std::vector<KernelConsole> consoles = parseConsoles(facts.kernelConsoles());
  if (std::any_of(consoles.begin(), consoles.end(), [&](const KernelConsole& console) {
        return console.hasDevice && makedev(console.major, console.minor) == device;
      })) {
    return true;
  }
  // The active list names the same consoles: it is asked only where the
  // kernel's list cannot be read (some containers).
  if (!consoles.empty()) return false;
  for (const std::string& name : parseActiveConsoles(facts.activeConsoles())) {
    if (deviceNumber(facts.terminalDevice(name)) == device) return true;
  }
  return false;
}

bool ownTerminal(TerminalFacts& facts, const TerminalNode& node, const std::vector<int>& streams) {
  if (node.device != controllingTerminalAlias && ownStream(facts, node, streams)) return true;
  return ownControlling(facts, node, parseProcessStat(facts.ownStat()));
}

TerminalUse judgeTerminalUse(TerminalFacts& facts, const TerminalNode& node, const std::vector<int>& streams) {
  TerminalUse use;
  use.controllingAlias = node.device == controllingTerminalAlias;
  use.console = carriesConsole(facts, node.device);
  use.ownTerminal = ownTerminal(facts, node, streams);
  if (use.controllingAlias) return use;

  // The processes whose controlling terminal has the node's number, by
  // session; this program's own session is its own terminal, judged above.
  const pid_t self = facts.self();
  std::map<pid_t, std::vector<ProcessStat>> sessions;
  pid_t ownSession = 0;
  for (const std::string& text : facts.processStats()) {
    const std::optional<ProcessStat> stat = parseProcessStat(text);
    if (!stat || !stat->hasTerminal || terminalOf(*stat) != node.device) continue;
    if (stat->pid == self) ownSession = stat->session;
    sessions[stat->session].push_back(*stat);
  }
  for (const auto& [session, members] : sessions) {
    if (session == ownSession && ownSession != 0) continue;
    // Each session by its leader, or by a member where the leader is gone.
    const auto leader = std::find_if(members.begin(), members.end(),
                                     [&](const ProcessStat& member) { return member.pid == session; });
    const ProcessStat& named = leader != members.end() ? *leader : members.front();
    switch (sessionHolds(facts, node, members)) {
      case Holding::yes: use.sessions.push_back({named.pid, named.program}); break;
      case Holding::doubtful: use.doubtfulSessions.push_back({named.pid, named.program}); break;
      case Holding::no: break;
    }
  }
  return use;
}

OtherOpeners otherOpeners(TerminalFacts& facts, const TerminalNode& node) {
  OtherOpeners found;
  const pid_t self = facts.self();
  bool selfListed = false;
  for (const std::string& text : facts.processStats()) {
    const std::optional<ProcessStat> stat = parseProcessStat(text);
    if (!stat) continue;
    if (stat->pid == self) {
      selfListed = true;
      continue;
    }
    const ProcessFiles files = facts.openFiles(stat->pid);
    if (files.seen == ProcessFiles::Seen::gone) continue;
    if (files.seen == ProcessFiles::Seen::hidden) {
      found.allSeen = false;
      continue;
    }
    const bool opens = std::any_of(files.files.begin(), files.files.end(),
                                   [&](const OpenFile& file) { return sameTerminal(node, file); });
    const bool otherEnd =
        isPseudoTerminal(node.device) && std::any_of(files.files.begin(), files.files.end(), [&](const OpenFile& file) {
          return S_ISCHR(file.type) && file.device == multiplexer && file.ptyIndex >= 0 &&
                 static_cast<unsigned>(file.ptyIndex) == minor(node.device);
        });
    if (opens && !otherEnd) found.pids.push_back(stat->pid);
  }
  // A list without this very process is no list of every process (no /proc).
  if (!selfListed) found.allSeen = false;
  return found;
}

std::string KernelTerminalFacts::kernelConsoles() { return fileText(root_ + "/proc/consoles"); }

std::string KernelTerminalFacts::activeConsoles() { return fileText(root_ + "/sys/class/tty/console/active"); }

std::string KernelTerminalFacts::terminalDevice(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) return {};
  return fileText(root_ + "/sys/class/tty/" + name + "/dev");
}

std::vector<std::string> KernelTerminalFacts::processStats() {
  std::vector<std::string> stats;
  const Directory processes(::opendir((root_ + "/proc").c_str()));
  if (!processes) return stats;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!allDigits(entry->d_name)) continue;
    std::string text = fileText(root_ + "/proc/" + entry->d_name + "/stat");
    if (!text.empty()) stats.push_back(std::move(text));
  }
  return stats;
}

pid_t KernelTerminalFacts::self() { return ::getpid(); }

std::string KernelTerminalFacts::ownStat() { return fileText(root_ + "/proc/self/stat"); }

ProcessFiles KernelTerminalFacts::openFiles(pid_t pid) {
  ProcessFiles found;
  const std::string base = baseAt(root_, pid);
  const Directory descriptors(::opendir((base + "/fd").c_str()));
  if (!descriptors) {
    found.seen = errno == ENOENT || errno == ESRCH ? ProcessFiles::Seen::gone : ProcessFiles::Seen::hidden;
    return found;
  }
  found.seen = ProcessFiles::Seen::yes;
  while (const dirent* descriptor = ::readdir(descriptors.get())) {
    if (!allDigits(descriptor->d_name)) continue;
    // stat follows the descriptor's link to the file without opening it.
    struct stat info {};
    if (::stat((base + "/fd/" + descriptor->d_name).c_str(), &info) != 0) continue;
    OpenFile file{info.st_mode & S_IFMT, info.st_rdev, info.st_dev, info.st_ino, -1};
    if (S_ISCHR(info.st_mode) && info.st_rdev == multiplexer) {
      const std::string fdinfo = fileText(base + "/fdinfo/" + descriptor->d_name);
      const auto at = fdinfo.find("tty-index:");
      if (at != std::string::npos) file.ptyIndex = std::atoi(fdinfo.c_str() + at + 10);
    }
    found.files.push_back(file);
  }
  return found;
}

std::string KernelTerminalFacts::mountTable(pid_t pid) { return fileText(baseAt(root_, pid) + "/mountinfo"); }

std::optional<TerminalNode> KernelTerminalFacts::streamTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || ::isatty(fd) == 0) return std::nullopt;
  return TerminalNode{info.st_rdev, info.st_dev};
}

}  // namespace xydist::platform
