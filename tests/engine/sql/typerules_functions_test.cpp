// The type rules of the built-in functions, CAST, data-type tokens and user-defined function calls, on
// hand-built typed trees: each case builds a call, runs it through the function table and states the
// result type or the error.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "tests/engine/sql/typerules_host.h"

namespace {

using namespace zdb;
using zdbtest::TTypeRuleError;
using zdbtest::TTypeRuleHost;

// One row of a rule test. Build makes the call in the host it is given, and the four numbers are
// the type the call must carry after validation. They are compared only for accepted calls, so
// rows that expect an error just carry zeros.
struct TFunctionCase {
  const char* Name;
  std::function<TZDBExprToken*(TTypeRuleHost&)> Build;
  int32_t DataType, SubType, Length, Scale;
  const char* Error;  // substring of the message; empty: accepted
};

// Runs each row in a host of its own, so tokens and parameter numbering never carry over from one
// row to the next. A row passes either by validating with an empty Error and the stated type, or
// by raising a message that contains Error.
void RunCases(const std::vector<TFunctionCase>& cases) {
  for (const TFunctionCase& c : cases) {
    TTypeRuleHost host;
    SCOPED_TRACE(c.Name);
    TZDBExprToken* call = c.Build(host);
    try {
      host.ValidateToken(call);
      // Reached only when nothing was raised, so a row that names an error fails here. The check
      // does not stop the row, and the type comparisons below still run.
      EXPECT_STREQ(c.Error, "");
    } catch (const TTypeRuleError& e) {
      // Every message contains the empty string, so the search on the next line would accept an
      // unexpected error in a row whose Error is empty. This check is what makes such a row fail.
      EXPECT_NE(std::string(c.Error), "") << e.Text();
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
      // After an error the call's type has no meaning, so the comparisons below are skipped.
      continue;
    }
    EXPECT_EQ(call->GetDataType(), c.DataType);
    EXPECT_EQ(call->GetSubType(), c.SubType);
    EXPECT_EQ(call->GetLength(), c.Length);
    EXPECT_EQ(call->GetScale(), c.Scale);
  }
}

using H = TTypeRuleHost;

// The common fixed-length text argument. Rules that keep their argument's type, such as MAX and
// UPPER, are expected to give back 1, 130, 10, while LEFT or TRIM drop the subtype to 0.
TZDBExprToken* Fixed10(H& h) { return h.Col(u"Code", DataTypeCharacter, SubTypeFixed, 10); }
TZDBExprToken* Int(H& h, const char16_t* text) { return h.Const(text, DataTypeInteger); }
// A text constant whose length is that of the bare text, without quotes: for x the length is 1,
// TokenConstant stays x and Name becomes 'x'.
TZDBExprToken* Str(H& h, const char16_t* text) {
  TZDBExprToken* t = h.Const(text, DataTypeCharacter, 0, static_cast<int32_t>(String(text).size()));
  // Error messages take Name before TokenConstant, so the quotes appear in them, as in "instead
  // found 'x'". The quotes also keep Name non-empty for an empty text.
  t->Name = u"'" + String(text) + u"'";
  return t;
}

// Walks the whole range of function operators and checks that each one either has a rule or is
// listed here as having none.
TEST(TypeRulesFunctions, TableHoldsEveryEntryButTheParsersOwn) {
  const std::set<TZDBTokenOperator> none = {toCURCOMPUTER, toCURDATABASE, toCURDATE, toCURGUID,
                                            toCURTIME,     toCURTIMESTAMP, toCURUSER, toCURVERSION,
                                            toERRORCODE,   toERRORMSG,     toEXTRACT, toOPERATION};
  int entries = 0;
  for (int op = toFIRSTFUNCTION; op <= toLASTFUNCTION; ++op) {
    const auto o = static_cast<TZDBTokenOperator>(op);
    // Compares two conditions, so it fails both ways: when an unlisted operator lacks a rule and
    // when a listed one has gained one.
    EXPECT_EQ(FunctionRule(o) == nullptr, none.count(o) != 0) << TokenOperatorName(o);
    entries += FunctionRule(o) != nullptr;
  }
  // The loop alone would still pass if a new operator with a rule joined the range. The fixed
  // total makes such a change visible, and it has to be updated along with the table.
  EXPECT_EQ(entries, 81);
  // Operators outside the function range must give nullptr as well. The host sends binary
  // operators and predicates to entry points of their own, not through this table.
  EXPECT_EQ(FunctionRule(toADD), nullptr);
  EXPECT_EQ(FunctionRule(toBETWEEN), nullptr);
}

// Several lengths are computed from the arguments. REPEAT multiplies the column's length by the
// constant count, 2 * 5 = 10; CONCAT adds, 3 + 4 = 7. LEFT and SUBSTRING take a constant count as
// the length (3 and 4), but fall back to the source's 10 when the count is a parameter or is left
// out. SUM widens whole numbers, so SmallInt gives 6 and Integer gives 7, while BigInt stays at 7.
TEST(TypeRulesFunctions, AggregatesAndStrings) {
  // The numbers closing each row are data type, subtype, length and scale, followed by the
  // expected part of the message.
  RunCases({
      {"SUM SmallInt", [](H& h) { return h.Func(toSUM, {h.Col(u"a", DataTypeSmallInt)}); }, 6, 0, 0, 0, ""},
      {"SUM Integer", [](H& h) { return h.Func(toRUNSUM, {h.Col(u"a", DataTypeInteger)}); }, 7, 0, 0, 0, ""},
      {"SUM BigInt", [](H& h) { return h.Func(toSUM, {h.Col(u"a", DataTypeBigInt)}); }, 7, 0, 0, 0, ""},
      {"SUM Decimal", [](H& h) { return h.Func(toSUM, {h.Col(u"a", DataTypeDecimal, 0, 0, 2)}); }, 9, 0, 0, 2, ""},
      {"SUM interval", [](H& h) { return h.Func(toSUM, {h.Col(u"a", 14, 192)}); }, 14, 192, 0, 0, ""},
      {"SUM Char", [](H& h) { return h.Func(toSUM, {Fixed10(h)}); }, 0, 0, 0, 0, "Expected SmallInt"},
      {"SUM parameter", [](H& h) { return h.Func(toSUM, {h.Param()}); }, 0, 0, 0, 0, "but instead found ?"},
      {"SUM row", [](H& h) { return h.Func(toSUM, {h.Row({Int(h, u"1"), Int(h, u"2")})}); }, 0, 0, 0, 0,
       "row values not allowed"},
      {"SUMSQUARE", [](H& h) { return h.Func(toSUMSQUARE, {h.Col(u"a", DataTypeInteger)}); }, 8, 0, 0, 0, ""},
      {"AVG Date", [](H& h) { return h.Func(toAVG, {h.Col(u"a", DataTypeDate)}); }, 10, 0, 0, 0, ""},
      {"AVG Boolean", [](H& h) { return h.Func(toAVG, {h.Col(u"a", DataTypeBoolean)}); }, 0, 0, 0, 0, "Expected"},
      {"MAX Char", [](H& h) { return h.Func(toMAX, {Fixed10(h)}); }, 1, 130, 10, 0, ""},
      {"MIN CLOB", [](H& h) { return h.Func(toMIN, {h.Col(u"a", 3, 150)}); }, 0, 0, 0, 0, "BLOB expressions not allowed"},
      {"STDDEV", [](H& h) { return h.Func(toSTDDEV, {h.Col(u"a", DataTypeDecimal)}); }, 8, 0, 0, 0, ""},
      {"COUNT", [](H& h) { return h.Func(toCOUNT, {h.Col(u"a", DataTypeDate)}); }, 6, 0, 0, 0, ""},
      {"LIST", [](H& h) { return h.Func(toLIST, {Fixed10(h), Str(h, u";")}); }, 3, 150, 0, 0, ""},
      {"LIST number", [](H& h) { return h.Func(toLIST, {Int(h, u"1")}); }, 0, 0, 0, 0, "Expected Char, GUID, or VarChar"},
      {"UPPER fixed", [](H& h) { return h.Func(toUPPER, {Fixed10(h)}); }, 1, 130, 10, 0, ""},
      {"LOWER parameter", [](H& h) { return h.Func(toLOWER, {h.Param()}); }, 1, 0, 0, 0, ""},
      {"UPPER BLOB", [](H& h) { return h.Func(toUPPER, {h.Col(u"B", 3, 0)}); }, 0, 0, 0, 0,
       "Expected CLOB expression but instead found B"},
      {"LEFT constant count", [](H& h) { return h.Func(toLEFT, {Fixed10(h), Int(h, u"3")}); }, 1, 0, 3, 0, ""},
      {"RIGHT parameter count", [](H& h) { return h.Func(toRIGHT, {Fixed10(h), h.Param()}); }, 1, 0, 10, 0, ""},
      {"LEFT Float count", [](H& h) { return h.Func(toLEFT, {Fixed10(h), h.Const(u"1.5", DataTypeFloat)}); }, 0, 0,
       0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
      {"REPEAT", [](H& h) { return h.Func(toREPEATSTR, {h.Col(u"c", 1, 130, 2), Int(h, u"5")}); }, 1, 0, 10, 0, ""},
      {"CONCAT", [](H& h) { return h.Func(toCONCAT, {h.Col(u"a", 1, 130, 3), h.Col(u"b", 1, 130, 4)}); }, 1, 130, 7, 0,
       ""},
      {"CONCAT CLOB", [](H& h) { return h.Func(toCONCAT, {Fixed10(h), h.Col(u"b", 3, 150)}); }, 3, 150, 10, 0, ""},
      {"CONCAT parameters", [](H& h) { return h.Func(toCONCAT, {h.Param(), h.Param()}); }, 1, 0, 0, 0, ""},
      {"LASTIDENTITY", [](H& h) { return h.Func(toLASTIDENTITY, {Str(h, u"t"), Str(h, u"c")}); }, 6, 0, 0, 0, ""},
      {"LENGTH BLOB", [](H& h) { return h.Func(toLENGTH, {h.Col(u"B", 3, 0)}); }, 6, 0, 0, 0, ""},
      {"LENGTH number", [](H& h) { return h.Func(toLENGTH, {Int(h, u"7")}); }, 0, 0, 0, 0, "Expected"},
      {"SUBSTRING with count", [](H& h) { return h.Func(toSUBSTRING, {Fixed10(h), Int(h, u"2"), Int(h, u"4")}); }, 1,
       0, 4, 0, ""},
      {"SUBSTRING without count", [](H& h) { return h.Func(toSUBSTRING, {Fixed10(h), Int(h, u"2")}); }, 1, 0, 10, 0,
       ""},
      {"TRIM", [](H& h) { return h.Func(toTRIM, {Str(h, u" "), Fixed10(h)}); }, 1, 0, 10, 0, ""},
      {"POS", [](H& h) { return h.Func(toPOS, {h.Param(), Fixed10(h)}); }, 6, 0, 0, 0, ""},
      {"REPLACE", [](H& h) { return h.Func(toREPLACE, {Str(h, u"a"), Str(h, u"b"), Fixed10(h)}); }, 1, 0, 10, 0, ""},
      {"QUOTEDSTR", [](H& h) { return h.Func(toQUOTEDSTR, {Fixed10(h), Str(h, u"\"")}); }, 1, 0, 10, 0, ""},
      {"QUOTEDSTR two characters", [](H& h) { return h.Func(toQUOTEDSTR, {Fixed10(h), Str(h, u"ab")}); }, 0, 0, 0, 0,
       "only a single character allowed"},
      {"QUOTEDSTR parameter", [](H& h) { return h.Func(toQUOTEDSTR, {Fixed10(h), h.Param()}); }, 0, 0, 0, 0,
       "only a single character allowed"},
      {"QUOTEDSTR column quote", [](H& h) { return h.Func(toQUOTEDSTR, {Fixed10(h), h.Col(u"q", 1, 0, 1)}); }, 0, 0,
       0, 0, "Expected kind"},
  });
}

// Interval subtypes in these rows are sums of one bit per field: Day 128, Hour 64, Minute 32,
// Second 16 for type 14, and Month 2 within Year To Month 6 for type 13. EXTRACT needs its field
// to be present: HOUR accepts Day To Minute, 224 = 128 + 64 + 32, and refuses plain Minute, 32. In
// the same way YEAR accepts 6 and refuses 2.
TEST(TypeRulesFunctions, DatesNumbersConditions) {
  // The conditional functions take one common type from their results. COALESCE over type 5 and a
  // Float constant gives 8, and a NULL adds nothing to the choice. When all results are NULL, or
  // all are parameters, there is no type to take and the call is refused.
  RunCases({
      {"EXTRACT HOUR of Date", [](H& h) { return h.Func(toEXTRACTHOUR, {h.Col(u"d", DataTypeDate)}); }, 0, 0, 0, 0,
       "Expected Time, Timestamp, Interval Day To Hour"},
      {"EXTRACT HOUR of Day To Minute", [](H& h) { return h.Func(toEXTRACTHOUR, {h.Col(u"i", 14, 224)}); }, 6, 0, 0,
       0, ""},
      {"EXTRACT HOUR of Minute", [](H& h) { return h.Func(toEXTRACTHOUR, {h.Col(u"i", 14, 32)}); }, 0, 0, 0, 0,
       "Expected"},
      {"EXTRACT YEAR of Year To Month", [](H& h) { return h.Func(toEXTRACTYEAR, {h.Col(u"i", 13, 6)}); }, 6, 0, 0, 0,
       ""},
      {"EXTRACT YEAR of Month", [](H& h) { return h.Func(toEXTRACTYEAR, {h.Col(u"i", 13, 2)}); }, 0, 0, 0, 0,
       "Expected"},
      {"EXTRACT MONTH of Month", [](H& h) { return h.Func(toEXTRACTMONTH, {h.Col(u"i", 13, 2)}); }, 6, 0, 0, 0, ""},
      {"EXTRACT DAY of Hour", [](H& h) { return h.Func(toEXTRACTDAY, {h.Col(u"i", 14, 64)}); }, 0, 0, 0, 0, "Expected"},
      {"EXTRACT WEEK of Time", [](H& h) { return h.Func(toEXTRACTWEEK, {h.Col(u"t", DataTypeTime)}); }, 0, 0, 0, 0,
       "Expected Date or Timestamp expression"},
      {"EXTRACT SECOND of Minute To Second", [](H& h) { return h.Func(toEXTRACTSECOND, {h.Col(u"i", 14, 48)}); }, 6,
       0, 0, 0, ""},
      {"EXTRACT MSECOND of Second", [](H& h) { return h.Func(toEXTRACTMSECOND, {h.Col(u"i", 14, 16)}); }, 0, 0, 0, 0,
       "Expected"},
      {"ABS interval", [](H& h) { return h.Func(toABS, {h.Col(u"i", 14, 64)}); }, 14, 64, 0, 0, ""},
      {"ABS parameter", [](H& h) { return h.Func(toABS, {h.Param()}); }, 8, 0, 0, 0, ""},
      {"SQRT", [](H& h) { return h.Func(toSQRT, {Int(h, u"4")}); }, 8, 0, 0, 0, ""},
      {"SQRT text", [](H& h) { return h.Func(toSQRT, {Str(h, u"4")}); }, 0, 0, 0, 0, "Expected SmallInt"},
      {"POWER", [](H& h) { return h.Func(toPOWER, {h.Param(), h.Col(u"d", DataTypeDecimal)}); }, 8, 0, 0, 0, ""},
      {"CEILING", [](H& h) { return h.Func(toCEILING, {h.Const(u"1.5", DataTypeFloat)}); }, 6, 0, 0, 0, ""},
      {"ROUND", [](H& h) { return h.Func(toROUND, {h.Col(u"d", 9, 0, 0, 2), Int(h, u"1")}); }, 9, 0, 0, 2, ""},
      {"ROUND text places", [](H& h) { return h.Func(toTRUNCATE, {h.Col(u"d", 8), Str(h, u"x")}); }, 0, 0, 0, 0,
       "Expected SmallInt, Integer, or BigInt"},
      {"PI", [](H& h) { return h.Func(toPI, {}); }, 8, 0, 0, 0, ""},
      {"RAND", [](H& h) { return h.Func(toRAND, {}); }, 8, 0, 0, 0, ""},
      {"RAND seed", [](H& h) { return h.Func(toRAND, {h.Col(u"s", DataTypeSmallInt)}); }, 5, 0, 0, 0, ""},
      {"CARDINALITY", [](H& h) { return h.Func(toCARDINALITY, {h.Typed(ttARRAYREF, u"arr", 6)}); }, 6, 0, 0, 0, ""},
      {"CARDINALITY column", [](H& h) { return h.Func(toCARDINALITY, {h.Col(u"c", 6)}); }, 0, 0, 0, 0, "Expected kind"},
      {"COALESCE one", [](H& h) { return h.Func(toCOALESCE, {h.Col(u"c", 6)}); }, 0, 0, 0, 0,
       "the COALESCE function must contain more than one argument"},
      {"COALESCE widened", [](H& h) { return h.Func(toCOALESCE, {h.Col(u"c", 5), h.Const(u"1.5", 8)}); }, 8, 0, 0, 0,
       ""},
      {"COALESCE NULLs", [](H& h) { return h.Func(toCOALESCE, {h.Null(), h.Null()}); }, 0, 0, 0, 0,
       "at least one of the result expressions must be non-NULL"},
      {"COALESCE parameters", [](H& h) { return h.Func(toCOALESCE, {h.Param(), h.Param()}); }, 0, 0, 0, 0,
       "dynamic parameter type cannot be inferred"},
      {"NULLIF", [](H& h) { return h.Func(toNULLIF, {h.Col(u"c", 6), Int(h, u"0")}); }, 6, 0, 0, 0, ""},
      {"IFNULL", [](H& h) { return h.Func(toIFNULL, {Str(h, u"x"), h.Null(), h.Col(u"c", 7)}); }, 7, 0, 0, 0, ""},
      {"IIF", [](H& h) { return h.Func(toIIF, {h.Param(), Int(h, u"1"), h.Col(u"c", 9, 0, 0, 3)}); }, 9, 0, 0, 3, ""},
      {"IIF text condition", [](H& h) { return h.Func(toIIF, {Str(h, u"x"), Int(h, u"1"), Int(h, u"2")}); }, 0, 0, 0,
       0, "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {"CASE",
       [](H& h) {
         // CASE holds two lists of equal length, the conditions and the results. The NULL result
         // has no type, so the Integer constant alone decides the 6 expected for the call.
         return h.Func(toICASE, {h.Func(toCASEOPTION, {h.Col(u"b", DataTypeBoolean), h.Const(u"TRUE", 4)}),
                                 h.Func(toCASERESULT, {Int(h, u"1"), h.Null()})});
       },
       6, 0, 0, 0, ""},
      {"CASE text condition",
       [](H& h) {
         // Differs from the row above only in its first condition, a text, so the error can come
         // only from the check on conditions.
         return h.Func(toICASE, {h.Func(toCASEOPTION, {Str(h, u"x"), h.Const(u"TRUE", 4)}),
                                 h.Func(toCASERESULT, {Int(h, u"1"), h.Null()})});
       },
       0, 0, 0, 0, "Expected Boolean"},
      {"EXISTS", [](H& h) { return h.Func(toEXISTS, {h.Make(ttQUERY, u"q")}); }, 4, 0, 0, 0, ""},
      {"EXISTS column", [](H& h) { return h.Func(toEXISTS, {h.Col(u"c", 4)}); }, 0, 0, 0, 0, "Expected kind"},
      {"BOF", [](H& h) {
         TZDBExprToken* f = h.Func(toBOF, {h.Make(ttCURSORREF, u"cur")});
         // The call already has its Boolean type before validation. The row checks that a cursor
         // reference is accepted and that the type is still 4 afterwards.
         f->SetDataType(DataTypeBoolean);
         return f;
       }, 4, 0, 0, 0, ""},
      {"EOF not cursor", [](H& h) { return h.Func(toEOF, {h.Col(u"c", 4)}); }, 0, 0, 0, 0, "Expected kind"},
      {"COLNAME number", [](H& h) { return h.Func(toCOLNAME, {h.Make(ttCURSORREF, u"cur"), Str(h, u"x")}); }, 0, 0, 0,
       0, "Expected SmallInt"},
      {"ROWSAFFECTED", [](H& h) { return h.Func(toROWSAFFECTED, {h.Make(ttCURSORREF, u"cur")}); }, 0, 0, 0, 0,
       "Expected kind"},
  });
}

// Puts an untyped parameter in one argument slot of each call and checks the type the rule gives
// it. Where a rule accepts several types it still has to settle on one: EXTRACT YEAR picks
// Timestamp, SIN picks Float and a count or number of places becomes Integer.
TEST(TypeRulesFunctions, ParametersTakeTheExpectedTypes) {
  struct Case {
    TZDBTokenOperator Op;
    int32_t Index;               // which argument is the parameter
    std::vector<int32_t> Types;  // data types of the arguments (the parameter's slot unused)
    // The type expected on the parameter, not the result type of the call.
    int32_t DataType;
  };
  // Reading one row: toSUBSTRING, 2, {1, 6, 0} builds SUBSTRING(text column, Integer column, ?)
  // and expects the parameter to become Integer. The 0 only keeps the slot.
  const Case cases[] = {
      {toLEFT, 0, {0, 6}, DataTypeCharacter},         {toLEFT, 1, {1, 0}, DataTypeInteger},
      {toSUBSTRING, 2, {1, 6, 0}, DataTypeInteger},   {toEXTRACTYEAR, 0, {0}, DataTypeTimestamp},
      {toSIN, 0, {0}, DataTypeFloat},                 {toROUND, 1, {9, 0}, DataTypeInteger},
      {toIIF, 0, {0, 6, 6}, DataTypeBoolean},         {toTRIM, 0, {0, 1}, DataTypeCharacter},
      {toRAND, 0, {0}, DataTypeInteger},              {toREPLACE, 1, {1, 0, 1}, DataTypeCharacter},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* param = host.Param();
    // Created without arguments, because the loop below has to add them in order with the
    // parameter at its index.
    TZDBExprToken* call = host.Func(c.Op, {});
    for (size_t i = 0; i < c.Types.size(); ++i) {
      // The other arguments are columns rather than constants, so the rule has their types to go
      // by but no constant value. Each has length 5.
      call->AddArgument(static_cast<int32_t>(i) == c.Index ? param : host.Col(u"x", c.Types[i], 0, 5));
    }
    SCOPED_TRACE(TokenOperatorName(c.Op));
    try {
      host.ValidateToken(call);
    } catch (const TTypeRuleError& e) {
      // Reports the message and carries on, so one refused call does not hide the remaining rows.
      ADD_FAILURE() << e.Text();
    }
    EXPECT_EQ(param->GetDataType(), c.DataType);
    // The reference in the call and its entry in the parameter list are two tokens. Both must
    // receive the type, or the entry would stay untyped while its use in the expression had one.
    EXPECT_EQ(param->SourceToken->GetDataType(), c.DataType);
  }
}

// ---- CAST and data types --------------------------------------------------------------------------

TZDBExprToken* DataType(H& h, int32_t dataType, int32_t subType, TZDBExprToken* length = nullptr,
                        TZDBExprToken* second = nullptr) {
  // Builds a data-type token with its type set and its length still unset. The length, if any, is
  // only an argument here, and validation has to turn it into the token's own length.
  TZDBExprToken* t = h.Typed(ttDATATYPE, u"type", dataType, subType);
  // Both arguments are added even when null, so the length stays at index 0 and the scale or
  // collation at index 1. The Decimal row relies on this: it passes no length and a scale of 2.
  t->AddArgument(length);
  t->AddArgument(second);
  return t;
}

// Builds a CAST with six arguments: the value, the type, then the date format, the time format,
// the decimal character and the Boolean literals. The rule finds options by position, so a caller
// reaches a later one by passing nullptr for those before it.
TZDBExprToken* Cast(H& h, TZDBExprToken* value, TZDBExprToken* type, std::vector<TZDBExprToken*> options = {}) {
  TZDBExprToken* call = h.Func(toCAST, {value, type});
  // Pads missing options with nullptr; a list longer than four would be cut to four.
  options.resize(4, nullptr);
  for (TZDBExprToken* o : options) call->AddArgument(o);
  return call;
}

// Conversions between whole numbers and intervals need an interval of a single field: Day (128)
// casts to Integer but Day To Hour (192) does not, and Integer casts to Month (2) but not to Year
// To Month (6). GUID types name no length and must come out with a fixed one, 38 as text and 16 as
// bytes.
TEST(TypeRulesFunctions, CastAndDataTypes) {
  RunCases({
      {"GUID to Integer", [](H& h) { return Cast(h, h.Col(u"g", 1, 140), DataType(h, 6, 0)); }, 0, 0, 0, 0,
       "Expected Char, VarChar, Byte, VarByte, Boolean"},
      {"Char to Date", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 10, 0)); }, 10, 0, 0, 0, ""},
      {"CLOB to Integer", [](H& h) { return Cast(h, h.Col(u"c", 3, 150), DataType(h, 6, 0)); }, 0, 0, 0, 0,
       "but instead found c"},
      {"BLOB to Char", [](H& h) { return Cast(h, h.Col(u"b", 3, 0), DataType(h, 1, 0, Int(h, u"20"))); }, 1, 0, 20, 0,
       ""},
      {"interval Day to Integer", [](H& h) { return Cast(h, h.Col(u"i", 14, 128), DataType(h, 6, 0)); }, 6, 0, 0, 0,
       ""},
      {"interval Day To Hour to Integer", [](H& h) { return Cast(h, h.Col(u"i", 14, 192), DataType(h, 6, 0)); }, 0, 0,
       0, 0, "Expected"},
      {"Integer to Year To Month", [](H& h) { return Cast(h, Int(h, u"1"), DataType(h, 13, 6)); }, 0, 0, 0, 0,
       "Expected"},
      {"Integer to Month", [](H& h) { return Cast(h, Int(h, u"1"), DataType(h, 13, 2)); }, 13, 2, 0, 0, ""},
      {"Time to Date", [](H& h) { return Cast(h, h.Col(u"t", DataTypeTime), DataType(h, 10, 0)); }, 0, 0, 0, 0,
       "Expected"},
      {"NULL to Date", [](H& h) { return Cast(h, h.Null(), DataType(h, 10, 0)); }, 10, 0, 0, 0, ""},
      {"Decimal scale", [](H& h) { return Cast(h, Int(h, u"1"), DataType(h, 9, 0, nullptr, Int(h, u"2"))); }, 9, 0, 0,
       2, ""},
      {"Char(0)", [](H& h) { return Cast(h, Int(h, u"1"), DataType(h, 1, 130, Int(h, u"0"))); }, 0, 0, 0, 0,
       "an invalid length was specified"},
      {"Char('x')", [](H& h) { return Cast(h, Int(h, u"1"), DataType(h, 1, 130, Str(h, u"x"))); }, 0, 0, 0, 0,
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {"GUID", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 1, 140)); }, 1, 140, 38, 0, ""},
      {"Byte GUID", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 2, 140)); }, 2, 140, 16, 0, ""},
      {"unknown type", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 0, 0)); }, 0, 0, 0, 0,
       "an invalid or unknown data type was specified"},
      {"date format", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 10, 0), {Str(h, u"yyyy-mm-dd")}); }, 10, 0, 0,
       0, ""},
      {"date format column", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 10, 0), {Fixed10(h)}); }, 0, 0, 0, 0,
       "Expected kind"},
      {"date format number", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 10, 0), {Int(h, u"1")}); }, 0, 0, 0, 0,
       "Expected Char, GUID, or VarChar"},
      {"am literal number",
       [](H& h) {
         // The time format carries its AM and PM literals as its own arguments 0 and 1. The AM
         // literal is a number here, so the message must name 1 and not the format.
         TZDBExprToken* time = Str(h, u"hh:mm");
         time->AddArgument(Int(h, u"1"));
         time->AddArgument(Str(h, u"pm"));
         // The leading nullptr skips the date format, which puts the time format in the second
         // option slot.
         return Cast(h, Fixed10(h), DataType(h, 11, 0), {nullptr, time});
       },
       0, 0, 0, 0, "but instead found 1"},
      {"empty decimal char", [](H& h) { return Cast(h, Fixed10(h), DataType(h, 9, 0), {nullptr, nullptr, Str(h, u"")}); },
       0, 0, 0, 0, "the decimal character cannot be empty"},
      {"boolean literals",
       [](H& h) {
         // The two literals travel in one clause. The first is a valid constant and the second a
         // column, so the kind check must get past the first and name the second.
         TZDBExprToken* booleans = h.Node(ttCLAUSE, toNONE, {Str(h, u"yes"), h.Col(u"no", 1)});
         return Cast(h, Fixed10(h), DataType(h, 4, 0), {nullptr, nullptr, nullptr, booleans});
       },
       0, 0, 0, 0, "Expected kind but instead found no"},
  });
  // A parameter stays untyped; a collation named by the type is taken.
  TTypeRuleHost host;
  // Unlike the functions tested above, CAST gives the parameter no type, even though the target
  // type is known. Data type 0 is the untyped state.
  TZDBExprToken* param = host.Param();
  host.ValidateToken(Cast(host, param, DataType(host, 6, 0)));
  EXPECT_EQ(param->GetDataType(), 0);
  TZDBExprToken* collation = host.Make(ttCOLLATIONREF, u"ANSI_NOCASE");
  // Bit 20 is the ignore-case bit of a collation code.
  collation->Collation = 1 << 20;
  TZDBExprToken* type = DataType(host, 1, 0, Int(host, u"8"), collation);
  // Called directly because the host's ValidateToken has no branch for data-type tokens and would
  // leave this one untouched.
  ValidateDataTypeToken(host, *type);
  EXPECT_EQ(type->Collation, 1 << 20);
  // The helper set no length on the token, so the 8 can only have come from the constant in
  // argument 0.
  EXPECT_EQ(type->GetLength(), 8);
}

