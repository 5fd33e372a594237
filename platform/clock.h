#pragma once
// The local wall clock, behind an interface so that tests can fix the time a log line shows.

#include <cstdint>

namespace platform {

// A local date and time broken into its parts (month and day count from 1).
struct TLocalDateTime {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Millisecond = 0;
};

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TLocalDateTime Now() const = 0;
};

// The machine's clock in the local time zone.
class TSystemClock final : public TClock {
 public:
  TLocalDateTime Now() const override;
};

// One shared instance of the system clock (stateless, safe from any thread).
const TClock& SystemClock();

}  // namespace platform
