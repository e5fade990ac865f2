// Covers: src/textfile/number_syntax.cc

// The value of a numeric field's text, without files: the reads that
// collect the text are tested with the field reader.

#include "textfile/number_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <source_location>

#include "failure/run_error.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;

TEST(NumberSyntaxTest, ValuesAndRefusals) {
  struct NumberCase {
    const char* text;
    double value;  // NAN: the run-time error below
    int error = 0;
  };
  const NumberCase cases[] = {
      {"3.7", 3.7f},
      {"-2", -2},
      {"1E2", 100},
      {"1d2", 100},
      {"2.5e-1", 0.25},
      {"+7", 7},
      {".5", 0.5},
      {"5.", 5},
      {"1\t2", 12},  // blanks inside a number are passed over
      {"-\t3\n.\t5", -3.5},
      {"1e", 1},
      {"abc", 0},
      {"-", 0},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&hff", 255},
      {"&O17", 15},
      {"&17", 15},
      {"&H 1", 0},  // no blanks inside &H
      {"&HFFFFFFFF", -1},
      {"&H100000000", NAN, 6},
      {"12%", 12},
      {"-32768%", -32768},
      {"32768%", NAN, 13},
      {"1.5%", NAN, 13},
      {"1E2%", NAN, 13},
      {"40000&", 40000},
      {"3000000000&", NAN, 13},
      {"&H10000%", NAN, 13},
      {"1.5#", 1.5},
      {"7!", 7},
      {"1E50", NAN, 6},  // beyond single precision
      {"-1E50", NAN, 6},
      {"1E400", NAN, 6},  // beyond double precision
      {"1E-50", 0},
      {"0E99999", 0},
      {"16777217", 16777216},
      {"-1E-50", -0.0},
      // Just below the midpoint between 3 and the single below it: rounded
      // through double precision it would land on the midpoint and go up
      // to 3, and a top count would copy three lines instead of two.
      {"2.9999998807907104", 2.99999976158142089844},
      // Just above half the smallest single: one rounding gives that
      // single, two roundings gave 0.
      {"7.006492321624086e-46", 1.40129846432481707092e-45},
  };
  for (const NumberCase& row : cases) {
    const std::source_location where = std::source_location::current();
    if (row.error != 0) {
      ExpectRunError(
          row.error, [&] { NumberValue(row.text, where); }, row.text);
      continue;
    }
    try {
      const float value = NumberValue(row.text, where);
      EXPECT_EQ(value, static_cast<float>(row.value)) << row.text;
      EXPECT_EQ(std::signbit(value), std::signbit(row.value))
          << row.text << ": sign";
    } catch (const RunError& error) {
      ADD_FAILURE() << row.text << ": run-time error " << error.number();
    }
  }
}

}  // namespace
}  // namespace borderwright
