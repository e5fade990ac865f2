#pragma once

// One run at a time in a working directory: an exclusive advisory lock on
// the directory itself, held from the run's first file operation until its
// channels are all closed, so two runs started together never frame one
// message twice.

namespace borderwright::host {

/// Takes the lock on the current working directory, trying for at most
/// `timeout_ms`. Returns 0, or the errno that kept it (EWOULDBLOCK when
/// another run held it all that time). Taking it again while held is 0.
int LockWorkingDirectory(int timeout_ms);

/// Gives the lock back; nothing happens when it is not held.
void UnlockWorkingDirectory() noexcept;

/// The lock file of the working directory, which runs lock.
inline constexpr const char kLockFileName[] = ".borderwright.lock";

/// Whether a run holds the working directory now, asked without waiting and
/// without writing or creating anything: an existing lock file is opened
/// O_RDONLY|O_NOFOLLOW|O_NONBLOCK and locked LOCK_SH|LOCK_NB for a moment (a
/// missing one is held by no run), and so is the directory itself, which
/// runs that keep no lock file lock. Returns 0 when no run holds it,
/// EWOULDBLOCK when one does, kForeignLockFile for a lock file that is a
/// link or not a regular file, or the errno that kept it from asking.
int ProbeRunLock();

}  // namespace borderwright::host
