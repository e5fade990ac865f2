#pragma once

// The host's clocks: the local time of day, which seeds the random border
// choice, and a steady clock for waits.

namespace borderwright::host {

/// A local time of day as the system's clock gives it.
struct ClockReading {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 59 (60 in a leap second)
  int hundredths = 0;  // 0 to 99
};

/// Reads the local time of day into `reading`. Returns 0, or the errno of
/// the failing clock call, in which case `reading` is midnight.
int LocalTimeOfDay(ClockReading& reading) noexcept;

/// A clock for waits with a deadline: it never jumps with the time of day.
/// In nanoseconds, so that a wait is never cut short by rounding.
long long MonotonicNanoseconds() noexcept;

}  // namespace borderwright::host
