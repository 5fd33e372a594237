/*
 * Checks that values turn into text and back under user-chosen formats: dates, times, timestamps,
 * floating-point numbers, currency amounts and Booleans. The date and time tests work in two
 * steps: a format text is first parsed into a record, and that record then drives both the writer
 * and the reader. The number and Boolean tests pass the decimal character or the two words
 * straight to the call. Readers report bad input by returning false, while the format parsers
 * throw, so the tables carry an ok flag for the former and an error detail for the latter.
 */
#include "engine/foundation/zdbstring_datetime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Being int64_t, this makes a day number times MsPerDay a 64-bit product: 736318 * 86400000 is
// about 6.4e13, far beyond int32_t.
constexpr int64_t MsPerDay = 86400000;

// The failure messages go to a narrow stream, so UTF-16 texts are converted before they are
// streamed.
std::string U8(StringView s) { return ToUtf8(s); }

// Day numbers (0001-01-01 is day 1).
constexpr int32_t Day20161220 = 736318;
constexpr int32_t Day20161205 = 736303;
// The day that "2016122" gives under yyyymmdd: the digits are taken as 2016, 12 and 2.
constexpr int32_t Day20161202 = 736300;

// Milliseconds since midnight, without a range check: Hms(13, 5) is (13 * 60 + 5) * 60 * 1000 =
// 47100000. The last time of a day, 86399999, still fits in int32_t.
int32_t Hms(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }

// An error raised by ParseDateFormat passes through to the caller; the error test below relies on
// that.
TZDBDateFormat DateFormat(StringView text) {
  TZDBDateFormat f;
  ParseDateFormat(text, f);
  return f;
}

// The marker texts are handed over when the format is parsed, not when a value is written or read,
// so a test that needs other markers must pass them here.
TZDBTimeFormat TimeFormat(StringView text, StringView am = u"AM", StringView pm = u"PM") {
  TZDBTimeFormat f;
  ParseTimeFormat(text, am, pm, f);
  return f;
}

// ---- Format strings ----------------------------------------------------------------------------------

TEST(UserFormats, DateFormatRecord) {
  // Components keep the order of the format text and are stored in upper case, while FormatString
  // holds one placeholder per component with the delimiters copied between them.
  const TZDBDateFormat f = DateFormat(u"yyyy-mm-dd");
  EXPECT_EQ(f.Components[0], u"YYYY");
  EXPECT_EQ(f.Components[1], u"MM");
  EXPECT_EQ(f.Components[2], u"DD");
  EXPECT_EQ(f.FormatString, u"%Y-%M-%D");
  EXPECT_TRUE(f.ContainsDelimiters);

  // Without delimiters only the letter counts can tell where one number ends and the next begins,
  // so the record has to remember that there are none.
  const TZDBDateFormat packed = DateFormat(u"yyyymmdd");
  EXPECT_EQ(packed.FormatString, u"%Y%M%D");
  EXPECT_FALSE(packed.ContainsDelimiters);

  // A change of case starts a new component.
  const TZDBDateFormat mixed = DateFormat(u"YYyy-d");
  EXPECT_EQ(mixed.Components[0], u"YY");
  EXPECT_EQ(mixed.Components[1], u"YY");
  EXPECT_EQ(mixed.Components[2], u"D");
  EXPECT_EQ(mixed.FormatString, u"%Y%Y-%D");
}

