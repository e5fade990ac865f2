#pragma once

// Start-up and the orderly end of a run.
//
// Start-up takes the console flags (whether the standard input and the
// standard output are the console), starts the console and arranges that a
// terminating signal still removes unfinished replacement files and gives
// the terminal back. Both ends of a run, this orderly one and the end by a
// run-time error, close every channel first, then give back the directory
// lock, then end the console; the return code is 0 either way.

#include <source_location>

#include "console/text_console.h"

namespace borderwright {

/// Prepares the run: takes the console flags, installs the clean-up for
/// terminating signals and starts the console. Returns the console flags.
ConsoleFlags StartUp();

/// The console flags that StartUp took; both false before it.
ConsoleFlags RunConsoleFlags() noexcept;

/// The orderly end: closes every channel (the message file's last lines
/// reach the disk), gives back the directory lock and ends the console.
/// Writes nothing to the standard output. Returns the run's return code, 0.
/// On failure raises what CloseAll raises (61, 75, 70, 57), with every
/// channel closed and the lock still held; the report then ends the run.
int Terminate(std::source_location where = std::source_location::current());

}  // namespace borderwright
