// Operators, predicates and the evaluator's own value classes where SQL text cannot show the point:
// Decimal rounding on scaled values, the sorted IN list's life cycle, cast values cut to length, the
// walks over a tree. The table of operator results is in cases/eval_operators.cases.

#include <gtest/gtest.h>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbtypes.h"
#include "tests/engine/sql/eval_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

// Evaluates small expression trees against a test row and checks the value left in the node's
// Value, its class, or the error raised. Constant and Binary build trees by hand where scale or
// node shape matters; TEvalFixture compiles them from SQL. Calling its Evaluate without text runs
// the compiled tree again, so a test changes the row and compares results on the same nodes.
// Values stay on the nodes between evaluations until Reset frees them, and several tests depend on
// that order.
TZDBExprToken* Constant(int32_t DataType, const char16_t* Text, int32_t Scale = 0) {
  auto* token = new TZDBExprToken();
  token->TokenType = ttCONST;
  token->SetDataType(DataType);
  token->SetScale(Scale);
  token->TokenConstant = Text;
  return token;
}

// DataType and Scale describe the result node only; each operand brings its own from Constant.
TZDBTokenPtr Binary(TZDBTokenOperator Op, TZDBExprToken* Left, TZDBExprToken* Right, int32_t DataType, int32_t Scale) {
  TZDBTokenPtr token(new TZDBExprToken());
  token->TokenType = ttBINARY;
  token->TokenOperator = Op;
  token->SetLeftToken(Left);
  token->SetRightToken(Right);
  token->SetDataType(DataType);
  token->SetScale(Scale);
  return token;
}

// The other ties, in units of 1/10000: 1.0003 x 0.5 is 5001.5 and goes up to 5002, 0.0001 / 2 is
// 0.5 and goes down to 0, and 0.0003 / 2 is 1.5 and goes to 2. Negative values mirror these. 1 / 3
// is no tie and simply drops to 3333.
TEST(EvalOps, DecimalArithmeticRoundsTiesToEven) {
  struct TCase {
    TZDBTokenOperator Op;
    const char16_t* Left;
    const char16_t* Right;
    const char16_t* Expected;
  };
  // Scaled to 1/10000: 1.0001 x 0.5 is exactly 5000.5 units, which rounds to the even 5000.
  const TCase cases[] = {
      {toMUL, u"1.0001", u"0.5", u"0.5"},      {toMUL, u"1.0003", u"0.5", u"0.5002"},
      {toMUL, u"-1.0001", u"0.5", u"-0.5"},    {toDIV, u"0.0001", u"2", u"0"},
      {toDIV, u"0.0003", u"2", u"0.0002"},     {toDIV, u"1", u"3", u"0.3333"},
      {toADD, u"0.0001", u"0.0002", u"0.0003"}, {toSUB, u"0.0001", u"0.0002", u"-0.0001"},
      {toDIV, u"-0.0003", u"2", u"-0.0002"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(TokenOperatorName(c.Op)) + " " + ToUtf8(c.Left) + " " + ToUtf8(c.Right));
    // The trees hold constants only, so no column is read; the row is there because the evaluator
    // is constructed with one.
    TTestRow row(*TTestCatalog::Standard().FindTable(u"t"));
    TTestEvaluator evaluator(true, row);
    TZDBTokenPtr tree = Binary(c.Op, Constant(DataTypeDecimal, c.Left, 4), Constant(DataTypeDecimal, c.Right, 4),
                               DataTypeDecimal, 4);
    evaluator.Evaluate(tree.get());
    EXPECT_EQ(tree->Value->GetAsString(), c.Expected);
  }
}

// The product would be 8.1 x 10^29. Decimal overflow is expected to give 1011, the same code as
// the integer overflow tested next.
TEST(EvalOps, DecimalResultBeyondItsRangeRaises) {
  TTestRow row(*TTestCatalog::Standard().FindTable(u"t"));
  TTestEvaluator evaluator(true, row);
  TZDBTokenPtr tree = Binary(toMUL, Constant(DataTypeDecimal, u"900000000000000", 4),
                             Constant(DataTypeDecimal, u"900000000000000", 4), DataTypeDecimal, 4);
  try {
    evaluator.Evaluate(tree.get());
    // FAIL returns from the test, so reaching this line reports the missing error instead of
    // passing silently.
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 1011);
  }
}

