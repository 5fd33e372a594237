#include "engine/foundation/zdbdate.h"

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/foundation/zdbdate_clock.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// Day-time qualifier fields, most significant first: bit, milliseconds per unit, range of a lower field.
struct DayTimeField {
  int32_t bit;
  int64_t unit;
  int64_t range;
};
constexpr DayTimeField kDayTimeFields[] = {
    {128, MSecsPerDay, 0}, {64, MSecsPerHour, 24}, {32, MSecsPerMinute, 60}, {16, MSecsPerSecond, 60}, {8, 1, 1000}};

constexpr int64_t kMinTimestamp = static_cast<int64_t>(MinDayNumber) * MSecsPerDay;
constexpr int64_t kMaxTimestamp = (static_cast<int64_t>(MaxDayNumber) + 1) * MSecsPerDay - 1;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days before the first of each month (index 1..12), and in the whole year (index 12), by leap year.
constexpr auto kDaysBeforeMonth = [] {
  std::array<std::array<int32_t, 13>, 2> table{};
  for (int leap = 0; leap < 2; ++leap) {
    for (int m = 1; m <= 12; ++m) table[leap][m] = table[leap][m - 1] + MonthDays[leap][m - 1];
  }
  return table;
}();

// Day number of a date without any range check (years may lie outside 1..9999, even be 0 or negative).
int64_t DayNumberOf(int64_t year, int32_t month, int32_t day) {
  const int64_t y = year - 1;
  const int64_t n = y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
  return n + kDaysBeforeMonth[IsLeapYear(static_cast<int32_t>(FloorMod(year, 400))) ? 1 : 0][month - 1] + day;
}

// Splits a positive day number into 400-year cycles, centuries, 4-year groups and years. The last year
// of a 4-year group is the leap year, except in the last group of a century that does not end a cycle.
template <class Int>
void SplitPositiveDayNumber(Int date, Int& year, int32_t& month, int32_t& day) {
  Int n = date - 1;
  const Int cycles400 = n / 146097;
  n %= 146097;
  Int centuries = n / 36524;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  n -= centuries * 36524;
  const Int groups4 = n / 1461;
  n %= 1461;
  Int years = n / 365;
  if (years == 4) years = 3;  // the last day of a leap year
  n -= years * 365;
  year = cycles400 * 400 + centuries * 100 + groups4 * 4 + years + 1;
  const bool leap = years == 3 && (groups4 != 24 || centuries == 3);
  const auto& before = kDaysBeforeMonth[leap ? 1 : 0];
  // No month is longer than 32 days, so n / 32 never passes the month; at most two steps remain.
  month = static_cast<int32_t>(n / 32) + 1;
  while (n >= before[month]) ++month;
  day = static_cast<int32_t>(n - before[month - 1]) + 1;
}

// The same for any day number, only for the text of an error.
void SplitAnyDayNumber(int64_t date, int64_t& year, int32_t& month, int32_t& day) {
  int64_t shift = 0;
  if (date <= 0) {
    const int64_t cycles = -date / 146097 + 1;
    date += cycles * 146097;
    shift = cycles * 400;
  }
  SplitPositiveDayNumber<int64_t>(date, year, month, day);
  year -= shift;
}

String Digits(int64_t value, size_t width) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  String digits;
  for (char c : std::to_string(magnitude)) digits.push_back(static_cast<Char>(c));
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return negative ? u"-" + digits : digits;
}

String DateText(int64_t year, int64_t month, int64_t day) {
  return Digits(year, 4) + u"-" + Digits(month, 2) + u"-" + Digits(day, 2);
}

// hh:mm:ss.zzz of a millisecond count, which may lie outside the day.
String TimeText(int64_t ms) {
  const int64_t hours = FloorDiv(ms, MSecsPerHour);
  ms -= hours * MSecsPerHour;
  return Digits(hours, 2) + u":" + Digits(ms / MSecsPerMinute, 2) + u":" + Digits(ms / 1000 % 60, 2) + u"." +
         Digits(ms % 1000, 3);
}

