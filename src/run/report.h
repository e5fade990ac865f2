#pragma once

// The one-line run-time error report and the end of a run that a run-time
// error cut short.
//
// The report is CR LF, the error's text, " in ", "module ", the module name
// "TOLP" and four blanks, " at address ", the failure address, CR LF. It goes
// to the standard output as plain bytes, outside the console's colours and
// fit rule; the console keeps its own position under it.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "console/console_flags.h"
#include "failure/run_error.h"

namespace borderwright {

/// The module name: "TOLP" followed by four blanks, always printed whole.
inline constexpr std::string_view kModuleName = "TOLP    ";
/// The prompt after a report on the console.
inline constexpr std::string_view kKeyPrompt =
    "Hit any key to return to system";

/// The segment of a source file: a fixed 16-bit number for each file of the
/// program, keyed on its path from the repository root (src/...), so it is
/// the same whatever directory the program is built in.
std::uint16_t FailureSegment(std::string_view file_name);

/// The report line of `error`, without the line ends around it.
std::string ReportLine(const RunError& error);

/// Writes CR LF, the report line and CR LF to the standard output through
/// the console, closes every channel (new replacement files are removed,
/// other output keeps the lines written to it), gives back the directory
/// lock, shows the key prompt and waits for a key when `flags` say both the
/// standard input and the standard output are the console, and ends the
/// console. Returns the run's exit status, the error's number. Raises
/// nothing and needs no memory.
int ReportRunError(const RunError& error, const ConsoleFlags& flags) noexcept;

// For tests only.

/// The failure address of a call site: the file's segment and the line of
/// the call as the offset, as two groups of four upper-case hexadecimal
/// digits joined by a colon (nine characters).
std::string FailureAddress(const std::source_location& where);

}  // namespace borderwright
