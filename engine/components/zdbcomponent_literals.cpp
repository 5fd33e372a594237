/*
 * Converts between application values and SQL literal text through thin wrappers over the engine's
 * text routines. The date and time writers turn a TDateTime into the engine's own number first and
 * then format that; their readers parse into such a number and convert it back. The readers share
 * one failure rule: when the parser returns false they raise EConvertError, so a half-read value
 * is not returned. The interval pairs first map the component enumeration to an engine sub-type
 * and stop early when there is none. No state is kept between calls.
 */
#include "engine/components/zdbcomponent_literals.h"

#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// Gives 0 for every value outside the three cases; both year-month functions test for that 0
// before they call the engine.
int32_t YearMonthIntervalSubType(TZDBYearMonthIntervalType Value) {
  switch (Value) {
    case ymYear: return IntervalYear;
    case ymMonth: return IntervalMonth;
    case ymYearMonth: return IntervalYearToMonth;
    default: return 0;
  }
}

// Each single field has its own bit (day 128, hour 64, minute 32, second 16, millisecond 8), and a
// range is the sum of all fields from its first to its last. dtDayMinute is 128 + 64 + 32 = 224. A
// new range must include the fields in between, and 0 stays reserved for "no sub-type".
int32_t DayTimeIntervalSubType(TZDBDayTimeIntervalType Value) {
  switch (Value) {
    case dtDay: return 128;
    case dtHour: return 64;
    case dtMinute: return 32;
    case dtSecond: return 16;
    case dtMSecond: return 8;
    case dtDayHour: return 192;
    case dtDayMinute: return 224;
    case dtDaySecond: return 240;
    case dtDayMSecond: return 248;
    case dtHourMinute: return 96;
    case dtHourSecond: return 112;
    case dtHourMSecond: return 120;
    case dtMinuteSecond: return 48;
    case dtMinuteMSecond: return 56;
    case dtSecondMSecond: return 24;
    default: return 0;
  }
}

String QuotedSQLStr(StringView Value) { return QuoteSQLString(Value); }

String DateToSQLStr(TDateTime Value) { return DateToText(DateTimeToEngineDate(Value)); }

String TimeToSQLStr(TDateTime Value, bool MilitaryTime) {
  return TimeToText(DateTimeToEngineTime(Value), MilitaryTime);
}

String DateTimeToSQLStr(TDateTime Value, bool MilitaryTime) {
  // The hour-form flag goes before the value here, the reverse of the order TimeToText takes.
  return TimestampToText(MilitaryTime, DateTimeToEngineTimestamp(Value));
}

TDateTime SQLStrToDate(StringView Value) {
  int32_t date = 0;
  if (!TryTextToDate(Value, date)) throw EConvertError(u"Invalid SQL-formatted date string");
  return EngineDateToDateTime(date);
}

TDateTime SQLStrToTime(StringView Value) {
  int32_t time = 0;
  if (!TryTextToTime(Value, time)) throw EConvertError(u"Invalid SQL-formatted time string");
  return EngineTimeToDateTime(time);
}

TDateTime SQLStrToDateTime(StringView Value) {
  int64_t timestamp = 0;
  if (!TryTextToTimestamp(Value, timestamp)) throw EConvertError(u"Invalid SQL date/time values");
  return EngineTimestampToDateTime(timestamp);
}

String YearMonthIntervalToSQLStr(int32_t Value, TZDBYearMonthIntervalType YearMonthIntervalType) {
  const int32_t subType = YearMonthIntervalSubType(YearMonthIntervalType);
  if (subType == 0) return String();
  return YearMonthIntervalToText(Value, subType);
}

int32_t SQLStrToYearMonthInterval(StringView Value, TZDBYearMonthIntervalType YearMonthIntervalType) {
  const int32_t subType = YearMonthIntervalSubType(YearMonthIntervalType);
  if (subType == 0) return 0;
  int32_t result = 0;
  if (!TryTextToYearMonthInterval(Value, subType, result))
    throw EConvertError(u"Invalid SQL-formatted year-month interval string");
  return result;
}

String DayTimeIntervalToSQLStr(int64_t Value, TZDBDayTimeIntervalType DayTimeIntervalType) {
  const int32_t subType = DayTimeIntervalSubType(DayTimeIntervalType);
  if (subType == 0) return String();
  // The sub-type goes first, while YearMonthIntervalToText takes the value first. Both are
  // integers, so swapped arguments would still compile.
  return DayTimeIntervalToText(subType, Value);
}

int64_t SQLStrToDayTimeInterval(StringView Value, TZDBDayTimeIntervalType DayTimeIntervalType) {
  const int32_t subType = DayTimeIntervalSubType(DayTimeIntervalType);
  if (subType == 0) return 0;
  int64_t result = 0;
  // The sub-type is what tells the parser which fields to expect, so text should be read with the
  // interval type it was written with.
  if (!TryTextToDayTimeInterval(Value, subType, result))
    throw EConvertError(u"Invalid SQL-formatted day-time interval string");
  return result;
}

String BooleanToSQLStr(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

bool SQLStrToBoolean(StringView Value) {
  bool result = false;
  if (!TryTextToBoolean(Value, result)) throw EConvertError(u"Invalid SQL-formatted boolean string");
  return result;
}

String FloatToSQLStr(double Value) { return FloatToSQLText(Value); }

double SQLStrToFloat(StringView Value) {
  double result = 0;
  if (!TryTextToFloat(Value, result)) throw EConvertError(u"Invalid SQL-formatted float string");
  return result;
}

// A negative Scale is raised to 0 before the call: -2 is passed as 0, while 2 is passed as 2.
String CurrToSQLStr(Currency Value, int32_t Scale) { return CurrToSQLText(Scale > 0 ? Scale : 0, Value); }

Currency SQLStrToCurr(StringView Value) {
  Currency result;
  if (!TryTextToCurr(Value, result)) throw EConvertError(u"Invalid SQL-formatted currency string");
  return result;
}

String BinaryToSQLStr(const TZDBBytes& Value) { return BytesToHex(Value); }

TZDBBytes SQLStrToBinary(StringView Value) {
  TZDBBytes result;
  if (!TryHexToBytes(Value, result)) throw EConvertError(u"Invalid SQL-formatted binary string");
  return result;
}

}  // namespace zdb
