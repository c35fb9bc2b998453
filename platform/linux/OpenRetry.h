#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/BreakRequest.h"

namespace xydist::platform {

// What ends a wait between two tries at once: the termination descriptor
// (readable once the program is asked to end), the break request (announced
// on the wake-up descriptor, which the wait drains). Each may be absent.
struct RetryWakeUps {
  int terminationFd = -1;
  int wakeFd = -1;
  const BreakRequest* breakRequest = nullptr;
};

// The folder a path's file lies in: "." for a bare name, "/" for one at
// the root.
std::string folderOf(const std::string& path);

// An open that log rotation may make work a moment later: the new file is
// made first (EACCES while its owner and mode are still the rotator's), or
// is still missing (ENOENT), or a security module refuses it meanwhile
// (EPERM).
bool mayOpenSoon(int error);

struct RetriedOpen {
  int fd = -1;         // the descriptor, or -1
  int error = 0;       // the last try's errno when fd is -1
  bool ended = false;  // the wait was cut short by an end or a break
};

// Opens by `attempt` (a descriptor, or -1 with errno set) and, while it fails
// in a way that may mend itself (mayOpenSoon), tries again until `limit` has
// passed: at once after each change of the entries in the path's folder (an
// owner, a mode, a file made or moved in: inotify), and otherwise at least
// every quarter second, for what the folder does not show (a group, an
// access list). Between tries it blocks; an end or a break ends the wait.
RetriedOpen openRetrying(const std::string& path, const std::function<int()>& attempt,
                         std::chrono::milliseconds limit, const RetryWakeUps& wakeUps);

}  // namespace xydist::platform
