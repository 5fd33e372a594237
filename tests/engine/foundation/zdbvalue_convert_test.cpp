// The conversion matrix of typed values, as data: every row is a source (or target) value and the
// outcome of each accessor, written as SQL text of the accessor's type, "#n" for the raw number, "C",
// "R" or "T" for a conversion, range or truncation error, "*" for a cell not checked.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;

// The enumerators serve as indexes into kReaderNames and into the cells of a row, so all three
// must keep the same order.
enum ReaderColumn { rBool, rSmallInt, rInteger, rLargeInt, rCurrency, rDouble, rDate, rTime, rTimeStamp, rYM, rDT, rString };
// Sizes the name table and the rows, so a new reader needs a new count, name and cell as well as a
// case in ReadAs and in Expected.
constexpr int kReaders = 12;
const char* const kReaderNames[kReaders] = {"AsBoolean", "AsSmallInt", "AsInteger", "AsLargeInt",
                                             "AsCurrency", "AsDouble",   "AsDate",    "AsTime",
                                             "AsTimeStamp", "AsYearMonthInterval", "AsDayTimeInterval", "AsString"};

// The reader's result as SQL text of its type, or "#n" for the raw number of an integer-like reader.
std::string ReadAs(const TZDBValue& v, int reader, bool raw) {
  // The getter runs before any formatting, so an error it raises leaves this function and is
  // caught by the caller's Outcome. With raw set the number is printed behind '#', which avoids
  // the text form where a cell is about the stored unit.
  switch (reader) {
    case rBool:
      return A(BooleanToText(v.GetAsBoolean()));
    case rSmallInt:
      return (raw ? "#" : "") + std::to_string(v.GetAsSmallInt());
    case rInteger:
      return (raw ? "#" : "") + std::to_string(v.GetAsInteger());
    case rLargeInt:
      return (raw ? "#" : "") + std::to_string(v.GetAsLargeInt());
    case rCurrency:
      return A(CurrToSQLText(0, v.GetAsCurrency()));
    case rDouble:
      return A(FloatToSQLText(v.GetAsDouble()));
    case rDate:
      return raw ? "#" + std::to_string(v.GetAsDate()) : A(DateToText(v.GetAsDate()));
    case rTime:
      return raw ? "#" + std::to_string(v.GetAsTime()) : A(TimeToText(v.GetAsTime(), true));
    case rTimeStamp:
      return raw ? "#" + std::to_string(v.GetAsTimeStamp()) : A(TimestampToText(true, v.GetAsTimeStamp()));
    case rYM:
      // Months are written in the full year-to-month form whatever qualifier the source has, so 27
      // reads "2-03". Day-time intervals likewise use 248, day to millisecond.
      return raw ? "#" + std::to_string(v.GetAsYearMonthInterval())
                 : A(YearMonthIntervalToText(v.GetAsYearMonthInterval(), IntervalYearToMonth));
    case rDT:
      return raw ? "#" + std::to_string(v.GetAsDayTimeInterval()) : A(DayTimeIntervalToText(248, v.GetAsDayTimeInterval()));
    default:
      return A(v.GetAsString());
  }
}

