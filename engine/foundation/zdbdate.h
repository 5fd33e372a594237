#pragma once
// Calendar arithmetic on the engine's integer forms of dates, times, timestamps and intervals.
//
//   date                 32-bit day number in the proleptic Gregorian calendar; day 1 is 0001-01-01,
//                        day 3652059 is 9999-12-31; 0 stands for no date
//   time                 32-bit milliseconds since midnight, 0 to 86399999
//   timestamp            64-bit milliseconds: day number x 86400000 + time
//   year-month interval  32-bit count of months
//   day-time interval    64-bit count of milliseconds
//
// These forms are stored in rows, streams and on the wire: they are fixed.
//
// Interval sub-types are the qualifier bit sets: YEAR 4 and MONTH 2 for year-month intervals; DAY 128,
// HOUR 64, MINUTE 32, SECOND 16 and MSECOND 8 for day-time intervals, every bit from the first field to
// the last being set (96 is HOUR TO MINUTE, 248 DAY TO MSECOND). A day-time interval seen through its
// sub-type keeps only the fields of the sub-type: decoding and encoding again truncates it (toward zero)
// to the sub-type's smallest field.
//
// The operators' arithmetic never yields a value outside the calendar: a result before 0001-01-01 or after
// 9999-12-31, a time outside 00:00 to 23:59:59.999, or an interval that does not fit its integer raises
// the value error 1011 with the range detail.
//
// Plain functions without state; safe from any thread.

#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

inline constexpr int32_t MSecsPerSecond = 1000;
inline constexpr int32_t MSecsPerMinute = 60000;
inline constexpr int32_t MSecsPerHour = 3600000;
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr int32_t MinDayNumber = 1;        // 0001-01-01
inline constexpr int32_t MaxDayNumber = 3652059;  // 9999-12-31
// 1899-12-30, day 0 of the host date-time type.
inline constexpr int32_t DateTimeDayNumberOffset = 693594;

// Month lengths of a common and of a leap year.
inline constexpr uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                              {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool IsLeapYear(int32_t Year);
// Days of Month (1..12) in Year; 0 for a month outside 1..12.
int32_t DaysInMonth(int32_t Year, int32_t Month);

// The seven fields of a timestamp.
struct TZDBTimestampParts {
  int32_t Year = 0, Month = 0, Day = 0;
  int32_t Hour = 0, Minute = 0, Second = 0, MSecond = 0;
  friend bool operator==(const TZDBTimestampParts&, const TZDBTimestampParts&) = default;
};

// The fields of a day-time interval. Days are kept in 64 bits: an interval of DAY alone may hold more
// days than 32 bits can count.
struct TZDBDayTimeParts {
  int64_t Days = 0, Hours = 0, Minutes = 0, Seconds = 0, MSeconds = 0;
  friend bool operator==(const TZDBDayTimeParts&, const TZDBDayTimeParts&) = default;
};

// ---- Conversions between integers and parts -----------------------------------------------------

// Day numbers of 0 or less give 0, 0, 0.
inline void DecodeDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day);
// Fails (false, Date 0) unless 1 <= Year <= 9999, 1 <= Month <= 12 and Day >= 1; a day beyond the month
// fails too unless Clamp is set, which takes the month's last day instead.
inline bool EncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, bool Clamp, int32_t& Date);

void DecodeTimeOfDay(int32_t Time, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond);
// Fails (false, Time 0) unless every field is within its range.
bool EncodeTimeOfDay(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& Time);

inline int64_t DateToTimestamp(int32_t Date) { return static_cast<int64_t>(Date) * MSecsPerDay; }
inline int32_t TimestampToDate(int64_t Timestamp) { return static_cast<int32_t>(Timestamp / MSecsPerDay); }
inline int32_t TimestampToTime(int64_t Timestamp) { return static_cast<int32_t>(Timestamp % MSecsPerDay); }
inline int64_t TimeToTimestampPart(int32_t Time) { return Time; }

