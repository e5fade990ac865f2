// Covers: src/console/text_console.cc, src/console/screen_renderer.cc,
//   src/console/plain_output.cc, src/console/report_output.cc

#include "console/text_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "console/report_output.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::RecordingSink;

// Runs the console against a sink that records its bytes, so a test can check both sides of an
// operation: the model, read through CellAt, CurrentPosition and CurrentAttribute, and what was
// sent, with the number of writes. The console is one shared state behind free functions, so the
// fixture starts it before a test and ends it after. A test that needs another start position,
// terminal size or plain output calls Start again and goes on with a new sink.
class ConsoleTest : public ::testing::Test {
 protected:
  // Row 1, column 1 of a 25 by 80 terminal; tests that need something else call Start themselves.
  void SetUp() override { Start(1, 1); }
  // Some tests have ended the console by now. The second call does no harm: the byte test below
  // expects a second end to send nothing.
  void TearDown() override { EndConsole(); }

  // The first pair is where the cursor stands when the console starts, the last pair the size of
  // the terminal. The two are independent: a start row may lie below the last row. With
  // on_terminal false the console takes its plain output path.
  void Start(int row, int column, bool on_terminal = true, int rows = 25,
             int columns = 80) {
    // The new sink has no bytes and no writes, so counts taken from the old one mean nothing after
    // this call.
    sink_ = std::make_unique<RecordingSink>();
    StartConsoleForTesting({on_terminal, on_terminal}, *sink_, row, column,
                           rows, columns);
  }

  // Fills row r with 80 copies of the letter 'A' + r - 1, so that what moved
  // and what was written over shows in the cells.
  void FillRows() {
    // Row 25 gets 'Y' without a scroll: 80 bytes from column 1 end at column 81, and the new-line
    // step is taken only when another byte follows. The Locate that starts the next round leaves
    // that position again.
    for (int row = 1; row <= 25; ++row) {
      Locate(row, 1);
      PrintText(Text(80, static_cast<char>('A' + row - 1)), false);
    }
    // Drops the bytes of the filling, so that a test sees what its own operations send. The count
    // of writes is not reset, which is why tests compare it with an earlier value.
    sink_->Take();
  }

  // How many times rows 1 to 24 have scrolled since FillRows.
  int Scrolls() { return CellAt(1, 1).character - 'A'; }

  // The console gets a reference to this object, so it has to live until EndConsole. TearDown runs
  // before the fixture's members are destroyed, which keeps that order.
  std::unique_ptr<RecordingSink> sink_;
};

// A character expected at a place after the print. Cells next to the printed ones are listed too,
// with their filling letter, to show that nothing was written past the end.
struct CellCheck {
  int row;
  int column;
  char character;
};

// One print from a given position on a filled screen, and what it leaves behind. An end_column of
// 81 is the end-of-line position: the row is full, but the step to the next row has not been
// taken.
struct PrintCase {
  const char* name;
  int row;
  int column;
  // A Text with a length given can hold byte 0, which a plain literal would cut off.
  Text text;
  bool line_end = false;
  int end_row;
  int end_column;
  int scrolls = 0;  // -1: row 1 is written, do not count
  std::vector<CellCheck> cells = {};
};

