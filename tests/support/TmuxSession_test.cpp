// The tmux harness leaves nothing behind: its server's socket lives in a
// folder of its own under TMPDIR, never in tmux's folder of the user's, and
// both the server and the folder are gone once the session is.
#include "tests/support/TmuxSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace xydist::testing {
namespace {

namespace fs = std::filesystem;

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, old_.c_str(), 1);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
};

TEST(TmuxSession, LeavesNoServerAndNoSocket) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  std::string pattern = (fs::temp_directory_path() / "xydist-harness-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path work = pattern;
  fs::create_directory(work / "tmp");
  fs::create_directory(work / "tmux");
  int pid = 0;
  {
    const ScopedVariable tmp("TMPDIR", (work / "tmp").string());
    // Where tmux would put a socket named by -L or by default.
    const ScopedVariable tmuxTmp("TMUX_TMPDIR", (work / "tmux").string());
    const TmuxSession session(40, 5, "echo ready; exec sleep 600");
    ASSERT_TRUE(session.waitFor([](const TmuxSession::Screen& s) { return !s.empty() && s[0] == "ready"; }));
    pid = session.panePid();
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(fs::is_empty(work / "tmp")) << "the socket's folder is not under TMPDIR";
  }
  EXPECT_TRUE(fs::is_empty(work / "tmp")) << "the socket's folder was left";
  EXPECT_TRUE(fs::is_empty(work / "tmux")) << "a socket was made in tmux's own folder";
  // The server's end hangs up the pane; its command goes with it.
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone) << "the pane's command outlived the session";
  fs::remove_all(work);
}

}  // namespace
}  // namespace xydist::testing
