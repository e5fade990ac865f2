#pragma once

// Facts of the process for the operator's words, never for the run itself:
// whom the run runs as, and what started it. Nothing here opens, writes,
// creates or waits for anything, and nothing throws.

#include <cstdint>

namespace borderwright::host {

/// The user the run runs as (its effective user id).
std::uint32_t RunningUser();

/// Whether a systemd service started the run (it sets INVOCATION_ID for
/// every unit it starts); asked only for the wording of a diagnostic.
bool StartedByServiceManager();

}  // namespace borderwright::host
