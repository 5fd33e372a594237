#pragma once
// Checked number conversions shared by the value accessors: each reports whether the result is exact
// enough to store instead of wrapping or invoking undefined behaviour.

#include <cmath>
#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb::detail {

// 2^63 as a double: the first whole number above the 64-bit range.
inline constexpr double kTwoPow63 = 9223372036854775808.0;

// Truncation toward zero; false for NaN, infinities and numbers outside the 64-bit range.
inline bool TruncToInt64(double value, int64_t& result) {
  const double t = std::trunc(value);
  if (!(t >= -kTwoPow63 && t < kTwoPow63)) return false;
  result = static_cast<int64_t>(t);
  return true;
}

// A whole number as a Currency's scaled integer (x 10000).
inline bool ScaleToCurrency(int64_t value, int64_t& result) {
  return !__builtin_mul_overflow(value, Currency::Scale, &result);
}

// value x 10000 rounded to the nearest integer, ties to even (the rounding mode, which the engine never
// changes), in extended precision.
inline bool DoubleToCurrencyRaw(double value, int64_t& result) {
  const long double scaled = std::rint(static_cast<long double>(value) * Currency::Scale);
  if (!(scaled >= -static_cast<long double>(kTwoPow63) && scaled < static_cast<long double>(kTwoPow63))) return false;
  result = static_cast<int64_t>(scaled);
  return true;
}

// The count of the one field of a single-field interval in the interval's own unit (months or
// milliseconds); 0 for an interval of several fields or an invalid qualifier.
inline int64_t SingleFieldUnit(int32_t dataType, int32_t subType) {
  if (dataType == DataTypeYearMonthInterval) {
    if (subType == IntervalMonth) return 1;
    if (subType == IntervalYear) return 12;
    return 0;
  }
  if (dataType == DataTypeDayTimeInterval) {
    switch (subType) {
      case IntervalMSecond:
        return 1;
      case IntervalSecond:
        return MSecsPerSecond;
      case IntervalMinute:
        return MSecsPerMinute;
      case IntervalHour:
        return MSecsPerHour;
      case IntervalDay:
        return MSecsPerDay;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace zdb::detail
