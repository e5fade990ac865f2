#pragma once

// The syntax of every text file the system reads: text fields separated by
// commas and line ends (blanks around a field dropped, double quotes around
// it removed), numeric fields, and whole lines. Every read starts exactly
// where the previous read on that channel stopped, and never skips the rest
// of a line.

#include <cstddef>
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

}  // namespace borderwright
