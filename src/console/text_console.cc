#include "console/text_console.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "console/console_state.h"
#include "console/plain_output.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace borderwright {

namespace {

constexpr int kRows = kConsoleRows;
constexpr int kColumns = kConsoleColumns;
constexpr int kEndOfLine = kColumns + 1;
constexpr std::uint8_t kStartAttribute = 7;
// How long a terminal has to answer the cursor report.
constexpr int kAnswerTimeoutMs = 200;

FileDescriptorSink standard_output(host::kStandardOutput);

}  // namespace

// Before the console starts it writes plain bytes to the standard output.
ConsoleState console(&standard_output);

void SendUnsent() noexcept {
  if (console.sink != nullptr && !console.unsent.empty()) {
    console.sink->Write(console.unsent);
  }
  console.unsent.clear();
}

void SendDrawing() noexcept {
  if (console.unsent.empty()) return;
  // Registered before the bytes go out: a signal that comes while they are
  // being written still finds the terminal's cursor hidden and its region
  // set, and must put them back. A stop puts them back for the shell too,
  // and sets them again when the run goes on.
  if (console.registers_restore) {
    host::SetTerminalRestoreBytes(
        ScreenRenderer::RestoreBytes(console.row, console.column),
        console.renderer.ResumeBytes());
  }
  SendUnsent();
}

namespace {

void Reset(const ConsoleFlags& flags, TerminalSink* sink, int start_row,
           int start_column, int terminal_rows, int terminal_columns) {
  // What was held for the sink before goes to it.
  SendUnsent();
  console.flags = flags;
  console.sink = sink;
  console.registers_restore = false;
  console.cells.fill(ConsoleCell{});
  console.written.fill(false);
  console.attribute = kStartAttribute;
  console.row = std::clamp(start_row, 1, kRows);
  console.column = std::clamp(start_column, 1, kColumns);
  console.start_scroll_pending = false;
  // A run started on the last row gets a fresh row 24 before anything of its
  // own, so that the row it was started from moves up out of the way.
  if (console.row == kRows) {
    console.row = kScrollBottom;
    console.start_scroll_pending = flags.output_is_console;
  }
  console.output_column = 1;
  console.report_return_pending = false;
  console.report_row_fresh = false;
  console.renderer.Reset(terminal_rows, terminal_columns);
}

// The terminal shows what an operation changed before the operation
// returns, also when it ends in a run-time error halfway.
class Operation {
 public:
  Operation() {
    if (console.start_scroll_pending) {
      console.start_scroll_pending = false;
      ScrollRegionUp();
    }
  }
  ~Operation() {
    if (DrawsOnTerminal()) SendDrawing();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  static void ScrollRegionUp() {
    for (int row = 1; row < kScrollBottom; ++row) {
      std::copy_n(&Cell(row + 1, 1), kColumns, &Cell(row, 1));
      std::copy_n(&console.written[row * kColumns], kColumns,
                  &console.written[(row - 1) * kColumns]);
    }
    console.renderer.ScrollUp();
    BlankRow(kScrollBottom);
    // A terminal of fewer rows scrolled its own last row in as a blank; it
    // shows what the console holds for that row.
    int last = console.renderer.visible_rows();
    if (last < kScrollBottom) {
      for (int column = 1; column <= kColumns; ++column) {
        if (!Written(last, column)) continue;
        const ConsoleCell& cell = Cell(last, column);
        console.renderer.PutCell(last, column, cell.character, cell.attribute);
      }
    }
  }

  static void BlankRow(int row) {
    for (int column = 1; column <= kColumns; ++column) Put(row, column, ' ');
  }

  static void Put(int row, int column, std::uint8_t character) {
    Cell(row, column) = ConsoleCell{character, console.attribute};
    console.written[CellIndex(row, column)] = true;
    if (DrawsOnTerminal()) {
      console.renderer.PutCell(row, column, character, console.attribute);
    }
  }
};

void NewLineStep() {
  console.column = 1;
  if (console.row == kRows) console.row = kScrollBottom;
  if (console.row == kScrollBottom) {
    Operation::ScrollRegionUp();
  } else {
    ++console.row;
  }
}

void PrintByte(std::uint8_t byte) {
  if (console.column == kEndOfLine) NewLineStep();
  Operation::Put(console.row, console.column, byte);
  ++console.column;
}

bool AtTabStop(int column) { return column > 1 && (column - 1) % 8 == 0; }

// Bytes 28 to 31 move the position right, left, up and down, within the
// screen.
void MoveByControl(unsigned char byte) {
  switch (byte) {
    case 28:
      if (console.column + 1 <= kColumns) {
        ++console.column;
      } else if (console.row < kScrollBottom) {
        console.column = 1;
        ++console.row;
      }
      break;
    case 29:
      if (console.column > 1) {
        --console.column;
      } else if (console.row > 1 && console.row < kRows) {
        console.column = kColumns;
        --console.row;
      }
      break;
    case 30:
      if (console.row >= 2 && console.row <= kScrollBottom) --console.row;
      break;
    case 31:
      if (console.row <= kScrollBottom - 1) ++console.row;
      break;
  }
}

void PrintOnScreen(unsigned char byte) {
  switch (byte) {
    case 7:
      console.renderer.Bell();
      break;
    case 9:
      do {
        PrintByte(' ');
      } while (!AtTabStop(console.column));
      break;
    case 10:
    case 13:
      NewLineStep();
      break;
    case 11:
      console.row = 1;
      console.column = 1;
      break;
    case 12:
      for (int row = 1; row <= kScrollBottom; ++row) Operation::BlankRow(row);
      console.row = 1;
      console.column = 1;
      break;
    case 28:
    case 29:
    case 30:
    case 31:
      MoveByControl(byte);
      break;
    default:
      PrintByte(byte);
      break;
  }
}

void PrintOnScreen(const Text& text, bool line_end) {
  if (!text.empty() && console.column != 1 &&
      (console.column - 1) + text.size() > static_cast<std::size_t>(kColumns)) {
    NewLineStep();
  }
  for (unsigned char byte : text) PrintOnScreen(byte);
  if (line_end) NewLineStep();
}

void CheckArgument(bool fits, const std::source_location& where) {
  if (!fits) Raise(error::kIllegalFunctionCall, where);
}

}  // namespace

// The position comes from a cursor report and the size from the terminal.
// From the first drawing on, host::SetTerminalRestoreBytes is kept up to
// date, so that a terminating signal, or a stop, shows the cursor at the
// console's position and resets the pen and the scroll region, and the run
// going on after a stop sets them as they were.
void StartConsole(const ConsoleFlags& flags) {
  int row = 1;
  int column = 1;
  host::TerminalSize size{25, 80};
  if (flags.output_is_console) {
    if (!host::GetTerminalSize(host::kStandardOutput, &size)) size = {25, 80};
    host::CursorReport report;
    if (host::AskCursorPosition(kAnswerTimeoutMs, &report)) {
      row = report.row;
      column = report.column;
    }
  }
  Reset(flags, &standard_output, row, column, size.rows, size.columns);
  console.registers_restore = flags.output_is_console;
}

void StartConsoleWithoutScreen() {
  // No sink: the model is kept as for a redirected standard output, but
  // nothing that is printed, nor the report, goes anywhere.
  Reset(ConsoleFlags{}, nullptr, 1, 1, 25, 80);
}

void StartConsoleForTesting(const ConsoleFlags& flags, TerminalSink& sink,
                            int start_row, int start_column, int terminal_rows,
                            int terminal_columns) {
  Reset(flags, &sink, start_row, start_column, terminal_rows, terminal_columns);
}

void FlushConsoleOutput() noexcept { SendUnsent(); }

void EndConsole() noexcept {
  FlushConsoleOutput();
  if (DrawsOnTerminal() && console.renderer.touched()) {
    console.renderer.End(console.row, console.column);
    SendDrawing();
  }
  if (console.registers_restore) host::SetTerminalRestoreBytes("");
  // What comes after the end, if anything, is plain output, so a second end
  // has nothing to restore. The cells, the colours and the position stay for
  // whoever looks at them afterwards.
  console.flags = ConsoleFlags{};
  console.registers_restore = false;
  console.start_scroll_pending = false;
  console.report_return_pending = false;
  console.report_row_fresh = false;
  console.output_column = 1;
  console.renderer.Reset(25, 80);
  // A sink handed in for a test need not outlive it.
  console.sink = &standard_output;
}

std::int16_t ToConsoleInteger(float value, std::source_location where) {
  double whole = std::floor(static_cast<double>(value));
  double fraction = static_cast<double>(value) - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
    whole += 1.0;
  }
  // Written so that a NaN fails the test too.
  if (!(whole >= -32768.0 && whole <= 32767.0)) {
    Raise(error::kOverflow, where);
  }
  return static_cast<std::int16_t>(whole);
}

