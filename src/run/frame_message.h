#pragma once

// Framing a changed message: the header field as a line of its own, the
// border file's top block, every body line between the left and right edges
// filled to 40 columns, the bottom block; written as a new framed copy and
// then copied back over the message file.

#include <cstddef>

#include "failure/text.h"
#include "run/run_files.h"
#include "run/run_record.h"

namespace borderwright {

/// The columns a body line is set in, after the blank that follows the
/// left edge; a longer line still gets one blank before the right edge, and
/// pushes that edge out.
inline constexpr std::size_t kBodyWidth = 40;

/// Frames the message in `message_directory` (ending in a backslash) with
/// the border file `border_name` into auto.tmp, then copies auto.tmp over
/// the message file, each file opened with its `rules`. Returns with the
/// message file open for Output on channel 1 and the framed copy open for
/// Input on channel 2.
/// The message file takes its new content when channel 1 is closed at the
/// end of the run, and only while it is still the file that was framed.
/// On failure raises the error of the failing file operation: the message
/// file stays as it was, and so does the framed copy unless it was already
/// complete (then the next run frames the message again).

void FrameMessage(const Text& message_directory, const Text& border_name,
                  const RunFileRules& rules, RunRecord& record);

}  // namespace borderwright
