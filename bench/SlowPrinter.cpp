/*
 * Serves a one-file FUSE file system from a thread of its own, so that writing to the file blocks
 * for as long as a printer of the set speed would take. The constructor mounts it and starts the
 * thread, which reads one kernel request at a time from the FUSE descriptor and answers it there.
 * What is written is counted and dropped. The count and the time of the last take are atomics,
 * through which the measuring thread follows the printer while the server runs.
 */
#include "bench/SlowPrinter.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace xydist::bench {

namespace {

constexpr std::uint64_t rootNode = FUSE_ROOT_ID;
// Handed out by the lookup and sent back by the kernel as nodeid; it need only differ from the
// root's.
constexpr std::uint64_t paperNode = 2;

}  // namespace

SlowPrinter::SlowPrinter(const std::string& folder, int charactersPerSecond, unsigned uid, unsigned gid)
    : folder_(folder), cps_(charactersPerSecond), uid_(uid), gid_(gid) {
  ::mkdir(folder_.c_str(), 0755);
  fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse_ < 0) throw std::runtime_error(std::string("slow printer: /dev/fuse: ") + std::strerror(errno));
  // allow_other lets a user other than the mounting root reach the file; rootmode is octal for a
  // directory.
  const std::string options = "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (::mount("xydist-slow-printer", folder_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Kept before the close, which may overwrite errno.
    const int error = errno;
    ::close(fuse_);
    throw std::runtime_error(std::string("slow printer: mount: ") + std::strerror(error));
  }
  server_ = std::thread([this] { serve(); });
}

// The join must come before the close, since the thread still reads the descriptor. A detached
// mount lives on while a file in it is open, so the program has to let go of the paper first or
// the join waits.
SlowPrinter::~SlowPrinter() {
  ::umount2(folder_.c_str(), MNT_DETACH);
  // The unmount ends the server's read with ENODEV.
  if (server_.joinable()) server_.join();
  ::close(fuse_);
  ::rmdir(folder_.c_str());
}

void SlowPrinter::serve() {
  // Room for the largest write granted in FUSE_INIT, 1 MiB, plus its headers; the kernel refuses a
  // read into too small a buffer.
  std::vector<char> request(FUSE_MIN_READ_BUFFER + (1 << 20));
  // Header and body go out in one write, as the kernel takes each write for a whole answer.
  // Callers pass a positive errno, negated here.
  const auto reply = [this](std::uint64_t unique, int error, const void* body, std::size_t size) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size > 0) std::memcpy(out.data() + sizeof header, body, size);
    (void)::write(fuse_, out.data(), out.size());
  };
  const auto attributes = [this](std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.uid = uid_;
    attr.gid = gid_;
    attr.blksize = 4096;
    if (node == rootNode) {
      attr.mode = S_IFDIR | 0755;
      attr.nlink = 2;
    } else {
      attr.mode = S_IFREG | 0644;
      attr.size = static_cast<std::uint64_t>(characters_.load());
    }
    return attr;
  };
  for (;;) {
    const ssize_t got = ::read(fuse_, request.data(), request.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
    fuse_in_header in{};
    std::memcpy(&in, request.data(), sizeof in);
    const char* body = request.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        // A kernel with a shorter init request leaves the remaining fields zero.
        std::memcpy(&init, body, std::min(sizeof init, static_cast<std::size_t>(got) - sizeof in));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_write = 1 << 20;
        out.max_pages = 256;
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        if (in.nodeid != rootNode || std::strcmp(body, "paper") != 0) {
          reply(in.unique, ENOENT, nullptr, 0);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = paperNode;
        out.attr = attributes(paperNode);
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR:
      // Changes nothing and reports the current attributes, so truncating the paper succeeds
      // without resetting the count.
      case FUSE_SETATTR: {
        fuse_attr_out out{};
        out.attr = attributes(in.nodeid);
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        // Every write of the program reaches the printer as it is made.
        out.open_flags = FOPEN_DIRECT_IO;
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_WRITE: {
        fuse_write_in write{};
        std::memcpy(&write, body, sizeof write);
        // The printer takes the characters one character time apart: the
        // write returns when it has taken the last.
        std::this_thread::sleep_for(std::chrono::microseconds(1000000L * write.size / cps_));
        // At 30 characters a second, a write of 60 has slept 2,000,000 us by now. Both figures are
        // stored before the reply, so they are current once the program's write returns.
        characters_ += write.size;
        lastTake_ = Clock::now().time_since_epoch().count();
        fuse_write_out out{};
        out.size = write.size;
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        out.st.frsize = 4096;
        reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FSYNC:
      case FUSE_FSYNCDIR:
      case FUSE_ACCESS:
        reply(in.unique, 0, nullptr, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        break;  // no answer
      case FUSE_DESTROY:
        reply(in.unique, 0, nullptr, 0);
        return;
      default:
        reply(in.unique, ENOSYS, nullptr, 0);
        break;
    }
  }
}

}  // namespace xydist::bench
