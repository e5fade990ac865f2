#pragma once

// The syntax of a numeric field: what number the text that a numeric read
// collected stands for. A pure function of the text, so it needs no file.
//
// Decimal with an optional sign, a point and an E or D exponent, blanks
// allowed between the digits; &H hexadecimal, &O or & octal; and a type mark
// (! # % &) straight after the number. A field without a digit reads as 0.

#include <source_location>
#include <string_view>

namespace borderwright {

/// A numeric field as its syntax reads it: its value, and whether it has a
/// digit at all (one without reads as 0, which is seldom what was meant).
struct NumberField {
  float value = 0;
  bool has_digit = false;
};

/// What `field`, the text of one numeric field, stands for. On failure
/// raises what NumberValue raises.
NumberField NumberOf(std::string_view field, const std::source_location& where);

/// The single-precision value of `field`, the text of one numeric field.
/// On failure raises error::kTypeMismatch (a type mark the value does not
/// fit), error::kOverflow (beyond single precision, 1E50 as much as 1E400;
/// &H or &O beyond 32 bits).
float NumberValue(std::string_view field, const std::source_location& where);

}  // namespace borderwright
