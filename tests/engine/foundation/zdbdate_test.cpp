/*
 * Checks day numbers, times of day, timestamps, intervals and clock readings, in which day 1 is
 * 0001-01-01 and a timestamp is the day number times the milliseconds of a day plus the time of
 * day. Small helpers encode readable dates and times into these integers, so expected values pass
 * through the same encoders that the DayNumbers and TimesAndTimestamps tests check first. Most
 * arithmetic tests walk a table of cases and name the failing one in the message. Range and
 * overflow cases catch the engine's exception and compare its error code, and sometimes its text.
 * The clock test also changes the process's time zone and restores it when it ends.
 */
#include "engine/foundation/zdbdate.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zdbdate_clock.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Interval sub-types as the SQL qualifiers give them.
constexpr int32_t kMonth = 2, kYear = 4, kYearToMonth = 6;
// A range qualifier is the bitwise sum of the fields it spans: HOUR TO MINUTE is 64 + 32 = 96, and
// HOUR TO SECOND adds 16 to make 112, which leaves out the 8 of milliseconds. DAY TO MSECOND is
// 128 + 64 + 32 + 16 + 8 = 248.
constexpr int32_t kMSecond = 8, kSecondToMSecond = 24, kMinute = 32, kHour = 64, kHourToMinute = 96,
                  kHourToSecond = 112, kDay = 128, kDayToHour = 192, kDayToMSecond = 248;

// Encodes without clamping, so a mistyped date in a test is reported instead of being moved to the
// month's end. The check is non-fatal: the caller goes on with the 0 that a failed encode leaves.
int32_t D(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDayNumber(y, m, d, false, date)) << y << "-" << m << "-" << d;
  return date;
}

// Omitted time fields mean midnight. The false argument turns clamping off, so an impossible day
// fails the test here rather than shifting the expected value.
int64_t TS(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t ms = 0) {
  int64_t ts = 0;
  EXPECT_TRUE(EncodeTimestamp({y, mo, d, h, mi, s, ms}, false, ts));
  return ts;
}

// Gives milliseconds since midnight, so 10:00 is 36000000. An hour of 24 is refused, which is why
// results past midnight are written as messages and not built with this helper.
int32_t T(int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) {
  int32_t t = 0;
  EXPECT_TRUE(EncodeTimeOfDay(h, mi, s, ms, t));
  return t;
}

// Runs f and returns the engine error it raises (code 0 when it raises none).
template <class F>
EZDBException ErrorOf(F f) {
  // Just the engine's exception type is caught; another exception type escapes to the test
  // framework and fails the test. Returning the exception as a value lets one expression check the
  // code or the message.
  try {
    f();
  } catch (const EZDBException& e) {
    return e;
  }
  return EZDBException(0, u"no error");
}

