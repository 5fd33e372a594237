#pragma once
// The SQL text form of every engine value type, both ways, and the number texts of the host forms.
//
// The SQL forms never depend on the process locale: their decimal separator is always '.', and no
// routine here goes through printf, strtod or iostreams. The host forms (FloatToText, CurrToText,
// FormatByteSize, TextToDouble, TextToCurr) use the host's decimal separator instead.
//
// Value representations: Date a day number (0001-01-01 is day 1), Time milliseconds of the day,
// Timestamp day x 86400000 + time, year-month interval a count of months, day-time interval
// 64-bit milliseconds, Currency the value x 10000.
//
// The TryTextTo conversions never raise; when they return false their output is not to be used (the
// whole-number, date, time, timestamp and interval conversions set it to 0). TextToInt, TextToInt64,
// TextToDouble and TextToCurr raise EZDBRuntimeError on malformed text.

#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// ---- Whole numbers ---------------------------------------------------------------------------------

String IntToText(int32_t value);
String Int64ToText(int64_t value);
// Two / eight upper-case hexadecimal digits.
String ByteToHex(uint8_t value);
String IntToHex8(int32_t value);

// Leading blanks, a sign, and the hexadecimal prefixes '$' and '0x' are accepted; hexadecimal values
// wrap to the width of the result ($FFFFFFFF is -1).
int32_t TextToInt(StringView text);
int64_t TextToInt64(StringView text);

// An optional '-' and one or more ASCII digits, nothing else, within the signed 64-bit range.
bool TryTextToLargeInt(StringView text, int64_t& value);
// TryTextToLargeInt limited to 32 bits, and to values of 0 or more unless allowNegative ("-0" passes).
bool IsIntegerText(StringView text, bool allowNegative);
bool IsLargeIntText(StringView text);

// ---- Floating-point and Decimal --------------------------------------------------------------------

// The host's general format with 15 significant digits and the host's decimal separator:
// fixed notation for decimal exponents -3..15 (0.0001, 123.456, 1E15 is the first scientific one),
// otherwise d.dddE-x; NAN, INF, -INF; negative zero gives 0.
String FloatToText(double value);
// FloatToText with '.' as the separator, whatever the host uses.
String FloatToSQLText(double value);

// Only an optional leading '-', digits, one '.', one exponent letter and one sign after it pass;
// then the number must be complete ("1E" and "-" fail). NAN and INF are not accepted.
bool TryTextToFloat(StringView text, double& value);
bool IsFloatText(StringView text);

// Fixed notation with the host separator, at most 4 decimals, trailing zeros and a bare separator
// dropped: 12.5, 12, -0.0001.
String CurrToText(Currency value);
// CurrToText with '.'; a Scale other than 0 pads the decimals to Scale places (12.5 -> 12.50) but never
// cuts them (12.345 with Scale 2 stays 12.345).
String CurrToSQLText(int32_t scale, Currency value);
// An optional '-', digits and one '.'; more than four decimals are rounded to four.
bool TryTextToCurr(StringView text, Currency& value);

// The host's conversions with the host's decimal separator: leading and trailing blanks, a sign, digits
// with one separator and an exponent. Out-of-range values are errors.
double TextToDouble(StringView text);
Currency TextToCurr(StringView text);

// The host forms with an explicit decimal separator instead of the host's (the user formats' decimal
// character). The readers give false where TextToDouble and TextToCurr raise.
String FloatToTextWithSeparator(double value, Char separator);
String CurrToTextWithSeparator(Currency value, Char separator);
bool TryHostTextToDouble(StringView text, Char separator, double& value);
bool TryHostTextToCurr(StringView text, Char separator, Currency& value);

// Byte counts for plan and statistics text: 512B, 1.5KB, 976.56KB, 1MB, 1TB (two decimals at most,
// rounded half away from zero, host decimal separator).
String FormatByteSize(int64_t value);

// ---- Byte strings, Booleans and character codes ----------------------------------------------------

// Two upper-case hexadecimal digits per byte, no prefix.
String BytesToHex(const TZDBBytes& value);
// Even length and hexadecimal digits only; empty text gives no bytes.
bool TryHexToBytes(StringView text, TZDBBytes& value);

String BooleanToText(bool value);
// "TRUE" or "FALSE", case-insensitive, trailing blanks ignored.
bool TryTextToBoolean(StringView text, bool& value);

// An optional '#' and a whole number 0..65535 (the SQL form #13 of a single character).
bool IsCharCodeText(StringView text);
// The text must start with '#'; the value is the low 16 bits of the number.
bool TryTextToCharCode(StringView text, Char& value);

// ---- Dates, times and timestamps -------------------------------------------------------------------

// yyyy-mm-dd (0987-01-05); a day number of 0 or less gives 0000-00-00.
String DateToText(int32_t value);
// y-m-d with optional leading zeros; year 1..9999 and a real day of the month.
bool TryTextToDate(StringView text, int32_t& value);
bool IsDateText(StringView text);

// hh:mm, with :ss when seconds or milliseconds are set and .zzz when milliseconds are; the 12-hour
// form ends in " AM" or " PM".
String TimeToText(int32_t value, bool use24Hour);
// h:m[:s[.z]] [AM|PM]; the millisecond part is a count, not a fraction.
bool TryTextToTime(StringView text, int32_t& value);
bool IsTimeText(StringView text);

String TimestampToText(bool use24Hour, int64_t value);
// A date, then optionally a blank and a time (a date alone is midnight).
bool TryTextToTimestamp(StringView text, int64_t& value);
bool IsTimestampText(StringView text);

// ---- Intervals -------------------------------------------------------------------------------------
//
// The leading field carries the sign. When a negative interval's leading field is 0, the text still
// starts with '-' (minus five months as YEAR TO MONTH is -0-05, minus thirty minutes as HOUR TO MINUTE
// is -0:30), and such a text reads back as the negative value.

// MONTH: months; YEAR: whole years; YEAR TO MONTH: years-mm. Other sub-types give empty text.
String YearMonthIntervalToText(int32_t value, int32_t subType);
bool TryTextToYearMonthInterval(StringView text, int32_t subType, int32_t& value);
bool IsYearMonthIntervalText(StringView text, int32_t subType);

// days hours:mm:ss.mmm cut to the qualifier's fields (HOUR TO MINUTE 1:30, DAY TO MINUTE 1 2:03).
String DayTimeIntervalToText(int32_t subType, int64_t value);
// Further fields are not limited to their ranges (1:75 as HOUR TO MINUTE is 135 minutes); each part
// is limited to 32 bits.
bool TryTextToDayTimeInterval(StringView text, int32_t subType, int64_t& value);
bool IsDayTimeIntervalText(StringView text, int32_t subType);

}  // namespace zdb
