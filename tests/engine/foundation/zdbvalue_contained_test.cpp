// Contained values (own storage, declared lengths, truncation) and reference values (forwarding).

#include "engine/foundation/zdbvalue_contained.h"

#include <gtest/gtest.h>

#include "engine/foundation/zdbcommon_stream.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;

TEST(ContainedValue, ANewValueIsNullAndReadsAsZero) {
  TZDBContainedValue v(CharacterSetUnicode);
  EXPECT_TRUE(v.GetNull());
  EXPECT_EQ(v.GetDataType(), DataTypeNone);
  EXPECT_EQ(v.GetCodePage(), 0);
  EXPECT_EQ(v.GetAsInteger(), 0);
  EXPECT_TRUE(v.GetRaiseTruncationErrors());
  EXPECT_FALSE(v.GetUseDefinedLength());
  EXPECT_EQ(v.GetDefinedLength(), 0);
}

TEST(ContainedValue, TypeAttributesSizeTheStorage) {
  struct Case {
    const char* type;
    int32_t charset;
    int32_t length;
    int32_t size;
  };
  const Case cases[] = {
      {"VarChar(10)", CharacterSetUnicode, 0, 28},  // nothing stored yet; 10 x 2 + 4 + 4 reserved
      {"VarChar(10)", CharacterSetAnsi, 0, 18},
      {"Char(5)", CharacterSetUnicode, 5, 10},
      {"GUID", CharacterSetUnicode, 38, 76},
      {"GUID", CharacterSetAnsi, 38, 38},
      {"VarByte(6)", CharacterSetUnicode, 0, 14},
      {"Byte(16)", CharacterSetAnsi, 16, 16},
      {"BLOB", CharacterSetUnicode, 0, 0},
      {"Integer", CharacterSetUnicode, 0, 4},
      {"Boolean", CharacterSetUnicode, 0, 1},
      {"DT248", CharacterSetUnicode, 0, 8},
  };
  for (const Case& c : cases) {
    auto v = MakeValue(c.type, c.charset);
    EXPECT_EQ(v->GetLength(), c.length) << c.type;
    EXPECT_EQ(v->GetSize(), c.size) << c.type;
  }
  auto decimal = MakeValue("Decimal(2)");
  decimal->SetScale(5);  // outside 0..4: kept as it was
  EXPECT_EQ(decimal->GetScale(), 2);
  auto text = MakeValue("VarChar(5)");
  text->SetCollation(1033 | (1 << 20));
  EXPECT_EQ(text->GetCollation(), 1033 | (1 << 20));
  EXPECT_EQ(text->GetCodePage(), 0);  // not derived from the collation in a contained value
  auto number = MakeValue("Integer");
  number->SetCollation(1033);
  EXPECT_EQ(number->GetCollation(), 0);
}

TEST(ContainedValue, DeclaredLengthOfParameters) {
  TDefinedLengthValue param(CharacterSetUnicode);
  TypeValue(param, "VarChar(5)");
  EXPECT_EQ(param.GetDefinedLength(), 5);
  EXPECT_EQ(Outcome([&] { param.SetAsString(u"abcdef"); return std::string(); }), "T");
  param.SetAsString(u"abcde   ");  // trailing blanks do not count
  EXPECT_EQ(param.GetAsString(), u"abcde");
  param.SetRaiseTruncationErrors(false);
  param.SetAsString(u"abcdef");
  EXPECT_EQ(param.GetAsString(), u"abcde");
  param.SetRaiseTruncationErrors(true);
  param.SetAsString(u"xy");
  EXPECT_EQ(Outcome([&] { param.SetAsString(u"123456"); return std::string(); }), "T");
  EXPECT_EQ(param.GetAsString(), u"xy");  // nothing stored by the failed writer

  TDefinedLengthValue bytes(CharacterSetUnicode);
  TypeValue(bytes, "VarByte(2)");
  EXPECT_EQ(Outcome([&] { bytes.SetAsBytes(TZDBBytes{1, 2, 3}); return std::string(); }), "T");
  bytes.SetRaiseTruncationErrors(false);
  bytes.SetAsBytes(TZDBBytes{1, 2, 3});
  EXPECT_EQ(bytes.GetAsBytes(), TZDBBytes({1, 2, 3}));  // bytes are kept whole

  // A VarChar given bytes counts its characters against the declared length.
  TDefinedLengthValue chars(CharacterSetUnicode);
  TypeValue(chars, "VarChar(1)");
  EXPECT_EQ(Outcome([&] { chars.SetAsBytes(TZDBBytes{'a', 0, 'b', 0}); return std::string(); }), "T");
  chars.SetAsBytes(TZDBBytes{'a', 0});
  EXPECT_EQ(chars.GetAsString(), u"a");
  // ... and a VarChar without a length takes any number of them.
  auto unbounded = MakeValue("VarChar(0)");
  unbounded->SetAsBytes(TZDBBytes{'a', 0, 'b', 0});
  EXPECT_EQ(unbounded->GetAsString(), u"ab");

  // Without the defined length, text is stored whole.
  auto plain = MakeValue("VarChar(2)");
  plain->SetAsString(u"abcdef");
  EXPECT_EQ(plain->GetAsString(), u"abcdef");
}

