#include "host/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/refusal.h"
#include "host/working_directory.h"

namespace borderwright::host {

// The lock keeps two runs started together from framing one message twice.
// The lock file belongs to the working directory's owner and only its owner
// may open it (mode 0600), so that no other user can hold runs up: a lock on
// the directory itself, or on a file anyone may read, could be taken by
// anyone who can read it. It is never followed through a link and never
// deleted.

namespace {

int lock_fd = -1;

// The owner of `directory`. Returns 0 or errno.
int OwnerOf(int directory, uid_t& owner) {
  struct stat status;
  if (fstat(directory, &status) != 0) return errno;
  owner = status.st_uid;
  return 0;
}

// What a failed open of the lock file says: a link, a socket or a directory
// in its place is no lock file a run may take.
int LockFileOpenError(int error) {
  return error == ELOOP || error == ENXIO || error == EISDIR ? kForeignLockFile
                                                             : error;
}

// Whether the lock file in `directory` may be taken: kForeignLockFile unless
// it is a regular file with one name that the running user or the
// directory's owner owns. A second name could be a hard link to any file of
// the machine; a file of another user is one that user can hold for ever.
int CheckLockFile(const struct stat& status, int directory) {
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return kForeignLockFile;
  if (status.st_uid == geteuid()) return 0;
  uid_t directory_owner = 0;
  if (int result = OwnerOf(directory, directory_owner)) return result;
  return status.st_uid == directory_owner ? 0 : kForeignLockFile;
}

// What refused the lock file's making in `directory` with `error`: a
// directory its own owner may not write is read-only (kReadOnlyDirectory),
// so that running as another user would not help, making it writable would.
int CreationRefusal(int directory, int error) {
  struct stat status;
  if (error == EACCES && fstat(directory, &status) == 0 &&
      status.st_uid == geteuid() && (status.st_mode & S_IWUSR) == 0) {
    return kReadOnlyDirectory;
  }
  return LockFileOpenError(error);
}

// Opens the lock file in `directory`, creating it when it is missing.
// Returns 0 with `fd` set, or errno, kForeignLockFile or kReadOnlyDirectory.
int OpenLockFile(int directory, int& fd) {
  // O_NONBLOCK: a FIFO put there is looked at, not waited for.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int opened = -1;
  bool created = false;
  for (int tries = 0; opened < 0 && tries < 10; ++tries) {
    opened = openat(directory, kLockFileName, kFlags);
    if (opened >= 0 || errno != ENOENT) break;
    // Created only when missing, so that whatever another user put there
    // is never given away: only a file this run made itself is.
    opened = openat(directory, kLockFileName, kFlags | O_CREAT | O_EXCL, 0600);
    created = opened >= 0;
    // Another run made it meanwhile: that one is opened.
    if (opened < 0 && errno != EEXIST) break;
  }
  if (opened < 0) return CreationRefusal(directory, errno);
  struct stat directory_status;
  if (created && fstat(directory, &directory_status) == 0 &&
      geteuid() != directory_status.st_uid) {
    // A run as root makes it for the directory's owner and group, whose
    // runs take it afterwards, so that nothing of root's is left where
    // another user writes; an ordinary user cannot give it away and keeps
    // it, which is why the result does not matter.
    [[maybe_unused]] const bool given =
        fchown(opened, directory_status.st_uid, directory_status.st_gid) == 0;
  }
  struct stat status;
  int result =
      fstat(opened, &status) != 0 ? errno : CheckLockFile(status, directory);
  // Made by hand, or under another umask: none but its owner may open it,
  // where the run may change that; where it may not, the lock still works.
  if (result == 0 && (status.st_mode & 077) != 0) (void)fchmod(opened, 0600);
  if (result != 0) {
    close(opened);
    return result;
  }
  fd = opened;
  return 0;
}

}  // namespace

int LockWorkingDirectory(int timeout_ms) {
  if (lock_fd >= 0) return 0;
  const WorkingDirectoryHandle directory;
  if (directory.error() != 0) return directory.error();
  int fd = -1;
  if (int result = OpenLockFile(directory.fd(), fd)) return result;
  // flock has no timeout of its own; poll it, so that a run stuck behind a
  // hung one gives up with a report instead of waiting for ever.
  // The clock is read from the first refusal on: a free lock costs none.
  long long deadline = -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    const long long now = error == EWOULDBLOCK ? MonotonicNanoseconds() : 0;
    if (deadline < 0)
      deadline = now + static_cast<long long>(timeout_ms) * 1000000;
    if (error != EWOULDBLOCK || now >= deadline) {
      close(fd);
      return error;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  lock_fd = fd;
  return 0;
}

void UnlockWorkingDirectory() noexcept {
  if (lock_fd < 0) return;
  // No other descriptor shares the lock file's (none is inherited or
  // copied): closing it gives the lock back.
  close(lock_fd);
  lock_fd = -1;
}

namespace {

// Takes a shared lock on `fd` for a moment. Returns 0, or EWOULDBLOCK when
// another holds it exclusively.
int ProbeLockOf(int fd) {
  int result = 0;
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    result = errno;
    break;
  }
  close(fd);  // and with it the lock, if it was taken
  return result;
}

}  // namespace

// An existing lock file is opened O_RDONLY|O_NOFOLLOW|O_NONBLOCK and locked
// LOCK_SH|LOCK_NB for a moment; a missing one is held by no run, but a run
// must be able to make it.
int ProbeRunLock() {
  const WorkingDirectoryHandle directory;
  if (directory.error() != 0) return directory.error();
  // Opened to read, never to write, and not followed through a link: the
  // probe changes no time of the file and cannot be sent elsewhere.
  const int fd = openat(directory.fd(), kLockFileName,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A missing lock file is held by no run; a run would make it, where the
    // directory lets it.
    if (error == ENOENT) {
      return faccessat(directory.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0
                 ? 0
                 : CreationRefusal(directory.fd(), errno);
    }
    return LockFileOpenError(error);
  }
  struct stat status;
  const int result =
      fstat(fd, &status) != 0 ? errno : CheckLockFile(status, directory.fd());
  if (result != 0) {
    close(fd);
    return result;
  }
  return ProbeLockOf(fd);
}

}  // namespace borderwright::host
