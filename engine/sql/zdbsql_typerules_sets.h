/*
 * Builds the named pairs of data type codes and subtype codes that an operand or target can be
 * tested against. Plain subtype sets come first and are then paired with data type codes; the
 * unions are formed from constants defined above them, so the order of definition matters. Plain
 * types such as dates and numbers carry the single subtype 0, while intervals and character types
 * list the subtypes they accept. Two helpers choose a set from an argument: one for a single
 * day-time qualifier, one by the type of the other operand.
 */
#pragma once
// The named type sets the type rules and the validator test against. Internal to the SQL front end.

#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_typerules.h"

namespace zdb::typesets {

// The field codes are joined with | below, so HOUR TO SECOND is the one code kHour | kMinute |
// kSecond.
inline constexpr int32_t kDay = IntervalDay, kHour = IntervalHour, kMinute = IntervalMinute, kSecond = IntervalSecond,
                  kMSecond = IntervalMSecond;

inline constexpr TZDBCodeSet kCharSubs{SubTypeVarying, SubTypeFixed, SubTypeGuid};
inline constexpr TZDBCodeSet kYMSubs{IntervalMonth, IntervalYear, IntervalYearToMonth};
// Each member is a whole qualifier, an unbroken run of fields. Five fields give 5 + 4 + 3 + 2 + 1
// = 15 runs; kDay | kMinute skips the hour and is no member.
inline constexpr TZDBCodeSet kDTSubs{kMSecond,
                              kSecond,
                              kSecond | kMSecond,
                              kMinute,
                              kMinute | kSecond,
                              kMinute | kSecond | kMSecond,
                              kHour,
                              kHour | kMinute,
                              kHour | kMinute | kSecond,
                              kHour | kMinute | kSecond | kMSecond,
                              kDay,
                              kDay | kHour,
                              kDay | kHour | kMinute,
                              kDay | kHour | kMinute | kSecond,
                              kDay | kHour | kMinute | kSecond | kMSecond};
inline constexpr TZDBCodeSet kDTSingleSubs{kDay, kHour, kMinute, kSecond, kMSecond};
inline constexpr TZDBCodeSet kAllSubs = kCharSubs | TZDBCodeSet{SubTypeClob} | kYMSubs | kDTSubs;

inline constexpr TZDBTypeSets kNull{{DataTypeNone}, {0}};
inline constexpr TZDBTypeSets kChar{{DataTypeCharacter}, kCharSubs};
inline constexpr TZDBTypeSets kByte{{DataTypeByte}, kCharSubs};
inline constexpr TZDBTypeSets kClob{{DataTypeLargeObject}, {SubTypeClob}};
// Shares its data type code with kClob, so the subtype alone tells the two apart.
inline constexpr TZDBTypeSets kBlob{{DataTypeLargeObject}, {SubTypeVarying}};
inline constexpr TZDBTypeSets kBoolean{{DataTypeBoolean}, {0}};
inline constexpr TZDBTypeSets kInteger{{DataTypeSmallInt, DataTypeInteger, DataTypeBigInt}, {0}};
inline constexpr TZDBTypeSets kNumeric{
    {DataTypeSmallInt, DataTypeInteger, DataTypeBigInt, DataTypeFloat, DataTypeDecimal}, {0}};
inline constexpr TZDBTypeSets kDate{{DataTypeDate}, {0}};
inline constexpr TZDBTypeSets kTime{{DataTypeTime}, {0}};
inline constexpr TZDBTypeSets kTimestamp{{DataTypeTimestamp}, {0}};
inline constexpr TZDBTypeSets kYM{{DataTypeYearMonthInterval}, kYMSubs};
inline constexpr TZDBTypeSets kYMYear{{DataTypeYearMonthInterval}, {IntervalYear}};
inline constexpr TZDBTypeSets kYMMonth{{DataTypeYearMonthInterval}, {IntervalMonth}};
inline constexpr TZDBTypeSets kYMYearMonth{{DataTypeYearMonthInterval}, {IntervalYearToMonth}};
inline constexpr TZDBTypeSets kDT{{DataTypeDayTimeInterval}, kDTSubs};
inline constexpr TZDBTypeSets kDTSingle{{DataTypeDayTimeInterval}, kDTSingleSubs};
// Intervals of one field. YEAR TO MONTH and the day-time runs of several fields stay out.
inline constexpr TZDBTypeSets kSingleInterval = kYMYear | kYMMonth | kDTSingle;
inline constexpr TZDBTypeSets kAnyButNull{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, kAllSubs};
// Differs from kAnyButNull by leaving out code 4. Both lists are written by hand, so a new data
// type code has to be considered for each.
inline constexpr TZDBTypeSets kOrdered{{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, kAllSubs};

// Qualifier is one complete code, not a list of permitted fields: DTOf(kHour | kMinute) holds HOUR
// TO MINUTE and neither HOUR nor MINUTE alone.
inline constexpr TZDBTypeSets DTOf(int32_t Qualifier) { return {{DataTypeDayTimeInterval}, {Qualifier}}; }

// Every day-time qualifier without the day field.
inline constexpr TZDBTypeSets kDTTimeBased{{DataTypeDayTimeInterval},
                                           {kMSecond, kSecond, kSecond | kMSecond, kMinute, kMinute | kSecond,
                                            kMinute | kSecond | kMSecond, kHour, kHour | kMinute,
                                            kHour | kMinute | kSecond, kHour | kMinute | kSecond | kMSecond}};

// A string-like target or operand accepts the large-object form only when the other side is a large
// object itself, so a BLOB never passes where a CLOB is wanted and the message names what was meant.
inline const TZDBTypeSets& CharOrClob(const TZDBExprToken* other) {
  // Reads the other operand's type, so that operand must exist and be typed already. The result
  // refers to a namespace constant and stays valid after the call.
  return other->GetDataType() == DataTypeLargeObject ? kClob : kChar;
}

}  // namespace zdb::typesets