// The fit rule behind many cases: n bytes from column c fit if c + n - 1 is at most 80. From
// column 75, 6 bytes end at 80 and stay, while 10 would end at 84 and start on the next row
// instead. At column 1 a longer text is not moved but runs on, so 100 bytes fill a row and put 20
// on the next. Rows 1 to 24 scroll; row 25 does not take part.
TEST_F(ConsoleTest, PrintTextFollowsThePositionRules) {
  // Exactly one row, the longest text that fits from column 1.
  const Text x80(80, 'x');
  const PrintCase cases[] = {
      {.name = "80 bytes from row 24 fill it and stop at the end of the line",
       .row = 24,
       .column = 1,
       .text = x80,
       .end_row = 24,
       .end_column = 81,
       .cells = {{24, 1, 'x'}, {24, 80, 'x'}, {25, 1, 'Y'}}},
      {.name = "80 bytes and a line end scroll once",
       .row = 24,
       .column = 1,
       .text = x80,
       .line_end = true,
       .end_row = 24,
       .end_column = 1,
       .scrolls = 1,
       .cells = {{23, 1, 'x'},
                 {23, 80, 'x'},
                 {24, 1, ' '},
                 {24, 80, ' '},
                 {25, 1, 'Y'}}},
      {.name = "the 81st byte scrolls and lands in row 24 column 1",
       .row = 24,
       .column = 1,
       .text = Text(81, 'x'),
       .end_row = 24,
       .end_column = 2,
       .scrolls = 1,
       .cells = {{23, 80, 'x'}, {24, 1, 'x'}, {24, 2, ' '}, {25, 80, 'Y'}}},
      {.name = "10 bytes at column 75 start on the next row",
       .row = 3,
       .column = 75,
       .text = Text(10, 'x'),
       .end_row = 4,
       .end_column = 11,
       .cells = {{3, 75, 'C'}, {4, 1, 'x'}, {4, 10, 'x'}, {4, 11, 'D'}}},
      {.name = "6 bytes at column 75 fit on their row",
       .row = 3,
       .column = 75,
       .text = Text(6, 'x'),
       .end_row = 3,
       .end_column = 81,
       .cells = {{3, 74, 'C'}, {3, 75, 'x'}, {3, 80, 'x'}, {4, 1, 'D'}}},
      {.name = "100 bytes at column 1 continue with 20 on the next row",
       .row = 3,
       .column = 1,
       .text = Text(100, 'x'),
       .end_row = 4,
       .end_column = 21,
       .cells = {{3, 80, 'x'}, {4, 20, 'x'}, {4, 21, 'D'}}},
      {.name = "an empty text changes nothing",
       .row = 5,
       .column = 40,
       .text = "",
       .end_row = 5,
       .end_column = 40,
       .cells = {{5, 40, 'E'}}},
      {.name = "an empty text with a line end takes one step",
       .row = 5,
       .column = 40,
       .text = "",
       .line_end = true,
       .end_row = 6,
       .end_column = 1},
      {.name = "a line end on row 25 scrolls rows 1 to 24 and keeps row 25",
       .row = 25,
       .column = 10,
       .text = "",
       .line_end = true,
       .end_row = 24,
       .end_column = 1,
       .scrolls = 1,
       .cells = {{23, 1, 'X'}, {24, 1, ' '}, {25, 1, 'Y'}}},
      {.name = "a text that does not fit on row 25 goes to a fresh row 24",
       .row = 25,
       .column = 75,
       .text = "abcdefgh",
       .end_row = 24,
       .end_column = 9,
       .scrolls = 1,
       .cells = {{24, 1, 'a'}, {24, 8, 'h'}, {25, 75, 'Y'}}},
      {.name = "a tab at column 75 prints 6 blanks",
       .row = 3,
       .column = 75,
       .text = "\t",
       .end_row = 3,
       .end_column = 81,
       .cells = {{3, 74, 'C'}, {3, 75, ' '}, {3, 80, ' '}, {4, 1, 'D'}}},
      {.name = "a tab at column 1 goes to column 9",
       .row = 3,
       .column = 1,
       .text = "\tz",
       .end_row = 3,
       .end_column = 10,
       .cells = {{3, 1, ' '}, {3, 8, ' '}, {3, 9, 'z'}}},
      // The first blank of the tab is printed like any byte, so from the
      // end-of-line position it takes the new-line step first.
      {.name = "a tab at the end of the line prints 8 blanks on the next row",
       .row = 3,
       .column = 1,
       .text = x80 + "\tb",
       .end_row = 4,
       .end_column = 10,
       .cells =
           {{3, 80, 'x'}, {4, 1, ' '}, {4, 8, ' '}, {4, 9, 'b'}, {4, 10, 'D'}}},
      {.name = "bytes 10 and 13 each take a new-line step",
       .row = 3,
       .column = 5,
       .text = "a\nb\rc",
       .end_row = 5,
       .end_column = 2,
       .cells = {{3, 5, 'a'}, {4, 1, 'b'}, {5, 1, 'c'}, {4, 2, 'D'}}},
      {.name = "byte 11 goes to row 1 column 1",
       .row = 10,
       .column = 5,
       .text = "\x0bq",
       .end_row = 1,
       .end_column = 2,
       .scrolls = -1,
       .cells = {{1, 1, 'q'}, {10, 5, 'J'}}},
      {.name = "byte 28 from column 80 goes to the next row",
       .row = 5,
       .column = 80,
       .text = "\x1c",
       .end_row = 6,
       .end_column = 1},
      {.name = "byte 28 from column 80 of row 24 stays",
       .row = 24,
       .column = 80,
       .text = "\x1c",
       .end_row = 24,
       .end_column = 80},
      {.name = "byte 28 from column 80 of row 25 stays",
       .row = 25,
       .column = 80,
       .text = "\x1c",
       .end_row = 25,
       .end_column = 80},
      {.name = "byte 28 moves right without printing",
       .row = 5,
       .column = 10,
       .text = "\x1cq",
       .end_row = 5,
       .end_column = 12,
       .cells = {{5, 10, 'E'}, {5, 11, 'q'}}},
      {.name = "byte 29 from column 1 goes to column 80 of the row above",
       .row = 5,
       .column = 1,
       .text = "\x1d",
       .end_row = 4,
       .end_column = 80},
      {.name = "byte 29 from column 1 of row 1 stays",
       .row = 1,
       .column = 1,
       .text = "\x1d",
       .end_row = 1,
       .end_column = 1},
      {.name = "byte 29 from column 1 of row 25 stays",
       .row = 25,
       .column = 1,
       .text = "\x1d",
       .end_row = 25,
       .end_column = 1},
      {.name = "byte 30 goes up from row 24",
       .row = 24,
       .column = 3,
       .text = "\x1e",
       .end_row = 23,
       .end_column = 3},
      {.name = "byte 30 stays on row 1",
       .row = 1,
       .column = 3,
       .text = "\x1e",
       .end_row = 1,
       .end_column = 3},
      {.name = "byte 30 stays on row 25",
       .row = 25,
       .column = 3,
       .text = "\x1e",
       .end_row = 25,
       .end_column = 3},
      {.name = "byte 31 goes down from row 23",
       .row = 23,
       .column = 3,
       .text = "\x1f",
       .end_row = 24,
       .end_column = 3},
      {.name = "byte 31 stays on row 24",
       .row = 24,
       .column = 3,
       .text = "\x1f",
       .end_row = 24,
       .end_column = 3},
      {.name = "the bell moves nothing",
       .row = 5,
       .column = 5,
       .text = "\a",
       .end_row = 5,
       .end_column = 5,
       .cells = {{5, 5, 'E'}}},
      {.name = "every other byte is printed as it is",
       .row = 5,
       .column = 1,
       .text = Text("\x00\x01\x1b\x7f\xff", 5),
       .end_row = 5,
       .end_column = 6,
       .cells = {{5, 1, '\x00'},
                 {5, 2, '\x01'},
                 {5, 3, '\x1b'},
                 {5, 4, '\x7f'},
                 {5, 5, '\xff'},
                 {5, 6, 'E'}}},
  };
  for (const PrintCase& c : cases) {
    // A fresh console for each case, so that no position, colour or scroll is carried over from
    // the one before.
    Start(1, 1);
    FillRows();
    Locate(c.row, c.column);
    // Taken after the filling and the Locate, so that the difference below counts the writes of
    // this print alone.
    const int writes = sink_->writes();
    PrintText(c.text, c.line_end);
    EXPECT_LE(sink_->writes() - writes, 1) << c.name << ": one write at most";
    EXPECT_EQ(CurrentPosition().row, c.end_row) << c.name;
    EXPECT_EQ(CurrentPosition().column, c.end_column) << c.name;
    // After one scroll row 1 shows 'B', and 'B' - 'A' is 1. The case of byte 11 writes 'q' there,
    // which would read as 48 scrolls, so it is left out.
    if (c.scrolls >= 0) {
      EXPECT_EQ(Scrolls(), c.scrolls) << c.name;
    }
    for (const CellCheck& cell : c.cells) {
      // Where char is signed, '\xff' is -1 and would not equal the cell's 255; the cast makes both
      // sides a byte.
      EXPECT_EQ(CellAt(cell.row, cell.column).character,
                static_cast<std::uint8_t>(cell.character))
          << c.name << ": row " << cell.row << ", column " << cell.column;
    }
  }
}

