/*
 * Checks the rules that tie a data type to its sub-type, length, size, scale and collation, along
 * with the names and SQL declarations built from them. The apply routines change the caller's
 * attributes in place, so the tests start from recognisable filler values and compare what was
 * reset, kept or refused. Most checks are tables that pair plain type numbers with the expected
 * result.
 */
#include "engine/foundation/zdbtypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace zdb {
namespace {

// The attribute set an owner keeps, filled with values that no rule would produce, so that every
// attribute a routine leaves alone is visible.
struct Attrs {
  int32_t dataType = 0;
  int32_t subType = 0;
  int32_t length = 0;
  int32_t size = 0;
  int32_t scale = 0;
  int32_t collation = 0;

  // Hands over the members themselves, so the routine's changes show up in this object.
  void ApplyType(int32_t charset, int32_t newType) {
    ApplyDataType(charset, newType, dataType, subType, length, size, scale, collation);
  }
  // Scale is not passed here, so a change of sub-type cannot touch it.
  void ApplySub(int32_t charset, int32_t newSub) {
    ApplySubType(charset, dataType, newSub, subType, length, size, collation);
  }
};

// The values follow the member order: length 77, size 99, scale 3, collation 1033. Length and size
// do not fit together on purpose: 77 two-byte characters would take 154 bytes, so a recomputed
// size stands out from a kept one.
Attrs Prefilled(int32_t dataType, int32_t subType) {
  return Attrs{dataType, subType, 77, 99, 3, 1033};
}

TEST(DataTypes, ApplyDataTypeResetsWhatTheTypeDoesNotAllow) {
  struct Case {
    int32_t newType;
    int32_t oldSubType;
    Attrs expected;
  };
  // A sub-type survives if the new type allows it, otherwise it becomes 0. For example, 130 stays
  // on type 1 but is cleared on type 4, whose size becomes 1. Type 3 keeps the collation just with
  // sub-type 150, the CLOB.
  const Case cases[] = {
      // Character keeps fixed and GUID sub-types, its length, size and collation; scale goes.
      {1, 130, {1, 130, 77, 99, 0, 1033}},
      {1, 140, {1, 140, 77, 99, 0, 1033}},  // the GUID length only comes with ApplySubType
      {1, 150, {1, 0, 77, 99, 0, 1033}},
      {2, 140, {2, 140, 77, 99, 0, 0}},
      {2, 24, {2, 0, 77, 99, 0, 0}},
      {3, 150, {3, 150, 0, 0, 0, 1033}},
      {3, 130, {3, 0, 0, 0, 0, 0}},
      {4, 130, {4, 0, 0, 1, 0, 0}},
      {5, 0, {5, 0, 0, 2, 0, 0}},
      {6, 0, {6, 0, 0, 4, 0, 0}},
      {7, 0, {7, 0, 0, 8, 0, 0}},
      {8, 0, {8, 0, 0, 8, 0, 0}},
      {9, 0, {9, 0, 0, 8, 0, 0}},  // the Decimal scale is reset too
      {10, 0, {10, 0, 0, 4, 0, 0}},
      {11, 0, {11, 0, 0, 4, 0, 0}},
      {12, 0, {12, 0, 0, 8, 0, 0}},
      {13, 6, {13, 6, 0, 4, 0, 0}},
      {13, 8, {13, 0, 0, 4, 0, 0}},
      {14, 224, {14, 224, 0, 8, 0, 0}},
      {14, 6, {14, 0, 0, 8, 0, 0}},
      {14, 200, {14, 0, 0, 8, 0, 0}},
      {0, 130, {0, 130, 77, 99, 3, 1033}},   // no type: stored, the rest unchanged
      {15, 130, {15, 130, 77, 99, 3, 1033}},  // unused code: stored, the rest unchanged
  };
  for (const Case& c : cases) {
    // The start type is 1 in all rows, even where the old sub-type does not belong to it, so the
    // outcome depends on the new type's rules.
    Attrs a = Prefilled(1, c.oldSubType);
    a.ApplyType(CharacterSetUnicode, c.newType);
    SCOPED_TRACE(testing::Message() << "new type " << c.newType << " from sub-type " << c.oldSubType);
    EXPECT_EQ(a.dataType, c.expected.dataType);
    EXPECT_EQ(a.subType, c.expected.subType);
    EXPECT_EQ(a.length, c.expected.length);
    EXPECT_EQ(a.size, c.expected.size);
    EXPECT_EQ(a.scale, c.expected.scale);
    EXPECT_EQ(a.collation, c.expected.collation);
  }
}

// A GUID has 38 characters as text, which makes 76 bytes in Unicode and 38 in ANSI. As raw bytes
// it is 16 long whatever the character set.
TEST(DataTypes, ApplySubTypeGuidSetsFixedLengthAndSize) {
  Attrs uni = Prefilled(1, 0);
  uni.ApplySub(CharacterSetUnicode, 140);
  EXPECT_EQ(uni.subType, 140);
  EXPECT_EQ(uni.length, 38);
  EXPECT_EQ(uni.size, 76);

  Attrs ansi = Prefilled(1, 0);
  ansi.ApplySub(CharacterSetAnsi, 140);
  EXPECT_EQ(ansi.length, 38);
  EXPECT_EQ(ansi.size, 38);

  Attrs bytes = Prefilled(2, 0);
  bytes.ApplySub(CharacterSetUnicode, 140);
  EXPECT_EQ(bytes.length, 16);
  EXPECT_EQ(bytes.size, 16);

  Attrs fixed = Prefilled(1, 0);
  fixed.ApplySub(CharacterSetUnicode, 130);
  EXPECT_EQ(fixed.subType, 130);
  EXPECT_EQ(fixed.length, 77);  // only the GUID has a fixed length
  EXPECT_EQ(fixed.size, 99);
}

TEST(DataTypes, ApplySubTypeIgnoresInvalidSubTypes) {
  struct Case {
    int32_t dataType, oldSub, newSub, expectSub, expectCollation;
  };
  // A refused sub-type leaves the old one in place: type 14 takes 248 but keeps 8 when offered
  // 200. Types that have no sub-types end at 0 instead, even if the old value was something else.
  const Case cases[] = {
      {1, 130, 150, 130, 1033},  // not a character sub-type: nothing changes
      {2, 0, 8, 0, 1033},
      {3, 150, 0, 0, 0},    // CLOB to BLOB drops the collation
      {3, 0, 150, 150, 1033},
      {3, 150, 7, 150, 1033},
      {13, 2, 6, 6, 1033},
      {13, 2, 8, 2, 1033},
      {14, 8, 248, 248, 1033},
      {14, 8, 200, 8, 1033},
      {14, 8, 4, 8, 1033},
      {5, 130, 130, 0, 1033},  // types without sub-types always get 0
      {0, 44, 140, 0, 1033},
  };
  for (const Case& c : cases) {
    Attrs a = Prefilled(c.dataType, c.oldSub);
    a.ApplySub(CharacterSetUnicode, c.newSub);
    SCOPED_TRACE(testing::Message() << c.dataType << "/" << c.oldSub << " -> " << c.newSub);
    EXPECT_EQ(a.subType, c.expectSub);
    EXPECT_EQ(a.collation, c.expectCollation);
    // No row switches to a GUID on a type that allows it, so length and size must keep their
    // filler values.
    EXPECT_EQ(a.length, 77);
    EXPECT_EQ(a.size, 99);
  }
}

TEST(DataTypes, ApplyLengthAddsThePrefixOfVaryingTypes) {
  struct Case {
    int32_t charset, dataType, subType, newLength;
    bool twoBytePrefix;
    int32_t expectLength, expectSize;
  };
  // Size is characters times width plus a count prefix, four bytes wide or two on request. Ten
  // Unicode characters take 10 x 2 + 4 = 24, or 22 with the short prefix. Fixed sub-types and type
  // 3 have no prefix, so CHAR(10) takes 20 and a CLOB of 100 takes 200.
  const Case cases[] = {
      {1, 1, 0, 10, false, 10, 24},
      {1, 1, 0, 10, true, 10, 22},
      {0, 1, 0, 10, false, 10, 14},
      {1, 1, 130, 10, false, 10, 20},
      {1, 2, 0, 10, false, 10, 14},
      {1, 2, 0, 10, true, 10, 12},
      {1, 2, 130, 10, true, 10, 10},
      {1, 3, 150, 100, false, 100, 200},
      {0, 3, 150, 100, false, 100, 100},
      {1, 3, 0, 100, false, 100, 100},
      {1, 6, 0, 10, false, 0, 99},  // types without length keep their size
      {5, 1, 0, 10, false, 10, 4},  // unknown character set: no bytes per character
  };
  for (const Case& c : cases) {
    int32_t length = 77, size = 99;
    ApplyLength(c.charset, c.dataType, c.subType, c.newLength, length, size, c.twoBytePrefix);
    SCOPED_TRACE(testing::Message() << c.dataType << "/" << c.subType << " len " << c.newLength);
    EXPECT_EQ(length, c.expectLength);
    EXPECT_EQ(size, c.expectSize);
  }
}

TEST(DataTypes, CollationAndScaleOnlyWhereTheyApply) {
  int32_t collation = 5;
  ApplyCollation(1, 0, 1033, collation);
  EXPECT_EQ(collation, 1033);
  ApplyCollation(3, 150, 2000, collation);
  EXPECT_EQ(collation, 2000);
  // Type 3 without the CLOB sub-type holds bytes, so the collation offered is replaced by 0.
  ApplyCollation(3, 0, 1033, collation);
  EXPECT_EQ(collation, 0);
  // Set back to a non-zero value, so that the 0 expected next must come from the call.
  collation = 5;
  ApplyCollation(2, 0, 1033, collation);
  EXPECT_EQ(collation, 0);

  int32_t scale = 2;
  // Scales from 0 to 4 are taken. Outside that range the old value stays, while a type without
  // scale is forced to 0 even for a valid request.
  ApplyScale(9, 0, 5, scale);
  EXPECT_EQ(scale, 2);
  ApplyScale(9, 0, -1, scale);
  EXPECT_EQ(scale, 2);
  ApplyScale(9, 0, 4, scale);
  EXPECT_EQ(scale, 4);
  ApplyScale(9, 0, 0, scale);
  EXPECT_EQ(scale, 0);
  scale = 2;
  ApplyScale(8, 0, 2, scale);
  EXPECT_EQ(scale, 0);
}

TEST(DataTypes, Names) {
  struct Case {
    int32_t dataType, subType;
    const char16_t* name;
  };
  // Types 1, 2, 3, 13 and 14 need the sub-type to pick a name, and a sub-type that does not fit
  // gives "Unknown".
  const Case cases[] = {
      {1, 0, u"VarChar"},   {1, 130, u"Char"},    {1, 140, u"GUID"},       {1, 150, u"Unknown"},
      {2, 0, u"VarByte"},   {2, 130, u"Byte"},    {2, 140, u"GUID"},       {3, 0, u"BLOB"},
      {3, 150, u"CLOB"},    {3, 130, u"Unknown"}, {4, 0, u"Boolean"},      {5, 0, u"SmallInt"},
      {6, 0, u"Integer"},   {7, 0, u"BigInt"},    {8, 0, u"Float"},        {9, 0, u"Decimal"},
      {10, 0, u"Date"},     {11, 0, u"Time"},     {12, 0, u"Timestamp"},   {13, 2, u"Interval Month"},
      {13, 4, u"Interval Year"},                  {13, 6, u"Interval Year To Month"},
      {13, 8, u"Unknown"},  {14, 24, u"Interval Second To MSecond"},
      {14, 248, u"Interval Day To MSecond"},      {14, 96, u"Interval Hour To Minute"},
      {14, 100, u"Unknown"}, {14, 0, u"Unknown"}, {0, 0, u"Unknown"},      {15, 0, u"Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataTypeName(c.dataType, c.subType), c.name) << c.dataType << "/" << c.subType;
  }
}

// The five fields are single bits from 8 (millisecond) to 128 (day), and a qualifier is an
// unbroken run of them. Runs of one to five bits give 5 + 4 + 3 + 2 + 1 = 15. So 96 = 64 + 32 is
// valid, but 100 is not.
TEST(DataTypes, AllFifteenDayTimeQualifiers) {
  const int32_t valid[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};
  int count = 0;
  for (int32_t sub = 0; sub < 256; ++sub) {
    const bool ok = IsDayTimeIntervalSubType(sub);
    count += ok;
    // Comparing in both directions catches a valid code that is refused as well as a wrong one
    // that is accepted.
    EXPECT_EQ(ok, std::find(std::begin(valid), std::end(valid), sub) != std::end(valid)) << sub;
    EXPECT_EQ(DataTypeName(14, sub) != u"Unknown", ok) << sub;
  }
  EXPECT_EQ(count, 15);
  EXPECT_EQ(IntervalQualifier(14, 248), u"DAY TO MSECOND");
  EXPECT_EQ(IntervalQualifier(14, 8), u"MSECOND");
  EXPECT_EQ(IntervalQualifier(13, 6), u"YEAR TO MONTH");
  EXPECT_EQ(IntervalQualifier(13, 8), u"");
  EXPECT_EQ(IntervalQualifier(12, 0), u"");
}

TEST(DataTypes, Declarations) {
  struct Case {
    int32_t dataType, subType, length, scale;
    const char16_t* declaration;
  };
  // A length or scale of 0 leaves out the parentheses. Character, byte and type 3 rows with an
  // unfitting sub-type fall back to the plain form, as 1/77 does to VARCHAR(5), whereas intervals
  // and unknown types give an empty string.
  const Case cases[] = {
      {1, 0, 40, 0, u"VARCHAR(40)"},   {1, 0, 0, 0, u"VARCHAR"},     {1, 130, 10, 0, u"CHAR(10)"},
      {1, 130, 0, 0, u"CHAR"},         {1, 140, 38, 0, u"GUID"},     {1, 77, 5, 0, u"VARCHAR(5)"},
      {2, 0, 16, 0, u"VARBYTE(16)"},   {2, 130, 4, 0, u"BYTE(4)"},   {2, 140, 16, 0, u"GUID"},
      {3, 0, 0, 0, u"BLOB"},           {3, 150, 0, 0, u"CLOB"},      {3, 130, 0, 0, u"BLOB"},
      {4, 0, 0, 0, u"BOOLEAN"},        {8, 0, 0, 0, u"FLOAT"},       {9, 0, 0, 0, u"DECIMAL"},
      {9, 0, 0, 2, u"DECIMAL(19,2)"},  {9, 0, 0, 4, u"DECIMAL(19,4)"}, {12, 0, 0, 0, u"TIMESTAMP"},
      {13, 6, 0, 0, u"INTERVAL YEAR TO MONTH"}, {14, 224, 0, 0, u"INTERVAL DAY TO MINUTE"},
      {14, 100, 0, 0, u""},            {0, 0, 0, 0, u""},            {99, 0, 0, 0, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataTypeDeclaration(c.dataType, c.subType, c.length, c.scale), c.declaration)
        << c.dataType << "/" << c.subType;
  }
}

// Unlike ApplyLength, this size has no count prefix: ten Unicode characters are 20 bytes, not 24.
TEST(DataTypes, PhysicalSizes) {
  EXPECT_EQ(DataTypePhysicalSize(CharacterSetUnicode, 1, 10), 20);
  EXPECT_EQ(DataTypePhysicalSize(CharacterSetAnsi, 1, 10), 10);
  EXPECT_EQ(DataTypePhysicalSize(CharacterSetUnicode, 2, 10), 10);
  EXPECT_EQ(DataTypePhysicalSize(CharacterSetUnicode, 3, 100), 100);  // a CLOB too
  // Indexed by type number. The first four entries just fill the places of types whose size
  // depends on length; the loop starts at 4, where the length of 50 must have no effect.
  const int32_t fixedSizes[] = {0, 0, 0, 0, 1, 2, 4, 8, 8, 8, 4, 4, 8, 4, 8, 0};
  for (int32_t type = 4; type <= 15; ++type) {
    EXPECT_EQ(DataTypePhysicalSize(CharacterSetUnicode, type, 50), fixedSizes[type]) << type;
  }
}

}  // namespace
}  // namespace zdb
