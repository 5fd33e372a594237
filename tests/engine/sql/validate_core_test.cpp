// The validator core against the test catalog: messages, dynamic parameters, the NULL mode, the
// Boolean rewrite, the required result type, rebinding, procedural names and labels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/testcatalog.h"
#include "tests/engine/sql/validate_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

// Adds expression cases to the shared fixture, which supplies Catalog, Validater and Statement.
class ValidateTest : public TValidateFixture {
 protected:
  // Returns the expression before it is compiled, so a test can still set RequiredDataType or
  // TransformBooleans. Unqualified names in the text refer to t.
  std::unique_ptr<TTestCatalogExpr> Filter(const String& Text) {
    auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Validater, TTestCatalogExpr::TKind::Expression,
                                                   ExpressionOptions());
    expr->DefaultTable = u"t";
    expr->SetExpression(Text);
    return expr;
  }
  // "ok" or the compile message.
  static std::string Outcome(TTestCatalogExpr& Expr) {
    // The expression is taken by reference and stays with the caller, who inspects its tokens or
    // recorded calls after a successful compile.
    try {
      Expr.Compile();
      return "ok";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 700);
      return CompileMessage(e);
    }
  }
};

}  // namespace

// ---- Messages ------------------------------------------------------------------------------------------

struct TOutcomeCase {
  const char16_t* Text;
  // The whole message for StatementOutcomes, but only its beginning for the required type cases.
  const char* Outcome;
};

TEST_F(ValidateTest, StatementOutcomes) {
  // A parameter needs a neighbour that gives it a type: NOT ? is accepted, while -? and ? + ? are
  // not, even though the result is compared with 1. Date and time literals are checked for range,
  // so 2024-02-30 and 10:61 fail, but the interval '1-13' YEAR TO MONTH passes with 13 months.
  const TOutcomeCase cases[] = {
      {u"SELECT Qty + 1 FROM t", "ok"},
      // The parser takes "?" in a select list only inside sub-queries.
      {u"SELECT Qty FROM t WHERE ? + ? = 1", "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"SELECT (SELECT Id FROM u WHERE ? + ? = 1) FROM t",
       "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"SELECT Qty FROM t WHERE -? = 1", "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"SELECT Qty FROM t WHERE NOT ?", "ok"},
      {u"SELECT Qty FROM t WHERE (1, 2) = 3", "Expected row value but instead found 3"},
      {u"SELECT Qty FROM t WHERE (1, 2) = (1, 2, 3)",
       "Invalid expression (1, 2, 3) found, invalid number of row value members specified"},
      {u"SELECT Qty FROM t WHERE (Qty, Name) = (1, 'a')", "ok"},
      // Integer terms of a condition become comparisons with TRUE; character terms do not.
      {u"SELECT Qty FROM t WHERE Flag AND Qty", "ok"},
      {u"SELECT Qty FROM t WHERE Flag AND Name", "Expected Boolean expression but instead found \"Name\""},
      {u"SELECT DATE '2024-02-30' FROM t", "Expected Date expression but instead found DATE '2024-02-30'"},
      {u"SELECT TIME '25:00' FROM t", "Expected Time expression but instead found TIME '25:00'"},
      {u"SELECT TIMESTAMP '2024-01-01 10:61' FROM t",
       "Expected Timestamp expression but instead found TIMESTAMP '2024-01-01 10:61'"},
      {u"SELECT INTERVAL '1-13' YEAR TO MONTH FROM t", "ok"},
      {u"SELECT INTERVAL 'x' DAY FROM t",
       "Expected Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day "
       "To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, "
       "Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second "
       "To MSecond, or Interval MSecond expression but instead found INTERVAL 'x' DAY"},
      {u"SELECT x.Qty FROM t", "Expected column name expression but instead found \"x\".\"Qty\""},
      {u"SELECT Nothing FROM t", "The column Nothing does not exist"},
      {u"SELECT Qty FROM Nowhere", "The table Nowhere does not exist"},
  };
  for (const TOutcomeCase& c : cases) {
    auto expr = Statement(c.Text);
    EXPECT_EQ(Outcome(*expr), c.Outcome) << ToUtf8(c.Text);
  }
}

