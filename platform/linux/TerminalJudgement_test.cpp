// The one judgement of a terminal's use, on a table of made-up facts, and on
// this machine with a private devpts instance whose terminal has the number
// of one of the host's.
#include "platform/linux/TerminalJudgement.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ContainerSession.h"

namespace xydist::platform {
namespace {

constexpr pid_t ownPid = 500;
// The default row of mountTable spells this same number as 0:30, so the two must change together;
// otherwise hidden sessions would no longer seem to have the node's instance mounted.
const dev_t instance = makedev(0, 30);       // the devpts instance the node is in
const dev_t containers = makedev(0, 41);     // a container's instance
const dev_t pts5 = makedev(136, 5);
// The text tables below repeat this number as 4:65, both in the device table and in the console
// list that one case extends.
const dev_t ttyS1 = makedev(4, 65);

// /proc/PID/stat of a process with this terminal number (as the kernel
// encodes it in tty_nr) in this session.
std::string statOf(pid_t pid, pid_t session, dev_t terminal, const char* program = "bash") {
  // The low eight bits of the minor stay at the bottom, the major starts at bit 8 and the rest of
  // the minor moves up to bit 20. For 136:5 that gives 136 * 256 + 5 = 34821, for 4:65 it gives
  // 1089. Zero stands for no controlling terminal.
  const unsigned number = terminal == 0 ? 0
                                        : ((minor(terminal) & 0xff) | (major(terminal) << 8) |
                                           ((minor(terminal) & ~0xffu) << 12));
  // The fields after the name are state, parent, process group, session, terminal number and
  // foreground group. The session id is written twice because it also serves as the process group.
  return std::to_string(pid) + " (" + program + ") S 1 " + std::to_string(session) + " " + std::to_string(session) +
         " " + std::to_string(number) + " -1 4194304 0 0 0 0\n";
}

// The untouched table is a machine on which nobody uses the node: two processes without a
// terminal, and tty0 as the one console. A case changes just the facts it is about, so a different
// verdict comes from that change.
class TableFacts final : public TerminalFacts {
 public:
  std::string consoles = "tty0                 -WU (EC p  )    4:1\n";
  std::string active = "tty0\n";
  std::map<std::string, std::string> devices{{"tty0", "4:1\n"}, {"ttyS1", "4:65\n"}};
  // This program's entry has to stay second, because ownTerminalIs replaces it by index. Its
  // session is 400 while its pid is 500, so it is a member of its session and not the leader.
  std::vector<std::string> stats{statOf(1, 1, 0, "init"), statOf(ownPid, 400, 0, "xydist")};
  std::map<pid_t, ProcessFiles> files;
  std::map<pid_t, std::string> mounts;
  std::map<int, TerminalNode> streams;

  std::string kernelConsoles() override { return consoles; }
  std::string activeConsoles() override { return active; }
  std::string terminalDevice(const std::string& name) override {
    const auto found = devices.find(name);
    return found == devices.end() ? std::string() : found->second;
  }
  std::vector<std::string> processStats() override { return stats; }
  pid_t self() override { return ownPid; }
  std::string ownStat() override {
    for (const std::string& stat : stats) {
      // The space after the number keeps 500 from matching an entry such as 5001.
      if (stat.starts_with(std::to_string(ownPid) + " ")) return stat;
    }
    return {};
  }
  ProcessFiles openFiles(pid_t pid) override {
    const auto found = files.find(pid);
    // A process without an entry counts as visible with nothing open, which differs from hidden: a
    // case that wants unseen descriptors has to say so.
    return found == files.end() ? ProcessFiles{ProcessFiles::Seen::yes, {}} : found->second;
  }
  std::string mountTable(pid_t pid) override {
    const auto found = mounts.find(pid);
    // By default every process has the node's instance mounted, so a hidden session is doubtful
    // unless its case gives it another table.
    return found == mounts.end() ? "25 1 0:30 / /dev/pts rw - devpts devpts rw\n" : found->second;
  }
  std::optional<TerminalNode> streamTerminal(int fd) override {
    const auto found = streams.find(fd);
    return found == streams.end() ? std::nullopt : std::optional<TerminalNode>(found->second);
  }

