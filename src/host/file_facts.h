#pragma once

// Looking at files for the operator, never for the run itself: what the
// diagnostic after a report and the set-up check tell about a file (its
// first bytes, who owns it). Nothing here writes,
// creates or waits for anything; every function returns 0 or the errno (or
// refusal) it got, and none throws.

#include <cstddef>
#include <cstdint>
#include <string>

namespace borderwright::host {

/// Up to `limit` bytes from the start of the file at the absolute `path`,
/// walked and opened as a run opens a regular file: only through the links
/// of the running user or root, and anything but a regular file refused at
/// once.
int ReadFileStart(const std::string& path, std::size_t limit,
                  std::string& bytes);

/// Who owns what stands at a path.
struct Ownership {
  std::uint32_t owner = 0;
  /// What stands there is a symbolic link; `target_owner` owns what it
  /// leads to, when that exists.
  bool link = false;
  bool target_exists = false;
  std::uint32_t target_owner = 0;
};

/// The owners of what stands at `path`: ENOENT when nothing does.
int OwnershipOf(const std::string& path, Ownership& ownership);

/// The user the run runs as (its effective user id).
std::uint32_t RunningUser();

/// Whether a systemd service started the run (it sets INVOCATION_ID for
/// every unit it starts); asked only for the wording of a diagnostic.
bool StartedByServiceManager();

}  // namespace borderwright::host
