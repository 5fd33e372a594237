// Typed values: NULL handling, the texts of the value errors, Clear, Assign and Compare.

#include "engine/foundation/zdbvalue.h"

#include <gtest/gtest.h>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 1011);
    return e.what();
  }
  return "(no error)";
}

TEST(Value, NullStateAndContentAreSeparate) {
  TZDBContainedValue fresh(CharacterSetUnicode);
  EXPECT_TRUE(fresh.GetNull());
  EXPECT_EQ(fresh.GetAsInteger(), 0);  // a new value holds nothing and reads as 0
  EXPECT_EQ(fresh.GetAsString(), u"");

  auto v = MakeValue("Integer");
  v->SetAsInteger(42);
  EXPECT_FALSE(v->GetNull());
  v->SetNull(true);  // clears the content
  EXPECT_TRUE(v->GetNull());
  EXPECT_EQ(v->GetAsString(), u"0");
  v->SetRawInteger(5);
  v->SetNull(false);  // only the flag
  EXPECT_EQ(v->GetAsInteger(), 5);
  EXPECT_FALSE(v->GetAnyNull());

  auto text = MakeValue("VarChar(10)");
  text->SetAsString(u"abc");
  text->SetNull(true);
  EXPECT_EQ(text->GetAsString(), u"");
}

TEST(Value, ErrorMessagesNameTheValueAndTheInput) {
  auto big = MakeValue("BigInt");
  big->SetAsLargeInt(3000000000);
  EXPECT_EQ(MessageOf([&] { big->GetAsInteger(); }),
            "ZenvolyDB Error #1011 An error occurred with the value 3000000000 (The value is out of the range of "
            "permissible values for the BigInt type)");

  auto chars = MakeValue("VarChar(10)");
  chars->SetAsString(u"32768");
  EXPECT_EQ(MessageOf([&] { chars->GetAsSmallInt(); }),
            "ZenvolyDB Error #1011 An error occurred with the value 32768 (The value is out of the range of "
            "permissible values for the VarChar type)");
  chars->SetAsString(u"12a");
  EXPECT_EQ(MessageOf([&] { chars->GetAsInteger(); }),
            "ZenvolyDB Error #1011 An error occurred with the value 12a (A conversion error occurred with the value)");

  // Writers name the value's current text and the offered input.
  auto small = MakeValue("SmallInt");
  small->SetAsSmallInt(7);
  EXPECT_EQ(MessageOf([&] { small->SetAsInteger(40000); }),
            "ZenvolyDB Error #1011 An error occurred with the value 7 (The value 40000 is out of the range of "
            "permissible values for the SmallInt type)");
  EXPECT_EQ(MessageOf([&] { small->SetAsString(u"abc"); }),
            "ZenvolyDB Error #1011 An error occurred with the value 7 (A conversion error occurred with the value abc)");

  TDefinedLengthValue param(CharacterSetUnicode);
  TypeValue(param, "VarChar(5)");
  param.SetAsString(u"xy");
  EXPECT_EQ(MessageOf([&] { param.SetAsString(u"abcdef"); }),
            "ZenvolyDB Error #1011 An error occurred with the value xy (The value abcdef would result in truncation)");

  // A value without a type has no text.
  TZDBContainedValue untyped(CharacterSetUnicode);
  EXPECT_EQ(MessageOf([&] { untyped.SetAsInteger(1); }),
            "ZenvolyDB Error #1011 An error occurred with the value  (A conversion error occurred with the value 1)");
  EXPECT_EQ(MessageOf([&] { untyped.GetAsString(); }),
            "ZenvolyDB Error #1011 An error occurred with the value  (A conversion error occurred with the value)");
}

TEST(Value, ClearStoresTheEmptyContentOfTheType) {
  struct Case {
    const char* type;
    const char* content;
    const char* empty;
  };
  const Case cases[] = {
      {"VarChar(5)", "ab", ""},     {"Char(3)", "ab", "   "},     {"VarByte(4)", "0102", ""},
      {"Byte(2)", "0102", "0000"},  {"BLOB", "0102", ""},         {"CLOB", "ab", ""},
      {"Boolean", "TRUE", "FALSE"}, {"SmallInt", "1", "0"},       {"BigInt", "1", "0"},
      {"Float", "1.5", "0"},        {"Decimal(2)", "1.5", "0"},   {"Date", "2016-01-01", "0000-00-00"},
      {"DT248", "#5", "0 0:00:00.000"}};
  for (const Case& c : cases) {
    auto v = MakeValue(c.type);
    Store(*v, c.content);
    v->Clear();
    EXPECT_FALSE(v->GetNull()) << c.type;
    EXPECT_EQ(A(v->GetAsString()), c.empty) << c.type;
  }
}

