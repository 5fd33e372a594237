// The built-in functions beyond what the case file shows: the clock, GUID and random entries with fixed
// sources, CAST formats that do not read, the final steps of AVG and STDDEV and the running total of
// RUNSUM (whose hidden arguments the aggregate machinery fills, built here by hand), and the context
// entries that call the evaluator's hooks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_eval.h"
#include "tests/engine/sql/eval_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

// The engine error code raised by Fn, or 0 when it raised none.
template <class Fn>
int32_t ErrorCodeOf(Fn&& Run) {
  // Only engine exceptions become a code. Any other exception leaves the helper and fails the
  // calling test.
  try {
    Run();
  } catch (const EZDBException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// ---- Clock, GUID and random sources ---------------------------------------------------------------

int64_t Stamp(int32_t Y, int32_t M, int32_t D, int32_t H, int32_t Mi, int32_t S, int32_t Ms) {
  // A date that does not encode is reported as a failure of the calling test, but the test still
  // continues with whatever ts holds.
  int64_t ts = 0;
  EXPECT_TRUE(EncodeTimestamp({Y, M, D, H, Mi, S, Ms}, false, ts));
  return ts;
}

TEST(EvalFunctionSources, ClockFunctionsReadTheSourceLocalOrUtc) {
  TEvalFixture f(true);
  // The two stamps differ in the day and in each part of the time, so a function that reads the
  // wrong clock cannot pass by chance.
  const int64_t local = Stamp(2016, 12, 19, 13, 45, 30, 250);
  const int64_t utc = Stamp(2016, 12, 20, 2, 5, 6, 7);
  // Holds the UTC flag of each clock call, which shows both which time was asked for and how
  // often.
  std::vector<bool> asked;
  f.Evaluator.Sources.Clock = [&](bool UTC) {
    asked.push_back(UTC);
    return UTC ? utc : local;
  };
  struct TCase {
    const char16_t* Sql;
    const char* Expected;
    bool UTC;
  };
  // 19 December 2016 is a Monday, so the day of the week in the last case is 1.
  const TCase cases[] = {
      {u"CURRENT_DATE", "2016-12-19", false},
      {u"CURRENT_DATE(UTC)", "2016-12-20", true},
      {u"CURRENT_TIME", "13:45:30.250", false},
      {u"CURRENT_TIME(UTC)", "02:05:06.007", true},
      {u"CURRENT_TIMESTAMP", "2016-12-19 13:45:30.250", false},
      {u"CURRENT_TIMESTAMP(UTC)", "2016-12-20 02:05:06.007", true},
      {u"EXTRACT(DAYOFWEEK FROM CURRENT_DATE)", "1", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Sql));
    asked.clear();
    EXPECT_EQ(f.Result(c.Sql), c.Expected);
    // Exactly one clock call is allowed per evaluation. The check also has to stop the test on
    // failure, because the next line reads the first element.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], c.UTC);
  }
}

TEST(EvalFunctionSources, GuidComesFromTheSourceEveryEvaluation) {
  TEvalFixture f(true);
  int calls = 0;
  // Counting the calls shows that compiling draws no GUID: the first evaluation still gets the one
  // ending in 1, and the same tree gets a new one the second time.
  f.Evaluator.Sources.Guid = [&] {
    ++calls;
    return String(calls == 1 ? u"{00000000-0000-0000-0000-000000000001}" : u"{00000000-0000-0000-0000-000000000002}");
  };
  f.Compile(u"CURRENT_GUID");
  EXPECT_EQ(f.Evaluate().GetAsString(), u"{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(f.Evaluate().GetAsString(), u"{00000000-0000-0000-0000-000000000002}");
}

TEST(EvalFunctionSources, RandomNumbersFollowTheSourceBits) {
  TEvalFixture f(true);
  uint64_t bits = 0;
  // The source captures bits by reference, so assigning bits before an evaluation decides its
  // draw.
  f.Evaluator.Sources.Random = [&] { return bits; };
  struct TCase {
    uint64_t Bits;
    const char16_t* Sql;
    const char* Expected;
  };
  // The 64 bits act as a fraction of 2^64. 2^63 is one half, which gives 0.5, or 5 in a range of
  // 10. With all bits set, a range of 10 gives 9 and a range of 1 gives 0, so the upper bound is
  // never reached.
  const TCase cases[] = {
      {0, u"RAND", "0"},
      {uint64_t{1} << 63, u"RAND", "0.5"},
      {0, u"RAND(10)", "0"},
      {~uint64_t{0}, u"RAND(RANGE 10)", "9"},
      {uint64_t{1} << 63, u"RAND(RANGE 10)", "5"},
      {~uint64_t{0}, u"RAND(RANGE 1)", "0"},
      // No whole number lies in an empty or negative range.
      {~uint64_t{0}, u"RAND(RANGE 0)", "NULL"},
      {~uint64_t{0}, u"RAND(RANGE -5)", "NULL"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Sql));
    bits = c.Bits;
    EXPECT_EQ(f.Result(c.Sql), c.Expected);
  }
  // The largest draw stays below 1.
  bits = ~uint64_t{0};
  // This guards against rounding: 2^64 - 1 has no exact double, and converting it directly gives
  // 2^64, which divided by 2^64 would be exactly 1.
  EXPECT_LT(f.Evaluate(u"RAND").GetAsDouble(), 1.0);
  // A NULL range draws a fraction, as RAND without one does.
  f.Row.SetNull(u"Qty");
  // 2^62 of 2^64 is the fraction 0.25.
  bits = uint64_t{1} << 62;
  EXPECT_EQ(f.Result(u"RAND(RANGE Qty)"), "0");  // typed like Qty: 0.25 stored as a whole number
}

TEST(EvalFunctionSources, SystemSourcesGiveWellFormedValues) {
  TEvalFixture f(true);
  // The text is copied because the next Evaluate with SQL text compiles again and destroys the
  // tree that held this value.
  const String guid = f.Evaluate(u"CURRENT_GUID").GetAsString();
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters. The test stops here on
  // another length, since front and back need a string that is not empty.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid.back(), u'}');
  EXPECT_NE(f.Evaluate(u"CURRENT_GUID").GetAsString(), guid);
  // The system source cannot be predicted, so only the bounds are checked, over many draws.
  for (int i = 0; i < 200; ++i) {
    const int32_t n = f.Evaluate(u"RAND(RANGE 10)").GetAsInteger();
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 10);
  }
  const int32_t today = f.Evaluate(u"CURRENT_DATE").GetAsDate();
  // One day of difference is accepted because midnight may pass between the two readings of the
  // clock.
  EXPECT_NEAR(today, CurrentDate(false), 1);
}

