// The writing accessors of TZDBValue: the value's own type is the target, the accessor the input.
//
// Every writer clears the NULL flag first and stores nothing until its conversion has succeeded.
// Character targets (VarChar, Char, GUID, CLOB) take the input's SQL text form, exactly as GetAsString
// would write a value of the input's type. A fixed Byte target of the input's width takes its raw
// little-endian bytes; other byte targets refuse numbers and dates. Narrowing is range-checked against
// the target, and so is every product that would leave 64 bits (x 10000 into Decimal, units of a
// single-field interval): such inputs raise the range error instead of storing a wrapped number.
//
// Errors name the value's current text and give the input's text in the detail (WithValue true).

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/foundation/zdbvalue_numbers.h"

namespace zdb {

namespace {

// Takes 64 bits so that a number can be tested before it is narrowed; both bounds are included.
bool InInteger(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }
bool InSmallInt(int64_t v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); }

// The targets that a single interval field may be written to as a plain number; Boolean is not
// among them.
bool IsNumericType(int32_t dataType) {
  return dataType == DataTypeSmallInt || dataType == DataTypeInteger || dataType == DataTypeBigInt ||
         dataType == DataTypeFloat || dataType == DataTypeDecimal;
}

// A view, not a copy: it points at the caller's own variable and is valid only while that variable
// lives.
std::span<const uint8_t> BytesOf(const void* raw, int32_t width) {
  return std::span<const uint8_t>(static_cast<const uint8_t*>(raw), static_cast<size_t>(width));
}

String HexOf(std::span<const uint8_t> bytes) { return BytesToHex(TZDBBytes(bytes.begin(), bytes.end())); }

// The host date-time's text as a character target takes it; a date-time outside the calendar is named
// by its number.
String DateTimeText(TDateTime value) {
  // This text is built while a conversion error is being reported, so an exception from the
  // formatting must not escape and take that error's place.
  try {
    return TimestampToText(true, DateTimeToEngineTimestamp(value));
  } catch (const EZDBException&) {
    return FloatToSQLText(value);
  }
}

}  // namespace

// ---- shared steps ------------------------------------------------------------------------------------

void TZDBValue::StoreCharacterText(StringView Text) { SetRawString(Text); }

// Character, CLOB, BLOB and Byte targets of a typed writer whose input has a raw form of Width bytes.
// True when the target was one of them (and took the input).
template <class TextOf>
bool TZDBValue::StoreTextOrBytes(const void* Raw, int32_t Width, TextOf InputText) {
  // InputText is a callable, so the text is formatted only for a character target or an error.
  // False means nothing was stored and the caller's own switch decides.
  switch (FDataType) {
    case DataTypeCharacter:
      StoreCharacterText(InputText());
      return true;
    case DataTypeLargeObject:
      // ConversionError must not return here, or the next line would store the text in the BLOB.
      if (IsBlob()) ConversionError(InputText(), true);
      StoreCharacterText(InputText());
      return true;
    case DataTypeByte:
      // The width must match exactly: an Integer input has Width 4, so a fixed Byte of length 8 is
      // refused rather than padded.
      if (FSubType != SubTypeFixed || GetLength() != Width) ConversionError(InputText(), true);
      SetRawBytes(BytesOf(Raw, Width));
      return true;
    default:
      return false;
  }
}

// A number into a single-field interval: its field's count (months, years, milliseconds ... days).
template <class TextOf>
void TZDBValue::StoreSingleField(int64_t Number, TextOf InputText) {
  const int64_t unit = detail::SingleFieldUnit(FDataType, FSubType);
  // A unit of 0 marks a target with no single field to count, such as one that spans several
  // fields.
  if (unit == 0) ConversionError(ErrorText(), false);
  int64_t total = 0;
  // The builtin reports a product that leaves 64 bits, so total is used only when it holds the
  // true result.
  if (__builtin_mul_overflow(Number, unit, &total)) RangeError(InputText(), true);
  if (FDataType == DataTypeYearMonthInterval) {
    // Year-month intervals are stored in 32 bits, so the product needs a second check: 200000000
    // with a unit of 12 gives 2400000000, which fits 64 bits but not 32.
    if (!InInteger(total)) RangeError(InputText(), true);
    SetRawInteger(static_cast<int32_t>(total));
  } else {
    SetRawLargeInt(total);
  }
}