String TimestampText(int64_t timestamp) {
  const int64_t days = FloorDiv(timestamp, MSecsPerDay);
  int64_t year;
  int32_t month, day;
  SplitAnyDayNumber(days, year, month, day);
  return DateText(year, month, day) + u" " + TimeText(timestamp - days * MSecsPerDay);
}

// The engine's value range error: code 1011, naming the value that could not be represented.
[[noreturn]] void RaiseRangeError(const String& valueText, const String& typeName) {
  throw EZDBException(ZDB_ERROR_VALUE, SubstituteArgs(ZDB_MSG_VALUE, {ZDB_SUBJECT_VALUE, valueText,
                                                                      SubstituteArgs(ZDB_DETAIL_RANGE, {typeName})}));
}

[[noreturn]] void RaiseYearMonthRange(const String& valueText, int32_t subType) {
  RaiseRangeError(valueText, DataTypeName(DataTypeYearMonthInterval, subType));
}

[[noreturn]] void RaiseDayTimeRange(const String& valueText, int32_t subType) {
  RaiseRangeError(valueText, DataTypeName(DataTypeDayTimeInterval, subType));
}

// Adds a number of months to a date by the end-of-month rule; years outside the calendar raise.
int32_t ShiftDateByMonths(int32_t date, int64_t months, int64_t timeOfDay, bool timestamp) {
  int32_t year, month, day;
  DecodeDayNumber(date, year, month, day);
  const int64_t count = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  const int64_t newYear = FloorDiv(count, 12);
  const int32_t newMonth = static_cast<int32_t>(FloorMod(count, 12)) + 1;
  const int32_t lastDay = MonthDays[IsLeapYear(static_cast<int32_t>(FloorMod(newYear, 400))) ? 1 : 0][newMonth - 1];
  const int32_t newDay = day < lastDay ? day : lastDay;
  int32_t result = 0;
  if (newYear < 1 || newYear > 9999 || !EncodeDayNumber(static_cast<int32_t>(newYear), newMonth, newDay, true, result)) {
    const String text = DateText(newYear, newMonth, newDay);
    if (timestamp) RaiseRangeError(text + u" " + TimeText(timeOfDay), DataTypeName(DataTypeTimestamp, 0));
    RaiseRangeError(text, DataTypeName(DataTypeDate, 0));
  }
  return result;
}

// The months that a year-month interval carries under its sub-type (YEAR drops the odd months).
int64_t YearMonthTotal(int32_t interval, int32_t subType) {
  int32_t years, months;
  DecodeYearMonthInterval(interval, subType, years, months);
  return static_cast<int64_t>(years) * 12 + months;
}

// The milliseconds that a day-time interval carries under its sub-type.
int64_t DayTimeTotal(int64_t interval, int32_t subType) {
  return EncodeDayTimeInterval(DecodeDayTimeInterval(interval, subType));
}

int64_t TimestampPlus(int64_t timestamp, int64_t delta) {
  // A timestamp without a date has no calendar to carry into.
  if (timestamp < kMinTimestamp) RaiseRangeError(TimestampText(timestamp), DataTypeName(DataTypeTimestamp, 0));
  int64_t result = 0;
  if (__builtin_add_overflow(timestamp, delta, &result)) {
    RaiseRangeError(TimestampText(timestamp) + u" + " + Digits(delta, 1), DataTypeName(DataTypeTimestamp, 0));
  }
  if (result < kMinTimestamp || result > kMaxTimestamp) RaiseRangeError(TimestampText(result), DataTypeName(DataTypeTimestamp, 0));
  return result;
}

int32_t TimePlus(int32_t time, int64_t delta) {
  int64_t result = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(time), delta, &result)) {
    RaiseRangeError(TimeText(time) + u" + " + Digits(delta, 1), DataTypeName(DataTypeTime, 0));
  }
  if (result < 0 || result >= MSecsPerDay) RaiseRangeError(TimeText(result), DataTypeName(DataTypeTime, 0));
  return static_cast<int32_t>(result);
}