TZDBTimestampParts DecodeTimestamp(int64_t Timestamp);
// Fails (false, Timestamp 0) when the date or the time part fails.
bool EncodeTimestamp(const TZDBTimestampParts& Parts, bool Clamp, int64_t& Timestamp);

// Year x 12 + month - 1: the month's place in a count that ignores the day.
int32_t DateToMonthCount(int32_t Date);

// 2 (MONTH): the months as they are; 4 (YEAR): whole years; 6 (YEAR TO MONTH): years and the remaining
// months. Any other sub-type gives 0, 0.
void DecodeYearMonthInterval(int32_t Interval, int32_t SubType, int32_t& Years, int32_t& Months);
int32_t EncodeYearMonthInterval(int32_t Years, int32_t Months);

// The sub-type's most significant field receives the whole quotient, each lower field of the sub-type
// the remainder within its range, fields outside the sub-type 0. Division truncates toward zero, so a
// negative interval gives negative fields.
TZDBDayTimeParts DecodeDayTimeInterval(int64_t Interval, int32_t SubType);
int64_t EncodeDayTimeInterval(const TZDBDayTimeParts& Parts);

// ---- Arithmetic of the SQL operators ------------------------------------------------------------

// Date plus or minus a year-month interval; a day past the end of the month becomes its last day
// (2016-01-31 plus one month is 2016-02-29).
int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType);
int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType);
// The same on the date part of a timestamp; the time of day stays.
int64_t AddYearMonthIntervalToTimestamp(int64_t Timestamp, int32_t Interval, int32_t SubType);
int64_t SubtractYearMonthIntervalFromTimestamp(int64_t Timestamp, int32_t Interval, int32_t SubType);

// Time plus or minus the hour, minute, second and millisecond fields of a day-time interval (its day field
// is not used). A result outside the day raises 1011.
int32_t AddDayTimeIntervalToTime(int32_t Time, int64_t Interval, int32_t SubType);
int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int64_t Interval, int32_t SubType);
// Timestamp plus or minus all fields of a day-time interval, carrying across days, months and years.
int64_t AddDayTimeIntervalToTimestamp(int64_t Timestamp, int64_t Interval, int32_t SubType);
int64_t SubtractDayTimeIntervalFromTimestamp(int64_t Timestamp, int64_t Interval, int32_t SubType);

// Differences as intervals of the given sub-type (the first operand minus the second).
int64_t SubtractDatesDayTime(int32_t Date1, int32_t Date2, int32_t SubType);
// Counts whole calendar months; the days are ignored (2016-03-31 minus 2016-02-01 is one month).
int32_t SubtractDatesYearMonth(int32_t Date1, int32_t Date2, int32_t SubType);
int64_t SubtractTimes(int32_t Time1, int32_t Time2, int32_t SubType);
int64_t SubtractTimestamps(int64_t Timestamp1, int64_t Timestamp2, int32_t SubType);

// An interval scaled by an integer. The scaling works on the interval's total (months, or milliseconds)
// as its sub-type sees it, and the result is truncated to the sub-type again, so a multi-field interval
// scales as a whole: INTERVAL '1:30' HOUR TO MINUTE times 3 is 4:30. Division truncates toward zero.
// A zero divisor, or a result that does not fit the interval's integer, raises 1011.
int32_t MultiplyYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Factor);
int32_t DivideYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Divisor);
int64_t MultiplyDayTimeInterval(int64_t Interval, int32_t SubType, int64_t Factor);
int64_t DivideDayTimeInterval(int64_t Interval, int32_t SubType, int64_t Divisor);

// ---- Clocks and calendar queries ----------------------------------------------------------------

// The system clock's local time, or UTC when the flag is set.
int32_t CurrentDate(bool UTC);
int32_t CurrentTime(bool UTC);
int64_t CurrentTimestamp(bool UTC);
int32_t CurrentYear();

