/*
 * Implements the parts of a value that do not depend on where its content is stored: building and
 * raising value errors, the plain attribute setters, clearing and assignment. Assign settles the
 * NULL state first, then copies through the raw operations when both data types match and
 * otherwise hands over to AssignFromValue, which picks a typed writer by the source's type.
 * Intervals go through their qualifier-aware setters on both paths. The scratch buffers are shared
 * by conversions and error texts, so a view into one must be copied or used up before the next
 * call that may refill it.
 */
#include "engine/foundation/zdbvalue.h"

#include <cstring>
#include <exception>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

TZDBValue::TZDBValue(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TZDBValue::~TZDBValue() = default;

// ---- errors ------------------------------------------------------------------------------------------

String TZDBValue::ValueErrorDetail(TZDBValueError Kind, StringView Text, bool WithValue) const {
  // Conversion leaves the switch and uses the return at the end, which also covers an unexpected
  // kind. Range alone names this value's own type, since the limits that were exceeded belong to
  // it.
  switch (Kind) {
    case TZDBValueError::Truncation:
      return WithValue ? SubstituteArgs(ZDB_DETAIL_TRUNCATION_OF, {Text}) : String(ZDB_DETAIL_TRUNCATION);
    case TZDBValueError::Range: {
      const String typeName = DataTypeName(FDataType, FSubType);
      return WithValue ? SubstituteArgs(ZDB_DETAIL_RANGE_OF, {Text, StringView(typeName)})
                       : SubstituteArgs(ZDB_DETAIL_RANGE, {StringView(typeName)});
    }
    case TZDBValueError::Conversion:
      break;
  }
  return WithValue ? SubstituteArgs(ZDB_DETAIL_CONVERSION_OF, {Text}) : String(ZDB_DETAIL_CONVERSION);
}

String TZDBValue::ValueErrorMessage(StringView Subject, StringView Name, StringView Detail) {
  return SubstituteArgs(ZDB_MSG_VALUE, {Subject, Name, Detail});
}

String TZDBValue::ErrorText() const {
  // A value without a type refuses to be read once it is not NULL, and codes above the last have
  // no text, so both give an empty name.
  if (FDataType == DataTypeNone || FDataType > DataTypeLast) return String();
  try {
    // Reading the text can itself raise a value error. Catching it here lets the error being
    // reported go out, with an empty name, and not be replaced by a second one.
    return GetAsString();
  } catch (const EZDBException&) {
    return String();
  }
}

namespace {

[[noreturn]] void ThrowValueError(String message) { throw EZDBException(ZDB_ERROR_VALUE, std::move(message)); }

}  // namespace

void TZDBValue::RaiseTruncationError(StringView Text, bool WithValue) const {
  // Text may point into a scratch buffer that ErrorText reuses: take it first.
  const String text(Text);
  const String name = WithValue ? ErrorText() : text;
  ThrowValueError(ValueErrorMessage(ZDB_SUBJECT_VALUE, name, ValueErrorDetail(TZDBValueError::Truncation, text, WithValue)));
}

// Text is copied first for the same reason as in RaiseTruncationError. For a SmallInt holding 5
// that is offered 70000 with WithValue true, the name is "5" and the detail is built from "70000"
// and "SmallInt".
void TZDBValue::RaiseRangeError(StringView Text, bool WithValue) const {
  const String text(Text);
  const String name = WithValue ? ErrorText() : text;
  ThrowValueError(ValueErrorMessage(ZDB_SUBJECT_VALUE, name, ValueErrorDetail(TZDBValueError::Range, text, WithValue)));
}

void TZDBValue::RaiseConversionError(StringView Text, bool WithValue) const {
  const String text(Text);
  const String name = WithValue ? ErrorText() : text;
  ThrowValueError(
      ValueErrorMessage(ZDB_SUBJECT_VALUE, name, ValueErrorDetail(TZDBValueError::Conversion, text, WithValue)));
}

void TZDBValue::ConversionError(StringView Text, bool WithValue) const {
  RaiseConversionError(Text, WithValue);
  // The function is declared noreturn, so callers have no code for the case where it comes back.
  // Ending the program here avoids the undefined behaviour of returning from it.
  std::terminate();  // an override that returns is a programming error
}

void TZDBValue::RangeError(StringView Text, bool WithValue) const {
  RaiseRangeError(Text, WithValue);
  std::terminate();
}

void TZDBValue::SetRoundedCurrency(Currency Value) {
  Currency rounded;
  // Storing comes last, so a rounding that leaves the range raises with the old content intact.
  // With scale 2, 1.2345 is stored as 1.23.
  if (!TryRoundCurrencyTo(FScale, Value, rounded)) RangeError(CurrToSQLText(0, Value), true);
  SetRawCurrency(rounded);
}

// ---- attributes --------------------------------------------------------------------------------------

void TZDBValue::SetDataType(int32_t Value) { FDataType = Value; }
void TZDBValue::SetSubType(int32_t Value) { FSubType = Value; }
void TZDBValue::SetScale(int32_t Value) { FScale = Value; }

void TZDBValue::SetCollation(int32_t Value) {
  FCollation = Value;
  // The flags are stripped from a copy, because the code page belongs to the locale alone;
  // FCollation keeps the value as given, flags included.
  int32_t locale = Value;
  ClearCollationFlags(locale);
  FCodePage = GetLocaleCodePage(locale);
}

bool TZDBValue::GetAnyNull() const { return GetNull(); }

void TZDBValue::SetNull(bool Value) {
  // An unchanged flag returns at once, so setting NULL on a value that is already NULL does not
  // clear its content again.
  if (Value == GetNull()) return;
  if (Value) Clear();
  SetNullFlag(Value);
}

int32_t TZDBValue::GetMemorySize() const {
  return static_cast<int32_t>(sizeof(TZDBValue)) + TextByteLength(FString1) + TextByteLength(FString2);
}

int32_t TZDBValue::GetDeclaredLength() const { return 0; }

// ---- Clear and Assign --------------------------------------------------------------------------------

void TZDBValue::Clear() {
  // Cases are grouped by the raw operation that owns the storage, so a new type must join the
  // group whose storage it shares. An untyped value has nothing to clear. A cleared Date holds 0,
  // which is below day 1, the first real date.
  switch (FDataType) {
    case DataTypeCharacter:
      SetRawString(StringView());
      break;
    case DataTypeByte:
      SetRawBytes({});
      break;
    case DataTypeLargeObject:
      if (FSubType == SubTypeClob) {
        SetRawString(StringView());
      } else {
        SetRawBytes({});
      }
      break;
    case DataTypeBoolean:
      SetRawBoolean(false);
      break;
    case DataTypeSmallInt:
      SetRawSmallInt(0);
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      SetRawInteger(0);
      break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      SetRawLargeInt(0);
      break;
    case DataTypeFloat:
      SetRawDouble(0.0);
      break;
    case DataTypeDecimal:
      SetRawCurrency(Currency{});
      break;
    default:
      break;
  }
}

void TZDBValue::Assign(const TZDBValue& FromValue) {
  // This runs before any conversion: a NULL source empties the target and ends the call on the
  // next line, and a source with a value clears the target's flag first. If a conversion then
  // fails, the target is left not NULL.
  SetNull(FromValue.GetNull());
  if (GetNull() || &FromValue == this) return;
  // Only the data types are compared. Differences in sub-type, scale, character set or interval
  // qualifier are dealt with inside the cases below.
  if (FromValue.FDataType != FDataType) {
    AssignFromValue(FromValue);
    return;
  }
  switch (FDataType) {
    case DataTypeByte: {
      int32_t n = 0;
      const uint8_t* bytes = FromValue.GetRawBytesBuffer(n);
      SetRawBytes(std::span<const uint8_t>(bytes, static_cast<size_t>(n)));
      break;
    }
    case DataTypeLargeObject:
      if (FSubType != SubTypeClob) {
        SetNullFlag(false);
        // Count 0 takes the whole source stream from its start, so the source's current position
        // does not matter.
        SetRawStream(FromValue.GetRawStream(), 0);
        break;
      }
      [[fallthrough]];
    case DataTypeCharacter:
      // Between values of one character set and code page the stored characters copy as they are.
      if (FromValue.FCharacterSet == FCharacterSet && FromValue.FCodePage == FCodePage &&
          FromValue.IsCharacterContent()) {
        int32_t n = 0;
        if (FCharacterSet == CharacterSetUnicode) {
          const Char* text = FromValue.GetRawUnicodeBuffer(n);
          SetRawUnicodeString(StringView(text, static_cast<size_t>(n)));
          break;
        }
        if (FCharacterSet == CharacterSetAnsi) {
          const char* text = FromValue.GetRawAnsiBuffer(n);
          SetRawAnsiString(std::string_view(text, static_cast<size_t>(n)));
          break;
        }
      }
      // Reached when the character sets or code pages differ, or when a BLOB is assigned to a
      // CLOB. The text passes through a UTF-16 String, from which SetRawString stores it in the
      // target's own form.
      FromValue.GetRawString(FString1);
      SetRawString(FString1);
      break;
    case DataTypeBoolean:
      SetRawBoolean(FromValue.GetRawBoolean());
      break;
    case DataTypeSmallInt:
      SetRawSmallInt(FromValue.GetRawSmallInt());
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
      SetRawInteger(FromValue.GetRawInteger());
      break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
      SetRawLargeInt(FromValue.GetRawLargeInt());
      break;
    case DataTypeFloat:
      SetRawDouble(FromValue.GetRawDouble());
      break;
    case DataTypeDecimal:
      // Two Decimals may differ in scale, so the amount is rounded to the target's scale and not
      // copied raw; this can raise a range error.
      SetRoundedCurrency(FromValue.GetRawCurrency());
      break;
    case DataTypeYearMonthInterval:
      // Unlike in Clear, intervals do not share the plain integer case: the number goes along with
      // the source's qualifier, which may differ from the target's.
      SetYearMonthInterval(FromValue.GetRawInteger(), FromValue.FSubType);
      break;
    case DataTypeDayTimeInterval:
      SetDayTimeInterval(FromValue.GetRawLargeInt(), FromValue.FSubType);
      break;
    default:
      break;
  }
}

// UTF-16 text as its little-endian bytes, the form a byte target takes it in.
void TZDBValue::UnicodeBytes(StringView Text, TZDBBytes& Bytes) {
  // Shifting and masking fix the byte order whatever the machine's own is: U+20AC becomes AC 20,
  // and three code units give six bytes.
  Bytes.resize(Text.size() * 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    Bytes[2 * i] = static_cast<uint8_t>(Text[i] & 0xFF);
    Bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
  }
}

// Expects what Assign has ensured: the source is not NULL and the data types differ. The source's
// type selects its raw reader, and the typed writer called with the result applies the target's
// rules.
void TZDBValue::AssignFromValue(const TZDBValue& FromValue) {
  switch (FromValue.FDataType) {
    case DataTypeCharacter: {
      String text;
      FromValue.GetRawString(text);
      if (IsBlob()) {
        SetRawString(text);
      } else if (FDataType == DataTypeByte) {
        // A Byte target takes the text's characters in its own character set, as a BLOB does.
        if (FCharacterSet == CharacterSetUnicode) {
          UnicodeBytes(text, FBytes1);
        } else {
          const AnsiString ansi = UnicodeToAnsi(text, FCodePage);
          FBytes1.assign(ansi.begin(), ansi.end());
        }
        // SetAsBytes gets a view of FBytes1 and not a copy, so it must not refill that buffer
        // before it has finished reading its argument.
        SetAsBytes(FBytes1);
      } else {
        SetAsString(text);
      }
      break;
    }
    case DataTypeByte: {
      TZDBBytes bytes;
      FromValue.GetRawBytes(bytes);
      SetAsBytes(bytes);
      break;
    }
    case DataTypeLargeObject:
      // The target is never a large object here, since equal data types stay in Assign. A Byte
      // target takes the raw bytes, a Character target takes either kind as text, and other
      // targets accept only a CLOB, through its text.
      if (FDataType == DataTypeByte) {
        TZDBBytes bytes;
        FromValue.GetRawBytes(bytes);
        SetAsBytes(bytes);
      } else if (FDataType != DataTypeCharacter && FromValue.FSubType != SubTypeClob) {
        // Only a large object takes a BLOB's content: asking for our own blob stream refuses the rest.
        GetAsBlob();
      } else {
        String text;
        FromValue.GetRawString(text);
        SetAsString(text);
      }
      break;
    case DataTypeBoolean:
      SetAsBoolean(FromValue.GetRawBoolean());
      break;
    case DataTypeSmallInt:
      SetAsSmallInt(FromValue.GetRawSmallInt());
      break;
    case DataTypeInteger:
      SetAsInteger(FromValue.GetRawInteger());
      break;
    case DataTypeBigInt:
      SetAsLargeInt(FromValue.GetRawLargeInt());
      break;
    case DataTypeFloat:
      SetAsDouble(FromValue.GetRawDouble());
      break;
    case DataTypeDecimal:
      SetAsCurrency(FromValue.GetRawCurrency());
      break;
    case DataTypeDate:
      // Integer, Date and Time share one raw form, so the writer chosen carries the meaning: 90000
      // is a plain number from an Integer but one and a half minutes after midnight from a Time.
      SetAsDate(FromValue.GetRawInteger());
      break;
    case DataTypeTime:
      SetAsTime(FromValue.GetRawInteger());
      break;
    case DataTypeTimestamp:
      SetAsTimeStamp(FromValue.GetRawLargeInt());
      break;
    case DataTypeYearMonthInterval:
      // The source's qualifier is passed along because the bare count does not say which fields
      // the interval was declared with.
      SetYearMonthInterval(FromValue.GetRawInteger(), FromValue.FSubType);
      break;
    case DataTypeDayTimeInterval:
      SetDayTimeInterval(FromValue.GetRawLargeInt(), FromValue.FSubType);
      break;
    // A source without a type stores nothing: the target keeps its content, though Assign has
    // already made it not NULL.
    default:
      break;
  }
}

}  // namespace zdb
