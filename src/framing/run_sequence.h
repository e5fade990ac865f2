#pragma once

// The run: configuration, banner, comparison of the message file with the
// framed copy, framing of a changed message, and the end.

#include "failure/text.h"

namespace borderwright {

/// Runs once from start to end and ends through Terminate; returns its
/// return code. A failing operation raises its RunError out of here.
int RunSequence();

}  // namespace borderwright
