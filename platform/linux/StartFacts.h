#pragma once

#include <string>

namespace xydist::platform {

// Facts of the process that a start is refused for, read without changing
// anything: no device is opened.

// Whether path names the very terminal the station runs in: the terminal of
// standard input, output or error (whatever the name: its /dev/pts/N, a link
// to it), or /dev/tty while the process has a controlling terminal, or that
// controlling terminal itself; judged as the serial port and the device
// check judge it (ownTerminal).
bool namesOwnTerminal(const std::string& path, int inFd, int outFd);

// How many more descriptors the process can open, counted up to `wanted`
// (by duplicating one and closing them all again).
int freeDescriptors(int wanted);

// The process's limit of open descriptors (ulimit -n); -1 when unlimited.
long descriptorLimit();

}  // namespace xydist::platform
