#pragma once

// The console's output to a standard output that is not a terminal: plain
// bytes, no escape sequence, held in the console's buffer until sent.

#include <string_view>

#include "failure/text.h"

namespace borderwright {

/// Holds `text` as plain output, then a line end when `line_end` is set.
void PrintPlain(const Text& text, bool line_end);

/// Sends the held output and then the report's `bytes`, in one write, and
/// moves the console's position down at each CR LF among them.
void WritePlainReport(std::string_view bytes) noexcept;

}  // namespace borderwright
