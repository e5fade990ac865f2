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
//
// The job-control stops (SIGTSTP from Ctrl-Z, SIGTTIN and SIGTTOU for a run
// in the background that touches the terminal) give the terminal back the
// same way, as the shell expects it while the run is stopped; when the run
// goes on in the foreground (SIGCONT), its terminal mode, scroll region,
// cursor place, pen and hidden cursor are set again, so that it carries on
// exactly as before.

#include <signal.h>

#include <string_view>

struct termios;

namespace borderwright::host {

/// Arranges the handlers for the terminating signals and the job-control
/// stops (one that was ignored at start stays ignored), and for SIGCONT:
/// they are installed with the first file, terminal bytes or terminal mode
/// registered below, before that exists, so that a run with nothing to
/// undo does without them. After the clean-up each terminating handler lets
/// the signal end the process as it would have; each stop handler lets it
/// stop the process. SIGPIPE and SIGXFSZ are ignored at once: a write they
/// would have ended fails with an errno instead.
void InstallTerminationCleanup();

/// Holds back the terminating signals, the stops and SIGCONT while it lives,
/// so that what the handlers read, or a step they must not cut in two, is
/// never seen half done.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

/// Remembers a file to remove if such a signal ends the run: `entry` in the
/// directory open as `directory`, which must stay open until the file is
/// forgotten. Returns a slot for ForgetCleanupFile, or -1 when the entry is
/// too long or no slot is free.
int RegisterCleanupFile(int directory, std::string_view entry);
void ForgetCleanupFile(int slot);

/// The bytes written to the standard output if such a signal ends or stops
/// the run (show the cursor, reset the pen, restore the scroll region), and
/// those written when it goes on in the foreground after a stop (set them as
/// the run had them); at most 256 each.
void SetTerminalRestoreBytes(std::string_view bytes,
                             std::string_view resume = {});

/// A terminal mode to put back on `fd` if such a signal ends or stops the
/// run, and `in_force`, the run's own mode, to set again when it goes on in
/// the foreground.
void SetTerminalModeToRestore(int fd, const struct termios& mode,
                              const struct termios& in_force);

/// Forgets the mode SetTerminalModeToRestore gave: the terminal is left as
/// it is.
void ForgetTerminalModeToRestore();

}  // namespace borderwright::host
