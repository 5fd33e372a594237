// Component errors and the bridges between parameter collections and engine parameter values.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/components/zdbcomponent_errors.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {
namespace {

// Turns engine strings into std::string, so that a failed comparison prints readable text. The
// tests cover the translation of exceptions into component errors, the number tables between field
// types and engine types, the copying of parameters between TParams and TZDBParamValues in both
// directions, and the wrapper around a running server procedure. The copying tests fill one or
// both lists by hand, run a conversion and read the receiving side. Entries are paired by
// position, so the order in which a test creates them decides which belong together. The tests
// share no state.
std::string Utf8(const String& Text) { return ToUtf8(Text); }

TEST(ComponentError, FromEngineAndOtherFailures) {
  EZDBException login(ZDB_ERROR_LOGIN_FAILED, u"Login failed (bad password)");
  EZDBError fromEngine(login);
  EXPECT_EQ(fromEngine.GetErrorCode(), 501);
  EXPECT_EQ(Utf8(fromEngine.GetErrorMsg()), "Login failed (bad password)");
  // The message keeps the engine's prefix, ErrorMsg does not.
  EXPECT_EQ(fromEngine.GetMessage(), login.GetMessage());
  // The two getters must differ here, whereas the plain std::exception further down gives the same
  // text from both because it has no engine prefix.
  EXPECT_NE(fromEngine.GetMessage(), fromEngine.GetErrorMsg());

  // The last two arguments are the line and the column. They are different numbers, so getters
  // that were swapped would fail.
  EZDBException compile(ZDB_ERROR_COMPILE, u"An error was found", 3, 14);
  EZDBError withPosition(compile);
  EXPECT_EQ(withPosition.GetErrorLine(), 3);
  EXPECT_EQ(withPosition.GetErrorColumn(), 14);

  std::runtime_error other("disk on fire");
  // An exception from outside the engine has no engine code, so it gets the fixed code 9999, takes
  // its text from what() and reports position 0, 0.
  EZDBError fromOther(other);
  EXPECT_EQ(fromOther.GetErrorCode(), 9999);
  EXPECT_EQ(Utf8(fromOther.GetErrorMsg()), "disk on fire");
  EXPECT_EQ(Utf8(fromOther.GetMessage()), "disk on fire");
  EXPECT_EQ(fromOther.GetErrorLine(), 0);
  EXPECT_EQ(fromOther.GetErrorColumn(), 0);

  // A component error made again from a component error keeps its code.
  EZDBError again(fromEngine);
  // A code of 9999 here would mean that the component error had been treated like a foreign
  // exception.
  EXPECT_EQ(again.GetErrorCode(), 501);
  EXPECT_EQ(again.GetMessage(), fromEngine.GetMessage());
}

TEST(ComponentError, RaiseComponentErrorTranslates) {
  // Runs the thrower and names the class that comes out of the translation. RaiseComponentError
  // takes no argument and works on the exception being handled, so it has to be called inside the
  // catch block. The outer handlers are tried from top to bottom, which is why the general
  // EDatabaseError stands last. The answer "none" would mean that nothing was raised again.
  auto raised = [](auto thrower) -> std::string {
    try {
      try {
        thrower();
      } catch (...) {
        RaiseComponentError();
      }
    } catch (const EAbort&) {
      return "abort";
    } catch (const EZDBError& e) {
      return "component " + std::to_string(e.GetErrorCode());
    } catch (const EDatabaseError&) {
      return "database";
    }
    return "none";
  };
  // An engine abort becomes EAbort and carries no error code, so code that treats aborts as silent
  // can tell it from a failure.
  EXPECT_EQ(raised([] { throw EZDBAbortException(u"stop"); }), "abort");
  EXPECT_EQ(raised([] { throw EZDBException(400, u"exists"); }), "component 400");
  EXPECT_EQ(raised([] { throw std::runtime_error("x"); }), "component 9999");
  // An EDatabaseError passes through as it is. Unlike the runtime_error above, it is not wrapped
  // under code 9999.
  EXPECT_EQ(raised([] { throw EDatabaseError(u"Session name is missing"); }), "database");
}

TEST(FieldTypeMapping, FieldTypeToEngine) {
  struct Case {
    TFieldType field;
    int32_t dataType, subType;
  };
  // Expected numbers are written out rather than taken from the engine's constants, so a changed
  // constant fails here. Several field types share one engine type: ftInteger, ftWord and
  // ftAutoInc all give 6, so the way back cannot restore the original. Subtype 130 marks fixed
  // length for both text (1) and bytes (2). ftTimeStamp and ftFMTBcd give 0, 0 just as ftUnknown
  // does.
  const Case cases[] = {
      {ftString, 1, 0},      {ftWideString, 1, 0}, {ftFixedChar, 1, 130}, {ftFixedWideChar, 1, 130},
      {ftGuid, 1, 140},      {ftSmallint, 5, 0},   {ftInteger, 6, 0},     {ftWord, 6, 0},
      {ftAutoInc, 6, 0},     {ftBoolean, 4, 0},    {ftFloat, 8, 0},       {ftCurrency, 8, 0},
      {ftBCD, 9, 0},         {ftDate, 10, 0},      {ftTime, 11, 0},       {ftDateTime, 12, 0},
      {ftBytes, 2, 130},     {ftVarBytes, 2, 0},   {ftBlob, 3, 0},        {ftGraphic, 3, 0},
      {ftTypedBinary, 3, 0}, {ftMemo, 3, 150},     {ftWideMemo, 3, 150},  {ftLargeint, 7, 0},
      {ftTimeStamp, 0, 0},   {ftFMTBcd, 0, 0},     {ftUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    // Neither -1 is an expected result, so an output that the call leaves unwritten fails even in
    // the rows that expect 0, 0.
    int32_t dataType = -1, subType = -1;
    FieldTypeToEngineType(c.field, dataType, subType);
    EXPECT_EQ(dataType, c.dataType) << Utf8(FieldTypeName(c.field));
    EXPECT_EQ(subType, c.subType) << Utf8(FieldTypeName(c.field));
  }
}

TEST(FieldTypeMapping, EngineToFieldTypePerCharacterSet) {
  struct Case {
    int32_t dataType;
    TFieldType ansi, unicode;
  };
  // The character set changes the answer only for type 1, the character type. Types 13 and 14 come
  // back as plain integers although no field type in the table above leads to them. Both 0 and the
  // out-of-range 15 give ftUnknown instead of an error.
  const Case cases[] = {
      {1, ftString, ftWideString}, {2, ftVarBytes, ftVarBytes}, {3, ftBlob, ftBlob},
      {4, ftBoolean, ftBoolean},   {5, ftSmallint, ftSmallint}, {6, ftInteger, ftInteger},
      {7, ftLargeint, ftLargeint}, {8, ftFloat, ftFloat},       {9, ftBCD, ftBCD},
      {10, ftDate, ftDate},        {11, ftTime, ftTime},        {12, ftDateTime, ftDateTime},
      {13, ftInteger, ftInteger},  {14, ftLargeint, ftLargeint}, {0, ftUnknown, ftUnknown},
      {15, ftUnknown, ftUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineTypeToFieldType(c.dataType, csAnsi), c.ansi) << c.dataType;
    EXPECT_EQ(EngineTypeToFieldType(c.dataType, csUnicode), c.unicode) << c.dataType;
  }
  // These pairs are one to one, so each is checked in both directions, unlike the field types.
  const std::pair<TParamType, int32_t> kinds[] = {
      {ptUnknown, 0}, {ptInput, 1}, {ptOutput, 2}, {ptInputOutput, 3}, {ptResult, 4}};
  for (auto [kind, engine] : kinds) {
    EXPECT_EQ(ParamTypeToEngineParamType(kind), engine);
    EXPECT_EQ(EngineParamTypeToParamType(engine), kind);
  }
}

// An engine parameter list with one typed value per entry.
struct EngineParam {
  const char16_t* name;
  // These are raw engine numbers: paramType runs from 0 to 4 as in the table of kinds above, and a
  // dataType of 0 makes an untyped value.
  int32_t paramType, dataType, subType;
};
// Appends to the list without clearing it and sets no values, so an entry stays NULL until the
// test assigns something.
void Fill(TZDBParamValues& Values, std::initializer_list<EngineParam> Params) {
  for (const EngineParam& p : Params) {
    TZDBParamValue& v = Values.CreateNew();
    v.SetName(p.name);
    v.SetParamType(p.paramType);
    v.SetDataType(p.dataType);
    v.SetSubType(p.subType);
  }
}

TEST(ParamConversion, ParamsToEngineValuesReplacesEveryValue) {
  TZDBParamValues values(csUnicode);
  // This entry is there to be thrown away. If the conversion appended instead of replacing, the
  // count below would be 5.
  Fill(values, {{u"Old", 1, 6, 0}});
  TParams params;
  TParam& name = params.CreateParam(ftString, u"Name", ptInput);
  name.SetSize(20);
  name.SetValue(TZDBVariant::FromUnicodeString(u"a rather long text"));
  // Currency keeps four decimals, so raw 12345 is 1.2345. Any scale below 4 would lose digits,
  // which is why the value is expected to have scale 4.
  params.CreateParam(ftBCD, u"Amount", ptInputOutput).SetValue(TZDBVariant::FromCurrency(Currency::FromRaw(12345)));
  params.CreateParam(ftInteger, u"Result", ptResult).SetValue(TZDBVariant::Null());
  params.CreateParam(ftTimeStamp, u"Stamp", ptUnknown);

  ParamsToEngineValues(params, values);
  // An ASSERT rather than an EXPECT, because the pointers returned for positions 0 to 3 are
  // dereferenced right after it.
  ASSERT_EQ(values.GetCount(), 4);
  TZDBParamValue& v0 = *values.GetParam(0);
  EXPECT_EQ(Utf8(v0.GetName()), "Name");
  EXPECT_EQ(v0.GetParamType(), 1);
  EXPECT_EQ(v0.GetDataType(), DataTypeCharacter);
  // Length 0: no limit, so the whole text is kept whatever the parameter's size.
  EXPECT_EQ(v0.GetDeclaredLength(), 0);
  EXPECT_EQ(Utf8(v0.GetAsString()), "a rather long text");
  TZDBParamValue& v1 = *values.GetParam(1);
  EXPECT_EQ(v1.GetDataType(), DataTypeDecimal);
  EXPECT_EQ(v1.GetScale(), 4);
  EXPECT_EQ(v1.GetParamType(), 3);
  EXPECT_EQ(v1.GetAsCurrency(), Currency::FromRaw(12345));
  TZDBParamValue& v2 = *values.GetParam(2);
  EXPECT_EQ(v2.GetParamType(), 4);
  // The Null given to the parameter has to arrive as an engine NULL and not as a zero.
  EXPECT_TRUE(v2.GetNull());
  // A field type the engine has no type for gives a value without a data type.
  TZDBParamValue& v3 = *values.GetParam(3);
  EXPECT_EQ(v3.GetDataType(), DataTypeNone);
  EXPECT_EQ(v3.GetParamType(), 0);
}

TEST(ParamConversion, InputParamsToEngineTypesOnlyUntypedValues) {
  TZDBParamValues values(csUnicode);
  // Four values for three parameters: the first has no type, the next two have types that matter
  // below, and the last has no partner.
  Fill(values, {{u"", 1, 0, 0}, {u"", 3, 6, 0}, {u"", 2, 9, 0}, {u"", 1, 6, 0}});
  // Gives the value without a partner some content, so that the NULL found at the end can only
  // come from the call.
  values.GetParam(3)->SetAsInteger(99);
  TParams params;
  TParam& text = params.CreateParam(ftString, u"Text", ptInput);
  text.SetSize(20);
  text.SetValue(TZDBVariant::FromUnicodeString(u"abc"));
  // A string parameter holding an integer, aimed at a value typed as integer (6). An input-output
  // parameter counts as an input here and its value is sent.
  params.CreateParam(ftString, u"Count", ptInputOutput).SetValue(TZDBVariant::FromInteger(7));
  TParam& out = params.CreateParam(ftBCD, u"Total", ptOutput);
  out.SetSize(2);
  // The output parameter holds a value on purpose. It must not reach the engine, although the
  // parameter's name does.
  out.SetValue(TZDBVariant::FromCurrency(Currency::FromInt(5)));

  InputParamsToEngine(params, values);
  TZDBParamValue& v0 = *values.GetParam(0);
  EXPECT_EQ(Utf8(v0.GetName()), "Text");
  EXPECT_EQ(v0.GetDataType(), DataTypeCharacter);
  // An untyped value takes the parameter's size as its length limit, where ParamsToEngineValues
  // leaves the length at 0.
  EXPECT_EQ(v0.GetDeclaredLength(), 20);
  EXPECT_EQ(Utf8(v0.GetAsString()), "abc");
  // A typed value keeps its own type even when the parameter's differs.
  TZDBParamValue& v1 = *values.GetParam(1);
  EXPECT_EQ(v1.GetDataType(), DataTypeInteger);
  EXPECT_EQ(v1.GetAsInteger(), 7);
  // Output parameters give no value; the decimal value keeps its own scale (it is typed).
  TZDBParamValue& v2 = *values.GetParam(2);
  EXPECT_TRUE(v2.GetNull());
  EXPECT_EQ(Utf8(v2.GetName()), "Total");
  // A value without a parameter is made NULL all the same.
  EXPECT_TRUE(values.GetParam(3)->GetNull());
}

TEST(ParamConversion, InputParamsToEngineScaleOfUntypedDecimal) {
  TZDBParamValues values(csUnicode);
  Fill(values, {{u"", 1, 0, 0}});
  TParams params;
  TParam& amount = params.CreateParam(ftBCD, u"Amount", ptInput);
  // For ftBCD the size means the number of decimals, not a length, so 2 has to arrive as the scale
  // of the value.
  amount.SetSize(2);
  InputParamsToEngine(params, values);
  EXPECT_EQ(values.GetParam(0)->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(values.GetParam(0)->GetScale(), 2);
}

TEST(ParamConversion, OutputDirectionsOnly) {
  TZDBParamValues values(csUnicode);
  Fill(values, {{u"A", 1, 6, 0}, {u"B", 2, 6, 0}, {u"C", 3, 6, 0}, {u"D", 4, 6, 0}});
  // The values become 10, 11, 12 and 13, so each number read back tells which position it came
  // from.
  for (int32_t i = 0; i < 4; ++i) values.GetParam(i)->SetAsInteger(10 + i);
  TParams params;
  params.CreateParam(ftInteger, u"A", ptInput).SetValue(TZDBVariant::FromInteger(1));
  params.CreateParam(ftInteger, u"B", ptOutput);
  params.CreateParam(ftInteger, u"C", ptInputOutput);
  params.CreateParam(ftInteger, u"D", ptResult);
  params.CreateParam(ftInteger, u"E", ptOutput);  // beyond the values: left alone

  OutputParamsFromEngine(params, values);
  // An input keeps its own 1 and is not overwritten by the engine's 10.
  EXPECT_EQ(params[0].GetValue(), TZDBVariant::FromInteger(1));
  EXPECT_EQ(params[1].GetValue(), TZDBVariant::FromInteger(11));
  EXPECT_EQ(params[2].GetValue(), TZDBVariant::FromInteger(12));
  EXPECT_EQ(params[3].GetValue(), TZDBVariant::FromInteger(13));
  // Empty is the state of a parameter that was never assigned, which is not the same as Null.
  EXPECT_TRUE(params[4].GetValue().IsEmpty());

  // Now the other direction, with 100 to 103 on the parameter side. E still has no partner, so the
  // call has to cope with more parameters than values.
  for (int32_t i = 0; i < 4; ++i) params[i].SetValue(TZDBVariant::FromInteger(100 + i));
  OutputParamsToEngine(params, values);
  // A is an input, so the engine keeps 10 and does not take 100. The other three directions all
  // count as output.
  EXPECT_EQ(values.GetParam(0)->GetAsInteger(), 10);
  EXPECT_EQ(values.GetParam(1)->GetAsInteger(), 101);
  EXPECT_EQ(values.GetParam(2)->GetAsInteger(), 102);
  EXPECT_EQ(values.GetParam(3)->GetAsInteger(), 103);
}

TEST(ParamConversion, SyncAddsAndUpdatesByPosition) {
  TZDBParamValues three(csUnicode);
  Fill(three, {{u"X", 1, 9, 0}, {u"Y", 2, 1, 130}, {u"Z", 4, 3, 150}});
  // The scale of a decimal becomes the parameter's size, so this 2 has to replace the 50 set on
  // "Mine" below.
  three.GetParam(0)->SetScale(2);
  TParams params;
  params.CreateParam(ftString, u"Mine", ptInput).SetSize(50);
  // Position 0 exists and is updated in place, while positions 1 and 2 are missing and are created
  // with the engine's names.
  SyncParamsFromEngine(params, three);
  ASSERT_EQ(params.GetCount(), 3);
  EXPECT_EQ(Utf8(params[0].GetName()), "Mine");  // names are not compared or copied
  EXPECT_EQ(params[0].GetDataType(), ftBCD);
  EXPECT_EQ(params[0].GetSize(), 2);
  EXPECT_EQ(params[0].GetParamType(), ptInput);
  EXPECT_EQ(Utf8(params[1].GetName()), "Y");
  EXPECT_EQ(params[1].GetParamType(), ptOutput);
  EXPECT_EQ(params[1].GetDataType(), ftFixedWideChar);
  EXPECT_EQ(params[2].GetParamType(), ptResult);
  EXPECT_EQ(params[2].GetDataType(), ftWideMemo);
  // A count of 0 shows that any update begun during the sync was also ended.
  EXPECT_EQ(params.GetUpdateCount(), 0);

  TZDBParamValues one(csUnicode);
  Fill(one, {{u"Only", 1, 6, 0}});
  // With a shorter engine list only position 0 changes. The surplus parameters are neither removed
  // nor reset.
  SyncParamsFromEngine(params, one);
  ASSERT_EQ(params.GetCount(), 3);
  EXPECT_EQ(params[0].GetDataType(), ftInteger);
  // The size from the earlier decimal must not linger: it goes from 2 to 0 because an integer has
  // no scale.
  EXPECT_EQ(params[0].GetSize(), 0);
  EXPECT_EQ(params[1].GetDataType(), ftFixedWideChar);
  EXPECT_EQ(params[2].GetDataType(), ftWideMemo);
}

TEST(ParamConversion, SubTypeRefinementsDifferBetweenSyncAndServerCopies) {
  struct Case {
    const char* name;
    int32_t characterSet, dataType, subType;
    TFieldType synced, serverCopy;
  };
  // The two conversions disagree only on Unicode text. The sync picks wide types and leaves a
  // Unicode GUID text as ftWideString, while the server copy uses ftGuid, ftFixedChar and ftMemo
  // whatever the character set. In the last row subtype 96 belongs to an interval and does not
  // alter the field type.
  const Case cases[] = {
      {"Unicode GUID text", csUnicode, 1, 140, ftWideString, ftGuid},
      {"ANSI GUID text", csAnsi, 1, 140, ftGuid, ftGuid},
      {"ANSI fixed text", csAnsi, 1, 130, ftFixedChar, ftFixedChar},
      {"Unicode fixed text", csUnicode, 1, 130, ftFixedWideChar, ftFixedChar},
      {"fixed bytes", csUnicode, 2, 130, ftBytes, ftBytes},
      {"GUID bytes", csUnicode, 2, 140, ftGuid, ftGuid},
      {"Unicode CLOB", csUnicode, 3, 150, ftWideMemo, ftMemo},
      {"ANSI CLOB", csAnsi, 3, 150, ftMemo, ftMemo},
      {"BLOB", csAnsi, 3, 0, ftBlob, ftBlob},
      {"ANSI varying text", csAnsi, 1, 0, ftString, ftString},
      {"day-time interval", csUnicode, 14, 96, ftLargeint, ftLargeint},
  };
  for (const Case& c : cases) {
    TZDBParamValues values(c.characterSet);
    Fill(values, {{u"P", 1, c.dataType, c.subType}});
    TParams synced;
    SyncParamsFromEngine(synced, values);
    ASSERT_EQ(synced.GetCount(), 1) << c.name;
    EXPECT_EQ(synced[0].GetDataType(), c.synced) << c.name;
    // A second, empty collection, so the server copy cannot pick up a type that the sync has set.
    TParams copied;
    ParamsFromEngineValues(copied, values);
    ASSERT_EQ(copied.GetCount(), 1) << c.name;
    EXPECT_EQ(copied[0].GetDataType(), c.serverCopy) << c.name;
  }
}

TEST(ParamConversion, ParamsFromEngineValuesCopiesValuesAndReplaces) {
  TZDBParamValues values(csUnicode);
  Fill(values, {{u"N", 1, 6, 0}, {u"S", 3, 1, 0}, {u"R", 4, 8, 0}});
  values.GetParam(0)->SetAsInteger(42);
  values.GetParam(1)->SetAsString(u"hello");
  TParams params;
  // Must be gone afterwards. SyncParamsFromEngine would have kept this parameter and its name at
  // position 0.
  params.CreateParam(ftBoolean, u"Gone", ptInput);
  ParamsFromEngineValues(params, values);
  ASSERT_EQ(params.GetCount(), 3);
  EXPECT_EQ(Utf8(params[0].GetName()), "N");
  EXPECT_EQ(params[0].GetValue(), TZDBVariant::FromInteger(42));
  EXPECT_EQ(params[1].GetParamType(), ptInputOutput);
  EXPECT_EQ(params[1].GetValue(), TZDBVariant::FromUnicodeString(u"hello"));
  EXPECT_EQ(params[2].GetDataType(), ftFloat);
  // R was never assigned in the engine list, so it arrives as Null and not as Empty.
  EXPECT_TRUE(params[2].GetValue().IsNull());
}

TEST(ParamConversion, DefaultParamTypes) {
  TParams params;
  params.CreateParam(ftInteger, u"A", ptUnknown);
  params.CreateParam(ftInteger, u"B", ptOutput);
  // Only ptUnknown is changed, to ptInput. A direction that was already chosen stays.
  DefaultParamTypes(params);
  EXPECT_EQ(params[0].GetParamType(), ptInput);
  EXPECT_EQ(params[1].GetParamType(), ptOutput);
}

TEST(ParamConversion, ValueThatDoesNotFitRaisesTheEngineError) {
  TParams params;
  params.CreateParam(ftInteger, u"N", ptInput).SetValue(TZDBVariant::FromUnicodeString(u"twelve"));
  TZDBParamValues values(csUnicode);
  try {
    // The text cannot become an integer. The error is expected as the engine's own EZDBException,
    // and an exception that does not match the handler would escape and fail the test.
    ParamsToEngineValues(params, values);
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE);
  }
}

// A running procedure as the server would give it, recording what the wrapper sends.
class RecordingProcedure : public TZDBRunningServerProcedure {
 public:
  // One input and one output, so the test can see that only the output is carried back.
  RecordingProcedure() : params_(csUnicode) { Fill(params_, {{u"In", 1, 6, 0}, {u"Out", 2, 1, 0}}); }
  String GetProcedureName() const override { return u"Backup"; }
  // Hands out the member itself and not a copy, so what the wrapper writes can be read from
  // params_ afterwards.
  TZDBParamValues& GetProcedureParams() override { return params_; }
  void SendProgress(int32_t PercentDone, bool& Continue) override {
    sent += "progress " + std::to_string(PercentDone) + ";";
    // Answers false from 50 percent on, which gives the test a reply that differs from its
    // starting value.
    Continue = PercentDone < 50;
  }
  void SendStatusMessage(StringView StatusMsg) override { sent += "status " + ToUtf8(String(StatusMsg)) + ";"; }
  void SendLogMessage(StringView LogMsg) override { sent += "log " + ToUtf8(String(LogMsg)) + ";"; }

  TZDBParamValues params_;
  // All three callbacks append to this one string, so it records their order as well as their
  // texts.
  std::string sent;
};

TEST(ServerProcedure, WrapsNameParamsAndCallbacks) {
  RecordingProcedure running;
  // Set before the wrapper is built, so the value is in place whenever the wrapper copies the
  // parameters.
  running.params_.GetParam(0)->SetAsInteger(3);
  TZDBServerProcedure wrapper(running);
  EXPECT_EQ(Utf8(wrapper.GetName()), "Backup");
  ASSERT_EQ(wrapper.GetParams().GetCount(), 2);
  EXPECT_EQ(wrapper.GetParams()[0].GetValue(), TZDBVariant::FromInteger(3));
  EXPECT_EQ(wrapper.GetParams()[1].GetParamType(), ptOutput);

  // Starts as true, so the false after sending 60 can only be the procedure's answer passed back
  // through the reference.
  bool go = true;
  wrapper.SendProgress(60, go);
  EXPECT_FALSE(go);
  wrapper.SendStatusMessage(u"half");
  wrapper.SendLogMessage(u"done");
  EXPECT_EQ(running.sent, "progress 60;status half;log done;");

  // Both parameters are changed in the wrapper, but CopyOutputParams may carry back only the
  // second. The input in the procedure keeps 3 and does not become 77.
  wrapper.GetParams()[0].SetValue(TZDBVariant::FromInteger(77));
  wrapper.GetParams()[1].SetValue(TZDBVariant::FromUnicodeString(u"ok"));
  wrapper.CopyOutputParams();
  EXPECT_EQ(running.params_.GetParam(0)->GetAsInteger(), 3);  // an input stays as it was
  EXPECT_EQ(Utf8(running.params_.GetParam(1)->GetAsString()), "ok");
}

TEST(UpdateObject, BaseOperationsAreAbstract) {
  // The base class can be created, but each of its operations raises EAbstractError until a
  // derived class supplies it.
  TZDBDataSetUpdateObject update(nullptr);
  EXPECT_THROW(update.GetDataSet(), EAbstractError);
  EXPECT_THROW(update.SetDataSet(nullptr), EAbstractError);
  EXPECT_THROW(update.Apply(ukInsert), EAbstractError);
}

}  // namespace
}  // namespace zdb
