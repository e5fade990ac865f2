#pragma once

// The random border: a 24-bit linear congruential generator seeded from the
// time of day, and the choice of a border name from the border list
// random.lst when the configuration asks for a random border.

#include <cstdint>

#include "failure/text.h"
#include "host/clock.h"
#include "run/run_record.h"
#include "textfile/channel_table.h"

namespace borderwright {

/// The time of day as hours, minutes, seconds and hundredths.
using ClockReading = host::ClockReading;

/// Seconds since midnight, rounded to single precision: 12:00:00.00 gives
/// 43,200, 23:59:59.99 gives 86,399.9921875.
float TimeOfDay(const ClockReading& reading);

/// The local time of day now, as TimeOfDay gives it; midnight when the
/// clock cannot be read.
float LocalTimeOfDay();

/// The generator of one run: it starts at hexadecimal 050000, is seeded once,
/// for the choice, and advanced at most once, by it.
class RandomGenerator {
 public:
  /// Seeds from a time of day (seconds since midnight): the top 16 bits of
  /// its double-precision pattern, exclusive-or the next 16, become bits 8
  /// to 23 of the state; bits 0 to 7 stay.
  void Seed(float time_of_day);

  /// Advances one step; returns r with 0 <= r < 1 (24 bits).
  float NextFraction();

  // For tests only.

  /// The state, 24 bits.
  std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_ = 0x050000;
};

/// Whether `border_name` is exactly one of the five random keywords "R",
/// "r", "Random", "random", "RANDOM".
bool IsRandomKeyword(const Text& border_name);

/// Replaces `border_name` by an entry of random.lst chosen with one
/// NextFraction of `generator`, random.lst opened with `list_rules` and
/// recorded in `record`; leaves it open on channel 25. On failure raises
/// error::kFileNotFound (no random.lst), error::kInputPastEndOfFile (an empty
/// list, or blanks after its last line end), or the error of the failing
/// file operation, each at the address of its own step of the choice.
void ChooseRandomBorder(Text& border_name, RandomGenerator& generator,
                        const FileRules& list_rules, RunRecord& record);

}  // namespace borderwright
