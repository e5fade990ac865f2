#pragma once

// What the system shows: the raised panel over rows 1 to 8 with the title
// and credit lines, and the status line on row 6 with the outcome of the
// comparison. Coordinates are single-precision numbers, converted for the
// console with ToConsoleInteger.

#include <source_location>
#include <string_view>

#include "failure/text.h"

namespace borderwright {

/// The title line: byte 254, a blank, the name, a blank, byte 254.
extern const std::string_view kTitleLine;
extern const std::string_view kFirstCreditLine;
extern const std::string_view kSecondCreditLine;
/// The empty status line: 44 blanks.
extern const std::string_view kEmptyStatusLine;
/// The outcome text of an unchanged message.
extern const std::string_view kUnchangedOutcome;

/// The longest border name the outcome line shows: the status line is
/// centred, and one byte more would start it left of the first column.
inline constexpr std::size_t kLongestShownBorderName =
    80 - 2 - std::string_view("Using  border file.").size();

/// "Using ", the border name, " border file.". Raises
/// error::kIllegalFunctionCall, error::kOutOfStringSpace.
Text ChangedOutcome(
    const Text& border_name,
    std::source_location where = std::source_location::current());

/// Draws the raised frame over the rectangle; leaves 8 on 7 in force. Raises
/// error::kIllegalFunctionCall, error::kOverflow.
void DrawFrame(float top, float left, float bottom, float right);

/// Prints `text` centred on `row`. Raises error::kIllegalFunctionCall,
/// error::kOverflow.
void PrintCentred(float row, const Text& text);

/// The banner of a run: the frame over rows 1 to 8, the title and credit
/// lines in 8 on 7, and the empty status line in 15 on 1.
void DrawBanner();

/// Clears the status line for the outcome, leaving its colours, 15 on 1, in
/// force.
void ClearStatusLine();

/// The end of the screen sequence: 7 on 0, and the cursor to row 18, column 1.
void EndScreen();

}  // namespace borderwright
