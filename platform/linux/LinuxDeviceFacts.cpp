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
#include <map>
#include <memory>
#include <string_view>

#include "platform/linux/KernelConsoles.h"
#include "platform/linux/KernelLocks.h"
#include "platform/linux/ProcessStat.h"

namespace xydist::platform {

namespace {

using Type = FileFacts::Type;
using Kind = DeviceNode::Kind;

// The terminal sides of pseudo-terminals (Unix 98 ptys): the kernel keeps
// them out of sysfs.
constexpr unsigned ptySlaveMajor = 136;
constexpr unsigned ptySlaveMajors = 8;
constexpr unsigned memoryMajor = 1;
constexpr unsigned nullMinor = 3;
// /dev/tty stands for the controlling terminal of whoever opens it;
// /dev/console for the kernel's console.
constexpr unsigned aliasMajor = 5;
constexpr unsigned controllingTerminalMinor = 0;
constexpr unsigned consoleMinor = 1;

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

bool sameDevice(const FileFacts& node, dev_t device) {
  return major(device) == node.deviceMajor && minor(device) == node.deviceMinor;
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
// no driver's open runs and no modem line moves; the kernel allows the copy
// only to whom it allows to trace that process.
Opener::Exclusive exclusiveUse(pid_t pid, int descriptor) {
  const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) return Opener::Exclusive::unknown;
  const Descriptor copy(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), descriptor, 0)));
  if (copy.get() < 0) return Opener::Exclusive::unknown;
  int exclusive = 0;
  if (::ioctl(copy.get(), TIOCGEXCL, &exclusive) != 0) return Opener::Exclusive::unknown;
  return exclusive != 0 ? Opener::Exclusive::yes : Opener::Exclusive::no;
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

// A NUL-ended text in a process's memory, as /proc lets this user read it.
std::optional<std::string> textInProcess(const std::string& base, unsigned long address) {
  const int fd = ::open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> text{};
  const ssize_t got = ::pread(fd, text.data(), text.size(), static_cast<off_t>(address));
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(got);
  const std::size_t end = std::string_view(text.data(), size).find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.data(), end);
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
  if (node.deviceMajor >= ptySlaveMajor && node.deviceMajor < ptySlaveMajor + ptySlaveMajors) {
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
  const int fd = ::open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  constexpr std::size_t limit = 1 << 22;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    if (text.size() >= limit) break;
  }
  ::close(fd);
  return text;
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
      if (file.type == Type::characterDevice && S_ISCHR(info.st_mode) && root_.empty()) {
        opener.exclusive = exclusiveUse(pid, std::atoi(descriptor->d_name));
      }
      found.push_back(opener);
    }
    if (const std::optional<Opener> waiting = waitingOpener(base, pid, file)) found.push_back(*waiting);
  }
  return found;
}

// A FIFO opened without O_NONBLOCK ("cat fifo", "lp <fifo") waits in its open
// for the other side and has no descriptor yet, but the kernel already counts
// it, so the station's open would find that reader. Its open call's arguments
// say which file it waits for.
std::optional<Opener> LinuxDeviceFacts::waitingOpener(const std::string& base, pid_t pid,
                                                      const FileFacts& file) const {
  std::string wchan = readKernelFile(base + "/wchan").value_or("");
  while (!wchan.empty() && wchan.back() == '\n') wchan.pop_back();
  if (wchan != "wait_for_partner") return std::nullopt;
  // "number arguments... stack pc", the arguments in hexadecimal.
  const std::string call = readKernelFile(base + "/syscall").value_or("");
  char* next = nullptr;
  const long number = std::strtol(call.c_str(), &next, 10);
  std::array<unsigned long, 3> argument{};
  for (unsigned long& value : argument) value = std::strtoul(next, &next, 16);
  unsigned long pathAddress = 0;
  unsigned long flags = 0;
  std::string from = root_ + base + "/cwd/";
  if (number == SYS_open) {
    pathAddress = argument[0];
    flags = argument[1];
  } else if (number == SYS_openat) {
    const int directory = static_cast<int>(argument[0]);
    if (directory != AT_FDCWD) from = root_ + base + "/fd/" + std::to_string(directory) + "/";
    pathAddress = argument[1];
    flags = argument[2];
  } else {
    return std::nullopt;
  }
  const std::optional<std::string> path = textInProcess(root_ + base, pathAddress);
  if (!path || path->empty()) return std::nullopt;
  // stat follows the process's own folder links without opening the file.
  struct stat info {};
  if (::stat(((*path)[0] == '/' ? *path : from + *path).c_str(), &info) != 0) return std::nullopt;
  if (info.st_ino != file.inode || major(info.st_dev) != file.fileSystemMajor ||
      minor(info.st_dev) != file.fileSystemMinor) {
    return std::nullopt;
  }
  return Opener{pid, programOf(pid), (flags & O_ACCMODE) != O_WRONLY};
}

