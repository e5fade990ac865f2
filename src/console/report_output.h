#pragma once

// The run-time error report and the key prompt, written over the console.

#include <string_view>

namespace borderwright {

/// Writes bytes straight to the standard output, after the plain output held
/// before them, outside the console's cells, colours and fit rule; at each
/// CR LF the console's position moves to column 1 of the next row, never
/// below row 24. Raises nothing.
void WriteReportBytes(std::string_view bytes) noexcept;

}  // namespace borderwright