// A foreground of 16 or more blinks; a background of 8 or more shows as its
// dark half.
void SetColor(int foreground, int background, std::source_location where) {
  Operation operation;
  CheckArgument(foreground >= 0 && foreground <= 31, where);
  CheckArgument(background >= 0 && background <= 15, where);
  console.attribute = static_cast<std::uint8_t>(
      (foreground >= 16 ? 128 : 0) + (background % 8) * 16 + foreground % 16);
}

// The row is tested first.
void Locate(int row, int column, std::source_location where) {
  Operation operation;
  if (DrawsOnTerminal()) console.renderer.HideCursor();
  CheckArgument(row >= 1 && row <= kRows, where);
  CheckArgument(column >= 1 && column <= kColumns, where);
  console.row = row;
  console.column = column;
}

void PrintText(const Text& text, bool line_end, std::source_location where) {
  CheckTextLength(text.size(), where);
  Operation operation;
  if (DrawsOnTerminal()) {
    // Also a print that draws nothing hides the cursor.
    console.renderer.HideCursor();
    PrintOnScreen(text, line_end);
  } else {
    PrintPlain(text, line_end);
  }
}

// The console cannot read what the screen showed before the run.
ConsoleCell CellAt(int row, int column) {
  return Cell(std::clamp(row, 1, kRows), std::clamp(column, 1, kColumns));
}

ConsolePosition CurrentPosition() { return {console.row, console.column}; }

std::uint8_t CurrentAttribute() { return console.attribute; }

}  // namespace borderwright
