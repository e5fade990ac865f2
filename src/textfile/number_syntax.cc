#include "textfile/number_syntax.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "failure/messages.h"
#include "failure/run_error.h"

namespace borderwright {

namespace {

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsInnerBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// A type mark straight after a whole number: % wants the 16-bit range, &
// the 32-bit range; ! and # change nothing.
void CheckTypeMark(char mark, bool whole, double value,
                   const std::source_location& where) {
  if (mark == '%' && !(whole && value >= -32768.0 && value <= 32767.0)) {
    Raise(error::kTypeMismatch, where);
  }
  if (mark == '&' &&
      !(whole && value >= -2147483648.0 && value <= 2147483647.0)) {
    Raise(error::kTypeMismatch, where);
  }
}

// &H hexadecimal, &O or & octal: whole numbers, with no blanks inside. A
// value that fits in 16 bits is a signed 16-bit number.
NumberField RadixValue(std::string_view text, std::size_t at,
                       const std::source_location& where) {
  int base = 8;
  if (at < text.size() && (text[at] == 'H' || text[at] == 'h')) {
    base = 16;
    ++at;
  } else if (at < text.size() && (text[at] == 'O' || text[at] == 'o')) {
    ++at;
  }
  std::uint64_t value = 0;
  int digit;
  const std::size_t first_digit = at;
  while (at < text.size() && (digit = HexDigit(text[at], base)) >= 0) {
    value = value * static_cast<std::uint64_t>(base) +
            static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) Raise(error::kOverflow, where);
    ++at;
  }
  double number = value <= 0xFFFFu
                      ? static_cast<double>(static_cast<std::int16_t>(value))
                      : static_cast<double>(static_cast<std::int32_t>(value));
  if (at < text.size()) CheckTypeMark(text[at], true, number, where);
  return {.value = static_cast<float>(number), .has_digit = at > first_digit};
}

// The number `number` spells, in single precision (an infinite count would
// make a counted loop run on, so beyond it is an overflow), with the value as
// written in `value`. Raises error::kOverflow beyond single precision.
float SingleValue(const std::string& number, double& value,
                  const std::source_location& where) {
  // Rounded once, from the digits straight to single precision: through
  // double precision first, a value just below the midpoint of two singles
  // could round up twice, and a count would copy one line too many.
  float single = 0;
  // from_chars takes a minus sign but no plus sign.
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  const auto result =
      std::from_chars(first, number.data() + number.size(), single).ec;
  // The type mark is judged on the value as written, as it always has been.
  // The program never sets a locale, so the decimal point is a point.
  value = std::strtod(number.c_str(), nullptr);
  if (result == std::errc::result_out_of_range) {
    // Beyond single precision (an infinite count would make the framing
    // loop on) is an overflow; below its smallest number, a zero.
    if (!(std::fabs(value) < 1.0)) Raise(error::kOverflow, where);
    single = std::signbit(value) ? -0.0f : 0.0f;
  }
  return single;
}

}  // namespace

float NumberValue(std::string_view text, const std::source_location& where) {
  return NumberOf(text, where).value;
}

NumberField NumberOf(std::string_view text, const std::source_location& where) {
  std::size_t at = 0;
  while (at < text.size() && IsLeadingBlank(text[at])) ++at;
  if (at < text.size() && text[at] == '&')
    return RadixValue(text, at + 1, where);

  auto skip_blanks = [&] {
    while (at < text.size() && IsInnerBlank(text[at])) ++at;
  };
  auto next_is = [&](auto predicate) {
    return at < text.size() && predicate(text[at]);
  };
  std::string number;
  if (next_is([](char c) { return c == '+' || c == '-'; })) {
    number += text[at++];
    skip_blanks();
  }
  int digits = 0;
  bool whole = true;
  while (next_is(IsDigit)) {
    number += text[at++];
    ++digits;
    skip_blanks();
  }
  if (next_is([](char c) { return c == '.'; })) {
    whole = false;
    number += text[at++];
    skip_blanks();
    while (next_is(IsDigit)) {
      number += text[at++];
      ++digits;
      skip_blanks();
    }
  }
  if (digits == 0) return {};
  if (next_is([](char c) {
        return c == 'E' || c == 'e' || c == 'D' || c == 'd';
      })) {
    whole = false;
    ++at;
    skip_blanks();
    std::string exponent = "e";
    if (next_is([](char c) { return c == '+' || c == '-'; })) {
      exponent += text[at++];
      skip_blanks();
    }
    bool exponent_digits = false;
    while (next_is(IsDigit)) {
      exponent += text[at++];
      exponent_digits = true;
      skip_blanks();
    }
    if (exponent_digits) number += exponent;
  }
  double value = 0;
  const float single = SingleValue(number, value, where);
  if (at < text.size()) CheckTypeMark(text[at], whole, value, where);
  return {.value = single, .has_digit = true};
}

}  // namespace borderwright