// Dates take exactly three components: two are reported as missing and four as too many. Times
// need at least hour and minute, and a sixth component is too many. A wrong letter count is
// reported for the component it occurs in.
TEST(UserFormats, FormatErrorsRaise1400) {
  struct Case {
    const char16_t* format;
    bool time;
    const char16_t* detail;
  };
  const Case cases[] = {
      {u"yyyy-mm-dd-yy", false, u"Too many date components"},
      {u"yyyy-mm", false, u"Missing year (y), month (m), or day (d) component"},
      {u"", false, u"Missing year (y), month (m), or day (d) component"},
      {u"ddd-mm-yyyy", false, u"Invalid day (d) component"},
      {u"dd-mmm-yyyy", false, u"Invalid month (m) component"},
      {u"dd-mm-y", false, u"Invalid year (y) component"},
      {u"dd-mm-yyy", false, u"Invalid year (y) component"},  // refused: it could neither write nor read
      {u"dd-mm-yyyyy", false, u"Invalid year (y) component"},
      {u"YYyy-d-M", false, u"Too many date components"},
      {u"hh:mm:ss.zz", true, u"Invalid millisecond (z) component"},
      {u"hh:mm:ss.zzzz", true, u"Invalid millisecond (z) component"},
      {u"hh", true, u"Missing hour (h) or minute (m) component"},
      {u"hh:mm nn", true, u"Invalid 12-hour (a) component"},
      {u"hhh:mm", true, u"Invalid hour (h) component"},
      {u"hh:mmm", true, u"Invalid minute (m) component"},
      {u"hh:mm:sss", true, u"Invalid second (s) component"},
      {u"h:m:s.z n h", true, u"Too many time components"},
  };
  for (const Case& c : cases) {
    try {
      if (c.time) {
        TimeFormat(c.format);
      } else {
        DateFormat(c.format);
      }
      // Reached only when the parser accepted the format, since a throw skips this line.
      ADD_FAILURE() << "no error for " << U8(c.format);
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1400);
      // The message quotes the format as the user typed it, not in its upper-case form, with the
      // detail in parentheses.
      EXPECT_EQ(e.GetErrorMsg(), String(u"Error in the format string ") + c.format + u" (" + c.detail + u")");
    }
  }
  // The first table row has already shown that this format raises, so this block looks only at the
  // full message, which puts a prefix with the error number before the text.
  try {
    DateFormat(u"yyyy-mm-dd-yy");
  } catch (const EZDBException& e) {
    EXPECT_EQ(U8(e.GetMessage()),
              "ZenvolyDB Error #1400 Error in the format string yyyy-mm-dd-yy (Too many date components)");
  }
  // Components need not be of different kinds, and the time components may come in any order.
  EXPECT_NO_THROW(DateFormat(u"dd-dd-dd"));
  // The hour need not come first, and the marker may lead: n, mm and hh are found by letter, not
  // by position.
  EXPECT_NO_THROW(TimeFormat(u"n mm:hh"));
}

// ---- Dates -------------------------------------------------------------------------------------------

TEST(UserFormats, WriteDates) {
  struct Case {
    const char16_t* format;
    int32_t day;
    const char16_t* text;
  };
  // One letter writes the plain number and two letters pad it to two digits, so 5 December gives
  // "5/12" under d/m and "05.12" under dd.mm. Characters that are not date letters are copied, a
  // percent sign included, although FormatString itself uses percent signs for its placeholders.
  const Case cases[] = {
      {u"dd.mm.yy", Day20161205, u"05.12.16"},
      {u"d/m/yyyy", Day20161205, u"5/12/2016"},
      {u"yyyymmdd", Day20161220, u"20161220"},
      {u"yyyy-mm-dd hh", Day20161220, u"2016-12-20 hh"},  // h is no date letter: it stays
      {u"%yyyy-mm-dd", Day20161220, u"%2016-12-20"},
      {u"yy-yyyy-mm", Day20161220, u"16-16-12"},           // the first year component fills both
      {u"dd mm yyyy", 360134, u"05 01 987"},               // YYYY is not padded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateValue(c.day, DateFormat(c.format)), c.text) << U8(c.format);
  }
}

TEST(UserFormats, ReadDates) {
  struct Case {
    const char16_t* format;
    const char16_t* text;
    bool ok;
    int32_t day;
  };
  // With delimiters a component may have fewer or more digits than letters, so "5" satisfies dd;
  // packed formats cut the text by letter count. Literal text after the last component may be
  // missing. Numbers are checked against the calendar, so 30 February fails. In the last row
  // 2147483647 is the largest int32_t, so adding any century to it would not fit that type.
  const Case cases[] = {
      {u"yyyymmdd", u"20161220", true, Day20161220},
      {u"yyyymmdd", u"2016122", true, Day20161202},  // fewer digits than letters
      {u"yyyymmdd", u"201612", false, 0},           // no digits for the day
      {u"d/m/yyyy", u"5/12/2016", true, Day20161205},
      {u"dd/mm/yyyy", u"5/12/2016", true, Day20161205},
      {u"yyyy-mm-dd", u"2016-12-20xyz", true, Day20161220},  // trailing text ignored
      {u"yyyy-mm-dd", u"2016-12", false, 0},
      {u"yyyy-mm-dd", u"2016-02-30", false, 0},
      {u"yyyy-mm-dd", u"2016/12/20", false, 0},
      {u"yyyy-mm-dd", u"", false, 0},
      {u"yyyy-mm-dd", u"2016-12-99999999999", false, 0},
      {u"yyyy-mm-dd hh", u"2016-12-20", true, Day20161220},
      {u"%yyyy-mm-dd", u"%2016-12-20", true, Day20161220},
      {u"yyyy%mm%dd", u"2016%12%20", true, Day20161220},
      {u"DD.MM.YYYY", u"20.12.2016", true, Day20161220},
      {u"dd-mm-yy", u"01-01-2147483647", false, 0},  // a two-digit year far beyond the calendar
  };
  for (const Case& c : cases) {
    // The preset 77 is no expected result, so the failing rows also prove that the reader resets
    // its output to 0 instead of leaving it untouched.
    int32_t v = 77;
    EXPECT_EQ(ParseDateValue(c.text, DateFormat(c.format), v), c.ok) << U8(c.format) << " " << U8(c.text);
    EXPECT_EQ(v, c.day) << U8(c.format) << " " << U8(c.text);
  }
}

