/*
 * Maps data-type and sub-type codes to names, SQL declarations and byte widths, and adjusts a
 * caller's attributes when one of them changes. No state is kept: results go out through the
 * reference parameters or the return value. The two qualifier tables serve both as names and as
 * the validity test for interval sub-types, so the naming and Apply routines agree on what is
 * valid. A caller setting up a character or byte type calls ApplyDataType, then ApplySubType, then
 * ApplyLength, because the size depends on the sub-type and only a GUID or a length sets it.
 */
#include "engine/foundation/zdbtypes.h"

#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Qualifier names of the interval sub-types; nullptr for an invalid sub-type.
const char16_t* YearMonthQualifierName(int32_t subType) {
  // A nullptr result is also what makes IsYearMonthIntervalSubType reject a code, so a case added
  // here becomes acceptable to ApplyDataType and ApplySubType too.
  switch (subType) {
    case IntervalMonth:
      return u"Month";
    case IntervalYear:
      return u"Year";
    case IntervalYearToMonth:
      return u"Year To Month";
    default:
      return nullptr;
  }
}

// Each code is the sum of the adjacent field bits it spans: Minute To MSecond is 32 + 16 + 8 = 56.
// A sum with a gap, such as 64 + 16 = 80, has no case and is therefore invalid.
const char16_t* DayTimeQualifierName(int32_t subType) {
  switch (subType) {
    case 8:
      return u"MSecond";
    case 16:
      return u"Second";
    case 24:
      return u"Second To MSecond";
    case 32:
      return u"Minute";
    case 48:
      return u"Minute To Second";
    case 56:
      return u"Minute To MSecond";
    case 64:
      return u"Hour";
    case 96:
      return u"Hour To Minute";
    case 112:
      return u"Hour To Second";
    case 120:
      return u"Hour To MSecond";
    case 128:
      return u"Day";
    case 192:
      return u"Day To Hour";
    case 224:
      return u"Day To Minute";
    case 240:
      return u"Day To Second";
    case 248:
      return u"Day To MSecond";
    default:
      return nullptr;
  }
}

// The data type picks the table, so a day-time code under a year-month type yields nullptr and not
// a name from the wrong family.
const char16_t* QualifierName(int32_t dataType, int32_t subType) {
  if (dataType == DataTypeYearMonthInterval) return YearMonthQualifierName(subType);
  if (dataType == DataTypeDayTimeInterval) return DayTimeQualifierName(subType);
  return nullptr;
}

// The names built here are plain ASCII, for which the engine's upper-case rule is the ASCII one.
String UpperAscii(String text) {
  for (Char& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<Char>(c - (u'a' - u'A'));
  }
  return text;
}

// Sizes are 32-bit attributes; an absurd length wraps as the attribute does instead of overflowing.
int32_t Bytes(int32_t length, int32_t charSize, int32_t prefix) {
  // The product is formed in 64 bits because signed 32-bit overflow is undefined. Length
  // 2147483647 with charSize 2 and prefix 4 gives 4294967298, which narrows to 2.
  return static_cast<int32_t>(static_cast<int64_t>(length) * charSize + prefix);
}

bool IsCharOrByteSubType(int32_t subType) {
  return subType == SubTypeVarying || subType == SubTypeFixed || subType == SubTypeGuid;
}

// Names of the types 4 to 12, which have neither sub-type nor length.
const char16_t* SimpleTypeName(int32_t dataType) {
  static constexpr const char16_t* kNames[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                                u"Decimal", u"Date",     u"Time",    u"Timestamp"};
  // The array is indexed by code minus 4, so its order must follow the type codes; this test keeps
  // codes such as 0 or 13 from indexing outside it.
  if (dataType < DataTypeBoolean || dataType > DataTypeTimestamp) return nullptr;
  return kNames[dataType - DataTypeBoolean];
}

}  // namespace

bool IsYearMonthIntervalSubType(int32_t subType) { return YearMonthQualifierName(subType) != nullptr; }

bool IsDayTimeIntervalSubType(int32_t subType) { return DayTimeQualifierName(subType) != nullptr; }