// The hour, minute, second and millisecond fields of an interval, without its days.
int64_t TimeFieldsOf(int64_t interval, int32_t subType) {
  TZDBDayTimeParts parts = DecodeDayTimeInterval(interval, subType);
  parts.Days = 0;
  return EncodeDayTimeInterval(parts);
}

int64_t Checked(bool overflow, int64_t value, const String& text, int32_t subType) {
  if (overflow) RaiseDayTimeRange(text, subType);
  return value;
}

}  // namespace

bool IsLeapYear(int32_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  if (Month < 1 || Month > 12) return 0;
  return MonthDays[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

// ---- Conversions between integers and parts -----------------------------------------------------

namespace detail {

void DecodeOutsideDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day) {
  if (Date <= 0) {
    Year = Month = Day = 0;
    return;
  }
  SplitPositiveDayNumber<int32_t>(Date, Year, Month, Day);
}

}  // namespace detail

void DecodeTimeOfDay(int32_t Time, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond) {
  Hour = Time / MSecsPerHour;
  Minute = Time / MSecsPerMinute % 60;
  Second = Time % MSecsPerMinute / 1000;
  MSecond = Time % 1000;
}

bool EncodeTimeOfDay(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& Time) {
  Time = 0;
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSecond < 0 || MSecond > 999)
    return false;
  Time = Hour * MSecsPerHour + Minute * MSecsPerMinute + Second * MSecsPerSecond + MSecond;
  return true;
}

TZDBTimestampParts DecodeTimestamp(int64_t Timestamp) {
  TZDBTimestampParts p;
  DecodeDayNumber(TimestampToDate(Timestamp), p.Year, p.Month, p.Day);
  DecodeTimeOfDay(TimestampToTime(Timestamp), p.Hour, p.Minute, p.Second, p.MSecond);
  return p;
}

bool EncodeTimestamp(const TZDBTimestampParts& Parts, bool Clamp, int64_t& Timestamp) {
  Timestamp = 0;
  int32_t date, time;
  if (!EncodeDayNumber(Parts.Year, Parts.Month, Parts.Day, Clamp, date)) return false;
  if (!EncodeTimeOfDay(Parts.Hour, Parts.Minute, Parts.Second, Parts.MSecond, time)) return false;
  Timestamp = DateToTimestamp(date) + TimeToTimestampPart(time);
  return true;
}

int32_t DateToMonthCount(int32_t Date) {
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  return year * 12 + month - 1;
}

void DecodeYearMonthInterval(int32_t Interval, int32_t SubType, int32_t& Years, int32_t& Months) {
  Years = Months = 0;
  switch (SubType) {
    case IntervalMonth: Months = Interval; break;
    case IntervalYear: Years = Interval / 12; break;
    case IntervalYearToMonth:
      Years = Interval / 12;
      Months = Interval % 12;
      break;
    default: break;
  }
}

int32_t EncodeYearMonthInterval(int32_t Years, int32_t Months) {
  // Wraps like the engine's other 32-bit arithmetic instead of overflowing.
  return static_cast<int32_t>(static_cast<uint32_t>(Years) * 12u + static_cast<uint32_t>(Months));
}

TZDBDayTimeParts DecodeDayTimeInterval(int64_t Interval, int32_t SubType) {
  int64_t fields[5] = {0, 0, 0, 0, 0};
  bool first = true;
  for (size_t i = 0; i < 5; ++i) {
    const auto& f = kDayTimeFields[i];
    if ((SubType & f.bit) == 0) continue;
    fields[i] = first ? Interval / f.unit : Interval / f.unit % f.range;
    first = false;
  }
  return TZDBDayTimeParts{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

int64_t EncodeDayTimeInterval(const TZDBDayTimeParts& Parts) {
  // Wrapping 64-bit arithmetic, as elsewhere in the engine; decoded parts never wrap.
  const uint64_t sum = static_cast<uint64_t>(Parts.Days) * static_cast<uint64_t>(MSecsPerDay) +
                       static_cast<uint64_t>(Parts.Hours) * static_cast<uint64_t>(MSecsPerHour) +
                       static_cast<uint64_t>(Parts.Minutes) * static_cast<uint64_t>(MSecsPerMinute) +
                       static_cast<uint64_t>(Parts.Seconds) * static_cast<uint64_t>(MSecsPerSecond) +
                       static_cast<uint64_t>(Parts.MSeconds);
  return static_cast<int64_t>(sum);
}

// ---- Arithmetic ---------------------------------------------------------------------------------
// Adding field by field and then carrying and borrowing through the calendar is the same as moving along
// the day numbers, so the day-time operations work on the totals; the year-month ones need the
// end-of-month rule and work on the month count.

int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return ShiftDateByMonths(Date, YearMonthTotal(Interval, SubType), 0, false);
}

int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return ShiftDateByMonths(Date, -YearMonthTotal(Interval, SubType), 0, false);
}

