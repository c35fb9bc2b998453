#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace xydist::platform {

// What /proc/PID/stat says of a process's session and terminal.
struct ProcessStat {
  pid_t pid = 0;
  std::string program;  // the command name, as in /proc/PID/comm
  pid_t parent = 0;
  pid_t group = 0;      // the process group
  pid_t session = 0;    // the session's leader; pid == session for the leader itself
  bool hasTerminal = false;  // whether it has a controlling terminal
  unsigned terminalMajor = 0;
  unsigned terminalMinor = 0;
  bool kernelThread = false;
  bool zombie = false;  // ended, not yet waited for: it holds no files
};

// /proc/PID/stat: "1234 (bash) S 1200 1234 1234 34816 ..."; the command
// name may hold blanks and parentheses. Nothing for a text it cannot read.
std::optional<ProcessStat> parseProcessStat(const std::string& text);

// A process's effective ids, as /proc/PID/status gives them.
struct ProcessCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary
};

// /proc/PID/status's "Uid:", "Gid:" and "Groups:" lines; nothing when the
// ids are not there.
std::optional<ProcessCredentials> parseProcessCredentials(const std::string& text);

}  // namespace xydist::platform