TEST(UserFormats, TwoDigitYearsFollowTheCurrentYear) {
  // The window moves with the clock, so the expected years are computed at run time and cannot be
  // written as constants.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900. In a current year of 2024 the window runs from 1974 to 2073, so "74"
  // means 1974 and "73" means 2073.
  const int32_t start = local.tm_year + 1900 - 50;
  const TZDBDateFormat f = DateFormat(u"dd-mm-yy");
  // The first and the last year of the window.
  for (int32_t year : {start, start + 99}) {
    const String text = u"01-01-" + String(1, static_cast<Char>(u'0' + year % 100 / 10)) +
                        String(1, static_cast<Char>(u'0' + year % 10));
    int32_t day = 0;
    ASSERT_TRUE(ParseDateValue(text, f, day)) << U8(text);
    // Writing the day back with a four-digit year shows which century was chosen. The two adjacent
    // literals join into the single format yyyy-mm-dd.
    const String written = FormatDateValue(day, DateFormat(u"yyyy"  u"-mm-dd"));
    EXPECT_EQ(U8(written).substr(0, 4), std::to_string(year)) << U8(text);
  }
}

// ---- Times -------------------------------------------------------------------------------------------

TEST(UserFormats, WriteTimes) {
  struct Case {
    const char16_t* format;
    int32_t time;
    const char16_t* text;
  };
  // The n marker switches the hour to the 12-hour clock: 13:05 becomes 01:05 PM, and without n it
  // stays 13:05. Hour 0 is written as 12 AM and hour 12 as 12 PM. Milliseconds under a single z
  // are not padded, so 40 is written as ".40".
  const Case cases[] = {
      {u"hh:mm:ss.zzz n", Hms(13, 5), u"01:05:00.000 PM"},
      {u"hh:mm:ss.zzz", Hms(13, 5), u"13:05:00.000"},
      {u"h:m:s.z", Hms(9, 5, 7, 40), u"9:5:7.40"},
      {u"hh:mm n", 0, u"12:00 AM"},
      {u"hh:mm n", Hms(12, 30), u"12:30 PM"},
      {u"hh:mm n", Hms(11, 59), u"11:59 AM"},
      {u"hhmm", Hms(7, 3), u"0703"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeValue(c.time, TimeFormat(c.format)), c.text) << U8(c.format);
  }
  // The AM/PM texts are inserted as they are, even when they look like placeholders.
  EXPECT_EQ(FormatTimeValue(Hms(1, 2), TimeFormat(u"hh:mm n", u"%M", u"x")), u"01:02 %M");
}

