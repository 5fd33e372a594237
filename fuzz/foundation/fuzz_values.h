/*
 * Maps fuzz input to typed zdb values in two steps: a choice is drawn from a constant table, then
 * its fields are written onto a value. The value may be one the caller already has, such as a
 * parameter in a list, or a new one built here; both go through the same setters. Nothing is kept
 * between calls except the input's own read state.
 */
#pragma once
// Value types chosen by a fuzz input: every data type with its sub-types, a few lengths and scales,
// and a collation, so that a target reaches each type's reader with one input byte or two.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "fuzz/platform/fuzz_input.h"

namespace fuzzvalues {

struct TTypeChoice {
  int32_t DataType, SubType, Length, Scale;
};

// An input selects a row by its index, so inserting or reordering rows changes which type an
// existing input reaches.
inline constexpr TTypeChoice kTypes[] = {
    {zdb::DataTypeCharacter, zdb::SubTypeVarying, 10, 0},
    {zdb::DataTypeCharacter, zdb::SubTypeVarying, 1024, 0},
    {zdb::DataTypeCharacter, zdb::SubTypeFixed, 5, 0},
    {zdb::DataTypeCharacter, zdb::SubTypeGuid, 0, 0},
    {zdb::DataTypeByte, zdb::SubTypeVarying, 8, 0},
    {zdb::DataTypeByte, zdb::SubTypeFixed, 4, 0},
    {zdb::DataTypeByte, zdb::SubTypeGuid, 0, 0},
    {zdb::DataTypeLargeObject, zdb::SubTypeVarying, 0, 0},
    {zdb::DataTypeLargeObject, zdb::SubTypeClob, 0, 0},
    {zdb::DataTypeBoolean, 0, 0, 0},
    {zdb::DataTypeSmallInt, 0, 0, 0},
    {zdb::DataTypeInteger, 0, 0, 0},
    {zdb::DataTypeBigInt, 0, 0, 0},
    {zdb::DataTypeFloat, 0, 0, 0},
    {zdb::DataTypeDecimal, 0, 0, 0},
    {zdb::DataTypeDecimal, 0, 0, 1},
    {zdb::DataTypeDecimal, 0, 0, 2},
    {zdb::DataTypeDecimal, 0, 0, 4},
    {zdb::DataTypeDate, 0, 0, 0},
    {zdb::DataTypeTime, 0, 0, 0},
    {zdb::DataTypeTimestamp, 0, 0, 0},
    {zdb::DataTypeYearMonthInterval, zdb::IntervalYear, 0, 0},
    {zdb::DataTypeYearMonthInterval, zdb::IntervalMonth, 0, 0},
    {zdb::DataTypeYearMonthInterval, zdb::IntervalYearToMonth, 0, 0},
    {zdb::DataTypeDayTimeInterval, zdb::IntervalDay, 0, 0},
    {zdb::DataTypeDayTimeInterval, zdb::IntervalHour | zdb::IntervalMinute, 0, 0},
    {zdb::DataTypeDayTimeInterval, zdb::IntervalDay | zdb::IntervalHour | zdb::IntervalMinute | zdb::IntervalSecond |
                                       zdb::IntervalMSecond, 0, 0},
    {zdb::DataTypeDayTimeInterval, zdb::IntervalSecond | zdb::IntervalMSecond, 0, 0},
    {zdb::DataTypeDayTimeInterval, zdb::IntervalMSecond, 0, 0},
};

// The LIKE target treats an entry as binary when its low 20 bits are zero, and as ignoring case
// when bit 20 is set: 1 << 20 is both, 1033 neither.
inline constexpr int32_t kCollations[] = {0, 1 << 20, 1033, 1033 | 1 << 20 | 1 << 21, 1031, 1041 | 0xF << 20};

// The reference points into the constant table, so it stays valid after the input is gone.
inline const TTypeChoice& ChooseType(fuzzinput::TInput& In) {
  return kTypes[In.Choice(std::size(kTypes))];
}

inline void ApplyType(zdb::TZDBValue& Value, const TTypeChoice& Type, int32_t Collation = 0) {
  Value.SetDataType(Type.DataType);
  Value.SetSubType(Type.SubType);
  // Length 0 means no explicit length: a decimal row {0, 0, 2} skips this call but still sets
  // scale 2.
  if (Type.Length > 0) Value.SetLength(Type.Length);
  Value.SetScale(Type.Scale);
  Value.SetCollation(Collation);
}

// The character set is given only at construction, as ApplyType never sets it; the caller owns the
// result.
inline std::unique_ptr<zdb::TZDBContainedValue> MakeValue(const TTypeChoice& Type, int32_t CharacterSet,
                                                          int32_t Collation = 0) {
  auto value = std::make_unique<zdb::TZDBContainedValue>(CharacterSet);
  ApplyType(*value, Type, Collation);
  return value;
}

}  // namespace fuzzvalues