// An expected cell in the same normal form as ReadAs.
std::string Expected(int reader, const std::string& cell) {
  // Error letters, raw numbers and string cells are compared literally. The rest are parsed and
  // written again, so that a cell may use a handier spelling than the formatter does.
  if (cell == "C" || cell == "R" || cell == "*" || cell[0] == '#' || reader == rString) return cell;
  const String text = U(cell);
  // Stays false unless a parser succeeds, so a reader that has no case here is reported as a bad
  // cell.
  bool ok = false;
  std::string out;
  switch (reader) {
    case rBool: {
      bool b = false;
      ok = TryTextToBoolean(text, b);
      out = A(BooleanToText(b));
      break;
    }
    case rSmallInt:
    case rInteger:
    case rLargeInt: {
      // One 64-bit parse covers the three integer readers. Whether the number fits the narrower
      // type is left to the reader under test.
      int64_t n = 0;
      ok = TryTextToLargeInt(text, n);
      out = std::to_string(n);
      break;
    }
    case rCurrency: {
      Currency c;
      ok = TryTextToCurr(text, c);
      out = A(CurrToSQLText(0, c));
      break;
    }
    case rDouble: {
      // The same formatter is applied as in ReadAs, so the cell "0.00004" becomes "4E-5" on both
      // sides.
      double d = 0;
      ok = TryTextToFloat(text, d);
      out = A(FloatToSQLText(d));
      break;
    }
    case rDate: {
      int32_t d = 0;
      ok = TryTextToDate(text, d);
      out = A(DateToText(d));
      break;
    }
    case rTime: {
      int32_t t = 0;
      ok = TryTextToTime(text, t);
      out = A(TimeToText(t, true));
      break;
    }
    case rTimeStamp: {
      // A cell may leave out the time: "2016-02-29" parses as midnight of that day.
      int64_t t = 0;
      ok = TryTextToTimestamp(text, t);
      out = A(TimestampToText(true, t));
      break;
    }
    case rYM: {
      int32_t m = 0;
      ok = TryTextToYearMonthInterval(text, IntervalYearToMonth, m);
      out = A(YearMonthIntervalToText(m, IntervalYearToMonth));
      break;
    }
    case rDT: {
      int64_t ms = 0;
      ok = TryTextToDayTimeInterval(text, 248, ms);
      out = A(DayTimeIntervalToText(248, ms));
      break;
    }
    default:
      break;
  }
  // The ASSERT macros need a function returning void, so this uses EXPECT. The message names the
  // cell, which tells a mistake in the table from a wrong conversion.
  EXPECT_TRUE(ok) << "bad expected cell " << cell << " for " << kReaderNames[reader];
  return out;
}

// The content is stored in a value of the given type and read through all accessors. The cells
// need all twelve entries: missing ones would be null pointers, from which no std::string may be
// built.
struct ReaderRow {
  const char* type;
  const char* content;
  std::array<const char*, kReaders> cells;
};

