#pragma once

// The text console: an 80-by-25 screen of cells (a code page 437 byte and a
// colour attribute), a current colour and a current position, with rows 1
// to 24 scrolling and row 25 outside the scrolling region. Every operation
// acts on the model and is drawn on the terminal before it returns. When the
// standard output is not a terminal, printed text goes to it as plain bytes,
// held until the report, the end or FlushConsoleOutput, and no escape
// sequence is ever written.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "console/console_flags.h"
#include "failure/text.h"

namespace borderwright {

class TerminalSink;

/// Starts the console for the run: takes the position from the terminal
/// (asked with a cursor report, waiting at most `answer_timeout_ms`; row 1,
/// column 1 when no answer comes) and its size, and from the first drawing
/// on keeps host::SetTerminalRestoreBytes up to date, so that a terminating
/// signal, or a stop, shows the cursor at the console's position and resets
/// the pen and the scroll region, and the run going on after a stop sets them
/// as they were. Raises nothing.
void StartConsole(const ConsoleFlags& flags, int answer_timeout_ms = 200);

/// Starts the console as StartConsole does, but writes to `sink` and takes
/// the start position and the terminal's size as given instead of asking the
/// terminal; registers nothing for signals. A start row below 25 counts as
/// 25. For tests that run the system in process and look at what it writes.
void StartConsoleForTesting(const ConsoleFlags& flags, TerminalSink& sink,
                            int start_row = 1, int start_column = 1,
                            int terminal_rows = 25, int terminal_columns = 80);

/// Starts the console of a run that shows nothing (a check of a set-up): the
/// model is kept as for a redirected standard output, with the same
/// run-time errors, but nothing that is printed, nor the report, goes
/// anywhere. Raises nothing.
void StartConsoleWithoutScreen();

/// Ends the console: sends the plain output it holds, shows the cursor at
/// the console's position, resets the pen and the scroll region; no cell
/// changes. Safe to call more than once.
void EndConsole() noexcept;

/// Sends the plain output held so far: printed text that goes to a
/// standard output that is not a terminal is held until then, the report
/// (WriteReportBytes) or EndConsole. Call it before anything else reaches
/// the standard output or the standard error, and before the run waits.
void FlushConsoleOutput() noexcept;

// Before StartConsole and after EndConsole the console acts as if the
// standard output were not a terminal: printed text and the report go to
// it as plain bytes.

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
/// prompt, after the plain output held before them. At each CR LF among them
/// the console moves its own position to column 1 of the next row, never below
/// row 24 and without scrolling, so it stays under the report, and the
/// terminal's cursor is kept in step.
///
/// On a terminal the report starts at the console's position and has no
/// colours of its own: a character over a cell the run drew takes that
/// cell's colours, any other the terminal's own. A line end from row 24 or
/// 25 (on a terminal of fewer rows, from its last row or below) scrolls the
/// terminal's rows up one line, so that nothing of the report is written
/// over; the console's cells stay as they are and its position goes no
/// lower than row 24, column 1, while the terminal's cursor stays on the
/// terminal's bottom row of the scroll.
void WriteReportBytes(std::string_view bytes) noexcept;

/// One cell of the screen as the console holds it.
struct ConsoleCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
};

/// The cell at `row` (1..25), `column` (1..80). Cells the run has not
/// written hold a blank in 7 on 0: the console cannot read what the screen
/// showed before.
ConsoleCell CellAt(int row, int column);

struct ConsolePosition {
  int row = 1;
  int column = 1;  // 81 is the end-of-line position
};

/// Where the next printed character goes.
ConsolePosition CurrentPosition();

/// The attribute that SetColor made last.
std::uint8_t CurrentAttribute();

}  // namespace borderwright
