#pragma once

// The text console: an 80-by-25 screen of cells (a code page 437 byte and a
// colour attribute), a current colour and a current position, with rows 1
// to 24 scrolling and row 25 outside the scrolling region. Every operation
// acts on the model and is drawn on the terminal before it returns. When the
// standard output is not a terminal, printed text goes to it as plain bytes
// and no escape sequence is ever written.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "failure/text.h"

namespace borderwright {

/// How the console meets the world at start: whether the standard output is
/// a terminal (else printed text goes to it as plain bytes), and whether the
/// standard input is one.
struct ConsoleFlags {
  bool input_is_console = false;
  bool output_is_console = false;
};

/// Starts the console for the run: takes the position from the terminal
/// (asked with a cursor report, waiting at most `answer_timeout_ms`; row 1,
/// column 1 when no answer comes) and arranges for a terminating signal to
/// restore the terminal.
void StartConsole(const ConsoleFlags& flags, int answer_timeout_ms = 200);

/// Ends the console: shows the cursor at the console's position, resets the
/// pen and the scroll region; no cell changes. Safe to call more than once.
void EndConsole() noexcept;

/// Converts a coordinate or count to a 16-bit signed integer, halves to the
/// even neighbour. On failure raises 6 "Overflow" (outside -32,768..32,767).
std::int16_t ToConsoleInteger(
    float value, std::source_location where = std::source_location::current());

/// Chooses the colours of what is printed from now on. On failure raises 5
/// (an argument outside 0..255, foreground above 31, background above 15),
/// with the colours unchanged.
void SetColor(int foreground, int background,
              std::source_location where = std::source_location::current());

/// Moves the position. On failure raises 5 (row outside 1..25 or column
/// outside 1..80; the row is tested first), with the position unchanged.
void Locate(int row, int column,
            std::source_location where = std::source_location::current());

/// Prints `text` at the position in the current colours, then takes the
/// new-line step when `line_end` is set. Refuses nothing.
void PrintText(const Text& text, bool line_end,
               std::source_location where = std::source_location::current());

/// Writes bytes straight to the standard output, outside the console's
/// cells, colours and fit rule: the run-time error report and the key
/// prompt. At each CR LF among them the console moves its own position to
/// column 1 of the next row, never below row 24 and without scrolling, so it
/// stays under the report, and the terminal's cursor is kept in step.
void WriteReportBytes(std::string_view bytes) noexcept;

}  // namespace borderwright