// The one set of rules of the SmallInt, Integer and LargeInt writers. A wider input is range-checked
// against a narrower target (the check folds away where the input always fits); only an Integer input
// may be a Date or Time, and only a LargeInt input a Timestamp.
template <class Whole, class TextOf>
void TZDBValue::StoreWholeNumber(Whole Value, TextOf InputText) {
  // Text and byte targets are settled first, with the input's own size as the raw width: 2, 4 or 8
  // bytes. In the switch below, a break means that the target does not take this input, and it
  // leads to the conversion error at the end.
  if (StoreTextOrBytes(&Value, sizeof(Whole), InputText)) return;
  switch (FDataType) {
    case DataTypeBoolean:
      // Only a number above zero is true: 5 stores true, 0 and -5 store false.
      SetRawBoolean(Value > 0);
      return;
    case DataTypeSmallInt:
      // The check sees the full input: 40000 is refused here, before the cast could turn it into
      // -25536.
      if (!InSmallInt(Value)) RangeError(InputText(), true);
      SetRawSmallInt(static_cast<int16_t>(Value));
      return;
    case DataTypeInteger:
      if (!InInteger(Value)) RangeError(InputText(), true);
      SetRawInteger(static_cast<int32_t>(Value));
      return;
    case DataTypeBigInt:
      SetRawLargeInt(Value);
      return;
    case DataTypeFloat:
      SetRawDouble(static_cast<double>(Value));
      return;
    case DataTypeDecimal: {
      int64_t scaled = 0;
      // Decimal holds the number times 10000, so 5 becomes raw 50000. The largest whole number
      // that fits is 922337203685477.
      if (!detail::ScaleToCurrency(Value, scaled)) RangeError(InputText(), true);
      SetRawCurrency(Currency::FromRaw(scaled));
      return;
    }
    case DataTypeDate:
    case DataTypeTime:
      // Decided by the input's C++ type at compile time: an int32_t is stored as the raw date or
      // time, while the other widths fall to the break and are refused.
      if constexpr (std::is_same_v<Whole, int32_t>) {
        if (Value < 0) ConversionError(InputText(), true);
        SetRawInteger(Value);
        return;
      }
      break;
    case DataTypeTimestamp:
      // The raw timestamp is 64 bits wide, so only the int64_t writer may supply one, and not a
      // negative one.
      if constexpr (std::is_same_v<Whole, int64_t>) {
        if (Value < 0) ConversionError(InputText(), true);
        SetRawLargeInt(Value);
        return;
      }
      break;
    case DataTypeYearMonthInterval:
      // Tested ahead of StoreSingleField, which settles the error raised: 3000000000 gives the
      // range error even where the target has no single field.
      if (!InInteger(Value)) RangeError(InputText(), true);
      StoreSingleField(Value, InputText);
      return;
    case DataTypeDayTimeInterval:
      StoreSingleField(Value, InputText);
      return;
    default:
      break;
  }
  ConversionError(InputText(), true);
}

// ---- numbers -----------------------------------------------------------------------------------------

void TZDBValue::SetAsBoolean(bool Value) {
  SetNullFlag(false);
  const uint8_t raw = Value ? 1 : 0;
  // The raw form is one byte, so among byte targets only a fixed Byte of length 1 takes a Boolean.
  if (StoreTextOrBytes(&raw, 1, [&] { return BooleanToText(Value); })) return;
  // The number is 0 or 1 from here on, so no numeric target needs a range check. Dates, times and
  // intervals fall to the default and are refused.
  switch (FDataType) {
    case DataTypeBoolean:
      SetRawBoolean(Value);
      return;
    case DataTypeSmallInt:
      SetRawSmallInt(raw);
      return;
    case DataTypeInteger:
      SetRawInteger(raw);
      return;
    case DataTypeBigInt:
      SetRawLargeInt(raw);
      return;
    case DataTypeFloat:
      SetRawDouble(raw);
      return;
    case DataTypeDecimal:
      SetRawCurrency(Currency::FromInt(raw));
      return;
    default:
      ConversionError(BooleanToText(Value), true);
  }
}