TEST(EvalOps, IntegerOverflowNamesTheOperation) {
  TEvalFixture f(true);
  // 2147483647 is the largest signed 32-bit value, so adding 1 leaves the range.
  f.Row.Set(u"Qty", u"2147483647");
  try {
    f.Evaluate(u"Qty + 1");
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 1011);
    EXPECT_NE(ToUtf8(e.GetErrorMsg()).find("2147483647 + 1"), std::string::npos) << ToUtf8(e.GetErrorMsg());
  }
  // The value is computed again on the next row: an error leaves nothing behind.
  f.Row.Set(u"Qty", u"1");
  EXPECT_EQ(f.Evaluate().GetAsInteger(), 2);
}

TEST(EvalOps, ConstantInListIsSortedOnceAndRebuiltAfterReset) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "off");
    TEvalFixture f(standard);
    TZDBExprToken& root = f.Compile(u"Qty IN (30, 10, 20, 10)");
    f.Row.Set(u"Qty", u"20");
    EXPECT_TRUE(f.Evaluate().GetAsBoolean());
    // This raw pointer serves as the list's identity in the loop below. It dangles once Reset has
    // run and must not be used after that.
    auto* sorted = dynamic_cast<TZDBInContainedValue*>(root.Value.get());
    ASSERT_NE(sorted, nullptr);
    // The duplicate 10 is kept: four items give four values, not three.
    EXPECT_EQ(sorted->GetNumValues(), 4);
    // 10 is the duplicated item and 30 the largest. 25 misses between two items, 5 misses below
    // the smallest.
    for (const char16_t* qty : {u"10", u"30", u"25", u"5"}) {
      f.Row.Set(u"Qty", qty);
      const bool expected = std::u16string(qty) != u"25" && std::u16string(qty) != u"5";
      EXPECT_EQ(f.Evaluate().GetAsBoolean(), expected) << ToUtf8(qty);
      EXPECT_EQ(root.Value.get(), sorted);  // the same list, not gathered again
      EXPECT_EQ(sorted->GetNumValues(), 4);
    }
    // A changed list item is seen only after Reset, which frees the sorted list.
    root.GetArgument(1)->TokenConstant = u"25";
    root.GetArgument(1)->Value.reset();
    f.Row.Set(u"Qty", u"25");
    f.Evaluator.Reset(&root);
    EXPECT_EQ(root.Value, nullptr);
    EXPECT_TRUE(f.Evaluate().GetAsBoolean());
    // Only the class is checked, not the address: the allocator may hand the new list the memory
    // of the freed one.
    ASSERT_NE(dynamic_cast<TZDBInContainedValue*>(root.Value.get()), nullptr);
  }
}

// The list is sorted only when its items are all constant nodes. 1 + 1 has a fixed result but is
// an operator node, so it prevents sorting just as the column does. With Qty at 2 each list
// matches through its second item.
TEST(EvalOps, InValueClassDependsOnTheList) {
  struct TCase {
    const char16_t* Sql;
    bool Sorted;
  };
  const TCase cases[] = {{u"Qty IN (1, 2)", true}, {u"Qty IN (1, Qty)", false}, {u"Qty IN (1, 1 + 1)", false}};
  for (const TCase& c : cases) {
    TEvalFixture f(true);
    f.Row.Set(u"Qty", u"2");
    TZDBExprToken& root = f.Compile(c.Sql);
    EXPECT_TRUE(f.Evaluate().GetAsBoolean()) << ToUtf8(c.Sql);
    EXPECT_EQ(dynamic_cast<TZDBInContainedValue*>(root.Value.get()) != nullptr, c.Sorted) << ToUtf8(c.Sql);
  }
  // An IN node without list items gets the sorted-list class too, and answers False (NOT IN: True).
  TTestRow row(*TTestCatalog::Standard().FindTable(u"t"));
  for (const TZDBTokenOperator op : {toIN, toNOTIN}) {
    TTestEvaluator evaluator(true, row);
    TZDBTokenPtr in(new TZDBExprToken());
    in->TokenType = ttEXTBINARY;
    in->TokenOperator = op;
    in->SetDataType(DataTypeBoolean);
    // This sole argument is the value being tested, which leaves the list empty.
    in->AddArgument(Constant(DataTypeInteger, u"1"));
    evaluator.Evaluate(in.get());
    // Only toIN gets the sorted class; for toNOTIN the cast gives null.
    EXPECT_EQ(dynamic_cast<TZDBInContainedValue*>(in->Value.get()) != nullptr, op == toIN);
    EXPECT_EQ(in->Value->GetAsBoolean(), op == toNOTIN);
  }
}

