#include "platform/linux/LinuxDeviceFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/linux/KernelFileText.h"
#include "platform/linux/KernelLocks.h"
#include "platform/linux/ProcessStat.h"
#include "platform/linux/TerminalJudgement.h"

namespace xydist::platform {

namespace {

using Type = FileFacts::Type;
using Kind = DeviceNode::Kind;

// The terminal sides of pseudo-terminals (Unix 98 ptys): the kernel keeps
// them out of sysfs.
constexpr unsigned memoryMajor = 1;
constexpr unsigned nullMinor = 3;

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::string realPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real{::realpath(path.c_str(), nullptr), &std::free};
  return real ? std::string(real.get()) : std::string();
}

Type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return Type::regular;
  if (S_ISDIR(mode)) return Type::directory;
  if (S_ISCHR(mode)) return Type::characterDevice;
  if (S_ISBLK(mode)) return Type::blockDevice;
  if (S_ISFIFO(mode)) return Type::fifo;
  if (S_ISSOCK(mode)) return Type::socket;
  return Type::other;
}

bool allDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the terminal behind another process's descriptor is held for
// exclusive use. The descriptor is copied (pidfd_getfd), never opened, so
// no driver's open runs and no modem line moves. Only a process all of whose
// user ids are this user's real one is asked so: the check never takes
// another user's descriptors into itself.
Opener::Exclusive exclusiveUse(pid_t pid, int descriptor) {
  const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) return Opener::Exclusive::unknown;
  const Descriptor copy(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), descriptor, 0)));
  if (copy.get() < 0) return Opener::Exclusive::unknown;
  int exclusive = 0;
  if (::ioctl(copy.get(), TIOCGEXCL, &exclusive) != 0) return Opener::Exclusive::unknown;
  return exclusive != 0 ? Opener::Exclusive::yes : Opener::Exclusive::no;
}

// Whether every user id of a process (real, effective, saved, file system,
// as /proc/PID/status gives them) is this one.
bool ofThisUser(const std::optional<std::string>& status, uid_t user) {
  if (!status) return false;
  const auto at = status->find("\nUid:");
  if (at == std::string::npos) return false;
  std::istringstream ids(status->substr(at + 5, status->find('\n', at + 1) - at - 5));
  int count = 0;
  for (unsigned long long id = 0; ids >> id; ++count) {
    if (id != user) return false;
  }
  return count == 4;
}

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

Directory openDirectory(const std::string& path) { return Directory(::opendir(path.c_str())); }

// Whether an open file is read through: the access mode in fdinfo's flags.
bool openedForReading(const std::optional<std::string>& fdinfo) {
  if (!fdinfo) return false;
  const auto at = fdinfo->find("flags:");
  if (at == std::string::npos) return false;
  const unsigned long flags = std::strtoul(fdinfo->c_str() + at + 6, nullptr, 8);
  const unsigned long access = flags & O_ACCMODE;
  return access == O_RDONLY || access == O_RDWR;
}

}  // namespace

FileFacts LinuxDeviceFacts::look(const std::string& path) const {
  FileFacts facts;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    facts.error = errno;
    return facts;
  }
  facts.type = typeOf(info.st_mode);
  facts.mode = info.st_mode & 07777;
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.deviceMajor = major(info.st_rdev);
  facts.deviceMinor = minor(info.st_rdev);
  facts.fileSystemMajor = major(info.st_dev);
  facts.fileSystemMinor = minor(info.st_dev);
  facts.inode = info.st_ino;
  return facts;
}

