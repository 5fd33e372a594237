/*
 * Reads the real-time clock once and splits that instant into local parts, so the seconds and
 * milliseconds of one result belong together.
 */
#include "platform/clock.h"

#include <ctime>
#include <sys/time.h>

namespace platform {

TLocalDateTime TSystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  TLocalDateTime now;
  now.Year = local.tm_year + 1900;
  now.Month = local.tm_mon + 1;
  now.Day = local.tm_mday;
  now.Hour = local.tm_hour;
  now.Minute = local.tm_min;
  now.Second = local.tm_sec;
  // Cut, not rounded: 999999999 ns gives 999, never 1000.
  now.Millisecond = static_cast<int32_t>(ts.tv_nsec / 1000000);
  return now;
}

const TClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}

}  // namespace platform