// Source value | AsBoolean AsSmallInt AsInteger AsLargeInt AsCurrency AsDouble | AsDate AsTime
// AsTimeStamp AsYearMonthInterval AsDayTimeInterval | AsString
const ReaderRow kReaderRows[] = {
    // Character sources are parsed by the target's text form.
    {"VarChar(20)", "12", {"C", "12", "12", "12", "12", "12", "C", "C", "C", "C", "C", "12"}},
    {"VarChar(20)", "true", {"TRUE", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "true"}},
    {"VarChar(20)", "32768", {"C", "R", "32768", "32768", "32768", "32768", "C", "C", "C", "C", "C", "32768"}},
    {"VarChar(20)", "12a", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "12a"}},
    {"VarChar(20)", "-2.5", {"C", "C", "C", "C", "-2.5", "-2.5", "C", "C", "C", "C", "C", "-2.5"}},
    {"Char(10)", "2016-02-29",
     {"C", "C", "C", "C", "C", "C", "2016-02-29", "C", "2016-02-29", "C", "C", "2016-02-29"}},
    {"VarChar(30)", "2016-02-29 13:14:15.016",
     {"C", "C", "C", "C", "C", "C", "C", "C", "2016-02-29 13:14:15.016", "C", "C", "2016-02-29 13:14:15.016"}},
    {"VarChar(20)", "13:14", {"C", "C", "C", "C", "C", "C", "C", "13:14", "C", "C", "C", "13:14"}},
    {"VarChar(20)", "1-06", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "#18", "C", "1-06"}},
    {"VarChar(20)", "1 02:03:04.005",
     {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "#93784005", "1 02:03:04.005"}},
    {"CLOB", "42", {"C", "42", "42", "42", "42", "42", "C", "C", "C", "C", "C", "42"}},
    // A fixed Byte of the target's width is the target's raw value; other byte values are refused.
    {"Byte(4)", "01000000", {"C", "C", "#1", "C", "C", "C", "0001-01-01", "#1", "C", "#1", "C", "01000000"}},
    {"Byte(1)", "01", {"TRUE", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "01"}},
    {"Byte(2)", "FFFF", {"C", "-1", "C", "C", "C", "C", "C", "C", "C", "C", "C", "FFFF"}},
    {"Byte(8)", "1027000000000000", {"C", "C", "C", "10000", "1", "*", "C", "C", "#10000", "C", "#10000", "1027000000000000"}},
    {"VarByte(8)", "01000000", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "01000000"}},
    {"BLOB", "0102", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "0102"}},
    // Numbers.
    {"Boolean", "TRUE", {"TRUE", "1", "1", "1", "1", "1", "C", "C", "C", "C", "C", "TRUE"}},
    {"SmallInt", "-5", {"TRUE", "-5", "-5", "-5", "-5", "-5", "C", "C", "C", "#-5", "#-432000000", "-5"}},
    {"Integer", "70000", {"TRUE", "R", "70000", "70000", "70000", "70000", "C", "C", "C", "#70000", "#6048000000000", "70000"}},
    {"Integer", "0", {"FALSE", "0", "0", "0", "0", "0", "C", "C", "C", "#0", "#0", "0"}},
    {"Integer", "-1", {"TRUE", "-1", "-1", "-1", "-1", "-1", "C", "C", "C", "#-1", "#-86400000", "-1"}},
    {"BigInt", "3000000000", {"TRUE", "R", "R", "3000000000", "3000000000", "3000000000", "C", "C", "C", "R", "R", "3000000000"}},
    {"BigInt", "9223372036854775807",
     {"TRUE", "R", "R", "9223372036854775807", "R", "9.22337203685478E18", "C", "C", "C", "R", "R", "9223372036854775807"}},
    {"Float", "2.5", {"TRUE", "2", "2", "2", "2.5", "2.5", "C", "C", "C", "#2", "#172800000", "2.5"}},
    {"Float", "-2.5", {"TRUE", "-2", "-2", "-2", "-2.5", "-2.5", "C", "C", "C", "#-2", "#-172800000", "-2.5"}},
    {"Float", "1E30", {"TRUE", "R", "R", "R", "R", "1E30", "C", "C", "C", "R", "R", "1E30"}},
    {"Float", "0.00004", {"TRUE", "0", "0", "0", "0", "0.00004", "C", "C", "C", "#0", "#0", "4E-5"}},
    {"Float", "0.00006", {"TRUE", "0", "0", "0", "0.0001", "0.00006", "C", "C", "C", "#0", "#0", "6E-5"}},
    {"Decimal(4)", "-2.9999", {"TRUE", "-2", "-2", "-2", "-2.9999", "-2.9999", "C", "C", "C", "#-2", "#-172800000", "-2.9999"}},
    {"Decimal(4)", "4000000", {"TRUE", "R", "4000000", "4000000", "4000000", "4000000", "C", "C", "C", "#4000000", "#345600000000000", "4000000"}},
    // Dates, times and timestamps.
    {"Date", "0001-01-02", {"C", "C", "#2", "C", "C", "C", "0001-01-02", "C", "0001-01-02", "C", "C", "0001-01-02"}},
    {"Time", "00:00:01", {"C", "C", "#1000", "C", "C", "C", "C", "00:00:01", "#1000", "C", "C", "00:00:01"}},
    {"Timestamp", "0001-01-02 00:00:01",
     {"C", "C", "C", "#172801000", "C", "C", "0001-01-02", "00:00:01", "0001-01-02 00:00:01", "C", "C", "0001-01-02 00:00:01"}},
    // Intervals: only a single-field interval is a number.
    {"YM6", "#27", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "#27", "C", "2-03"}},
    {"YM2", "#27", {"C", "27", "27", "27", "C", "C", "C", "C", "C", "#27", "C", "27"}},
    {"YM4", "#27", {"C", "2", "2", "2", "C", "C", "C", "C", "C", "#27", "C", "2"}},
    {"DT128", "#183600000", {"C", "2", "2", "2", "C", "C", "C", "C", "C", "C", "#183600000", "2"}},
    {"DT8", "#3000000000", {"C", "R", "R", "3000000000", "C", "C", "C", "C", "C", "C", "#3000000000", "3000000000"}},
    {"DT248", "#1000", {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "#1000", "0 0:00:01.000"}},
};

