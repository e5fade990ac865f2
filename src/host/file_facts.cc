#include "host/file_facts.h"

#include <stdlib.h>
#include <unistd.h>

namespace borderwright::host {

std::uint32_t RunningUser() { return geteuid(); }

bool StartedByServiceManager() { return getenv("INVOCATION_ID") != nullptr; }

}  // namespace borderwright::host
