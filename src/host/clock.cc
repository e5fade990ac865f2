#include "host/clock.h"

#include <errno.h>
#include <time.h>

namespace borderwright::host {

int LocalTimeOfDay(ClockReading& reading) noexcept {
  reading = ClockReading{};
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

long long MonotonicNanoseconds() noexcept {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace borderwright::host
