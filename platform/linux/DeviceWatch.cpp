#include "platform/linux/DeviceWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace xydist::platform {

namespace {

namespace fs = std::filesystem;

// Enough for any chain that still leads somewhere; a loop of links ends here.
constexpr int mostLinksFollowed = 8;

// An entry made, moved in, or given new permissions; the folder itself gone.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR;
// The watch cannot be trusted any more: watch everything anew.
constexpr std::uint32_t watchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

DeviceWatch::DeviceWatch(std::string path) : path_(std::move(path)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watchPath();
}

DeviceWatch::~DeviceWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceWatch::unwatch() {
  for (const Watch& watch : watches_) ::inotify_rm_watch(fd_, watch.descriptor);
  watches_.clear();
}

void DeviceWatch::watchPath() {
  if (fd_ < 0) return;
  std::vector<Watch> now;
  watchFrom(path_, 0, now);
  // A folder watched before and now gives the same descriptor; those no
  // longer on the way are given up.
  for (const Watch& old : watches_) {
    const bool kept = std::any_of(now.begin(), now.end(), [&](const Watch& w) { return w.descriptor == old.descriptor; });
    if (!kept) ::inotify_rm_watch(fd_, old.descriptor);
  }
  watches_ = std::move(now);
}

void DeviceWatch::watchFrom(const std::string& path, int linksFollowed, std::vector<Watch>& into) const {
  const fs::path device{path};
  fs::path folder = device.parent_path();
  std::string name = device.filename().string();
  // The nearest folder on the way that exists, and the name awaited in it.
  while (!folder.empty() && !isFolder(folder) && folder != folder.root_path()) {
    name = folder.filename().string();
    folder = folder.parent_path();
  }
  if (folder.empty()) folder = ".";
  const int descriptor = ::inotify_add_watch(fd_, folder.c_str(), folderEvents);
  if (descriptor >= 0) into.push_back({descriptor, name});

  std::error_code error;
  if (linksFollowed < mostLinksFollowed && fs::is_symlink(fs::symlink_status(device, error))) {
    fs::path target = fs::read_symlink(device, error);
    if (error) return;
    if (target.is_relative()) target = device.parent_path() / target;
    watchFrom(target.string(), linksFollowed + 1, into);
  }
}

bool DeviceWatch::changed() {
  if (fd_ < 0) return false;
  bool concerned = false;
  alignas(inotify_event) std::array<char, 4096> events{};
  for (;;) {
    const ssize_t got = ::read(fd_, events.data(), events.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      const char* name = events.data() + at + sizeof event;
      const std::string_view entry{name, event.len > 0 ? ::strnlen(name, event.len) : 0};
      // Events of watches given up are left aside; lost events may have
      // been about the path.
      if ((event.mask & IN_Q_OVERFLOW) != 0) concerned = true;
      for (const Watch& watch : watches_) {
        if (watch.descriptor == event.wd && ((event.mask & watchLost) != 0 || watch.name == entry)) concerned = true;
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (concerned) watchPath();
  return concerned;
}

}  // namespace xydist::platform
