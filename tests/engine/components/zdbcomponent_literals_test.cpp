// The SQL literal writers and readers: exact texts both ways, the 12-hour clock, and the messages of
// text that does not convert.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbdata_classes.h"

namespace zdb {
namespace {

// Makes engine strings comparable with plain literals and printable on failure. The tests write
// values as SQL text, read such text back, feed the readers text they must refuse, and check the
// subtype numbers of the interval types. The writer and reader tests use the same sample values,
// so together they show that a value survives the round trip. Most checks run from tables whose
// rows carry a name, which is printed when a row fails.
std::string Utf8(const String& Text) { return ToUtf8(Text); }

// Host date-times of a few fixed moments.
constexpr TDateTime kFivePastOnePM = 45000.0 + (13 * 60 + 5) / 1440.0;  // 2023-03-15 13:05
// A TDateTime counts days, with the time of day as a fraction, so 7.25 seconds are divided by the
// 86400 seconds of a day.
constexpr TDateTime kSevenSecondsAfterMidnight = 7.25 / 86400.0;      // 1899-12-30 00:00:07.250

TEST(SqlLiteralWriters, TextForms) {
  struct Case {
    const char* name;
    String got;
    const char* want;
  };
  // A tab closes the quoted text and is joined on as #9, while line breaks stay inside the quotes.
  // Seconds are left out when they are zero, and midnight is 12 on the 12-hour clock. 27 months
  // are 2 * 12 + 3, hence 2-03, and 90 * 60000 milliseconds are 1:30. Raw currency 15000 is 1.5:
  // scale 2 pads it to 1.50, while scale 0 or below adds nothing.
  const Case cases[] = {
      {"apostrophe doubled", QuotedSQLStr(u"O'Neil"), "'O''Neil'"},
      {"tab outside the quotes", QuotedSQLStr(u"a\tb"), "'a'+#9+'b'"},
      {"line breaks stay", QuotedSQLStr(u"a\r\nb"), "'a\r\nb'"},
      {"empty string", QuotedSQLStr(u""), "''"},
      {"date", DateToSQLStr(kFivePastOnePM), "2023-03-15"},
      {"time, 24-hour", TimeToSQLStr(kFivePastOnePM, true), "13:05"},
      {"time, 12-hour", TimeToSQLStr(kFivePastOnePM, false), "01:05 PM"},
      {"seconds and milliseconds, 24-hour", TimeToSQLStr(kSevenSecondsAfterMidnight, true), "00:00:07.250"},
      {"seconds and milliseconds, 12-hour", TimeToSQLStr(kSevenSecondsAfterMidnight, false), "12:00:07.250 AM"},
      {"timestamp", DateTimeToSQLStr(kFivePastOnePM, true), "2023-03-15 13:05"},
      {"year-month, years and months", YearMonthIntervalToSQLStr(27, ymYearMonth), "2-03"},
      {"year-month, months only", YearMonthIntervalToSQLStr(27, ymMonth), "27"},
      {"year-month, unknown type", YearMonthIntervalToSQLStr(27, ymUnknown), ""},
      {"day-time, hour to minute", DayTimeIntervalToSQLStr(90 * 60000LL, dtHourMinute), "1:30"},
      {"day-time, unknown type", DayTimeIntervalToSQLStr(90 * 60000LL, dtUnknown), ""},
      {"true", BooleanToSQLStr(true), "TRUE"},
      {"false", BooleanToSQLStr(false), "FALSE"},
      {"float", FloatToSQLStr(-12.5), "-12.5"},
      {"currency padded to its scale", CurrToSQLStr(Currency::FromRaw(15000), 2), "1.50"},
      {"currency, no scale", CurrToSQLStr(Currency::FromRaw(15000), 0), "1.5"},
      {"currency, negative scale", CurrToSQLStr(Currency::FromRaw(15000), -3), "1.5"},
      {"binary", BinaryToSQLStr(TZDBBytes{0x00, 0xAB, 0x7F}), "00AB7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(c.got), c.want) << c.name;
}

TEST(SqlLiteralReaders, ReadBackWhatTheWritersWrite) {
  EXPECT_DOUBLE_EQ(SQLStrToDate(u"2023-03-15"), 45000.0);
  // The reader is not told which clock is used and takes it from the AM or PM in the text. Times
  // are binary fractions of a day, so they are compared within 1e-9 day, which is less than 0.1
  // millisecond.
  EXPECT_NEAR(SQLStrToTime(u"01:05 PM"), (13 * 60 + 5) / 1440.0, 1e-9);
  EXPECT_NEAR(SQLStrToTime(u"13:05"), (13 * 60 + 5) / 1440.0, 1e-9);
  EXPECT_NEAR(SQLStrToDateTime(u"2023-03-15 13:05"), kFivePastOnePM, 1e-9);
  EXPECT_EQ(SQLStrToYearMonthInterval(u"2-03", ymYearMonth), 27);
  EXPECT_EQ(SQLStrToDayTimeInterval(u"1:30", dtHourMinute), 90 * 60000LL);
  EXPECT_TRUE(SQLStrToBoolean(u"true"));
  EXPECT_FALSE(SQLStrToBoolean(u"False"));
  EXPECT_DOUBLE_EQ(SQLStrToFloat(u"-12.5"), -12.5);
  EXPECT_EQ(SQLStrToCurr(u"1.50"), Currency::FromRaw(15000));
  // Hex digits are read in either case, although the writer gives capitals.
  EXPECT_EQ(SQLStrToBinary(u"00ab7F"), (TZDBBytes{0x00, 0xAB, 0x7F}));
  // The unknown interval types read nothing at all, whatever the text.
  EXPECT_EQ(SQLStrToYearMonthInterval(u"not an interval", ymUnknown), 0);
  EXPECT_EQ(SQLStrToDayTimeInterval(u"not an interval", dtUnknown), 0);
}

TEST(SqlLiteralReaders, InvalidTextRaisesConvertError) {
  struct Case {
    const char* name;
    // Held as a function so that the conversion runs inside the try block below and not while the
    // table is being built.
    std::function<void()> read;
    const char* message;
  };
  // The date has the right form but names a day that does not exist, so checking the form alone
  // would not be enough. Date, time and timestamp each have their own message.
  const Case cases[] = {
      {"date", [] { SQLStrToDate(u"2023-02-30"); }, "Invalid SQL-formatted date string"},
      {"time", [] { SQLStrToTime(u"25:00"); }, "Invalid SQL-formatted time string"},
      {"timestamp", [] { SQLStrToDateTime(u"yesterday"); }, "Invalid SQL date/time values"},
      {"year-month", [] { SQLStrToYearMonthInterval(u"x", ymYear); }, "Invalid SQL-formatted year-month interval string"},
      {"day-time", [] { SQLStrToDayTimeInterval(u"x", dtDay); }, "Invalid SQL-formatted day-time interval string"},
      {"boolean", [] { SQLStrToBoolean(u"yes"); }, "Invalid SQL-formatted boolean string"},
      {"float with a comma", [] { SQLStrToFloat(u"1,5"); }, "Invalid SQL-formatted float string"},
      {"currency", [] { SQLStrToCurr(u"1.2.3"); }, "Invalid SQL-formatted currency string"},
      {"odd number of hex digits", [] { SQLStrToBinary(u"ABC"); }, "Invalid SQL-formatted binary string"},
      {"not hex", [] { SQLStrToBinary(u"ZZ"); }, "Invalid SQL-formatted binary string"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      // Records the failure and goes on with the next row, where FAIL would leave the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(Utf8(e.GetMessage()), c.message) << c.name;
    }
  }
}

TEST(SqlLiteralTypes, IntervalSubTypes) {
  // Each unit has its own bit: day 128, hour 64, minute 32, second 16, millisecond 8. A range is
  // the sum of all units from its first to its last, so day to minute is 128 + 64 + 32 = 224.
  const std::pair<TZDBDayTimeIntervalType, int32_t> dayTime[] = {
      {dtUnknown, 0},       {dtDay, 128},          {dtHour, 64},          {dtMinute, 32},         {dtSecond, 16},
      {dtMSecond, 8},       {dtDayHour, 192},      {dtDayMinute, 224},    {dtDaySecond, 240},     {dtDayMSecond, 248},
      {dtHourMinute, 96},   {dtHourSecond, 112},   {dtHourMSecond, 120},  {dtMinuteSecond, 48},   {dtMinuteMSecond, 56},
      {dtSecondMSecond, 24}};
  for (auto [type, subType] : dayTime) EXPECT_EQ(DayTimeIntervalSubType(type), subType) << type;
  // The year-month types follow the same scheme with year 4 and month 2, which together make 6.
  EXPECT_EQ(YearMonthIntervalSubType(ymYear), 4);
  EXPECT_EQ(YearMonthIntervalSubType(ymMonth), 2);
  EXPECT_EQ(YearMonthIntervalSubType(ymYearMonth), 6);
  EXPECT_EQ(YearMonthIntervalSubType(ymUnknown), 0);
}

}  // namespace
}  // namespace zdb
