#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/DataFile.h"

namespace xydist::platform {

// A regular file on disk that several stations may append to at once. Each
// append is one write on a descriptor opened with O_APPEND, under an
// exclusive flock, followed by fdatasync; a write or sync that fails, or a
// write that stops short (a full disk), truncates the file back to its size
// before it, so no part of a row stays. A file found empty under the lock
// gets the header first, in the same write.
//
// Before each append the path is checked to still name the file held; a
// file renamed or deleted meanwhile (log rotation) is let go and the path
// opened again, created when missing (mode 0666 less the umask). After a
// failure the file is closed and opened again at the next append.
class LinuxDataFile final : public DataFile {
 public:
  LinuxDataFile(std::string path, std::string header);
  ~LinuxDataFile() override;
  LinuxDataFile(const LinuxDataFile&) = delete;
  LinuxDataFile& operator=(const LinuxDataFile&) = delete;

  // Opens the file and gives an empty one its header: the empty text when
  // that worked, else why not ("is a directory", "cannot be opened:
  // Permission denied", "its header cannot be written: No space left on
  // device").
  std::string start();

  bool append(std::string_view rows) override;
  void appendAtEnd(std::string_view rows) override;

  bool isOpen() const { return fd_ >= 0; }

 private:
  // Empty when the path is open, else the reason it could not be.
  std::string open();
  bool stillNamesOpenFile() const;
  // One locked write of the rows (after the header when the file is empty).
  // Empty on success, else the reason.
  std::string write(std::string_view rows, bool sync);
  bool appendRows(std::string_view rows, bool sync);
  void close();

  std::string path_;
  std::string header_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace xydist::platform
