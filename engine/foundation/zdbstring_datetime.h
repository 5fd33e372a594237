#pragma once
// User formats of values: date and time format strings, a chosen decimal character and chosen Boolean
// words. Table import and export and the SQL formatting function work with these instead of the SQL text
// forms; they parse a format string once and reuse the record for every value.
//
// A date format is made of runs of the letters d, m and y (either case) and any other characters as
// delimiters; a time format of runs of h, m, s, z (milliseconds) and n (the AM/PM marker). A run is one
// and the same character repeated: a change of character, even only of its case, starts a new component.
//
// Only the format parsers raise (error 1400, "Error in the format string %s (%s)"); the value readers give
// false and leave the value 0. Nothing here depends on the process locale.

#include <array>
#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

struct TZDBDateFormat {
  // The three components in order of appearance, upper-cased (YYYY, MM, D).
  std::array<String, 3> Components;
  // The format with every component replaced by '%' and its letter (%Y-%M-%D).
  String FormatString;
  // Whether the format holds any character that is not a date letter. Without delimiters a component
  // reads at most as many digits as it has letters.
  bool ContainsDelimiters = false;
};

struct TZDBTimeFormat {
  // Up to five components (HH, H, MM, M, SS, S, ZZZ, Z, N) in order; the unused ones are empty.
  std::array<String, 5> Components;
  // Placeholders %H, %M, %S, %Z, %N.
  String FormatString;
  String AM;
  String PM;
  bool ContainsDelimiters = false;
};

// Raise EZDBException 1400 for a format that cannot be used; a three-letter year is refused too, since no
// date could be written or read with it.
void ParseDateFormat(StringView formatText, TZDBDateFormat& format);
void ParseTimeFormat(StringView formatText, StringView amText, StringView pmText, TZDBTimeFormat& format);

// YYYY the year, YY its last two digits, MM/DD padded to 2, M/D unpadded (2016-12-05 as dd.mm.yy is
// 05.12.16).
String FormatDateValue(int32_t value, const TZDBDateFormat& format);
// HH, MM, SS padded to 2, ZZZ to 3, the single letters unpadded; N gives the AM or PM text and puts the
// hour on the 12-hour clock.
String FormatTimeValue(int32_t value, const TZDBTimeFormat& format);
// The date, a blank, the time.
String FormatTimestampValue(const TZDBDateFormat& dateFormat, const TZDBTimeFormat& timeFormat, int64_t value);

// Text left over after the format is used up is ignored. A two-digit year falls in the hundred years that
// start 50 years before the current year.
bool ParseDateValue(StringView text, const TZDBDateFormat& format, int32_t& value);
// The AM/PM marker is applied once every component has been read, wherever it stands in the format.
bool ParseTimeValue(StringView text, const TZDBTimeFormat& format, int32_t& value);
// The date before the first blank, the time after it.
bool ParseTimestampValue(StringView text, const TZDBDateFormat& dateFormat, const TZDBTimeFormat& timeFormat,
                         int64_t& value);

// The general float format (15 significant digits) with decimalChar as the separator; NAN, INF, -INF.
String FormatFloatValue(Char decimalChar, double value);
// Blanks and line breaks around are ignored; NAN, INF, +INF and -INF in any case are accepted; only
// decimalChar separates the decimals.
bool ParseFloatValue(StringView text, Char decimalChar, double& value);
// At most four decimals, trailing zeros dropped.
String FormatCurrencyValue(Char decimalChar, Currency value);
bool ParseCurrencyValue(StringView text, Char decimalChar, Currency& value);

String FormatBooleanValue(bool value, StringView trueText, StringView falseText);
// Compares with trueText, then falseText, ignoring case and trailing blanks.
bool ParseBooleanValue(StringView text, StringView trueText, StringView falseText, bool& value);

}  // namespace zdb
