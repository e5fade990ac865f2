#pragma once

// The text console: an 80-by-25 screen of cells (a code page 437 byte and a
// colour attribute), a current colour and a current position, with rows 1
// to 24 scrolling and row 25 outside the scrolling region. Each operation is
// drawn on the terminal before it returns; on a standard output that is not
// a terminal, printed text goes out as plain bytes, held until
// FlushConsoleOutput, the report or the end. Before StartConsole and after
// EndConsole the output is plain.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "console/console_flags.h"
#include "failure/text.h"

namespace borderwright {

class TerminalSink;

/// Starts the console for the run, at the terminal's cursor (row 1, column 1
/// when it does not answer). Raises nothing.
void StartConsole(const ConsoleFlags& flags);

/// Starts a console that shows nothing (a check of a set-up): the same model
/// and run-time errors, but no output. Raises nothing.
void StartConsoleWithoutScreen();

/// Ends the console: sends what it holds and gives the terminal back (cursor
/// at the position and shown, pen and scroll region reset). Safe to call
/// more than once.
void EndConsole() noexcept;

/// Sends the plain output held so far. Call it before anything else reaches
/// the standard output or the standard error, and before the run waits.
void FlushConsoleOutput() noexcept;

/// Converts a coordinate or count to a 16-bit integer, halves to even.
/// Raises error::kOverflow.
std::int16_t ToConsoleInteger(
    float value, std::source_location where = std::source_location::current());

/// Chooses the colours of what is printed from now on (foreground 0..31,
/// background 0..15). Raises error::kIllegalFunctionCall, colours unchanged.
void SetColor(int foreground, int background,
              std::source_location where = std::source_location::current());

/// Moves the position (row 1..25, column 1..80). Raises
/// error::kIllegalFunctionCall, position unchanged.
void Locate(int row, int column,
            std::source_location where = std::source_location::current());

/// Prints `text` at the position in the current colours, then takes the
/// new-line step when `line_end` is set. Raises error::kIllegalFunctionCall
/// (a text longer than kMaxTextLength).
void PrintText(const Text& text, bool line_end,
               std::source_location where = std::source_location::current());

// For tests only.

/// One cell of the screen as the console holds it.
struct ConsoleCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
};

struct ConsolePosition {
  int row = 1;
  int column = 1;  // 81 is the end-of-line position
};

/// Starts the console as StartConsole does, writing to `sink`, at the given
/// position on a terminal of the given size; registers nothing for signals.
void StartConsoleForTesting(const ConsoleFlags& flags, TerminalSink& sink,
                            int start_row = 1, int start_column = 1,
                            int terminal_rows = 25, int terminal_columns = 80);

/// The cell at `row` (1..25), `column` (1..80); a blank in 7 on 0 where the
/// run has written nothing.
ConsoleCell CellAt(int row, int column);

/// Where the next printed character goes.
ConsolePosition CurrentPosition();

/// The attribute that SetColor made last.
std::uint8_t CurrentAttribute();

}  // namespace borderwright