TEST(EvalOps, OnlyCastValuesCutVaryingTextToTheirLength) {
  TTestRow row(*TTestCatalog::Standard().FindTable(u"t"));
  TTestEvaluator evaluator(true, row);
  for (const TZDBTokenOperator op : {toCAST, toLEFT}) {
    TZDBExprToken token;
    token.TokenType = ttFUNCREF;
    token.TokenOperator = op;
    token.SetDataType(DataTypeCharacter);
    token.SetSubType(SubTypeVarying);
    token.SetLength(3);
    // This creates the Value without evaluating the function, so the text set below meets the
    // value class alone.
    evaluator.InitializeTokenValue(token);
    EXPECT_EQ(dynamic_cast<TZDBCastContainedValue*>(token.Value.get()) != nullptr, op == toCAST);
    token.Value->SetAsString(u"abcdef");  // no truncation error either way
    EXPECT_EQ(token.Value->GetAsString(), op == toCAST ? u"abc" : u"abcdef");
  }
}

TEST(EvalOps, WalksVisitEveryNodeChildrenFirst) {
  TEvalFixture f(true);
  TZDBExprToken& root = f.Compile(u"Qty + 1 > 2 AND Name LIKE 'a%'");
  f.Row.Set(u"Qty", u"5");
  f.Row.Set(u"Name", u"ab");
  EXPECT_TRUE(f.Evaluate().GetAsBoolean());
  f.Evaluator.Initialize(&root);
  // The nine nodes are AND, >, +, Qty, 1, 2, LIKE, Name and 'a%'.
  EXPECT_EQ(f.Evaluator.InitializeTokenCalls, 9);
  f.Evaluator.Reset(&root);
  EXPECT_EQ(f.Evaluator.ResetTokenCalls, 9);
  EXPECT_EQ(root.Value, nullptr);
  // Left of AND is >, and left of that is +, so this shows that Reset frees values below the root
  // too.
  EXPECT_EQ(root.GetLeftToken()->GetLeftToken()->Value, nullptr);
  // A reset tree evaluates again from scratch.
  f.Row.Set(u"Name", u"b");
  // Qty is still 5, so the left side holds; 'b' does not match 'a%' and turns the AND false.
  EXPECT_FALSE(f.Evaluate().GetAsBoolean());
}

TEST(EvalOps, AbortedIsFalseAndHooksOfTheBaseLeaveTheResult) {
  TEvalFixture f(true);
  TZDBExprToken token;
  token.TokenType = ttFUNCREF;
  token.TokenOperator = toABORTED;
  token.SetDataType(DataTypeBoolean);
  // The hook is called directly, without Evaluate, so the token's Value has to be created first.
  f.Evaluator.InitializeTokenValue(token);
  f.Evaluator.EvaluateAborted(token);
  EXPECT_FALSE(token.Value->GetNull());
  EXPECT_FALSE(token.Value->GetAsBoolean());
  // CONTAINS needs a text index, which the base does not have: the result stays NULL.
  f.Row.Set(u"Name", u"some words");
  // The negated form is NULL as well, not True: a missing answer is not inverted.
  for (const char16_t* sql : {u"Name CONTAINS 'words'", u"Name DOES NOT CONTAIN 'words'"})
    EXPECT_TRUE(f.Evaluate(sql).GetNull()) << ToUtf8(sql);
}

}  // namespace
}  // namespace zdbtest
