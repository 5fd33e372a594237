// Parameter values and lists: full and output stream forms, look-up by name, errors that name the
// parameter, ownership of referenced lists, and the scanner filling a list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_scan.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;
using B = std::vector<uint8_t>;

// Copies the whole content from the start whatever the position is, so a stream can be compared
// even after it has been read.
B Bytes(const TZDBMemoryStream& s) { return B(s.GetMemory(), s.GetMemory() + s.GetSize()); }

// Appends a parameter that the list owns and returns it for further settings. The type must be set
// before the text, because SetAsString converts the text to the declared type. Empty text sets no
// value, so the parameter stays NULL.
TZDBParamValue& AddParam(TZDBParamValues& list, const std::string& name, int32_t direction, const std::string& type,
                         const std::string& text = "") {
  TZDBParamValue& p = list.CreateNew();
  p.SetName(U(name));
  p.SetParamType(direction);
  TypeValue(p, type);
  if (!text.empty()) p.SetAsString(U(text));
  return p;
}

// Runs f and returns the error text without the engine prefix, or "(no error)" if nothing was
// thrown. code is written only when an EZDBException arrives, so callers start it at 0. Any other
// exception passes through and fails the test.
std::string MessageOf(const std::function<void()>& f, int32_t* code = nullptr) {
  try {
    f();
  } catch (const EZDBException& e) {
    if (code != nullptr) *code = e.GetErrorCode();
    return A(e.GetErrorMsg());
  }
  return "(no error)";
}

// ---- full form ---------------------------------------------------------------------------------------

TEST(ParamValue, FullFormOfAnIntegerInputParameter) {
  TZDBParamValues list(CharacterSetUnicode);
  AddParam(list, "A", ParamTypeInput, "Integer", "5");
  TZDBMemoryStream unicode(CharacterSetUnicode);
  list.GetItem(0)->Save(unicode);
  // The 35 bytes are, in order: direction 1, name length 1, the letter A in two bytes, five 4-byte
  // integers (data type 6, sub type, length and two more, all 0), the NULL flag 0 and the value 5.
  // Integers are little-endian.
  EXPECT_EQ(Bytes(unicode), B({0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x41, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0x00, 0x05, 0, 0, 0}));

  // An ANSI stream writes the name in the code page, one byte a character.
  TZDBParamValues ansiList(CharacterSetAnsi);
  AddParam(ansiList, "A", ParamTypeInput, "Integer", "5");
  TZDBMemoryStream ansi(CharacterSetAnsi);
  ansiList.GetItem(0)->Save(ansi);
  // Only the name differs from the Unicode form: A takes one byte, which makes 34 in all.
  EXPECT_EQ(Bytes(ansi), B({0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x41, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0x00, 0x05, 0, 0, 0}));

  // Without type information only the value's form.
  TZDBMemoryStream valueOnly(CharacterSetUnicode);
  list.GetParam(0)->Save(valueOnly, false);
  // One byte of NULL flag and the four bytes of the value remain; name, direction and type are
  // gone.
  EXPECT_EQ(Bytes(valueOnly), B({0x00, 0x05, 0, 0, 0}));
}