// An attribute is the background times 16 plus the foreground's low four bits, plus 128 for
// blinking.
TEST_F(ConsoleTest, PrintedCellsAndNewRowsTakeTheCurrentAttribute) {
  FillRows();
  // Foreground 31 is 15 plus 16 for blinking, and background 15 counts as 7: 128 + 7 * 16 + 15 =
  // 255.
  SetColor(31, 15);  // blinking bright white on light grey
  Locate(3, 1);
  PrintText("a", false);
  EXPECT_EQ(CellAt(3, 1).attribute, 255);
  // The neighbour keeps the 7 it was filled with: a colour change touches no cell that is already
  // there.
  EXPECT_EQ(CellAt(3, 2).attribute, 7);
  // 1 * 16 + 15 = 31, the value expected in the row that scrolls in.
  SetColor(15, 1);
  Locate(24, 1);
  // A line end on row 24 scrolls in a new row. Its 80 cells take the attribute in force now,
  // although no byte was printed there.
  PrintText("", true);
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(CellAt(24, column).character, ' ') << "column " << column;
    ASSERT_EQ(CellAt(24, column).attribute, 31) << "column " << column;
  }
}

TEST_F(ConsoleTest, FormFeedClearsTheScrollingRegionAndGoesOnAtTheTop) {
  FillRows();
  SetColor(14, 4);
  Locate(10, 10);
  // The literal is split because a \x escape takes in all hex digits that follow: "\x0ccd" would
  // be one escape, not a form feed and two letters. The same holds for "\x1b" before "D" further
  // down.
  PrintText(
      "ab\x0c"
      "cd",
      false);
  // The form feed moved to row 1, column 1, and "cd" was printed after it. The "ab" before it is
  // wiped with the rest.
  EXPECT_EQ(CurrentPosition().row, 1);
  EXPECT_EQ(CurrentPosition().column, 3);
  EXPECT_EQ(CellAt(1, 1).character, 'c');
  EXPECT_EQ(CellAt(1, 2).character, 'd');
  for (int row = 1; row <= 24; ++row) {
    // On row 1 the check starts after the two letters.
    for (int column = (row == 1 ? 3 : 1); column <= 80; ++column) {
      ASSERT_EQ(CellAt(row, column).character, ' ') << row << "," << column;
      ASSERT_EQ(CellAt(row, column).attribute, 4 * 16 + 14)
          << row << "," << column;
    }
  }
  // Row 25 lies outside the scrolling region, so clearing leaves both its character and its
  // attribute alone.
  EXPECT_EQ(CellAt(25, 1).character, 'Y');
  EXPECT_EQ(CellAt(25, 1).attribute, 7);
}

