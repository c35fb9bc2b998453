#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace xydist {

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
  unsigned fileSystemMajor = 0;  // where the node itself lives, as /proc/locks names it
  unsigned fileSystemMinor = 0;
  ino_t inode = 0;
};

// A process that has a file open.
struct Opener {
  pid_t pid = 0;
  std::string program;
  bool reads = false;  // opened for reading (or reading and writing)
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

// The little the check may learn about the machine. Nothing here opens a
// device or a FIFO: opening a serial device raises its modem lines, and
// closing a FIFO ends its reader's input.
class DeviceFacts {
 public:
  enum class Access { read, write, readWrite, searchAndWrite };

  virtual ~DeviceFacts() = default;
  virtual FileFacts look(const std::string& path) const = 0;
  // The path with every symbolic link resolved; empty when it cannot be.
  virtual std::string realPath(const std::string& path) const = 0;
  // Whether this user may use the path so, as the kernel judges it for the
  // effective ids (groups, access lists, read-only file systems).
  virtual bool permits(const std::string& path, Access access) const = 0;
  // The contents of a small kernel file (/proc, /sys); nothing when unreadable.
  virtual std::optional<std::string> readKernelFile(const std::string& path) const = 0;
  // The processes this user can see that have the file open.
  virtual std::vector<Opener> openers(const FileFacts& file) const = 0;
  // The command name of a process; empty when it cannot be seen.
  virtual std::string programOf(pid_t pid) const = 0;
  virtual UserFacts user() const = 0;
  virtual GroupFacts group(gid_t gid) const = 0;
};

// The judgement of one device.
struct DeviceVerdict {
  bool usable = false;
  std::string finding;  // what the path is, or what is wrong with it
  std::string remedy;   // empty when there is nothing to do
  int stationError = 0;  // the error the station shows with this device; 0 when none
};

DeviceVerdict judgeInstrument(const DeviceFacts& facts, const std::string& path);
DeviceVerdict judgePrinter(const DeviceFacts& facts, const std::string& path, bool isDefault);

// What the environment says: nothing for an unset variable; an empty one
// gives the default like an unset one, and is said to be empty.
struct CheckedNames {
  std::optional<std::string> com1;
  std::optional<std::string> lpt1;
};

struct CheckReport {
  std::string text;  // one line per device
  int exitStatus;    // 0 when both look usable, else 1
};

// The report of `xydist --check`.
CheckReport checkDevices(const DeviceFacts& facts, const CheckedNames& names);

}  // namespace xydist