TerminalUse LinuxDeviceFacts::terminalUse(const FileFacts& node) const {
  TerminalUse use;
  if (node.type != Type::characterDevice) return use;
  use.controllingAlias = node.deviceMajor == aliasMajor && node.deviceMinor == controllingTerminalMinor;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat info {};
    if (::fstat(stream, &info) == 0 && S_ISCHR(info.st_mode) && sameDevice(node, info.st_rdev) && ::isatty(stream)) {
      use.ownTerminal = true;
    }
  }

  if (node.deviceMajor == aliasMajor && node.deviceMinor == consoleMinor) use.console = true;
  for (const KernelConsole& console : parseConsoles(readKernelFile("/proc/consoles").value_or(""))) {
    if (console.hasDevice && console.major == node.deviceMajor && console.minor == node.deviceMinor) {
      use.console = true;
    }
  }
  const std::string name = device(node).name;
  if (!name.empty()) {
    for (const std::string& active : parseActiveConsoles(readKernelFile("/sys/class/tty/console/active").value_or(""))) {
      if (active == name) use.console = true;
    }
  }

  // The processes whose controlling terminal it is, gathered by session.
  // /dev/tty is this program's own terminal while it has a controlling one.
  if (use.controllingAlias) {
    const std::optional<ProcessStat> mine = parseProcessStat(readKernelFile("/proc/self/stat").value_or(""));
    use.ownTerminal = mine && mine->hasTerminal;
    return use;
  }

  std::vector<ProcessStat> members;
  const Directory processes = openDirectory(root_ + "/proc");
  const pid_t self = ::getpid();
  while (processes) {
    const dirent* process = ::readdir(processes.get());
    if (process == nullptr) break;
    if (!allDigits(process->d_name)) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    const std::optional<ProcessStat> stat = parseProcessStat(readKernelFile(base + "/stat").value_or(""));
    if (!stat || !stat->hasTerminal || stat->terminalMajor != node.deviceMajor ||
        stat->terminalMinor != node.deviceMinor) {
      continue;
    }
    if (stat->pid == self) {
      use.ownTerminal = true;
      continue;
    }
    members.push_back(*stat);
  }
  // Each session by its leader, or by a member where the leader is gone.
  std::map<pid_t, Process> sessions;
  for (const ProcessStat& member : members) {
    const auto it = sessions.find(member.session);
    if (it == sessions.end() || member.pid == member.session) sessions[member.session] = {member.pid, member.program};
  }
  for (const auto& [session, process] : sessions) use.sessions.push_back(process);
  return use;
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
    HiddenProcess entry{stat->pid, stat->program, ids->uid, {ids->gid}, {}};
    entry.groups.insert(entry.groups.end(), ids->groups.begin(), ids->groups.end());
    // The arguments, each ended by a NUL.
    const std::string line = readKernelFile(base + "/cmdline").value_or("");
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = std::min(line.find('\0', at), line.size());
      entry.arguments.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    hidden.push_back(std::move(entry));
  }
  return hidden;
}

std::string LinuxDeviceFacts::programOf(pid_t pid) const {
  std::string name = readKernelFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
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