// Some raw cells, worked out: SmallInt -5 as a day-time interval is -5 x 86400000 = -432000000.
// Float 2.5 is cut to 2 days first, hence 172800000. The text "1-06" is 12 + 6 = 18 months. Day
// numbers start with 1 at 0001-01-01, so 0001-01-02 00:00:01 is 2 x 86400000 + 1000 = 172801000.
TEST(ValueConversion, ReadersFollowTheConversionTable) {
  for (const ReaderRow& row : kReaderRows) {
    auto v = MakeValue(row.type);
    // Byte types take their content through SetAsString, which expects hexadecimal. Byte order is
    // little-endian: 1027000000000000 is 0x2710 = 10000, which as a Currency with four decimals is
    // 1. Searching backwards from position 0 makes rfind a prefix test.
    if (std::string(row.type).rfind("Byte", 0) == 0 || std::string(row.type).rfind("VarByte", 0) == 0 ||
        std::string(row.type) == "BLOB") {
      v->SetAsString(U(row.content));  // hexadecimal text
    } else {
      Store(*v, row.content);
    }
    // All columns are read from the same value, so a reader that altered its source would upset
    // the cells after it.
    for (int reader = 0; reader < kReaders; ++reader) {
      const std::string cell = row.cells[reader];
      if (cell == "*") continue;
      const std::string expected = Expected(reader, cell);
      // The cell picks the form: '#' makes ReadAs print the number, and Expected hands such a cell
      // back unchanged, so the two sides match.
      const bool raw = cell[0] == '#';
      EXPECT_EQ(Outcome([&] { return ReadAs(*v, reader, raw); }), expected)
          << row.type << " " << row.content << " read " << kReaderNames[reader];
    }
  }
}

TEST(ValueConversion, ReadersOfAValueWithoutType) {
  // Not NULL (a failed writer cleared the flag): every reader refuses.
  TZDBContainedValue v(CharacterSetUnicode);
  // The failing call is needed for its side effect. It raises the conversion error but has already
  // cleared the NULL flag, which leaves a value that is neither NULL nor typed.
  EXPECT_EQ(Outcome([&] { v.SetAsInteger(1); return std::string(); }), "C");
  // Must hold before the loop, because a NULL value without type reads as zero instead of
  // refusing.
  ASSERT_FALSE(v.GetNull());
  for (int reader = 0; reader < kReaders; ++reader) {
    EXPECT_EQ(Outcome([&] { return ReadAs(v, reader, false); }), "C") << kReaderNames[reader];
  }
  // GetAsBytes has no column in the reader table, so it is checked separately.
  EXPECT_EQ(Outcome([&] { v.GetAsBytes(); return std::string(); }), "C");
}

// ---- writers ---------------------------------------------------------------------------------------

struct WriterRow {
  // The writer field is the part of the setter's name after "SetAs"; Write chooses the call by it,
  // and the failure message puts the name together again.
  const char* type;
  const char* writer;
  const char* input;
  const char* expected;  // the target's AsString afterwards, or C, R, T
};

