#pragma once

// What must still happen when a signal ends a run (SIGINT, SIGTERM, SIGHUP,
// and every other signal that can be caught and whose default is to end the
// process, such as SIGQUIT, SIGALRM, SIGUSR1, SIGABRT or a real-time
// signal): the new files that would have replaced the message file or the
// framed copy are removed, so the old ones stay whole, and the terminal gets
// back its cursor, pen, scroll region and mode. Everything here is kept in
// fixed storage so that the signal handler needs no allocation. Only a kill
// (SIGKILL) or a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL) can leave a new
// file.

#include <signal.h>

#include <string_view>

struct termios;

namespace borderwright::host {

/// Installs the handlers for the terminating signals (one that was ignored
/// at start stays ignored). After the clean-up each handler lets the signal
/// end the process as it would have. SIGPIPE and SIGXFSZ are ignored: a
/// write they would have ended fails with an errno instead.
void InstallTerminationCleanup();

/// Holds back the terminating signals while it lives, so that what the
/// handler reads, or a step it must not cut in two, is never seen half done.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

/// Remembers a file to remove if such a signal ends the run. Returns a slot
/// for ForgetCleanupFile, or -1 when the path is too long or no slot is free.
int RegisterCleanupFile(std::string_view path);
void ForgetCleanupFile(int slot);

/// The bytes written to the standard output if such a signal ends the run
/// (show the cursor, reset the pen, restore the scroll region); at most 256.
void SetTerminalRestoreBytes(std::string_view bytes);

/// A terminal mode to put back on `fd` if such a signal ends the run; a null
/// mode forgets it.
void SetTerminalModeToRestore(int fd, const struct termios* mode);

}  // namespace borderwright::host
