#include "console/banner.h"

#include <cmath>
#include <new>

#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"

namespace borderwright {

namespace {

constexpr char kFullBlock = '\xDB';
constexpr char kLowerHalfBlock = '\xDC';
constexpr char kUpperHalfBlock = '\xDF';

// A run of `count` copies of `character`; a count below 0 is refused like
// any other argument out of range.
Text Repeated(float count, char character,
              std::source_location where = std::source_location::current()) {
  int repeat = ToConsoleInteger(count, where);
  if (repeat < 0) Raise(error::kIllegalFunctionCall, where);
  return Text(static_cast<std::size_t>(repeat), character);
}

}  // namespace

const std::string_view kTitleLine = "\xFE Borderwright \xFE";
const std::string_view kFirstCreditLine =
    "Frames a changed auto.msg in the border file that TOLP.CFG names";
const std::string_view kSecondCreditLine =
    "Settings: TOLP.CFG in this directory; random borders: random.lst";
const std::string_view kEmptyStatusLine =
    "                                            ";
const std::string_view kUnchangedOutcome = "VoriZuvided has NOT Changed.";

Text ChangedOutcome(const Text& border_name, std::source_location where) {
  constexpr std::string_view kStart = "Using ";
  constexpr std::string_view kEnd = " border file.";
  CheckTextLength(kStart.size() + border_name.size() + kEnd.size(), where);
  return OrOutOfMemory(error::kOutOfStringSpace, where, [&] {
    Text outcome;
    outcome.reserve(kStart.size() + border_name.size() + kEnd.size());
    outcome.append(kStart).append(border_name).append(kEnd);
    return outcome;
  });
}

// A frame narrower than 2 columns fails after its first block.
void DrawFrame(float top, float left, float bottom, float right) {
  float interior = (right - left + 1) - 2;
  int left_column = ToConsoleInteger(left);
  const Text full_block(1, kFullBlock);

  Locate(ToConsoleInteger(top), left_column);
  SetColor(15, 7);
  PrintText(full_block, false);
  PrintText(Repeated(interior, kUpperHalfBlock), false);
  SetColor(8, 7);
  PrintText(full_block, false);

  for (float row = top + 1; row <= bottom - 1; row += 1) {
    Locate(ToConsoleInteger(row), left_column);
    SetColor(15, 7);
    PrintText(full_block, false);
    SetColor(8, 7);
    PrintText(Repeated(interior, ' '), false);
    PrintText(full_block, false);
  }

  Locate(ToConsoleInteger(bottom), left_column);
  SetColor(15, 7);
  PrintText(full_block, false);
  SetColor(8, 7);
  PrintText(Repeated(interior, kLowerHalfBlock), false);
  PrintText(full_block, false);
}

// From column floor((80 - length) / 2): a text of 79 bytes or more has no
// column to start from.
void PrintCentred(float row, const Text& text) {
  // In single precision, as the layout has always been worked out; exact
  // for every length a text can have.
  float column = std::floor((80.0f - static_cast<float>(text.size())) / 2.0f);
  Locate(ToConsoleInteger(row), ToConsoleInteger(column));
  PrintText(text, false);
}

void DrawBanner() {
  DrawFrame(1, 1, 8, 80);
  SetColor(8, 7);
  PrintCentred(2, Text(kTitleLine));
  PrintCentred(3, Text(kFirstCreditLine));
  PrintCentred(4, Text(kSecondCreditLine));
  SetColor(15, 1);
  PrintCentred(6, Text(kEmptyStatusLine));
}

// The 44 blanks again, in the colours in which the outcome is then printed
// with PrintCentred on row 6.
void ClearStatusLine() {
  SetColor(15, 1);
  PrintCentred(6, Text(kEmptyStatusLine));
}

void EndScreen() {
  SetColor(7, 0);
  Locate(18, 1);
}

}  // namespace borderwright