// Returns void so that ASSERT can be used. A failed ASSERT leaves just this function, and the
// caller goes on to read the unwritten value, so a bad input may show up as two failures.
void Write(TZDBValue& v, const std::string& writer, const std::string& input) {
  const String text = U(input);
  if (writer == "Boolean") {
    bool b = false;
    ASSERT_TRUE(TryTextToBoolean(text, b));
    v.SetAsBoolean(b);
  } else if (writer == "SmallInt") {
    // The cast does not check the range, so SmallInt inputs must fit 16 bits: 40000 would wrap to
    // -25536 before the value saw it. Range errors are tested through the wider writers.
    v.SetAsSmallInt(static_cast<int16_t>(std::stoi(input)));
  } else if (writer == "Integer") {
    // std::stoi itself throws for numbers beyond int. Larger inputs therefore belong to the
    // LargeInt writer, as 2147483648 does.
    v.SetAsInteger(std::stoi(input));
  } else if (writer == "LargeInt") {
    v.SetAsLargeInt(std::stoll(input));
  } else if (writer == "Currency") {
    Currency c;
    ASSERT_TRUE(TryTextToCurr(text, c));
    v.SetAsCurrency(c);
  } else if (writer == "Double") {
    double d = 0;
    ASSERT_TRUE(TryTextToFloat(text, d));
    // The input is parsed first and passed on as a double, so the target sees a number and not its
    // text.
    v.SetAsDouble(d);
  } else if (writer == "Date") {
    int32_t d = 0;
    ASSERT_TRUE(TryTextToDate(text, d));
    v.SetAsDate(d);
  } else if (writer == "Time") {
    int32_t t = 0;
    ASSERT_TRUE(TryTextToTime(text, t));
    v.SetAsTime(t);
  } else if (writer == "TimeStamp") {
    int64_t t = 0;
    ASSERT_TRUE(TryTextToTimestamp(text, t));
    v.SetAsTimeStamp(t);
  } else if (writer == "YearMonthInterval") {
    // The input is a plain count of months, not interval text: 27 stands for two years and three
    // months.
    v.SetAsYearMonthInterval(std::stoi(input));
  } else if (writer == "DayTimeInterval") {
    // The input is a count of milliseconds. The row with 90061001 is 86400000 + 3600000 + 60000 +
    // 1000 + 1, one of each field.
    v.SetAsDayTimeInterval(std::stoll(input));
  } else if (writer == "Bytes") {
    TZDBBytes bytes;
    ASSERT_TRUE(TryHexToBytes(text, bytes));
    v.SetAsBytes(bytes);
  } else {
    // A misspelt writer name in the table fails here instead of passing as a string write.
    ASSERT_EQ(writer, "String");
    v.SetAsString(text);
  }
}

