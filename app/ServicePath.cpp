/*
 * Decides whether a configured path would put a regular file outside the service's folder, and
 * words the refusal. servicePathRefusal adds the variable and the advice to what
 * fileOutsideServiceFolder finds, and that in turn resolves both the path and the folder with
 * resolvePath before comparing them. The file system is seen only through PathLookup, and nothing
 * is kept between calls.
 */
#include "app/ServicePath.h"

#include <deque>
#include <vector>

#include "platform/PrinterPort.h"
#include "platform/ShownText.h"

namespace xydist {

namespace {

using Kind = PathEntry::Kind;

// The kernel's own bound on the links one lookup follows.
constexpr int linksFollowedAtMost = 40;

// Empty parts vanish, so "//var/lib/" gives var and lib, and "/" gives none. "." and ".." are left
// for resolvePath.
std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// The added slash keeps /var/lib/xydistant from passing as inside /var/lib/xydist. The root is
// handled first because "/" plus a slash would match no path.
bool within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

// Works through the parts still to visit, left, while done holds the real folders reached. For
// /tmp/folder/../x.csv, with folder linking to /var/lib/xydist/tty2, the link's parts are visited
// first, so ".." drops tty2 and the result is /var/lib/xydist/x.csv.
ResolvedPath resolvePath(const std::string& path, const std::string& workingFolder, const PathLookup& lookup) {
  std::deque<std::string> left = partsOf(path);
  if (path.empty() || path.front() != '/') {
    std::deque<std::string> start = partsOf(workingFolder);
    left.insert(left.begin(), start.begin(), start.end());
  }
  std::vector<std::string> done;  // resolved folders, from the root
  ResolvedPath resolved;
  resolved.kind = Kind::directory;  // the root
  int links = 0;
  bool missingSeen = false;
  while (!left.empty()) {
    const std::string part = left.front();
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Past a missing part the rest is only named: ".." takes back a name.
      if (!done.empty()) done.pop_back();
      if (!missingSeen) resolved.kind = Kind::directory;
      continue;
    }
    if (missingSeen) {
      done.push_back(part);
      continue;
    }
    if (resolved.kind != Kind::directory) {
      // A name under a file: no open finds it.
      resolved.unresolvable = true;
      done.push_back(part);
      // Ends the lookups while later names are still kept. The kind stays that of the file that
      // was in the way.
      missingSeen = true;
      continue;
    }
    done.push_back(part);
    const PathEntry entry = lookup.entry(joined(done));
    if (entry.kind == Kind::link) {
      // The 41st link gives up. Its name stays in done and the kind stays its folder's, so
      // /tmp/loop ends as that path with kind directory.
      if (++links > linksFollowedAtMost) {
        resolved.unresolvable = true;
        missingSeen = true;
        continue;
      }
      // The link's own name goes, so a relative target starts in the folder that holds the link.
      // An absolute one clears done below and starts at the root.
      done.pop_back();
      std::deque<std::string> target = partsOf(entry.linkTarget);
      left.insert(left.begin(), target.begin(), target.end());
      if (!entry.linkTarget.empty() && entry.linkTarget.front() == '/') done.clear();
      continue;
    }
    resolved.kind = entry.kind;
    if (entry.kind == Kind::missing) missingSeen = true;
  }
  resolved.path = joined(done);
  return resolved;
}

bool printerMakesMissingFile(const std::string& path) { return !platform::isPrinterDevicePath(path); }

std::optional<std::string> fileOutsideServiceFolder(const std::string& path, bool makesMissingFile,
                                                    const std::string& workingFolder, const PathLookup& lookup) {
  const ResolvedPath resolved = resolvePath(path, workingFolder, lookup);
  if (resolved.unresolvable) return std::nullopt;  // no open finds it: the station says so itself
  // A missing name counts only if opening it would create the file. Existing devices and folders
  // never count.
  const bool regularFile =
      resolved.kind == Kind::regular || (resolved.kind == Kind::missing && makesMissingFile);
  if (!regularFile) return std::nullopt;
  const ResolvedPath folder = resolvePath(serviceFolder, "/", lookup);
  if (within(resolved.path, folder.path)) return std::nullopt;
  const std::string is = platform::shownText(resolved.path);
  // A relative path also counts as not as named: tmp/paper.txt from "/" is reported as the file
  // /tmp/paper.txt.
  return (is == platform::shownText(path) ? "a file" : "the file " + is) + " outside " + serviceFolder +
         ", which the service cannot keep";
}

std::optional<std::string> servicePathRefusal(const std::string& variable, const std::string& path,
                                              bool makesMissingFile, const std::string& workingFolder,
                                              const PathLookup& lookup) {
  const std::optional<std::string> finding = fileOutsideServiceFolder(path, makesMissingFile, workingFolder, lookup);
  if (!finding) return std::nullopt;
  return variable + "=" + platform::shownText(path) + ": " + *finding + ": " + whereServiceFilesLie;
}

}  // namespace xydist
