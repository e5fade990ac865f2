#pragma once

// The line copies of the framing and of the write-back: every line left on
// one channel to another, as a loop of line reads and writes would copy
// them, byte for byte and write-out for write-out, but many lines at a
// time where they lie whole in the buffer, with no call per line. The
// framing's copy pads each line between the edges and counts how long the
// lines were as it lays them.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace borderwright {

/// Where each step of a loop of line copies stands in its caller, so that
/// each fails at an address of its own, as the loop's own statements would.
struct LineCopySteps {
  std::source_location end_test;  // AtEnd(from)
  std::source_location read;      // ReadLine(from)
  std::source_location write;     // WriteLine(to, ...)
};

/// Copies the lines left on Input channel `from` to Output channel `to`, as
/// `while (AtEnd(from) == 0) WriteLine(to, ReadLine(from))` does, byte for
/// byte and write-out for write-out, without a call per line where the
/// lines come back from the read unchanged. On failure raises what AtEnd,
/// ReadLine and WriteLine raise, each at its step of `steps`.
void CopyLines(int from, int to, const LineCopySteps& steps);

/// What a padded copy saw of the lengths of the lines it copied.
struct PaddedLineLengths {
  std::uint64_t lines = 0;
  /// The lines that stick out: longer than `width` less `least_blanks`, so
  /// that what comes after them moves right.
  std::uint64_t sticking_out = 0;
  /// The first of them: its place among the lines (from 0) and its length.
  std::uint64_t first_sticking_out = 0;
  std::size_t first_sticking_out_length = 0;
};

/// How CopyPaddedLines writes each line: `before`, the line, blanks, then
/// `after`. There are as many blanks as make the line and the blanks
/// together `width` bytes long, but never fewer than `least_blanks`.
struct LinePadding {
  std::string_view before;
  std::size_t width = 0;
  std::size_t least_blanks = 0;
  std::string_view after;
  /// Where a line fails that is longer, padded, than a text may be.
  std::source_location joining;
  /// Told the lengths of the lines copied, when not null, also when the
  /// copy fails.
  PaddedLineLengths* lengths = nullptr;
};

/// Copies the lines left on Input channel `from` to Output channel `to`,
/// each padded as `padding` says: what
/// `while (AtEnd(from) == 0) WriteLine(to, {before, line, blanks, after})`
/// writes with each line from ReadLine(from), byte for byte and write-out
/// for write-out, without a call per line where the line lies whole in the
/// buffer.
/// On failure raises what AtEnd, ReadLine and WriteLine raise, each at its
/// step of `steps`, and error::kIllegalFunctionCall for a padded line longer
/// than a text may be, at `padding.joining`, with the line read and nothing
/// of it written.
void CopyPaddedLines(int from, int to, const LinePadding& padding,
                     const LineCopySteps& steps);

}  // namespace borderwright
