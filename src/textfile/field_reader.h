#pragma once

// The syntax of every text file the system reads: text fields separated by
// commas and line ends (blanks around a field dropped, double quotes around
// it removed), numeric fields, and whole lines. Every read starts exactly
// where the previous read on that channel stopped, and never skips the rest
// of a line.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "failure/text.h"

namespace borderwright {

/// The longest field or line the reads collect.
inline constexpr std::size_t kLongestItem = 32766;

/// Reads one text field.
/// On failure raises error::kBadFileNameOrNumber (channel not open),
/// error::kInputPastEndOfFile (an Output channel; no field left),
/// error::kIllegalFunctionCall (a field of more than 32,766 bytes),
/// error::kOutOfStringSpace (no memory for it).
Text ReadField(int channel,
               std::source_location where = std::source_location::current());

/// Reads one numeric field as a single-precision number: decimal with an E
/// or D exponent, &H hexadecimal, &O or & octal, and a type mark (! # % &)
/// straight after it; a field without a digit reads as 0.
/// On failure raises what ReadField raises, and what NumberValue
/// (number_syntax.h) raises.
float ReadNumber(int channel,
                 std::source_location where = std::source_location::current());

/// Whether the next read on an Input channel starts a line: nothing has been
/// taken from it yet, or the last byte taken ended a line. Never reads.
/// On failure raises what ReadField raises.
bool ReadStartsLine(
    int channel, std::source_location where = std::source_location::current());

/// Reads the rest of the current line, without its line end. On failure
/// raises what ReadField raises.
Text ReadLine(int channel,
              std::source_location where = std::source_location::current());

/// Reads the rest of the current line as ReadLine does, without making a
/// text of it: the view is of the channel's own memory (its buffer, or the
/// space where the reads collect an item), good until the next operation on
/// `channel`. A loop over many lines allocates nothing. On failure raises
/// what ReadField raises.
std::string_view ReadLineView(
    int channel, std::source_location where = std::source_location::current());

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
