#pragma once

// The random border: a 24-bit linear congruential generator seeded from the
// time of day on every run, and the choice of a border name from the border
// list random.lst.

#include <cstdint>
#include <source_location>

#include "failure/text.h"

namespace borderwright {

/// The time of day as hours, minutes, seconds and hundredths.
struct ClockReading {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

/// Seconds since midnight, rounded to single precision.
float TimeOfDay(const ClockReading& reading);
/// The same for the host's local time of day now.
float TimeOfDay();

/// Seeds the generator from a time of day (seconds since midnight).
void SeedFromTimeOfDay(float time_of_day);
/// Seeds the generator from the host's local time of day now.
void SeedFromTimeOfDay();

/// Advances the generator one step; returns r with 0 <= r < 1.
float NextFraction();

/// The generator's state (24 bits), for inspection.
std::uint32_t GeneratorState();
/// Puts the generator back to its state at program start (hexadecimal 050000).
void ResetGenerator();

/// Replaces `border_name` by an entry of random.lst chosen with
/// NextFraction; leaves random.lst open on channel 25. On failure raises 53
/// (no random.lst), 62 (an empty list, or blanks after its last line end),
/// or the error of the failing file operation.
void ChooseRandomBorder(Text& border_name);

/// Whether `border_name` is one of the five random keywords.
bool IsRandomKeyword(const Text& border_name);

}  // namespace borderwright
