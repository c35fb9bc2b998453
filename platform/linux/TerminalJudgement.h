#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceFacts.h"

namespace xydist::platform {

// A terminal device node as stat shows it: the device it stands for and the
// file system that holds the node. Each devpts instance (a container's, a
// private mount's) numbers its pseudo-terminals from 0, so for a
// pseudo-terminal only the two together name one terminal; any other
// terminal is one device whatever node names it.
struct TerminalNode {
  dev_t device = 0;
  dev_t fileSystem = 0;
};

// A descriptor of a process, as stat of its /proc/PID/fd link shows the file
// (without opening it).
struct OpenFile {
  mode_t type = 0;       // the S_IFMT bits
  dev_t device = 0;      // st_rdev
  dev_t fileSystem = 0;  // st_dev
  ino_t inode = 0;
  // Of the master side of a pseudo-terminal: the number of its terminal
  // side (fdinfo's tty-index); -1 for every other file.
  int ptyIndex = -1;
};

struct ProcessFiles {
  enum class Seen { yes, hidden, gone };
  Seen seen = Seen::gone;  // hidden: its descriptors are closed to this user
  std::vector<OpenFile> files;
};

// What the judgement of a terminal's use rests on, one kernel file or system
// call each. Nothing here opens a device or touches another process: its
// descriptors are looked at through /proc, never copied.
class TerminalFacts {
 public:
  virtual ~TerminalFacts() = default;
  // The kernel's consoles (/proc/consoles), the names of its active ones
  // (/sys/class/tty/console/active) and a terminal's device number by its
  // name (/sys/class/tty/NAME/dev, "4:64"); each empty when it cannot be read.
  virtual std::string kernelConsoles() = 0;
  virtual std::string activeConsoles() = 0;
  virtual std::string terminalDevice(const std::string& name) = 0;
  // /proc/PID/stat of every process that may be read, this one's among them.
  virtual std::vector<std::string> processStats() = 0;
  // This process's own: its id and its /proc/self/stat.
  virtual pid_t self() = 0;
  virtual std::string ownStat() = 0;
  // The files a process has open, by its /proc/PID/fd links.
  virtual ProcessFiles openFiles(pid_t pid) = 0;
  // The mounts of a process's mount namespace (/proc/PID/mountinfo), which
  // anyone may read; empty when it cannot be read.
  virtual std::string mountTable(pid_t pid) = 0;
  // The terminal behind one of this process's descriptors; nothing when it
  // is no terminal.
  virtual std::optional<TerminalNode> streamTerminal(int fd) = 0;
};

// The descriptors through which a program runs in its terminal.
inline const std::vector<int> standardStreams{0, 1, 2};

bool isPseudoTerminal(dev_t device);
// Whether an open file is the terminal of the node: the same device and, for
// a pseudo-terminal, the same devpts instance.
bool sameTerminal(const TerminalNode& node, const OpenFile& file);

// Whether the kernel writes its console messages to the device: /dev/console,
// a device of /proc/consoles, or where that list cannot be read, a device its
// active consoles name.
bool carriesConsole(TerminalFacts& facts, dev_t device);

// Whether the node is the terminal this program runs in: the terminal of one
// of its streams, or its controlling terminal (also as /dev/tty).
bool ownTerminal(TerminalFacts& facts, const TerminalNode& node, const std::vector<int>& streams = standardStreams);

// The whole judgement: this program's own terminal, the console, the
// sessions whose controlling terminal it is. A session is known by the
// terminal number its processes' stat gives, which each devpts instance
// reuses, so it is judged by its processes' descriptors: one on this very
// terminal makes it the session's, one on the same number in another devpts
// instance makes it another's. Where no descriptor can be seen, a session
// whose mount namespace does not hold this devpts instance is another's;
// any other is doubtful.
TerminalUse judgeTerminalUse(TerminalFacts& facts, const TerminalNode& node,
                             const std::vector<int>& streams = standardStreams);

// The other processes that have the terminal open, for a program that the
// kernel's exclusive use does not stop (root): every process's descriptors
// are looked at.
OtherOpeners otherOpeners(TerminalFacts& facts, const TerminalNode& node);

// The machine's own facts. kernelRoot is where /proc and /sys are found:
// empty on a running system, a folder holding a made-up tree for tests.
class KernelTerminalFacts final : public TerminalFacts {
 public:
  explicit KernelTerminalFacts(std::string kernelRoot = {}) : root_(std::move(kernelRoot)) {}

  std::string kernelConsoles() override;
  std::string activeConsoles() override;
  std::string terminalDevice(const std::string& name) override;
  std::vector<std::string> processStats() override;
  pid_t self() override;
  std::string ownStat() override;
  ProcessFiles openFiles(pid_t pid) override;
  std::string mountTable(pid_t pid) override;
  std::optional<TerminalNode> streamTerminal(int fd) override;

 private:
  std::string root_;
};

}  // namespace xydist::platform
