#pragma once

#include <string>
#include <vector>

namespace xydist::platform {

// Watches the folders on a device's path (inotify), so that a wait learns at
// once when the device may have come: its node made, a symbolic link to it
// made again (as the /dev/serial/by-id names are), its permissions changed.
// Where folders on the way are missing (a by-id folder goes when the last
// adapter is unplugged), the nearest folder that exists is watched for the
// next name; a symbolic link's target is watched in the folder it points
// into, and so on along a chain of links.
//
// What inotify cannot see (a lock released by another program) is left to
// the caller's clock ticks.
//
// The inotify instance is kept from one watch to the next: closing one waits
// for the kernel to retire its marks, about 15 ms that would delay an open.
class DeviceWatch {
 public:
  // Starts watching.
  explicit DeviceWatch(std::string path);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Readable when events wait; -1 when the system gave no inotify instance.
  int fd() const { return fd_; }
  // Reads the events that wait. True when one concerns the path; the folders
  // are then watched anew, since the path may now lead elsewhere.
  bool changed();
  // Watches the folders of the path as they are now.
  void watchPath();
  // Watches nothing until watchPath.
  void unwatch();

 private:
  struct Watch {
    int descriptor;
    std::string name;  // the entry of the folder that lies on the path
  };

  void watchFrom(const std::string& path, int linksFollowed, std::vector<Watch>& into) const;

  std::string path_;
  int fd_ = -1;
  std::vector<Watch> watches_;
};

}  // namespace xydist::platform
