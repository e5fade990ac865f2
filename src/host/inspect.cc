/*
 * Reads the first bytes of a file, tells who owns it and works out where a path leads. LinkTarget
 * leaves existing paths to realpath; for a missing one it resolves the directory by calling itself
 * and appends the last component. The functions share no state, and failures come back as return
 * values.
 */
#include "host/inspect.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file.h"

namespace borderwright::host {

int ReadFileStart(const std::string& path, std::size_t limit,
                  std::string& bytes) {
  int fd = -1;
  if (int result = OpenForReading(path, true, fd); result != 0) return result;
  bytes.resize(limit);
  std::size_t filled = 0;
  int result = 0;
  // One read may bring fewer bytes than asked for, so reading goes on until the limit or a read of
  // 0 bytes.
  while (filled < limit) {
    std::size_t got = 0;
    result = ReadBlock(fd, bytes.data() + filled, limit - filled, got);
    if (result != 0 || got == 0) break;
    filled += got;
  }
  Close(fd);
  bytes.resize(filled);
  return result;
}

namespace {

// The directory part of `path` and its last component.
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so LinkTarget's recursion climbs towards
  // a directory that realpath can resolve.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponentOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int LinkTarget(const std::string& path, std::string& target) {
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    target = resolved;
    free(resolved);
    return 0;
  }
  const int error = errno;
  if (error != ENOENT) return error;
  // Nothing there: where the name would lead, through a link to nothing in
  // its last component or through links among its directories.
  std::string next = path;
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char text[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), text, sizeof text - 1);
    if (length < 0) return errno;
    next.assign(text, static_cast<std::size_t>(length));
    // A relative text counts from the link's own directory: "/d/l" leading to "gone" gives
    // "/d/gone".
    if (next.empty() || next[0] != '/') next = DirectoryOf(path) + "/" + next;
  }
  std::string directory;
  // The caller gets the ENOENT of its own path, not the error met further up.
  if (LinkTarget(DirectoryOf(next), directory) != 0) return error;
  target = JoinPath(directory, LastComponentOf(next));
  return 0;
}

int OwnershipOf(const std::string& path, Ownership& ownership) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno;
  ownership = Ownership{};
  ownership.owner = status.st_uid;
  ownership.link = S_ISLNK(status.st_mode);
  if (ownership.link && stat(path.c_str(), &status) == 0) {
    ownership.target_exists = true;
    ownership.target_owner = status.st_uid;
  }
  return 0;
}

std::uint32_t RunningUser() { return geteuid(); }

}  // namespace borderwright::host
