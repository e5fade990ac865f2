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

}  // namespace borderwright::host