bool LinuxDeviceFacts::permits(const std::string& path, Access access) const {
  int mode = R_OK | W_OK;
  switch (access) {
    case Access::read: mode = R_OK; break;
    case Access::write: mode = W_OK; break;
    case Access::readWrite: mode = R_OK | W_OK; break;
    case Access::searchAndWrite: mode = W_OK | X_OK; break;
  }
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

DeviceNode LinuxDeviceFacts::device(const FileFacts& node) const {
  DeviceNode device;
  if (node.deviceMajor == memoryMajor && node.deviceMinor == nullMinor) {
    device.kind = Kind::nullDevice;
    return device;
  }
  if (isPseudoTerminal(makedev(node.deviceMajor, node.deviceMinor))) {
    device.kind = Kind::pseudoTerminal;
    return device;
  }
  struct stat list {};
  if (::stat((root_ + "/sys/dev/char").c_str(), &list) != 0 || !S_ISDIR(list.st_mode)) return device;  // unlisted
  // The kernel's entry for the device: its name, its class, and whether a
  // bus device (a UART, a USB adapter) stands behind it.
  const std::string entry =
      "/sys/dev/char/" + std::to_string(node.deviceMajor) + ":" + std::to_string(node.deviceMinor);
  const std::string real = realPath(root_ + entry);
  if (real.empty()) {
    device.kind = Kind::absent;
    return device;
  }
  device.name = baseName(real);
  if (realPath(root_ + entry + "/subsystem") != realPath(root_ + "/sys/class/tty")) {
    device.kind = Kind::notTerminal;
  } else if (realPath(root_ + entry + "/device").empty()) {
    device.kind = Kind::otherTerminal;
  } else {
    device.kind = Kind::serialPort;
    // The 8250 driver makes ttyS0 to ttyS3 whether or not a UART answers;
    // type 0 is its "unknown".
    device.noUart = device.name.rfind("ttyS", 0) == 0 && trimmed(readKernelFile(entry + "/type").value_or("")) == "0";
  }
  return device;
}

std::vector<pid_t> LinuxDeviceFacts::lockHolders(const FileFacts& file) const {
  std::vector<pid_t> holders;
  for (const HeldLock& lock : parseLocks(readKernelFile("/proc/locks").value_or(""))) {
    if (lock.on(file.fileSystemMajor, file.fileSystemMinor, file.inode)) holders.push_back(lock.pid > 0 ? lock.pid : 0);
  }
  return holders;
}

std::optional<std::string> LinuxDeviceFacts::readKernelFile(const std::string& path) const {
  // Only kernel files: never a device, never a FIFO, never what a process's
  // descriptor leads to.
  if (path.rfind("/proc/", 0) != 0 && path.rfind("/sys/", 0) != 0) return std::nullopt;
  if (path.find("/fd/") != std::string::npos) return std::nullopt;
  return readKernelText(root_ + path);
}

std::vector<Opener> LinuxDeviceFacts::openers(const FileFacts& file) const {
  std::vector<Opener> found;
  const Directory processes = openDirectory(root_ + "/proc");
  if (!processes) return found;
  const pid_t self = ::getpid();
  while (const dirent* process = ::readdir(processes.get())) {
    if (!allDigits(process->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10));
    if (pid == self) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    const Directory descriptors = openDirectory(root_ + base + "/fd");
    if (!descriptors) continue;  // another user's process
    while (const dirent* descriptor = ::readdir(descriptors.get())) {
      if (!allDigits(descriptor->d_name)) continue;
      // stat follows the descriptor's link to the file without opening it.
      struct stat info {};
      if (::stat((root_ + base + "/fd/" + descriptor->d_name).c_str(), &info) != 0) continue;
      if (info.st_ino != file.inode || major(info.st_dev) != file.fileSystemMajor ||
          minor(info.st_dev) != file.fileSystemMinor) {
        continue;
      }
      Opener opener{pid, programOf(pid), openedForReading(readKernelFile(base + "/fdinfo/" + descriptor->d_name)),
                    Opener::Exclusive::unknown};
      // Never for a FIFO: only a terminal has an exclusive use to ask for.
      if (file.type == Type::characterDevice && S_ISCHR(info.st_mode) && root_.empty() &&
          ofThisUser(readKernelFile(base + "/status"), ::getuid())) {
        opener.exclusive = exclusiveUse(pid, std::atoi(descriptor->d_name));
      }
      found.push_back(opener);
    }
  }
  return found;
}

// A FIFO opened without O_NONBLOCK ("cat fifo", "lp <fifo") waits in its open
// for the other side and has no descriptor yet. Its wait (wchan) and its call
// with the call's flags (syscall) tell that it waits to read a FIFO; which
// one only its memory holds, and that is never read.
std::vector<Process> LinuxDeviceFacts::fifoReadersWaiting() const {
  std::vector<Process> waiting;
  const Directory processes = openDirectory(root_ + "/proc");
  const pid_t self = ::getpid();
  while (processes) {
    const dirent* process = ::readdir(processes.get());
    if (process == nullptr) break;
    if (!allDigits(process->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10));
    if (pid == self) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    std::string wchan = readKernelFile(base + "/wchan").value_or("");
    while (!wchan.empty() && wchan.back() == '\n') wchan.pop_back();
    if (wchan != "wait_for_partner") continue;
    // "number arguments... stack pc", the arguments in hexadecimal.
    const std::string call = readKernelFile(base + "/syscall").value_or("");
    char* next = nullptr;
    const long number = std::strtol(call.c_str(), &next, 10);
    std::array<unsigned long, 3> argument{};
    for (unsigned long& value : argument) value = std::strtoul(next, &next, 16);
    unsigned long flags = 0;
    if (number == SYS_open) {
      flags = argument[1];
    } else if (number == SYS_openat) {
      flags = argument[2];
    } else {
      continue;
    }
    if ((flags & O_ACCMODE) != O_WRONLY) waiting.push_back({pid, programOf(pid)});
  }
  return waiting;
}

TerminalUse LinuxDeviceFacts::terminalUse(const FileFacts& node) const {
  if (node.type != Type::characterDevice) return {};
  KernelTerminalFacts kernel(root_);
  return judgeTerminalUse(kernel, {makedev(node.deviceMajor, node.deviceMinor),
                                   makedev(node.fileSystemMajor, node.fileSystemMinor)});
}

OtherOpeners LinuxDeviceFacts::openersPastExclusiveUse(const FileFacts& node) const {
  KernelTerminalFacts kernel(root_);
  return otherOpeners(kernel, {makedev(node.deviceMajor, node.deviceMinor),
                               makedev(node.fileSystemMajor, node.fileSystemMinor)});
}

std::vector<HiddenProcess> LinuxDeviceFacts::hiddenProcesses() const {
  std::vector<HiddenProcess> hidden;
  const Directory processes = openDirectory(root_ + "/proc");
  while (processes) {
    const dirent* process = ::readdir(processes.get());
    if (process == nullptr) break;
    if (!allDigits(process->d_name)) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    if (openDirectory(root_ + base + "/fd")) continue;  // its open files can be seen
    const std::optional<ProcessStat> stat = parseProcessStat(readKernelFile(base + "/stat").value_or(""));
    if (!stat || stat->kernelThread || stat->zombie) continue;  // gone, the kernel's own, or holding nothing
    const std::optional<ProcessCredentials> ids = parseProcessCredentials(readKernelFile(base + "/status").value_or(""));
    if (!ids) continue;
    HiddenProcess entry{stat->pid, stat->program, ids->uid, {ids->gid}};
    entry.groups.insert(entry.groups.end(), ids->groups.begin(), ids->groups.end());
    hidden.push_back(std::move(entry));
  }
  return hidden;
}

std::string LinuxDeviceFacts::programOf(pid_t pid) const {
  const std::optional<ProcessStat> stat =
      parseProcessStat(readKernelFile("/proc/" + std::to_string(pid) + "/stat").value_or(""));
  return stat ? stat->program : std::string();
}

UserFacts LinuxDeviceFacts::user() const {
  UserFacts facts;
  facts.uid = ::geteuid();
  if (const passwd* entry = ::getpwuid(facts.uid)) facts.name = entry->pw_name;
  facts.groups.push_back(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, more.data());
    if (got > 0) facts.groups.insert(facts.groups.end(), more.begin(), more.begin() + got);
  }
  return facts;
}

GroupFacts LinuxDeviceFacts::group(gid_t gid) const {
  GroupFacts facts;
  if (const struct group* entry = ::getgrgid(gid)) {
    facts.name = entry->gr_name;
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
      facts.members.emplace_back(*member);
    }
  }
  return facts;
}

}  // namespace xydist::platform
