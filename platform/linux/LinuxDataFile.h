#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DataFile.h"
#include "platform/linux/DataFileSystem.h"
#include "platform/linux/OpenRetry.h"

namespace xydist::platform {

// A regular file on disk that several stations may append to at once. Each
// append is one write on a descriptor opened with O_APPEND, under an
// exclusive flock, followed by fdatasync; a write or sync that fails, or a
// write that stops short (a full disk), truncates the file back to its size
// before it, so no part of a row stays. A file found empty under the lock
// gets the header first, in the same write; one that holds only a beginning
// of the header (a power cut after its creation) gets the rest, and a last
// row without its line end gets it, before the rows.
//
// Before each append the path is checked to still name the file held; a
// file renamed or deleted meanwhile (log rotation) is let go and the path
// opened again, created when missing (mode 0666 less the umask; its folder
// synced then). After a failure the file is closed and opened again at the
// next append. A reopen after a rotation that the system refuses with
// EACCES, EPERM or ENOENT (rotation makes the file first and gives it its
// owner and mode after) is tried again for up to 10 seconds, waiting
// between tries, and given up at once on a termination or break request.
class LinuxDataFile final : public DataFile {
 public:
  LinuxDataFile(std::string path, std::string header, DataFileSystem& system = DataFileSystem::host());
  ~LinuxDataFile() override;
  LinuxDataFile(const LinuxDataFile&) = delete;
  LinuxDataFile& operator=(const LinuxDataFile&) = delete;

  // Whether the path names the file that `printerPath` names too: the same
  // regular file (device and inode) or, while the printer's file does not
  // exist yet, the same resolved path.
  bool isAlso(const std::string& printerPath) const;

  // Opens the file, gives an empty one its header and completes a header
  // cut short: the empty text when that worked, else why not ("is a
  // directory", "cannot be opened: Permission denied", "its header cannot
  // be written: No space left on device", or, for a file that begins with
  // anything but the header, that and its first line).
  std::string start();

  // What ends the reopen's wait at once.
  void reopenWakesOn(const RetryWakeUps& wakeUps) { wakeUps_ = wakeUps; }

  bool append(std::string_view rows) override;
  void appendAtEnd(std::string_view rows) override;

  bool isOpen() const { return fd_ >= 0; }

  static constexpr std::chrono::milliseconds reopenLimit{10000};

 private:
  struct Opened {
    int error = 0;    // errno of the call that failed; 0 when open
    std::string why;  // empty when open
  };
  Opened open();
  // The open after a rotation, tried again while the system refuses it as
  // rotation's window does.
  bool reopenRotated();
  bool stillNamesOpenFile();
  // The first line of the file when it begins with anything but the
  // header or a beginning of it; none when it is the file's.
  std::optional<std::string> foreignFirstLine();
  // One locked write of the rows, after what the file lacks (its header,
  // the rest of it, a last line end). Empty on success, else the reason.
  std::string write(std::string_view rows, bool sync);
  // `atEnd`: neither the disk nor a rotation is waited for.
  bool appendRows(std::string_view rows, bool atEnd);
  // What goes before the rows in a file of `size` bytes.
  std::string missingBefore(off_t size);
  void close();

  std::string path_;
  std::string header_;
  DataFileSystem& system_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // The file's end is looked at by the first write after each open.
  bool endChecked_ = false;
  // The held file was let go because the path names another now.
  bool rotated_ = false;
  RetryWakeUps wakeUps_;
};

}  // namespace xydist::platform
