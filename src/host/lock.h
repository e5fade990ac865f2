#pragma once

// One run at a time in a working directory: an exclusive advisory lock
// (flock) on the lock file in it, held from the run's first file operation
// until its channels are all closed. Writers that must keep runs out (a
// message system renaming its message in where names cannot be exchanged)
// lock the same file.

namespace borderwright::host {

/// The lock file's name in the working directory.
inline constexpr const char kLockFileName[] = ".borderwright.lock";

/// Takes the lock, trying for at most `timeout_ms`. A missing lock file is
/// created (mode 0600; a run as root gives it to the directory's owner). A
/// lock file is taken only when it is a regular file with one name, owned by
/// the running user or by the directory's owner. Returns 0, kForeignLockFile
/// for any other lock file (a link, a FIFO, another owner's), or the errno
/// that kept it (EWOULDBLOCK when another run held it all that time).
/// Taking it again while held is 0.
int LockWorkingDirectory(int timeout_ms);

/// Gives the lock back; nothing happens when it is not held.
void UnlockWorkingDirectory() noexcept;

/// Whether a run holds the working directory now, asked without waiting and
/// without writing or creating anything. Returns 0 when no run holds it,
/// EWOULDBLOCK when one does, kForeignLockFile for a lock file a run would
/// refuse, EACCES when a run could not make a missing one, or the errno that
/// kept it from asking.
int ProbeRunLock();

}  // namespace borderwright::host
