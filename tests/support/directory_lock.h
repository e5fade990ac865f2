#pragma once

// The lock a run takes on its working directory, held by the test as
// another run, or a message system keeping runs out, would hold it: an
// exclusive flock on the lock file in that directory, made (mode 0600) when
// it is missing. The lock belongs to this object's own opening of the file,
// so it stands against the run's, and against any other opening in this
// process, until Release; programs started meanwhile do not inherit it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "host/lock.h"

namespace borderwright::testing {

class DirectoryLockHolder {
 public:
  /// Tries once to take the lock of `directory`; see held().
  explicit DirectoryLockHolder(const std::filesystem::path& directory)
      : fd_(open((directory / host::kLockFileName).c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~DirectoryLockHolder() { Release(); }
  DirectoryLockHolder(const DirectoryLockHolder&) = delete;
  DirectoryLockHolder& operator=(const DirectoryLockHolder&) = delete;

  /// Whether the lock was free and is now this holder's.
  bool held() const { return held_; }

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace borderwright::testing