TEST(DayNumbers, CalendarEnds) {
  int32_t y, m, d;
  DecodeDayNumber(1, y, m, d);
  // Packs the three fields into one decimal number, so 9999-12-31 becomes 99991231 and a single
  // comparison covers year, month and day.
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
  DecodeDayNumber(MaxDayNumber, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
  EXPECT_EQ(D(9999, 12, 31), 3652059);
  EXPECT_EQ(D(1, 1, 1), 1);
  EXPECT_EQ(D(1899, 12, 30), DateTimeDayNumberOffset);
  // Day numbers below 1 stand for no date and decode to three zeros. The smallest 32-bit value is
  // included because subtracting from it before the range check would overflow.
  for (int32_t none : {0, -1, std::numeric_limits<int32_t>::min()}) {
    DecodeDayNumber(none, y, m, d);
    EXPECT_EQ(y + m + d, 0) << none;
  }
  EXPECT_EQ(DateWeekday(1), 1);  // 0001-01-01 was a Monday
}

// Walks the whole calendar day by day with a plain counter and checks every day number against it.
TEST(DayNumbers, AgreeWithACounterOverTheWholeCalendar) {
  int32_t y = 1, m = 1, d = 1;
  for (int32_t date = 1; date <= MaxDayNumber; ++date) {
    int32_t dy, dm, dd;
    DecodeDayNumber(date, dy, dm, dd);
    // FAIL leaves the test at the first mismatch. The loop runs over 3.6 million days, so a
    // non-fatal check could flood the output.
    if (dy != y || dm != m || dd != d) {
      FAIL() << "day " << date << " decodes to " << dy << "-" << dm << "-" << dd;
    }
    int32_t back = 0;
    // Encoding starts from the counter's fields, not the decoded ones, so an error shared by both
    // directions cannot cancel itself out.
    if (!EncodeDayNumber(y, m, d, false, back) || back != date) FAIL() << "encode of day " << date;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int32_t length = m == 2 ? (leap ? 29 : 28) : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
    if (++d > length) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // After 9999-12-31 the counter rolls over to year 10000, which shows that MaxDayNumber is
  // exactly the calendar's last day.
  EXPECT_EQ(y, 10000);
}

TEST(DayNumbers, EncodeRules) {
  struct Case {
    int32_t y, m, d;
    bool clamp, ok;
    int32_t expectY, expectM, expectD;
  };
  // Clamping lowers a day that is too large for its month, as 2015-04-31 becomes 2015-04-30. It
  // does not rescue a year or month out of range, nor day 0: those fail with the flag on as well.
  const Case cases[] = {
      {2000, 2, 29, false, true, 2000, 2, 29},
      {1900, 2, 29, false, false, 0, 0, 0},  // 1900 is not a leap year
      {1900, 2, 29, true, true, 1900, 2, 28},
      {2015, 4, 31, true, true, 2015, 4, 30},
      {10000, 1, 1, false, false, 0, 0, 0},
      {0, 1, 1, true, false, 0, 0, 0},
      {2015, 13, 1, true, false, 0, 0, 0},
      {2015, 0, 1, true, false, 0, 0, 0},
      {2015, 1, 0, true, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that the later check for 0 proves that a failed encode writes its output and
    // does not merely leave it untouched.
    int32_t date = -1;
    EXPECT_EQ(EncodeDayNumber(c.y, c.m, c.d, c.clamp, date), c.ok) << c.y << "-" << c.m << "-" << c.d;
    if (!c.ok) {
      EXPECT_EQ(date, 0);
      continue;
    }
    int32_t y, m, d;
    DecodeDayNumber(date, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.expectY * 10000 + c.expectM * 100 + c.expectD);
  }
}

TEST(TimesAndTimestamps, EncodeDecode) {
  int32_t h, mi, s, ms;
  // The last millisecond of a day: 24 * 3600 * 1000 - 1 = 86399999.
  DecodeTimeOfDay(86399999, h, mi, s, ms);
  EXPECT_EQ((std::array{h, mi, s, ms}), (std::array{23, 59, 59, 999}));
  EXPECT_EQ(T(23, 59, 59, 999), 86399999);
  int32_t time = -1;
  EXPECT_FALSE(EncodeTimeOfDay(24, 0, 0, 0, time));
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(EncodeTimeOfDay(0, 60, 0, 0, time));
  EXPECT_FALSE(EncodeTimeOfDay(0, 0, 0, 1000, time));
  EXPECT_FALSE(EncodeTimeOfDay(-1, 0, 0, 0, time));

  const int64_t ts = TS(2016, 2, 29, 13, 45, 10, 250);
  EXPECT_EQ(ts, DateToTimestamp(D(2016, 2, 29)) + T(13, 45, 10, 250));
  EXPECT_EQ(DecodeTimestamp(ts), (TZDBTimestampParts{2016, 2, 29, 13, 45, 10, 250}));
  EXPECT_EQ(TimestampToDate(ts), D(2016, 2, 29));
  EXPECT_EQ(TimestampToTime(ts), T(13, 45, 10, 250));
  int64_t bad = -1;
  EXPECT_FALSE(EncodeTimestamp({2016, 2, 30, 0, 0, 0, 0}, false, bad));
  EXPECT_EQ(bad, 0);
  // The clamp flag reaches the day of the month but not the time, so hour 25 is refused even with
  // it on, while the next call turns 30 February 2016 into the 29th.
  EXPECT_FALSE(EncodeTimestamp({2016, 2, 1, 25, 0, 0, 0}, true, bad));
  EXPECT_TRUE(EncodeTimestamp({2016, 2, 30, 1, 0, 0, 0}, true, bad));
  EXPECT_EQ(bad, TS(2016, 2, 29, 1));
  // Months count from zero within the year: March 2016 is 2016 * 12 + 2 = 24194. Neighbouring
  // months then differ by one, also across a year's end.
  EXPECT_EQ(DateToMonthCount(D(2016, 3, 31)), 2016 * 12 + 2);
}

TEST(Intervals, YearMonthDecode) {
  struct Case {
    int32_t months, subType, years, rest;
  };
  // Fields outside the qualifier are dropped, not carried: 18 months as YEAR is 1 year and the 6
  // months vanish. Division truncates toward zero, so -18 gives -1 year and -6 months with both
  // signs alike. Sub-type 0 has no fields and yields zeros.
  const Case cases[] = {
      {18, kMonth, 0, 18}, {18, kYear, 1, 0}, {18, kYearToMonth, 1, 6},
      {-18, kYearToMonth, -1, -6}, {-18, kYear, -1, 0}, {18, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The odd start values show that both outputs are written, including the one whose field the
    // qualifier lacks.
    int32_t years = -99, rest = -99;
    DecodeYearMonthInterval(c.months, c.subType, years, rest);
    EXPECT_EQ(years, c.years) << c.months << " as " << c.subType;
    EXPECT_EQ(rest, c.rest) << c.months << " as " << c.subType;
  }
  EXPECT_EQ(EncodeYearMonthInterval(1, 6), 18);
  EXPECT_EQ(EncodeYearMonthInterval(-1, -6), -18);
}

TEST(Intervals, DayTimeDecodeTruncatesToTheQualifier) {
  // 1 day 1 hour 1 minute 1 second 1 millisecond
  const int64_t v = 90061001;
  struct Case {
    int64_t value;
    int32_t subType;
    TZDBDayTimeParts parts;
  };
  // Fields below the qualifier's last one are cut off. Without a day field the hours absorb it:
  // 90061001 ms as HOUR TO SECOND is 25 h 1 min 1 s, and as MINUTE it is 90061001 / 60000 = 1501.
  // Negative values carry the sign in each nonzero field, so -1500 is -1 s and -500 ms.
  const Case cases[] = {
      {v, kDayToHour, {1, 1, 0, 0, 0}},
      {v, kDayToMSecond, {1, 1, 1, 1, 1}},
      {v, kHourToSecond, {0, 25, 1, 1, 0}},  // the top field takes the whole quotient
      {v, kMinute, {0, 0, 1501, 0, 0}},
      {v, kMSecond, {0, 0, 0, 0, 90061001}},
      {-1500, kSecondToMSecond, {0, 0, 0, -1, -500}},
      {90 * 60000, kHourToMinute, {0, 1, 30, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeDayTimeInterval(c.value, c.subType), c.parts) << c.subType;
  // Decoding and encoding again trims a value to its qualifier: 1 day 1 hour is 86400000 + 3600000
  // = 90000000, and the remaining 61001 ms are gone.
  EXPECT_EQ(EncodeDayTimeInterval(DecodeDayTimeInterval(v, kDayToHour)), 90000000);
  EXPECT_EQ(EncodeDayTimeInterval(DecodeDayTimeInterval(v, kDayToMSecond)), v);
  // Days beyond 32 bits survive the round trip.
  const int64_t huge = int64_t{3000000000} * MSecsPerDay;
  EXPECT_EQ(EncodeDayTimeInterval(DecodeDayTimeInterval(huge, kDay)), huge);
}

TEST(Arithmetic, YearMonthOnDatesUsesTheEndOfMonthRule) {
  struct Case {
    int32_t date;
    int32_t interval, subType;
    bool add;
    int32_t expected;
  };
  // The month moves first and the day is then cut to the new month's length, so 31 January plus
  // one month is 29 February in 2016 and 28 February in 2015. November 2016 plus 3 is month count
  // 24202 + 3 = 24205, which is February 2017. As YEAR, 18 months shrink to 12 before they are
  // added.
  const Case cases[] = {
      {D(2016, 1, 31), 1, kMonth, true, D(2016, 2, 29)},
      {D(2016, 3, 31), 1, kMonth, false, D(2016, 2, 29)},
      {D(2015, 1, 31), 1, kMonth, true, D(2015, 2, 28)},
      {D(2016, 11, 15), 3, kMonth, true, D(2017, 2, 15)},
      {D(2016, 2, 15), 14, kMonth, false, D(2014, 12, 15)},
      {D(2016, 2, 29), 18, kYearToMonth, true, D(2017, 8, 29)},
      {D(2016, 2, 29), 18, kYear, true, D(2017, 2, 28)},  // YEAR keeps whole years only
      {D(2016, 2, 29), -12, kYear, true, D(2015, 2, 28)},
      {D(9999, 11, 30), 1, kMonth, true, D(9999, 12, 30)},
      {D(1, 2, 1), 1, kMonth, false, D(1, 1, 1)},
  };
  for (const auto& c : cases) {
    const int32_t got = c.add ? AddYearMonthIntervalToDate(c.date, c.interval, c.subType)
                              : SubtractYearMonthIntervalFromDate(c.date, c.interval, c.subType);
    EXPECT_EQ(got, c.expected) << c.date << (c.add ? " + " : " - ") << c.interval;
  }
  // On a timestamp the time of day stays.
  EXPECT_EQ(AddYearMonthIntervalToTimestamp(TS(2016, 1, 31, 17, 5, 1, 2), 1, kMonth), TS(2016, 2, 29, 17, 5, 1, 2));
  // Two months back from January crosses the year, and the 31st is cut to 30 November while 17:05
  // is kept.
  EXPECT_EQ(SubtractYearMonthIntervalFromTimestamp(TS(2016, 1, 31, 17, 5), 2, kMonth), TS(2015, 11, 30, 17, 5));
}

TEST(Arithmetic, DayTimeOnTimestampsCarriesThroughTheCalendar) {
  struct Case {
    int64_t ts, interval;
    int32_t subType;
    bool add;
    int64_t expected;
  };
  // The results cross day, month and year ends. Going back 366 days from 2016-01-01 passes the 365
  // days of 2015 and one more, giving 2014-12-31. The int64_t factor is needed because 366 days
  // are 31622400000 ms, beyond 32 bits. The last case lands exactly on the largest valid timestamp
  // and must not raise.
  const Case cases[] = {
      {TS(2016, 12, 31, 23, 30), MSecsPerHour, kHour, true, TS(2017, 1, 1, 0, 30)},
      {TS(2016, 3, 1, 0, 10), 20 * MSecsPerMinute, kMinute, false, TS(2016, 2, 29, 23, 50)},
      {TS(2015, 3, 1, 0, 10), 20 * MSecsPerMinute, kMinute, false, TS(2015, 2, 28, 23, 50)},
      {TS(2016, 1, 1), int64_t{366} * MSecsPerDay, kDay, true, TS(2017, 1, 1)},
      {TS(2016, 1, 1), int64_t{366} * MSecsPerDay, kDay, false, TS(2014, 12, 31)},
      // The interval is seen through its qualifier: DAY TO HOUR drops the 1 minute 1.001 seconds.
      {TS(2016, 1, 1), 90061001, kDayToHour, true, TS(2016, 1, 2, 1)},
      {TS(9999, 12, 31, 23, 59, 59, 998), 1, kMSecond, true, TS(9999, 12, 31, 23, 59, 59, 999)},
  };
  for (const auto& c : cases) {
    const int64_t got = c.add ? AddDayTimeIntervalToTimestamp(c.ts, c.interval, c.subType)
                              : SubtractDayTimeIntervalFromTimestamp(c.ts, c.interval, c.subType);
    EXPECT_EQ(got, c.expected) << c.ts << (c.add ? " + " : " - ") << c.interval;
  }
}

TEST(Arithmetic, DayTimeOnTimesUsesOnlyTheTimeFields) {
  // A time has no day to carry into, so these results must stay between 00:00 and 23:59:59.999;
  // leaving that range raises an error, checked in the next test.
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), 90 * MSecsPerMinute, kHourToMinute), T(11, 30));
  // The day of DAY TO HOUR is not used: 1 day 2 hours adds 2 hours.
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), 26 * int64_t{MSecsPerHour}, kDayToHour), T(12, 0));
  // Borrows across the second, minute and hour: 10:00:00.500 less 1.001 s is 09:59:59.499.
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(10, 0, 0, 500), 1001, kSecondToMSecond), T(9, 59, 59, 499));
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), 59999, kMinute), T(10, 0));  // under a minute: nothing
}