// ---- CAST with formats ----------------------------------------------------------------------------

TEST(EvalFunctionCast, TextThatDoesNotReadRaisesInsteadOfKeepingThePreviousRow) {
  // The tree is compiled once and evaluated for four rows, so a result left over from an earlier
  // row would show up. After the failing row the same node must read again: 01/02/2017 is taken
  // day first and gives 2017-02-01.
  TEvalFixture f(true);
  f.Compile(u"CAST(Name AS DATE DATE FORMAT 'dd/mm/yyyy')");
  f.Row.Set(u"Name", u"31/12/2016");
  EXPECT_EQ(ValueText(f.Evaluate()), "2016-12-31");
  f.Row.Set(u"Name", u"not a date");
  EXPECT_EQ(ErrorCodeOf([&] { f.Evaluate(); }), ZDB_ERROR_VALUE);
  f.Row.Set(u"Name", u"01/02/2017");
  EXPECT_EQ(ValueText(f.Evaluate()), "2017-02-01");
  f.Row.SetNull(u"Name");
  EXPECT_EQ(ValueText(f.Evaluate()), "NULL");

  const char16_t* failing[] = {
      u"CAST('maybe' AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
      u"CAST('1x5' AS FLOAT DECIMAL CHAR ',')",
      u"CAST('12,5x' AS DECIMAL(10,2) DECIMAL CHAR ',')",
      u"CAST('25:00' AS TIME TIME FORMAT 'hh:mm')",
      u"CAST('2016-12-31' AS TIMESTAMP DATE FORMAT 'dd.mm.yyyy')",
  };
  for (const char16_t* sql : failing) {
    SCOPED_TRACE(ToUtf8(sql));
    // Result adds a message to compile errors but none to engine errors raised while evaluating,
    // so this exact match also proves that the cast compiled and failed only when evaluated.
    EXPECT_EQ(f.Result(sql), "error 1011");
  }
}

