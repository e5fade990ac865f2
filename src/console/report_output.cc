#include "console/report_output.h"

#include <algorithm>

#include "console/console_state.h"
#include "console/plain_output.h"

namespace borderwright {

namespace {

// The report has no colours of its own: a character takes those of the cell
// it lands on, as far as the console knows them; -1 for the terminal's own.
int AttributeUnder(int column) {
  int row = std::min(console.row, console.renderer.visible_rows());
  if (console.report_row_fresh || column > kConsoleColumns ||
      !Written(row, column)) {
    return -1;
  }
  return Cell(row, column).attribute;
}

// A line end of the report. From the lowest row the terminal scrolls from
// (row 24, or the last row of a terminal that has fewer) it scrolls the
// terminal, so that no line of the report is written over another; the
// console does not scroll for the report, and its position goes no lower
// than row 24. The row brought in holds nothing of the console's, and is
// blank in the terminal's own colours.
void ReportLineEnd() {
  ScreenRenderer& renderer = console.renderer;
  const int bottom = std::min(kScrollBottom, renderer.visible_rows());
  console.column = 1;
  if (console.row < bottom) {
    ++console.row;
    console.report_row_fresh = false;
  } else {
    console.row = std::min(console.row + 1, kScrollBottom);
    console.report_row_fresh = true;
    renderer.UseTerminalPen();
    renderer.ScrollUp();
  }
  renderer.MoveTo(console.row, 1);
}

// The report on a terminal starts where the console stands, wherever the
// last drawing left the terminal's cursor.
void WriteReportOnTerminal(std::string_view bytes) noexcept {
  int column = std::min(console.column, kConsoleColumns);
  if (!bytes.empty()) console.renderer.MoveTo(console.row, column);
  for (unsigned char byte : bytes) {
    bool line_end = byte == '\n' && console.report_return_pending;
    console.report_return_pending = byte == '\r';
    if (byte == '\r') column = 1;
    if (line_end) {
      ReportLineEnd();
      column = 1;
      continue;
    }
    console.renderer.ReportByte(byte, AttributeUnder(column));
    if (byte != '\r') ++column;
  }
  SendDrawing();
}

}  // namespace

// The report and the key prompt go straight out: at each CR LF the console
// moves its own position to column 1 of the next row, never below row 24 and
// without scrolling, so that what it prints after stays under the report,
// and on a terminal the cursor is kept in step.
void WriteReportBytes(std::string_view bytes) noexcept {
  if (DrawsOnTerminal()) {
    WriteReportOnTerminal(bytes);
  } else {
    WritePlainReport(bytes);
  }
}

}  // namespace borderwright
