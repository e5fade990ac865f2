#pragma once

// Files an operator names on the command line of a helper, opened as any
// command-line tool opens them: the path as the host takes it, every link
// followed, a pipe or a device read like a file. A run never opens its
// files this way; it walks their names (host/name_walk.h).

#include <string>

namespace borderwright::host {

/// The standard input's file descriptor.
inline constexpr int kStandardInput = 0;

/// Opens the file at `path` for reading. Returns 0 with `fd` set, or errno
/// (EISDIR for a directory, with nothing left open).
int OpenNamedFile(const std::string& path, int& fd);

}  // namespace borderwright::host