// Foregrounds 0 to 31 and backgrounds 0 to 15 are accepted. Backgrounds from 8 on lose that bit,
// so 16 on 8 is blinking black on black, 128. A value of 256 must be refused as well; cut to a
// byte it would pass as 0.
TEST_F(ConsoleTest, SetColorChecksItsArgumentsAndMakesTheAttribute) {
  struct Case {
    int foreground;
    int background;
    int attribute;  // -1: refused with 5
  } cases[] = {
      {15, 7, 127},  {8, 7, 120}, {15, 1, 31},  {7, 0, 7},
      {31, 15, 255},  // blinking, and background 15 counts as 7
      {16, 8, 128},  {0, 0, 0},   {32, 0, -1},  {-1, 0, -1},
      {0, 16, -1},   {0, -1, -1}, {256, 0, -1}, {0, 256, -1},
  };
  for (const Case& c : cases) {
    // A known starting point, 2 * 16 + 12 = 44, so that a refused call can be seen to leave the
    // colours as they were.
    SetColor(12, 2);
    std::string name =
        std::to_string(c.foreground) + " on " + std::to_string(c.background);
    if (c.attribute < 0) {
      ExpectRunError(
          5, [&] { SetColor(c.foreground, c.background); }, name);
      EXPECT_EQ(CurrentAttribute(), 2 * 16 + 12) << name << ": colours changed";
    } else {
      SetColor(c.foreground, c.background);
      EXPECT_EQ(CurrentAttribute(), c.attribute) << name;
    }
  }
}

// Column 81 is refused here even though a print can end there: that position is reached by filling
// a row, not by asking for it. Row 25 is accepted, although printing never scrolls it.
TEST_F(ConsoleTest, LocateChecksItsArguments) {
  struct Case {
    int row;
    int column;
    bool accepted;
  } cases[] = {
      {25, 80, true}, {1, 1, true},    {26, 1, false},
      {0, 1, false},  {-1, 1, false},  {1, 0, false},
      {1, 81, false}, {256, 1, false}, {1, 256, false},
  };
  for (const Case& c : cases) {
    // A position that none of the cases uses, so that a refused call that moved anyway would show.
    Locate(7, 9);
    std::string name = std::to_string(c.row) + "," + std::to_string(c.column);
    if (c.accepted) {
      Locate(c.row, c.column);
      EXPECT_EQ(CurrentPosition().row, c.row) << name;
      EXPECT_EQ(CurrentPosition().column, c.column) << name;
    } else {
      ExpectRunError(
          5, [&] { Locate(c.row, c.column); }, name);
      EXPECT_EQ(CurrentPosition().row, 7) << name << ": position changed";
      EXPECT_EQ(CurrentPosition().column, 9) << name << ": position changed";
    }
  }
}

// The range is checked after rounding. 32767.5 goes to the even 32768, which is too large, while
// -32768.5 goes to the even -32768, which still fits. Infinity and NaN are refused like numbers
// that are too large.
TEST(ToConsoleInteger, RoundsHalvesToEvenAndRefusesWhatDoesNotFit) {
  struct Case {
    float value;
    // 99999 lies outside the range of results and so cannot be mistaken for one.
    int expected;  // 99999: refused with 6
  } cases[] = {
      {0.5f, 0},
      {1.5f, 2},
      {2.5f, 2},
      {-0.5f, 0},
      {-1.5f, -2},
      {-2.5f, -2},
      {2.4f, 2},
      {2.6f, 3},
      {80.0f, 80},
      {32767.0f, 32767},
      {32767.4f, 32767},
      {-32768.0f, -32768},
      {-32768.5f, -32768},
      {32767.5f, 99999},
      {-32769.0f, 99999},
      {1e9f, 99999},
      {std::numeric_limits<float>::infinity(), 99999},
      {std::numeric_limits<float>::quiet_NaN(), 99999},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.value);
    if (c.expected == 99999) {
      ExpectRunError(
          6, [&] { ToConsoleInteger(c.value); }, name);
    } else {
      EXPECT_EQ(ToConsoleInteger(c.value), c.expected) << name;
    }
  }
}

