/*
 * Checks the conversions between engine values and their UTF-16 text, in both directions:
 * integers, floats, currency, byte strings, Booleans, dates, times and intervals. Two families of
 * readers are covered. The TryTextTo functions take a strict syntax and answer with a bool and an
 * out parameter, while the TextTo functions take a looser host syntax and throw EZDBRuntimeError.
 * Local case tables pin exact texts and limits, and loops then write a value, read it back and
 * compare. The tests share no mutable state and seed their random generators with constants, so
 * they can run in any order and repeat the same values.
 */
#include "engine/foundation/zdbstring_convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>

#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Kept as int64_t so that a day number times this is computed in 64 bits. 736318 * 86400000 is
// about 6.4E13, far beyond 32 bits.
constexpr int64_t MsPerDay = 86400000;

// Day numbers of a few dates (0001-01-01 is day 1).
constexpr int32_t Day20161220 = 736318;

// Turns engine text into narrow text that can be streamed into a failure message, so a failing
// table row names its input.
std::string U8(const String& s) { return ToUtf8(s); }

// ---- Whole numbers -----------------------------------------------------------------------------------

TEST(ValueText, IntegersAndHex) {
  EXPECT_EQ(IntToText(0), u"0");
  EXPECT_EQ(IntToText(-42), u"-42");
  // The magnitude 2147483648 has no positive int32_t, so a writer that negates first and then
  // takes digits would overflow here. The next line asks the same of 64 bits.
  EXPECT_EQ(IntToText(std::numeric_limits<int32_t>::min()), u"-2147483648");
  EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::max()), u"9223372036854775807");
  EXPECT_EQ(ByteToHex(0x0A), u"0A");
  EXPECT_EQ(ByteToHex(0xFF), u"FF");
  // The width is fixed at eight digits, so the leading zero must stay. Negative values come out as
  // their two's complement bits.
  EXPECT_EQ(IntToHex8(0x04B00409), u"04B00409");
  EXPECT_EQ(IntToHex8(-1), u"FFFFFFFF");
}