TEST(ContainedValue, FixedCharactersAndBytesArePaddedOrCut) {
  for (int32_t charset : {CharacterSetAnsi, CharacterSetUnicode}) {
    auto v = MakeValue("Char(5)", charset);
    v->SetAsString(u"ab");
    EXPECT_EQ(v->GetAsString(), u"ab   ");
    v->SetAsString(u"abcdefg");
    EXPECT_EQ(v->GetAsString(), u"abcde");
    EXPECT_EQ(v->GetLength(), 5);
  }
  auto b = MakeValue("Byte(3)");
  b->SetAsString(u"01");
  EXPECT_EQ(b->GetAsString(), u"010000");
  b->SetAsString(u"0102030405");
  EXPECT_EQ(b->GetAsString(), u"010203");
}

TEST(ContainedValue, LengthIsTheStoredContent) {
  auto v = MakeValue("VarChar(10)");
  v->SetAsString(u"abc");
  EXPECT_EQ(v->GetLength(), 3);
  auto clob = MakeValue("CLOB");
  clob->SetAsString(u"abcd");
  EXPECT_EQ(clob->GetLength(), 4);
  EXPECT_EQ(clob->GetSize(), 8);
  auto ansiClob = MakeValue("CLOB", CharacterSetAnsi);
  ansiClob->SetAsString(u"abcd");
  EXPECT_EQ(ansiClob->GetLength(), 4);
  auto number = MakeValue("Integer");
  number->SetAsInteger(12345);
  EXPECT_EQ(number->GetLength(), 0);
}

TEST(ContainedValue, ChangingTheTypeDoesNotConvertTheContent) {
  auto v = MakeValue("Integer");
  v->SetAsInteger(1000000);
  TypeValue(*v, "VarChar(5)");
  EXPECT_NE(v->GetAsString(), u"1000000");
  EXPECT_LE(v->GetLength(), 5);
  v->SetNull(true);
  v->SetAsString(u"abc");
  EXPECT_EQ(v->GetAsString(), u"abc");
  EXPECT_EQ(v->GetLength(), 3);

  // The other way: a text's count read as an Integer is whatever the storage holds, never more.
  auto t = MakeValue("VarChar(5)");
  t->SetAsString(u"abc");
  t->SetDataType(DataTypeInteger);
  EXPECT_EQ(t->GetSize(), 4);
  t->SetNull(true);
  t->SetAsInteger(-3);
  EXPECT_EQ(t->GetAsInteger(), -3);
}

TEST(ContainedValue, AStoredCountIsNeverTrustedBeyondTheStorage) {
  // Raw writes of numbers into text storage land on its count (raw operations never convert);
  // the readers still stay inside the stream.
  auto v = MakeValue("VarChar(4)");
  v->SetNull(false);
  v->SetRawInteger(1000000);
  EXPECT_EQ(v->GetLength(), 6);  // what the reserved 16 bytes hold after the count: 12 bytes, 6 units
  int32_t n = 0;
  v->GetRawUnicodeBuffer(n);
  EXPECT_LE(n * 2 + 4, v->GetSize());
  TZDBMemoryStream s(CharacterSetUnicode);
  v->Save(s);
  EXPECT_LE(s.GetSize(), 1 + 4 + v->GetSize());
}

TEST(ContainedValue, RawStreams) {
  TZDBMemoryStream source(CharacterSetUnicode);
  const uint8_t content[] = {1, 2, 3, 4};
  source.Write(content, 4);  // Position now at the end
  auto blob = MakeValue("BLOB");
  blob->SetNull(false);
  blob->SetRawStream(&source, 0);
  EXPECT_EQ(blob->GetAsString(), u"01020304");
  source.SetPosition(1);
  blob->SetRawStream(&source, 2);
  EXPECT_EQ(blob->GetAsString(), u"0203");
  blob->SetRawStream(nullptr, -1);
  EXPECT_EQ(blob->GetLength(), 0);

  // AsBlob is the live content; SetAsBlob takes all of another stream.
  TZDBMemoryStream* live = blob->GetAsBlob();
  live->Write(content, 2);
  EXPECT_EQ(blob->GetAsString(), u"0102");
  auto clob = MakeValue("CLOB");
  clob->SetAsBlob(source);
  EXPECT_EQ(clob->GetLength(), 2);
  auto number = MakeValue("Integer");
  EXPECT_EQ(Outcome([&] { number->SetAsBlob(source); return std::string(); }), "C");
  EXPECT_EQ(Outcome([&] { number->GetAsBlob(); return std::string(); }), "C");
}