// Limits follow from the stored unit. A Decimal holds ten-thousandths in 64 bits, so
// 922337203685477 still fits and 922337203685478 does not. A year interval holds months in 32
// bits: 200000000 x 12 is too large. Decimals round halves away from zero, so -2.5 at scale 0
// becomes -3, while whole-number targets cut -2.5 to -2. Boolean writers take -1 as false,
// although reading an Integer of -1 as Boolean gives TRUE.
const WriterRow kWriterRows[] = {
    // Boolean targets: true for numbers above 0.
    {"Boolean", "Integer", "-1", "FALSE"},
    {"Boolean", "Integer", "5", "TRUE"},
    {"Boolean", "Double", "0.5", "TRUE"},
    {"Boolean", "Currency", "-0.0001", "FALSE"},
    {"Boolean", "Date", "0001-01-01", "C"},
    // Whole-number targets: truncation toward zero, range-checked.
    {"SmallInt", "Integer", "32767", "32767"},
    {"SmallInt", "Integer", "40000", "R"},
    {"SmallInt", "LargeInt", "-32769", "R"},
    {"SmallInt", "Boolean", "TRUE", "1"},
    {"Integer", "Currency", "-2.9999", "-2"},
    {"Integer", "Double", "-2.5", "-2"},
    {"Integer", "Double", "3000000000", "R"},
    {"Integer", "LargeInt", "2147483648", "R"},
    {"BigInt", "Double", "1E19", "R"},
    {"BigInt", "Double", "-9.2E18", "-9200000000000000000"},
    {"BigInt", "Currency", "-7.5", "-7"},
    {"BigInt", "Time", "01:00", "C"},
    // Float and Decimal targets.
    {"Float", "LargeInt", "9007199254740993", "9.00719925474099E15"},
    {"Float", "Currency", "1.25", "1.25"},
    {"Decimal(2)", "Double", "2.125", "2.13"},
    {"Decimal(0)", "Double", "2.125", "2"},
    {"Decimal(0)", "Double", "-2.5", "-3"},
    {"Decimal(2)", "Currency", "-1.005", "-1.01"},
    {"Decimal(4)", "Boolean", "TRUE", "1"},
    {"Decimal(4)", "LargeInt", "922337203685477", "922337203685477"},
    {"Decimal(4)", "LargeInt", "922337203685478", "R"},
    {"Decimal(4)", "Double", "1E15", "R"},
    {"Decimal(2)", "String", "1.234", "1.23"},
    // Dates, times and timestamps.
    {"Date", "Integer", "-5", "C"},
    {"Date", "Integer", "2", "0001-01-02"},
    {"Date", "LargeInt", "2", "C"},
    {"Date", "TimeStamp", "0001-01-02 13:00", "0001-01-02"},
    {"Time", "Integer", "1000", "00:00:01"},
    {"Time", "TimeStamp", "0001-01-02 13:00", "13:00"},
    {"Time", "Date", "0001-01-02", "C"},
    {"Timestamp", "LargeInt", "-1", "C"},
    {"Timestamp", "LargeInt", "86400000", "0001-01-01 00:00"},
    {"Timestamp", "Date", "0001-01-02", "0001-01-02 00:00"},
    {"Timestamp", "Integer", "1", "C"},
    // Intervals: single fields take numbers; the qualifier decides the unit.
    {"YM2", "Integer", "5", "5"},
    {"YM4", "Integer", "2", "2"},
    {"YM6", "Integer", "5", "C"},
    {"YM2", "LargeInt", "3000000000", "R"},
    {"YM4", "Integer", "200000000", "R"},
    {"YM6", "YearMonthInterval", "27", "2-03"},
    {"YM6", "DayTimeInterval", "27", "C"},
    {"DT128", "Integer", "3", "3"},
    {"DT64", "SmallInt", "-4", "-4"},
    {"DT96", "Integer", "3", "C"},
    {"DT128", "LargeInt", "200000000000", "R"},
    {"DT248", "DayTimeInterval", "90061001", "1 1:01:01.001"},
    {"DT248", "Date", "0001-01-01", "C"},
    // Character targets take the input's SQL text.
    {"VarChar(30)", "Double", "2.5", "2.5"},
    {"VarChar(30)", "Currency", "12.5", "12.5"},
    {"VarChar(30)", "Boolean", "FALSE", "FALSE"},
    {"VarChar(30)", "TimeStamp", "2016-02-29 13:14:15", "2016-02-29 13:14:15"},
    {"VarChar(30)", "YearMonthInterval", "-5", "-0-05"},
    {"CLOB", "Integer", "-7", "-7"},
    // Byte targets: a fixed Byte of the input's width takes its raw bytes.
    {"Byte(4)", "Integer", "1", "01000000"},
    {"Byte(2)", "Integer", "1", "C"},
    {"Byte(8)", "Double", "1", "000000000000F03F"},
    {"VarByte(8)", "Integer", "1", "C"},
    {"BLOB", "Integer", "1", "C"},
    {"Byte(2)", "String", "0A0B", "0A0B"},
    {"Byte(2)", "String", "XYZ", "C"},
    {"BLOB", "String", "CAFE", "CAFE"},
    // Text into numbers.
    {"Integer", "String", "12a", "C"},
    {"SmallInt", "String", "32768", "R"},
    {"Boolean", "String", "no", "C"},
    {"Timestamp", "String", "2016-02-30", "C"},
    {"DT96", "String", "1:75", "2:15"},
    // Bytes into fixed-width types read their first bytes.
    {"Integer", "Bytes", "0100000099", "1"},
    {"Integer", "Bytes", "0100", "C"},
    {"Decimal(2)", "Bytes", "5500000000000000", "0.01"},
    {"VarChar(10)", "Bytes", "610062006300", "abc"},
    {"None", "Integer", "1", "C"},
    {"None", "Bytes", "01", "C"},
};

// More rows worked out: the bytes 55 00 ... are 85 ten-thousandths, 0.0085, which scale 2 rounds
// to 0.01. Five bytes into an Integer use the first four and give 1, but two bytes are too few.
// "1:75" as hour to minute is 135 minutes and reads back as "2:15".
TEST(ValueConversion, WritersFollowTheConversionTable) {
  for (const WriterRow& row : kWriterRows) {
    auto v = MakeValue(row.type);
    // Writing and reading back share one Outcome, so an error from either of them becomes the
    // letter that is compared with the row.
    const std::string got = Outcome([&] {
      Write(*v, row.writer, row.input);
      return A(v->GetAsString());
    });
    EXPECT_EQ(got, row.expected) << row.type << " SetAs" << row.writer << "(" << row.input << ")";
    // Checked for failing rows too, so the flag must be cleared before the conversion gets a
    // chance to throw.
    EXPECT_FALSE(v->GetNull()) << "every writer clears NULL first: " << row.type << " " << row.writer;
  }
}

