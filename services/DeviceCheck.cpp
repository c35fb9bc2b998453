#include "services/DeviceCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/PrinterPort.h"
#include "platform/ShownText.h"
#include "series/ErrorNumbers.h"

namespace xydist {

namespace {

// The errors the station gives with a device that fails so.
using errors::deviceIoError;
using errors::deviceTimeout;
using errors::deviceUnavailable;

using platform::DeviceFacts;
using platform::DeviceNode;
using platform::FileFacts;
using platform::GroupFacts;
using platform::HiddenProcess;
using platform::Opener;
using platform::Process;
using platform::TerminalUse;
using platform::UserFacts;
using Type = FileFacts::Type;
using Kind = DeviceNode::Kind;
using Access = DeviceFacts::Access;

// A path as it can be shown on a terminal.
std::string shown(const std::string& text) { return platform::shownText(text); }

std::string kindOf(Type type) {
  switch (type) {
    case Type::regular: return "a regular file";
    case Type::directory: return "a folder";
    case Type::characterDevice: return "a device";
    case Type::blockDevice: return "a disk (block device)";
    case Type::fifo: return "a FIFO";
    case Type::socket: return "a socket";
    case Type::missing:
    case Type::other: break;
  }
  return "not a file a program can use";
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool inGroup(const UserFacts& user, gid_t gid) {
  return std::find(user.groups.begin(), user.groups.end(), gid) != user.groups.end();
}

// What this user can do when the kernel refuses the access: usually join the
// node's group, or log in again after being added to it.
std::string accessRemedy(const DeviceFacts& facts, const FileFacts& file, mode_t groupBits,
                         const std::string& usualGroup) {
  const UserFacts user = facts.user();
  const GroupFacts group = facts.group(file.group);
  const std::string groupName = group.name.empty() ? "number " + std::to_string(file.group) : group.name;
  if ((file.mode & groupBits) == groupBits && !inGroup(user, file.group)) {
    const bool listed = std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
    if (listed) return "this login is not yet in the group " + groupName + ": log out and in again";
    return "join the group " + groupName + " (sudo usermod -aG " + groupName + " " +
           (user.name.empty() ? "$USER" : user.name) + "), then log out and in again";
  }
  return "ask the administrator for access (usually through the group " + usualGroup + ")";
}

std::string userName(const DeviceFacts& facts) {
  const UserFacts user = facts.user();
  return user.name.empty() ? "uid " + std::to_string(user.uid) : user.name;
}

// A path that cannot be looked at; stationError is what the station gives
// for a path that does not exist.
DeviceVerdict notThere(const FileFacts& file, const std::string& what, const std::string& remedy, int stationError) {
  if (file.error == EACCES) {
    return {false, "a folder on its way is closed to this user", "ask the administrator", deviceIoError};
  }
  if (file.error != ENOENT && file.error != ENOTDIR) {
    return {false, std::string("cannot be looked at (") + std::strerror(file.error) + ")", remedy, deviceIoError};
  }
  return {false, what, remedy, stationError};
}

// The programs that hold the file by a lock the kernel lists, by name.
std::vector<std::string> lockHolders(const DeviceFacts& facts, const FileFacts& file, bool& locked) {
  std::vector<std::string> holders;
  const std::vector<pid_t> pids = facts.lockHolders(file);
  locked = !pids.empty();
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    const std::string program = facts.programOf(pid);
    holders.push_back((program.empty() ? std::string("a program") : program) + " (pid " + std::to_string(pid) + ")");
  }
  if (locked && holders.empty()) {
    // A lock of an open file description names no process; those that have
    // the file open are the candidates.
    for (const Opener& opener : facts.openers(file)) {
      holders.push_back(opener.program + " (pid " + std::to_string(opener.pid) + ")");
    }
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// A port the station finds absent, 68, when it opens it.
DeviceVerdict absent(std::string finding, std::string remedy) {
  return {false, std::move(finding), std::move(remedy), deviceUnavailable};
}

std::string named(const Process& process) {
  return (process.program.empty() ? std::string("a program") : process.program) + " (pid " +
         std::to_string(process.pid) + ")";
}

// What a holder's identity says of its exclusive use, where the flag itself
// cannot be read: GNU screen takes the ports it opens for exclusive use; the
// simulated instrument holds its pseudo-terminal open without. Command names
// as the kernel keeps them, cut to 15 characters.
Opener::Exclusive exclusiveByIdentity(const std::string& program) {
  std::string lower;
  for (const char c : program) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "screen") return Opener::Exclusive::yes;
  if (program == "xydist-instrume") return Opener::Exclusive::no;
  return Opener::Exclusive::unknown;
}

// Whether a process with these ids may open the file for reading and writing.
bool mayOpen(const HiddenProcess& process, const FileFacts& file) {
  if (process.uid == 0) return true;
  mode_t bits = file.mode & 06;
  if (process.uid == file.owner) {
    bits = (file.mode >> 6) & 06;
  } else if (std::find(process.groups.begin(), process.groups.end(), file.group) != process.groups.end()) {
    bits = (file.mode >> 3) & 06;
  }
  return bits == 06;
}

// What the kernel shows of the terminal's use: the station's own terminal,
// the console, a session's terminal. Nothing when none of them.
std::optional<DeviceVerdict> judgeUse(const DeviceFacts& facts, const FileFacts& file, const DeviceNode& device,
                                      const std::string& otherDevice) {
  const TerminalUse use = facts.terminalUse(file);
  if (use.controllingAlias && !use.ownTerminal) {
    return absent("the name of the controlling terminal of whoever opens it, and here there is none", otherDevice);
  }
  if (use.ownTerminal) {
    return DeviceVerdict{false, "the station's own terminal, the one it runs in: its keys would be taken as records",
                         otherDevice, 0, false, true};
  }
  if (use.console && device.name == "console") {
    // /dev/console names whichever device carries the console; no setting
    // moves it off that name.
    return absent("the kernel's console itself, which the station would reprogram under the system",
                  "set XYDIST_COM1 to the instrument's own port");
  }
  if (use.console) {
    const std::string setting = device.name.empty() ? std::string("its console= setting") : "console=" + device.name;
    return absent("carries the kernel's console, which the station would reprogram under the system",
                  "set XYDIST_COM1 to another port, or move the console off this one: remove " + setting +
                      " from the kernel's command line (GRUB_CMDLINE_LINUX in /etc/default/grub, then update-grub) "
                      "and restart");
  }
  if (use.sessions.empty() && !use.doubtfulSessions.empty()) {
    std::vector<std::string> leaders;
    for (const Process& leader : use.doubtfulSessions) leaders.push_back(named(leader));
    return absent("a pseudo-terminal whose number is that of the controlling terminal of a session (" +
                      joined(leaders) +
                      "), which the station takes as in use: this user cannot see whether it is this very terminal "
                      "or one of the same number in another devpts instance (a container's)",
                  "set XYDIST_COM1 to the instrument's pseudo-terminal (xydist-instrument prints its name), or run "
                  "the check as root (sudo xydist --check), which can see it");
  }
  if (!use.sessions.empty()) {
    std::vector<std::string> leaders;
    for (const Process& leader : use.sessions) leaders.push_back(named(leader));
    const std::string inUse = "the controlling terminal of a session (" + joined(leaders) + "), in use, not an instrument";
    if (device.kind == Kind::pseudoTerminal) {
      return absent(inUse, "set XYDIST_COM1 to the instrument's pseudo-terminal (xydist-instrument prints its name)");
    }
    // The station itself holds only a pseudo-terminal so; a login on a real
    // port is still no instrument.
    const std::string login = device.name.empty() ? std::string("PORT") : device.name;
    return DeviceVerdict{false, inUse,
                         "end that session (for a login: systemctl stop serial-getty@" + login + ") or " + otherDevice};
  }
  return std::nullopt;
}

// Exclusive use (TIOCEXCL) makes every open of the port but root's fail. The
// flag is the terminal's, not one holder's: read through any holder's
// descriptor, where the system allows it, it tells for all; else a holder's
// identity tells, else it cannot be known.
DeviceVerdict judgeExclusiveUse(const DeviceFacts& facts, const FileFacts& file, std::string finding) {
  std::optional<bool> flagged;
  std::vector<std::string> openers;
  std::vector<std::string> byIdentity;
  std::vector<std::string> unknown;
  for (const Opener& opener : facts.openers(file)) {
    const std::string who = named({opener.pid, opener.program});
    openers.push_back(who);
    if (opener.exclusive != Opener::Exclusive::unknown) {
      flagged = flagged.value_or(false) || opener.exclusive == Opener::Exclusive::yes;
      continue;
    }
    const Opener::Exclusive identity = exclusiveByIdentity(opener.program);
    if (identity == Opener::Exclusive::yes) byIdentity.push_back(who);
    if (identity == Opener::Exclusive::unknown) unknown.push_back(who);
  }
  const auto unique = [](std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  };
  unique(openers);
  unique(byIdentity);
  unique(unknown);
  const std::string giveUp = "end that program or let it give the port up";
  if (flagged.value_or(false)) return absent("held for exclusive use, open in " + joined(openers), giveUp);
  if (flagged) return {true, finding + ", also open in " + joined(openers), {}};
  if (!byIdentity.empty()) return absent("held for exclusive use by " + joined(byIdentity), giveUp);
  if (!unknown.empty()) {
    return {false,
            finding + ", open in " + joined(unknown) +
                ", which may hold it for exclusive use; this user cannot see whether it does",
            "end that program, or try the station: a port held so is error 68", 0, true};
  }
  // The open files of another user's processes cannot be seen, nor (without
  // reading their memory) their command lines: which of them holds what is
  // beyond this user's sight.
  bool unseen = false;
  for (const HiddenProcess& process : facts.hiddenProcesses()) {
    if (mayOpen(process, file)) unseen = true;
  }
  if (!openers.empty()) finding += ", also open in " + joined(openers);
  if (unseen) finding += ", as far as this user can see";
  return {true, finding, {}};
}

DeviceVerdict judgePort(const DeviceFacts& facts, const std::string& path) {
  const std::string otherDevice = "set XYDIST_COM1 to the instrument's serial device (see ls /dev/serial/by-id)";
  const FileFacts file = facts.look(path);
  if (file.type == Type::missing) {
    DeviceVerdict verdict = notThere(file, "does not exist", "plug the instrument's adapter in, or " + otherDevice, 0);
    verdict.stationError = deviceUnavailable;
    return verdict;
  }
  if (file.type != Type::characterDevice) return absent(kindOf(file.type) + ", not a terminal device", otherDevice);

  const DeviceNode device = facts.device(file);
  std::string finding;
  switch (device.kind) {
    case Kind::absent:
      return absent("a device node with no device behind it", "plug the instrument's adapter in, or " + otherDevice);
    case Kind::nullDevice:
    case Kind::notTerminal:
      return absent("a device, but not a terminal device", otherDevice);
    case Kind::unlisted: finding = "a device (the kernel's device list is not mounted)"; break;
    case Kind::pseudoTerminal: finding = "a pseudo-terminal"; break;
    case Kind::serialPort:
      if (device.noUart) {
        return absent("the kernel knows no serial port behind " + device.name + " (UART type unknown)", otherDevice);
      }
      finding = "a serial port (" + device.name + ")";
      break;
    case Kind::otherTerminal:
      if (device.name == "ptmx") {
        // The station would take it and wait for ever: every open makes a
        // new pseudo-terminal whose other side nobody holds.
        return DeviceVerdict{false,
                             "the pseudo-terminal multiplexer: each open makes a new pseudo-terminal with no "
                             "instrument behind it",
                             "set XYDIST_COM1 to the instrument's pseudo-terminal (xydist-instrument prints its name)"};
      }
      finding = "a terminal (" + device.name + "), not a serial port";
      break;
  }

  if (const std::optional<DeviceVerdict> inUse = judgeUse(facts, file, device, otherDevice)) return *inUse;
  if (!facts.permits(path, Access::readWrite)) {
    return absent("this user (" + userName(facts) + ") may not read and write it",
                  accessRemedy(facts, file, S_IRGRP | S_IWGRP, "dialout"));
  }
  bool locked = false;
  const std::vector<std::string> holders = lockHolders(facts, file, locked);
  if (locked) {
    return absent("held by " + (holders.empty() ? std::string("another program") : joined(holders)),
                  "end that program or let it give the port up");
  }

  DeviceVerdict verdict = judgeExclusiveUse(facts, file, finding);
  if (verdict.stationError == deviceUnavailable) return verdict;  // held for exclusive use
  // Exclusive use does not stop root, so a station run as root opens no
  // port another program has open, whatever its flag (its open would raise
  // DTR and RTS under that program), nor one where it cannot see every
  // process's open files.
  if (facts.user().uid == 0) {
    const platform::OtherOpeners others = facts.openersPastExclusiveUse(file);
    std::vector<std::string> openers;
    for (const pid_t pid : others.pids) openers.push_back(named({pid, facts.programOf(pid)}));
    std::sort(openers.begin(), openers.end());
    if (!openers.empty()) {
      return absent("open in " + joined(openers) + ", and a station run as root opens no port another program has open",
                    "end that program or let it give the port up, or run the station as its own user");
    }
    if (!others.allSeen) {
      return absent("not every process's open files can be looked at, and a station run as root opens a port only "
                    "when it sees that no other program has it open",
                    "run the station as its own user");
    }
  }
  return verdict;
}

DeviceVerdict judgePrinterPath(const DeviceFacts& facts, const std::string& path, bool isDefault) {
  const std::string otherPrinter = "set XYDIST_LPT1 to the printer's device (e.g. /dev/usb/lp0) or to a file";
  const FileFacts file = facts.look(path);
  if (file.type == Type::missing) {
    if (platform::isPrinterDevicePath(path)) {
      if (isDefault) return notThere(file, "does not exist (no parallel printer on this machine)", otherPrinter, deviceTimeout);
      return notThere(file, "does not exist", "connect the printer and switch it on, or " + otherPrinter, deviceTimeout);
    }
    if (file.error == ENOTDIR) return {false, "a part of its path is not a folder", otherPrinter, deviceIoError};
    if (file.error != ENOENT) return notThere(file, "", otherPrinter, deviceIoError);
    // A regular file is made at the first printed byte; its folder must allow it.
    const std::string folder = folderOf(path);
    if (facts.look(folder).type != Type::directory) {
      return {false, "does not exist, nor does its folder " + shown(folder),
              "make the folder, or set XYDIST_LPT1 to a file in one that exists", deviceTimeout};
    }
    if (!facts.permits(folder, Access::searchAndWrite)) {
      return {false, "does not exist, and this user (" + userName(facts) + ") may not make files in " + shown(folder),
              "set XYDIST_LPT1 to a file in a folder of yours", deviceIoError};
    }
    return {true, "a file to be made at the first printed line", {}};
  }

  switch (file.type) {
    case Type::regular:
      if (!facts.permits(path, Access::write)) {
        return {false, "a file this user (" + userName(facts) + ") may not write",
                "make it writable, or set XYDIST_LPT1 to a file of yours", deviceIoError};
      }
      return {true, "a file; the paper is added at its end", {}};
    case Type::fifo: {
      if (!facts.permits(path, Access::write)) {
        return {false, "a FIFO this user (" + userName(facts) + ") may not write", "set XYDIST_LPT1 to a FIFO of yours", deviceIoError};
      }
      std::vector<std::string> readers;
      for (const Opener& opener : facts.openers(file)) {
        if (opener.reads) readers.push_back(opener.program + " (pid " + std::to_string(opener.pid) + ")");
      }
      if (readers.empty()) {
        std::vector<std::string> waiting;
        for (const Process& process : facts.fifoReadersWaiting()) waiting.push_back(named(process));
        if (!waiting.empty()) {
          return {false,
                  "a FIFO that no program has open yet; " + joined(waiting) +
                      " waits to open a FIFO for reading, which may be this one (which one cannot be seen)",
                  "start its reader first if it is not that one, e.g. cat " + shown(path), deviceTimeout, true};
        }
        return {false, "a FIFO that no program reads (none this user can see)",
                "start its reader first, e.g. cat " + shown(path), deviceTimeout};
      }
      return {true, "a FIFO read by " + joined(readers), {}};
    }
    case Type::characterDevice: {
      const DeviceNode device = facts.device(file);
      if (device.kind == Kind::nullDevice) return {true, "the null device; the paper is thrown away", {}};
      const TerminalUse use = facts.terminalUse(file);
      if (use.ownTerminal) {
        return {false, "the station's own terminal, the one it runs in: the paper would be printed into the dialogue",
                otherPrinter, 0, false, true};
      }
      if (use.controllingAlias) {
        // Nothing to open: a device that is not there is a time-out.
        return {false, "the name of the controlling terminal of whoever opens it, and here there is none",
                otherPrinter, deviceTimeout};
      }
      if (device.kind == Kind::absent) {
        return {false, "a device node with no device behind it",
                "connect the printer and switch it on, or " + otherPrinter, deviceTimeout};
      }
      if (!facts.permits(path, Access::write)) {
        return {false, "this user (" + userName(facts) + ") may not write to it",
                accessRemedy(facts, file, S_IWGRP, "lp"), deviceIoError};
      }
      return {true, device.name.empty() ? "a device" : "a device (" + device.name + ")", {}};
    }
    case Type::directory:
      return {false, "a folder", "set XYDIST_LPT1 to a file in it, e.g. " + shown(path) + "/paper.txt", deviceIoError};
    case Type::missing:
    case Type::blockDevice:
    case Type::socket:
    case Type::other:
      break;
  }
  // A socket cannot be opened (a time-out to the station); a disk would take the paper.
  return {false, kindOf(file.type) + ", not a printer", otherPrinter, file.type == Type::socket ? deviceTimeout : 0};
}

DeviceVerdict judgeDataPath(const DeviceFacts& facts, const std::string& path) {
  const std::string another = "set XYDIST_DATA to a file in a folder of yours";
  const FileFacts file = facts.look(path);
  if (file.type == Type::missing) {
    if (file.error == ENOTDIR) return {false, "a part of its path is not a folder", another, 0};
    if (file.error != ENOENT) return {false, std::strerror(file.error), another, 0};
    // The station makes the file at its start; its folder must allow it.
    const std::string folder = folderOf(path);
    if (facts.look(folder).type != Type::directory) {
      return {false, "does not exist, nor does its folder " + shown(folder),
              "make the folder, or set XYDIST_DATA to a file in one that exists", 0};
    }
    if (!facts.permits(folder, Access::searchAndWrite)) {
      return {false, "does not exist, and this user (" + userName(facts) + ") may not make files in " + shown(folder),
              another, 0};
    }
    return {true, "a file to be made at the start, with its header", {}, 0};
  }
  switch (file.type) {
    case Type::regular:
      if (!facts.permits(path, Access::write)) {
        return {false, "a file this user (" + userName(facts) + ") may not write",
                "make it writable, or " + another, 0};
      }
      return {true, "a file; the rows are added at its end", {}, 0};
    case Type::directory:
      return {false, "a folder", "set XYDIST_DATA to a file in it, e.g. " + shown(path) + "/series.csv", 0};
    default:
      return {false, kindOf(file.type) + ", not a regular file", another, 0};
  }
}

std::string reportLine(const char* device, const char* variable, const std::optional<std::string>& named,
                       const std::string& path, const DeviceVerdict& verdict) {
  std::string line = std::string(device) + ": ";
  if (named && !named->empty()) {
    line += std::string(variable) + "=" + shown(path);
  } else {
    line += std::string(variable) + (named ? " empty" : " unset") + ", so " + path;
  }
  if (verdict.usable) {
    line += ": usable: ";
  } else if (verdict.cannotTell) {
    line += ": cannot tell: ";
  } else if (verdict.refusesStart) {
    line += ": NOT usable (the station refuses to start): ";
  } else if (verdict.stationError != 0) {
    line += ": NOT usable (error " + std::to_string(verdict.stationError) + "): ";
  } else {
    line += ": NOT usable: ";
  }
  line += verdict.finding;
  if (!verdict.remedy.empty()) line += "; " + verdict.remedy;
  return line + "\n";
}

}  // namespace

DeviceVerdict judgeInstrument(const DeviceFacts& facts, const std::string& path) {
  return judgePort(facts, path);
}

DeviceVerdict judgePrinter(const DeviceFacts& facts, const std::string& path, bool isDefault) {
  return judgePrinterPath(facts, path, isDefault);
}

DeviceVerdict judgeDataFile(const DeviceFacts& facts, const std::string& path) {
  DeviceVerdict verdict = judgeDataPath(facts, path);
  if (!verdict.usable) verdict.finding += " (the station refuses to start)";
  return verdict;
}

CheckReport checkDevices(const DeviceFacts& facts, const CheckedNames& names, const FileRule& rule) {
  // An empty value is the default, as for the station itself.
  const bool printerNamed = names.lpt1 && !names.lpt1->empty();
  const std::string com1 = names.com1 && !names.com1->empty() ? *names.com1 : "/dev/ttyS0";
  const std::string lpt1 = printerNamed ? *names.lpt1 : "/dev/lp0";
  const DeviceVerdict instrument = judgeInstrument(facts, com1);
  DeviceVerdict printer = judgePrinter(facts, lpt1, !printerNamed);
  if (rule) {
    if (std::optional<DeviceVerdict> over = rule("XYDIST_LPT1", lpt1)) printer = *over;
  }
  CheckReport report{reportLine("instrument", "XYDIST_COM1", names.com1, com1, instrument) +
                         reportLine("printer", "XYDIST_LPT1", names.lpt1, lpt1, printer),
                     instrument.usable && printer.usable ? 0 : 1};
  // The data file is off when the variable is unset or empty.
  if (names.data && !names.data->empty()) {
    DeviceVerdict data = judgeDataFile(facts, *names.data);
    if (rule) {
      if (std::optional<DeviceVerdict> over = rule("XYDIST_DATA", *names.data)) data = *over;
    }
    report.text += reportLine("data file", "XYDIST_DATA", names.data, *names.data, data);
    if (!data.usable) report.exitStatus = 1;
  }
  return report;
}

}  // namespace xydist