TEST(Value, AssignCopiesNullAndContent) {
  auto source = MakeValue("Integer");
  auto target = MakeValue("Integer");
  target->SetAsInteger(9);
  target->Assign(*source);  // NULL source
  EXPECT_TRUE(target->GetNull());
  EXPECT_EQ(target->GetAsInteger(), 0);

  source->SetAsInteger(70000);
  target->Assign(*source);
  EXPECT_EQ(target->GetAsInteger(), 70000);

  // Across types the target's writer converts, with its checks.
  auto small = MakeValue("SmallInt");
  EXPECT_EQ(Outcome([&] { small->Assign(*source); return std::string(); }), "R");
  auto text = MakeValue("VarChar(10)");
  text->Assign(*source);
  EXPECT_EQ(text->GetAsString(), u"70000");
  auto decimal = MakeValue("Decimal(1)");
  auto otherDecimal = MakeValue("Decimal(4)");
  otherDecimal->SetAsString(u"1.25");
  decimal->Assign(*otherDecimal);  // same type: rounded to the target's scale
  EXPECT_EQ(decimal->GetAsString(), u"1.3");

  // Character content into byte and large-object targets: the text's characters.
  text->SetAsString(u"ab");
  auto bytes = MakeValue("VarByte(10)");
  bytes->Assign(*text);
  EXPECT_EQ(bytes->GetAsString(), u"61006200");
  auto blob = MakeValue("BLOB");
  blob->Assign(*text);
  EXPECT_EQ(blob->GetAsString(), u"61006200");
  // A BLOB gives its content only to large objects, character and byte values.
  auto number = MakeValue("Integer");
  EXPECT_EQ(Outcome([&] { number->Assign(*blob); return std::string(); }), "C");
  auto clob = MakeValue("CLOB");
  clob->Assign(*blob);  // same type code: the CLOB reads the bytes as its characters
  EXPECT_EQ(clob->GetAsString(), u"ab");
  auto blob2 = MakeValue("BLOB");
  blob2->Assign(*clob);
  EXPECT_EQ(blob2->GetAsString(), u"61006200");
  text->Assign(*clob);
  EXPECT_EQ(text->GetAsString(), u"ab");

  // Intervals keep the raw number whatever the source's qualifier.
  auto ym = MakeValue("YM2");
  auto ym6 = MakeValue("YM6");
  Store(*ym6, "#27");
  ym->Assign(*ym6);
  EXPECT_EQ(ym->GetRawInteger(), 27);
  auto months = MakeValue("Integer");
  EXPECT_EQ(Outcome([&] { months->Assign(*ym6); return std::string(); }), "C");
}