TEST_F(ValidateTest, ErrorPositionIsTheFirstTokenOfTheOffendingExpression) {
  auto expr = Statement(u"SELECT Qty\nFROM t WHERE Flag AND\n  (Qty + 1)");
  try {
    expr->Compile();
    // Reached only if Compile did not throw. FAIL returns from the test and throws nothing, so the
    // handler below does not see it.
    FAIL() << "compiled";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorLine(), 3);
    // The third line starts with two spaces and a parenthesis in column 3, so column 4 is Qty. The
    // position is counted from 1 and skips the parenthesis, which is not part of the offending
    // expression's first token.
    EXPECT_EQ(e.GetErrorColumn(), 4);
  }
}

TEST(ValidateDescriptions, KindWordsJoinLikeTypeWords) {
  EXPECT_EQ(ToUtf8(TZDBExprValidater::DescribeKinds({ttCONST})), "constant value expression");
  // Two words are joined by "or" alone; from three on, commas are used with one before the "or".
  // The words keep the order of the given kinds.
  EXPECT_EQ(ToUtf8(TZDBExprValidater::DescribeKinds({ttCOLUMNREF, ttVARIABLEREF})),
            "column name or variable name expression");
  EXPECT_EQ(ToUtf8(TZDBExprValidater::DescribeKinds({ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF})),
            "array variable name, array variable element name, or variable name expression");
  // Kinds without a word contribute nothing.
  EXPECT_EQ(ToUtf8(TZDBExprValidater::DescribeKinds({ttBLOCK, ttCONST})), "constant value expression");
}

// ---- Dynamic parameters --------------------------------------------------------------------------------

struct TParamCase {
  const char16_t* Text;
  std::vector<std::pair<const char*, int32_t>> Params;  // name and data type, in list order
};

TEST_F(ValidateTest, ParametersAreNamedInTextOrderAndTyped) {
  // Each type comes from the context of its parameter: Ratio + ? gives a Float and Name = ? a
  // character type. The bounds of RANGE have no other operand and must still become Integer.
  const TParamCase cases[] = {
      {u"SELECT Qty FROM t WHERE Qty + ? > 1", {{"Parameter1", DataTypeInteger}}},
      // The FROM clause is validated first, yet the select list's parameter comes first.
      {u"SELECT (SELECT Id FROM u WHERE Ratio + ? > 1) FROM t JOIN v ON v.Note = ?",
       {{"Parameter1", DataTypeFloat}, {"Parameter2", DataTypeCharacter}}},
      {u"SELECT (SELECT Id FROM u WHERE Ratio + ? > 1) FROM t WHERE Qty = ? AND Name = ?",
       {{"Parameter1", DataTypeFloat}, {"Parameter2", DataTypeInteger}, {"Parameter3", DataTypeCharacter}}},
      {u"SELECT Qty FROM t WHERE Qty IN (SELECT Id FROM u WHERE Id = ?) AND Name = ?",
       {{"Parameter1", DataTypeInteger}, {"Parameter2", DataTypeCharacter}}},
      {u"SELECT Qty FROM t RANGE ? TO ?", {{"Parameter1", DataTypeInteger}, {"Parameter2", DataTypeInteger}}},
  };
  for (const TParamCase& c : cases) {
    auto expr = Statement(c.Text);
    ASSERT_EQ(Outcome(*expr), "ok") << ToUtf8(c.Text);
    // Argument 0 of the outermost query holds the parameters of the whole statement, including
    // those written inside sub-queries.
    const TZDBExprToken* list = expr->GetTokens()->GetArgument(0);
    // Must hold before the loop, which reads the list by the indexes of the expected parameters.
    ASSERT_EQ(list->GetNumArguments(), static_cast<int32_t>(c.Params.size())) << ToUtf8(c.Text);
    for (size_t i = 0; i < c.Params.size(); ++i) {
      const TZDBExprToken* p = list->GetArgument(static_cast<int32_t>(i));
      EXPECT_EQ(p->TokenType, ttDYNPARAM);
      EXPECT_EQ(p->TokenOperator, toINPUT);
      EXPECT_EQ(ToUtf8(p->Name), c.Params[i].first) << ToUtf8(c.Text);
      EXPECT_EQ(p->GetDataType(), c.Params[i].second) << ToUtf8(c.Text) << " " << c.Params[i].first;
    }
  }
}