// Conversion and range check come before the store: 40000 is refused for a SmallInt and the 12 is
// still there.
TEST(ValueConversion, AFailedWriterKeepsThePreviousContent) {
  auto v = MakeValue("SmallInt");
  v->SetAsInteger(12);
  EXPECT_EQ(Outcome([&] { v->SetAsInteger(40000); return std::string(); }), "R");
  EXPECT_EQ(v->GetAsInteger(), 12);
  // Setting NULL also resets the content. The failed write that follows clears the flag, and what
  // then shows is 0, not the earlier 12.
  v->SetNull(true);
  EXPECT_EQ(Outcome([&] { v->SetAsString(u"x"); return std::string(); }), "C");
  EXPECT_FALSE(v->GetNull());
  EXPECT_EQ(v->GetAsInteger(), 0);
}

TEST(ValueConversion, TimeIntoTimestampTakesTodaysDate) {
  auto v = MakeValue("Timestamp");
  // The expected value depends on the clock. If the date changes between the two readings, it is
  // unclear which day the setter used, so the attempt is repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int32_t before = CurrentDate(false);
    v->SetAsTime(3600000);
    if (CurrentDate(false) != before) continue;  // midnight passed during the call
    // A time alone has no day, so today's date is added: 3600000 ms is 01:00 of the day read
    // before the call.
    EXPECT_EQ(v->GetAsTimeStamp(), DateToTimestamp(before) + 3600000);
    return;
  }
}

TEST(ValueConversion, IntervalsOfAnotherQualifier) {
  auto ym = MakeValue("YM6");
  Store(*ym, "#27");
  // The result stays in months whatever the qualifier. Asked for years, 27 months are cut to two
  // whole years, 24, while the month qualifier keeps all 27.
  EXPECT_EQ(ym->GetYearMonthInterval(IntervalYear), 24);
  EXPECT_EQ(ym->GetYearMonthInterval(IntervalMonth), 27);
  auto number = MakeValue("Integer");
  number->SetAsInteger(3);
  // A plain number takes its unit from the qualifier: 3 is three years, 36 months, and below three
  // minutes, 180000 ms. A qualifier of several fields names no single unit, so both calls after
  // that are refused.
  EXPECT_EQ(number->GetYearMonthInterval(IntervalYear), 36);
  EXPECT_EQ(number->GetDayTimeInterval(IntervalMinute), 3 * 60000);
  EXPECT_EQ(Outcome([&] { return std::to_string(number->GetYearMonthInterval(IntervalYearToMonth)); }), "C");
  EXPECT_EQ(Outcome([&] { return std::to_string(number->GetDayTimeInterval(224)); }), "C");
  auto dt = MakeValue("DT248");
  Store(*dt, "#93784005");  // 1 02:03:04.005
  // 224 is day to minute, so the 4005 ms below the minute are removed: 93784005 - 4005 = 93780000.
  EXPECT_EQ(dt->GetDayTimeInterval(224), 93780000);  // seconds and milliseconds dropped
  auto text = MakeValue("VarChar(20)");
  text->SetAsString(u"1:30");
  // Text is parsed in the layout of the qualifier asked for. 96 is hour to minute, which makes
  // "1:30" ninety minutes.
  EXPECT_EQ(text->GetDayTimeInterval(96), 90 * 60000);

  // Setting with a qualifier: numbers take the qualifier's one field.
  auto target = MakeValue("Integer");
  // The reverse direction cuts to whole units as well: 27 months are 2 years, and 93784005 ms are
  // 26 full hours.
  target->SetYearMonthInterval(27, IntervalYear);
  EXPECT_EQ(target->GetAsInteger(), 2);
  target->SetDayTimeInterval(93784005, IntervalHour);
  EXPECT_EQ(target->GetAsInteger(), 26);
  EXPECT_EQ(Outcome([&] { target->SetDayTimeInterval(1000, 248); return std::string(); }), "C");
  auto bytes = MakeValue("VarByte(8)");
  // The interval setter stores the raw month count in a VarByte, although SetAsInteger is refused
  // there. 27 is 0x1B, written as four bytes with the lowest first.
  bytes->SetYearMonthInterval(27, IntervalYearToMonth);
  EXPECT_EQ(bytes->GetAsString(), u"1B000000");
  auto chars = MakeValue("VarChar(20)");
  chars->SetDayTimeInterval(90 * 60000, 96);
  EXPECT_EQ(chars->GetAsString(), u"1:30");
}