TEST(Value, AssignBetweenCharacterSets) {
  auto unicode = MakeValue("VarChar(10)", CharacterSetUnicode);
  auto ansi = MakeValue("VarChar(10)", CharacterSetAnsi);
  unicode->SetAsString(u"caf\u00E9");
  ansi->Assign(*unicode);
  int32_t n = 0;
  const char* stored = ansi->GetRawAnsiBuffer(n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(static_cast<uint8_t>(stored[3]), 0xE9);  // code page 1252
  auto back = MakeValue("Char(6)", CharacterSetUnicode);
  back->Assign(*ansi);
  EXPECT_EQ(back->GetAsString(), u"caf\u00E9  ");
}

TEST(Value, UnicodeStringKeepsEveryCharacterOfAUnicodeValue) {
  // Going through the ANSI code page would turn these into '?'.
  auto v = MakeValue("VarChar(10)");
  v->SetAsUnicodeString(u"\u65E5\u672C");
  EXPECT_EQ(v->GetAsUnicodeString(), u"\u65E5\u672C");
  auto ansi = MakeValue("VarChar(10)", CharacterSetAnsi);
  ansi->SetAsUnicodeString(u"\u65E5x");
  EXPECT_EQ(ansi->GetAsUnicodeString(), u"?x");
  EXPECT_EQ(ansi->GetAsAnsiString(), "?x");
}

TEST(ValueCompare, NullsSortFirst) {
  auto a = MakeValue("Integer");
  auto b = MakeValue("Integer");
  EXPECT_EQ(a->Compare(*b), 0);
  b->SetAsInteger(5);
  EXPECT_EQ(a->Compare(*b), -1);
  EXPECT_EQ(b->Compare(*a), 1);
}

TEST(ValueCompare, SameTypes) {
  struct Case {
    const char* type;
    const char* left;
    const char* right;
    int32_t expected;
  };
  const Case cases[] = {
      {"Integer", "-3", "2", -1},        {"SmallInt", "7", "7", 0},          {"BigInt", "9000000000", "-1", 1},
      {"Boolean", "FALSE", "TRUE", -1},  {"Float", "2.5", "2.25", 1},        {"Decimal(4)", "-0.0001", "0", -1},
      {"Date", "2016-02-29", "2016-03-01", -1}, {"Time", "13:00", "12:59", 1}, {"Timestamp", "2016-01-01", "2016-01-01", 0},
      {"YM6", "#-1", "#1", -1},          {"DT248", "#5", "#4", 1},
      {"VarByte(4)", "0102", "01", 1},   {"VarByte(4)", "01FF", "02", -1},   {"Byte(2)", "FF00", "00FF", 1},
      {"BLOB", "", "00", -1},
      {"VarChar(10)", "abc", "abd", -1}, {"VarChar(10)", "abc", "abc   ", 0}, {"Char(5)", "ab", "ab", 0},
      {"VarChar(10)", "b", "B", 1},      {"CLOB", "x", "y", -1},
  };
  for (const Case& c : cases) {
    auto a = MakeValue(c.type);
    auto b = MakeValue(c.type);
    Store(*a, c.left);
    Store(*b, c.right);
    EXPECT_EQ(a->Compare(*b), c.expected) << c.type << " " << c.left << " vs " << c.right;
    EXPECT_EQ(b->Compare(*a), -c.expected) << c.type << " " << c.right << " vs " << c.left;
  }
}

TEST(ValueCompare, CharacterValuesUnderCollations) {
  for (int32_t charset : {CharacterSetAnsi, CharacterSetUnicode}) {
    auto a = MakeValue("VarChar(20)", charset);
    auto b = MakeValue("VarChar(20)", charset);
    a->SetAsString(u"Abc");
    b->SetAsString(u"abc");
    EXPECT_EQ(a->Compare(*b), -1);                                    // binary: 'A' < 'a'
    EXPECT_EQ(a->Compare(*b, 0, true), 0);                            // case-insensitive
    EXPECT_EQ(a->Compare(*b, 0, false, 1 << 20), 0);                  // binary collation with _CI
    b->SetAsString(u"Abd");
    EXPECT_EQ(a->Compare(*b, 2), 0);                                  // partial length
    EXPECT_EQ(a->Compare(*b, 3), -1);
    // A locale collation orders letters linguistically: "b" before "C" although 'C' < 'b' in code units.
    a->SetAsString(u"b");
    b->SetAsString(u"C");
    EXPECT_EQ(a->Compare(*b), 1);
    EXPECT_EQ(a->Compare(*b, 0, false, 1033), -1) << "charset " << charset;
  }
  // Values of the two character sets compare by their texts.
  auto ansi = MakeValue("VarChar(20)", CharacterSetAnsi);
  auto unicode = MakeValue("VarChar(20)", CharacterSetUnicode);
  ansi->SetAsString(u"caf\u00E9");
  unicode->SetAsString(u"caf\u00E9");
  EXPECT_EQ(ansi->Compare(*unicode), 0);
  EXPECT_EQ(unicode->Compare(*ansi), 0);
}

// One-byte text ends at its first NUL for every reader, so an ANSI value stores no more: what it
// shows, compares and writes is the same text, whichever way the text came in.
TEST(Value, AnsiTextEndsAtItsFirstNul) {
  const String withNul(u"ab\0cd", 5);
  for (const char* type : {"VarChar(10)", "Char(6)", "CLOB"}) {
    auto plain = MakeValue(type, CharacterSetAnsi);
    plain->SetAsString(u"ab");
    auto fromText = MakeValue(type, CharacterSetAnsi);
    fromText->SetAsString(withNul);
    EXPECT_EQ(fromText->Compare(*plain), 0) << type;
    EXPECT_EQ(fromText->GetAsString(), plain->GetAsString()) << type;
    auto fromBytes = MakeValue(type, CharacterSetAnsi);
    fromBytes->SetNull(false);
    fromBytes->SetRawAnsiString(std::string_view("ab\0cd", 5));
    EXPECT_EQ(fromBytes->Compare(*plain), 0) << type;
    // A Unicode value keeps the NUL: its text has no terminator.
    auto unicode = MakeValue(type, CharacterSetUnicode);
    unicode->SetAsString(withNul);
    EXPECT_EQ(unicode->GetAsString().size(), std::string(type) == "Char(6)" ? 6u : 5u) << type;
  }
}

// An empty character value compared under a locale collation with text of ignorable characters only.
TEST(ValueCompare, EmptyTextAgainstIgnorableCharactersUnderALocale) {
  for (const char* otherType : {"VarChar(10)", "CLOB"}) {
    for (int32_t charset : {CharacterSetAnsi, CharacterSetUnicode}) {
      auto empty = MakeValue("VarChar(10)", CharacterSetUnicode);
      auto other = MakeValue(otherType, charset);
      empty->SetAsString(u"");
      other->SetAsString(u"\x01");
      const int32_t r = empty->Compare(*other, 0, false, 1033);
      EXPECT_EQ(other->Compare(*empty, 0, false, 1033), -r) << otherType << " " << charset;
      EXPECT_EQ(r, CompareTextCollated(1033, u"", u"\x01")) << otherType << " " << charset;
    }
  }
}

TEST(ValueCompare, MixedTypesConvertTheOtherValue) {
  struct Case {
    const char* leftType;
    const char* left;
    const char* rightType;
    const char* right;
    int32_t expected;
  };
  const Case cases[] = {
      {"Integer", "7", "VarChar(5)", "abc", 0},  // no comparison for that pair
      {"VarChar(5)", "7", "Integer", "7", 0},    // the texts 7 and 7
      {"VarChar(5)", "10", "Integer", "9", -1},  // ... compared as texts
      {"Integer", "7", "BigInt", "8", -1},
      {"SmallInt", "2", "Float", "2.5", -1},
      {"BigInt", "9007199254740993", "Float", "9007199254740992", 1},  // exact against the double
      {"Integer", "3", "Decimal(4)", "2.9999", 1},
      {"BigInt", "922337203685478", "Decimal(4)", "922337203685477.5807", 1},  // x 10000 would overflow
      {"Decimal(4)", "922337203685477.5807", "BigInt", "922337203685478", -1},
      {"Decimal(2)", "1.5", "VarChar(5)", "1.49", 1},
      {"Float", "1.5", "Integer", "2", -1},
      {"Boolean", "TRUE", "Integer", "0", 1},
      {"Date", "2016-02-29", "Timestamp", "2016-02-29 10:00", 0},  // the timestamp read AsDate
      {"Timestamp", "2016-02-29 10:00", "Date", "2016-02-29", 1},
      {"Time", "10:00", "VarChar(10)", "09:00", 1},
      {"YM2", "#24", "YM6", "#26", -1},  // one type code: the raw months
      {"VarByte(4)", "01", "Integer", "1", -1},  // 01 against 01 00 00 00
      {"Integer", "1", "Date", "0001-01-01", 0},
  };
  for (const Case& c : cases) {
    auto a = MakeValue(c.leftType);
    auto b = MakeValue(c.rightType);
    Store(*a, c.left);
    Store(*b, c.right);
    EXPECT_EQ(a->Compare(*b), c.expected) << c.leftType << " " << c.left << " vs " << c.rightType << " " << c.right;
  }
  // A conversion that fails raises inside the comparison.
  auto date = MakeValue("Date");
  auto text = MakeValue("VarChar(5)");
  date->SetAsDate(1);
  text->SetAsString(u"x");
  EXPECT_EQ(Outcome([&] { return std::to_string(date->Compare(*text)); }), "C");
}

TEST(Value, MemorySizeCountsScratchAndContent) {
  auto v = MakeValue("VarChar(10)");
  const int32_t before = v->GetMemorySize();
  EXPECT_GE(before, static_cast<int32_t>(sizeof(TZDBContainedValue)) + 28);  // 10 characters, count, reserve
  v->SetAsString(std::u16string(300, u'x'));
  EXPECT_GE(v->GetMemorySize(), static_cast<int32_t>(sizeof(TZDBContainedValue)) + 604);
}

}  // namespace
}  // namespace zdb