// The three whole-number writers differ in the type they pass on. That type sets the raw width for
// byte targets and decides whether a Date, Time or Timestamp target accepts the number.
void TZDBValue::SetAsSmallInt(int16_t Value) {
  SetNullFlag(false);
  StoreWholeNumber(Value, [&] { return IntToText(Value); });
}

void TZDBValue::SetAsInteger(int32_t Value) {
  SetNullFlag(false);
  StoreWholeNumber(Value, [&] { return IntToText(Value); });
}

void TZDBValue::SetAsLargeInt(int64_t Value) {
  SetNullFlag(false);
  StoreWholeNumber(Value, [&] { return Int64ToText(Value); });
}

void TZDBValue::SetAsCurrency(Currency Value) {
  SetNullFlag(false);
  auto text = [&] { return CurrToSQLText(0, Value); };
  if (StoreTextOrBytes(&Value.Raw, 8, text)) return;
  // Integer division drops the fraction toward zero: raw 29999 (2.9999) gives 2 and raw -29999
  // gives -2.
  const int64_t whole = Value.Raw / Currency::Scale;
  switch (FDataType) {
    case DataTypeBoolean:
      // Tests the raw number rather than whole, so 0.0001 still counts as true.
      SetRawBoolean(Value.Raw > 0);
      return;
    case DataTypeSmallInt:
      if (!InSmallInt(whole)) RangeError(text(), true);
      SetRawSmallInt(static_cast<int16_t>(whole));
      return;
    case DataTypeInteger:
      if (!InInteger(whole)) RangeError(text(), true);
      SetRawInteger(static_cast<int32_t>(whole));
      return;
    case DataTypeBigInt:
      SetRawLargeInt(whole);
      return;
    case DataTypeFloat:
      // A raw number beyond 2^53 may not fit a double exactly; where long double is wider, this
      // keeps it from being rounded before the division.
      SetRawDouble(static_cast<double>(static_cast<long double>(Value.Raw) / Currency::Scale));
      return;
    case DataTypeDecimal:
      // The input may carry more decimals than the target keeps, so it goes through the rounding
      // store and not straight to SetRawCurrency.
      SetRoundedCurrency(Value);
      return;
    default:
      ConversionError(text(), true);
  }
}

void TZDBValue::SetAsDouble(double Value) {
  SetNullFlag(false);
  auto text = [&] { return FloatToSQLText(Value); };
  if (StoreTextOrBytes(&Value, 8, text)) return;
  int64_t whole = 0;
  switch (FDataType) {
    case DataTypeBoolean:
      // The double itself is tested, so 0.5 gives true. A NaN compares false and stores false.
      SetRawBoolean(Value > 0.0);
      return;
    case DataTypeSmallInt:
      // The order matters: whole means something only once TruncToInt64 has succeeded. Were it
      // tested alone, a double outside 64 bits could pass as the initial 0.
      if (!detail::TruncToInt64(Value, whole) || !InSmallInt(whole)) RangeError(text(), true);
      SetRawSmallInt(static_cast<int16_t>(whole));
      return;
    case DataTypeInteger:
      if (!detail::TruncToInt64(Value, whole) || !InInteger(whole)) RangeError(text(), true);
      SetRawInteger(static_cast<int32_t>(whole));
      return;
    case DataTypeBigInt:
      if (!detail::TruncToInt64(Value, whole)) RangeError(text(), true);
      SetRawLargeInt(whole);
      return;
    case DataTypeFloat:
      SetRawDouble(Value);
      return;
    case DataTypeDecimal: {
      int64_t scaled = 0;
      // Rounded to the target's scale first and scaled after: with FScale 2, 1.239 becomes 1.24
      // and is stored as raw 12400. SetRawCurrency is therefore enough below.
      if (!detail::DoubleToCurrencyRaw(RoundFloatTo(FScale, Value), scaled)) RangeError(text(), true);
      SetRawCurrency(Currency::FromRaw(scaled));
      return;
    }
    default:
      ConversionError(text(), true);
  }
}