// What reaches the terminal for each operation, byte for byte: a move only
// where the cursor is not, a colour only where the pen differs.
TEST_F(ConsoleTest, EachOperationSendsOnlyWhatChanged) {
  // The steps share one console and run in order: each expects the cursor and pen that the steps
  // before it left. A step put in, taken out or moved changes the bytes of those after it.
  struct Step {
    const char* name;
    // A plain function pointer is enough: the lambdas capture nothing, as the console they act on
    // is reached through free functions.
    void (*operation)();
    std::string bytes;
  } steps[] = {
      {"Locate hides the cursor", [] { Locate(2, 3); }, "\x1b[?25l"},
      {"SetColor sends nothing", [] { SetColor(15, 1); }, ""},
      {"the first print moves and sets the whole pen",
       [] { PrintText("ab", false); }, "\x1b[2;3H\x1b[0;97;44mab"},
      {"the next cell in the same pen", [] { PrintText("c", false); }, "c"},
      {"a new foreground alone",
       [] {
         // The background stays 1, so the blue is not sent again; 8 is dark grey, code 90.
         SetColor(8, 1);
         PrintText("d", false);
       },
       "\x1b[90md"},
      {"blink on",
       [] {
         // 24 is 8 plus 16: the same dark grey, now blinking, so the blink code is all that
         // differs.
         SetColor(24, 1);
         PrintText("e", false);
       },
       "\x1b[5me"},
      {"blink off and a new background",
       [] {
         // Code 25 ends the blinking without a full reset, so the foreground need not be repeated;
         // background 4 is red, code 41.
         SetColor(8, 4);
         PrintText("f", false);
       },
       "\x1b[25;41mf"},
      {"glyphs in UTF-8, byte 0 as a blank",
       [] { PrintText(Text("\x01\xdb\x00", 3), false); },
       "\xE2\x98\xBA\xE2\x96\x88 "},
      {"column 80",
       [] {
         Locate(2, 80);
         PrintText("g", false);
       },
       "\x1b[2;80Hg"},
      // After column 80 the terminal holds a wrap of its own; the console
      // moves the cursor itself instead of relying on it.
      {"after column 80 the next row is reached by a move",
       [] { PrintText("h", false); }, "\x1b[3;1Hh"},
      {"the bell", [] { PrintText("\a", false); }, "\a"},
      {"the end", [] { EndConsole(); }, "\x1b[r\x1b[3;2H\x1b[0m\x1b[?25h"},
      {"a second end", [] { EndConsole(); }, ""},
  };
  for (const Step& step : steps) {
    // Take does not reset this count, so the step's own writes are found by subtraction.
    const int writes = sink_->writes();
    step.operation();
    EXPECT_EQ(sink_->Take(), step.bytes) << step.name;
    EXPECT_EQ(sink_->writes() - writes, step.bytes.empty() ? 0 : 1)
        << step.name << ": sent in one write before it returned";
  }
}

// The console's colour numbers have blue in bit 0 and red in bit 2, the terminal's the other way
// round. So 1 maps to 34 and 4 to 31, while 0, 2, 5 and 7 keep their place. Bright colours 8 to 15
// use the codes from 90 on in the same order.
TEST_F(ConsoleTest, ColoursMapToTheTerminalsSixteen) {
  const int foreground_codes[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                                    90, 94, 92, 96, 91, 95, 93, 97};
  // Eight entries are enough, since a background from 8 to 15 counts as one from 0 to 7.
  const int background_codes[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int colour = 0; colour < 16; ++colour) {
    // On a new console the pen is not known yet, so the first print sends it whole. Without this,
    // later rounds would send just the differences.
    Start(1, 1);
    SetColor(colour, colour % 8);
    PrintText("x", false);
    std::string expected = "\x1b[0;" +
                           std::to_string(foreground_codes[colour]) + ";" +
                           std::to_string(background_codes[colour % 8]) + "mx";
    // A search, not a comparison, because the first print also hides the cursor. For colour 4 the
    // text looked for is "\x1b[0;31;41mx".
    EXPECT_NE(sink_->bytes().find(expected), std::string::npos)
        << "colour " << colour << ": " << sink_->bytes();
  }
}

// ESC D, sent with the cursor on the last row of the region, makes the terminal move the region up
// by itself. The console then draws 80 blanks, which give the new row the current colours.
TEST_F(ConsoleTest, ScrollingUsesTheTerminalsRegionAndRedrawsOnlyTheNewRow) {
  SetColor(15, 1);
  Locate(24, 1);
  // Drops the bytes that hid the cursor, leaving the scroll alone to compare.
  sink_->Take();
  PrintText("", true);
  EXPECT_EQ(sink_->Take(),
            "\x1b[1;24r\x1b[24;1H\x1b"
            "D\x1b[0;97;44m" +
                std::string(80, ' '));
  // The pen is right already as well. The move back to row 24, column 1 is still needed, because
  // the 80 blanks left the cursor at the end of the row.
  PrintText("", true);
  EXPECT_EQ(sink_->Take(),
            "\x1b[24;1H\x1b"
            "D" +
                std::string(80, ' '))
      << "the region is set once";
}