// ---- User-defined functions -----------------------------------------------------------------------

TEST(TypeRulesFunctions, UserDefinedFunctions) {
  // Describes one argument list for the function f. At most one of the two flags is set in a row,
  // and it replaces the last constant.
  struct Case {
    const char* Name;
    int Arguments;        // integer constants, except where the case says otherwise
    bool ParamArgument;   // the last argument is a "?"
    bool TextArgument;    // the last argument is a text
    const char* Error;
  };
  // Passing fewer arguments than declared is accepted, passing more is not. In the row with one
  // too many, the 3 in the message is the text of the surplus third argument, not a count.
  const Case cases[] = {
      {"exact", 2, false, false, ""},
      {"fewer", 1, false, false, ""},
      {"one too many", 3, false, false, "Invalid expression 3 found, invalid number of parameters specified"},
      {"parameter typed", 2, true, false, ""},
      {"text for a Date", 2, false, true, "Expected NULL or Date expression but instead found 'x'"},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    // These tokens are templates for the declaration f(Integer, Date) with a Decimal result of
    // scale 3. The host owns them, so they outlive the validation.
    const TZDBExprToken* p1 = host.Col(u"p1", DataTypeInteger);
    const TZDBExprToken* p2 = host.Col(u"p2", DataTypeDate);
    host.FunctionParams[u"f"] = {p1, p2};
    host.FunctionResults[u"f"] = host.Col(u"r", DataTypeDecimal, 0, 0, 3);
    // The text given to the call is also its Name, the key under which the host looks up both
    // parameters and result.
    TZDBExprToken* call = host.Func(toUDF, {}, u"f");
    TZDBExprToken* last = nullptr;
    for (int i = 0; i < c.Arguments; ++i) {
      // Constants are named 1, 2, 3 by position. The second is typed Date to match the second
      // declared parameter, so that the plain rows cannot fail on types.
      last = host.Const(IntToText(i + 1), i == 1 ? DataTypeDate : DataTypeInteger);
      // Replaces the constant just made. With two arguments the call becomes f(1, ?), and the
      // parameter stands where a Date is declared.
      if (i + 1 == c.Arguments && c.ParamArgument) last = host.Param();
      if (i + 1 == c.Arguments && c.TextArgument) last = Str(host, u"x");
      call->AddArgument(last);
    }
    SCOPED_TRACE(c.Name);
    try {
      host.ValidateToken(call);
      EXPECT_STREQ(c.Error, "");
      EXPECT_EQ(call->GetDataType(), DataTypeDecimal);
      EXPECT_EQ(call->GetScale(), 3);
      EXPECT_EQ(host.Rewritten.size(), 1u) << "the Boolean rewrite is offered";
      if (c.ParamArgument) {
        // The parameter takes the type of the declared parameter at the same position, so Date and
        // not the Integer of the first.
        EXPECT_EQ(last->GetDataType(), DataTypeDate);
      }
    } catch (const TTypeRuleError& e) {
      // As in RunCases, this catches an error in a row that expects none, which the substring
      // search would let through.
      EXPECT_NE(std::string(c.Error), "") << e.Text();
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
    }
  }
}

