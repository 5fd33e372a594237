#pragma once
// SQL literal text for applications that build SQL: the engine's own forms, which never depend on the
// locale (dates as YYYY-MM-DD, '.' as the decimal separator, TRUE and FALSE, hex digits for byte
// strings, apostrophes doubled inside strings). One writer and one reader per type; a reader raises
// EConvertError when the text is not valid. The engine component offers the same pairs as methods.

#include <cstdint>

#include "engine/components/zdbcomponent_types.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

// An apostrophe, the text with apostrophes doubled, an apostrophe; a control character other than CR
// and LF stands outside the quotes as +#<code>+.
String QuotedSQLStr(StringView Value);

String DateToSQLStr(TDateTime Value);
// 24-hour form with MilitaryTime, else the 12-hour form with AM or PM.
String TimeToSQLStr(TDateTime Value, bool MilitaryTime);
String DateTimeToSQLStr(TDateTime Value, bool MilitaryTime);
TDateTime SQLStrToDate(StringView Value);
// The time lands on 1899-12-30.
TDateTime SQLStrToTime(StringView Value);
TDateTime SQLStrToDateTime(StringView Value);

// ymUnknown / dtUnknown write the empty string and read 0 without looking at the text.
String YearMonthIntervalToSQLStr(int32_t Value, TZDBYearMonthIntervalType YearMonthIntervalType);
int32_t SQLStrToYearMonthInterval(StringView Value, TZDBYearMonthIntervalType YearMonthIntervalType);
String DayTimeIntervalToSQLStr(int64_t Value, TZDBDayTimeIntervalType DayTimeIntervalType);
int64_t SQLStrToDayTimeInterval(StringView Value, TZDBDayTimeIntervalType DayTimeIntervalType);

String BooleanToSQLStr(bool Value);
bool SQLStrToBoolean(StringView Value);
String FloatToSQLStr(double Value);
double SQLStrToFloat(StringView Value);
// Padded with zeros to Scale decimals when Scale > 0 (1.5 with Scale 2 is 1.50).
String CurrToSQLStr(Currency Value, int32_t Scale);
Currency SQLStrToCurr(StringView Value);
// Two upper-case hex digits per byte, no prefix.
String BinaryToSQLStr(const TZDBBytes& Value);
TZDBBytes SQLStrToBinary(StringView Value);

}  // namespace zdb
