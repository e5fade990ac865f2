#pragma once

// Start-up and the orderly end of a run.

#include "console/text_console.h"

namespace borderwright {

/// Prepares the run: takes the console flags, starts the console and
/// installs the clean-up for terminating signals. Returns the console flags.
ConsoleFlags StartUp();

/// The orderly end: closes every channel (the message file's last lines
/// reach the disk), ends the console and gives back the directory lock.
/// Returns the run's return code, 0. On failure raises what CloseAll raises.
int Terminate();

}  // namespace borderwright