TEST(ParamValue, FullFormCarriesTheDeclaredTypeOfEveryKind) {
  constexpr int32_t kCollation = 1033 | (1 << 20);
  TZDBParamValues list(CharacterSetUnicode);
  AddParam(list, "Name", ParamTypeInput, "VarChar(30)", "M\u00FCller").SetCollation(kCollation);
  // Char(4) has a fixed length, so "ab" is padded with two blanks, as checked below.
  AddParam(list, "Code", ParamTypeInputOutput, "Char(4)", "ab");
  AddParam(list, "Price", ParamTypeOutput, "Decimal(2)", "12.34");
  AddParam(list, "Total", ParamTypeResult, "BigInt");  // NULL
  // Binary content has no text argument here, so it is set on the returned parameter after its
  // type is known.
  AddParam(list, "Data", ParamTypeInput, "VarByte(8)").SetAsBytes(TZDBBytes{1, 2, 3});
  AddParam(list, "Memo", ParamTypeUnknown, "CLOB", "long text");
  AddParam(list, "When", ParamTypeInput, "Timestamp", "2024-02-29 13:45:00.250");

  TZDBMemoryStream stream(CharacterSetUnicode);
  list.Save(stream);
  // Saving leaves the position at the end, so the stream has to be rewound before Load.
  stream.SetPosition(0);
  TZDBParamValues copy(CharacterSetUnicode);
  copy.Load(stream);
  // Nothing left over shows that Load read exactly the bytes that Save wrote.
  EXPECT_EQ(stream.GetAvailable(), 0);
  ASSERT_EQ(copy.GetCount(), list.GetCount());
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TZDBParamValue& a = *list.GetParam(i);
    const TZDBParamValue& b = *copy.GetParam(i);
    SCOPED_TRACE(A(a.GetName()));
    EXPECT_EQ(b.GetName(), a.GetName());
    EXPECT_EQ(b.GetParamType(), a.GetParamType());
    EXPECT_EQ(b.GetDataType(), a.GetDataType());
    EXPECT_EQ(b.GetSubType(), a.GetSubType());
    EXPECT_EQ(b.GetDefinedLength(), a.GetDefinedLength());
    EXPECT_EQ(b.GetScale(), a.GetScale());
    EXPECT_EQ(b.GetCollation(), a.GetCollation());
    EXPECT_EQ(b.GetNull(), a.GetNull());
    EXPECT_EQ(b.GetAsString(), a.GetAsString());
  }
  EXPECT_EQ(copy.GetParam(0)->GetCollation(), kCollation);
  EXPECT_EQ(copy.GetParam(1)->GetAsString(), u"ab  ");
  EXPECT_TRUE(copy.GetParam(3)->GetNull());

  TZDBMemoryStream again(CharacterSetUnicode);
  copy.Save(again);
  // Equal bytes also cover whatever the field comparisons above do not look at.
  EXPECT_EQ(Bytes(again), Bytes(stream));
}

TEST(ParamValue, LoadingAppliesTheDeclaredLengthBeforeTheValue) {
  // A VarChar(3) parameter "P" whose value form holds the four letters abcd.
  TZDBMemoryStream stream(CharacterSetUnicode);
  // The form is written by hand because a VarChar(3) parameter would refuse "abcd" in SetAsString,
  // so Save could not produce it.
  stream.WriteInteger(ParamTypeInput);
  stream.WriteString(u"P");
  for (int32_t field : {DataTypeCharacter, SubTypeVarying, 3, 0, 0}) stream.WriteInteger(field);
  stream.WriteBoolean(false);
  stream.WriteString(u"abcd");
  stream.SetPosition(0);

  TZDBParamValue param(CharacterSetUnicode);
  int32_t code = 0;
  const std::string message = MessageOf([&] { param.Load(stream); }, &code);
  EXPECT_EQ(code, ZDB_ERROR_VALUE);
  // The error can name P because the name is read before the value.
  EXPECT_EQ(message.rfind("An error occurred with the parameter P (", 0), 0u) << message;
  EXPECT_NE(message.find("would result in truncation"), std::string::npos) << message;
  // The type information read before the failure stays in the parameter.
  EXPECT_EQ(param.GetDefinedLength(), 3);

  // The same within the declared length loads.
  TZDBParamValue shorter(CharacterSetUnicode);
  shorter.SetName(u"P");
  TypeValue(shorter, "VarChar(3)");
  shorter.SetAsString(u"abc");
  TZDBMemoryStream saved(CharacterSetUnicode);
  shorter.Save(saved);
  saved.SetPosition(0);
  // The same object that just failed is loaded again, so a refused load must leave it usable.
  param.Load(saved);
  EXPECT_EQ(param.GetAsString(), u"abc");
}

