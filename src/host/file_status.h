#pragma once

// For the host layer's own files only: what a stat tells of a file, as the
// walk and the checks on it describe it (host/name_walk.h).

#include <sys/stat.h>

#include "host/name_walk.h"

namespace borderwright::host {

FileStatus StatusOf(const struct stat& status);

}  // namespace borderwright::host
