#pragma once

// Start-up: what the platform needs before the run's first operation.

#include "console/console_flags.h"

namespace borderwright {

/// Opens /dev/null on each closed standard stream, takes the console flags
/// (whether the standard input and the standard output are terminals) and
/// arranges that a terminating signal still removes unfinished replacement
/// files and gives the terminal back. Returns the console flags, with which
/// the program starts the console and ends a run cut short by a run-time
/// error. Raises nothing.
ConsoleFlags StartUp();

}  // namespace borderwright
