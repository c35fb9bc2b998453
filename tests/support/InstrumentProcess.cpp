/*
 * Spawns a program with a pipe as its standard input and a log for its output and errors, then
 * polls until its symlink appears. Lines go down the pipe while it runs; destruction closes the
 * pipe first, then ends and reaps the process.
 */
#include "tests/support/InstrumentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace xydist::testing {

InstrumentProcess::InstrumentProcess(const std::string& program, const std::filesystem::path& link,
                                     const std::filesystem::path& log, const std::vector<std::string>& options) {
  int ends[2];
  // Close-on-exec keeps the write end out of the child, so closing it here gives the child end of
  // input. The dup2 onto descriptor 0 makes a copy without the flag, which survives the exec.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string linkText = link.string();
  std::vector<const char*> argv = {program.c_str(), "--link", linkText.c_str()};
  for (const std::string& option : options) argv.push_back(option.c_str());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  input_ = ends[1];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A failed spawn skips the wait, and a symlink already there ends it at once.
  while (pid_ > 0 && !std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

InstrumentProcess::~InstrumentProcess() {
  if (input_ >= 0) close(input_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool InstrumentProcess::give(const std::string& line) const {
  const std::string text = line + "\n";
  return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace xydist::testing