TEST(Arithmetic, ResultsOutsideTheCalendarRaiseTheRangeError) {
  struct Case {
    const char* what;
    std::function<void()> f;
    const char16_t* message;
  };
  // A null message means that just the error code is compared. The given messages show the value
  // that would have resulted, such as 10000-01-31 or 24:30. The timestamp without a date must
  // raise although 10:00 plus one day would land on day 1. The extreme 64-bit intervals check that
  // overflow raises instead of wrapping back into range; the smallest one has no positive
  // counterpart, so it cannot simply be negated.
  const Case cases[] = {
      {"date past 9999", [] { AddYearMonthIntervalToDate(D(9999, 12, 31), 1, kMonth); },
       u"An error occurred with the value 10000-01-31 (The value is out of the range of permissible values for the "
       u"Date type)"},
      {"date before year 1", [] { SubtractYearMonthIntervalFromDate(D(1, 6, 1), 12, kYear); }, nullptr},
      {"timestamp past 9999 by months",
       [] { AddYearMonthIntervalToTimestamp(TS(9999, 12, 1, 8), 1, kMonth); },
       u"An error occurred with the value 10000-01-01 08:00:00.000 (The value is out of the range of permissible "
       u"values for the Timestamp type)"},
      {"timestamp past 9999 by a millisecond",
       [] { AddDayTimeIntervalToTimestamp(TS(9999, 12, 31, 23, 59, 59, 999), 1, kMSecond); }, nullptr},
      {"timestamp before year 1", [] { SubtractDayTimeIntervalFromTimestamp(TS(1, 1, 1), 1, kMSecond); }, nullptr},
      {"timestamp without a date", [] { AddDayTimeIntervalToTimestamp(T(10, 0), MSecsPerDay, kDay); }, nullptr},
      {"timestamp far past the calendar",
       [] { AddDayTimeIntervalToTimestamp(TS(2016, 1, 1), std::numeric_limits<int64_t>::max(), kMSecond); },
       nullptr},
      {"time past midnight", [] { AddDayTimeIntervalToTime(T(23, 30), MSecsPerHour, kHour); },
       u"An error occurred with the value 24:30:00.000 (The value is out of the range of permissible values for "
       u"the Time type)"},
      {"time before midnight", [] { SubtractDayTimeIntervalFromTime(T(0, 10), 20 * MSecsPerMinute, kMinute); },
       nullptr},
      {"time by a huge hour field", [] { AddDayTimeIntervalToTime(0, std::numeric_limits<int64_t>::max(), kHour); },
       nullptr},
      {"time minus the smallest interval",
       [] { SubtractDayTimeIntervalFromTime(0, std::numeric_limits<int64_t>::min(), kMSecond); }, nullptr},
  };
  for (const auto& c : cases) {
    // The operation runs here, not when the table is built, because each case stores it as a
    // callable. If nothing is raised the code is 0, and the comparison fails with the case's name.
    const EZDBException e = ErrorOf(c.f);
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE) << c.what;
    if (c.message) {
      EXPECT_EQ(e.GetErrorMsg(), c.message) << c.what;
    }
  }
}