// ---- dates, times and intervals ------------------------------------------------------------------------

void TZDBValue::SetAsDate(int32_t Value) {
  SetNullFlag(false);
  auto text = [&] { return DateToText(Value); };
  if (StoreTextOrBytes(&Value, 4, text)) return;
  switch (FDataType) {
    case DataTypeDate:
      SetRawInteger(Value);
      return;
    case DataTypeTimestamp:
      SetRawLargeInt(DateToTimestamp(Value));
      return;
    default:
      ConversionError(text(), true);
  }
}

void TZDBValue::SetAsTime(int32_t Value) {
  SetNullFlag(false);
  auto text = [&] { return TimeToText(Value, true); };
  if (StoreTextOrBytes(&Value, 4, text)) return;
  switch (FDataType) {
    case DataTypeTime:
      SetRawInteger(Value);
      return;
    case DataTypeTimestamp:
      // A time has no day of its own, so the current date supplies it and Value is added to the
      // start of that day. The stored result depends on the day of the call.
      SetRawLargeInt(DateToTimestamp(CurrentDate(false)) + Value);
      return;
    default:
      ConversionError(text(), true);
  }
}

void TZDBValue::SetAsTimeStamp(int64_t Value) {
  SetNullFlag(false);
  auto text = [&] { return TimestampToText(true, Value); };
  if (StoreTextOrBytes(&Value, 8, text)) return;
  switch (FDataType) {
    // Date and Time targets each keep one part of the timestamp and drop the other, so reading the
    // value back does not restore the input.
    case DataTypeDate:
      SetRawInteger(TimestampToDate(Value));
      return;
    case DataTypeTime:
      SetRawInteger(TimestampToTime(Value));
      return;
    case DataTypeTimestamp:
      SetRawLargeInt(Value);
      return;
    default:
      ConversionError(text(), true);
  }
}

void TZDBValue::SetAsDateTime(TDateTime Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
    case DataTypeByte: {
      // Character and byte targets take the engine timestamp of the date-time.
      if (FDataType == DataTypeByte && (FSubType != SubTypeFixed || GetLength() != 8)) {
        // A wrong target is refused before the date-time is converted, so the caller gets this
        // conversion error even when the date-time lies outside the calendar.
        ConversionError(DateTimeText(Value), true);
      }
      if (IsBlob()) ConversionError(DateTimeText(Value), true);
      // A date-time outside the calendar raises its error here, before anything is stored.
      const int64_t timestamp = DateTimeToEngineTimestamp(Value);
      // The result needs no test: the checks above leave only character content and a fixed Byte
      // of length 8, and the call accepts both.
      StoreTextOrBytes(&timestamp, 8, [&] { return TimestampToText(true, timestamp); });
      return;
    }
    case DataTypeDate:
      SetRawInteger(DateTimeToEngineDate(Value));
      return;
    case DataTypeTime:
      SetRawInteger(DateTimeToEngineTime(Value));
      return;
    case DataTypeTimestamp:
      SetRawLargeInt(DateTimeToEngineTimestamp(Value));
      return;
    default:
      ConversionError(DateTimeText(Value), true);
  }
}

void TZDBValue::SetAsYearMonthInterval(int32_t Value) {
  SetNullFlag(false);
  // The caller does not name the input's fields here, so its text takes the year-to-month form;
  // SetYearMonthInterval lets the caller choose.
  auto text = [&] { return YearMonthIntervalToText(Value, IntervalYearToMonth); };
  if (StoreTextOrBytes(&Value, 4, text)) return;
  // Numeric targets are refused too, whereas SetYearMonthInterval accepts them for a single-field
  // input.
  if (FDataType != DataTypeYearMonthInterval) ConversionError(text(), true);
  SetRawInteger(Value);
}

void TZDBValue::SetAsDayTimeInterval(int64_t Value) {
  SetNullFlag(false);
  auto text = [&] { return DayTimeIntervalToText(248, Value); };
  if (StoreTextOrBytes(&Value, 8, text)) return;
  if (FDataType != DataTypeDayTimeInterval) ConversionError(text(), true);
  SetRawLargeInt(Value);
}