// ---- Aggregate finals and running totals -----------------------------------------------------------

// Hand-built nodes: the aggregate machinery, not the grammar, gives these calls their hidden arguments.
class TNodes {
 public:
  // FRoots lists just the call nodes. Their arguments are not in it, because they are freed as
  // part of the tree they were added to.
  ~TNodes() {
    for (TZDBExprToken*& root : FRoots) FreeTokenTree(root);
  }
  // The returned node is registered nowhere, so it must be passed to Call, or it leaks.
  static TZDBExprToken* Const(int32_t DataType, const char16_t* Text, int32_t SubType = 0, int32_t Scale = 0) {
    auto* node = new TZDBExprToken();
    node->TokenType = ttCONST;
    node->TokenConstant = Text;
    node->SetDataType(DataType);
    node->SetSubType(SubType);
    node->SetScale(Scale);
    return node;
  }
  // Takes over the argument nodes. A node may be given to one call only, otherwise it would be
  // freed twice, which is why tests that need the same number twice build two constants.
  TZDBExprToken& Call(TZDBTokenOperator Op, int32_t DataType, std::initializer_list<TZDBExprToken*> Args,
                      int32_t SubType = 0) {
    auto* node = new TZDBExprToken();
    node->TokenType = ttFUNCREF;
    node->TokenOperator = Op;
    node->SetDataType(DataType);
    node->SetSubType(SubType);
    for (TZDBExprToken* arg : Args) node->AddArgument(arg);
    FRoots.push_back(node);
    return *node;
  }

 private:
  std::vector<TZDBExprToken*> FRoots;
};

// No parser or validator runs here, so the type, subtype and scale of the nodes must be set by
// hand beforehand.
std::string Evaluated(TZDBExprEvaluator& E, TZDBExprToken& Node) {
  E.Evaluate(&Node);
  return ValueText(*Node.Value);
}

TEST(EvalFunctionAggregates, AverageDividesTheRunningSumByTheCountByItsType) {
  struct TCase {
    int32_t SumType, SubType;
    const char16_t* Sum;
    const char16_t* Count;
    const char* Expected;
  };
  // Whole-number averages drop the fraction towards zero: -7 / 2 gives -3, not -4. The BigInt case
  // has a sum and a result that both exceed 32 bits. A Decimal result of 0.5000 is expected as
  // "0.5", since the text has no trailing zeros.
  const TCase cases[] = {
      {DataTypeInteger, 0, u"3", u"2", "1"},  // integer division: AVG of 1 and 2
      {DataTypeInteger, 0, u"-7", u"2", "-3"},
      {DataTypeBigInt, 0, u"9000000000", u"4", "2250000000"},
      {DataTypeFloat, 0, u"3", u"2", "1.5"},
      // Decimal: 1.0001 / 2 = 0.50005, ties to even gives 0.5000; 1.0003 / 2 gives 0.5002.
      {DataTypeDecimal, 0, u"1.0001", u"2", "0.5"},
      {DataTypeDecimal, 0, u"1.0003", u"2", "0.5002"},
      {DataTypeDecimal, 0, u"-1.0003", u"2", "-0.5002"},
      {DataTypeInteger, 0, u"5", u"0", "0"},  // no rows: 0, not a division by zero
      {DataTypeYearMonthInterval, IntervalMonth, u"7", u"2", "3"},
      {DataTypeDayTimeInterval, IntervalMSecond, u"7", u"2", "3"},
  };
  // No input is NULL here, so both NULL modes must give the same results.
  for (bool standard : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(ToUtf8(c.Sum) + " / " + ToUtf8(c.Count));
      TNodes nodes;
      TZDBExprEvaluator e(CharacterSetUnicode, standard);
      const int32_t resultType = c.SumType == DataTypeBigInt ? DataTypeBigInt : c.SumType;
      // The second argument is the running sum and the third is the row count. The first holds the
      // same number as the sum in this test.
      TZDBExprToken& avg = nodes.Call(toAVG, resultType,
                                      {TNodes::Const(c.SumType, c.Sum, c.SubType),
                                       TNodes::Const(c.SumType, c.Sum, c.SubType, 4),
                                       TNodes::Const(DataTypeBigInt, c.Count)},
                                      c.SubType);
      // The quotient is rounded to the scale of the result, so the expected ties at the fifth
      // decimal need four decimals here.
      if (c.SumType == DataTypeDecimal) avg.SetScale(4);
      EXPECT_EQ(Evaluated(e, avg), c.Expected);
    }
  }
}