// A parameter that refuses its content in the middle of a list leaves every parameter in place.
// The declared length sizes a parameter's storage: a length that no column could declare (or, for a
// large object, more than the stream holds) is refused with the value error before anything is
// allocated, and no other exception leaves the loader.
TEST(ParamValue, DeclaredLengthsOutsideTheTypesLimitsAreRefused) {
  // 0xAAAAAAA8 becomes negative as a 32-bit integer, while 0x2AAAAAA8 stays positive and is far
  // too large, so both sides of the range are covered. MaxDeclaredLength itself is accepted and
  // one more is refused.
  const struct {
    int32_t type, subType, length;
    bool ok;
  } cases[] = {
      {DataTypeCharacter, SubTypeVarying, static_cast<int32_t>(0xAAAAAAA8u), false},
      {DataTypeCharacter, SubTypeVarying, 0x2AAAAAA8, false},
      {DataTypeCharacter, SubTypeFixed, -1, false},
      {DataTypeCharacter, SubTypeVarying, MaxDeclaredLength + 1, false},
      {DataTypeCharacter, SubTypeVarying, MaxDeclaredLength, true},
      {DataTypeByte, SubTypeFixed, MaxDeclaredLength + 1, false},
      {DataTypeByte, SubTypeVarying, 16, true},
      {DataTypeLargeObject, SubTypeClob, 1 << 30, true},  // kept, but sizes nothing: the content does
      {DataTypeLargeObject, 0, -5, false},
      {DataTypeLargeObject, 0, 1, true},
      {DataTypeInteger, 0, -7, true},  // no length: ignored
  };
  for (const auto& c : cases) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    stream.WriteInteger(ParamTypeInput);
    stream.WriteString(u"P");
    for (int32_t field : {c.type, c.subType, c.length, 0, 0}) stream.WriteInteger(field);
    // With the NULL flag set no content follows, so any storage reserved could only come from the
    // declared length.
    stream.WriteBoolean(true);  // NULL
    stream.SetPosition(0);
    TZDBParamValue param(CharacterSetUnicode);
    int32_t code = 0;
    const std::string message = MessageOf([&] { param.Load(stream); }, &code);
    // Applies to accepted and refused lengths alike: even the CLOB declared with 1 << 30 must stay
    // under 64 KB.
    EXPECT_LT(param.GetMemorySize(), 1 << 16) << c.type << " " << c.length;
    if (c.ok) {
      EXPECT_EQ(message, "(no error)") << c.type << " " << c.length;
      EXPECT_TRUE(param.GetNull());
      // For a large object the declared length is kept as read, although it reserves nothing.
      if (c.type == DataTypeLargeObject) {
        EXPECT_EQ(param.GetDefinedLength(), c.length);
      }
    } else {
      EXPECT_EQ(code, ZDB_ERROR_VALUE) << c.type << " " << c.length;
      EXPECT_NE(message.find("parameter P"), std::string::npos) << message;
    }
  }
  // The 29-byte form a list of such parameters repeats: refused at the first.
  TZDBMemoryStream stream(CharacterSetUnicode);
  // The count comes first. Each form that follows takes 4 bytes for the direction, 4 for an empty
  // name, 20 for the type and 1 for the flag, which gives 29.
  stream.WriteInteger(3);
  for (int k = 0; k < 3; ++k) {
    stream.WriteInteger(ParamTypeInput);
    stream.WriteString(u"");
    for (int32_t field : {DataTypeCharacter, SubTypeVarying, static_cast<int32_t>(0xAAAAAAA8u), 0, 0})
      stream.WriteInteger(field);
    stream.WriteBoolean(true);
  }
  stream.SetPosition(0);
  TZDBParamValues list(CharacterSetUnicode);
  int32_t code = 0;
  // The text is ignored since the name is empty; only the code matters.
  MessageOf([&] { list.Load(stream); }, &code);
  EXPECT_EQ(code, ZDB_ERROR_VALUE);
}