TEST(Arithmetic, Differences) {
  // Compares month counts alone, so 31 March less 1 February is 1 and not nearly 2.
  EXPECT_EQ(SubtractDatesYearMonth(D(2016, 3, 31), D(2016, 2, 1), kMonth), 1);  // days ignored
  EXPECT_EQ(SubtractDatesYearMonth(D(2016, 2, 1), D(2016, 3, 31), kMonth), -1);
  EXPECT_EQ(SubtractDatesYearMonth(D(2017, 8, 1), D(2016, 2, 1), kYearToMonth), 18);
  // The 18 months between the dates are cut to whole years but still returned in months, hence 12.
  EXPECT_EQ(SubtractDatesYearMonth(D(2017, 8, 1), D(2016, 2, 1), kYear), 12);
  // Two days, because 29 February 2016 lies between the dates.
  EXPECT_EQ(SubtractDatesDayTime(D(2016, 3, 1), D(2016, 2, 28), kDay), 2 * int64_t{MSecsPerDay});
  EXPECT_EQ(SubtractDatesDayTime(D(2016, 2, 28), D(2016, 3, 1), kHour), -48 * int64_t{MSecsPerHour});
  EXPECT_EQ(SubtractDatesDayTime(D(9999, 12, 31), D(1, 1, 1), kDay), int64_t{3652058} * MSecsPerDay);
  // The real difference is 1:00:00.500; HOUR TO MINUTE cuts the half second. The next check keeps
  // it, since SECOND TO MSECOND holds 3600 s and 500 ms.
  EXPECT_EQ(SubtractTimes(T(10, 0, 0, 500), T(9, 0), kHourToMinute), MSecsPerHour);
  EXPECT_EQ(SubtractTimes(T(9, 0), T(10, 0, 0, 500), kSecondToMSecond), -3600500);
  EXPECT_EQ(SubtractTimestamps(TS(2017, 1, 1, 0, 30), TS(2016, 12, 31, 23, 0), kDayToMSecond), 90 * MSecsPerMinute);
  // Subtracting -1 from the largest 64-bit value overflows, and this has to surface as the
  // engine's error.
  EXPECT_EQ(ErrorOf([] { SubtractTimestamps(std::numeric_limits<int64_t>::max(), -1, kMSecond); }).GetErrorCode(),
            ZDB_ERROR_VALUE);
}