void ApplyDataType(int32_t characterSet, int32_t newDataType, int32_t& dataType, int32_t& subType,
                   int32_t& length, int32_t& size, int32_t& scale, int32_t& collation) {
  dataType = newDataType;
  // No type (0) or an unused code: the type is stored, every other attribute stays as it is.
  if (newDataType < DataTypeCharacter || newDataType > DataTypeLast) return;
  // Character and Byte leave length and size alone, so both still describe the previous type until
  // ApplyLength runs. The other cases set them here.
  switch (newDataType) {
    case DataTypeCharacter:
      // A GUID sub-type survives, but its fixed length only comes with ApplySubType.
      if (subType != SubTypeFixed && subType != SubTypeGuid) subType = SubTypeVarying;
      scale = 0;
      break;
    case DataTypeByte:
      if (subType != SubTypeFixed && subType != SubTypeGuid) subType = SubTypeVarying;
      scale = 0;
      collation = 0;
      break;
    case DataTypeLargeObject:
      // The sub-type is settled before the collation test below. Coming from Char, 130 becomes 0
      // (BLOB), and the collation is then dropped; a sub-type already CLOB keeps it.
      if (subType != SubTypeClob) subType = SubTypeVarying;
      length = 0;
      size = 0;
      scale = 0;
      if (subType != SubTypeClob) collation = 0;
      break;
    case DataTypeYearMonthInterval:
      // 0 is not a valid qualifier. It marks an interval whose qualifier is still to be given:
      // DataTypeName answers "Unknown" for it and DataTypeDeclaration an empty text.
      if (!IsYearMonthIntervalSubType(subType)) subType = 0;
      length = 0;
      size = 4;
      scale = 0;
      collation = 0;
      break;
    case DataTypeDayTimeInterval:
      if (!IsDayTimeIntervalSubType(subType)) subType = 0;
      length = 0;
      size = 8;
      scale = 0;
      collation = 0;
      break;
    default:  // 4 to 12
      subType = 0;
      length = 0;
      // Length 0 can be passed because the width of these types is fixed, for example 8 for a
      // Timestamp and 1 for a Boolean.
      size = DataTypePhysicalSize(characterSet, newDataType, 0);
      scale = 0;
      collation = 0;
      break;
  }
}

// An invalid sub-type leaves everything as it was for types 1, 2, 3, 13 and 14. Switching between
// varying and fixed does not recompute the size, although only the varying form counts a prefix,
// so ApplyLength has to follow.
void ApplySubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& subType,
                  int32_t& length, int32_t& size, int32_t& collation) {
  switch (dataType) {
    case DataTypeCharacter:
      if (!IsCharOrByteSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == SubTypeGuid) {
        // A GUID is the one sub-type that dictates its length, 38 characters with no prefix, which
        // makes 76 bytes when a character takes two.
        length = GuidCharLength;
        size = GuidCharLength * CharacterSetCharSize(characterSet);
      }
      return;
    case DataTypeByte:
      if (!IsCharOrByteSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == SubTypeGuid) {
        length = GuidByteLength;
        size = GuidByteLength;
      }
      return;
    case DataTypeLargeObject:
      if (newSubType == SubTypeClob) {
        subType = newSubType;
      } else if (newSubType == SubTypeVarying) {
        subType = newSubType;
        // Binary content has no collation, so turning a CLOB into a BLOB drops it here, matching
        // ApplyDataType.
        collation = 0;
      }
      return;
    case DataTypeYearMonthInterval:
      if (IsYearMonthIntervalSubType(newSubType)) subType = newSubType;
      return;
    case DataTypeDayTimeInterval:
      if (IsDayTimeIntervalSubType(newSubType)) subType = newSubType;
      return;
    default:
      subType = 0;
      return;
  }
}

void ApplyLength(int32_t characterSet, int32_t dataType, int32_t subType, int32_t newLength,
                 int32_t& length, int32_t& size, bool twoByteLengthPrefix) {
  const int32_t prefix = twoByteLengthPrefix ? 2 : 4;
  switch (dataType) {
    case DataTypeCharacter:
      length = newLength;
      // VarChar(40) at two bytes per character takes 40 * 2 + 4 = 84 bytes, or 82 with the
      // two-byte prefix; Char(40) takes 80. The sub-type must be final before this runs.
      size = Bytes(newLength, CharacterSetCharSize(characterSet), subType == SubTypeVarying ? prefix : 0);
      return;
    case DataTypeByte:
      length = newLength;
      size = Bytes(newLength, 1, subType == SubTypeVarying ? prefix : 0);
      return;
    case DataTypeLargeObject:
      length = newLength;
      size = subType == SubTypeClob ? Bytes(newLength, CharacterSetCharSize(characterSet), 0) : newLength;
      return;
    default:
      // The size is left alone on purpose of the fixed-width types: ApplyDataType has already set
      // it, and no length changes it.
      length = 0;
      return;
  }
}