TEST(ContainedValue, RepeatedAssignmentReusesTheStorage) {
  auto v = MakeValue("VarChar(100)");
  v->SetAsString(std::u16string(100, u'x'));
  const int32_t capacity = v->GetRawStream()->GetCapacity();
  const uint8_t* memory = v->GetRawStream()->GetMemory();
  for (int i = 0; i < 50; ++i) v->SetAsString(std::u16string(static_cast<size_t>(i), u'y'));
  EXPECT_EQ(v->GetRawStream()->GetCapacity(), capacity);
  EXPECT_EQ(v->GetRawStream()->GetMemory(), memory);
  // Content taken from its own storage is copied aside before the storage grows.
  v->SetAsString(std::u16string(200, u'z'));
  int32_t n = 0;
  const Char* own = v->GetRawUnicodeBuffer(n);
  v->SetRawUnicodeString(StringView(own, static_cast<size_t>(n)));
  EXPECT_EQ(v->GetAsString(), std::u16string(200, u'z'));
}

// ---- reference values ----------------------------------------------------------------------------------

class TPointingValue : public TZDBReferenceValue {
 public:
  explicit TPointingValue(int32_t characterSet) : TZDBReferenceValue(characterSet) {}
  TZDBValue* GetReferencedValue() const override { return Target; }
  TZDBValue* Target = nullptr;
};

TEST(ReferenceValue, ForwardsToTheValueReferencedAtEachCall) {
  auto first = MakeValue("VarChar(10)");
  auto second = MakeValue("VarChar(10)");
  first->SetAsString(u"one");
  second->SetAsString(u"two");
  TPointingValue ref(CharacterSetUnicode);
  ref.SetDataType(DataTypeCharacter);
  ref.SetCollation(1033);
  EXPECT_EQ(ref.GetCodePage(), 1252);  // the base rule: the collation's code page
  ref.Target = first.get();
  EXPECT_EQ(ref.GetAsString(), u"one");
  ref.Target = second.get();
  EXPECT_EQ(ref.GetAsString(), u"two");
  ref.SetAsString(u"three");
  EXPECT_EQ(second->GetAsString(), u"three");
  EXPECT_EQ(ref.GetLength(), 5);
  EXPECT_EQ(ref.GetDeclaredLength(), 10);
  EXPECT_EQ(ref.Compare(*second), 0);
  ref.SetNull(true);
  EXPECT_TRUE(second->GetNull());

  // The reference converts with its own attributes.
  auto number = MakeValue("Integer");
  TPointingValue numberRef(CharacterSetUnicode);
  numberRef.SetDataType(DataTypeInteger);
  numberRef.Target = number.get();
  numberRef.SetAsString(u"42");
  EXPECT_EQ(number->GetAsInteger(), 42);
  TZDBMemoryStream s(CharacterSetUnicode);
  numberRef.Save(s);
  EXPECT_EQ(s.GetSize(), 5);

  // Contained values compare their stored numbers directly; through a reference the same order holds.
  auto smaller = MakeValue("Integer");
  smaller->SetAsInteger(-1);
  EXPECT_EQ(smaller->Compare(numberRef), -1);
  EXPECT_EQ(numberRef.Compare(*smaller), 1);
  EXPECT_EQ(smaller->Compare(*number), -1);
  number->SetNull(true);
  EXPECT_EQ(smaller->Compare(numberRef), 1);
  EXPECT_EQ(smaller->Compare(*number), 1);
}

TEST(ReferenceValue, WithoutAReferencedValue) {
  TPointingValue ref(CharacterSetUnicode);
  ref.SetDataType(DataTypeInteger);
  EXPECT_TRUE(ref.GetNull());
  EXPECT_EQ(ref.GetAsInteger(), 0);
  EXPECT_EQ(ref.GetSize(), 0);
  EXPECT_THROW(ref.SetAsInteger(1), EZDBRuntimeError);
  TPointingValue text(CharacterSetUnicode);
  text.SetDataType(DataTypeCharacter);
  EXPECT_EQ(text.GetAsString(), u"");
  auto other = MakeValue("VarChar(5)");
  other->SetAsString(u"x");
  EXPECT_EQ(text.Compare(*other), -1);
}

}  // namespace
}  // namespace zdb