int64_t AddYearMonthIntervalToTimestamp(int64_t Timestamp, int32_t Interval, int32_t SubType) {
  const int32_t time = TimestampToTime(Timestamp);
  const int32_t date = ShiftDateByMonths(TimestampToDate(Timestamp), YearMonthTotal(Interval, SubType), time, true);
  return DateToTimestamp(date) + TimeToTimestampPart(time);
}

int64_t SubtractYearMonthIntervalFromTimestamp(int64_t Timestamp, int32_t Interval, int32_t SubType) {
  const int32_t time = TimestampToTime(Timestamp);
  const int32_t date = ShiftDateByMonths(TimestampToDate(Timestamp), -YearMonthTotal(Interval, SubType), time, true);
  return DateToTimestamp(date) + TimeToTimestampPart(time);
}

int32_t AddDayTimeIntervalToTime(int32_t Time, int64_t Interval, int32_t SubType) {
  return TimePlus(Time, TimeFieldsOf(Interval, SubType));
}

int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int64_t Interval, int32_t SubType) {
  // The top field takes the whole interval, so the smallest 64-bit value can arrive here and has no negation.
  const int64_t delta = TimeFieldsOf(Interval, SubType);
  if (delta == std::numeric_limits<int64_t>::min()) RaiseRangeError(Digits(delta, 1), DataTypeName(DataTypeTime, 0));
  return TimePlus(Time, -delta);
}

int64_t AddDayTimeIntervalToTimestamp(int64_t Timestamp, int64_t Interval, int32_t SubType) {
  return TimestampPlus(Timestamp, DayTimeTotal(Interval, SubType));
}

int64_t SubtractDayTimeIntervalFromTimestamp(int64_t Timestamp, int64_t Interval, int32_t SubType) {
  const int64_t delta = DayTimeTotal(Interval, SubType);
  if (delta == std::numeric_limits<int64_t>::min()) RaiseRangeError(Digits(delta, 1), DataTypeName(DataTypeTimestamp, 0));
  return TimestampPlus(Timestamp, -delta);
}

int64_t SubtractDatesDayTime(int32_t Date1, int32_t Date2, int32_t SubType) {
  return DayTimeTotal((static_cast<int64_t>(Date1) - Date2) * MSecsPerDay, SubType);
}

int32_t SubtractDatesYearMonth(int32_t Date1, int32_t Date2, int32_t SubType) {
  const int64_t months = static_cast<int64_t>(DateToMonthCount(Date1)) - DateToMonthCount(Date2);
  int32_t years, rest;
  DecodeYearMonthInterval(static_cast<int32_t>(months), SubType, years, rest);
  return EncodeYearMonthInterval(years, rest);
}

int64_t SubtractTimes(int32_t Time1, int32_t Time2, int32_t SubType) {
  return DayTimeTotal(static_cast<int64_t>(Time1) - Time2, SubType);
}

int64_t SubtractTimestamps(int64_t Timestamp1, int64_t Timestamp2, int32_t SubType) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(Timestamp1, Timestamp2, &difference)) {
    RaiseDayTimeRange(TimestampText(Timestamp1) + u" - " + TimestampText(Timestamp2), SubType);
  }
  return DayTimeTotal(difference, SubType);
}

