#include "console/text_console.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "console/screen_renderer.h"
#include "console/terminal_sink.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace borderwright {

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kEndOfLine = kColumns + 1;
constexpr int kScrollBottom = 24;
constexpr std::uint8_t kStartAttribute = 7;

FileDescriptorSink standard_output(host::kStandardOutput);

struct ConsoleState {
  ConsoleFlags flags;
  // Before the console starts it writes plain bytes to the standard output.
  TerminalSink* sink = &standard_output;
  bool registers_restore = false;
  std::array<ConsoleCell, kRows * kColumns> cells{};
  // Whether the run has put something in a cell; a cell it has not is left
  // as the terminal shows it when a small terminal is redrawn.
  std::array<bool, kRows * kColumns> written{};
  int foreground = 7;
  int background = 0;
  std::uint8_t attribute = kStartAttribute;
  int row = 1;
  int column = 1;
  bool start_scroll_pending = false;
  int output_column = 1;  // the plain output line's column
  bool report_return_pending = false;
  // Whether the report's line stands on a row that the terminal scrolled in
  // for it, where the console's cells are no longer what the terminal shows.
  bool report_row_fresh = false;
  ScreenRenderer renderer;
};

ConsoleState console;

std::size_t CellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
}

ConsoleCell& Cell(int row, int column) {
  return console.cells[CellIndex(row, column)];
}

// Whether the run has put something in the cell.
bool Written(int row, int column) {
  return console.written[CellIndex(row, column)];
}

// Hands bytes to the sink and has them go out at once.
void Send(std::string_view bytes) noexcept {
  if (console.sink == nullptr || bytes.empty()) return;
  console.sink->Write(bytes);
  console.sink->Flush();
}

bool DrawsOnTerminal() { return console.flags.output_is_console; }

void Reset(const ConsoleFlags& flags, TerminalSink* sink, int start_row,
           int start_column, int terminal_rows, int terminal_columns) {
  console.flags = flags;
  console.sink = sink;
  console.registers_restore = false;
  console.cells.fill(ConsoleCell{});
  console.written.fill(false);
  console.foreground = 7;
  console.background = 0;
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
  ~Operation() { Flush(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  static void Flush() noexcept {
    std::string bytes = console.renderer.TakeBytes();
    if (bytes.empty()) return;
    // Registered before the bytes go out: a signal that comes while they are
    // being written still finds the terminal's cursor hidden and its region
    // set, and must put them back. A stop puts them back for the shell too,
    // and sets them again when the run goes on.
    if (console.registers_restore) {
      host::SetTerminalRestoreBytes(
          ScreenRenderer::RestoreBytes(console.row, console.column),
          console.renderer.ResumeBytes());
    }
    Send(bytes);
  }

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

void PrintOnScreen(const Text& text, bool line_end) {
  if (!text.empty() && console.column != 1 &&
      (console.column - 1) + text.size() > static_cast<std::size_t>(kColumns)) {
    NewLineStep();
  }
  for (unsigned char byte : text) {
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
      default:
        PrintByte(byte);
        break;
    }
  }
  if (line_end) NewLineStep();
}

// Printed text when the standard output is not the console: the bytes as
// they are, each line end as CR LF, and the fit rule over the output's own
// columns. They are held in the sink, not sent: nobody watches them being
// drawn, and a run's banner and status line then go out in one write
// instead of thirty (FlushConsoleOutput).
void PrintPlain(const Text& text, bool line_end) {
  auto put = [](std::string_view bytes) {
    if (console.sink != nullptr && !bytes.empty()) console.sink->Write(bytes);
  };
  if (!text.empty() && console.output_column != 1 &&
      (console.output_column - 1) + text.size() >
          static_cast<std::size_t>(kColumns)) {
    put("\r\n");
    console.output_column = 1;
  }
  // Runs of bytes that pass as they are go out whole.
  const std::string_view bytes(text);
  std::size_t run = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char byte = bytes[at];
    if (byte != '\n' && byte != '\r' && byte != '\0') continue;
    put(bytes.substr(run, at - run));
    console.output_column += static_cast<int>(at - run);
    if (byte != '\0') {
      put("\r\n");
      console.output_column = 1;
    }
    run = at + 1;
  }
  put(bytes.substr(run));
  console.output_column += static_cast<int>(bytes.size() - run);
  if (line_end) {
    put("\r\n");
    console.output_column = 1;
  }
}

void CheckArgument(bool fits, const std::source_location& where) {
  if (!fits) throw RunError(error::kIllegalFunctionCall, where);
}

}  // namespace