TEST(EvalFunctionAggregates, AverageOfANullSumIsNullOnlyInStandardMode) {
  for (bool standard : {true, false}) {
    TEvalFixture f(standard);
    // Declared after the fixture so that it is destroyed first: the value of the sum node refers
    // into the fixture's row.
    TNodes nodes;
    // The running sum is the row's (NULL) Qty.
    TZDBExprToken* sum = TNodes::Const(DataTypeInteger, u"0");
    // The constant becomes a column reference before its first evaluation. This needs the
    // fixture's evaluator, which is the one that finds columns in the row. Qty is NULL because a
    // new row starts that way.
    sum->TokenType = ttCOLUMNREF;
    sum->Name = u"Qty";
    // The first argument is 1 and the count is 2, so a NULL result can come only from the running
    // sum. With the mode off, the NULL sum counts as 0, and 0 / 2 gives 0.
    TZDBExprToken& avg =
        nodes.Call(toAVG, DataTypeInteger, {TNodes::Const(DataTypeInteger, u"1"), sum, TNodes::Const(DataTypeBigInt, u"2")});
    EXPECT_EQ(Evaluated(f.Evaluator, avg), standard ? "NULL" : "0");
  }
}

TEST(EvalFunctionAggregates, StandardDeviationOfTheSample) {
  struct TCase {
    const char16_t *Sum, *Squares, *Count;
    double Expected;
  };
  // The variance is (squares - sum * sum / count) / (count - 1). For 1, 2, 3 that is (14 - 36 / 3)
  // / 2 = 1, and for 10, 20 it is (500 - 900 / 2) / 1 = 50. With one row the divisor would be 0,
  // so the expected answer is a plain 0.
  const TCase cases[] = {
      {u"6", u"14", u"3", 1.0},       // 1, 2, 3
      {u"5", u"25", u"1", 0.0},       // one row
      {u"0", u"0", u"0", 0.0},        // no rows
      {u"0.3", u"0.03", u"3", 0.0},   // 0.1 three times: rounding must not give the root of a negative
      {u"30", u"500", u"2", std::sqrt(50.0)},  // 10, 20
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Sum));
    TNodes nodes;
    TZDBExprEvaluator e(CharacterSetUnicode, true);
    // The running sum, the sum of squares and the count are the second, third and fourth
    // arguments.
    TZDBExprToken& dev = nodes.Call(toSTDDEV, DataTypeFloat,
                                    {TNodes::Const(DataTypeFloat, c.Sum), TNodes::Const(DataTypeFloat, c.Sum),
                                     TNodes::Const(DataTypeFloat, c.Squares), TNodes::Const(DataTypeBigInt, c.Count)});
    e.Evaluate(&dev);
    ASSERT_FALSE(dev.Value->GetNull());
    const double got = dev.Value->GetAsDouble();
    EXPECT_FALSE(std::isnan(got));
    EXPECT_NEAR(got, c.Expected, 1e-9);
  }
}