TEST(Arithmetic, ScalingSingleFieldIntervals) {
  EXPECT_EQ(MultiplyDayTimeInterval(3 * int64_t{MSecsPerDay}, kDay, 2), 6 * int64_t{MSecsPerDay});
  // Half of 5 hours is 2.5, and an HOUR interval holds whole hours, so 2 remain. The negative case
  // also moves toward zero, to -2 and not -3.
  EXPECT_EQ(DivideDayTimeInterval(5 * int64_t{MSecsPerHour}, kHour, 2), 2 * int64_t{MSecsPerHour});
  EXPECT_EQ(DivideDayTimeInterval(-5 * int64_t{MSecsPerHour}, kHour, 2), -2 * int64_t{MSecsPerHour});
  EXPECT_EQ(MultiplyDayTimeInterval(1500, kMSecond, -3), -4500);
  EXPECT_EQ(MultiplyYearMonthInterval(5, kMonth, 3), 15);
  // Truncation happens in the qualifier's own unit: 36 months are 3 years, 3 / 2 is 1 year,
  // returned as 12 months. Dividing the month total would give 18.
  EXPECT_EQ(DivideYearMonthInterval(36, kYear, 2), 12);  // 3 years / 2 is 1 year
  EXPECT_EQ(DivideYearMonthInterval(-7, kMonth, 2), -3);
}

TEST(Arithmetic, ScalingMultiFieldIntervalsWorksOnTheTotal) {
  const int64_t oneThirty = 90 * MSecsPerMinute;  // INTERVAL '1:30' HOUR TO MINUTE
  EXPECT_EQ(MultiplyDayTimeInterval(oneThirty, kHourToMinute, 3), 270 * MSecsPerMinute);
  // The total is divided first: 5400000 / 4 = 1350000 ms, then cut to 22 whole minutes. Dividing
  // field by field would lose the odd hour, since 1 / 4 is 0.
  EXPECT_EQ(DivideDayTimeInterval(oneThirty, kHourToMinute, 4), 22 * MSecsPerMinute);  // 22.5 minutes, truncated
  EXPECT_EQ(DivideDayTimeInterval(-oneThirty, kHourToMinute, 4), -22 * MSecsPerMinute);
  EXPECT_EQ(MultiplyDayTimeInterval(90061001, kDayToMSecond, 2), 180122002);
  // The last field is milliseconds, so just the fraction of 90061.001 is lost.
  EXPECT_EQ(DivideDayTimeInterval(90061001, kDayToMSecond, 1000), 90061);
  EXPECT_EQ(MultiplyYearMonthInterval(18, kYearToMonth, 2), 36);  // 1-6 times 2 is 3-0
  EXPECT_EQ(DivideYearMonthInterval(18, kYearToMonth, 4), 4);     // 4.5 months, truncated
  EXPECT_EQ(DivideYearMonthInterval(-18, kYearToMonth, 4), -4);
}