void ApplyCollation(int32_t dataType, int32_t subType, int32_t newCollation, int32_t& collation) {
  const bool applies =
      dataType == DataTypeCharacter || (dataType == DataTypeLargeObject && subType == SubTypeClob);
  collation = applies ? newCollation : 0;
}

void ApplyScale(int32_t dataType, int32_t /*subType*/, int32_t newScale, int32_t& scale) {
  if (dataType != DataTypeDecimal) {
    // Scale stops at 4 because the stored integer holds the value times 10000, which leaves four
    // decimal places.
    scale = 0;
  } else if (newScale >= 0 && newScale <= 4) {
    scale = newScale;
  }
}

String DataTypeName(int32_t dataType, int32_t subType) {
  switch (dataType) {
    case DataTypeCharacter:
    case DataTypeByte: {
      const bool chars = dataType == DataTypeCharacter;
      // Stricter than DataTypeDeclaration: an unlisted sub-type is "Unknown" here, while the
      // declaration treats it as the varying form.
      switch (subType) {
        case SubTypeVarying:
          return chars ? u"VarChar" : u"VarByte";
        case SubTypeFixed:
          return chars ? u"Char" : u"Byte";
        case SubTypeGuid:
          return u"GUID";
        default:
          return u"Unknown";
      }
    }
    case DataTypeLargeObject:
      if (subType == SubTypeVarying) return u"BLOB";
      if (subType == SubTypeClob) return u"CLOB";
      return u"Unknown";
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: {
      const char16_t* qualifier = QualifierName(dataType, subType);
      if (qualifier == nullptr) return u"Unknown";
      return String(u"Interval ") + qualifier;
    }
    default: {
      const char16_t* name = SimpleTypeName(dataType);
      return name != nullptr ? String(name) : String(u"Unknown");
    }
  }
}

String DataTypeDeclaration(int32_t dataType, int32_t subType, int32_t length, int32_t scale) {
  String text;
  switch (dataType) {
    case DataTypeCharacter:
    case DataTypeByte: {
      const bool chars = dataType == DataTypeCharacter;
      if (subType == SubTypeGuid) {
        text = u"GUID";
        break;
      }
      if (subType == SubTypeFixed) {
        text = chars ? u"Char" : u"Byte";
      } else {
        text = chars ? u"VarChar" : u"VarByte";
      }
      // Length 0 means none was declared, so the parentheses are left out: length 40 gives
      // VARCHAR(40), length 0 plain VARCHAR.
      if (length != 0) text += u"(" + IntToText(length) + u")";
      break;
    }
    case DataTypeLargeObject:
      text = subType == SubTypeClob ? u"CLOB" : u"BLOB";
      break;
    case DataTypeDecimal:
      // The precision of a Decimal is always that of its 64-bit integer.
      text = u"Decimal";
      // Scale 2 gives DECIMAL(19,2); scale 0 gives plain DECIMAL.
      if (scale != 0) text += u"(19," + IntToText(scale) + u")";
      break;
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: {
      const char16_t* qualifier = QualifierName(dataType, subType);
      // With an invalid qualifier the text stays empty, so the caller gets an empty declaration
      // and not a bare INTERVAL.
      if (qualifier != nullptr) text = String(u"Interval ") + qualifier;
      break;
    }
    default: {
      const char16_t* name = SimpleTypeName(dataType);
      if (name != nullptr) text = name;
      break;
    }
  }
  return UpperAscii(std::move(text));
}

String IntervalQualifier(int32_t dataType, int32_t subType) {
  const char16_t* qualifier = QualifierName(dataType, subType);
  return qualifier != nullptr ? UpperAscii(qualifier) : String();
}

int32_t DataTypePhysicalSize(int32_t characterSet, int32_t dataType, int32_t length) {
  switch (dataType) {
    case DataTypeCharacter:
      // Prefix 0 makes this the bare content size; ApplyLength is the routine that adds the prefix
      // of varying sub-types.
      return Bytes(length, CharacterSetCharSize(characterSet), 0);
    case DataTypeByte:
    case DataTypeLargeObject:  // a CLOB's length is its declared size in bytes here
      return length;
    case DataTypeBoolean:
      return 1;
    case DataTypeSmallInt:
      return 2;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      return 4;
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      return 8;
    default:
      return 0;
  }
}

}  // namespace zdb