// The scroll is due from the start but sent with the first operation. The position is reported as
// row 24 before then, so the model runs ahead of the terminal for a moment.
TEST_F(ConsoleTest, StartOnTheLastRowScrollsBeforeTheFirstOperation) {
  Start(25, 7);
  EXPECT_EQ(CurrentPosition().row, 24);
  EXPECT_EQ(CurrentPosition().column, 7);
  EXPECT_EQ(sink_->bytes(), "") << "nothing before the first operation";
  // SetColor alone normally sends nothing; here it is the first operation and so carries the
  // scroll that was due.
  SetColor(15, 1);
  EXPECT_EQ(sink_->Take(),
            "\x1b[?25l\x1b[1;24r\x1b[24;1H\x1b"
            "D\x1b[0;37;40m" +
                std::string(80, ' '))
      << "the new row 24 is in 7 on 0, before the colours change";
  EXPECT_EQ(CellAt(24, 1).attribute, 7);
  EXPECT_EQ(CurrentPosition().row, 24);
  // The start column 7 has survived the scroll, and the print moves there.
  PrintText("a", false);
  EXPECT_EQ(sink_->Take(), "\x1b[24;7H\x1b[97;44ma") << "only one scroll";
}

// Row 40 is taken as 25, which by the rule for the last row becomes 24; column 100 is taken as 80.
TEST_F(ConsoleTest, AStartRowBelowTheScreenCountsAsRow25) {
  Start(40, 100);
  EXPECT_EQ(CurrentPosition().row, 24);
  EXPECT_EQ(CurrentPosition().column, 80);
}

// The scroll due from row 25 is drawn before Locate refuses row 0. The error leaves the operation
// early, and the bytes must still go out, or the terminal would no longer match the model.
TEST_F(ConsoleTest, AnOperationThatFailsStillSendsWhatItDrew) {
  Start(25, 1);
  ExpectRunError(5, [] { Locate(0, 1); });
  EXPECT_NE(sink_->bytes().find("\x1b"
                                "D"),
            std::string::npos);
}

// The model keeps 25 by 80 cells whatever the terminal's size, and drawing is cut to what the
// terminal has. The 30 letters from column 30 run to column 59 in the model; columns 30 to 40 can
// be shown.
TEST_F(ConsoleTest, ASmallerTerminalGetsOnlyItsOwnCells) {
  Start(1, 1, true, 10, 40);
  FillRows();
  Locate(24, 1);
  PrintText("", true);
  Locate(3, 30);
  PrintText(Text(30, 'z'), false);
  std::string bytes = sink_->bytes();
  // Follow the moves and count the glyphs after each: none may land outside
  // 40 by 10.
  int row = 0;
  // Both stay 0 until the first move is read.
  int column = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x1b') {
      // Finds the last byte of the sequence. For ESC D that is the byte after the escape; after
      // '[' the loop passes over digits and semicolons up to a byte from 0x40 to 0x7e.
      std::size_t end = i + 1;
      if (bytes[end] == '[') {
        ++end;
        while (!(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        // The row and column start two bytes in, after the escape and '['.
        if (bytes[end] == 'H') {
          std::sscanf(bytes.c_str() + i + 2, "%d;%d", &row, &column);
        }
        // The region must end at the terminal's own last row, 10, and not at the console's 24.
        if (bytes[end] == 'r') {
          EXPECT_EQ(bytes.substr(i, end - i + 1), "\x1b[1;10r");
        }
      }
      i = end + 1;
      continue;
    }
    // Unsigned, because the lead bytes of longer glyphs are above 0x7f and would compare as
    // negative where char is signed.
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    // The lead byte tells how many bytes the glyph has, so that a glyph of three bytes counts as
    // one column.
    i += byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    ASSERT_LE(row, 10) << "byte " << i;
    // Checked before the count goes up: a glyph at column 40 passes, the one after it would not.
    ASSERT_LE(column, 40) << "byte " << i;
    ++column;
  }
  // The model is the whole screen all the same.
  EXPECT_EQ(CellAt(24, 1).character, ' ');
  // 'X' filled row 24 and has moved up one row, though a terminal of 10 rows shows neither.
  EXPECT_EQ(CellAt(23, 1).character, 'X');
  EXPECT_EQ(CellAt(3, 59).character, 'z');
}