TEST(UserFormats, ReadTimes) {
  struct Case {
    const char16_t* format;
    const char16_t* text;
    bool ok;
    int32_t time;
  };
  // On the 12-hour clock 12 AM is hour 0 and 12 PM is hour 12; other PM hours gain 12, so 01:15 pm
  // is 13:15. Markers match in either case. Digits after the point are a count of milliseconds,
  // not a fraction: ".5" is 5 ms, which matches how a single z is written.
  const Case cases[] = {
      {u"hh:mm n", u"12:30 AM", true, Hms(0, 30)},
      {u"hh:mm n", u"12:30 PM", true, Hms(12, 30)},
      {u"hh:mm n", u"01:15 pm", true, Hms(13, 15)},
      {u"hh:mm n", u"01:15 XM", false, 0},
      {u"hh:mm n", u"01:15 ", true, Hms(1, 15)},     // the text ran out before the marker
      {u"hh:mm:ss.zzz", u"10:30:15.5", true, Hms(10, 30, 15, 5)},
      {u"hh:mm:ss.zzz", u"24:00:00.000", false, 0},
      {u"hhmmss", u"093000", true, Hms(9, 30)},
      {u"hhmmss", u"93000", false, 0},  // the hour takes two digits: 93
      {u"n hh:mm", u"PM 01:15", true, Hms(13, 15)},  // the marker counts wherever it stands
      {u"hh:mm", u"10", true, Hms(10, 0)},           // the text ran out: what was read counts
  };
  for (const Case& c : cases) {
    // As with dates, 77 reveals whether a failed read really stores 0.
    int32_t v = 77;
    EXPECT_EQ(ParseTimeValue(c.text, TimeFormat(c.format), v), c.ok) << U8(c.format) << " " << U8(c.text);
    EXPECT_EQ(v, c.time) << U8(c.format) << " " << U8(c.text);
  }
}