void TZDBValue::SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType) {
  SetNullFlag(false);
  auto text = [&] { return YearMonthIntervalToText(Value, YearMonthIntervalType); };
  if (IsCharacterContent()) {
    StoreCharacterText(text());
    return;
  }
  // Looser than StoreTextOrBytes: no fixed subtype or matching length is asked for, and a BLOB is
  // accepted.
  if (FDataType == DataTypeByte || IsBlob()) {
    // Any byte target takes the raw 32-bit number as its content.
    SetRawBytes(BytesOf(&Value, 4));
    return;
  }
  if (FDataType == DataTypeYearMonthInterval) {
    SetRawInteger(Value);
    return;
  }
  // Only an interval of one field can be given as one number; a year-to-month input goes on to the
  // conversion error.
  if (IsNumericType(FDataType) && (YearMonthIntervalType == IntervalMonth || YearMonthIntervalType == IntervalYear)) {
    int32_t years = 0, months = 0;
    DecodeYearMonthInterval(Value, YearMonthIntervalType, years, months);
    // SetAsInteger adds the target's range check: 40000 months into a SmallInt raises the range
    // error, with the plain number as the input's text.
    SetAsInteger(YearMonthIntervalType == IntervalMonth ? months : years);
    return;
  }
  ConversionError(text(), true);
}

void TZDBValue::SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType) {
  SetNullFlag(false);
  auto text = [&] { return DayTimeIntervalToText(DayTimeIntervalType, Value); };
  if (IsCharacterContent()) {
    StoreCharacterText(text());
    return;
  }
  // The same loose rule as in SetYearMonthInterval, with eight raw bytes instead of four.
  if (FDataType == DataTypeByte || IsBlob()) {
    SetRawBytes(BytesOf(&Value, 8));
    return;
  }
  if (FDataType == DataTypeDayTimeInterval) {
    SetRawLargeInt(Value);
    return;
  }
  if (IsNumericType(FDataType)) {
    const TZDBDayTimeParts parts = DecodeDayTimeInterval(Value, DayTimeIntervalType);
    // A type that spans several fields has no single count to hand over, so it breaks out to the
    // conversion error.
    switch (DayTimeIntervalType) {
      case IntervalMSecond:
        SetAsLargeInt(parts.MSeconds);
        return;
      case IntervalSecond:
        SetAsLargeInt(parts.Seconds);
        return;
      case IntervalMinute:
        SetAsLargeInt(parts.Minutes);
        return;
      case IntervalHour:
        SetAsLargeInt(parts.Hours);
        return;
      case IntervalDay:
        // The day count is passed on as 32 bits and must be checked before the cast. The other
        // counts stay 64 bits wide, and StoreWholeNumber checks them against the target.
        if (!InInteger(parts.Days)) RangeError(text(), true);
        SetAsInteger(static_cast<int32_t>(parts.Days));
        return;
      default:
        break;
    }
  }
  ConversionError(text(), true);
}

// ---- text, bytes, streams and variants -----------------------------------------------------------------

