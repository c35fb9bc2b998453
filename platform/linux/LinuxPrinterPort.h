#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/BreakRequest.h"
#include "platform/PrinterPort.h"

namespace xydist::platform {

// The printer behind a path: a printer device (/dev/lp0, /dev/usb/lp0), a
// regular file (created if missing, appended to), a FIFO or /dev/null.
// Opened at the first byte and kept open; closed after a failure and opened
// again at the next byte, so a printer switched on again is used. Each byte
// is handed to the kernel before the next one is written: a run of bytes
// goes out in one write, and a short count tells which byte the next write
// must start from, so an error belongs to the first byte not taken.
//
// A regular file is followed when it is rotated: before the first byte of
// each line (the byte after a 10) the port checks that the path still names
// the file it holds, and when the path names another file or none (renamed
// away, deleted, replaced by logrotate's create), opens the path again,
// creating the file, so the line goes where the path names now. A file
// truncated in place is still the same file and is appended to. A device or
// a FIFO is kept as opened.
//
// When the path names another file at a line start, the open of the new one
// that fails with EACCES, EPERM or ENOENT (a rotator makes the file, then
// gives it its owner and mode) is tried again for up to the time-out; then it
// is an I/O error.
//
// A paper file is synced (fdatasync) when the channel asks, after the last
// byte of a group of lines; a file the port created has its folder synced
// too; a file let go at a rotation is synced first. A device or a FIFO is
// not synced. A failed sync is an I/O error, and the file is closed.
//
// Out of paper: ENOSPC. Time-out: the byte is not taken within the time-out,
// counted afresh whenever a byte is taken, or nothing is there to open. A
// FIFO's time-out runs from its reader's last progress: while the pipe is
// full the port looks at its unread count now and then, and each fall starts
// the time-out again, since a full pipe frees room a page at a time and a
// reader printing 30 characters a second lets no write complete for minutes.
// I/O error: any other failure. Each failure keeps the system's errno. A wait for the printer ends early, with the
// status terminated, when the termination descriptor (readable once the
// program is asked to end) becomes readable or the break request is set (the
// break key or SIGQUIT, announced on the wake-up descriptor, which the wait
// drains): a stalled printer never holds up the end.
// How the port makes a file's data and a folder's entries durable; a test
// stands in for the disk to fail them.
class DiskSync {
 public:
  virtual ~DiskSync() = default;
  // As fdatasync(2) and fsync(2) of an open folder: 0, or -1 with errno set.
  virtual int syncData(int fd) = 0;
  virtual int syncFolder(int folderFd) = 0;

  static DiskSync& host();
};

class LinuxPrinterPort final : public PrinterPort {
 public:
  explicit LinuxPrinterPort(std::string path, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                            int terminationFd = -1, int wakeFd = -1, const BreakRequest* breakRequest = nullptr,
                            DiskSync& disk = DiskSync::host());
  ~LinuxPrinterPort() override;
  LinuxPrinterPort(const LinuxPrinterPort&) = delete;
  LinuxPrinterPort& operator=(const LinuxPrinterPort&) = delete;

  PrinterStatus sendByte(std::uint8_t byte) override;
  Handed sendBytes(std::span<const std::uint8_t> bytes) override;
  PrinterStatus sync() override;
  int systemError() const override { return lastError_; }

  bool isOpen() const { return fd_ >= 0; }

 private:
  // `afterRotation`: the open of a file that took the place of the one held,
  // tried again while it may mend itself.
  PrinterStatus open(bool afterRotation = false);
  // The failure of an open, of a write or of a sync, with its errno (0: none).
  PrinterStatus failed(PrinterStatus status, int error);
  // Syncs the file held, and its folder when the port created it.
  PrinterStatus syncHeld();
  // The unread bytes in a FIFO held, or -1 when the kernel does not say.
  int unreadCount() const;
  // Bytes of which at most the last is a line end (10).
  Handed sendLinePart(std::span<const std::uint8_t> bytes);
  // Opens the path again when it no longer names the regular file held.
  PrinterStatus followPath();
  Handed write(std::span<const std::uint8_t> bytes);
  bool breakRequested() const { return breakRequest_ != nullptr && breakRequest_->pending(); }
  void drainWake() const;
  void close();

  std::string path_;
  std::chrono::milliseconds timeout_;
  int terminationFd_;
  int wakeFd_;
  const BreakRequest* breakRequest_;
  DiskSync& disk_;
  int fd_ = -1;
  int lastError_ = 0;
  bool heldFifo_ = false;
  // Bytes written to the file held since its last sync; a file created.
  bool unsynced_ = false;
  bool folderUnsynced_ = false;
  // The file held, when it is a regular file: what the path must still name.
  bool heldRegularFile_ = false;
  dev_t heldDevice_ = 0;
  ino_t heldInode_ = 0;
  // The last byte taken was a line end: the next begins a line.
  bool atLineStart_ = false;
};

}  // namespace xydist::platform
