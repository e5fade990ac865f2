#pragma once

// What the bytes of a file say about how a run will read it: the doubts
// that the diagnostic after a report and the set-up check name, each a
// pure function of the file's first bytes.

#include <string_view>

namespace borderwright {

/// How much of a file the doubts look at.
inline constexpr std::size_t kDoubtfulBytes = 1 << 20;

/// Whether a line feed stands without a carriage return before it, before
/// the end of the data (a byte 26): the reads end no line there, so lines
/// run together.
bool HasBareLineFeeds(std::string_view bytes);

}  // namespace borderwright