void TZDBValue::SetAsString(StringView Value) {
  SetNullFlag(false);
  // Each parsing case stores only after its Try function succeeds. Text that does not parse is a
  // conversion error, while a whole number that parses but does not fit is a range error: "abc"
  // into a SmallInt is the first, "40000" the second.
  switch (FDataType) {
    case DataTypeCharacter:
      SetRawString(Value);
      return;
    case DataTypeLargeObject:
      // Only a CLOB stores the text as it stands; a BLOB falls through and reads it as hex digits.
      if (!IsBlob()) {
        SetRawString(Value);
        return;
      }
      [[fallthrough]];
    case DataTypeByte:
      // FBytes2 is a member buffer that SetAsVariant fills as well, so its content lasts only
      // until the next such write.
      if (!TryHexToBytes(Value, FBytes2)) ConversionError(Value, true);
      SetRawBytes(FBytes2);
      return;
    case DataTypeBoolean: {
      bool b = false;
      if (!TryTextToBoolean(Value, b)) ConversionError(Value, true);
      SetRawBoolean(b);
      return;
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: {
      int64_t v = 0;
      // Parsed in 64 bits for all three targets, so that the narrower ones can be checked before
      // their casts.
      if (!TryTextToLargeInt(Value, v)) ConversionError(Value, true);
      if (FDataType == DataTypeSmallInt) {
        if (!InSmallInt(v)) RangeError(Value, true);
        SetRawSmallInt(static_cast<int16_t>(v));
      } else if (FDataType == DataTypeInteger) {
        if (!InInteger(v)) RangeError(Value, true);
        SetRawInteger(static_cast<int32_t>(v));
      } else {
        SetRawLargeInt(v);
      }
      return;
    }
    case DataTypeFloat: {
      double d = 0.0;
      if (!TryTextToFloat(Value, d)) ConversionError(Value, true);
      SetRawDouble(d);
      return;
    }
    case DataTypeDecimal: {
      Currency c;
      if (!TryTextToCurr(Value, c)) ConversionError(Value, true);
      SetRoundedCurrency(c);
      return;
    }
    case DataTypeDate:
    case DataTypeTime: {
      int32_t v = 0;
      // Date and Time share the 32-bit raw form, so only the parser differs.
      if (!(FDataType == DataTypeDate ? TryTextToDate(Value, v) : TryTextToTime(Value, v))) {
        ConversionError(Value, true);
      }
      SetRawInteger(v);
      return;
    }
    case DataTypeTimestamp: {
      int64_t v = 0;
      if (!TryTextToTimestamp(Value, v)) ConversionError(Value, true);
      SetRawLargeInt(v);
      return;
    }
    case DataTypeYearMonthInterval: {
      int32_t v = 0;
      // The target's FSubType goes to the parser, because a bare count does not tell years from
      // months.
      if (!TryTextToYearMonthInterval(Value, FSubType, v)) ConversionError(Value, true);
      SetRawInteger(v);
      return;
    }
    case DataTypeDayTimeInterval: {
      int64_t v = 0;
      if (!TryTextToDayTimeInterval(Value, FSubType, v)) ConversionError(Value, true);
      SetRawLargeInt(v);
      return;
    }
    default:
      ConversionError(Value, true);
  }
}

void TZDBValue::SetAsAnsiString(std::string_view Value) {
  // Character content takes the bytes directly. Other targets need text to parse, so the input is
  // widened and left to SetAsString, which clears the NULL flag itself.
  if (IsCharacterContent()) {
    SetNullFlag(false);
    SetRawAnsiString(Value);
    return;
  }
  SetAsString(AnsiToUnicode(Value, 0));
}

void TZDBValue::SetAsUnicodeString(StringView Value) {
  if (IsCharacterContent()) {
    SetNullFlag(false);
    // A Unicode value keeps every character; only an ANSI value goes through the code page.
    if (FCharacterSet == CharacterSetUnicode) {
      SetRawUnicodeString(Value);
    } else {
      SetRawAnsiString(UnicodeToAnsi(Value, 0));
    }
    return;
  }
  SetAsString(Value);
}

void TZDBValue::SetAsBytes(std::span<const uint8_t> Value) {
  SetNullFlag(false);
  // Each fixed-width case calls this before touching Value, which keeps the index and the memcpy
  // calls from reading past the end, also for an empty array. Extra bytes are ignored: five bytes
  // into an Integer use the first four.
  auto need = [&](size_t width) {
    // A shorter array has no value of the target's width.
    if (Value.size() < width) ConversionError(HexOf(Value), true);
  };
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeByte:
    case DataTypeLargeObject:
      SetRawBytes(Value);
      return;
    case DataTypeBoolean:
      need(1);
      // Any non-zero byte is true, so 2 counts as well as 1.
      SetRawBoolean(Value[0] != 0);
      return;
    case DataTypeSmallInt: {
      need(2);
      int16_t v = 0;
      // Copied rather than cast, because the array need not be aligned for a wider type. The bytes
      // 01 02 give 513 on a little-endian machine.
      std::memcpy(&v, Value.data(), 2);
      SetRawSmallInt(v);
      return;
    }
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: {
      need(4);
      int32_t v = 0;
      std::memcpy(&v, Value.data(), 4);
      SetRawInteger(v);
      return;
    }
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: {
      need(8);
      int64_t v = 0;
      std::memcpy(&v, Value.data(), 8);
      SetRawLargeInt(v);
      return;
    }
    case DataTypeFloat: {
      need(8);
      double v = 0.0;
      std::memcpy(&v, Value.data(), 8);
      SetRawDouble(v);
      return;
    }
    case DataTypeDecimal: {
      need(8);
      int64_t v = 0;
      std::memcpy(&v, Value.data(), 8);
      // The eight bytes are taken as a number already scaled by 10000, so 12345 means 1.2345
      // before it is rounded for the target.
      SetRoundedCurrency(Currency::FromRaw(v));
      return;
    }
    default:
      ConversionError(HexOf(Value), true);
  }
}

