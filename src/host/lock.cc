#include "host/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/refusal.h"

namespace borderwright::host {

namespace {

int lock_fd = -1;

}  // namespace

int LockWorkingDirectory(int timeout_ms) {
  if (lock_fd >= 0) return 0;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // flock has no timeout of its own; poll it, so that a run stuck behind a
  // hung one gives up with a report instead of waiting for ever.
  const long long deadline =
      MonotonicNanoseconds() + static_cast<long long>(timeout_ms) * 1000000;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || MonotonicNanoseconds() >= deadline) {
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
  flock(lock_fd, LOCK_UN);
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

int ProbeRunLock() {
  // Opened to read, never to write, and not followed through a link: the
  // probe changes no time of the file and cannot be sent elsewhere.
  int fd = open(kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return kForeignLockFile;
    }
    if (int result = ProbeLockOf(fd); result != 0) return result;
  } else if (errno == ELOOP) {
    return kForeignLockFile;
  } else if (errno != ENOENT) {
    return errno;
  }
  fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return ProbeLockOf(fd);
}

}  // namespace borderwright::host
