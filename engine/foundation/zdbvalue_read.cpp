// The reading accessors of TZDBValue: the value's own type is the source, the accessor the target.
//
// Character sources (VarChar, Char, GUID, CLOB) are parsed with the SQL text forms of
// zdbstring_convert.h. A fixed Byte whose length is the target's width (1 Boolean, 2 SmallInt, 4 Integer,
// Date, Time and year-month interval, 8 for the rest) is read as the target's raw little-endian value;
// any other byte value is refused. Numbers are truncated toward zero where they narrow and range-checked
// against the target; a result that would leave 64 bits (a Float beyond the BigInt range, a number
// times 10000 beyond the Decimal range) is a range error too, never a wrapped number.
//
// Errors name the value's own text (WithValue false); a range error names the value's own type.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/foundation/zdbvalue_numbers.h"

namespace zdb {

// FixedBytes and RawBytesOf copy memory straight between numbers and byte arrays, so the bytes
// come out little-endian only on a host of that order. On any other host the same code would
// compile and swap the bytes silently; this stops the build instead.
static_assert(std::endian::native == std::endian::little, "raw value forms are little-endian");

// ---- helpers -----------------------------------------------------------------------------------------

void TZDBValue::ReadConversionError() const { ConversionError(ErrorText(), false); }

// The accessors rely on this call and ReadConversionError not coming back: after a failed test the
// next statement uses the result, and several switches end on such a call with no return behind
// it. Both must therefore keep leaving by an exception.
void TZDBValue::ReadRangeError() const { RangeError(ErrorText(), false); }

// Gives the text as a view, not a copy. For a Unicode value it points at the buffer that
// GetRawUnicodeBuffer returns; otherwise the text is first converted into the member FString1,
// which the next such call overwrites. Use the view up before calling anything else on this value
// that writes FString1.
StringView TZDBValue::CharacterText() const {
  if (FCharacterSet == CharacterSetUnicode) {
    int32_t n = 0;
    const Char* text = GetRawUnicodeBuffer(n);
    // A null buffer or a zero count becomes an empty view, so the parsers never receive a null
    // pointer with a length.
    return text != nullptr && n > 0 ? StringView(text, static_cast<size_t>(n)) : StringView();
  }
  GetRawString(FString1);
  return FString1;
}

// Copies the content of a fixed Byte into a number of Width bytes. It returns false with Target
// untouched when the type, the sub-type or the length does not match, and the callers turn that
// into a conversion error. Large objects fail the first test, so BLOB content is never read this
// way.
bool TZDBValue::FixedBytes(void* Target, int32_t Width) const {
  if (FDataType != DataTypeByte || FSubType != SubTypeFixed || GetLength() != Width) return false;
  int32_t n = 0;
  const uint8_t* bytes = GetRawBytesBuffer(n);
  const int32_t taken = n < Width ? n : Width;
  // Clearing first makes bytes that the buffer does not supply read as zero. With Width 4 and only
  // 01 02 available, the target becomes 01 02 00 00, which is 513.
  std::memset(Target, 0, static_cast<size_t>(Width));
  if (bytes != nullptr && taken > 0) std::memcpy(Target, bytes, static_cast<size_t>(taken));
  return true;
}

// Gives the count of an interval that has exactly one field, in that field's unit: a day interval
// of 172800000 milliseconds gives 2. Intervals of several fields, and types that are not
// intervals, return false and leave Number as it was, because no single unit would describe them.
bool TZDBValue::SingleFieldNumber(int64_t& Number) const {
  if (FDataType == DataTypeYearMonthInterval) {
    // The sub-type is tested before decoding because the assignment below treats everything that
    // is not IntervalMonth as years.
    if (FSubType != IntervalMonth && FSubType != IntervalYear) return false;
    int32_t years = 0, months = 0;
    DecodeYearMonthInterval(GetRawInteger(), FSubType, years, months);
    Number = FSubType == IntervalMonth ? months : years;
    return true;
  }
  if (FDataType == DataTypeDayTimeInterval) {
    const TZDBDayTimeParts parts = DecodeDayTimeInterval(GetRawLargeInt(), FSubType);
    switch (FSubType) {
      case IntervalMSecond:
        Number = parts.MSeconds;
        return true;
      case IntervalSecond:
        Number = parts.Seconds;
        return true;
      case IntervalMinute:
        Number = parts.Minutes;
        return true;
      case IntervalHour:
        Number = parts.Hours;
        return true;
      case IntervalDay:
        Number = parts.Days;
        return true;
      default:
        return false;
    }
  }
  return false;
}

// ---- numbers -----------------------------------------------------------------------------------------

bool TZDBValue::GetAsBoolean() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      bool result = false;
      // The order of the tests matters: a BLOB holds bytes rather than text, and the short circuit
      // keeps it from reaching CharacterText and the parser.
      if (IsBlob() || !TryTextToBoolean(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      // The byte is read into an integer, not a bool, since a bool object holding anything but 0
      // or 1 is undefined. The comparison then makes every nonzero byte true, so 02 reads as true.
      uint8_t b = 0;
      if (!FixedBytes(&b, 1)) ReadConversionError();
      return b != 0;
    }
    case DataTypeBoolean:
      return GetRawBoolean();
    case DataTypeSmallInt:
      return GetRawSmallInt() != 0;
    case DataTypeInteger:
      return GetRawInteger() != 0;
    case DataTypeBigInt:
      return GetRawLargeInt() != 0;
    case DataTypeFloat:
      // NaN compares unequal to zero and so reads as true; negative zero reads as false.
      return GetRawDouble() != 0.0;
    case DataTypeDecimal:
      return GetRawCurrency().Raw != 0;
    default:
      // A NULL without a type reads as the zero value of the target. Dates, times and intervals
      // also arrive in this branch, and they are refused.
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// Besides its own callers this serves GetAsInteger and GetAsSmallInt, which fetch the 64-bit
// number here and then check it against their narrower range. A type added or refused here changes
// those two as well. Timestamp gives its stored milliseconds, while Date and Time fall to the
// default branch and are refused.
int64_t TZDBValue::GetAsLargeInt() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int64_t result = 0;
      if (IsBlob() || !TryTextToLargeInt(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int64_t result = 0;
      if (!FixedBytes(&result, 8)) ReadConversionError();
      return result;
    }
    case DataTypeBoolean:
      return GetRawBoolean() ? 1 : 0;
    case DataTypeSmallInt:
      return GetRawSmallInt();
    case DataTypeInteger:
      return GetRawInteger();
    case DataTypeBigInt:
    case DataTypeTimestamp:
      return GetRawLargeInt();
    case DataTypeFloat: {
      int64_t result = 0;
      // 2.9 gives 2 and -2.9 gives -2. NaN and the infinities fail the test too and are reported
      // as range errors, not as conversion errors.
      if (!detail::TruncToInt64(GetRawDouble(), result)) ReadRangeError();
      return result;
    }
    case DataTypeDecimal:
      // Integer division drops the four decimals toward zero: Raw 19999 (1.9999) gives 1 and Raw
      // -19999 gives -1.
      return GetRawCurrency().Raw / Currency::Scale;
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: {
      int64_t result = 0;
      if (!SingleFieldNumber(result)) ReadConversionError();
      return result;
    }
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// Only the types that need other treatment than in GetAsLargeInt have a case here; the rest take
// its result through the range check at the end. Byte must be one of them, because GetAsLargeInt
// accepts eight bytes and this target needs four.
int32_t TZDBValue::GetAsInteger() const {
  int64_t result = 0;
  switch (FDataType) {
    case DataTypeByte: {
      int32_t v = 0;
      if (!FixedBytes(&v, 4)) ReadConversionError();
      return v;
    }
    case DataTypeInteger:
    // Date and Time hand out their stored number from here, since GetAsLargeInt would refuse them.
    case DataTypeDate:
    case DataTypeTime:
      return GetRawInteger();
    case DataTypeTimestamp:
      // Without this case a Timestamp would pass through GetAsLargeInt as milliseconds. The error
      // leaves the method, so control does not run on into the interval case below.
      ReadConversionError();
    case DataTypeYearMonthInterval:
      // A month count always fits.
      if (!SingleFieldNumber(result)) ReadConversionError();
      return static_cast<int32_t>(result);
    default:
      result = GetAsLargeInt();
      break;
  }
  // Comparing in 64 bits before the cast is what keeps a large number from wrapping: a BigInt of
  // 2147483648 is refused here instead of becoming -2147483648.
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) ReadRangeError();
  return static_cast<int32_t>(result);
}

// Works as GetAsInteger does, with a 16-bit check at the end, but refuses Date and Time, which
// GetAsInteger hands out. Intervals of one field come through GetAsLargeInt with their count, so
// 40000 days are a range error.
int16_t TZDBValue::GetAsSmallInt() const {
  int64_t result = 0;
  switch (FDataType) {
    case DataTypeByte: {
      int16_t v = 0;
      if (!FixedBytes(&v, 2)) ReadConversionError();
      return v;
    }
    case DataTypeSmallInt:
      return GetRawSmallInt();
    case DataTypeDate:
    case DataTypeTime:
    // This case has to stay ahead of the default branch, where GetAsLargeInt would accept the
    // Timestamp and a small millisecond count would pass as a valid number.
    case DataTypeTimestamp:
      ReadConversionError();
    default:
      result = GetAsLargeInt();
      break;
  }
  if (result < std::numeric_limits<int16_t>::min() || result > std::numeric_limits<int16_t>::max()) ReadRangeError();
  return static_cast<int16_t>(result);
}

Currency TZDBValue::GetAsCurrency() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      Currency result;
      if (IsBlob() || !TryTextToCurr(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int64_t v = 0;
      if (!FixedBytes(&v, 8)) ReadConversionError();
      // The eight bytes are taken as the already scaled integer, so a raw 10000 means 1 and not
      // 10000.
      return Currency::FromRaw(v);
    }
    case DataTypeBoolean:
      return Currency::FromRaw(GetRawBoolean() ? Currency::Scale : 0);
    case DataTypeSmallInt:
      return Currency::FromInt(GetRawSmallInt());
    case DataTypeInteger:
      // No overflow test is needed for 32-bit sources: the largest, 2147483647, times 10000 is
      // about 2.1E13 and fits easily in 64 bits.
      return Currency::FromInt(GetRawInteger());
    case DataTypeBigInt: {
      int64_t scaled = 0;
      // The largest BigInt that fits is 922337203685477; one more, times 10000, exceeds the 64-bit
      // range and is refused.
      if (!detail::ScaleToCurrency(GetRawLargeInt(), scaled)) ReadRangeError();
      return Currency::FromRaw(scaled);
    }
    case DataTypeFloat: {
      int64_t scaled = 0;
      // Digits beyond the fourth decimal are rounded here, where the whole-number accessors cut:
      // 1.23456 becomes 12345.6, then Raw 12346, which is 1.2346.
      if (!detail::DoubleToCurrencyRaw(GetRawDouble(), scaled)) ReadRangeError();
      return Currency::FromRaw(scaled);
    }
    case DataTypeDecimal:
      return GetRawCurrency();
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

double TZDBValue::GetAsDouble() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      double result = 0.0;
      if (IsBlob() || !TryTextToFloat(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      double v = 0.0;
      if (!FixedBytes(&v, 8)) ReadConversionError();
      return v;
    }
    case DataTypeBoolean:
      return GetRawBoolean() ? 1.0 : 0.0;
    case DataTypeSmallInt:
      return GetRawSmallInt();
    case DataTypeInteger:
      return GetRawInteger();
    case DataTypeBigInt:
      // Above 2^53 a double cannot hold every whole number, so the result may differ in the last
      // digits: 9007199254740993 comes out as 9007199254740992.
      return static_cast<double>(GetRawLargeInt());
    case DataTypeFloat:
      return GetRawDouble();
    case DataTypeDecimal:
      // The scaled integer is divided in long double and narrowed only at the end. Where that type
      // is wider than double, this avoids rounding a large Raw before the division; Raw 12345
      // gives 1.2345.
      return static_cast<double>(static_cast<long double>(GetRawCurrency().Raw) / Currency::Scale);
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// ---- dates, times and intervals ------------------------------------------------------------------------

int32_t TZDBValue::GetAsDate() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int32_t result = 0;
      if (IsBlob() || !TryTextToDate(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int32_t v = 0;
      if (!FixedBytes(&v, 4)) ReadConversionError();
      return v;
    }
    case DataTypeDate:
      return GetRawInteger();
    case DataTypeTimestamp:
      // A Timestamp source keeps only its date; a Time source has none and falls to the error
      // below.
      return TimestampToDate(GetRawLargeInt());
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// The counterpart of GetAsDate: a Timestamp gives its time of day, and here it is the Date source
// that is refused.
int32_t TZDBValue::GetAsTime() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int32_t result = 0;
      if (IsBlob() || !TryTextToTime(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int32_t v = 0;
      if (!FixedBytes(&v, 4)) ReadConversionError();
      return v;
    }
    case DataTypeTime:
      return GetRawInteger();
    case DataTypeTimestamp:
      return TimestampToTime(GetRawLargeInt());
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

int64_t TZDBValue::GetAsTimeStamp() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int64_t result = 0;
      if (IsBlob() || !TryTextToTimestamp(CharacterText(), result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int64_t v = 0;
      if (!FixedBytes(&v, 8)) ReadConversionError();
      return v;
    }
    case DataTypeDate:
      return DateToTimestamp(GetRawInteger());
    case DataTypeTime:
      // A Time has no date to add, so the result holds the time-of-day part alone.
      return TimeToTimestampPart(GetRawInteger());
    case DataTypeTimestamp:
      return GetRawLargeInt();
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

TDateTime TZDBValue::GetAsDateTime() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
    case DataTypeByte:
    case DataTypeTimestamp:
      // Text, bytes and Timestamp share the rules of GetAsTimeStamp, including its errors: text
      // must parse as a timestamp, a Byte must be eight bytes long, and a BLOB is refused. Date
      // and Time are converted directly instead, without the detour through a timestamp.
      return EngineTimestampToDateTime(GetAsTimeStamp());
    case DataTypeDate:
      return EngineDateToDateTime(GetRawInteger());
    case DataTypeTime:
      return EngineTimeToDateTime(GetRawInteger());
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

int32_t TZDBValue::GetAsYearMonthInterval() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int32_t result = 0;
      if (IsBlob() || !TryTextToYearMonthInterval(CharacterText(), IntervalYearToMonth, result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int32_t v = 0;
      if (!FixedBytes(&v, 4)) ReadConversionError();
      return v;
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      // A plain number counts months. It passes through GetAsInteger, so a Float of 14.9 gives 14
      // months and a number beyond 32 bits is a range error.
      return EncodeYearMonthInterval(0, GetAsInteger());
    case DataTypeYearMonthInterval:
      // The stored month count is returned whatever the interval's sub-type; GetYearMonthInterval
      // is the accessor that fits it to a requested one.
      return GetRawInteger();
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

int64_t TZDBValue::GetAsDayTimeInterval() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int64_t result = 0;
      if (IsBlob() || !TryTextToDayTimeInterval(CharacterText(), 248, result)) ReadConversionError();
      return result;
    }
    case DataTypeByte: {
      int64_t v = 0;
      if (!FixedBytes(&v, 8)) ReadConversionError();
      return v;
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: {
      TZDBDayTimeParts parts;
      // A plain number counts days here, not milliseconds. The 32-bit limit of GetAsInteger also
      // bounds the product: 2147483647 days are about 1.9E17 milliseconds, well within 64 bits.
      parts.Days = GetAsInteger();
      return EncodeDayTimeInterval(parts);
    }
    case DataTypeDayTimeInterval:
      return GetRawLargeInt();
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// Reads the value as an interval of the type that the caller names, and the result is still a
// month count. The named type steers text parsing, selects the fields kept from stored intervals
// and bytes, and gives the unit of plain numbers.
int32_t TZDBValue::GetYearMonthInterval(int32_t YearMonthIntervalType) const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
      if (!IsBlob()) {
        int32_t result = 0;
        if (!TryTextToYearMonthInterval(CharacterText(), YearMonthIntervalType, result)) ReadConversionError();
        return result;
      }
      // Only a BLOB gets this far, since the text branch above returns. It joins the byte sources
      // here, whereas GetAsYearMonthInterval refuses it.
      [[fallthrough]];
    case DataTypeByte:
    case DataTypeYearMonthInterval: {
      int32_t number = 0;
      if (FDataType == DataTypeYearMonthInterval) {
        number = GetRawInteger();
      } else if (IsBlob()) {
        int32_t n = 0;
        const uint8_t* bytes = GetRawBytesBuffer(n);
        // At most four bytes are copied, whatever the BLOB's length, so the copy cannot run past
        // number. A shorter BLOB leaves the upper bytes zero, and an empty one gives 0.
        if (bytes != nullptr && n > 0) std::memcpy(&number, bytes, static_cast<size_t>(n < 4 ? n : 4));
      } else if (!FixedBytes(&number, 4)) {
        ReadConversionError();
      }
      int32_t years = 0, months = 0;
      // Decoding under the requested type and encoding again builds the result from the fields
      // that this type yields, instead of passing the stored number on as it stands.
      DecodeYearMonthInterval(number, YearMonthIntervalType, years, months);
      return EncodeYearMonthInterval(years, months);
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: {
      // The number counts the unit of the requested type: 3 is 3 months for IntervalMonth and 36
      // for IntervalYear. A type with both fields is refused, as one number cannot say which field
      // it fills.
      if (YearMonthIntervalType == IntervalMonth) return GetAsInteger();
      if (YearMonthIntervalType != IntervalYear) ReadConversionError();
      int32_t months = 0;
      // 178956970 years give 2147483640 months and still fit; one year more overflows 32 bits and
      // is refused.
      if (__builtin_mul_overflow(GetAsInteger(), 12, &months)) ReadRangeError();
      return months;
    }
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// The day-time counterpart of GetYearMonthInterval, with a result in milliseconds. It differs in
// one source: a BLOB is refused here and not read as raw bytes.
int64_t TZDBValue::GetDayTimeInterval(int32_t DayTimeIntervalType) const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject: {
      int64_t result = 0;
      if (IsBlob() || !TryTextToDayTimeInterval(CharacterText(), DayTimeIntervalType, result)) ReadConversionError();
      return result;
    }
    case DataTypeByte:
    case DataTypeDayTimeInterval: {
      int64_t number = 0;
      if (FDataType == DataTypeDayTimeInterval) {
        number = GetRawLargeInt();
      } else if (!FixedBytes(&number, 8)) {
        ReadConversionError();
      }
      return EncodeDayTimeInterval(DecodeDayTimeInterval(number, DayTimeIntervalType));
    }
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal: {
      const int64_t unit = detail::SingleFieldUnit(DataTypeDayTimeInterval, DayTimeIntervalType);
      // A unit of 0 marks a requested type of several fields or an invalid one. It must be caught
      // here, because multiplying by 0 would turn every number into an empty interval.
      if (unit == 0) ReadConversionError();
      // Days are limited to 32 bits as in GetAsDayTimeInterval; the smaller units may use the full
      // 64-bit count and rely on the overflow test below. 90 as IntervalSecond gives 90000.
      const int64_t count = DayTimeIntervalType == IntervalDay ? GetAsInteger() : GetAsLargeInt();
      int64_t result = 0;
      if (__builtin_mul_overflow(count, unit, &result)) ReadRangeError();
      return result;
    }
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

// ---- text, bytes and the rest --------------------------------------------------------------------------

String TZDBValue::GetAsString() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
      if (!IsBlob()) {
        if (FCharacterSet == CharacterSetUnicode) return String(CharacterText());
        // The text is converted into the result itself and not through CharacterText, which would
        // fill FString1 and then need a second copy.
        String result;
        GetRawString(result);
        return result;
      }
      [[fallthrough]];
    case DataTypeByte:
      // BLOBs and bytes pass through the member FBytes1, so this const method still changes shared
      // state of the value; its content lasts only until the next use.
      GetRawBytes(FBytes1);
      return BytesToHex(FBytes1);
    case DataTypeBoolean:
      return BooleanToText(GetRawBoolean());
    case DataTypeSmallInt:
      return IntToText(GetRawSmallInt());
    case DataTypeInteger:
      return IntToText(GetRawInteger());
    case DataTypeBigInt:
      return Int64ToText(GetRawLargeInt());
    case DataTypeFloat:
      return FloatToSQLText(GetRawDouble());
    case DataTypeDecimal:
      return CurrToSQLText(0, GetRawCurrency());
    case DataTypeDate:
      return DateToText(GetRawInteger());
    case DataTypeTime:
      return TimeToText(GetRawInteger(), true);
    case DataTypeTimestamp:
      return TimestampToText(true, GetRawLargeInt());
    case DataTypeYearMonthInterval:
      return YearMonthIntervalToText(GetRawInteger(), FSubType);
    case DataTypeDayTimeInterval:
      return DayTimeIntervalToText(FSubType, GetRawLargeInt());
    default:
      if (IsUntypedNull()) return String();
      // A type that ends here has no text form, so the error is raised with an empty text where
      // the other accessors pass ErrorText().
      ConversionError(StringView(), false);
  }
}

// Character content is fetched directly in its ANSI form. Everything else is first written as text
// by GetAsString, whose conversion rules and errors therefore apply here too, and then narrowed.
AnsiString TZDBValue::GetAsAnsiString() const {
  if (IsCharacterContent()) {
    AnsiString result;
    GetRawAnsiString(result);
    return result;
  }
  return UnicodeToAnsi(GetAsString(), 0);
}

String TZDBValue::GetAsUnicodeString() const {
  if (IsCharacterContent()) {
    String result;
    GetRawUnicodeString(result);
    return result;
  }
  return GetAsString();
}

namespace {

// The reverse of FixedBytes: the bytes of the number in memory order, so the Integer 1 gives 01 00
// 00 00. T must be a plain number type, since the object is copied byte by byte.
template <class T>
TZDBBytes RawBytesOf(T value) {
  TZDBBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

}  // namespace

// Fixed-width types give their raw form in the widths that FixedBytes expects (1, 2, 4 or 8), so
// the bytes stored in a fixed Byte of that length can be read back by the matching accessor.
TZDBBytes TZDBValue::GetAsBytes() const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeByte:
    case DataTypeLargeObject: {
      TZDBBytes result;
      GetRawBytes(result);
      return result;
    }
    case DataTypeBoolean:
      return TZDBBytes{static_cast<uint8_t>(GetRawBoolean() ? 1 : 0)};
    case DataTypeSmallInt:
      return RawBytesOf(GetRawSmallInt());
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      return RawBytesOf(GetRawInteger());
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      return RawBytesOf(GetRawLargeInt());
    case DataTypeFloat:
      return RawBytesOf(GetRawDouble());
    case DataTypeDecimal:
      // The scaled integer is given, not the number itself: 1.5 is Raw 15000 and yields 98 3A 00
      // 00 00 00 00 00.
      return RawBytesOf(GetRawCurrency().Raw);
    default:
      if (IsUntypedNull()) return {};
      ReadConversionError();
  }
}

TZDBMemoryStream* TZDBValue::GetAsBlob() const {
  // BLOB and CLOB both pass. Unlike GetAsBytes, this makes no exception for a NULL without a type.
  if (FDataType != DataTypeLargeObject) ReadConversionError();
  return GetRawStream();
}

TZDBVariant TZDBValue::GetAsVariant() const {
  // Testing for NULL first gives a NULL of every type the same Null variant and keeps the raw
  // getters below from being asked for content that is not there.
  if (GetNull()) return TZDBVariant::Null();
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
      if (!IsBlob()) return TZDBVariant::FromUnicodeString(CharacterText());
      [[fallthrough]];
    case DataTypeByte: {
      int32_t n = 0;
      const uint8_t* bytes = GetRawBytesBuffer(n);
      return TZDBVariant::FromBytes(bytes != nullptr && n > 0 ? std::span<const uint8_t>(bytes, static_cast<size_t>(n))
                                                              : std::span<const uint8_t>());
    }
    case DataTypeBoolean:
      return TZDBVariant::FromBoolean(GetRawBoolean());
    case DataTypeSmallInt:
      return TZDBVariant::FromSmallInt(GetRawSmallInt());
    case DataTypeInteger:
    // An interval becomes a bare number, months here and milliseconds for the day-time kind. The
    // variant does not carry the sub-type, so a receiver has to know the unit.
    case DataTypeYearMonthInterval:
      return TZDBVariant::FromInteger(GetRawInteger());
    case DataTypeBigInt:
    case DataTypeDayTimeInterval:
      return TZDBVariant::FromInt64(GetRawLargeInt());
    case DataTypeFloat:
      return TZDBVariant::FromDouble(GetRawDouble());
    case DataTypeDecimal:
      return TZDBVariant::FromCurrency(GetRawCurrency());
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeTimestamp:
      // The three types share one variant kind, so the receiver cannot tell from it whether the
      // source was a date, a time or both.
      return TZDBVariant::FromDate(GetAsDateTime());
    default:
      // An unknown type gives Null here, where the typed accessors raise a conversion error.
      return TZDBVariant::Null();
  }
}

}  // namespace zdb