int32_t MultiplyYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Factor) {
  const int64_t total = YearMonthTotal(Interval, SubType);
  int64_t product = 0;
  if (__builtin_mul_overflow(total, Factor, &product) || product < std::numeric_limits<int32_t>::min() ||
      product > std::numeric_limits<int32_t>::max()) {
    RaiseYearMonthRange(Digits(total, 1) + u" * " + Digits(Factor, 1), SubType);
  }
  return static_cast<int32_t>(YearMonthTotal(static_cast<int32_t>(product), SubType));
}

int32_t DivideYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Divisor) {
  const int64_t total = YearMonthTotal(Interval, SubType);
  if (Divisor == 0) RaiseYearMonthRange(Digits(total, 1) + u" / 0", SubType);
  // |total| < 2^31, so the quotient always fits (and -2^31 / -1 cannot occur in 64 bits).
  return static_cast<int32_t>(YearMonthTotal(static_cast<int32_t>(total / Divisor), SubType));
}

int64_t MultiplyDayTimeInterval(int64_t Interval, int32_t SubType, int64_t Factor) {
  const int64_t total = DayTimeTotal(Interval, SubType);
  int64_t product = 0;
  const bool overflow = __builtin_mul_overflow(total, Factor, &product);
  return DayTimeTotal(Checked(overflow, product, Digits(total, 1) + u" * " + Digits(Factor, 1), SubType), SubType);
}

int64_t DivideDayTimeInterval(int64_t Interval, int32_t SubType, int64_t Divisor) {
  const int64_t total = DayTimeTotal(Interval, SubType);
  const bool bad = Divisor == 0 || (Divisor == -1 && total == std::numeric_limits<int64_t>::min());
  return DayTimeTotal(Checked(bad, bad ? 0 : total / Divisor, Digits(total, 1) + u" / " + Digits(Divisor, 1), SubType),
                      SubType);
}

// ---- Clocks and calendar queries ----------------------------------------------------------------

int64_t TimestampOfUnixTime(int64_t UnixMs, bool UTC) {
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(UnixMs, 1000));
  const auto msecond = static_cast<int32_t>(FloorMod(UnixMs, 1000));
  // The calendar fields of one second serve every call within it: their conversion through the time
  // zone's rules costs many times the rest, and every result table's files ask the time as they are
  // written. The zone's offset changes only at whole seconds.
  struct TSecond {
    bool Valid = false;
    std::time_t Seconds = 0;
    int64_t Start = 0;
  };
  thread_local TSecond kept[2];
  TSecond& last = kept[UTC ? 1 : 0];
  if (last.Valid && last.Seconds == seconds) return last.Start + msecond;
  std::tm parts{};
  if (UTC) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  int32_t date = 0, time = 0;
  EncodeDayNumber(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, true, date);
  // A leap second (tm_sec 60) is held at the last millisecond of its minute, and is never kept.
  if (parts.tm_sec > 59) {
    EncodeTimeOfDay(parts.tm_hour, parts.tm_min, 59, 999, time);
    return DateToTimestamp(date) + time;
  }
  EncodeTimeOfDay(parts.tm_hour, parts.tm_min, parts.tm_sec, 0, time);
  last = {true, seconds, DateToTimestamp(date) + time};
  return last.Start + msecond;
}

int64_t CurrentTimestamp(bool UTC) {
  const auto now = std::chrono::system_clock::now();
  return TimestampOfUnixTime(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
                             UTC);
}

int32_t CurrentDate(bool UTC) { return TimestampToDate(CurrentTimestamp(UTC)); }

int32_t CurrentTime(bool UTC) { return TimestampToTime(CurrentTimestamp(UTC)); }

int32_t CurrentYear() {
  int32_t year, month, day;
  DecodeDayNumber(CurrentDate(false), year, month, day);
  return year;
}

int32_t SetTimeMSecond(int32_t Time, int32_t MSecond) { return Time - Time % 1000 + MSecond; }