TEST(ParamValues, AFailedLoadLeavesACompleteList) {
  TZDBParamValues source(CharacterSetUnicode);
  AddParam(source, "A", ParamTypeInput, "Integer", "1");
  AddParam(source, "B", ParamTypeInput, "VarChar(4)", "abcd");
  AddParam(source, "C", ParamTypeInput, "Integer", "3");
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream);
  // B's declared length becomes 3: its offset is the count, A's full form, B's direction and name.
  const int32_t lengthAt = 4 + (6 * 4 + 4 + 2 + 1 + 4) + 4 + 4 + 2 + 4 + 4;
  // The offset adds up to 4 + 35 + 10 + 8 = 57. Reading the 4 back proves that it points at B's
  // length before the stream is changed, and since reading moves the position, it is set again
  // before the write.
  stream.SetPosition(lengthAt);
  ASSERT_EQ(stream.ReadInteger(), 4);
  stream.SetPosition(lengthAt);
  stream.WriteInteger(3);
  stream.SetPosition(0);

  TZDBParamValues list(CharacterSetUnicode);
  int32_t code = 0;
  EXPECT_NE(MessageOf([&] { list.Load(stream); }, &code).find("parameter B"), std::string::npos);
  EXPECT_EQ(code, ZDB_ERROR_VALUE);
  // All three parameters exist although loading stopped at B: A keeps its loaded value and C is in
  // place without its content. A null entry in the middle would break every later walk over the
  // list.
  ASSERT_EQ(list.GetCount(), 3);
  for (TZDBValue* v : list.GetItems()) ASSERT_NE(v, nullptr);
  EXPECT_EQ(list.FindByName(u"A").GetAsInteger(), 1);
  TZDBMemoryStream again(CharacterSetUnicode);
  list.Save(again);  // usable, nothing dangling
  EXPECT_GT(again.GetSize(), 4);
}

TEST(ParamValue, LoadWithoutTypeInformationKeepsTheParametersType) {
  TZDBParamValue source(CharacterSetUnicode);
  TypeValue(source, "Integer");
  source.SetAsInteger(41);
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream, false);
  stream.SetPosition(0);

  TZDBParamValue target(CharacterSetUnicode);
  target.SetName(u"N");
  TypeValue(target, "BigInt");
  // false means that the stream holds only flag and value, so the target keeps its own name and
  // type.
  target.Load(stream, false);
  EXPECT_EQ(target.GetDataType(), DataTypeBigInt);
  EXPECT_EQ(target.GetName(), u"N");
  // The Integer's four bytes read as a BigInt: the form carries no type, so both sides must agree.
  EXPECT_EQ(target.GetAsLargeInt(), 0);
}

// ---- errors ------------------------------------------------------------------------------------------

TEST(ParamValue, ValueErrorsNameTheParameter) {
  struct ErrorCase {
    std::string type;
    std::string before;
    std::string offered;
    std::string message;
  };
  // Each row starts from a text that fits and then offers one that fails differently: not a
  // number, too large for SmallInt (at most 32767), or longer than the declared three characters.
  const ErrorCase cases[] = {
      {"Integer", "7", "abc", "An error occurred with the parameter Qty (A conversion error occurred with the value abc)"},
      {"SmallInt", "7", "100000",
       "An error occurred with the parameter Qty (The value 100000 is out of the range of permissible values for "
       "the SmallInt type)"},
      {"VarChar(3)", "xy", "abcd", "An error occurred with the parameter Qty (The value abcd would result in truncation)"},
  };
  for (const ErrorCase& c : cases) {
    TZDBParamValue p(CharacterSetUnicode);
    p.SetName(u"Qty");
    TypeValue(p, c.type);
    p.SetAsString(U(c.before));
    int32_t code = 0;
    EXPECT_EQ(MessageOf([&] { p.SetAsString(U(c.offered)); }, &code), c.message) << c.type;
    EXPECT_EQ(code, ZDB_ERROR_VALUE);
    EXPECT_EQ(A(p.GetAsString()), c.before) << c.type;  // the previous content stays
  }

  TZDBParamValue p(CharacterSetUnicode);
  p.SetName(u"Qty");
  const String text = u"zz";
  // With false as the second argument the offending text stays out of the message, so "zz" does
  // not appear.
  EXPECT_EQ(MessageOf([&] { p.RaiseTruncationError(text, false); }),
            "An error occurred with the parameter Qty (The value would result in truncation)");
  EXPECT_EQ(MessageOf([&] { p.RaiseConversionError(text, false); }),
            "An error occurred with the parameter Qty (A conversion error occurred with the value)");
}

// ---- the list ----------------------------------------------------------------------------------------

