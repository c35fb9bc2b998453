#include "platform/linux/ProcessStat.h"

#include <limits>
#include <sstream>

namespace xydist::platform {

namespace {

// The kernel's flag of a process that is one of its own threads.
constexpr unsigned long kernelThreadFlag = 0x00200000;

}  // namespace

std::optional<ProcessStat> parseProcessStat(const std::string& text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  // The process id alone before the command name, in a pid's range.
  std::istringstream head(text.substr(0, open));
  long long pid = 0;
  if (!(head >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || !(head >> std::ws).eof()) {
    return std::nullopt;
  }
  stat.pid = static_cast<pid_t>(pid);
  stat.program = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long long parent = 0;
  long long group = 0;
  long long session = 0;
  long long terminal = 0;
  long long foreground = 0;
  unsigned long flags = 0;
  if (!(fields >> state >> parent >> group >> session >> terminal >> foreground >> flags)) return std::nullopt;
  stat.parent = static_cast<pid_t>(parent);
  stat.group = static_cast<pid_t>(group);
  stat.session = static_cast<pid_t>(session);
  // tty_nr: the minor's low 8 bits in bits 0-7, the major in bits 8-15,
  // the minor's higher bits in bits 20-31.
  const auto number = static_cast<unsigned long long>(terminal) & 0xffffffffULL;
  stat.hasTerminal = number != 0;
  stat.terminalMajor = static_cast<unsigned>((number >> 8) & 0xfff);
  stat.terminalMinor = static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00));
  stat.kernelThread = (flags & kernelThreadFlag) != 0;
  stat.zombie = state == "Z";
  return stat;
}

std::optional<ProcessCredentials> parseProcessCredentials(const std::string& text) {
  ProcessCredentials credentials;
  bool uid = false;
  bool gid = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    // Real, effective, saved and file-system ids: the second is the effective one.
    unsigned long long real = 0;
    unsigned long long effective = 0;
    if (key == "Uid:" && (words >> real >> effective)) {
      credentials.uid = static_cast<uid_t>(effective);
      uid = true;
    } else if (key == "Gid:" && (words >> real >> effective)) {
      credentials.gid = static_cast<gid_t>(effective);
      gid = true;
    } else if (key == "Groups:") {
      for (unsigned long long group = 0; words >> group;) credentials.groups.push_back(static_cast<gid_t>(group));
    }
  }
  if (!uid || !gid) return std::nullopt;
  return credentials;
}

}  // namespace xydist::platform
