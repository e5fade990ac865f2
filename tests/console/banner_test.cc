// Covers: src/console/banner.cc, src/console/text_console.cc

#include "console/banner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/text_console.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::RecordingSink;

constexpr std::uint8_t kFull = 219;
constexpr std::uint8_t kUpper = 223;
constexpr std::uint8_t kLower = 220;
// An attribute is the foreground plus 16 times the background: 15 + 16 * 7 = 127.
constexpr std::uint8_t kLight = 127;  // 15 on 7
constexpr std::uint8_t kShade = 120;  // 8 on 7
constexpr std::uint8_t kStatus = 31;  // 15 on 1

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsoleForTesting({true, true}, sink_, 12, 1); }
  void TearDown() override { EndConsole(); }

  // The cells of `row` from `first` for the length of `text`.
  std::string RowText(int row, int first, std::size_t length) {
    std::string text;
    for (int column = first; column < first + static_cast<int>(length);
         ++column) {
      // Kept as the raw code page byte, so that rows compare directly with literals such as
      // "\xDB\xDF".
      text += static_cast<char>(CellAt(row, column).character);
    }
    return text;
  }

  // The console writes here until TearDown ends it, which happens before this member is destroyed.
  RecordingSink sink_;
};

// Every cell of rows 1 to 8 after the whole screen sequence of a run.
TEST_F(BannerTest, TheFinishedScreenCellByCell) {
  DrawBanner();
  // The 44 blanks of the status bar are the last thing drawn: from column 18 they end in column
  // 61, which leaves the cursor at 18 + 44 = 62.
  EXPECT_EQ(CurrentPosition().row, 6);
  EXPECT_EQ(CurrentPosition().column, 62);
  ClearStatusLine();
  PrintCentred(6, Text(kUnchangedOutcome));
  EndScreen();

  struct Expected {
    std::uint8_t character;
    std::uint8_t attribute;
  };
  // The order of the tests matters: the side columns come before rows 1 and 8, so the four corners
  // are expected as full blocks and not as half blocks.
  auto expected_at = [](int row, int column) -> Expected {
    auto text_at = [&](std::string_view text, int first, std::uint8_t attribute,
                       Expected otherwise) -> Expected {
      // Signed, so that a column left of the text gives a negative index and falls through to
      // `otherwise`.
      int index = column - first;
      if (index >= 0 && index < static_cast<int>(text.size())) {
        return {
            static_cast<std::uint8_t>(text[static_cast<std::size_t>(index)]),
            attribute};
      }
      return otherwise;
    };
    if (column == 1) return {kFull, kLight};
    if (column == 80) return {kFull, kShade};
    if (row == 1) return {kUpper, kLight};
    if (row == 8) return {kLower, kShade};
    Expected interior{' ', kShade};
    if (row == 2)
      return text_at("\xFE Borderwright \xFE", 32, kShade, interior);
    if (row == 3) {
      return text_at(kFirstCreditLine,
                     static_cast<int>(80 - kFirstCreditLine.size()) / 2, kShade,
                     interior);
    }
    if (row == 4) {
      return text_at(kSecondCreditLine,
                     static_cast<int>(80 - kSecondCreditLine.size()) / 2,
                     kShade, interior);
    }
    if (row == 6) {
      // Two layers: the 28-byte message covers columns 26 to 53, the bar shows around it from 18
      // to 61, and the frame's interior lies beyond. Centring gives (80 - 28) / 2 = 26.
      return text_at("VoriZuvided has NOT Changed.", 26, kStatus,
                     text_at(std::string(44, ' '), 18, kStatus, interior));
    }
    return interior;
  };
  for (int row = 1; row <= 8; ++row) {
    for (int column = 1; column <= 80; ++column) {
      Expected expected = expected_at(row, column);
      EXPECT_EQ(CellAt(row, column).character, expected.character)
          << "row " << row << ", column " << column;
      // Blanks of the bar and of the interior differ only in their attribute, so comparing
      // characters alone would miss a bar of the wrong colour or width.
      EXPECT_EQ(CellAt(row, column).attribute, expected.attribute)
          << "row " << row << ", column " << column;
    }
  }
  for (int row = 9; row <= 25; ++row) {
    EXPECT_EQ(RowText(row, 1, 80), std::string(80, ' ')) << "row " << row;
  }
  EXPECT_EQ(CurrentPosition().row, 18);
  EXPECT_EQ(CurrentPosition().column, 1);
  EXPECT_EQ(CurrentAttribute(), 7);
}

