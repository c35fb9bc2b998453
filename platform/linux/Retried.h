#pragma once

#include <cerrno>

namespace xydist::platform {

// Calls again while a signal handler interrupts the call.
template <typename Call>
auto retried(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace xydist::platform