TEST_F(ValidateTest, ParameterOutsideAnyQueryDoesNotExist) {
  auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Validater, TTestCatalogExpr::TKind::Expression,
                                                 TZDBParseOptions{poAllowParameters});
  expr->DefaultTable = u"t";
  expr->SetExpression(u"Qty = ?");
  EXPECT_EQ(Outcome(*expr), "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

// ---- NULL constants --------------------------------------------------------------------------------------

TEST_F(ValidateTest, NullConstantTakesTheOtherTypeOnlyWithoutStandardBehaviour) {
  auto lax = Filter(u"Qty + NULL = 1");
  ASSERT_EQ(Outcome(*lax), "ok");
  // The root is the comparison with 1, so its left token is Qty + NULL.
  const TZDBExprToken* sum = lax->GetTokens()->GetLeftToken();
  EXPECT_EQ(sum->GetDataType(), DataTypeInteger);
  // The sum takes Integer from Qty, but the constant itself stays untyped.
  EXPECT_EQ(sum->GetRightToken()->GetDataType(), DataTypeNone);
  EXPECT_EQ(sum->GetRightToken()->GetSubType(), 0);

  // The NULL mode is given at construction, so the strict half needs its own validater and cannot
  // use Filter, which passes the one of the fixture.
  TZDBExprValidater strict(true);
  TTestCatalogExpr expr(Catalog, strict, TTestCatalogExpr::TKind::Expression, ExpressionOptions());
  expr.DefaultTable = u"t";
  expr.SetExpression(u"Qty + NULL = 1");
  const std::string outcome = Outcome(expr);
  // The type list between the two checked parts of the message is left open.
  EXPECT_EQ(outcome.rfind("Expected ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("but instead found NULL"), std::string::npos) << outcome;
}

// ---- Required type and Boolean rewrite -----------------------------------------------------------------

TEST_F(ValidateTest, FilterOnABooleanColumnBecomesAComparisonWithTrue) {
  auto expr = Filter(u"Flag");
  // Both settings are read during Compile and must be in place before it.
  expr->RequiredDataType = DataTypeBoolean;
  expr->TransformBooleans = true;
  ASSERT_EQ(Outcome(*expr), "ok");
  const TZDBExprToken* root = expr->GetTokens();
  // Stops the test if no rewrite took place, since the operand checks below need a binary root.
  ASSERT_EQ(root->TokenType, ttBINARY);
  EXPECT_EQ(root->TokenOperator, toEQ);
  EXPECT_EQ(root->GetDataType(), DataTypeBoolean);
  EXPECT_EQ(root->GetLeftToken()->TokenType, ttCOLUMNREF);
  EXPECT_EQ(ToUtf8(root->GetLeftToken()->Name), "Flag");
  // The column was the root before and is now an operand, so its upward link must lead to the new
  // comparison for later climbs through the tree to work.
  EXPECT_EQ(root->GetLeftToken()->UpperToken, root);
  EXPECT_EQ(root->GetRightToken()->TokenType, ttCONST);
  EXPECT_EQ(ToUtf8(root->GetRightToken()->TokenConstant), "TRUE");
  EXPECT_EQ(root->GetRightToken()->GetDataType(), DataTypeBoolean);
}

TEST_F(ValidateTest, WhereTermsAreRewrittenButComparisonOperandsAreNot) {
  auto expr = Statement(u"SELECT Qty FROM t WHERE Flag AND NOT Flag AND Flag = TRUE");
  ASSERT_EQ(Outcome(*expr), "ok");
  // Flag AND NOT Flag AND Flag = TRUE: the two bare terms became comparisons (the NOT pushed into
  // the second one), the comparison operand stayed a column. The whole condition filters t alone, so
  // it moved onto t.
  std::vector<const TZDBExprToken*> terms;
  // Argument 6 of the query leads to its tables, and argument 1 of a table holds the conditions
  // moved onto it. They arrive as a single AND tree, hence the expected count of 1.
  const TZDBExprToken* table = expr->GetTokens()->GetArgument(6)->GetArgument(0);
  ASSERT_EQ(table->GetArgument(1)->GetNumArguments(), 1);
  std::vector<const TZDBExprToken*> stack{table->GetArgument(1)->GetArgument(0)};
  while (!stack.empty()) {
    const TZDBExprToken* n = stack.back();
    stack.pop_back();
    if (n->TokenOperator == toAND) {
      // The right side is pushed first so that the left is popped first. The terms are then
      // collected in the order of the text, which the indexes below depend on.
      stack.push_back(n->GetRightToken());
      stack.push_back(n->GetLeftToken());
    } else {
      terms.push_back(n);
    }
  }
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0]->TokenOperator, toEQ);
  // NOT Flag has become Flag <> TRUE, with no NOT node left above it.
  EXPECT_EQ(terms[1]->TokenOperator, toNE);
  for (const TZDBExprToken* term : terms) {
    // Also covers the third term: had its operand been rewritten as well, the left side would be a
    // comparison such as Flag = TRUE instead of the column.
    EXPECT_EQ(term->GetLeftToken()->TokenType, ttCOLUMNREF);
    EXPECT_EQ(ToUtf8(term->GetRightToken()->TokenConstant), "TRUE");
  }
}

TEST_F(ValidateTest, RequiredIntegerAcceptsWhatAssignsToInteger) {
  // The interval literal of one unit is accepted while the column Span is refused, so being an
  // interval does not settle the matter alone.
  const TOutcomeCase cases[] = {
      {u"Big", "ok"},
      {u"Ratio", "ok"},
      {u"Price", "ok"},
      {u"Small + Qty", "ok"},
      {u"INTERVAL '3' DAY", "ok"},
      {u"Name", "Expected"},
      {u"Born", "Expected"},
      {u"Span", "Expected"},
  };
  for (const TOutcomeCase& c : cases) {
    auto expr = Filter(c.Text);
    expr->RequiredDataType = DataTypeInteger;
    const std::string outcome = Outcome(*expr);
    // Cuts the outcome to the length of the expected text, so "Expected" matches whatever types
    // the message goes on to list.
    EXPECT_EQ(outcome.substr(0, std::string(c.Outcome).size()), c.Outcome) << ToUtf8(c.Text) << ": " << outcome;
  }
}

// ---- Binding and rebinding -------------------------------------------------------------------------------

TEST_F(ValidateTest, AfterAnErrorThePreviousExpressionIsBoundAgain) {
  auto outer = Filter(u"Qty = 1");
  // Makes outer the current expression without compiling it, which gives the inner compile
  // something to return to.
  Validater.Initialize(outer.get());
  auto inner = Statement(u"SELECT Nothing FROM t");
  EXPECT_THROW(inner->Compile(), EZDBException);
  EXPECT_EQ(Validater.GetExpr(), outer.get());
  auto good = Statement(u"SELECT Qty FROM t");
  // Sets the starting point anew, so the successful compile is checked independently of the failed
  // one before it.
  Validater.Initialize(outer.get());
  good->Compile();
  EXPECT_EQ(Validater.GetExpr(), outer.get());
}

TEST_F(ValidateTest, HooksAreToldWhatWasBoundAndUnlockClosesWhatWasOpened) {
  auto expr = Statement(u"SELECT t.Qty FROM t JOIN u ON u.Id = t.Qty");
  ASSERT_EQ(Outcome(*expr), "ok");
  // Tables are opened before any column is looked up. The ON condition then reports u.Id and
  // t.Qty, and the select list reports t.Qty a second time, so repeated uses are not merged.
  EXPECT_EQ(expr->Calls, (std::vector<std::string>{"Open t", "TableFound t", "Open u", "TableFound u",
                                                    "ColumnFound u.Id", "ColumnFound t.Qty", "ColumnFound t.Qty"}));
  expr->Calls.clear();
  // Compile gives the validater back to the expression bound before, so this one must be bound
  // again for Unlock to reach its tables. Clearing Calls first leaves just the closing calls to
  // compare.
  Validater.Initialize(expr.get());
  Validater.Unlock();
  EXPECT_EQ(expr->Calls, (std::vector<std::string>{"Close t", "Close u"}));
}

TEST_F(ValidateTest, ColumnCollationComesFromItsCollateClause) {
  auto expr = Filter(u"Name COLLATE ANSI_CI = 'x'");
  ASSERT_EQ(Outcome(*expr), "ok");
  // The collation is stored on the column token on the left of the comparison, where the clause
  // was written.
  EXPECT_EQ(expr->GetTokens()->GetLeftToken()->Collation, 1 << 20);
  auto missing = Filter(u"Name COLLATE NOPE = 'x'");
  EXPECT_EQ(Outcome(*missing), "The collation NOPE does not exist");
}

}  // namespace zdbtest