TEST(Arithmetic, ScalingThatCannotBeRepresentedRaises) {
  EXPECT_EQ(ErrorOf([] { MultiplyYearMonthInterval(std::numeric_limits<int32_t>::max(), kMonth, 2); }).GetErrorCode(),
            ZDB_ERROR_VALUE);
  // 2^62 times 4 is 2^64, which wraps to exactly 0 in 64 bits. The overflow must be noticed from
  // the operands, since the wrapped result looks like a valid interval.
  EXPECT_EQ(ErrorOf([] { MultiplyDayTimeInterval(int64_t{1} << 62, kMSecond, 4); }).GetErrorCode(), ZDB_ERROR_VALUE);
  EXPECT_EQ(ErrorOf([] { DivideDayTimeInterval(MSecsPerHour, kHour, 0); }).GetErrorCode(), ZDB_ERROR_VALUE);
  EXPECT_EQ(ErrorOf([] { DivideYearMonthInterval(12, kYear, 0); }).GetErrorCode(), ZDB_ERROR_VALUE);
  // The smallest 64-bit value divided by -1 has no 64-bit result, so this divisor needs its own
  // check besides zero.
  EXPECT_EQ(
      ErrorOf([] { DivideDayTimeInterval(std::numeric_limits<int64_t>::min(), kMSecond, -1); }).GetErrorCode(),
      ZDB_ERROR_VALUE);
  // The message names the qualifier in words, so the sub-type has to reach the error path as well
  // as the arithmetic.
  const EZDBException e = ErrorOf([] { DivideDayTimeInterval(MSecsPerHour, kHourToMinute, 0); });
  EXPECT_NE(e.GetErrorMsg().find(u"Interval Hour To Minute type"), String::npos);
}

// The ISO week by its Thursday: a week belongs to the year that holds its Thursday.
int32_t IsoWeekModel(int32_t date) {
  // Weekdays run from 1 for Monday, so subtracting weekday - 1 gives the week's Monday and adding
  // 3 its Thursday. For Friday 2016-01-01 that is 2015-12-31.
  const int32_t thursday = date - (DateWeekday(date) - 1) + 3;
  int32_t y, m, d;
  DecodeDayNumber(thursday, y, m, d);
  // Counts the Thursdays of that year up to this one: 2015-12-31 lies 364 days after 1 January,
  // and 364 / 7 + 1 = 53.
  return (thursday - D(y, 1, 1)) / 7 + 1;
}

TEST(CalendarQueries, WeeksOfTheYear) {
  EXPECT_EQ(DateWeekOfYear(D(2016, 1, 1)), 53);
  EXPECT_EQ(DateWeekday(D(2016, 1, 1)), 5);
  EXPECT_EQ(DateWeekOfYear(D(2015, 12, 28)), 53);
  EXPECT_EQ(DateWeekday(D(2015, 12, 28)), 1);
  EXPECT_EQ(DateWeekOfYear(D(2018, 12, 31)), 1);
  EXPECT_EQ(DateWeekOfYear(D(2016, 1, 4)), 1);
  // Week one may begin in the previous year. 1 January 2015 is a Thursday, so its week starts on
  // Monday 2014-12-29; 1 January 2016 is a Friday, so week one waits until 4 January.
  EXPECT_EQ(WeekOneStart(2015), D(2014, 12, 29));
  EXPECT_EQ(WeekOneStart(2016), D(2016, 1, 4));
  // The 51 years take in leap years and different weekdays for 1 January. The span stays clear of
  // the calendar's ends, which are checked separately below.
  for (int32_t date = D(1990, 1, 1); date <= D(2040, 12, 31); ++date) {
    if (DateWeekOfYear(date) != IsoWeekModel(date)) FAIL() << "day " << date;
  }
  // The calendar's first and last days have weeks too.
  EXPECT_EQ(DateWeekOfYear(1), 1);
  EXPECT_EQ(DateWeekOfYear(MaxDayNumber), 52);  // 9999-12-31 is a Friday
}

TEST(CalendarQueries, MonthsAndDays) {
  EXPECT_EQ(LastDayOfMonth(D(2016, 2, 10)), D(2016, 2, 29));
  EXPECT_EQ(LastDayOfMonth(D(2015, 2, 1)), D(2015, 2, 28));
  // The following month does not exist in the calendar here, so the answer cannot depend on
  // encoding its first day.
  EXPECT_EQ(LastDayOfMonth(D(9999, 12, 15)), MaxDayNumber);
  // No date stays no date and does not raise.
  EXPECT_EQ(LastDayOfMonth(0), 0);
  EXPECT_EQ(DateDayOfYear(D(2016, 12, 31)), 366);
  EXPECT_EQ(DateDayOfYear(D(2015, 3, 1)), 60);
  EXPECT_EQ(SetTimeMSecond(T(10, 0, 5, 123), 7), T(10, 0, 5, 7));
  // The result is the second argument minus the first in whole seconds, truncated toward zero:
  // 1.999 s gives 1, and -1.5 s gives -1 below.
  EXPECT_EQ(SecondsBetweenTimestamps(TS(2016, 1, 1), TS(2016, 1, 1, 0, 0, 1, 999)), 1);
  EXPECT_EQ(SecondsBetweenTimestamps(TS(2016, 1, 1, 0, 0, 1, 500), TS(2016, 1, 1)), -1);

  struct Case {
    int32_t date, ordinal, weekday;
    bool expected;
  };
  // May 2016: Sundays 1, 8, 15, 22, 29; Mondays 2, 9, 16, 23, 30.
  const Case cases[] = {
      {D(2016, 5, 1), 1, 7, true},  {D(2016, 5, 8), 2, 7, true},   {D(2016, 5, 22), 4, 7, true},
      {D(2016, 5, 29), 5, 7, true}, {D(2016, 5, 22), 5, 7, false}, {D(2016, 5, 30), 5, 1, true},
      {D(2016, 5, 1), 1, 1, false}, {D(2016, 5, 1), 0, 7, false},  {D(2016, 5, 29), 6, 7, false},
      {D(2016, 5, 23), 4, 1, true}, {D(2016, 5, 23), 5, 1, false},
  };
  // Weekday 7 is Sunday and 1 is Monday. Both the ordinal and the weekday must fit: 22 May is the
  // fourth Sunday, so ordinal 4 matches and 5 does not. Ordinals 0 and 6 match nothing and return
  // false.
  for (const auto& c : cases) {
    EXPECT_EQ(IsNthWeekdayOfMonth(c.date, c.ordinal, c.weekday), c.expected)
        << c.date << " " << c.ordinal << " " << c.weekday;
  }
}

