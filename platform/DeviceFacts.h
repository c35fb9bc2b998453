#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xydist::platform {

// What a look at one path shows, following symbolic links.
struct FileFacts {
  enum class Type { missing, regular, directory, characterDevice, blockDevice, fifo, socket, other };
  Type type = Type::missing;
  int error = 0;       // errno of the look when the path could not be looked at
  mode_t mode = 0;     // permission bits
  uid_t owner = 0;
  gid_t group = 0;
  unsigned deviceMajor = 0;  // of a device: the device it stands for
  unsigned deviceMinor = 0;
  unsigned fileSystemMajor = 0;  // where the node itself lives
  unsigned fileSystemMinor = 0;
  ino_t inode = 0;
};

// What the kernel says stands behind a character device node.
struct DeviceNode {
  enum class Kind {
    unlisted,        // the kernel's list of devices cannot be read: nothing is known
    absent,          // no device behind the node
    nullDevice,      // the null device
    notTerminal,     // a device, but no terminal device
    pseudoTerminal,  // the terminal side of a pseudo-terminal
    serialPort,      // a port on a bus: a UART, a USB adapter
    otherTerminal,   // a terminal device that is no serial port (a virtual console)
  };
  Kind kind = Kind::unlisted;
  std::string name;           // the kernel's name for it (ttyUSB0); empty when it has none
  bool noUart = false;        // a serial port whose UART type the kernel reports as unknown
};

// A process that has a file open.
struct Opener {
  // Whether a terminal is held for exclusive use (TIOCEXCL), which makes
  // every other open but root's fail; unknown where it cannot be seen.
  enum class Exclusive { unknown, no, yes };

  pid_t pid = 0;
  std::string program;
  bool reads = false;  // opened for reading (or reading and writing)
  Exclusive exclusive = Exclusive::unknown;  // of a terminal device only
};

// A process whose open files this user cannot see, with the ids it opens
// files with.
struct HiddenProcess {
  pid_t pid = 0;
  std::string program;
  uid_t uid = 0;               // effective
  std::vector<gid_t> groups;   // effective group and supplementary groups
};

// The other processes that have a terminal open, as a program that the
// kernel's exclusive use does not stop (root) looks for them before an open.
// A process that holds the master side of the pseudo-terminal as well is the
// other end of the line (a simulated instrument keeping its terminal side
// open), not a holder of the port.
struct OtherOpeners {
  bool allSeen = true;  // false: some process's descriptors could not be looked at
  std::vector<pid_t> pids;
};

// A process and its command name.
struct Process {
  pid_t pid = 0;
  std::string program;
};

// How a terminal device is in use beyond any open of it.
struct TerminalUse {
  // The terminal this program runs in: that of its standard input, output
  // or error, or its controlling terminal (also by the name that stands for
  // it).
  bool ownTerminal = false;
  // The name that stands for the controlling terminal of whoever opens it
  // (/dev/tty): never a device of its own.
  bool controllingAlias = false;
  bool console = false;  // the kernel writes its console messages to it
  // The sessions whose controlling terminal it is, by their leaders (or a
  // member where the leader is gone).
  std::vector<Process> sessions;
  // Sessions whose controlling terminal has its number, where this user
  // cannot see whether theirs is this very terminal or the same number in
  // another devpts instance (a container's).
  std::vector<Process> doubtfulSessions;
};

struct UserFacts {
  uid_t uid = 0;  // effective
  std::string name;
  std::vector<gid_t> groups;  // effective group and supplementary groups
};

struct GroupFacts {
  std::string name;                  // empty when the group has no name
  std::vector<std::string> members;  // as the group database lists them
};

// The little the device check may learn about the machine. Nothing here
// opens a device or a FIFO: opening a serial device raises its modem lines,
// and closing a FIFO ends its reader's input.
class DeviceFacts {
 public:
  enum class Access { read, write, readWrite, searchAndWrite };

  virtual ~DeviceFacts() = default;
  virtual FileFacts look(const std::string& path) const = 0;
  // Whether this user may use the path so, as the system judges it for the
  // effective ids (groups, access lists, read-only file systems).
  virtual bool permits(const std::string& path, Access access) const = 0;
  // What stands behind a character device node.
  virtual DeviceNode device(const FileFacts& node) const = 0;
  // The locks held on the file, one entry each: the process that holds it,
  // or 0 for a lock that belongs to no one process.
  virtual std::vector<pid_t> lockHolders(const FileFacts& file) const = 0;
  // How a terminal device is used: this program's own, the console, a
  // session's controlling terminal.
  virtual TerminalUse terminalUse(const FileFacts& node) const = 0;
  // The processes this user can see that have the file open.
  virtual std::vector<Opener> openers(const FileFacts& file) const = 0;
  // For a program that exclusive use does not stop (root): the other
  // processes that have the terminal open, less the other end of a
  // pseudo-terminal, and whether every process could be looked at.
  virtual OtherOpeners openersPastExclusiveUse(const FileFacts& node) const = 0;
  // The processes that wait in an open of some FIFO for reading ("cat
  // fifo" before a writer comes): which FIFO cannot be seen without reading
  // their memory, which the check never does.
  virtual std::vector<Process> fifoReadersWaiting() const = 0;
  // The processes whose open files this user cannot see (another user's);
  // the system's own threads are not among them.
  virtual std::vector<HiddenProcess> hiddenProcesses() const = 0;
  // The command name of a process; empty when it cannot be seen.
  virtual std::string programOf(pid_t pid) const = 0;
  virtual UserFacts user() const = 0;
  virtual GroupFacts group(gid_t gid) const = 0;
};

}  // namespace xydist::platform