void StartConsole(const ConsoleFlags& flags, int answer_timeout_ms) {
  int row = 1;
  int column = 1;
  host::TerminalSize size{25, 80};
  if (flags.output_is_console) {
    if (!host::GetTerminalSize(host::kStandardOutput, &size)) size = {25, 80};
    host::CursorReport report;
    if (host::AskCursorPosition(answer_timeout_ms, &report)) {
      row = report.row;
      column = report.column;
    }
  }
  Reset(flags, &standard_output, row, column, size.rows, size.columns);
  console.registers_restore = flags.output_is_console;
}

void StartConsoleWithoutScreen() {
  // No sink: nothing is sent anywhere.
  Reset(ConsoleFlags{}, nullptr, 1, 1, 25, 80);
}

void StartConsoleForTesting(const ConsoleFlags& flags, TerminalSink& sink,
                            int start_row, int start_column, int terminal_rows,
                            int terminal_columns) {
  Reset(flags, &sink, start_row, start_column, terminal_rows, terminal_columns);
}

void FlushConsoleOutput() noexcept {
  if (console.sink != nullptr) console.sink->Flush();
}

void EndConsole() noexcept {
  FlushConsoleOutput();
  if (DrawsOnTerminal() && console.renderer.touched()) {
    console.renderer.End(console.row, console.column);
    Operation::Flush();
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
    throw RunError(error::kOverflow, where);
  }
  return static_cast<std::int16_t>(whole);
}

void SetColor(int foreground, int background, std::source_location where) {
  Operation operation;
  CheckArgument(foreground >= 0 && foreground <= 31, where);
  CheckArgument(background >= 0 && background <= 15, where);
  console.foreground = foreground;
  console.background = background;
  console.attribute = static_cast<std::uint8_t>(
      (foreground >= 16 ? 128 : 0) + (background % 8) * 16 + foreground % 16);
}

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

void WriteReportBytes(std::string_view bytes) noexcept {
  if (!DrawsOnTerminal()) {
    for (char byte : bytes) {
      bool line_end = byte == '\n' && console.report_return_pending;
      console.report_return_pending = byte == '\r';
      if (line_end) {
        console.output_column = 1;
        console.column = 1;
        console.row = std::min(console.row + 1, kScrollBottom);
      } else if (byte != '\r' && byte != '\n') {
        ++console.output_column;
      }
    }
    Send(bytes);
    return;
  }
  ScreenRenderer& renderer = console.renderer;
  // The report starts where the console stands, wherever the last drawing
  // left the terminal's cursor.
  const int visible_rows = renderer.visible_rows();
  int column = std::min(console.column, kColumns);
  if (!bytes.empty()) renderer.MoveTo(console.row, column);
  // The lowest row the terminal scrolls from: row 24, or the last row of a
  // terminal that has fewer. A line end there scrolls the terminal, so no
  // line of the report is written over another.
  const int bottom = std::min(kScrollBottom, visible_rows);
  for (unsigned char byte : bytes) {
    bool line_end = byte == '\n' && console.report_return_pending;
    console.report_return_pending = byte == '\r';
    if (byte == '\r') column = 1;
    if (!line_end) {
      // The report has no colours of its own: each character takes those
      // of the cell it lands on, as far as the console knows them.
      int row = std::min(console.row, visible_rows);
      int attribute = -1;
      if (!console.report_row_fresh && column <= kColumns &&
          Written(row, column)) {
        attribute = Cell(row, column).attribute;
      }
      renderer.ReportByte(byte, attribute);
      if (byte != '\r') ++column;
      continue;
    }
    console.column = 1;
    column = 1;
    if (console.row < bottom) {
      ++console.row;
      console.report_row_fresh = false;
    } else {
      // The console does not scroll for the report, but the terminal must.
      // The row it brings in holds nothing of the console's, and is blank
      // in the terminal's own colours.
      console.row = std::min(console.row + 1, kScrollBottom);
      console.report_row_fresh = true;
      renderer.UseTerminalPen();
      renderer.ScrollUp();
    }
    renderer.MoveTo(console.row, 1);
  }
  Operation::Flush();
}

ConsoleCell CellAt(int row, int column) {
  return Cell(std::clamp(row, 1, kRows), std::clamp(column, 1, kColumns));
}

ConsolePosition CurrentPosition() { return {console.row, console.column}; }

std::uint8_t CurrentAttribute() { return console.attribute; }

}  // namespace borderwright
