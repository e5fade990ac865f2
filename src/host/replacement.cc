#include "host/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/signals.h"

namespace borderwright::host {

namespace {

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified_seconds = status.st_mtim.tv_sec;
  identity.modified_nanoseconds = status.st_mtim.tv_nsec;
  return identity;
}

// The file a name finally refers to, following symbolic links (also a link
// to a file that does not exist yet), so the link is kept and its target
// replaced.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    char target[PATH_MAX];
    ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) return current;
    std::string link(target, static_cast<std::size_t>(length));
    if (link.empty() || link[0] != '/') {
      std::string::size_type slash = current.rfind('/');
      if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    }
    current = link;
  }
  return current;
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a directory; the rename has happened.
  return result == EINVAL ? 0 : result;
}

}  // namespace

int IdentityOfOpenFile(int fd, FileIdentity& identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  identity = IdentityOf(status);
  return 0;
}

int BeginReplacement(const std::string& path, Replacement& replacement) {
  replacement = Replacement();
  replacement.target = FollowLinks(path);
  std::string pattern = DirectoryOf(replacement.target) + "/.borderwright-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  replacement.fd = fd;
  replacement.temporary = pattern;
  replacement.cleanup_slot = RegisterCleanupFile(pattern);
  return 0;
}

int CommitReplacement(Replacement& replacement, const FileIdentity* must_still_be) {
  int result = 0;
  if (fsync(replacement.fd) != 0) result = errno;
  struct stat old_status;
  bool old_exists = stat(replacement.target.c_str(), &old_status) == 0;
  if (result == 0) {
    if (old_exists) {
      // The owner and group can only be kept where the host lets us; the
      // permission bits always are.
      if (fchown(replacement.fd, old_status.st_uid, old_status.st_gid) != 0) {
        (void)0;
      }
      if (fchmod(replacement.fd, old_status.st_mode & 07777) != 0) result = errno;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      if (fchmod(replacement.fd, 0666 & ~mask) != 0) result = errno;
    }
  }
  if (close(replacement.fd) != 0 && result == 0) result = errno;
  replacement.fd = -1;
  if (result == 0 && must_still_be != nullptr &&
      (!old_exists || !(IdentityOf(old_status) == *must_still_be))) {
    result = EBUSY;
  }
  if (result == 0 &&
      rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0) {
    result = errno;
  }
  if (result != 0) {
    AbandonReplacement(replacement);
    return result;
  }
  ForgetCleanupFile(replacement.cleanup_slot);
  replacement.cleanup_slot = -1;
  replacement.temporary.clear();
  return SyncDirectory(DirectoryOf(replacement.target));
}

void AbandonReplacement(Replacement& replacement) noexcept {
  if (replacement.fd >= 0) {
    close(replacement.fd);
    replacement.fd = -1;
  }
  if (!replacement.temporary.empty()) unlink(replacement.temporary.c_str());
  ForgetCleanupFile(replacement.cleanup_slot);
  replacement.cleanup_slot = -1;
  replacement.temporary.clear();
}

}  // namespace borderwright::host
