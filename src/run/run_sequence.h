#pragma once

// The run: configuration, banner, comparison of the message file with the
// framed copy, framing of a changed message, and the end. One pass from
// start to end, in a fixed order; it handles no failure itself.
//
// TOLP.CFG in the current directory gives the message directory and the
// border name (or a random keyword, for which random.lst gives the name).
// The message file is the message directory followed by auto.msg; the framed
// copy is auto.tmp in the current directory. The two are compared field by
// field over the pairs both have: when every pair is equal the message has
// not changed and nothing is written; otherwise it is framed and written
// back. The run holds the working directory's lock from its first file
// operation to the end. A check of the set-up is the same run with its writes
// discarded.

#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "failure/text.h"
#include "run/run_record.h"
#include "textfile/channel_table.h"

namespace borderwright {

/// How long a run waits for another run in the same directory to finish.
inline constexpr int kLockTimeoutMs = 10000;

/// What a run is handed when it starts.
struct RunSettings {
  /// Seconds since midnight: the seed of the random border choice. None:
  /// the local clock, read when a random border is chosen.
  std::optional<float> time_of_day;
  /// How long to wait for another run in the working directory.
  int lock_timeout_ms = kLockTimeoutMs;
  /// The run is a run as root (effective user 0), which obeys only root's
  /// files (RunFileRulesFor).
  bool root_run = false;
  /// Where the run keeps its record; none when nobody asks.
  RunRecord* record = nullptr;
  /// A check of the set-up: the same run but at two places. Every
  /// replacement is discarded, its bytes handed to `check` instead of a
  /// file (ReplacementsDiscardedTo), and the lock is only asked about, never
  /// taken or waited for: a run holding it ends the check at once with
  /// error::kPermissionDenied. None: a run.
  DiscardedReplacements* check = nullptr;
  /// The directories to go to first, in turn, a relative one from the one
  /// before, as host paths taken exactly as written (EnterDirectory): the
  /// run is then the run it would be if started in the last.
  std::vector<std::string> directories = {};
};

/// Runs once from start to end and ends through Terminate; returns its
/// exit status, 0. The console must have been started.
/// On failure raises error::kPermissionDenied (another run keeps the
/// directory for the lock timeout; for a check, holds it at all),
/// error::kPathFileAccessError (a lock file the run may not take),
/// error::kFileNotFound (no TOLP.CFG, auto.msg or auto.tmp),
/// error::kInputPastEndOfFile (TOLP.CFG ends before its second field; a file
/// whose rest is blanks only), error::kPathNotFound (no message directory),
/// error::kIllegalFunctionCall (a border name of 60 bytes or more when the
/// message has changed), what the random choice and the framing raise, and
/// the errors of the failing file operations. Each error of a file names it
/// (failure/file_context.h), and `settings.record` tells how far the run
/// got and what it met.
/// A directory of `settings.directories` that is missing or is no directory
/// raises error::kPathNotFound, one that may not be entered or is reached
/// through another user's link error::kPathFileAccessError, before anything
/// else.
int RunSequence(const RunSettings& settings);

/// Runs the sequence as the program does: a run-time error, or memory
/// running out ("Out of memory"), goes to `report`, whose exit status is
/// returned.
template <class Report>
int RunOrReport(const RunSettings& settings, Report&& report) {
  try {
    return OrOutOfMemory(error::kOutOfMemory, std::source_location::current(),
                         [&] { return RunSequence(settings); });
  } catch (const RunError& error) {
    return report(error);
  }
}

}  // namespace borderwright