  // A session led by `pid` on the terminal, its descriptors seen as given.
  void session(pid_t pid, dev_t terminal, ProcessFiles seen) {
    // Using pid for both ids makes the process the leader of its session. Further members are
    // pushed by the cases themselves with the leader's pid as session.
    stats.push_back(statOf(pid, pid, terminal));
    files[pid] = std::move(seen);
  }
  void ownTerminalIs(dev_t terminal) {
    // The entry is replaced, not added, so that ownStat and processStats go on showing one and the
    // same process 500.
    stats[1] = statOf(ownPid, 400, terminal, "xydist");
    // The stat gives only the number 136:5; this descriptor is what ties it to the node's
    // instance. A case that wants another instance overwrites the files after this call.
    files[ownPid] = {ProcessFiles::Seen::yes, {{S_IFCHR, terminal, instance, 9, -1}}};
  }
};

ProcessFiles holding(dev_t terminal, dev_t fileSystem) {
  // The regular file comes first, so the judgement has to look past a descriptor that is no
  // terminal before it meets the one that counts.
  return {ProcessFiles::Seen::yes, {{S_IFREG, 0, makedev(8, 1), 12, -1}, {S_IFCHR, terminal, fileSystem, 3, -1}}};
}
const ProcessFiles hidden{ProcessFiles::Seen::hidden, {}};

struct UseCase {
  const char* name;
  dev_t device;
  std::function<void(TableFacts&)> setUp;
  // The defaults are the verdict for an unused terminal, so a case spells out only what departs
  // from it. The lists hold the pids by which sessions are reported, and are compared whole, order
  // included.
  bool own = false;
  bool console = false;
  std::vector<pid_t> sessions = {};
  std::vector<pid_t> doubtful = {};
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const UseCase& c, std::ostream* os) { *os << c.name; }

std::vector<pid_t> pidsOf(const std::vector<Process>& processes) {
  std::vector<pid_t> pids;
  for (const Process& process : processes) pids.push_back(process.pid);
  return pids;
}

class Judged : public ::testing::TestWithParam<UseCase> {};

TEST_P(Judged, AsTheFactsShow) {
  const UseCase& c = GetParam();
  TableFacts facts;
  c.setUp(facts);
  // A serial node gets the file system 0:5, while the serial stream case puts its descriptor on
  // 0:99: the two must still match, since only pseudo-terminals are told apart by file system.
  const TerminalNode node{c.device, isPseudoTerminal(c.device) ? instance : makedev(0, 5)};
  const TerminalUse use = judgeTerminalUse(facts, node);
  EXPECT_EQ(use.ownTerminal, c.own);
  // ownTerminal can be called without the whole judgement, so both are asked about the same facts
  // and must agree.
  EXPECT_EQ(ownTerminal(facts, node), c.own) << "the start's judgement alone";
  EXPECT_EQ(use.console, c.console);
  EXPECT_EQ(pidsOf(use.sessions), c.sessions);
  EXPECT_EQ(pidsOf(use.doubtfulSessions), c.doubtful);
}

const UseCase useCases[] = {
    {"NobodysTerminal", pts5, [](TableFacts&) {}},
    // --- the station's own terminal ---
    {"StandardOutput", pts5, [](TableFacts& f) { f.streams[1] = {pts5, instance}; }, true},
    {"StandardInputOfTheSameNumberInAnotherInstance", pts5, [](TableFacts& f) { f.streams[0] = {pts5, containers}; }},
    {"AnySerialNodeOfTheDevice", ttyS1, [](TableFacts& f) { f.streams[2] = {ttyS1, makedev(0, 99)}; }, true},
    {"ControllingTerminal", pts5, [](TableFacts& f) { f.ownTerminalIs(pts5); }, true},
    {"ControllingTerminalOfAnotherInstance", pts5,
     [](TableFacts& f) {
       // The terminal number alone would match the node. The descriptor replaced on the next line
       // lies in 0:41 instead of 0:30, and that turns the answer to no.
       f.ownTerminalIs(pts5);
       f.files[ownPid] = holding(pts5, containers);
     }},
    // Its own session's other members (the shell it was started from) are
    // its own terminal, not another session.
    {"OwnSessionsShell", pts5,
     [](TableFacts& f) {
       // Process 400 leads the session this program's stat names, so although it holds the very
       // terminal, the expected session list stays empty.
       f.ownTerminalIs(pts5);
       f.stats.push_back(statOf(400, 400, pts5));
       f.files[400] = holding(pts5, instance);
     },
     true},
    // --- the console ---
    {"DevConsole", makedev(5, 1), [](TableFacts&) {}, false, true},
    {"ListedConsole", ttyS1, [](TableFacts& f) { f.consoles += "ttyS1                -W- (EC p a)    4:65\n"; },
     false, true},
    {"ActiveConsoleWhereTheListCannotBeRead", ttyS1,
     [](TableFacts& f) {
       // With the list empty the active names decide: ttyS1 is looked up in the device table,
       // gives 4:65 and so matches the node. The case after this one keeps the list and expects
       // the active names to be passed over.
       f.consoles.clear();
       f.active = "tty0 ttyS1\n";
     },
     false, true},
    {"ActiveNamesAreTheListedOnes", ttyS1, [](TableFacts& f) { f.active = "tty0 ttyS1\n"; }},
    // --- other sessions ---
    {"SessionOnThisVeryTerminal", pts5, [](TableFacts& f) { f.session(700, pts5, holding(pts5, instance)); }, false,
     false, {700}},
    {"ContainersGettyOnTheSameNumber", pts5, [](TableFacts& f) { f.session(700, pts5, holding(pts5, containers)); }},
    {"SessionOnAnotherNumber", pts5,
     [](TableFacts& f) { f.session(700, makedev(136, 6), holding(makedev(136, 6), instance)); }},
    {"LoginOnASerialPortByItsNumberAlone", ttyS1, [](TableFacts& f) { f.session(700, ttyS1, hidden); }, false, false,
     {700}},
    {"HiddenSessionWhoseNamespaceHasNotThisInstance", pts5,
     [](TableFacts& f) {
       f.session(700, pts5, hidden);
       f.mounts[700] = "30 1 0:41 / /dev/pts rw - devpts devpts rw\n";
     }},
    {"HiddenSessionWhereThisInstanceIsMounted", pts5, [](TableFacts& f) { f.session(700, pts5, hidden); }, false,
     false, {}, {700}},
    {"HiddenSessionWhoseMountsCannotBeRead", pts5,
     [](TableFacts& f) {
       f.session(700, pts5, hidden);
       f.mounts[700] = "";
     },
     false, false, {}, {700}},
    // One member's descriptor tells for its whole session, and the session
    // is named by its leader.
    {"MemberTellsForItsHiddenLeader", pts5,
     [](TableFacts& f) {
       // The leader alone would leave the session doubtful. Member 701 shows a descriptor in 0:30,
       // which settles it, and the result names 700 rather than 701.
       f.session(700, pts5, hidden);
       f.stats.push_back(statOf(701, 700, pts5, "vim"));
       f.files[701] = holding(pts5, instance);
     },
     false, false, {700}},
    {"MemberOfAnotherInstanceTellsForItsHiddenLeader", pts5,
     [](TableFacts& f) {
       f.session(700, pts5, hidden);
       f.stats.push_back(statOf(701, 700, pts5, "vim"));
       f.files[701] = holding(pts5, containers);
     }},
    {"SessionNamedByAMemberWhenItsLeaderIsGone", pts5,
     [](TableFacts& f) {
       // No process 690 exists in the table, so the session has no leader to be named by and the
       // member's own pid is expected.
       f.stats.push_back(statOf(702, 690, pts5, "vim"));
       f.files[702] = holding(pts5, instance);
     },
     false, false, {702}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Judged, ::testing::ValuesIn(useCases),
                         [](const ::testing::TestParamInfo<UseCase>& param) { return param.param.name; });

TEST(ControllingTerminalAlias, IsOwnOnlyWithAControllingTerminal) {
  TableFacts facts;
  // 5:0 is /dev/tty, which stands for whatever controlling terminal the caller has. It is an alias
  // in either state, but the program's own only once its stat carries a terminal number.
  const TerminalNode tty{makedev(5, 0), makedev(0, 5)};
  EXPECT_FALSE(judgeTerminalUse(facts, tty).ownTerminal);
  EXPECT_TRUE(judgeTerminalUse(facts, tty).controllingAlias);
  facts.ownTerminalIs(pts5);
  EXPECT_TRUE(judgeTerminalUse(facts, tty).ownTerminal);
}

// --- on this machine: a private devpts instance, as a container has ---

// The judgement, made in a child that first becomes the user nobody (whose
// view of root's processes stops at their stat and mounts), sent back.
TerminalUse judgedAsNobody(const TerminalNode& node) {
  int result[2];
  if (::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    // The groups go first, since after setuid the process no longer has the right to change them.
    // The child leaves by _exit so that it never runs on into the test program's own shutdown.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    KernelTerminalFacts facts;
    const TerminalUse use = judgeTerminalUse(facts, node);
    // Only the two counts cross the pipe, each as a character counted from '0': one session is
    // sent as '1' and read back by subtraction.
    const char answer[2] = {static_cast<char>('0' + use.sessions.size()),
                            static_cast<char>('0' + use.doubtfulSessions.size())};
    (void)!::write(result[1], answer, 2);
    ::_exit(0);
  }
  ::close(result[1]);
  char answer[2] = {};
  (void)!::read(result[0], answer, 2);
  ::close(result[0]);
  ::waitpid(child, nullptr, 0);
  TerminalUse use;
  // The entries are blank and only their number means anything; a caller must not read a pid from
  // them.
  use.sessions.resize(static_cast<std::size_t>(answer[0] - '0'));
  use.doubtfulSessions.resize(static_cast<std::size_t>(answer[1] - '0'));
  return use;
}

class PrivateDevpts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, which is why both
    // descriptors start at -1.
    if (::geteuid() != 0) GTEST_SKIP() << "a devpts instance of its own needs root";
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(slave_, &info), 0);
    // Both halves come from the terminal side: st_rdev is the terminal's device, st_dev the devpts
    // instance that holds its node.
    node_ = {info.st_rdev, info.st_dev};
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  int master_ = -1;
  int slave_ = -1;
  TerminalNode node_;
};

TEST_F(PrivateDevpts, TheSameNumberInAContainersInstanceIsAnotherTerminal) {
  // The container's session is asked for with the minor of the host's terminal, so both terminals
  // have one device number and differ only in their instance.
  const testing::ContainerSession container(minor(node_.device));
  if (!container.ready()) GTEST_SKIP() << "no mount namespace or devpts instance can be made here";
  KernelTerminalFacts facts;
  const TerminalUse use = judgeTerminalUse(facts, node_);
  // The message is evaluated only when the expectation fails, thus only when there is a first
  // session to name.
  EXPECT_TRUE(use.sessions.empty()) << "held by " << use.sessions.front().pid;
  EXPECT_TRUE(use.doubtfulSessions.empty());
  // Without the right to see root's descriptors: by the mounts it sees.
  const TerminalUse unprivileged = judgedAsNobody(node_);
  EXPECT_TRUE(unprivileged.sessions.empty());
  EXPECT_TRUE(unprivileged.doubtfulSessions.empty());
}

TEST_F(PrivateDevpts, ASessionOnTheHostsTerminalItselfIsInUse) {
  // The container's session is there in this test too, so the single session expected below also
  // shows that the one on the same number is not counted.
  const testing::ContainerSession container(minor(node_.device));
  if (!container.ready()) GTEST_SKIP() << "no mount namespace or devpts instance can be made here";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t session = ::fork();
  if (session == 0) {
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // before TIOCSCTTY. It can succeed because a freshly forked child leads no process group.
    const char answer = ::setsid() >= 0 && ::ioctl(slave_, TIOCSCTTY, 0) == 0 ? 'r' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  // Ended however the test ends.
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> ended(&session, [](const pid_t* pid) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  });
  ::close(ready[1]);
  // Reading the answer holds the judgement back until the child has tried to take the terminal.
  // The parent's write end is closed first, so a child that dies early ends the read and leaves 0
  // here.
  char answer = 0;
  (void)!::read(ready[0], &answer, 1);
  ::close(ready[0]);
  KernelTerminalFacts facts;
  const TerminalUse use = judgeTerminalUse(facts, node_);
  EXPECT_EQ(answer, 'r') << "the session took the terminal";
  // This one must stop the test, since the next line reads the first element.
  ASSERT_EQ(use.sessions.size(), 1u);
  EXPECT_EQ(use.sessions[0].pid, session);
  // Another user cannot see root's descriptors; the host's instance is in
  // the session's mounts, so it is doubtful, never another's.
  const TerminalUse unprivileged = judgedAsNobody(node_);
  // Only counts come back from the child, so the check is that exactly one session is reported in
  // either list, not which process it is.
  EXPECT_EQ(unprivileged.sessions.size() + unprivileged.doubtfulSessions.size(), 1u);
}

}  // namespace
}  // namespace xydist::platform