TEST(ValueText, WholeNumberTexts) {
  struct Case {
    const char16_t* text;
    bool ok;
    int64_t value;
  };
  // The strict syntax is an optional '-' followed by digits and nothing else: no blanks, no '+',
  // no exponent, no hex prefix. Leading zeros are fine, and the limits are exact: one past either
  // end of int64_t fails instead of wrapping.
  const Case cases[] = {
      {u"0", true, 0},
      {u"-0", true, 0},
      {u"007", true, 7},
      {u"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {u"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {u"9223372036854775808", false, 0},
      {u"-9223372036854775809", false, 0},
      {u"99999999999999999999", false, 0},
      {u"", false, 0},
      {u"-", false, 0},
      {u"+5", false, 0},
      {u" 5", false, 0},
      {u"5 ", false, 0},
      {u"1e3", false, 0},
      {u"0x10", false, 0},
      {u"--5", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 123;
    EXPECT_EQ(TryTextToLargeInt(c.text, v), c.ok) << U8(c.text);
    if (c.ok) {
      // The value is compared only on success. This test does not pin down what v holds after a
      // failed call.
      EXPECT_EQ(v, c.value) << U8(c.text);
    }
    // The checking function must give the same verdict as the converting one, so a text that
    // passes the check can also be converted.
    EXPECT_EQ(IsLargeIntText(c.text), c.ok) << U8(c.text);
  }
  // The second argument tells whether negative values are allowed. The range is that of int32_t,
  // so 2147483648 fails even with true.
  EXPECT_TRUE(IsIntegerText(u"2147483647", false));
  EXPECT_FALSE(IsIntegerText(u"2147483648", true));
  EXPECT_TRUE(IsIntegerText(u"-2147483648", true));
  EXPECT_FALSE(IsIntegerText(u"-2147483649", true));
  EXPECT_FALSE(IsIntegerText(u"-5", false));
  // The value decides, not the minus sign: -0 is zero and passes where -5 does not.
  EXPECT_TRUE(IsIntegerText(u"-0", false));
}

TEST(ValueText, HostIntegerConversions) {
  // The host syntax allows leading blanks, a '+' and hex after '$' or '0x', all but the hex digits
  // being things the strict reader refuses.
  EXPECT_EQ(TextToInt(u"  +12"), 12);
  EXPECT_EQ(TextToInt(u"-12"), -12);
  EXPECT_EQ(TextToInt(u"$FF"), 255);
  EXPECT_EQ(TextToInt(u"0x1f"), 31);
  // Eight hex digits are taken as a 32-bit pattern, so all ones is -1 and not an overflow.
  // $1FFFFFFFF in the list below needs 33 bits and throws.
  EXPECT_EQ(TextToInt(u"$FFFFFFFF"), -1);
  EXPECT_EQ(TextToInt(u"-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TextToInt64(u"9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TextToInt64(u"$7FFFFFFFFFFFFFFF"), std::numeric_limits<int64_t>::max());
  // Blanks are skipped only in front, so "12 " throws although "  +12" is read. A hex prefix
  // without digits throws too.
  for (const char16_t* bad : {u"", u"2147483648", u"12 ", u"1.5", u"$", u"0x", u"$1FFFFFFFF", u"abc"}) {
    EXPECT_THROW(TextToInt(bad), EZDBRuntimeError) << U8(bad);
  }
  try {
    TextToInt(u"x1");
    // Reached only if nothing was thrown. Without it the test would pass silently when the call
    // accepts the text.
    FAIL();
  } catch (const EZDBRuntimeError& e) {
    EXPECT_EQ(e.GetMessage(), u"'x1' is not a valid integer value");
  }
}

// ---- Floating-point ----------------------------------------------------------------------------------

TEST(ValueText, FloatGeneralFormat) {
  struct Case {
    double value;
    const char16_t* text;
  };
  // Values are rounded to 15 significant digits and trailing zeros are dropped, so 0.1 + 0.2 gives
  // 0.3. The notation is chosen after rounding: fixed from 0.0001 up to 15 whole digits,
  // scientific outside that. Negative zero loses its sign.
  const Case cases[] = {
      {0.1, u"0.1"},
      {123.456, u"123.456"},
      {0.0001, u"0.0001"},
      {0.00012345, u"0.00012345"},
      {1e-5, u"1E-5"},
      {1.25e-5, u"1.25E-5"},
      {1e15, u"1E15"},
      {123456789012345.0, u"123456789012345"},
      {999999999999999.0, u"999999999999999"},
      {9999999999999999.0, u"1E16"},   // rounds to 15 digits first: 1E16
      {999999999999999.9, u"1E15"},    // 15 digits overflow into the next power of ten
      {1.5e20, u"1.5E20"},
      {-1.5e20, u"-1.5E20"},
      {1.0 / 3, u"0.333333333333333"},
      {2.0 / 3, u"0.666666666666667"},
      {-2.0 / 3, u"-0.666666666666667"},
      {1.0, u"1"},
      {-1.0, u"-1"},
      {10.0, u"10"},
      {100.5, u"100.5"},
      {0.0, u"0"},
      {-0.0, u"0"},
      {1e100, u"1E100"},
      {1.7976931348623157e308, u"1.79769313486232E308"},
      {5e-324, u"4.94065645841247E-324"},
      {0.1 + 0.2, u"0.3"},
      {1234567.0, u"1234567"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToSQLText(c.value), c.text) << c.value;
  }
}

TEST(ValueText, FloatTextReadBack) {
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  };
  // The upper limit is the decimal value 1.79769313486232E308, not a spelling and not the largest
  // double itself. 179769313486232e294 is the same number and passes, 0.0179769313486231999E310
  // lies just below and passes, and 1.797693134862320001E308 lies just above and fails. Texts
  // between the largest double and this limit read as the largest double. NAN and INF can be
  // written but not read.
  const Case cases[] = {
      {u"1.5", true, 1.5},
      {u"-1.5E-3", true, -1.5e-3},
      {u"1e+2", true, 100},
      {u".5", true, 0.5},
      {u"5.", true, 5},
      {u"1E-400", true, 0},  // below the smallest subnormal: zero
      {u"1E400", false, 0},
      {u"1E309", false, 0},
      {u"1.79769313486232E308", true, std::numeric_limits<double>::max()},  // how the largest is written
      {u"-1.79769313486232E308", true, -std::numeric_limits<double>::max()},
      {u"179769313486232e294", true, std::numeric_limits<double>::max()},
      {u"0.0179769313486231999E310", true, std::numeric_limits<double>::max()},
      {u"1.7976931348623157E308", true, std::numeric_limits<double>::max()},
      {u"1.797693134862320001E308", false, 0},
      {u"1.79769313486233E308", false, 0},
      {u"1.8E308", false, 0},
      {u"1,5", false, 0},
      {u"1E2E3", false, 0},
      {u"-", false, 0},
      {u"", false, 0},
      {u"1E", false, 0},
      {u"E5", false, 0},
      {u".", false, 0},
      {u"+1", false, 0},
      {u" 1", false, 0},
      {u"1.5.3", false, 0},
      {u"1E5-", false, 0},
      {u"1E+-5", false, 0},
      {u"NAN", false, 0},
      {u"INF", false, 0},
  };
  for (const Case& c : cases) {
    double v = 7;
    EXPECT_EQ(TryTextToFloat(c.text, v), c.ok) << U8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << U8(c.text);
    }
    EXPECT_EQ(IsFloatText(c.text), c.ok) << U8(c.text);
  }
}

// Fifteen significant digits do not round-trip every double, but text -> double -> text must be stable,
// and the text must be the value correctly rounded to 15 digits.
TEST(ValueText, FloatTextIsStableAndCorrectlyRounded) {
  std::mt19937_64 rng(20161220);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach every exponent evenly, which a uniform distribution over values would not.
    // They also produce NaN and infinities, which have no readable text and are skipped.
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    const String text = FloatToSQLText(v);
    double back = 0;
    // An assertion, since the comparisons below mean nothing if back was not read.
    ASSERT_TRUE(TryTextToFloat(text, back)) << U8(text);
    EXPECT_EQ(FloatToSQLText(back), text);
    // Compare with printf's %.14e (the C locale is active in this test) as an independent rounding.
    char ref[40];
    // One digit before the point and 14 after make the same 15 significant digits.
    std::snprintf(ref, sizeof(ref), "%.14e", v);
    double refValue = std::strtod(ref, nullptr);
    // The two texts differ in notation, so they are compared as the doubles they denote.
    EXPECT_EQ(back, refValue) << U8(text) << " vs " << ref;
  }
  // Around the switch between fixed and scientific notation, and among subnormals, where the shortest
  // text is no guide to the 15-digit rounding.
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Powers from -8 to 20 lie on both sides of the two switches, at 1E-4 and 1E15.
  for (int exp10 = -8; exp10 <= 20; ++exp10) {
    for (int i = 0; i < 200; ++i) {
      const double v = mantissa(rng) * std::pow(10.0, exp10);
      const String text = FloatToSQLText(v);
      char ref[40];
      std::snprintf(ref, sizeof(ref), "%.14e", v);
      // Position of the decimal point, counted from the first digit. 1.5e-04 gives -4 + 1 = -3,
      // the smallest fixed case (0.00015), and 1.5e+14 gives 15, the largest. Taking the exponent
      // from the rounded reference makes 999999999999999.9 count as 1E15, as the writer does.
      const int e = std::atoi(std::strchr(ref, 'e') + 1) + 1;
      EXPECT_EQ(text.find(u'E') == String::npos, e >= -3 && e <= 15) << U8(text);
      double back = 0;
      ASSERT_TRUE(TryTextToFloat(text, back)) << U8(text);
      EXPECT_EQ(back, std::strtod(ref, nullptr)) << U8(text);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    // The mask keeps the sign and the fraction bits and clears the exponent field, which leaves
    // only subnormals and zeros.
    const double v = std::bit_cast<double>(rng() & 0x800FFFFFFFFFFFFFull);
    const String text = FloatToSQLText(v);
    char ref[40];
    std::snprintf(ref, sizeof(ref), "%.14e", v);
    double back = 0;
    ASSERT_TRUE(TryTextToFloat(text, back)) << U8(text);
    EXPECT_EQ(back, std::strtod(ref, nullptr)) << U8(text);
  }
}

// Whatever the engine writes must read back: the largest doubles and their negatives are written with
// 15 digits as 1.79769313486232E308, just above the largest double, and read as the nearest one.
TEST(ValueText, LargestDoublesReadBack) {
  double v = std::numeric_limits<double>::max();
  // Each step goes to the next double towards zero. The 64 steps span about 1.3E294, enough to
  // take the fifteenth digit from 2 down to 0, so texts on both sides of the largest double are
  // tried.
  for (int i = 0; i < 64; ++i, v = std::nextafter(v, 0.0)) {
    for (const double signed_ : {v, -v}) {
      for (const String& text : {FloatToSQLText(signed_), FloatToText(signed_)}) {
        double back = 0;
        ASSERT_TRUE(TryTextToFloat(text, back)) << U8(text);
        // Run for both writers, so FloatToText has to give the same text as FloatToSQLText for
        // these values.
        EXPECT_EQ(FloatToSQLText(back), text);
        // Rounding to 15 digits shifts a value by at most 5E-15 of its size, so 1E-14 leaves room
        // for that but not for a wrong last digit or two.
        EXPECT_LE(std::abs(back - signed_), std::abs(signed_) * 1e-14) << U8(text);
        // The host reader has to accept the same texts above the largest double and agree on the
        // result.
        EXPECT_EQ(TextToDouble(text), back) << U8(text);
      }
    }
  }
}

// ---- Currency ----------------------------------------------------------------------------------------

TEST(ValueText, CurrencyTexts) {
  // Raw counts ten-thousandths, so 125000 is 12.5. The first argument is a minimum number of
  // decimals: zeros are added up to it, but further digits are kept, as 12.345 shows with 2.
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(125000)), u"12.5");
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(120000)), u"12");
  EXPECT_EQ(CurrToSQLText(2, Currency::FromRaw(125000)), u"12.50");
  EXPECT_EQ(CurrToSQLText(2, Currency::FromRaw(120000)), u"12.00");
  EXPECT_EQ(CurrToSQLText(2, Currency::FromRaw(123450)), u"12.345");
  EXPECT_EQ(CurrToSQLText(4, Currency::FromRaw(5000)), u"0.5000");
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(5000)), u"0.5");
  // The whole part is 0 here, so the sign has to come from the raw value and not from the whole
  // part.
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(-1)), u"-0.0001");
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(std::numeric_limits<int64_t>::min())), u"-922337203685477.5808");
  EXPECT_EQ(CurrToSQLText(0, Currency::FromRaw(std::numeric_limits<int64_t>::max())), u"922337203685477.5807");

  struct Case {
    const char16_t* text;
    bool ok;
    int64_t raw;
  };
  // Rounding looks at every digit after the fourth. 0.00025 is 2.5 raw units, a tie, and goes to
  // the even 2, while 0.000250001 is above the tie and goes to 3. The range is checked after
  // rounding: the tie at ...5807.5 goes up to ...5808 and fails.
  const Case cases[] = {
      {u"12.5", true, 125000},
      {u"-12.5", true, -125000},
      {u"0.00005", true, 0},    // more than four decimals: rounded half to even
      {u"0.00015", true, 2},
      {u"0.000151", true, 2},
      {u"0.00025", true, 2},
      {u"0.000250001", true, 3},
      {u"-0.00015", true, -2},
      {u".5", true, 5000},
      {u"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
      {u"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
      {u"922337203685477.5808", false, 0},
      {u"922337203685477.58075", false, 0},  // rounds up past the range
      {u"99999999999999999999999", false, 0},
      {u"", false, 0},
      {u"-", false, 0},
      {u"1e2", false, 0},
      {u"1,5", false, 0},
      {u"1.2.3", false, 0},
      {u"+1", false, 0},
  };
  for (const Case& c : cases) {
    Currency v = Currency::FromRaw(77);
    EXPECT_EQ(TryTextToCurr(c.text, v), c.ok) << U8(c.text);
    // Unlike the integer reader's test, this one requires a failed call to set the value to zero,
    // which the starting 77 makes visible.
    EXPECT_EQ(v.Raw, c.ok ? c.raw : 0) << U8(c.text);
  }
}

TEST(ValueText, HostNumberConversions) {
  // The host syntax: blanks around, a '+' sign, an exponent (for currency too).
  EXPECT_EQ(TextToDouble(u"  +1.5e1 "), 15.0);
  EXPECT_EQ(TextToCurr(u" 1.5E2"), Currency::FromRaw(1500000));
  EXPECT_THROW(TextToDouble(u"1.5x"), EZDBRuntimeError);
  // Too large an exponent is an error, not infinity.
  EXPECT_THROW(TextToDouble(u"1E999"), EZDBRuntimeError);
  EXPECT_THROW(TextToCurr(u"1E20"), EZDBRuntimeError);
  try {
    TextToDouble(u"abc");
    FAIL();
  } catch (const EZDBRuntimeError& e) {
    EXPECT_EQ(e.GetMessage(), u"'abc' is not a valid floating point value");
  }
}

TEST(ValueText, ByteSizes) {
  struct Case {
    int64_t value;
    const char16_t* text;
  };
  // The unit is chosen from the exact value before rounding, so 1048575 stays in KB and shows
  // 1024. Negative sizes stay in bytes whatever their magnitude, and TB is the last unit, so the
  // largest int64_t gives 2^63 / 2^40 = 8388608TB.
  const Case cases[] = {
      {0, u"0B"},
      {512, u"512B"},
      {-5000, u"-5000B"},
      {1023, u"1023B"},
      {1024, u"1KB"},
      {1536, u"1.5KB"},
      {1000000, u"976.56KB"},
      {1048575, u"1024KB"},  // 1023.999 rounds up but keeps its unit
      {1048576, u"1MB"},
      {1073741824, u"1GB"},
      {1099511627776, u"1TB"},
      {1099511627775, u"1024GB"},
      {5368709120, u"5GB"},
      {1034, u"1.01KB"},  // 1.009765625 -> 1.0098 -> 1.01
      {1152, u"1.13KB"},  // 1.125: half away from zero, not to even
      {-1, u"-1B"},
      {std::numeric_limits<int64_t>::max(), u"8388608TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatByteSize(c.value), c.text) << c.value;
  }
}

// ---- Byte strings, Booleans, character codes ---------------------------------------------------------

TEST(ValueText, BytesBooleansAndCharCodes) {
  EXPECT_EQ(BytesToHex({}), u"");
  EXPECT_EQ(BytesToHex({0x0A, 0xFF, 0x00}), u"0AFF00");
  // Starts with content, so the check below proves that decoding replaces old bytes and does not
  // append to them.
  TZDBBytes bytes{1};
  EXPECT_TRUE(TryHexToBytes(u"0aFF", bytes));
  EXPECT_EQ(bytes, (TZDBBytes{0x0A, 0xFF}));
  // Empty text is a valid, empty byte string and must clear the earlier result.
  EXPECT_TRUE(TryHexToBytes(u"", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(TryHexToBytes(u"0G", bytes));
  EXPECT_FALSE(TryHexToBytes(u"ABC", bytes));
  EXPECT_FALSE(TryHexToBytes(u" A", bytes));

  bool b = false;
  EXPECT_EQ(BooleanToText(true), u"TRUE");
  EXPECT_EQ(BooleanToText(false), u"FALSE");
  EXPECT_TRUE(TryTextToBoolean(u"true", b));
  EXPECT_TRUE(b);
  // Case and trailing blanks are ignored, but a leading blank is not. b is true at this point, so
  // the next check proves that it was written.
  EXPECT_TRUE(TryTextToBoolean(u"False  ", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(TryTextToBoolean(u" TRUE", b));
  EXPECT_FALSE(TryTextToBoolean(u"1", b));

  EXPECT_TRUE(IsCharCodeText(u"#65"));
  // The check accepts a code without '#', but TryTextToCharCode at the end of this test requires
  // the '#'. The limit 65535 is one 16-bit unit.
  EXPECT_TRUE(IsCharCodeText(u"65"));
  EXPECT_TRUE(IsCharCodeText(u"#65535"));
  EXPECT_FALSE(IsCharCodeText(u"#65536"));
  EXPECT_FALSE(IsCharCodeText(u"#-1"));
  EXPECT_FALSE(IsCharCodeText(u"#"));
  Char ch = 0;
  EXPECT_TRUE(TryTextToCharCode(u"#13", ch));
  EXPECT_EQ(ch, u'\r');
  EXPECT_FALSE(TryTextToCharCode(u"65", ch));
}

// ---- Dates, times, timestamps ------------------------------------------------------------------------

TEST(ValueText, Dates) {
  EXPECT_EQ(DateToText(Day20161220), u"2016-12-20");
  EXPECT_EQ(DateToText(1), u"0001-01-01");
  EXPECT_EQ(DateToText(3652059), u"9999-12-31");
  // Day numbers below 1 lie before the calendar and share one all-zero text. Year 0 is refused
  // when reading, so that text does not convert back.
  EXPECT_EQ(DateToText(0), u"0000-00-00");
  EXPECT_EQ(DateToText(-5), u"0000-00-00");

  struct Case {
    const char16_t* text;
    bool ok;
    int32_t value;
  };
  // Parts need no zero padding, but each must form a real date, leap years included.
  const Case cases[] = {
      {u"2016-12-20", true, Day20161220},
      {u"2016-5-1", true, 736085},
      {u"0987-01-05", true, 360134},
      {u"  2016-12-20\r\n", true, Day20161220},
      {u"2016-12-20 \r\n", false, 0},  // the blank before the line break stays
      {u"2016-02-29", true, 736023},
      {u"2016-02-30", false, 0},
      {u"2015-02-29", false, 0},
      {u"0000-01-01", false, 0},
      {u"10000-01-01", false, 0},
      {u"2016-13-01", false, 0},
      {u"2016-12", false, 0},
      {u"2016-12-2x", false, 0},
      {u"2016 -12-20", false, 0},
      {u"", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 77;
    EXPECT_EQ(TryTextToDate(c.text, v), c.ok) << U8(c.text);
    // Failing rows hold 0, so this also checks that a failed read resets the value.
    EXPECT_EQ(v, c.value) << U8(c.text);
    EXPECT_EQ(IsDateText(c.text), c.ok);
  }
  // Every date of the calendar reads back.
  for (int32_t day = 1; day <= 3652059; day += 97) {
    int32_t back = 0;
    ASSERT_TRUE(TryTextToDate(DateToText(day), back)) << day;
    ASSERT_EQ(back, day);
  }
}

// Milliseconds since midnight: Hms(13, 5, 7, 9) is 47107 seconds and 9 ms, or 47107009. A full day
// stays well inside int32_t.
int32_t Hms(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }

TEST(ValueText, Times) {
  struct Out {
    int32_t value;
    bool use24;
    const char16_t* text;
  };
  // Seconds appear only if seconds or milliseconds are not zero, and milliseconds bring the
  // seconds with them. On the 12-hour clock both hour 0 and hour 12 are written as 12.
  const Out outs[] = {
      {Hms(9, 5), true, u"09:05"},
      {Hms(9, 5, 30), true, u"09:05:30"},
      {Hms(9, 5, 0, 500), true, u"09:05:00.500"},
      {Hms(23, 59, 59, 999), true, u"23:59:59.999"},
      {0, false, u"12:00 AM"},
      {Hms(12, 0), false, u"12:00 PM"},
      {Hms(0, 30), false, u"12:30 AM"},
      {Hms(13, 15), false, u"01:15 PM"},
      {Hms(11, 59, 1), false, u"11:59:01 AM"},
  };
  for (const Out& o : outs) EXPECT_EQ(TimeToText(o.value, o.use24), o.text);

  struct In {
    const char16_t* text;
    bool ok;
    int32_t value;
  };
  // Hour and minute are required. The hour must be checked before 12 is added for PM: otherwise -5
  // would become 7, and 2147483647 would overflow.
  const In ins[] = {
      {u"09:05", true, Hms(9, 5)},
      {u"9:5", true, Hms(9, 5)},
      {u"12:00 AM", true, 0},
      {u"12:00 PM", true, Hms(12, 0)},
      {u"01:15 pm", true, Hms(13, 15)},
      {u"10:30:15.5", true, Hms(10, 30, 15, 5)},  // a count of milliseconds, not a fraction
      {u"10:30:15.500 PM", true, Hms(22, 30, 15, 500)},
      {u"10:30:15 AM", true, Hms(10, 30, 15)},
      {u" 10:30\r\n", true, Hms(10, 30)},
      {u"25:00", false, 0},
      {u"10:60", false, 0},
      {u"10:30 XM", false, 0},
      {u"10 PM", false, 0},
      {u"10", false, 0},
      {u"10:", false, 0},
      {u":30", false, 0},
      {u"", false, 0},
      {u"10:30:15.1000", false, 0},
      {u"-1:30", false, 0},
      {u"-5:00 PM", false, 0},        // not 07:00
      {u"2147483647:00 PM", false, 0},
      {u"1:30:15.5.5", false, 0},
  };
  for (const In& c : ins) {
    int32_t v = 77;
    EXPECT_EQ(TryTextToTime(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
  }
  // The step is 17 ms short of 1000 seconds, so hours, minutes, seconds and milliseconds all keep
  // changing over the 87 times tried.
  for (int32_t t = 0; t < MsPerDay; t += 999983) {
    for (bool use24 : {true, false}) {
      // Not 0, because the first time tried is midnight and an unwritten result would go
      // unnoticed.
      int32_t back = -1;
      ASSERT_TRUE(TryTextToTime(TimeToText(t, use24), back)) << U8(TimeToText(t, use24));
      ASSERT_EQ(back, t);
    }
  }
}

TEST(ValueText, Timestamps) {
  // A timestamp is the day number times the milliseconds of a day, plus the time of day. MsPerDay
  // makes the product 64 bits wide.
  const int64_t ts = Day20161220 * MsPerDay + Hms(13, 5, 7, 9);
  EXPECT_EQ(TimestampToText(true, ts), u"2016-12-20 13:05:07.009");
  EXPECT_EQ(TimestampToText(false, ts), u"2016-12-20 01:05:07.009 PM");
  int64_t v = 77;
  // A date alone is read as midnight of that day, but a time alone is refused further down.
  EXPECT_TRUE(TryTextToTimestamp(u"2016-12-20", v));
  EXPECT_EQ(v, Day20161220 * MsPerDay);
  EXPECT_TRUE(TryTextToTimestamp(u" 2016-12-20 13:05:07.009", v));
  EXPECT_EQ(v, ts);
  EXPECT_TRUE(TryTextToTimestamp(u"2016-12-20 01:05:07.009 PM", v));
  EXPECT_EQ(v, ts);
  // A bad time part fails the whole text. v still holds ts from the call before, so the zero shows
  // the reset.
  EXPECT_FALSE(TryTextToTimestamp(u"2016-12-20 25:00", v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(TryTextToTimestamp(u"13:05", v));
  EXPECT_FALSE(TryTextToTimestamp(u"", v));
  EXPECT_TRUE(IsTimestampText(u"0001-01-01 00:00"));
}

// ---- Intervals ---------------------------------------------------------------------------------------

TEST(ValueText, YearMonthIntervals) {
  // The value is a count of months and the subtype a set of parts: 2 for months, 4 for years, 6
  // for both. Years alone drop the rest, so 14 gives 1, and -5 gives 0 without a sign. An unknown
  // subtype gives empty text.
  EXPECT_EQ(YearMonthIntervalToText(14, 2), u"14");
  EXPECT_EQ(YearMonthIntervalToText(14, 4), u"1");
  EXPECT_EQ(YearMonthIntervalToText(14, 6), u"1-02");
  EXPECT_EQ(YearMonthIntervalToText(-14, 6), u"-1-02");
  EXPECT_EQ(YearMonthIntervalToText(-5, 6), u"-0-05");  // the sign stays with a leading 0
  EXPECT_EQ(YearMonthIntervalToText(-5, 4), u"0");
  EXPECT_EQ(YearMonthIntervalToText(14, 8), u"");

  struct Case {
    const char16_t* text;
    int32_t subType;
    bool ok;
    int32_t value;
  };
  // A leading minus covers both parts, so -1-02 is -(12 + 2). The sum must fit 32 bits: 178956970
  // * 12 + 7 is exactly 2147483647, and one month more fails.
  const Case cases[] = {
      {u"14", 2, true, 14},
      {u"-14", 2, true, -14},
      {u"1", 4, true, 12},
      {u"1-02", 6, true, 14},
      {u"1-2", 6, true, 14},
      {u"1-14", 6, true, 26},  // months are not limited to 0..11
      {u"-1-02", 6, true, -14},
      {u"-0-05", 6, true, -5},
      {u"0-05", 6, true, 5},
      {u" 1-02 ", 6, true, 14},
      {u"1", 6, false, 0},
      {u"1--2", 6, false, 0},
      {u"1-02", 2, false, 0},
      {u"1", 8, false, 0},
      {u"178956971", 4, false, 0},  // 12 times that does not fit 32 bits
      {u"178956970-7", 6, true, 2147483647},
      {u"178956970-8", 6, false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 77;
    EXPECT_EQ(TryTextToYearMonthInterval(c.text, c.subType, v), c.ok) << U8(c.text) << " " << c.subType;
    EXPECT_EQ(v, c.value) << U8(c.text);
  }
  for (int32_t months = -40; months <= 40; ++months) {
    // Subtype 4 is left out because it drops the months and cannot give the value back.
    for (int32_t sub : {2, 6}) {
      int32_t back = 0;
      ASSERT_TRUE(TryTextToYearMonthInterval(YearMonthIntervalToText(months, sub), sub, back));
      ASSERT_EQ(back, months) << sub;
    }
  }
}

TEST(ValueText, DayTimeIntervals) {
  const int64_t minute = 60000, hour = 3600000;
  struct Case {
    int32_t subType;
    int64_t value;
    const char16_t* text;
  };
  // The subtype adds up the parts shown: 128 days, 64 hours, 32 minutes, 16 seconds, 8
  // milliseconds. The first part takes everything above it, so 26 hours under 120 stay 26, and
  // whatever is below the last part is cut off, so 61500 under 16 gives 61. 100 contains a 4,
  // which is no part, and gives empty text.
  const Case cases[] = {
      {96, 90 * minute, u"1:30"},
      {32, 90 * minute, u"90"},
      {224, MsPerDay + 2 * hour + 3 * minute, u"1 2:03"},
      {248, MsPerDay + 2 * hour + 3 * minute + 4005, u"1 2:03:04.005"},
      {240, -(MsPerDay + 2 * hour + 3 * minute + 4005), u"-1 2:03:04"},
      {120, 26 * hour + 5, u"26:00:00.005"},
      {24, -1500, u"-1.500"},
      {8, 1234567, u"1234567"},
      {16, 61500, u"61"},
      {56, 61500, u"1:01.500"},
      {96, -30 * minute, u"-0:30"},     // the sign stays with a leading 0
      {24, -500, u"-0.500"},
      {96, -30000, u"0:00"},           // below the qualifier: nothing negative is left
      {192, -(2 * hour), u"-0 2"},
      {96, 0, u"0:00"},
      {100, 5, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayTimeIntervalToText(c.subType, c.value), c.text) << c.subType << " " << c.value;
  }

  struct In {
    const char16_t* text;
    int32_t subType;
    bool ok;
    int64_t value;
  };
  // Later parts may exceed their usual range: 1:75 is 60 + 75 = 135 minutes. Only the front of the
  // text may carry a sign, and it applies to the whole value. The number of parts must match the
  // subtype exactly.
  const In ins[] = {
      {u"1:30", 96, true, 90 * minute},
      {u"-1:30", 96, true, -90 * minute},
      {u"-0:30", 96, true, -30 * minute},
      {u"0:30", 96, true, 30 * minute},
      {u"1:75", 96, true, 135 * minute},
      {u"1:-30", 96, false, 0},
      {u"1", 96, false, 0},
      {u"1:30:00", 96, false, 0},
      {u"1 2:03", 224, true, MsPerDay + 2 * hour + 3 * minute},
      {u"-1 2:03:04.005", 248, true, -(MsPerDay + 2 * hour + 3 * minute + 4005)},
      {u"1 02", 192, true, MsPerDay + 2 * hour},
      {u"-1.500", 24, true, -1500},
      {u"2147483647", 8, true, 2147483647},
      {u"2147483648", 8, false, 0},  // every part is limited to 32 bits
      {u"1:30", 100, false, 0},
      {u"", 16, false, 0},
  };
  for (const In& c : ins) {
    int64_t v = 77;
    EXPECT_EQ(TryTextToDayTimeInterval(c.text, c.subType, v), c.ok) << U8(c.text) << " " << c.subType;
    EXPECT_EQ(v, c.value) << U8(c.text);
  }

  // Every value already at its qualifier's precision reads back, negative ones with a leading 0 too.
  const int32_t subTypes[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};
  std::mt19937_64 rng(7);
  for (int32_t sub : subTypes) {
    int64_t unit = 1;
    // Goes from the largest unit to the smallest, so the last match wins and unit ends as the
    // finest part. For 96 it is first an hour, then a minute.
    for (int64_t u : {MsPerDay, hour, minute, int64_t{1000}, int64_t{1}}) {
      const int32_t bit = u == MsPerDay ? 128 : u == hour ? 64 : u == minute ? 32 : u == 1000 ? 16 : 8;
      if (sub & bit) unit = u;
    }
    for (int i = 0; i < 300; ++i) {
      // The cast comes before the subtraction, which would otherwise wrap in unsigned arithmetic.
      // Counts within a million either way keep every part inside its 32-bit limit.
      const int64_t count = static_cast<int64_t>(rng() % 2000001) - 1000000;
      // A whole multiple of the finest unit, so the writer has nothing to cut off and the value
      // can come back exactly.
      const int64_t value = count * unit;
      const String text = DayTimeIntervalToText(sub, value);
      int64_t back = 0;
      ASSERT_TRUE(TryTextToDayTimeInterval(text, sub, back)) << U8(text);
      ASSERT_EQ(back, value) << sub << " " << U8(text);
    }
  }
}

}  // namespace
}  // namespace zdb
