#pragma once
// Data-type codes of the engine and the stateless helpers that keep a typed thing's attribute set
// (data type, sub-type, length, size, scale, collation) consistent.
//
// Every owner of such a set (values, columns, routine parameters, expression tokens, row buffers) keeps
// the attributes as 32-bit integers and calls these routines when one of them changes. The routines never
// raise: an attribute that does not fit the type is silently reset, codes outside the table give
// "Unknown" or empty text.
//
// The codes are stored in catalogs, streams and on the wire: their values are fixed.

#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// Data-type codes (fixed values). 0 means no type; codes above 14 are not used.
inline constexpr int32_t DataTypeNone = 0;
inline constexpr int32_t DataTypeCharacter = 1;  // sub-types VarChar 0, Char 130, GUID 140
inline constexpr int32_t DataTypeByte = 2;       // sub-types VarByte 0, Byte 130, GUID 140
inline constexpr int32_t DataTypeLargeObject = 3;  // sub-types BLOB 0, CLOB 150
inline constexpr int32_t DataTypeBoolean = 4;
inline constexpr int32_t DataTypeSmallInt = 5;
inline constexpr int32_t DataTypeInteger = 6;
inline constexpr int32_t DataTypeBigInt = 7;
inline constexpr int32_t DataTypeFloat = 8;
inline constexpr int32_t DataTypeDecimal = 9;   // 64-bit integer holding the value x 10000
inline constexpr int32_t DataTypeDate = 10;     // day number, 0001-01-01 is day 1
inline constexpr int32_t DataTypeTime = 11;     // milliseconds since midnight
inline constexpr int32_t DataTypeTimestamp = 12;  // day number x 86400000 + time
inline constexpr int32_t DataTypeYearMonthInterval = 13;  // count of months
inline constexpr int32_t DataTypeDayTimeInterval = 14;    // 64-bit milliseconds
inline constexpr int32_t DataTypeLast = 14;

// SMALLINT, INTEGER and BIGINT: the types whose values are whole numbers held exactly as 64-bit integers.
inline constexpr bool IsExactIntegerType(int32_t DataType) {
  return DataType >= DataTypeSmallInt && DataType <= DataTypeBigInt;
}

// The largest declared length of a character or byte type, in characters or bytes whatever the
// character set (the catalog refuses longer columns).
inline constexpr int32_t MaxDeclaredLength = 1024;

// Sub-types of the character, byte and large-object types (fixed values).
inline constexpr int32_t SubTypeVarying = 0;  // VarChar, VarByte; also BLOB for large objects
inline constexpr int32_t SubTypeFixed = 130;  // Char, Byte
inline constexpr int32_t SubTypeGuid = 140;   // 38 characters or 16 bytes
inline constexpr int32_t SubTypeClob = 150;

inline constexpr int32_t GuidCharLength = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
inline constexpr int32_t GuidByteLength = 16;

// Interval qualifier bits (fixed values). Year-month: YEAR 4, MONTH 2 (valid: 2, 4, 6).
// Day-time: every bit from the first field down to the last is set (fifteen valid combinations).
inline constexpr int32_t IntervalMonth = 2;
inline constexpr int32_t IntervalYear = 4;
inline constexpr int32_t IntervalYearToMonth = IntervalYear | IntervalMonth;
inline constexpr int32_t IntervalMSecond = 8;
inline constexpr int32_t IntervalSecond = 16;
inline constexpr int32_t IntervalMinute = 32;
inline constexpr int32_t IntervalHour = 64;
inline constexpr int32_t IntervalDay = 128;

// Character sets (fixed values).
inline constexpr int32_t CharacterSetAnsi = 0;
inline constexpr int32_t CharacterSetUnicode = 1;

// True for 2, 4 and 6.
bool IsYearMonthIntervalSubType(int32_t subType);
// True for the fifteen contiguous day-time qualifiers.
bool IsDayTimeIntervalSubType(int32_t subType);

// Stores NewDataType and resets the other attributes to what the type allows. A code of 0 or above 14
// is stored too, but leaves the other attributes unchanged.
void ApplyDataType(int32_t characterSet, int32_t newDataType, int32_t& dataType, int32_t& subType,
                   int32_t& length, int32_t& size, int32_t& scale, int32_t& collation);

// Stores NewSubType when it is valid for DataType; a GUID also gets its fixed length and size.
void ApplySubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& subType,
                  int32_t& length, int32_t& size, int32_t& collation);

// Stores the length and recomputes the storage size. Varying sub-types add a length prefix:
// 2 bytes in a table row's record form (twoByteLengthPrefix), 4 bytes everywhere else.
void ApplyLength(int32_t characterSet, int32_t dataType, int32_t subType, int32_t newLength,
                 int32_t& length, int32_t& size, bool twoByteLengthPrefix);

// Keeps a collation only for character types and CLOBs.
void ApplyCollation(int32_t dataType, int32_t subType, int32_t newCollation, int32_t& collation);

// Keeps a scale only for Decimal (0 to 4; anything else leaves the old scale).
void ApplyScale(int32_t dataType, int32_t subType, int32_t newScale, int32_t& scale);

// Display name: "VarChar", "Interval Day To Hour", ...; "Unknown" for any invalid combination.
String DataTypeName(int32_t dataType, int32_t subType);

// SQL declaration in upper case: VARCHAR(40), DECIMAL(19,2), INTERVAL DAY TO MINUTE; empty when invalid.
String DataTypeDeclaration(int32_t dataType, int32_t subType, int32_t length, int32_t scale);

// SQL qualifier of an interval type in upper case (YEAR TO MONTH, MSECOND); empty for other types.
String IntervalQualifier(int32_t dataType, int32_t subType);

// Bytes of one value, without any length prefix; 0 for unknown codes.
int32_t DataTypePhysicalSize(int32_t characterSet, int32_t dataType, int32_t length);

}  // namespace zdb
