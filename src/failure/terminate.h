#pragma once

// Start-up and the orderly end of a run.
//
// Start-up takes the console flags (whether the standard input and the
// standard output are the console) and arranges that a terminating signal
// still removes unfinished replacement files and gives the terminal back.
// Both ends of a run, this orderly one and the end by a run-time error,
// close every channel first, then give back the directory lock, then end
// the console; the return code is 0 either way.
//
// The channels and the console belong to the text files and the console;
// the program hands their closing operations to start-up as a RunEnd, so
// that the end of a run keeps its order here without this code reaching up
// into them.

#include <source_location>
#include <string_view>

#include "failure/console_flags.h"

namespace borderwright {

/// What the end of a run closes, and how the report reaches the screen.
/// An operation left empty is skipped.
struct RunEnd {
  /// Closes every channel: output reaches the disk and replaced files take
  /// their places. May raise a RunError.
  void (*close_all)(std::source_location where) = nullptr;
  /// Closes every channel after a run-time error: unfinished replacement
  /// files are removed, other output keeps the lines written to it.
  void (*close_all_after_run_error)() noexcept = nullptr;
  /// Writes the report and the key prompt to the standard output, keeping
  /// the console's position under them.
  void (*write_report_bytes)(std::string_view bytes) noexcept = nullptr;
  /// Shows the cursor at the console's position and gives the terminal back.
  void (*end_console)() noexcept = nullptr;
};

/// Prepares the run: keeps `run_end` for both ends of the run, takes the
/// console flags and installs the clean-up for terminating signals. Returns
/// the console flags, with which the program then starts the console.
ConsoleFlags StartUp(const RunEnd& run_end);

/// Prepares the run as StartUp does, with the console flags as given instead
/// of taken from the streams. For tests that run the system in process.
void StartUpForTesting(const RunEnd& run_end, const ConsoleFlags& flags);

/// The console flags that StartUp took; both false before it.
ConsoleFlags RunConsoleFlags() noexcept;

/// What StartUp keeps for the end of the run; all empty before it.
const RunEnd& RunEndOperations() noexcept;

/// The orderly end: closes every channel (the message file's last lines
/// reach the disk), gives back the directory lock and ends the console.
/// Writes nothing to the standard output. Returns the run's return code, 0.
/// On failure raises what closing the channels raises (61, 75, 70, 57),
/// with every channel closed and the lock still held; the report then ends
/// the run.
int Terminate(std::source_location where = std::source_location::current());

}  // namespace borderwright