TEST(ParamValues, FindByNameIgnoresCaseAndTrailingBlanks) {
  // CustID and custid differ only in case, so they count as the same name to the look-up. The one
  // added first wins, which the comparison of addresses checks.
  TZDBParamValues list(CharacterSetUnicode);
  AddParam(list, "OrderNo", ParamTypeInput, "Integer");
  TZDBParamValue& first = AddParam(list, "CustID", ParamTypeInput, "Integer");
  AddParam(list, "custid", ParamTypeOutput, "Integer");

  for (const char16_t* name : {u"CUSTID", u"CustID", u"custid  "}) {
    EXPECT_EQ(&list.FindByName(name), &first) << A(name);
  }
  int32_t code = 0;
  EXPECT_EQ(MessageOf([&] { list.FindByName(u"X"); }, &code), "The parameter X does not exist");
  EXPECT_EQ(code, ZDB_ERROR_DOES_NOT_EXIST);
  try {
    // The start of a name is not enough for a match. The try block is used here because MessageOf
    // drops the prefix that what() includes.
    list.FindByName(u"Cust");
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_STREQ(e.what(), "ZenvolyDB Error #401 The parameter Cust does not exist");
  }
  TZDBParamValues empty(CharacterSetUnicode);
  EXPECT_THROW(empty.FindByName(u""), EZDBException);
}

TEST(ParamValues, OutputFormCarriesOnlyOutputParameters) {
  TZDBParamValues none(CharacterSetUnicode);
  AddParam(none, "A", ParamTypeInput, "Integer", "1");
  AddParam(none, "B", ParamTypeUnknown, "Integer", "2");
  TZDBMemoryStream empty(CharacterSetUnicode);
  // Input and unknown directions both count as not being outputs. Without any output nothing is
  // written, not even a count.
  none.SaveOutputParams(empty);
  EXPECT_EQ(empty.GetSize(), 0);

  TZDBParamValues mixed(CharacterSetUnicode);
  AddParam(mixed, "In", ParamTypeInput, "Integer", "1");
  AddParam(mixed, "Out", ParamTypeOutput, "Integer", "9");
  TZDBMemoryStream stream(CharacterSetUnicode);
  mixed.SaveOutputParams(stream);
  // Only Out's flag and value are there, with no count, name or type. The reader must therefore
  // already hold a list with the same types and directions in the same order.
  EXPECT_EQ(Bytes(stream), B({0x00, 0x09, 0, 0, 0}));
}

// A request and its reply: the server rebuilds the list from the full form, sets the outputs and sends
// them back; the client's list takes them in place.
TEST(ParamValues, OutputParametersTravelBackToTheSender) {
  TZDBParamValues client(CharacterSetUnicode);
  // Name, Count and Result go back, being output, input-output and result; Id and Comment are
  // inputs and stay.
  AddParam(client, "Id", ParamTypeInput, "Integer", "10");
  AddParam(client, "Name", ParamTypeOutput, "VarChar(20)");
  AddParam(client, "Count", ParamTypeInputOutput, "Integer", "1");
  AddParam(client, "Comment", ParamTypeInput, "VarChar(20)", "keep");
  AddParam(client, "Result", ParamTypeResult, "Boolean");

  TZDBMemoryStream request(CharacterSetUnicode);
  client.Save(request);
  request.SetPosition(0);
  TZDBParamValues server(CharacterSetUnicode);
  // The server needs no prior knowledge of the list, since the full form brings names, types and
  // directions.
  server.Load(request);
  server.FindByName(u"name").SetAsString(u"Smith");
  server.FindByName(u"count").SetAsInteger(2);
  server.FindByName(u"result").SetAsBoolean(true);
  server.FindByName(u"comment").SetAsString(u"changed");  // an input: not sent back

  TZDBMemoryStream reply(CharacterSetUnicode);
  server.SaveOutputParams(reply);
  reply.SetPosition(0);
  // The reply has no names, so values are taken in list order by the client's own output
  // parameters.
  client.LoadOutputParams(reply);
  // All bytes are used, so both sides agreed on which parameters travel.
  EXPECT_EQ(reply.GetAvailable(), 0);
  EXPECT_EQ(client.FindByName(u"Name").GetAsString(), u"Smith");
  EXPECT_EQ(client.FindByName(u"Count").GetAsInteger(), 2);
  EXPECT_TRUE(client.FindByName(u"Result").GetAsBoolean());
  EXPECT_EQ(client.FindByName(u"Comment").GetAsString(), u"keep");
  EXPECT_EQ(client.FindByName(u"Id").GetAsInteger(), 10);
}

