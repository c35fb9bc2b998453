#pragma once

#include <string>

namespace xydist::instrument {

// The symbolic link by which the station finds the instrument's device
// (XYDIST_COM1=PATH). It replaces only a symbolic link, never a file or
// folder someone keeps at that path, and removes only the link it made.
class DeviceLink {
 public:
  explicit DeviceLink(std::string path) : path_(std::move(path)) {}
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink() { remove(); }

  const std::string& path() const { return path_; }

  // Makes the path name `device`, in one step, so that the station never
  // meets a half-made link. Throws std::runtime_error, with the reason, when
  // the path holds something other than a symbolic link or cannot be made.
  void make(const std::string& device);
  // Removes the link if it still names the device it was made for.
  void remove();

 private:
  std::string path_;
  std::string device_;
};

}  // namespace xydist::instrument
