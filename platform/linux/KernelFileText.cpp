/*
 * Reads in chunks until the end of the file instead of asking for its size first, since many /proc
 * files report a size of 0.
 */
#include "platform/linux/KernelFileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace xydist::platform {

std::optional<std::string> readKernelText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 16384> chunk{};
  constexpr std::size_t limit = 1 << 22;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    // An error after some chunks also ends the loop, and the text gathered so far is returned.
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    if (text.size() >= limit) break;
  }
  ::close(fd);
  return text;
}

}  // namespace xydist::platform