TEST(EvalFunctionAggregates, RunningSumKeepsItsTotalFromRowToRow) {
  TEvalFixture f(true);
  TNodes nodes;
  TZDBExprToken* operand = TNodes::Const(DataTypeNone, u"NULL");
  // The total lives in the value of this node, so the same node has to be evaluated for each row.
  TZDBExprToken& run = nodes.Call(toRUNSUM, DataTypeBigInt, {TNodes::Const(DataTypeInteger, u"0"), operand});
  // The running operand is the row's Qty, as the aggregate machinery would hand it over.
  operand->TokenType = ttCOLUMNREF;
  operand->Name = u"Qty";
  operand->SetDataType(DataTypeInteger);
  const struct {
    const char16_t* Qty;
    // A NULL row leaves the total at 5, and -2 brings it to 3. Adding 2147483647 then gives
    // 2147483650, which no longer fits the operand's 32-bit type but does fit the total's BigInt.
    const char* Total;
  } rows[] = {{u"5", "5"}, {u"NULL", "5"}, {u"-2", "3"}, {u"2147483647", "2147483650"}};
  for (const auto& row : rows) {
    f.Row.Set(u"Qty", row.Qty);
    EXPECT_EQ(Evaluated(f.Evaluator, run), row.Total);
  }
}

TEST(EvalFunctionAggregates, RunningSumRefusesATotalThatLeavesItsType) {
  struct TCase {
    int32_t Type, SubType;
    const char16_t *First, *Second;
  };
  // Each first value is the largest its type can hold, and the second is the smallest step up. The
  // Decimal limit is the largest 64-bit integer with four decimals, and the interval limit is the
  // largest 32-bit integer.
  const TCase cases[] = {
      {DataTypeBigInt, 0, u"9223372036854775807", u"1"},
      {DataTypeDecimal, 0, u"922337203685477.5807", u"0.0001"},
      {DataTypeYearMonthInterval, IntervalMonth, u"2147483647", u"1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.First));
    TNodes nodes;
    TZDBExprEvaluator e(CharacterSetUnicode, true);
    TZDBExprToken* operand = TNodes::Const(c.Type, c.First, c.SubType);
    TZDBExprToken& run = nodes.Call(toRUNSUM, c.Type, {TNodes::Const(c.Type, c.First, c.SubType), operand}, c.SubType);
    if (c.Type == DataTypeDecimal) {
      // Operand and total both need four decimals, so that 0.0001 counts as one step.
      operand->SetScale(4);
      run.SetScale(4);
    }
    e.Evaluate(&run);
    // Keeps the total as text, to show below that a refused addition leaves it unchanged.
    const String before = run.Value->GetAsString();
    operand->TokenConstant = c.Second;
    // Without its value, the operand is built again from the new constant at the next evaluation.
    // The call node keeps its own value, and with it the total reached so far.
    operand->Value.reset();
    EXPECT_EQ(ErrorCodeOf([&] { e.Evaluate(&run); }), ZDB_ERROR_VALUE);
    EXPECT_EQ(run.Value->GetAsString(), before);
  }
}

// ---- Context entries ------------------------------------------------------------------------------

// Records which hook each function's entry reached; a subclass's override is what the table calls.
class TRecordingEvaluator : public TZDBExprEvaluator {
 public:
  TRecordingEvaluator() : TZDBExprEvaluator(CharacterSetUnicode, true) {}
  std::vector<std::string> Calls;
  void EvaluateCurrentUser(TZDBExprToken& Token) override {
    Calls.push_back("CurrentUser");
    Token.Value->SetAsString(u"Administrator");
  }
  // This hook and the other ones that only record write no value, so the node stays NULL and the
  // tests expect "NULL" for them.
  void EvaluateCursorFunction(TZDBExprToken&) override { Calls.push_back("Cursor"); }
  void EvaluateStatementFunction(TZDBExprToken&) override { Calls.push_back("Statement"); }
  void EvaluateCount(TZDBExprToken&) override { Calls.push_back("Count"); }
  void EvaluateUDF(TZDBExprToken&) override { Calls.push_back("UDF"); }
  void EvaluateQuery(TZDBExprToken&) override { Calls.push_back("Query"); }
  void EvaluateExists(TZDBExprToken& Query, TZDBExprToken& Token) override {
    // The type of the query node is recorded to show that the hook receives the sub-query as its
    // first parameter.
    Calls.push_back(Query.TokenType == ttQUERY ? "Exists(query)" : "Exists(?)");
    Token.Value->SetAsBoolean(true);
  }
};

TEST(EvalFunctionContext, EntriesCallTheEvaluatorsHooks) {
  struct TCase {
    TZDBTokenOperator Op;
    int32_t DataType;
    std::vector<std::string> Calls;
    const char* Result;
  };
  const TCase cases[] = {
      {toCURUSER, DataTypeCharacter, {"CurrentUser"}, "Administrator"},
      {toEOF, DataTypeBoolean, {"Cursor"}, "NULL"},
      {toROWCOUNT, DataTypeInteger, {"Cursor"}, "NULL"},
      {toROWSAFFECTED, DataTypeInteger, {"Statement"}, "NULL"},
      {toSTMTRESULT, DataTypeCharacter, {"Statement"}, "NULL"},  // the base forwards to the statement hook
      {toCOUNT, DataTypeInteger, {"Count"}, "NULL"},
      {toUDF, DataTypeInteger, {"UDF"}, "NULL"},
      {toABORTED, DataTypeBoolean, {}, "FALSE"},  // the base answers False
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TokenOperatorName(c.Op));
    TNodes nodes;
    // A new evaluator for each case starts with an empty list of calls.
    TRecordingEvaluator e;
    TZDBExprToken& call = nodes.Call(c.Op, c.DataType, {});
    EXPECT_EQ(Evaluated(e, call), c.Result);
    EXPECT_EQ(e.Calls, c.Calls);
  }
  TNodes nodes;
  TRecordingEvaluator e;
  auto* query = new TZDBExprToken();
  query->TokenType = ttQUERY;
  TZDBExprToken& exists = nodes.Call(toEXISTS, DataTypeBoolean, {query});
  EXPECT_EQ(Evaluated(e, exists), "TRUE");
  // The order matters: the sub-query argument is evaluated through its own hook before EXISTS is
  // asked for its answer.
  EXPECT_EQ(e.Calls, (std::vector<std::string>{"Query", "Exists(query)"}));
}