TEST_F(BannerTest, TheOutcomeTextIsCentredOnTheStatusLine) {
  // The outcome is 19 bytes longer than the name and starts at (80 - size) / 2, rounded down. A
  // 12-byte name makes 31 bytes and starts at 24; 59 bytes make 78 and start at 1; 60 bytes make
  // 79, which would start at column 0 and is refused.
  struct Case {
    const char* name;
    Text border_name;
    int first;  // the outcome's first column; 0: refused with 5
  } cases[] = {
      {"a 12-byte border name", Text(12, 'b'), 24},
      {"a 25-byte border name fills the bar exactly", Text(25, 'b'), 18},
      {"a 59-byte border name covers the frame's left edge", Text(59, 'b'), 1},
      {"an empty border name", "", 30},
      {"a 60-byte border name is refused", Text(60, 'b'), 0},
  };
  for (const Case& c : cases) {
    // A new console for each case, so that a long outcome that ran over the frame leaves nothing
    // behind for the next one.
    StartConsoleForTesting({true, true}, sink_, 12, 1);
    DrawBanner();
    Text outcome = ChangedOutcome(c.border_name);
    if (c.first == 0) {
      ExpectRunError(
          5,
          [&] {
            ClearStatusLine();
            PrintCentred(6, outcome);
          },
          c.name);
      // The refusal must come before any byte is printed: the bar is still blank over its whole
      // width and the frame's left edge still stands.
      EXPECT_EQ(RowText(6, 18, 44), std::string(44, ' ')) << c.name;
      EXPECT_EQ(CellAt(6, 1).character, kFull) << c.name;
      continue;
    }
    ClearStatusLine();
    PrintCentred(6, outcome);
    EXPECT_EQ(RowText(6, c.first, outcome.size()), outcome) << c.name;
    // The last byte is checked because a long outcome runs past the 44-column bar and must bring
    // the status colour with it.
    EXPECT_EQ(
        CellAt(6, c.first + static_cast<int>(outcome.size()) - 1).attribute,
        kStatus)
        << c.name;
    EXPECT_EQ(CellAt(6, 80).character, kFull) << c.name << ": right edge";
    if (c.first == 1) {
      // The longest outcome covers columns 1 to 78, so column 79 is the first that must keep its
      // colour.
      EXPECT_EQ(CellAt(6, 79).attribute, kShade)
          << c.name << ": column 79 keeps the frame";
    } else {
      EXPECT_EQ(CellAt(6, 1).character, kFull) << c.name << ": left edge";
    }
  }
}

// With no bytes to print the start column is 80 / 2 = 40, and the cursor stays there.
TEST_F(BannerTest, PrintCentredOfAnEmptyTextOnlyMoves) {
  PrintCentred(9, "");
  EXPECT_EQ(CurrentPosition().row, 9);
  EXPECT_EQ(CurrentPosition().column, 40);
  EXPECT_EQ(RowText(9, 1, 80), std::string(80, ' '));
}

// 78 bytes start in column 1 and leave the cursor in column 79; one byte more would have to start
// at column 0.
TEST_F(BannerTest, PrintCentredRefusesATextOf79Bytes) {
  PrintCentred(9, Text(78, 'a'));
  EXPECT_EQ(CurrentPosition().column, 79);
  ExpectRunError(5, [] { PrintCentred(10, Text(79, 'a')); });
  EXPECT_EQ(RowText(10, 1, 80), std::string(80, ' '));
}

TEST_F(BannerTest, NarrowAndFlatFrames) {
  struct Case {
    const char* name;
    float top, left, bottom, right;
    // Always four columns and three rows, so the narrow frame also shows that nothing is drawn to
    // its right, and the flat one that nothing is drawn below it.
    std::vector<std::string> rows;  // from `top`, columns `left` to `left` + 3
  } cases[] = {
      {"width 2: two full blocks a row",
       10,
       5,
       12,
       6,
       {"\xDB\xDB  ", "\xDB\xDB  ", "\xDB\xDB  "}},
      {"height 2: no middle rows",
       10,
       5,
       11,
       8,
       {"\xDB\xDF\xDF\xDB", "\xDB\xDC\xDC\xDB", "    "}},
  };
  for (const Case& c : cases) {
    // The first case draws on row 12, which the second expects blank, so each needs a fresh
    // screen.
    StartConsoleForTesting({true, true}, sink_, 1, 1);
    DrawFrame(c.top, c.left, c.bottom, c.right);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(RowText(static_cast<int>(c.top) + static_cast<int>(i),
                        static_cast<int>(c.left), 4),
                c.rows[i])
          << c.name << ": row " << c.top + static_cast<float>(i);
    }
    EXPECT_EQ(CurrentAttribute(), kShade) << c.name;
  }
}

// Left and right are both column 5: the first block is drawn before the width is refused, and row
// 11 is never reached. A right edge of 40000, above the signed 16-bit limit of 32767, fails with 6
// instead.
TEST_F(BannerTest, AFrameNarrowerThanTwoColumnsFailsAfterItsFirstBlock) {
  ExpectRunError(5, [] { DrawFrame(10, 5, 12, 5); });
  EXPECT_EQ(CellAt(10, 5).character, kFull);
  EXPECT_EQ(CellAt(11, 5).character, ' ');
  ExpectRunError(6, [] { DrawFrame(1, 1, 8, 40000); });
}

TEST_F(BannerTest, DrawingTheWholeScreenWritesAtMost4Kilobytes) {
  DrawBanner();
  ClearStatusLine();
  // A 59-byte name gives the longest outcome that PrintCentred accepts.
  PrintCentred(6, ChangedOutcome(Text(59, 'b')));
  EndScreen();
  // Ended before counting, so that whatever the end of the console writes is included. TearDown
  // then calls EndConsole a second time, which it has to tolerate.
  EndConsole();
  RecordProperty("banner_bytes", static_cast<int>(sink_.bytes().size()));
  EXPECT_LE(sink_.bytes().size(), 4096u);
}

}  // namespace
}  // namespace borderwright