TEST_F(ConsoleTest, ThePlainOutputHasLineEndsTheFitRuleAndNoEscape) {
  // The steps build on one another's line. "xy" and the five bytes after it fill 7 columns and 69
  // more make 76, so byte 0 takes no column. Five more would need 81, so a line end goes first;
  // then 5 + 75 is exactly 80. The last text cannot fit on any line and is put whole on a new one.
  struct Step {
    const char* name;
    Text text;
    bool line_end;
    std::string bytes;
  } steps[] = {
      {"every line end is CR LF", "a\nb\rc", true, "a\r\nb\r\nc\r\n"},
      {"byte 0 is dropped", Text("x\0y", 3), false, "xy"},
      {"other bytes as they are", "\a\t\x0c\x1b\xdb", false,
       "\a\t\x0c\x1b\xdb"},
      {"69 more reach column 76", Text(69, 'p'), false, Text(69, 'p')},
      {"5 more would pass column 80", "qqqqq", false, "\r\nqqqqq"},
      {"75 more end in column 80", Text(75, 'r'), false, Text(75, 'r')},
      {"a text longer than the line is not cut", Text(100, 's'), false,
       "\r\n" + Text(100, 's')},
  };
  Start(1, 1, false);
  // Held, nobody watching them drawn, and sent together when asked for.
  for (const Step& step : steps) {
    // The print must not write; the text goes out with the flush below.
    const int writes = sink_->writes();
    PrintText(step.text, step.line_end);
    EXPECT_EQ(sink_->writes(), writes) << step.name << ": not held";
    FlushConsoleOutput();
    EXPECT_EQ(sink_->Take(), step.bytes) << step.name;
  }
  // One write for each flush, and none for the prints.
  EXPECT_EQ(sink_->writes(), static_cast<int>(std::size(steps)));
  // Colours and positions are still checked and kept, but never sent.
  ExpectRunError(5, [] { Locate(26, 1); });
  // Moves the console's position but not the column of the output line, as the end of this test
  // shows.
  Locate(9, 9);
  SetColor(15, 1);
  EXPECT_EQ(CurrentPosition().row, 9);
  EXPECT_EQ(CurrentAttribute(), 31);
  EXPECT_EQ(CellAt(1, 1).character, ' ') << "no cell changes";
  // The end sends what is still held.
  PrintText("last", true);
  // The line end before "last" comes from the 100 bytes that already fill the output line. Had
  // Locate's column 9 counted, the word would have fitted without one.
  EndConsole();
  EXPECT_EQ(sink_->Take(), "\r\nlast\r\n");
}

TEST_F(ConsoleTest, TheReportStartsAtThePositionAndTheConsoleStaysUnderIt) {
  Locate(18, 1);
  sink_->Take();
  const std::string report =
      "\r\nFile not found in module TOLP     at address 0001:0002\r\n";
  // On a terminal CR is sent as it is, and LF becomes a move to the next row: from 18 to 19 for
  // the text and to 20 after it.
  WriteReportBytes(report);
  EXPECT_EQ(sink_->Take(),
            "\x1b[18;1H\r\x1b[19;1H\x1b[0mFile not found in module TOLP     at "
            "address "
            "0001:0002\r\x1b[20;1H");
  EXPECT_EQ(CurrentPosition().row, 20);
  EXPECT_EQ(CurrentPosition().column, 1);
  EXPECT_EQ(CellAt(19, 1).character, ' ') << "the report is not the console's";
  // The cursor is left on row 20, so what follows the run does not go over the report.
  EndConsole();
  EXPECT_EQ(sink_->Take(), "\x1b[r\x1b[20;1H\x1b[0m\x1b[?25h");
}

// The report has no colours of its own: over cells the run drew it takes
// theirs, elsewhere the terminal's own. A line end at the bottom scrolls the
// terminal, also one too small for the console's row, so that no line of the
// report is written over another.
TEST_F(ConsoleTest, TheReportTakesTheColoursOfItsCellsAndIsNeverWrittenOver) {
  // The setup draws on a new console, the report is then sent from the position it leaves, and the
  // bytes are those of the report alone.
  struct Case {
    const char* name;
    int terminal_rows;
    void (*setup)();
    std::string report;
    std::string bytes;
    int end_row;
  } cases[] = {
      {"over a drawn edge, a drawn interior and cells not drawn", 25,
       [] {
         SetColor(15, 7);
         Locate(3, 1);
         PrintText("\xdb", false);
         // The same background as the edge before it, so between "a" and "bc" the report has to
         // change just the foreground. "d" is beyond the drawn cells and resets the pen.
         SetColor(8, 7);
         PrintText("  ", false);
         // The current colours differ from those of the cells on purpose: no blue may appear in
         // the report.
         SetColor(15, 1);
         Locate(2, 1);
       },
       "\r\nabcd\r\n",
       "\x1b[2;1H\r\x1b[3;1H\x1b[97ma\x1b[90mbc\x1b[0md\r\x1b[4;1H", 4},
      // Row 24 holds blue cells, but the terminal has moved them up a row.
      {"on the row the terminal scrolled in for it", 25,
       [] {
         // The pen is reset before the scroll, since many terminals fill a new row with the
         // background then in force.
         SetColor(15, 1);
         Locate(24, 1);
         PrintText("ab", false);
         Locate(24, 1);
       },
       "\r\nxy\r\n",
       "\x1b[24;1H\r\x1b[0m\x1b[1;24r\x1b[24;1H\x1b"
       "Dxy\r\x1b"
       "D",
       24},
      {"from below the last row of a terminal of 10 rows", 10,
       [] { Locate(18, 1); }, "\r\nReport\r\n\r\nHit any key\r\n",
       "\x1b[10;1H\r\x1b[0m\x1b[1;10r\x1b[10;1H\x1b"
       "DReport\r\x1b"
       "D\r\x1b"
       "DHit any key\r\x1b"
       "D",
       22},
  };
  for (const Case& c : cases) {
    Start(1, 1, true, c.terminal_rows);
    c.setup();
    // Drops what the setup sent.
    sink_->Take();
    WriteReportBytes(c.report);
    EXPECT_EQ(sink_->Take(), c.bytes) << c.name;
    // The console's row goes on counting where the terminal cannot follow: from row 18, four line
    // ends give 22, while a terminal of 10 rows stays on its last row and scrolls four times. It
    // stops at 24 in the second case.
    EXPECT_EQ(CurrentPosition().row, c.end_row) << c.name;
    EXPECT_EQ(CurrentPosition().column, 1) << c.name;
  }
}

