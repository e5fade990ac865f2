#pragma once

// The console's model, shared by its printing (text_console.cc), its plain
// output (plain_output.cc) and its report (report_output.cc): the cells, the
// colours, the position, and the one buffer of bytes not yet sent.

#include <array>
#include <cstdint>
#include <string>

#include "console/console_flags.h"
#include "console/screen_renderer.h"
#include "console/terminal_sink.h"
#include "console/text_console.h"

namespace borderwright {

inline constexpr int kConsoleRows = 25;
inline constexpr int kConsoleColumns = 80;
inline constexpr int kScrollBottom = 24;

struct ConsoleState {
  explicit ConsoleState(TerminalSink* first_sink) : sink(first_sink) {}
  ConsoleState(const ConsoleState&) = delete;
  ConsoleState& operator=(const ConsoleState&) = delete;

  ConsoleFlags flags;
  // Where the bytes go; none for a run that shows nothing.
  TerminalSink* sink = nullptr;
  bool registers_restore = false;
  std::array<ConsoleCell, kConsoleRows * kConsoleColumns> cells{};
  // Whether the run has put something in a cell; a cell it has not is left
  // as the terminal shows it when a small terminal is redrawn.
  std::array<bool, kConsoleRows * kConsoleColumns> written{};
  std::uint8_t attribute = 7;
  int row = 1;
  int column = 1;
  bool start_scroll_pending = false;
  int output_column = 1;  // the plain output line's column
  bool report_return_pending = false;
  // Whether the report's line stands on a row that the terminal scrolled in
  // for it, where the console's cells are no longer what the terminal shows.
  bool report_row_fresh = false;
  // The bytes not yet sent: the drawing of the operation under way, or the
  // plain output held.
  std::string unsent;
  ScreenRenderer renderer{unsent};
};

extern ConsoleState console;

inline std::size_t CellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kConsoleColumns + (column - 1));
}

inline ConsoleCell& Cell(int row, int column) {
  return console.cells[CellIndex(row, column)];
}

/// Whether the run has put something in the cell.
inline bool Written(int row, int column) {
  return console.written[CellIndex(row, column)];
}

inline bool DrawsOnTerminal() { return console.flags.output_is_console; }

/// Sends the bytes not yet sent, in one write.
void SendUnsent() noexcept;

/// Sends what the operation drew, first keeping the terminal's restore bytes
/// up to date.
void SendDrawing() noexcept;

}  // namespace borderwright
