#pragma once
// Enumerations that the data-access components share. Their values are fixed: forms store them and
// the engine settings take them as numbers.

#include <cstdint>

#include "engine/catalog/zdbconfig_object.h"  // TZDBCharacterSet (csAnsi, csUnicode)
#include "engine/client/zdblogfile.h"        // TZDBLogCategory (lcInformation, lcWarning, lcError)

namespace zdb {

enum TZDBSessionType : int32_t { stLocal = 0, stRemote = 1 };
enum TZDBEngineType : int32_t { etClient = 0, etServer = 1 };
enum TZDBRecordLockProtocol : int32_t { lpPessimistic = 0, lpOptimistic = 1 };

// A set of log categories: bit n stands for the category of value n.
using TZDBLogCategories = uint32_t;
inline constexpr TZDBLogCategories LogCategorySet(TZDBLogCategory Category) { return 1u << Category; }
inline constexpr TZDBLogCategories AllLogCategories = 7u;

enum TZDBYearMonthIntervalType : int32_t { ymUnknown = 0, ymYear = 1, ymMonth = 2, ymYearMonth = 3 };

enum TZDBDayTimeIntervalType : int32_t {
  dtUnknown = 0,
  dtDay,
  dtHour,
  dtMinute,
  dtSecond,
  dtMSecond,
  dtDayHour,
  dtDayMinute,
  dtDaySecond,
  dtDayMSecond,
  dtHourMinute,
  dtHourSecond,
  dtHourMSecond,
  dtMinuteSecond,
  dtMinuteMSecond,
  dtSecondMSecond,
};

// The engine's interval sub-type (qualifier bits) of each interval type; 0 for the unknown ones.
int32_t YearMonthIntervalSubType(TZDBYearMonthIntervalType Value);
int32_t DayTimeIntervalSubType(TZDBDayTimeIntervalType Value);

}  // namespace zdb
