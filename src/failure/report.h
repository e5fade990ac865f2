#pragma once

// The one-line run-time error report and the end of a run that a run-time
// error cut short.

#include <source_location>
#include <string>

#include "failure/run_error.h"

namespace borderwright {

/// The failure address of a call site: a fixed segment for each source file
/// of the program and the line of the call as the offset, as two groups of
/// four upper-case hexadecimal digits joined by a colon (nine characters).
std::string FailureAddress(const std::source_location& where);

/// The report line without its CR LFs: the error's text, " in ", "module ",
/// "TOLP" and four blanks, " at address ", the failure address.
std::string ReportLine(const RunError& error);

/// Writes CR LF, the report line and CR LF to the standard output, closes
/// every channel (new replacement files are removed, other output keeps the
/// lines written to it), shows the key prompt when both the standard input
/// and the standard output are the console, ends the console and gives back
/// the directory lock. Returns the run's return code, 0.
int ReportRunError(const RunError& error);

}  // namespace borderwright
