#pragma once

// The operator's diagnostic: the one line on the standard error after a
// run-time error report, which says which file failed, what the run was
// doing with it, the cause in plain words and, where it is known, the fix:
//
//   borderwright: /srv/bbs/auto.tmp: not found: the first run needs a framed
//   copy to compare with; create one that differs from the message (see
//   FILES in borderwright(1))
//
// The file is named by its absolute path, a name reached through a link as
// written and then " (-> target)"; an error without a file names what the
// run was doing instead ("borderwright: showing the outcome: ..."). It is
// written for logs and journals: UTF-8, no carriage return, and every byte
// that is a control or not UTF-8 written as \xHH.

#include <cstdint>
#include <string>
#include <string_view>

#include "failure/run_error.h"
#include "failure/text.h"
#include "run/run_sequence.h"

namespace borderwright {

/// `bytes` fit for one line of a log: valid UTF-8 kept as it is, every
/// control character (bytes 0 to 31 and 127, U+0080 to U+009F) and every
/// byte that is not part of valid UTF-8 written as \xHH.
std::string EscapedForLine(std::string_view bytes);

/// The absolute host path that a host path from the working directory (or
/// from the root) names, "." and ".." taken away; `path` itself when the
/// working directory cannot be named.
std::string AbsoluteHostPath(const std::string& path);

/// The host path that `name` (as TOLP.CFG or random.lst gives it) writes,
/// made absolute without looking at the host: drive C: dropped, every
/// backslash a slash, from the working directory; a device word as it is,
/// an empty name empty.
std::string PathOfName(const Text& name);

/// A user as the operator knows it: "bbs (uid 999)" where /etc/passwd names
/// the user, the number alone where it does not.
std::string UserWords(std::uint32_t uid);

/// The cause of a host refusal or an errno (`result`) in plain words, and
/// the fix where one is known, as a diagnostic words it; `output` when the
/// file was to be written. For the helpers, which name their files alike.
std::string HostCauseWords(int result, bool output);

/// `path` as a word of a shell command: as it is when nothing in it means
/// anything to the shell, else in single quotes.
std::string ShellWord(const std::string& path);

/// The fix for a file with line feeds alone: "convert it with sed ...".
std::string LineEndFix(const std::string& path);

/// Whether the run was a check, for the wording of a lock that another run
/// holds.
enum class RunKind { Run, Check };

/// The diagnostic of `error`, raised in a run that got as far as
/// `progress` and met what it records, without its line end.
std::string DiagnosticLine(const RunError& error, const RunRecord& progress,
                           RunKind kind = RunKind::Run);

/// Writes the diagnostic line and a line feed to the standard error. With
/// `below_console` (the console ended on the terminal that is also the
/// standard error) it starts from column 1 of the row below the console's
/// position. When there is no memory to make it, a shorter line says so.
/// Raises nothing.
void WriteDiagnostic(const RunError& error, const RunRecord& progress,
                     RunKind kind, bool below_console) noexcept;

}  // namespace borderwright
