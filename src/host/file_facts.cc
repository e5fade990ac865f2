/*
 * Fetches facts about files and about the process itself. ReadFileStart turns its path into a
 * WalkName, has FindFile and OpenForReading check and open it, then reads until the limit or the
 * end of the file. OwnershipOf asks the host by path, without that walk.
 */
#include "host/file_facts.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file.h"

namespace borderwright::host {

namespace {

// The walk of an absolute host path, each component as it stands there.
WalkName WalkNameOf(const std::string& path) {
  WalkName name;
  name.from_root = true;
  // Assigned as one character: g++ 12 warns wrongly of an overlap for "/".
  name.start_path.assign(1, '/');
  std::size_t at = 0;
  while (at < path.size()) {
    // Repeated and trailing slashes yield no component: "/etc//x/" gives "etc" and "x".
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) {
      std::string component = path.substr(at, slash - at);
      // Written and shaped spelling are the same here, so the walk's try by shaped form adds
      // nothing.
      name.components.push_back({component, component});
    }
    at = slash + 1;
  }
  return name;
}

}  // namespace

int ReadFileStart(const std::string& path, std::size_t limit,
                  std::string& bytes) {
  FoundFile found;
  WalkTrace trace;
  if (int result = FindFile(WalkNameOf(path), found, trace); result != 0)
    return result;
  FileDemands demands;
  demands.regular_only = true;
  int fd = -1;
  if (int result = OpenForReading(found, demands, fd, trace); result != 0)
    return result;
  bytes.resize(limit);
  std::size_t filled = 0;
  int result = 0;
  while (filled < limit) {
    std::size_t got = 0;
    result = ReadBlock(fd, bytes.data() + filled, limit - filled, got);
    if (result != 0 || got == 0) break;
    filled += got;
  }
  Close(fd);
  // After a failed read, the bytes that did arrive stay, beside the errno.
  bytes.resize(filled);
  return result;
}

int OwnershipOf(const std::string& path, Ownership& ownership) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno;
  ownership = Ownership{};
  ownership.owner = status.st_uid;
  ownership.link = S_ISLNK(status.st_mode);
  // This stat overwrites the link's own status, so its owner is saved first; a dangling link still
  // returns 0.
  if (ownership.link && stat(path.c_str(), &status) == 0) {
    ownership.target_exists = true;
    ownership.target_owner = status.st_uid;
  }
  return 0;
}

std::uint32_t RunningUser() { return geteuid(); }

bool StartedByServiceManager() { return getenv("INVOCATION_ID") != nullptr; }

}  // namespace borderwright::host