TEST(ValueConversion, VariantsInAndOut) {
  auto v = MakeValue("Integer");
  v->SetAsInteger(7);
  EXPECT_EQ(v->GetAsVariant(), TZDBVariant::FromInteger(7));
  // An empty variant sets NULL instead of failing. The 7 is gone afterwards: the integer reader
  // gives 0 and the variant that comes back has type vtNull.
  v->SetAsVariant(TZDBVariant());
  EXPECT_TRUE(v->GetNull());
  EXPECT_EQ(v->GetAsInteger(), 0);
  EXPECT_EQ(v->GetAsVariant().GetType(), vtNull);
  // A LongWord goes through SetAsLargeInt, whose range check refuses it for an Integer.
  EXPECT_EQ(Outcome([&] { v->SetAsVariant(TZDBVariant::FromLongWord(4000000000u)); return std::string(); }), "R");
  // The refused LongWord has still cleared the NULL set above, just as a direct writer would.
  EXPECT_FALSE(v->GetNull());
  // The variant's own type picks the conversion: a double is cut toward zero, and a string is
  // parsed as a number.
  v->SetAsVariant(TZDBVariant::FromDouble(2.9));
  EXPECT_EQ(v->GetAsInteger(), 2);
  v->SetAsVariant(TZDBVariant::FromAnsiString("41"));
  EXPECT_EQ(v->GetAsInteger(), 41);
  // Two bytes cannot fill the four of an Integer, and an error variant has no conversion, so both
  // give "C".
  EXPECT_EQ(Outcome([&] { v->SetAsVariant(TZDBVariant::FromBytes(TZDBBytes{1, 2})); return std::string(); }), "C");
  EXPECT_EQ(Outcome([&] { v->SetAsVariant(TZDBVariant::FromError(5)); return std::string(); }), "C");

  // A double into a date goes through the host date-time: 1899-12-30 plus days.
  auto date = MakeValue("Date");
  // The fraction .75 is a time of day and is dropped. Two days after 1899-12-30 is 1900-01-01,
  // which goes out again as 2.0.
  date->SetAsVariant(TZDBVariant::FromDouble(2.75));
  EXPECT_EQ(date->GetAsString(), u"1900-01-01");
  EXPECT_EQ(date->GetAsVariant(), TZDBVariant::FromDate(2.0));

  // Byte targets take a string's own bytes.
  auto bytes = MakeValue("VarByte(8)");
  // The same two letters give different bytes: a wide string has two bytes per character, low byte
  // first, and an ANSI string one.
  bytes->SetAsVariant(TZDBVariant::FromWideString(u"ab"));
  EXPECT_EQ(bytes->GetAsString(), u"61006200");
  bytes->SetAsVariant(TZDBVariant::FromAnsiString("ab"));
  EXPECT_EQ(bytes->GetAsString(), u"6162");
  EXPECT_EQ(bytes->GetAsVariant(), TZDBVariant::FromBytes(TZDBBytes{0x61, 0x62}));

  auto text = MakeValue("VarChar(10)");
  // The type of a variant does not survive the trip. Text stores the Boolean as "TRUE" and returns
  // a Unicode string.
  text->SetAsVariant(TZDBVariant::FromBoolean(true));
  EXPECT_EQ(text->GetAsVariant(), TZDBVariant::FromUnicodeString(u"TRUE"));
  auto decimal = MakeValue("Decimal(2)");
  // Raw 12345 is 1.2345. Storing it at scale 2 rounds it to 1.23, which comes back as raw 12300.
  decimal->SetAsVariant(TZDBVariant::FromCurrency(Currency::FromRaw(12345)));
  EXPECT_EQ(decimal->GetAsVariant(), TZDBVariant::FromCurrency(Currency::FromRaw(12300)));
}

}  // namespace
}  // namespace zdb