TEST(Clocks, AgreeWithTheSystemClock) {
  // 1970-01-01 is day 719163.
  // std::time reads a coarse clock that may lag the precise one by a tick, so bound with the precise one.
  const auto unixMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The engine's day 1970-01-01 starts at 719163 whole days of milliseconds, because a timestamp
  // multiplies the day number itself, with day 1 as the first date. Adding Unix milliseconds gives
  // the engine's UTC timestamp.
  const int64_t before = int64_t{719163} * 86400 * 1000 + unixMs();
  const int64_t utc = CurrentTimestamp(true);
  const int64_t after = int64_t{719163} * 86400 * 1000 + unixMs();
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  // Local time may differ from UTC by as much as 14 hours; the fifteenth leaves room for the time
  // between the two readings.
  EXPECT_LE(std::llabs(CurrentTimestamp(false) - utc), 15 * int64_t{MSecsPerHour});
  // This and the date check below assume that the machine's clock is set to 2024 or later.
  EXPECT_GE(CurrentYear(), 2024);
  EXPECT_GE(CurrentDate(true), D(2024, 1, 1));
  EXPECT_LT(CurrentTime(false), MSecsPerDay);
}

// The clock keeps the calendar fields of the last second it converted. Moments in an order a clock
// may give them (on within a second, over a second's end, over midnight in UTC and in local time, a
// leap day, a year's end, 1970's start, back to an earlier second) each read as a fresh conversion
// does: UTC is the moment counted from the engine's epoch, local time that plus the zone's offset for
// its second, here a zone that moves its clocks (over both changes), and each reading equals that of
// a thread that has converted nothing before.
TEST(Clocks, EachMomentReadsAsAFreshConversion) {
  // Restores the zone in its destructor, so later tests in the process see the original setting
  // even if this one leaves early.
  struct TZoneScope {
    std::string Saved;
    // Tells an unset variable from one set to an empty string, as the two are restored
    // differently.
    bool Had = false;
    TZoneScope() {
      if (const char* tz = std::getenv("TZ")) {
        // Copies the text, because the pointer from getenv may become invalid once setenv changes
        // the variable.
        Saved = tz;
        Had = true;
      }
      setenv("TZ", "Europe/Oslo", 1);
      // Makes the C library reread TZ; localtime_r is not required to do so by itself.
      tzset();
    }
    ~TZoneScope() {
      if (Had)
        setenv("TZ", Saved.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } zone;
  const int64_t epoch = int64_t{719163} * 86400 * 1000;
  const auto moment = [](int32_t Y, int32_t Mo, int32_t Day, int32_t H, int32_t Mi, int32_t S, int32_t Ms) {
    // Milliseconds since 1970 in UTC, negative before it: 1969-12-31 23:59:59.999 gives -86400000
    // + 86399999 = -1.
    return (int64_t{D(Y, Mo, Day)} - 719163) * 86400 * 1000 + ((int64_t{H} * 60 + Mi) * 60 + S) * 1000 + Ms;
  };
  // The order is part of the test, since each reading follows the one before on this thread.
  // Sorting the list would remove the steps back in time, and dropping the repeated last entry
  // would remove the case of the same moment read twice.
  const std::vector<int64_t> moments = {
      // Summer time begins at 01:00 UTC.
      moment(2024, 3, 31, 0, 59, 59, 998), moment(2024, 3, 31, 0, 59, 59, 999), moment(2024, 3, 31, 1, 0, 0, 0),
      moment(2024, 3, 31, 1, 0, 0, 1), moment(2024, 3, 31, 0, 59, 59, 500), moment(2024, 3, 31, 1, 0, 0, 1),
      // Midnight in local time, then in UTC.
      moment(2024, 6, 30, 21, 59, 59, 999), moment(2024, 6, 30, 22, 0, 0, 0), moment(2024, 6, 30, 23, 59, 59, 999),
      moment(2024, 7, 1, 0, 0, 0, 0),
      // A leap day and a year's end.
      moment(2024, 2, 28, 23, 59, 59, 999), moment(2024, 2, 29, 0, 0, 0, 0), moment(2023, 12, 31, 23, 59, 59, 999),
      moment(2024, 1, 1, 0, 0, 0, 0),
      // Summer time ends at 01:00 UTC.
      moment(2024, 10, 27, 0, 59, 59, 999), moment(2024, 10, 27, 1, 0, 0, 0),
      moment(1969, 12, 31, 23, 59, 59, 999), moment(1970, 1, 1, 0, 0, 0, 0), moment(1970, 1, 1, 0, 0, 0, 0)};
  for (const int64_t ms : moments) {
    SCOPED_TRACE(ms);
    // Rounds down to the second, also before 1970: for -1 the inner term is 999, so (-1 - 999) /
    // 1000 = -1. Plain division would give 0, the wrong second.
    const auto second = static_cast<std::time_t>((ms - ((ms % 1000) + 1000) % 1000) / 1000);
    std::tm parts{};
    localtime_r(&second, &parts);
    const int64_t utc = TimestampOfUnixTime(ms, true);
    const int64_t local = TimestampOfUnixTime(ms, false);
    EXPECT_EQ(utc, epoch + ms);
    // tm_gmtoff is in seconds east of UTC, 3600 in this zone's winter and 7200 in its summer, so
    // it is scaled to milliseconds.
    EXPECT_EQ(local, epoch + ms + int64_t{parts.tm_gmtoff} * 1000);
    int64_t freshUtc = 0;
    int64_t freshLocal = 0;
    // The thread writes to locals captured by reference, so it must be joined before they go out
    // of scope and before they are compared.
    std::thread([&] {
      freshUtc = TimestampOfUnixTime(ms, true);
      freshLocal = TimestampOfUnixTime(ms, false);
    }).join();
    EXPECT_EQ(utc, freshUtc);
    EXPECT_EQ(local, freshLocal);
  }
  // The local midnight of 1 July is 22:00 UTC the day before: the kept second of 23:59:59 does not
  // carry its day over.
  EXPECT_EQ(TimestampOfUnixTime(moment(2024, 6, 30, 21, 59, 59, 999), false),
            int64_t{D(2024, 6, 30)} * 86400 * 1000 + MSecsPerDay - 1);
  // 22:00 UTC plus the two summer hours is 00:00 on 1 July, so the day number must advance.
  EXPECT_EQ(TimestampOfUnixTime(moment(2024, 6, 30, 22, 0, 0, 0), false), int64_t{D(2024, 7, 1)} * 86400 * 1000);
  EXPECT_EQ(TimestampOfUnixTime(moment(2024, 6, 30, 22, 0, 0, 250), false),
            int64_t{D(2024, 7, 1)} * 86400 * 1000 + 250);
}

TEST(HostDateTime, Conversions) {
  // The host value counts days from 1899-12-30, with the time as a fraction of a day: 6:00 is 6 /
  // 24 = 0.25.
  EXPECT_EQ(EngineDateToDateTime(DateTimeDayNumberOffset), 0.0);
  EXPECT_EQ(EngineDateToDateTime(D(1900, 1, 1)), 2.0);
  EXPECT_EQ(EngineTimeToDateTime(T(6, 0)), 0.25);
  EXPECT_EQ(EngineTimestampToDateTime(T(18, 0)), 0.75);  // a pure time lies on 1899-12-30
  EXPECT_EQ(EngineTimestampToDateTime(TS(1900, 1, 1, 12)), 2.5);
  // Before 1899-12-30 the fraction still counts forward within its day.
  EXPECT_EQ(EngineTimestampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  // The whole part is -1 day and the fraction 0.25 counts forward, giving 06:00 on 29 December.
  // Read as a plain number, -1.25 would mean 18:00 on the 28th.
  EXPECT_EQ(DateTimeToEngineTimestamp(-1.25), TS(1899, 12, 29, 6));
  EXPECT_EQ(DateTimeToEngineTimestamp(2.5), TS(1900, 1, 1, 12));
  // The date and time conversions split one value: day 42736 is 2017-01-01 and 0.75 is 18:00.
  EXPECT_EQ(DateTimeToEngineDate(42736.75), D(2017, 1, 1));
  EXPECT_EQ(DateTimeToEngineTime(42736.75), T(18, 0));
  // A fraction that rounds to a whole day becomes the next midnight.
  EXPECT_EQ(DateTimeToEngineTimestamp(1.0 - 1e-12), TS(1899, 12, 31));
  // The round trip needs rounding to the nearest millisecond. Near year 9999 a double of this size
  // has steps of about 0.04 ms, fine enough to recover the exact value, but truncation could lose
  // one.
  for (const int64_t ts : {TS(1, 1, 1), TS(2016, 2, 29, 23, 59, 59, 999), TS(9999, 12, 31, 23, 59, 59, 999)}) {
    EXPECT_EQ(DateTimeToEngineTimestamp(EngineTimestampToDateTime(ts)), ts) << ts;
  }
  // NaN, the infinities and 1e300 cannot be converted to an integer with a defined result, so the
  // range has to be checked while the value is still a double.
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
    EXPECT_EQ(ErrorOf([bad] { DateTimeToEngineTimestamp(bad); }).GetErrorCode(), ZDB_ERROR_VALUE) << bad;
  }
}

}  // namespace
}  // namespace zdb