// The time with its millisecond part replaced.
int32_t SetTimeMSecond(int32_t Time, int32_t MSecond);
// Whole seconds from First to Second (truncated toward zero).
int64_t SecondsBetweenTimestamps(int64_t First, int64_t Second);
// The last day of the date's month; 0 for no date.
int32_t LastDayOfMonth(int32_t Date);
// True when Date falls on Weekday (1 Monday .. 7 Sunday) and is its Ordinal-th (1..4) occurrence in the
// month, or its last one (Ordinal 5).
bool IsNthWeekdayOfMonth(int32_t Date, int32_t Ordinal, int32_t Weekday);
// 1 Monday .. 7 Sunday (0001-01-01 was a Monday).
int32_t DateWeekday(int32_t Date);
int32_t DateDayOfYear(int32_t Date);
// The Monday that starts week 1 of Year: the week that holds 4 January.
int32_t WeekOneStart(int32_t Year);
// The ISO 8601 week number (2016-01-01 lies in week 53 of 2015).
int32_t DateWeekOfYear(int32_t Date);

// ---- The host date-time type (days since 1899-12-30, the time as the fraction) -------------------

// A value that is not a finite date-time within the reach of a day number raises 1011.
int64_t DateTimeToEngineTimestamp(TDateTime Value);
int32_t DateTimeToEngineDate(TDateTime Value);
int32_t DateTimeToEngineTime(TDateTime Value);
// A timestamp without a date (date part 0) is a time on 1899-12-30.
TDateTime EngineTimestampToDateTime(int64_t Timestamp);
TDateTime EngineDateToDateTime(int32_t Date);
TDateTime EngineTimeToDateTime(int32_t Time);

// ---- Inline bodies of the day-number conversions, which every date read or written goes through ----

namespace detail {
// Day numbers outside 1..MaxDayNumber (0 and below give zeros).
void DecodeOutsideDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day);
}  // namespace detail

// Day numbers convert through a calendar whose year starts on 1 March (so that the leap day ends the
// year) with multiplications and shifts only, after Neri and Schneider's Euclidean affine functions.
// Day 0 of that calendar is 0000-03-01, 305 days before day number 1 (0001-01-01). Every day number of
// the engine's range and every date are checked against the plain cycle arithmetic in the tests.
inline void DecodeDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day) {
  if (Date <= 0 || Date > MaxDayNumber) {  // outside the engine's calendar: the plain cycle arithmetic
    detail::DecodeOutsideDayNumber(Date, Year, Month, Day);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(Date) + 305;  // days since 0000-03-01
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = (n1 % 146097) | 3;                   // 4 x day of the century + 3
  const uint64_t p2 = uint64_t{2939745} * n2;
  const uint32_t yearOfCentury = static_cast<uint32_t>(p2 >> 32);
  const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;  // from 1 March
  const uint32_t n3 = 2141 * dayOfYear + 197913;
  const bool january = dayOfYear >= 306;  // January and February end the March-based year
  Year = static_cast<int32_t>(100 * century + yearOfCentury + (january ? 1 : 0));
  Month = static_cast<int32_t>((n3 >> 16) - (january ? 12 : 0));
  Day = static_cast<int32_t>((n3 & 0xFFFF) / 2141) + 1;
}

inline bool EncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, bool Clamp, int32_t& Date) {
  Date = 0;
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
  // A year divisible by 100 is a leap year when divisible by 400, that is (being one of 100) by 16.
  const bool leap = Year % 100 != 0 ? (Year & 3) == 0 : (Year & 15) == 0;
  const int32_t last = Month == 2 ? 28 + (leap ? 1 : 0) : 30 + ((Month + (Month >> 3)) & 1);
  if (Day > last) {
    if (!Clamp) return false;
    Day = last;
  }
  const uint32_t early = Month <= 2 ? 1 : 0;  // January and February count in the year before
  const uint32_t y = static_cast<uint32_t>(Year) - early;
  const uint32_t m = static_cast<uint32_t>(Month) + 12 * early;
  const uint32_t century = y / 100;
  const uint32_t yearDays = 1461 * y / 4 - century + century / 4;
  const uint32_t monthDays = (979 * m - 2919) / 32;
  Date = static_cast<int32_t>(yearDays + monthDays + static_cast<uint32_t>(Day)) - 306;
  return true;
}

}  // namespace zdb
