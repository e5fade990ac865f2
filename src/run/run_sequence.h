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
// operation to the end.

#include "failure/terminate.h"
#include "failure/text.h"

namespace borderwright {

/// The message file's name within the message directory.
inline constexpr char kMessageFileName[] = "auto.msg";
/// The framed copy, in the current directory.
inline constexpr char kFramedCopyName[] = "auto.tmp";
/// The configuration, in the current directory.
inline constexpr char kConfigurationName[] = "TOLP.CFG";
/// How long a run waits for another run in the same directory to finish.
inline constexpr int kLockTimeoutMs = 10000;

/// What the end of this program's runs closes: every channel of the text
/// files, and the console. For StartUp.
RunEnd ProgramRunEnd();

/// Runs once from start to end and ends through Terminate; returns its
/// return code, 0. StartUp must have been given ProgramRunEnd, and the
/// console started.
/// On failure raises the RunError of the failing operation: 70 when another
/// run keeps the directory for 10 seconds; 53 (no TOLP.CFG, auto.msg or
/// auto.tmp), 62 (TOLP.CFG ends before its second field; a file whose rest is
/// blanks only), 76 (no message directory), 5 (a border name of 60 bytes or
/// more when the message has changed), what the random choice and the
/// framing raise, and the errors of the failing file operations.
int RunSequence();

}  // namespace borderwright