TEST(UserFormats, Timestamps) {
  const TZDBDateFormat d = DateFormat(u"dd.mm.yyyy");
  const TZDBTimeFormat t = TimeFormat(u"hh:mm:ss n");
  // A timestamp is the day number times MsPerDay plus the milliseconds of the day: 63617875200000
  // + 47107000 here.
  const int64_t ts = Day20161220 * MsPerDay + Hms(13, 5, 7);
  EXPECT_EQ(FormatTimestampValue(d, t, ts), u"20.12.2016 01:05:07 PM");
  int64_t v = 77;
  EXPECT_TRUE(ParseTimestampValue(u"20.12.2016 01:05:07 PM", d, t, v));
  EXPECT_EQ(v, ts);
  // A text that ends after the date is refused, unlike a time that ends after its hour. The next
  // check shows that v, which still held ts, has been cleared.
  EXPECT_FALSE(ParseTimestampValue(u"20.12.2016", d, t, v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(ParseTimestampValue(u"20.12.2016 25:00:00 AM", d, t, v));
}

// Whatever a format writes, it reads back: dates over the whole calendar (the packed format from year
// 1000 on, since its year is not padded), times over the whole day in 24- and 12-hour formats.
TEST(UserFormats, WrittenValuesReadBack) {
  struct DateCase {
    const char16_t* format;
    int32_t firstDay;
  };
  // The packed format starts later because year 987 would be written with three digits, and the
  // reader would then take the first month digit as part of the year.
  const DateCase dates[] = {{u"yyyy-mm-dd", 1}, {u"dd.mm.yyyy", 1}, {u"d/m/yyyy", 1}, {u"mm/dd/yyyy", 1},
                            {u"yyyymmdd", 364878}};  // 1000-01-01
  for (const DateCase& c : dates) {
    const TZDBDateFormat f = DateFormat(c.format);
    // Day 3652059 is 9999-12-31. Steps of 89 days keep the loop short while still landing on
    // varying days and months.
    for (int32_t day = c.firstDay; day <= 3652059; day += 89) {
      const String text = FormatDateValue(day, f);
      int32_t back = 0;
      ASSERT_TRUE(ParseDateValue(text, f, back)) << U8(c.format) << " " << U8(text);
      ASSERT_EQ(back, day) << U8(c.format) << " " << U8(text);
    }
  }
  // The formats cover padded and unpadded numbers, a packed form, and the marker both behind and
  // in front of the time.
  for (const char16_t* format : {u"hh:mm:ss.zzz", u"h:m:s.z", u"hh:mm:ss.zzz n", u"hhmmsszzz", u"n h:mm:ss.zzz"}) {
    const TZDBTimeFormat f = TimeFormat(format);
    // A step of 65537 ms is 1 minute 5.537 seconds, so minutes, seconds and milliseconds all
    // change from one value to the next.
    for (int32_t time = 0; time < MsPerDay; time += 65537) {
      for (int32_t t : {time, time % 1000 + 12 * 3600000}) {  // also around noon
        const String text = FormatTimeValue(t, f);
        // Midnight is a valid 0, so the preset must be a value that no time can have.
        int32_t back = -1;
        ASSERT_TRUE(ParseTimeValue(text, f, back)) << U8(format) << " " << U8(text);
        ASSERT_EQ(back, t) << U8(format) << " " << U8(text);
      }
    }
  }
}

// ---- Numbers and Booleans ----------------------------------------------------------------------------

TEST(UserFormats, NumbersWithADecimalCharacter) {
  EXPECT_EQ(FormatFloatValue(u',', 2.5), u"2,5");
  EXPECT_EQ(FormatFloatValue(u',', 1.5e-20), u"1,5E-20");
  // NaN and infinity are written as words, so the decimal character plays no part in them.
  EXPECT_EQ(FormatFloatValue(u',', std::nan("")), u"NAN");
  EXPECT_EQ(FormatFloatValue(u',', -std::numeric_limits<double>::infinity()), u"-INF");

  double v = 0;
  EXPECT_TRUE(ParseFloatValue(u"1,5", u',', v));
  EXPECT_EQ(v, 1.5);
  // Blanks before the number and a line break after it are accepted.
  EXPECT_TRUE(ParseFloatValue(u"  -2,5E3\r\n", u',', v));
  EXPECT_EQ(v, -2500);
  EXPECT_TRUE(ParseFloatValue(u"-inf", u',', v));
  EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(ParseFloatValue(u"+Inf", u',', v));
  EXPECT_EQ(v, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(ParseFloatValue(u"nan", u',', v));
  // NaN compares unequal to itself, so the test compares bits. They also pin the sign, which is
  // set here.
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF8000000000000u);
  EXPECT_FALSE(ParseFloatValue(u"abc", u',', v));
  EXPECT_EQ(v, 0);

  // Raw counts ten-thousandths, so 125000 is 12.5. Trailing zeros are dropped, and a whole amount
  // loses its separator too.
  EXPECT_EQ(FormatCurrencyValue(u',', Currency::FromRaw(125000)), u"12,5");
  EXPECT_EQ(FormatCurrencyValue(u',', Currency::FromRaw(120000)), u"12");
  Currency c;
  EXPECT_TRUE(ParseCurrencyValue(u"12,5", u',', c));
  EXPECT_EQ(c.Raw, 125000);
  // -0.00015 is -1.5 in raw units, halfway between -1 and -2, and rounds to the even -2.
  EXPECT_TRUE(ParseCurrencyValue(u"-0,00015", u',', c));  // four decimals, half to even
  EXPECT_EQ(c.Raw, -2);
  EXPECT_FALSE(ParseCurrencyValue(u"12;5", u',', c));
  EXPECT_EQ(c.Raw, 0);
}

// The chosen character is read as the host's separator, so a text written with either one reads (the
// tests run in the "C" locale, whose separator is '.'); the other characters still fail.
TEST(UserFormats, NumbersReadWithTheChosenOrTheHostSeparator) {
  // Number and currency readers share these rows, so both must accept the same texts, exponents
  // included. "1,2.5" fails because it holds two separators.
  const struct {
    const char16_t* text;
    Char decimalChar;
    bool ok;
    double number;
  } cases[] = {
      {u"1,5", u',', true, 1.5},  {u"1.5", u',', true, 1.5},     {u"1.5", u'.', true, 1.5},
      {u"1;5", u';', true, 1.5},  {u"1,5", u'.', false, 0},      {u"1,5", u';', false, 0},
      {u"-2.5E3", u',', true, -2500}, {u"1,2.5", u',', false, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseFloatValue(c.text, c.decimalChar, v), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(v, c.number) << ToUtf8(c.text);
    Currency m;
    EXPECT_EQ(ParseCurrencyValue(c.text, c.decimalChar, m), c.ok) << ToUtf8(c.text);
    // The rows use values whose product with 10000 is exact in a double, so the cast drops
    // nothing; failing rows expect 0.
    EXPECT_EQ(m.Raw, static_cast<int64_t>(c.number * 10000)) << ToUtf8(c.text);
  }
}

TEST(UserFormats, Booleans) {
  EXPECT_EQ(FormatBooleanValue(true, u"Yes", u"No"), u"Yes");
  EXPECT_EQ(FormatBooleanValue(false, u"Yes", u"No"), u"No");
  bool b = false;
  // The text is compared with the two given words regardless of case, and a text matching neither
  // makes the call return false.
  EXPECT_TRUE(ParseBooleanValue(u"YES", u"Yes", u"No", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ParseBooleanValue(u"no", u"Yes", u"No", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ParseBooleanValue(u"maybe", u"Yes", u"No", b));
  EXPECT_TRUE(ParseBooleanValue(u"\u00e4ja", u"\u00c4JA", u"nein", b));  // the engine's Latin-1 case rule
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace zdb
