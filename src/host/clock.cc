#include "host/clock.h"

#include <errno.h>
#include <time.h>

namespace borderwright::host {

namespace {

bool time_fixed = false;
ClockReading fixed_reading;

}  // namespace

int LocalTimeOfDay(ClockReading& reading) noexcept {
  reading = ClockReading{};
  if (time_fixed) {
    reading = fixed_reading;
    return 0;
  }
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return errno;
  struct tm local;
  // localtime_r reads the zone from TZ or /etc/localtime, as every other
  // program on the host shows the time.
  if (localtime_r(&now.tv_sec, &local) == nullptr)
    return errno != 0 ? errno : EOVERFLOW;
  reading.hours = local.tm_hour;
  reading.minutes = local.tm_min;
  reading.seconds = local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return 0;
}

void FixTimeOfDay(const ClockReading& reading) noexcept {
  fixed_reading = reading;
  time_fixed = true;
}

void UnfixTimeOfDay() noexcept { time_fixed = false; }

long long MonotonicNanoseconds() noexcept {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace borderwright::host