// Hiding is put off until the run uses the screen, so setting colours alone leaves the cursor as
// it was. An empty print counts as use. With a line end it changes the position but sends no move,
// as nothing is drawn yet.
TEST_F(ConsoleTest, TheFirstLocateOrPrintHidesTheCursor) {
  struct Case {
    const char* name;
    void (*operation)();
    std::string bytes;
  } cases[] = {
      {"SetColor", [] { SetColor(15, 1); }, ""},
      {"Locate", [] { Locate(3, 3); }, "\x1b[?25l"},
      {"an empty print", [] { PrintText("", false); }, "\x1b[?25l"},
      {"an empty print with a line end", [] { PrintText("", true); },
       "\x1b[?25l"},
  };
  for (const Case& c : cases) {
    // The cursor is hidden once per console, so each case needs a new one.
    Start(5, 5);
    c.operation();
    EXPECT_EQ(sink_->bytes(), c.bytes) << c.name;
  }
}

// CR and LF of a pair arrive in separate calls and must still act as one line end: four of them
// lead from row 10 to row 14.
TEST_F(ConsoleTest, TheReportMayComeOneByteAtATime) {
  Locate(10, 30);
  for (char byte : std::string("\r\nText\r\n\r\nHit any key\r\n")) {
    // The view points at the loop's own byte, which is valid for the length of this call.
    WriteReportBytes(std::string_view(&byte, 1));
  }
  EXPECT_EQ(CurrentPosition().row, 14);
  EXPECT_EQ(CurrentPosition().column, 1);
}

// The three line ends of this report scroll the terminal three times from either row. The model is
// left out of it, so afterwards the two no longer show the same rows.
TEST_F(ConsoleTest, TheReportAtTheBottomScrollsTheTerminalButNotTheConsole) {
  struct Case {
    const char* name;
    int row;
  } cases[] = {{"from row 24", 24}, {"from row 25", 25}};
  for (const Case& c : cases) {
    Start(1, 1);
    FillRows();
    Locate(c.row, 5);
    sink_->Take();
    WriteReportBytes("\r\nReport\r\n\r\nHit any key");
    std::string bytes = sink_->Take();
    EXPECT_EQ(CurrentPosition().row, 24) << c.name;
    // The report does not end with a line end, yet the column is 1: its text does not move the
    // console's column, its CR does.
    EXPECT_EQ(CurrentPosition().column, 1) << c.name;
    EXPECT_EQ(Scrolls(), 0) << c.name << ": the console's cells moved";
    std::size_t scrolls = 0;
    // Counts the ESC D sequences, one for each row the terminal was scrolled by.
    for (std::size_t at = bytes.find("\x1b"
                                     "D");
         at != std::string::npos; at = bytes.find("\x1b"
                                                  "D",
                                                  at + 1)) {
      ++scrolls;
    }
    EXPECT_EQ(scrolls, 3u) << c.name << ": " << bytes;
    // The index keeps the cursor in column 1, where the CR put it.
    EXPECT_EQ(bytes.substr(bytes.size() - 13),
              "\x1b"
              "DHit any key")
        << c.name;
  }
}

// Here the report is not translated: a lone CR or LF goes through as it is and does not move the
// row. The two CR LF pairs lead from row 1 to row 3.
TEST_F(ConsoleTest, ThePlainReportPassesUnchangedAndMovesThePosition) {
  Start(1, 1, false);
  PrintText("abc", false);
  // The printed text still held goes out first, in the same write.
  WriteReportBytes("\r\nBad file mode\rx\ny\r\n");
  // No flush was asked for, so the report itself sent the held "abc" along with its own bytes.
  EXPECT_EQ(sink_->writes(), 1);
  EXPECT_EQ(sink_->Take(), "abc\r\nBad file mode\rx\ny\r\n");
  EXPECT_EQ(CurrentPosition().row, 3) << "only CR LF pairs count";
  // A full row fits just at the start of a line. If the report had left the output column
  // elsewhere, a line end would come before the letters.
  PrintText(Text(80, 'z'), false);
  FlushConsoleOutput();
  EXPECT_EQ(sink_->Take(), Text(80, 'z')) << "the report ended the output line";
}

}  // namespace
}  // namespace borderwright
