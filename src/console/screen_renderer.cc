#include "console/screen_renderer.h"

#include <algorithm>
#include <string_view>

#include "console/glyphs.h"

namespace borderwright {

namespace {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScrollBottom = 24;

// The PC palette counts blue, green, cyan, red; the terminal's counts red,
// green, yellow, blue. Index: PC colour 0 to 7; value: terminal colour.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ForegroundCode(int colour) {
  return colour < 8 ? 30 + kTerminalColour[colour]
                    : 90 + kTerminalColour[colour - 8];
}

int BackgroundCode(int colour) { return 40 + kTerminalColour[colour]; }

void AppendNumber(std::string& out, int number) {
  out += std::to_string(number);
}

std::string CursorTo(int row, int column) {
  std::string out = "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  return out;
}

// The scroll region from row 1 to `bottom`.
std::string RegionTo(int bottom) {
  std::string out = "\x1b[1;";
  AppendNumber(out, bottom);
  out += 'r';
  return out;
}

// The pen for `attribute`, starting from the terminal's reset.
std::string PenFromReset(std::uint8_t attribute) {
  std::string out = (attribute & 128) != 0 ? "\x1b[0;5;" : "\x1b[0;";
  AppendNumber(out, ForegroundCode(attribute & 15));
  out += ';';
  AppendNumber(out, BackgroundCode((attribute >> 4) & 7));
  out += 'm';
  return out;
}

}  // namespace

void ScreenRenderer::Reset(int terminal_rows, int terminal_columns) {
  terminal_rows_ = std::max(terminal_rows, 1);
  visible_rows_ = std::clamp(terminal_rows, 1, kScreenRows);
  visible_columns_ = std::clamp(terminal_columns, 1, kScreenColumns);
  ForgetCursor();
  pen_ = kUnknownPen;
  cursor_hidden_ = false;
  region_set_ = false;
  touched_ = false;
}

void ScreenRenderer::Emit(std::string_view bytes) {
  bytes_.append(bytes);
  touched_ = true;
}

void ScreenRenderer::HideCursor() {
  if (cursor_hidden_) return;
  Emit("\x1b[?25l");
  cursor_hidden_ = true;
}

void ScreenRenderer::SetPen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  bool blink = (attribute & 128) != 0;
  if (pen_ < 0) {
    // The pen the run found is unknown, or the terminal's own: start from
    // the terminal's reset.
    Emit(PenFromReset(attribute));
  } else {
    std::string out = "\x1b[";
    std::string parameters;
    auto add = [&parameters](int code) {
      if (!parameters.empty()) parameters += ';';
      parameters += std::to_string(code);
    };
    if (((pen_ & 128) != 0) != blink) add(blink ? 5 : 25);
    if ((pen_ & 15) != foreground) add(ForegroundCode(foreground));
    if (((pen_ >> 4) & 7) != background) add(BackgroundCode(background));
    out += parameters;
    out += 'm';
    Emit(out);
  }
  pen_ = attribute;
}

void ScreenRenderer::MoveTo(int row, int column) {
  row = std::min(row, visible_rows_);
  column = std::min(column, visible_columns_);
  if (row == cursor_row_ && column == cursor_column_) return;
  Emit(CursorTo(row, column));
  cursor_row_ = row;
  cursor_column_ = column;
}

void ScreenRenderer::PutCell(int row, int column, std::uint8_t character,
                             std::uint8_t attribute) {
  if (row > visible_rows_ || column > visible_columns_) return;
  HideCursor();
  MoveTo(row, column);
  SetPen(attribute);
  Emit(Cp437Glyph(character));
  if (column == visible_columns_) {
    // The terminal now holds a deferred wrap: the next glyph would go to the
    // next line, and at the bottom of the region would scroll it. Every
    // later output starts with a cursor move instead.
    ForgetCursor();
  } else {
    cursor_column_ = column + 1;
  }
}

// With the terminal's own scrolling, inside a scroll region, so that what it
// showed before the run moves with the console's rows. The new bottom row
// gets blanks in the pen in force.
void ScreenRenderer::ScrollUp() {
  HideCursor();
  // On a terminal of 25 rows or more the region keeps row 25 out of the
  // scrolling; a smaller one scrolls as a whole, its last row standing for
  // the console's rows below it.
  int bottom = std::min(kScrollBottom, terminal_rows_);
  if (!region_set_) {
    // Setting the region homes the cursor.
    Emit(RegionTo(bottom));
    region_set_ = true;
    ForgetCursor();
  }
  if (cursor_row_ != bottom) {
    Emit(CursorTo(bottom, 1));
    cursor_column_ = 1;
  }
  // Index, rather than a line feed, so that the terminal's output processing
  // has nothing to translate.
  Emit(
      "\x1b"
      "D");
  cursor_row_ = bottom;
  if (cursor_column_ == 0) cursor_column_ = 1;
}

void ScreenRenderer::Bell() { Emit("\x07"); }

void ScreenRenderer::UseTerminalPen() {
  if (pen_ == kTerminalPen) return;
  Emit("\x1b[0m");
  pen_ = kTerminalPen;
}

// A glyph, or the byte itself for CR. A glyph goes out in the colours its
// cell already has, or, for a cell the run has not written, in the
// terminal's own.
void ScreenRenderer::ReportByte(std::uint8_t byte, int attribute) {
  if (byte == '\r') {
    Emit("\r");
    if (cursor_row_ != 0) cursor_column_ = 1;
    return;
  }
  if (byte == '\n' || byte == '\a') {
    // Plain character output: the terminal does with them what it does, and
    // the next move is sent in full.
    Emit(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    if (byte == '\n') {
      ForgetCursor();
    }
    return;
  }
  if (attribute < 0) {
    UseTerminalPen();
  } else {
    SetPen(static_cast<std::uint8_t>(attribute));
  }
  Emit(Cp437Glyph(byte));
  if (cursor_row_ == 0 || cursor_column_ >= visible_columns_) {
    ForgetCursor();
  } else {
    ++cursor_column_;
  }
}

std::string ScreenRenderer::RestoreBytes(int row, int column) {
  // CAN ends an escape sequence that was cut off halfway.
  std::string out = "\x18\x1b[r";
  out += CursorTo(row, std::min(column, kScreenColumns));
  out += "\x1b[0m\x1b[?25h";
  return out;
}

// After the restore bytes gave the terminal back to the shell for a while,
// these put back the scroll region, the cursor place, the pen and the hidden
// cursor.
std::string ScreenRenderer::ResumeBytes() const {
  // Setting the region homes the cursor, so it goes first. A cursor, or a
  // pen, that is not known needs nothing: the next output sends it in full.
  std::string out;
  if (region_set_) out += RegionTo(std::min(kScrollBottom, terminal_rows_));
  if (cursor_row_ != 0) out += CursorTo(cursor_row_, cursor_column_);
  if (pen_ >= 0) out += PenFromReset(static_cast<std::uint8_t>(pen_));
  if (cursor_hidden_) out += "\x1b[?25l";
  return out;
}

// Leaves every cell as it is.
void ScreenRenderer::End(int row, int column) {
  // Resetting the region homes the cursor, so it goes first.
  Emit("\x1b[r");
  Emit(CursorTo(std::min(row, visible_rows_),
                std::min(column, visible_columns_)));
  Emit("\x1b[0m\x1b[?25h");
  ForgetCursor();
  pen_ = kTerminalPen;
  cursor_hidden_ = false;
  region_set_ = false;
}

}  // namespace borderwright
