#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace xydist::testing {

// What a test can see of another process without touching it, so that it
// waits for what the process has done instead of for a time.

// Whether the process has the file that the path names (links followed)
// open: the station holds its port while it awaits a record.
bool holdsOpen(pid_t pid, const std::filesystem::path& path);

// How many bytes typed into the terminal its program has not read yet
// (FIONREAD); nothing when the terminal cannot be asked.
std::optional<int> unreadInput(const std::filesystem::path& terminal);

// Whether the process's main thread waits in poll with no time limit: the
// simulated instrument so waits for its next input line once a record is
// delivered.
bool pollsWithoutLimit(pid_t pid);

// How many write calls the process has made (syscw of /proc/PID/io).
std::optional<long long> writeCalls(pid_t pid);

}  // namespace xydist::testing
