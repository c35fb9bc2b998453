/*
 * Runs openRetrying with scripted errnos in place of real failures, so that the number of tries
 * and the errno handed back can be checked. The table's cases pass no wake-ups and end by success,
 * by a lasting error or at a short limit. The last test sets a limit of one hour, so it finishes
 * soon only if a termination or a break cuts the wait short.
 */
#include "platform/linux/OpenRetry.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <functional>

namespace xydist::platform {
namespace {

using namespace std::chrono_literals;

// An open that fails with the given errnos, one a try, then succeeds (or
// keeps failing with the last when `endless`).
struct ScriptedOpen {
  std::vector<int> errors;
  bool endless = false;
  int tries = 0;

  int operator()() {
    // Counts the successful try too: two scripted errors end with tries at 3.
    const std::size_t at = static_cast<std::size_t>(tries++);
    if (at < errors.size() || (endless && !errors.empty())) {
      // The clamp matters for an endless script: with one errno listed, the third try reads entry
      // 0 again.
      errno = errors[std::min(at, errors.size() - 1)];
      return -1;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
};

struct RetryCase {
  const char* name;
  std::vector<int> errors;
  bool endless;
  bool opened;
  int error;  // when not opened
  int tries;  // 0: more than one, however many
};

class OpenRetryCases : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OpenRetryCases, TriesAgainOnlyWhileTheFailureMayMendItself) {
  const RetryCase& c = GetParam();
  ScriptedOpen attempt{c.errors, c.endless};
  // Passed by reference, since std::function would otherwise count the tries in its own copy. The
  // first two tries follow each other without a wait, so a third needs one pause of at most 250
  // ms, within the 600 ms.
  const RetriedOpen result = openRetrying("/tmp/xydist-no-such-folder/paper.txt", std::ref(attempt), 600ms, {});
  EXPECT_EQ(result.fd >= 0, c.opened);
  if (!c.opened) {
    EXPECT_EQ(result.error, c.error);
  }
  EXPECT_FALSE(result.ended);
  if (c.tries > 0) {
    EXPECT_EQ(attempt.tries, c.tries);
  } else {
    EXPECT_GT(attempt.tries, 1);
  }
  if (result.fd >= 0) ::close(result.fd);
}

INSTANTIATE_TEST_SUITE_P(
    OpenRetry, OpenRetryCases,
    ::testing::Values(RetryCase{"opensAtOnce", {}, false, true, 0, 1},
                      RetryCase{"permissionDeniedThenGiven", {EACCES, EACCES}, false, true, 0, 3},
                      RetryCase{"missingThenMade", {ENOENT}, false, true, 0, 2},
                      RetryCase{"notPermittedThenPermitted", {EPERM}, false, true, 0, 2},
                      RetryCase{"aFolderIsNotTriedAgain", {EISDIR}, false, false, EISDIR, 1},
                      RetryCase{"fullDiskIsNotTriedAgain", {EACCES, ENOSPC}, false, false, ENOSPC, 2},
                      RetryCase{"neverGivenEndsAtTheLimit", {EACCES}, true, false, EACCES, 0}),
    [](const ::testing::TestParamInfo<RetryCase>& param) { return param.param.name; });

// An end or a break asked for while the file is awaited ends the wait,
// which could otherwise last as long as the limit.
TEST(OpenRetry, TerminationOrBreakEndsTheWait) {
  int termination[2];
  ASSERT_EQ(::pipe(termination), 0);
  // The byte is there before the call and stays unread, so the first poll returns at once.
  ASSERT_EQ(::write(termination[1], "x", 1), 1);
  ScriptedOpen attempt{{EACCES}, true};
  RetriedOpen result = openRetrying("/tmp/paper.txt", std::ref(attempt), std::chrono::hours(1), {termination[0]});
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.fd, -1);
  EXPECT_EQ(result.error, EACCES);
  ::close(termination[0]);
  ::close(termination[1]);

  // Must be non-blocking: drain reads until a read fails, and would hang on a blocking eventfd
  // once its counter is 0.
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  BreakRequest breakRequest;
  std::thread breakKey([&] {
    std::this_thread::sleep_for(100ms);
    // Requested before the write, so that the waiter woken by the write finds the break pending.
    breakRequest.request();
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  ScriptedOpen again{{EACCES}, true};
  result = openRetrying("/tmp/paper.txt", std::ref(again), std::chrono::hours(1), {-1, wake, &breakRequest});
  // Joined before the eventfd is closed, as the thread writes to it.
  breakKey.join();
  EXPECT_TRUE(result.ended);
  ::close(wake);
}

}  // namespace
}  // namespace xydist::platform
