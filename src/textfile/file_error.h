#pragma once

// Which run-time error a refusal by the host means. The same errno means
// different things depending on what was being done: a file missing when
// opened for Input is "File not found", while a missing directory on the way
// is "Path not found", and a full disk is "Too many files" when a file is
// created but "Disk full" when bytes are written out.

namespace borderwright {

/// What a channel was doing when the host refused.
enum class FileStep {
  FindDirectory,   // finding a directory on the way to the file
  OpenForInput,    // opening the file for Input
  OpenForOutput,   // opening or creating the file for Output
  Transfer,        // reading or writing out a block of a disk file
  DeviceTransfer,  // reading or writing a character device
};

/// The run-time error number for `errno_value` met while doing `step`.
int RunErrorForErrno(int errno_value, FileStep step);

}  // namespace borderwright
