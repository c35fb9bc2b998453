#pragma once

#include <optional>
#include <string>

#include "platform/PathLookup.h"

namespace xydist {

// The folder the kiosk service keeps its files in: its state folder, the only
// one its sandbox lets it write (the rest of the system is read-only to it,
// and its /tmp is its own, gone at every restart).
inline constexpr const char* serviceFolder = "/var/lib/xydist";

using platform::PathEntry;
using platform::PathLookup;

// A path as an open would find it: every link and "." and ".." followed, from
// the working folder for a relative one. A part that is missing, and all that
// follows it, are kept as named.
struct ResolvedPath {
  std::string path;  // absolute, without "." or ".." or double slashes
  PathEntry::Kind kind = PathEntry::Kind::missing;
  bool unresolvable = false;  // too many links (a loop), or a name under a file
};

ResolvedPath resolvePath(const std::string& path, const std::string& workingFolder, const PathLookup& lookup);

// Whether the printer makes a missing file of this name: never under /dev,
// where a missing name is a printer that is not there.
bool printerMakesMissingFile(const std::string& path);

// The service's rule: a paper or data path that is, or would be made as, a
// regular file outside the service's folder cannot be kept by the service.
// Gives what the path is then ("a file outside /var/lib/xydist", naming
// where it leads when that is not as named), or nothing.
std::optional<std::string> fileOutsideServiceFolder(const std::string& path, bool makesMissingFile,
                                                    const std::string& workingFolder, const PathLookup& lookup);

inline constexpr const char* whereServiceFilesLie = "its paper and data files must lie under /var/lib/xydist";

// The refused start's line for such a path: the variable, what the path is,
// and where the files must lie. Nothing when the rule has no objection.
std::optional<std::string> servicePathRefusal(const std::string& variable, const std::string& path,
                                              bool makesMissingFile, const std::string& workingFolder,
                                              const PathLookup& lookup);

}  // namespace xydist