void TZDBValue::SetAsBlob(TZDBMemoryStream& Value) {
  SetNullFlag(false);
  // Only the data type is tested, so a CLOB passes as well as a BLOB.
  if (FDataType != DataTypeLargeObject) ConversionError(ErrorText(), true);
  SetRawStream(&Value, 0);
}

void TZDBValue::SetAsVariant(const TZDBVariant& Value) {
  if (Value.IsEmptyOrNull()) {
    // Unassigned and Null both become SQL NULL; the difference between them is not kept.
    SetNull(true);
    return;
  }
  SetNullFlag(false);
  // These targets take a variant's text as raw bytes. A CLOB is not one of them and gets the text
  // through SetAsString.
  const bool byteTarget = FDataType == DataTypeByte || IsBlob();
  switch (Value.GetType()) {
    case vtByteArray:
      // Stricter than SetAsBytes, which would also fill a number or a Character value from the
      // array.
      if (FDataType != DataTypeByte && FDataType != DataTypeLargeObject) {
        ConversionError(BytesToHex(Value.GetBytes()), true);
      }
      SetAsBytes(Value.GetBytes());
      return;
    // Each integer kind goes to a signed writer wide enough for its whole range: a vtByte of 255
    // fits 16 bits, a vtWord of 65535 needs 32 and a vtLongWord of 4294967295 needs 64. The choice
    // also fixes the raw width, so a vtByte goes into a fixed Byte of length 2, not 1.
    case vtSmallInt:
    case vtShortInt:
    case vtByte:
      SetAsSmallInt(static_cast<int16_t>(Value.GetWhole()));
      return;
    case vtInteger:
    case vtWord:
      SetAsInteger(static_cast<int32_t>(Value.GetWhole()));
      return;
    case vtLongWord:
    case vtInt64:
      SetAsLargeInt(Value.GetWhole());
      return;
    case vtSingle:
    case vtDouble:
      // For calendar targets the number is read as a host date-time, just like a vtDate, because
      // SetAsDouble refuses them.
      if (FDataType == DataTypeDate || FDataType == DataTypeTime || FDataType == DataTypeTimestamp) {
        SetAsDateTime(Value.GetReal());
      } else {
        SetAsDouble(Value.GetReal());
      }
      return;
    case vtCurrency:
      SetAsCurrency(Value.GetCurrency());
      return;
    case vtDate:
      // Unlike a double, a vtDate is not given to a Float target as its day number; SetAsDateTime
      // refuses that target.
      SetAsDateTime(Value.GetReal());
      return;
    case vtBoolean:
      SetAsBoolean(Value.GetBoolean());
      return;
    case vtWideString:
    case vtUnicodeString:
      if (byteTarget) {
        // The text's own bytes are stored. Going through SetAsString instead would read the text
        // as hex digits on these targets.
        UnicodeBytes(Value.GetText(), FBytes2);
        SetAsBytes(FBytes2);
      } else {
        SetAsString(Value.GetText());
      }
      return;
    case vtAnsiString: {
      const AnsiString& text = Value.GetAnsiText();
      if (byteTarget) {
        // The span looks straight into the variant's text without a copy, which holds because
        // Value outlives the call.
        SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      } else {
        SetAsString(AnsiToUnicode(text, 0));
      }
      return;
    }
    // vtError and vtUInt64 end here and are refused whatever the target; the error carries no
    // input text.
    default:
      ConversionError(StringView(), true);
  }
}

}  // namespace zdb
