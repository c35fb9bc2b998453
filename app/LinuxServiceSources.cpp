/*
 * Gathers what a check of the service needs from this machine: the unit's text, the settings
 * files, the user with its groups, and the host name. The unit's text comes from systemctl where
 * systemd runs, and otherwise is put together from the unit folders in the same layout, so one
 * parser can read both. Lookups that fail return nothing and leave the reason in the caller's
 * error or why. Apart from the root folder given at construction the object keeps no state, so its
 * methods can be called in any order.
 */
#include "app/LinuxServiceSources.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

// The process's own environment, handed on to the child so that it runs with the same PATH and
// settings.
extern char** environ;

namespace xydist {

namespace {

// systemd's unit folders, the first over the later ones.
const char* const unitFolders[] = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                   "/usr/lib/systemd/system", "/lib/systemd/system"};

// Reads to the end of the file and returns its bytes. An empty file gives an empty string, which
// differs from nothing; error is set only when nothing is returned. O_NOCTTY keeps a path that
// names a terminal from becoming this process's controlling terminal.
std::optional<std::string> readWhole(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close, which may change errno.
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// stat follows symbolic links, so a link to a unit file counts as the file.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The output of a program run with the given arguments; its exit status in
// status (-1 when it could not be run).
std::string outputOf(const std::vector<std::string>& arguments, int& status, std::string& errors) {
  status = -1;
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes at 1
  // and 2 do not carry the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which outlive the spawn. The cast is there
  // because posix_spawnp takes pointers to non-const char; it does not change the text.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The program is looked up in PATH. The error comes back as the return value, not in errno,
  // which is why strerror below is given spawned.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::string text;
  if (spawned == 0) {
    // Both pipes read as they fill, so that neither holds the program up.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&text, &errors};
    // How many of the two pipes have not reached their end yet.
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // Hang-up and error events count as well as data, since a pipe whose writer has gone may
        // report only those; the read then finds the end.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          into[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          // End of file comes once all write ends are closed, this process's own included, so
          // those are closed before the loop. poll passes over a negative descriptor, while the
          // closes after the loop still use out[0] and err[0].
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int waited = 0;
    // Collects the child so that it does not stay behind as a zombie; a signal that interrupts the
    // wait just starts it again.
    while (::waitpid(child, &waited, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gives 128 plus its number, as a shell reports it: signal 15
    // becomes 143. No such end is mistaken for success.
    status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + (WIFSIGNALED(waited) ? WTERMSIG(waited) : 0);
  } else {
    errors = std::strerror(spawned);
  }
  ::close(out[0]);
  ::close(err[0]);
  return text;
}

// The unit and its drop-ins from systemd's folders, as systemd would load
// them without a running systemd to ask: the first folder that has the unit
// (the instance's own file, else the template's), then every *.conf of the
// instance's and the template's .d folders in the order of their names, a
// name in an earlier folder over the same name in a later one.
std::optional<std::string> unitFromFolders(const std::string& root, const std::string& unitName, std::string& why) {
  const std::string templateName = unitName.substr(0, unitName.find('@') + 1) + ".service";
  std::string text;
  bool found = false;
  for (const char* folder : unitFolders) {
    for (const std::string& name : {unitName, templateName}) {
      const std::string path = root + folder + "/" + name;
      int error = 0;
      if (!isRegularFile(path)) continue;
      if (const std::optional<std::string> unit = readWhole(path, error)) {
        // The path goes in front as a comment line, the form in which systemctl cat prints each
        // file.
        text = "# " + path + "\n" + *unit + "\n";
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (!found) {
    why = "no unit " + templateName + " in systemd's folders (is the package installed?)";
    return std::nullopt;
  }
  // The map keeps the names sorted, and that is the order in which the files are appended below.
  // 05-first.conf thus comes before 10-site.conf whichever folders they lie in.
  std::map<std::string, std::string> dropIns;  // by name: the path that counts
  for (const char* folder : unitFolders) {
    for (const std::string& name : {unitName, templateName}) {
      const std::string dropInFolder = root + folder + "/" + name + ".d";
      DIR* dir = ::opendir(dropInFolder.c_str());
      // A missing drop-in folder is the usual case and no error.
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // The length is tested first so that the start position for the compare cannot wrap below
        // zero; it also leaves out a file named just .conf.
        if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".conf") != 0) continue;
        // emplace leaves an existing entry alone, so the folder visited first keeps the name.
        // Changing the order of the loops would change which file counts.
        dropIns.emplace(file, dropInFolder + "/" + file);
      }
      ::closedir(dir);
    }
  }
  for (const auto& [name, path] : dropIns) {
    int error = 0;
    // The added newline keeps a file without one at its end from running into the next file's
    // first line.
    if (const std::optional<std::string> dropIn = readWhole(path, error)) text += "# " + path + "\n" + *dropIn + "\n";
  }
  return text;
}

std::optional<gid_t> groupNamed(const std::string& name) {
  // A number is taken as the id itself without asking the database, so a group without a name can
  // be used too.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return static_cast<gid_t>(std::strtoul(name.c_str(), nullptr, 10));
  }
  if (const group* entry = ::getgrnam(name.c_str())) return entry->gr_gid;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LinuxServiceSources::read(const std::string& path, int& error) const {
  return readWhole(path, error);
}

std::optional<std::string> LinuxServiceSources::unitText(const std::string& unitName, std::string& why) const {
  struct stat info {};
  // The folder /run/systemd/system exists when systemd is the running init, the same test that
  // sd_booted makes. With a root folder set, systemctl is never asked, whatever the machine runs.
  if (!unitRoot_.empty() || ::stat("/run/systemd/system", &info) != 0 || !S_ISDIR(info.st_mode)) {
    return unitFromFolders(unitRoot_, unitName, why);
  }
  int status = 0;
  std::string errors;
  // The -- ends the options, so a unit name that starts with a dash is not taken for one.
  const std::string text = outputOf({"systemctl", "cat", "--no-pager", "--", unitName}, status, errors);
  if (status == 0 && !text.empty()) return text;
  // Trailing blanks and newlines go first, then everything from the first newline on, so that why
  // fits in a one-line report. When the program said nothing, a text of our own takes its place.
  const auto end = errors.find_last_not_of(" \n");
  why = "systemctl cat " + unitName + ": " +
        (end == std::string::npos ? std::string("found no unit") : errors.substr(0, end + 1));
  const auto newline = why.find('\n');
  if (newline != std::string::npos) why.resize(newline);
  return std::nullopt;
}

std::optional<ServiceUser> LinuxServiceSources::user(const std::string& name, const std::string& group,
                                                     const std::vector<std::string>& supplementary,
                                                     std::string& why) const {
  const passwd* entry = nullptr;
  // A numeric user is looked up by id and, unlike a numeric group, must be in the database,
  // because the login name and primary group come from its entry.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    entry = ::getpwuid(static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10)));
  } else {
    entry = ::getpwnam(name.c_str());
  }
  if (entry == nullptr) {
    why = "the service's user " + name + " does not exist (is the package installed?)";
    return std::nullopt;
  }
  // The entry lies in storage of the C library that later lookups may overwrite, so the ids and
  // the login name are copied out now.
  ServiceUser user{entry->pw_uid, entry->pw_gid, {}};
  const std::string login = entry->pw_name;
  if (!group.empty()) {
    const std::optional<gid_t> gid = groupNamed(group);
    if (!gid) {
      why = "the service's group " + group + " does not exist";
      return std::nullopt;
    }
    user.gid = *gid;
  }
  // The user's groups as the group database lists them, as systemd gives
  // them at the start (initgroups).
  int count = 16;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the array is too small, count comes back as the number needed. With 20 groups the first
  // call fails and sets count to 20, the array grows to 36, and the second call succeeds and
  // leaves 20 for the resize below.
  while (::getgrouplist(login.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 16);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  for (const std::string& extra : supplementary) {
    const std::optional<gid_t> gid = groupNamed(extra);
    if (!gid) {
      why = "the service's supplementary group " + extra + " does not exist";
      return std::nullopt;
    }
    groups.push_back(*gid);
  }
  // Its own group first, each group once.
  std::vector<gid_t> ordered{user.gid};
  for (const gid_t gid : groups) {
    // Group 100 with the list 100, 5, 7, 5 gives 100, 5, 7: the order is kept and repeats fall
    // away.
    if (std::find(ordered.begin(), ordered.end(), gid) == ordered.end()) ordered.push_back(gid);
  }
  user.groups = ordered;
  return user;
}

std::string LinuxServiceSources::hostName() const {
  // The zeroed array and the length one short of it keep a terminating zero in place even if a
  // long name is cut off.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace xydist