int64_t SecondsBetweenTimestamps(int64_t First, int64_t Second) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(Second, First, &difference)) {
    RaiseRangeError(TimestampText(Second) + u" - " + TimestampText(First), DataTypeName(DataTypeBigInt, 0));
  }
  return difference / 1000;
}

int32_t LastDayOfMonth(int32_t Date) {
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  if (year == 0) return 0;
  return Date - day + DaysInMonth(year, month);
}

bool IsNthWeekdayOfMonth(int32_t Date, int32_t Ordinal, int32_t Weekday) {
  if (Ordinal < 1 || Ordinal > 5 || Date <= 0 || DateWeekday(Date) != Weekday) return false;
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  if (Ordinal == 5) return day + 7 > DaysInMonth(year, month);
  return (day - 1) / 7 + 1 == Ordinal;
}

int32_t DateWeekday(int32_t Date) { return static_cast<int32_t>(FloorMod(static_cast<int64_t>(Date) - 1, 7)) + 1; }

int32_t DateDayOfYear(int32_t Date) {
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  if (year == 0) return 0;
  return Date - static_cast<int32_t>(DayNumberOf(year, 1, 1)) + 1;
}

int32_t WeekOneStart(int32_t Year) {
  // Years next to the calendar's ends are asked for by the week of their neighbours, so no range check.
  const int64_t january1 = DayNumberOf(Year, 1, 1);
  const int64_t weekday = FloorMod(january1 - 1, 7) + 1;
  int64_t monday = january1 + FloorMod(8 - weekday, 7);
  if (monday - january1 + 1 > 4) monday -= 7;
  return static_cast<int32_t>(monday);
}

int32_t DateWeekOfYear(int32_t Date) {
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  const int32_t start = WeekOneStart(year);
  const int32_t next = WeekOneStart(year + 1);
  const int32_t base = Date >= next ? next : Date < start ? WeekOneStart(year - 1) : start;
  const int32_t f = Date - base + 1;
  return f / 7 + (f % 7 != 0 ? 1 : 0);
}

// ---- The host date-time type --------------------------------------------------------------------

int64_t DateTimeToEngineTimestamp(TDateTime Value) {
  // Beyond this many days either way the day number would not fit its 32 bits.
  constexpr double kReach = 2147483647.0 - DateTimeDayNumberOffset - 1;
  if (!std::isfinite(Value) || std::fabs(Value) >= kReach) {
    RaiseRangeError(FromUtf8(std::to_string(Value)), DataTypeName(DataTypeTimestamp, 0));
  }
  const double whole = std::trunc(Value);
  int64_t date = DateTimeDayNumberOffset + static_cast<int64_t>(whole);
  int64_t time = static_cast<int64_t>(std::nearbyint(std::fabs(Value - whole) * MSecsPerDay));
  if (time >= MSecsPerDay) {  // a fraction that rounds up to a whole day
    time -= MSecsPerDay;
    ++date;
  }
  return date * MSecsPerDay + time;
}

int32_t DateTimeToEngineDate(TDateTime Value) { return TimestampToDate(DateTimeToEngineTimestamp(Value)); }

int32_t DateTimeToEngineTime(TDateTime Value) { return TimestampToTime(DateTimeToEngineTimestamp(Value)); }

TDateTime EngineTimestampToDateTime(int64_t Timestamp) {
  int64_t date = Timestamp / MSecsPerDay;
  const int64_t time = Timestamp % MSecsPerDay;
  if (date == 0) date = DateTimeDayNumberOffset;
  const double days = static_cast<double>(date - DateTimeDayNumberOffset);
  const double fraction = static_cast<double>(time) / MSecsPerDay;
  // Before 1899-12-30 the whole part counts down but the fraction still counts the time of that day.
  return days < 0 ? days - fraction : days + fraction;
}

TDateTime EngineDateToDateTime(int32_t Date) { return static_cast<double>(Date) - DateTimeDayNumberOffset; }

TDateTime EngineTimeToDateTime(int32_t Time) { return static_cast<double>(Time) / MSecsPerDay; }

}  // namespace zdb
