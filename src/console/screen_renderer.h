#pragma once

// Turns what a console operation changed into the bytes that show it on a
// terminal: cursor moves, colour changes and code page 437 glyphs in UTF-8.
// It remembers where the terminal's cursor is and which colours its pen
// holds, so that each move and each colour change is sent only when needed,
// and appends the bytes to the console's buffer of bytes not yet sent. The
// screen is drawn in the terminal's top-left 80 by 25 cells; what falls outside
// a smaller terminal is not drawn.

#include <cstdint>
#include <string>

namespace borderwright {

class ScreenRenderer {
 public:
  /// Appends what it draws to `out`.
  explicit ScreenRenderer(std::string& out) : bytes_(out) {}

  /// Forgets everything about the terminal: its pen and cursor are unknown
  /// and nothing has been sent yet.
  void Reset(int terminal_rows, int terminal_columns);

  /// Hides the terminal's cursor, once.
  void HideCursor();

  /// Draws `character` in `attribute` (a PC text attribute) at the cell.
  void PutCell(int row, int column, std::uint8_t character,
               std::uint8_t attribute);

  /// Scrolls the terminal's rows 1 to 24 (those it has) up one line; the
  /// cursor stays on the new bottom row.
  void ScrollUp();

  /// The bell.
  void Bell();

  /// Moves the terminal's cursor to the cell, unless it is there already.
  void MoveTo(int row, int column);

  /// Writes one byte of the report at the terminal's cursor, in `attribute`,
  /// or in the terminal's own colours for -1.
  void ReportByte(std::uint8_t byte, int attribute);

  /// Puts the pen back to the terminal's own colours (SGR 0), once.
  void UseTerminalPen();

  /// Gives the terminal back: whole scroll region, cursor at the cell and
  /// shown, pen reset.
  void End(int row, int column);

  /// What End writes, for a terminating signal to write in its place.
  static std::string RestoreBytes(int row, int column);

  /// What sets the terminal as the run had it again, after a stop.
  std::string ResumeBytes() const;

  /// Whether anything has been sent to the terminal since Reset.
  bool touched() const { return touched_; }
  int visible_rows() const { return visible_rows_; }
  int visible_columns() const { return visible_columns_; }

 private:
  void SetPen(std::uint8_t attribute);
  void Emit(std::string_view bytes);
  // The next output starts with a full cursor move.
  void ForgetCursor() {
    cursor_row_ = 0;
    cursor_column_ = 0;
  }

  std::string& bytes_;
  int visible_rows_ = 25;
  int visible_columns_ = 80;
  int terminal_rows_ = 25;
  // 0 while the terminal's cursor position is not known: at start, and after
  // a glyph in the last column, where the terminal holds a deferred wrap.
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  // The attribute the pen holds; kUnknownPen or kTerminalPen otherwise.
  static constexpr int kUnknownPen = -1;
  static constexpr int kTerminalPen = -2;
  int pen_ = kUnknownPen;
  bool cursor_hidden_ = false;
  bool region_set_ = false;
  bool touched_ = false;
};

}  // namespace borderwright
