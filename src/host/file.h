#pragma once

// The host's files as the text file channels need them: opening what a
// walk found (host/name_walk.h) for reading or writing, with what the run
// demands of it, moving blocks of bytes and cutting a file to nothing.
//
// Every function here returns 0, the errno the host gave or one of the
// host's own refusals (host/refusal.h); none throws.
// The text file subsystem turns an errno into a run-time error number.

#include <cstddef>

#include "host/name_walk.h"

namespace borderwright::host {

/// Whether the process runs as root (effective user 0). The program asks
/// once and hands the answer to the run.
bool EffectiveUserIsRoot();

/// What a run demands of a file before it reads, writes or replaces it, on
/// top of what every walk keeps to (host/name_walk.h). A directory is
/// always refused (EISDIR).
struct FileDemands {
  /// Only a regular file: a FIFO, socket or device gives kNotRegularFile.
  bool regular_only = false;
  /// The run obeys root alone (a run as root): a file with more than one
  /// hard link gives kSeveralNames, and a FIFO, socket or device that root
  /// does not own kForeignSpecialFile.
  bool root_only = false;
  /// The file holds the run's instructions and the run obeys root alone:
  /// one that root does not own, or that its group or others may write,
  /// gives kUntrustedInstructions.
  bool instructions = false;
};

/// Whether `status` meets `demands`: 0, EISDIR or the refusal.
int CheckDemands(const FileStatus& status, const FileDemands& demands);

/// Opens for reading only the existing file a walk found, refusing what
/// `demands` refuse before anything is read from it or waited for. Returns 0
/// with `fd` set and `found.status` what was opened, ENOENT when nothing
/// stands there, or the refusal; `found` and `trace` kept up to date.
int OpenForReading(FoundFile& found, const FileDemands& demands, int& fd,
                   WalkTrace& trace);

/// Opens the file a walk found for writing only, creating an empty
/// ordinary file when nothing stands there; an existing file is not
/// emptied. Otherwise as OpenForReading.
int OpenForWriting(FoundFile& found, const FileDemands& demands, int& fd,
                   WalkTrace& trace);

/// Opens /dev/null on each of the standard input, output and error that is
/// closed, so that no file of the run takes a standard stream's number and
/// gets what is written to that stream.
void OpenMissingStandardStreams() noexcept;

/// Reads up to `size` bytes. Returns 0 with `got` set (0 at the end of the
/// file), or errno. An interrupted read is retried.
int ReadBlock(int fd, char* buffer, std::size_t size, std::size_t& got);

/// Writes all `size` bytes. Returns 0 with `written == size`, or errno with
/// `written` the bytes the file took; a write that takes nothing without an
/// errno gives kNothingWritten.
int WriteBlock(int fd, const char* data, std::size_t size,
               std::size_t& written);

/// Cuts a file open for writing to length 0. Returns 0 or errno.
int Empty(int fd);

/// Closes a descriptor. Returns 0 or errno (the descriptor is closed
/// either way).
int Close(int fd);

}  // namespace borderwright::host