TEST(ParamValues, RemoveAllFreesOnlyOwnedParameters) {
  TZDBParamValues owner(CharacterSetUnicode);
  AddParam(owner, "A", ParamTypeInput, "Integer", "1");
  AddParam(owner, "B", ParamTypeInput, "Integer", "2");

  TZDBReferencedParamValues references(CharacterSetUnicode);
  EXPECT_FALSE(references.GetOwnsValues());
  // The second list holds the same pointers as the first, so each parameter is reachable through
  // both but freed by owner alone.
  for (TZDBValue* v : owner.GetItems()) references.Add(v);
  references.RemoveAll();
  // On a list that does not own its values RemoveAll leaves the entries in place, so they can
  // still be found.
  EXPECT_EQ(references.GetCount(), 2);
  EXPECT_EQ(references.FindByName(u"b").GetAsInteger(), 2);
  // A list that does not own its values refuses to create one, and the failed call must not leave
  // an extra entry.
  EXPECT_THROW(references.CreateNew(), EZDBRuntimeError);
  EXPECT_EQ(references.GetCount(), 2);

  references.DeleteAll();  // before the owner frees what they point at
  owner.RemoveAll();
  EXPECT_EQ(owner.GetCount(), 0);
  TZDBParamValue& again = owner.CreateNew();
  // An emptied list can be filled again, and new parameters still take its character set and have
  // the defined length switched on.
  EXPECT_EQ(owner.GetCount(), 1);
  EXPECT_EQ(again.GetCharacterSet(), CharacterSetUnicode);
  EXPECT_TRUE(again.GetUseDefinedLength());
}

TEST(ParamValues, LoadBelievesNoCountTheStreamCannotHold) {
  // A count of a million followed by one parameter's worth of bytes: no more than the stream can
  // hold is created.
  TZDBParamValues one(CharacterSetUnicode);
  AddParam(one, "A", ParamTypeInput, "Integer", "5");
  TZDBMemoryStream full(CharacterSetUnicode);
  one.Save(full);
  TZDBMemoryStream hostile(CharacterSetUnicode);
  hostile.WriteInteger(1000000);
  // The first 4 bytes of the saved list are its true count, 1. Skipping them puts one 35-byte
  // parameter behind the false count.
  hostile.Write(full.GetMemory() + 4, static_cast<int32_t>(full.GetSize()) - 4);
  hostile.SetPosition(0);
  TZDBParamValues list(CharacterSetUnicode);
  list.Load(hostile);
  // Load ends without an error and keeps the one parameter that the bytes could supply.
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.FindByName(u"a").GetAsInteger(), 5);
}

// The scanner's host-collection form fills a parameter list with the named parameters of a text.
TEST(ParamValues, ScannerReportsNamedParametersIntoAList) {
  TZDBParamValues params(CharacterSetUnicode);
  // Passed by reference as the place to start; positions in the text count from 1.
  int32_t position = 1;
  const String text = ScanSQLText(
      u"SELECT * FROM t WHERE a = :CustID AND b = ':x' AND c = :\"my p\"", position, &params,
      [](const String& name, int32_t direction, TZDBParamValues* list) {
        // The scanner only reports name and direction and hands the list through; creating the
        // parameter is left to this callback.
        TZDBParamValue& p = list->CreateNew();
        p.SetName(name);
        p.SetParamType(direction);
      },
      false, u';', false, false);
  // Each named parameter becomes a question mark, while :x inside the string literal is left as it
  // is.
  EXPECT_EQ(text, u"SELECT * FROM t WHERE a = ? AND b = ':x' AND c = ?");
  ASSERT_EQ(params.GetCount(), 2);
  EXPECT_EQ(params.FindByName(u"CUSTID").GetParamType(), ParamTypeInput);
  // A quoted name may contain a blank, and its quotes are not part of the stored name.
  EXPECT_EQ(params.GetParam(1)->GetName(), u"my p");
}

}  // namespace
}  // namespace zdb
