// Comparison of values: -1 when this value sorts first, 1 when it sorts after, 0 when equal.
//
// NULL sorts before everything. Values of one data type compare their stored forms directly (character
// values their stored buffers under the collation, without copying); values of different types convert
// the other value with this value's accessor of the matching type. Comparisons between whole numbers and
// Decimal values are exact over the whole 64-bit range (they widen instead of scaling in 64 bits).

#include <cstring>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbvalue.h"

namespace zdb {

namespace {

// Comparing rather than subtracting keeps the extremes of a type from overflowing, and only
// operator< is needed.
template <class T>
int32_t Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Bytes order as unsigned numbers, and when one run is a prefix of the other the shorter sorts
// first: 01 02 comes before 01 02 00. A null pointer is acceptable with length 0, because memcmp
// is then skipped.
int32_t CompareByteRuns(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  const int32_t n = na < nb ? na : nb;
  if (n > 0) {
    const int r = std::memcmp(a, b, static_cast<size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return Order(na, nb);
}

// Copies the bytes out before comparing, so the stored contents need no particular alignment.
template <class T>
int32_t OrderAt(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return Order(x, y);
}

// Two stored fixed-width contents of one data type.
int32_t CompareFixed(int32_t dataType, const uint8_t* a, const uint8_t* b) {
  switch (dataType) {
    case DataTypeBoolean:
      // Any nonzero byte counts as true, so stored 1 and 2 compare equal.
      return Order<int>(a[0] != 0, b[0] != 0);
    case DataTypeSmallInt:
      return OrderAt<int16_t>(a, b);
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      return OrderAt<int32_t>(a, b);
    case DataTypeFloat:
      return OrderAt<double>(a, b);
    default:  // BigInt, Decimal, Timestamp, day-time interval
      return OrderAt<int64_t>(a, b);
  }
}

// Types whose values fit a 64-bit integer without loss, so two of them can be compared through
// GetAsLargeInt.
bool IsWholeNumberType(int32_t dataType) {
  return dataType == DataTypeBoolean || dataType == DataTypeSmallInt || dataType == DataTypeInteger ||
         dataType == DataTypeBigInt;
}

}  // namespace

int32_t TZDBValue::Compare(const TZDBValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                           int32_t CompareCollation) const {
  // Shortcut for two fixed-width values of one type that both expose their storage: it reads the
  // null flags and contents through pointers and skips the accessors. The range check matters
  // because a value may publish FDirectFixed whatever its type, and character, byte and large
  // object contents do not live there. The length, case and collation arguments have no bearing on
  // these types.
  if (FDirectFixed != nullptr && ValueToCompare.FDirectFixed != nullptr && FDataType == ValueToCompare.FDataType &&
      FDataType >= DataTypeBoolean && FDataType <= DataTypeLast) {
    const bool thisNull = *FDirectNull;
    const bool otherNull = *ValueToCompare.FDirectNull;
    if (thisNull || otherNull) return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
    return CompareFixed(FDataType, FDirectFixed, ValueToCompare.FDirectFixed);
  }
  const bool thisNull = GetNull();
  const bool otherNull = ValueToCompare.GetNull();
  if (thisNull || otherNull) return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
  // Both sides are known to be non-null from here on, so neither helper tests for NULL again.
  if (ValueToCompare.FDataType != FDataType) {
    return CompareMixed(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
  }
  return CompareSameType(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
}

// Serves the types the shortcut leaves out, and also fixed-width values when either side publishes
// no direct storage.
int32_t TZDBValue::CompareSameType(const TZDBValue& Other, int32_t PartialLength, bool CaseInsensitive,
                                   int32_t CompareCollation) const {
  switch (FDataType) {
    case DataTypeLargeObject:
    case DataTypeCharacter:
      if (!IsBlob()) {
        // Stored buffers of two character sets are not comparable unit by unit: compare their texts.
        if (Other.FCharacterSet != FCharacterSet) {
          return CompareMixed(Other, PartialLength, CaseInsensitive, CompareCollation);
        }
        // A raw buffer may come back null for empty content, so an empty literal stands in for it
        // and the collation routine gets a real pointer with length 0.
        int32_t n1 = 0, n2 = 0;
        if (FCharacterSet == CharacterSetAnsi) {
          const char* s1 = GetRawAnsiBuffer(n1);
          const char* s2 = Other.GetRawAnsiBuffer(n2);
          return CompareAnsiBufferCollated(CompareCollation, s1 ? s1 : "", n1, CaseInsensitive, PartialLength, n2,
                                           s2 ? s2 : "");
        }
        if (FCharacterSet == CharacterSetUnicode) {
          const Char* s1 = GetRawUnicodeBuffer(n1);
          const Char* s2 = Other.GetRawUnicodeBuffer(n2);
          return CompareBufferCollated(CompareCollation, s1 ? s1 : u"", n1, CaseInsensitive, PartialLength, n2,
                                       s2 ? s2 : u"");
        }
        return 0;
      }
      // A large object holding binary data has no text, so it is ordered by its bytes.
      [[fallthrough]];
    case DataTypeByte: {
      int32_t n1 = 0, n2 = 0;
      const uint8_t* b1 = GetRawBytesBuffer(n1);
      const uint8_t* b2 = Other.GetRawBytesBuffer(n2);
      return CompareByteRuns(b1, b1 ? n1 : 0, b2, b2 ? n2 : 0);
    }
    case DataTypeBoolean:
      return Order<int>(GetRawBoolean(), Other.GetRawBoolean());
    case DataTypeSmallInt:
      return Order(GetRawSmallInt(), Other.GetRawSmallInt());
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      return Order(GetRawInteger(), Other.GetRawInteger());
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      return Order(GetRawLargeInt(), Other.GetRawLargeInt());
    case DataTypeDecimal:
      // Both raw integers carry the same scale, so comparing them compares the decimal numbers
      // exactly.
      return Order(GetRawCurrency().Raw, Other.GetRawCurrency().Raw);
    case DataTypeFloat:
      return Order(GetRawDouble(), Other.GetRawDouble());
    default:
      return 0;
  }
}

// This value's type picks the conversion, so swapping the operands can select a different one.
// CompareSameType also comes here for character values of equal type but different character sets.
int32_t TZDBValue::CompareMixed(const TZDBValue& Other, int32_t PartialLength, bool CaseInsensitive,
                                int32_t CompareCollation) const {
  switch (FDataType) {
    case DataTypeCharacter:
    case DataTypeLargeObject:
      if (!IsBlob()) {
        const String otherText = Other.GetAsString();
        return CompareTextCollated(CompareCollation, CharacterText(), otherText, CaseInsensitive, PartialLength);
      }
      [[fallthrough]];
    case DataTypeByte: {
      int32_t n = 0;
      const uint8_t* bytes = GetRawBytesBuffer(n);
      // The converted bytes are kept in the member FBytes2, so this method writes to the value
      // although it is const.
      FBytes2 = Other.GetAsBytes();
      return CompareByteRuns(bytes, bytes ? n : 0, FBytes2.data(), static_cast<int32_t>(FBytes2.size()));
    }
    case DataTypeBoolean:
      return Order<int>(GetRawBoolean(), Other.GetAsBoolean());
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: {
      const int64_t own = FDataType == DataTypeSmallInt  ? GetRawSmallInt()
                          : FDataType == DataTypeInteger ? GetRawInteger()
                                                         : GetRawLargeInt();
      if (IsWholeNumberType(Other.FDataType)) return Order(own, Other.GetAsLargeInt());
      if (Other.FDataType == DataTypeFloat) {
        // Where long double has a 64-bit mantissa, as on x86, every 64-bit integer converts
        // exactly; a double would already merge 2^53 and 2^53 + 1.
        return Order(static_cast<long double>(own), static_cast<long double>(Other.GetAsDouble()));
      }
      if (Other.FDataType == DataTypeDecimal) {
        // The whole number is brought to the Decimal scale: 3 against 2.5 compares 30000 with
        // 25000. The product can exceed 64 bits, hence the wider type.
        return Order(static_cast<__int128>(own) * Currency::Scale, static_cast<__int128>(Other.GetRawCurrency().Raw));
      }
      return 0;
    }
    case DataTypeFloat:
      return Order(GetRawDouble(), Other.GetAsDouble());
    case DataTypeDecimal:
      // The mirror of the whole-number case: a BigInt may lie outside the Currency range, so it is
      // scaled in 128 bits instead of being converted with GetAsCurrency.
      if (Other.FDataType == DataTypeBigInt) {
        return Order(static_cast<__int128>(GetRawCurrency().Raw),
                     static_cast<__int128>(Other.GetRawLargeInt()) * Currency::Scale);
      }
      return Order(GetRawCurrency().Raw, Other.GetAsCurrency().Raw);
    case DataTypeDate:
      return Order(GetRawInteger(), Other.GetAsDate());
    case DataTypeTime:
      return Order(GetRawInteger(), Other.GetAsTime());
    case DataTypeTimestamp:
      return Order(GetRawLargeInt(), Other.GetAsTimeStamp());
    case DataTypeYearMonthInterval:
      // The other value is asked for an interval of this value's subtype, not of its own.
      return Order(GetRawInteger(), Other.GetYearMonthInterval(FSubType));
    case DataTypeDayTimeInterval:
      return Order(GetRawLargeInt(), Other.GetDayTimeInterval(FSubType));
    default:
      return 0;
  }
}

}  // namespace zdb