// The host knows no function by this name and would raise an unknown-function error if asked to
// bind it. Validation can therefore succeed only by taking the declaration from the routine around
// the call. Fact, FACT and fact must all match, so the comparison ignores case.
TEST(TypeRulesFunctions, RecursiveCallTakesTheRoutinesOwnDeclaration) {
  TTypeRuleHost host;
  TZDBExprToken* routine = host.Make(ttFUNCTION, u"Fact");
  TZDBExprToken* params = host.Node(ttCLAUSE, toNONE, {host.Typed(ttPARAM, u"n", DataTypeBigInt)});
  TZDBExprToken* result = host.Make(ttPARAM, u"Result");
  // The result sits in a clause as a parameter token marked by its operator, and its type hangs
  // below it as a data-type argument. The call must get Decimal with scale 2 from there.
  result->TokenOperator = toRESULT;
  result->AddArgument(host.Typed(ttDATATYPE, u"DECIMAL", DataTypeDecimal, 0, 0, 2));
  // Slots are set by index, so all six must exist first. The test fills 0 with the parameters, 2
  // with the clause holding the result and 5 with the body.
  routine->SetNumArguments(6);
  routine->SetArgument(0, params);
  routine->SetArgument(2, host.Node(ttCLAUSE, toNONE, {result}));
  TZDBExprToken* param = host.Param();
  TZDBExprToken* call = host.Func(toUDF, {param}, u"FACT");
  // The rule receives only the host and the call, so the call must be linked into the body before
  // validation for the routine to be found.
  routine->SetArgument(5, host.Node(ttBLOCK, toNONE, {call}));
  host.ValidateToken(call);
  EXPECT_EQ(call->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(call->GetScale(), 2);
  EXPECT_EQ(call->Position, 0);
  EXPECT_EQ(param->GetDataType(), DataTypeBigInt) << "the routine's own parameter list";
  // One parameter is declared, so the second argument is surplus.
  TZDBExprToken* tooMany = host.Func(toUDF, {Int(host, u"1"), Int(host, u"2")}, u"fact");
  // Joins the same body, so the refusal is tested against the routine's own parameter list.
  routine->GetArgument(5)->AddArgument(tooMany);
  EXPECT_THROW(host.ValidateToken(tooMany), TTypeRuleError);
}

}  // namespace
