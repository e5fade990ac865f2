#pragma once

// What the bytes of a file say about how a run will read it: the doubts
// that the diagnostic after a report and the set-up check name. Each is a
// pure function of the file's first bytes (at most kDoubtfulBytes of them),
// read as the field and line reads read them: a carriage return ends a
// line, a line feed alone does not, a byte 26 ends the data.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace borderwright {

/// How much of a file the doubts look at: the first bytes the run's own
/// reads take, which a run keeps of every file it reads. An auto message
/// is a screenful; this is more than any of the run's files holds, and
/// one block of the reads.
inline constexpr std::size_t kDoubtfulBytes = 64 * 1024;

/// The length of the valid UTF-8 sequence of two or more bytes at the start
/// of `bytes` (no overlong form, no surrogate, nothing above U+10FFFF), or
/// 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view bytes);

/// Whether a line feed stands without a carriage return before it, before
/// the end of the data: the reads end no line there, so lines run together.
bool HasBareLineFeeds(std::string_view bytes);

/// Whether the data is valid UTF-8 holding at least one character beyond
/// ASCII: text copied from a UTF-8 page, whose bytes the run takes for code
/// page 437 characters each. Code page 437 text almost never passes.
bool LooksLikeUtf8(std::string_view bytes);

/// Whether the two counts that start a border file are not both numbers (a
/// numeric field without a digit reads as 0).
bool CountsAreNoNumbers(std::string_view bytes);

/// The body lines of a message (every line after the header's) that will
/// stick out of the frame: 40 characters or more.
struct LongLines {
  int count = 0;
  int first_line = 0;  // 1-based line number in the file
  std::size_t first_length = 0;
};
LongLines LongBodyLines(std::string_view bytes);

/// Whether a message is its header line and nothing more: the framing finds
/// no body line to frame.
bool HasNoBody(std::string_view bytes);

}  // namespace borderwright