TEST(EvalFunctionContext, EmptyEntriesAreThoseTheParserNeverMakes) {
  // Goes through the whole range of function operators, so a new operator without a table entry
  // fails here. The comparison works both ways: an entry for one of the four exceptions fails too.
  for (int32_t op = toFIRSTFUNCTION; op <= toLASTFUNCTION; ++op) {
    const auto o = static_cast<TZDBTokenOperator>(op);
    const bool empty = o == toCASEOPTION || o == toCASERESULT || o == toEXTRACT || o == toTRIM;
    EXPECT_EQ(FunctionEntry(o) == nullptr, empty) << TokenOperatorName(o);
  }
  // Operators that are not functions have no entry either.
  EXPECT_EQ(FunctionEntry(toADD), nullptr);
  EXPECT_EQ(FunctionEntry(toBETWEEN), nullptr);
}

}  // namespace
}  // namespace zdbtest

namespace zdbtest {
namespace {

using namespace zdb;

// SQRT, POWER and their kin have no guard: a result that is no finite number raises the host's
// floating-point error instead of storing NaN or infinity.
TEST(EvalFunctionNumeric, ResultsThatAreNoNumberRaise) {
  TEvalFixture f(true);
  // The root of -1 and a fractional power of -8 are not real numbers, and 10^400 is beyond the
  // largest double, about 1.8e308. Evaluate is called directly because Result would catch the
  // exception and return text.
  for (const char16_t* sql : {u"SQRT(-1)", u"POWER(10, 400)", u"POWER(-8, 0.5)"}) {
    SCOPED_TRACE(ToUtf8(sql));
    EXPECT_THROW(f.Evaluate(sql), EZDBRuntimeError);
  }
}

// A repetition too large for any value is refused before anything is allocated.
TEST(EvalFunctionText, RepeatBeyondAnyValueRaisesTheRangeError) {
  TEvalFixture f(true);
  // The count itself fits a 32-bit integer, but two characters repeated that often make
  // 4,000,000,000, which does not.
  f.Row.Set(u"Qty", u"2000000000");
  EXPECT_EQ(f.Result(u"REPEAT('ab' FOR Qty)"), "error 1011");
  // A small count in the same fixture shows that the refusal leaves the evaluator usable.
  f.Row.Set(u"Qty", u"3");
  EXPECT_EQ(f.Result(u"REPEAT('ab' FOR Qty)"), "ababab");
}

}  // namespace
}  // namespace zdbtest
