#pragma once

// The random border: a 24-bit linear congruential generator seeded from the
// time of day on every run, and the choice of a border name from the border
// list random.lst when the configuration asks for a random border.
//
// The generator's state lives for one run; it starts at hexadecimal 050000,
// is seeded once at the start of the run and advanced at most once, by the
// choice.

#include <cstdint>

#include "failure/text.h"
#include "host/clock.h"

namespace borderwright {

/// The time of day as hours, minutes, seconds and hundredths.
using ClockReading = host::ClockReading;

/// Seconds since midnight, rounded to single precision: 12:00:00.00 gives
/// 43,200, 23:59:59.99 gives 86,399.9921875.
float TimeOfDay(const ClockReading& reading);
/// The same for the host's local time of day now.
float TimeOfDay();

/// Seeds the generator from a time of day (seconds since midnight): the top
/// 16 bits of its double-precision pattern, exclusive-or the next 16, become
/// bits 8 to 23 of the state; bits 0 to 7 stay.
void SeedFromTimeOfDay(float time_of_day);
/// The same for the host's local time of day now.
void SeedFromTimeOfDay();

/// Advances the generator one step; returns r with 0 <= r < 1 (24 bits).
float NextFraction();

/// The generator's state (24 bits), for inspection.
std::uint32_t GeneratorState();
/// Puts the generator back to its state at program start (hexadecimal 050000).
void ResetGenerator();

/// Whether `border_name` is exactly one of the five random keywords "R",
/// "r", "Random", "random", "RANDOM".
bool IsRandomKeyword(const Text& border_name);

/// Replaces `border_name` by an entry of random.lst chosen with
/// NextFraction; leaves random.lst open on channel 25. On failure raises 53
/// (no random.lst), 62 (an empty list, or blanks after its last line end),
/// or the error of the failing file operation, each at the address of its
/// own step of the choice.
void ChooseRandomBorder(Text& border_name);

}  // namespace borderwright
