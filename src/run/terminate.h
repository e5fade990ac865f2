#pragma once

// The orderly end of a run. Both ends of a run, this one and the end by a
// run-time error (report.h), close every channel first, then give back the
// directory lock, then end the console; this one's exit status is 0, the
// report's the error's number.

#include <source_location>

namespace borderwright {

/// The orderly end: closes every channel, so the message file's last lines
/// reach the disk and the new message takes its name; gives back the
/// directory lock and ends the console. Writes nothing to the standard
/// output. Returns the run's exit status, 0.
/// On failure raises what CloseAll raises, with every channel closed and the
/// lock still held; the report then ends the run.
int Terminate(std::source_location where = std::source_location::current());

}  // namespace borderwright
