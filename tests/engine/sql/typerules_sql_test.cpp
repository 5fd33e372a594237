// The type rules reached from SQL text: expressions over the test catalog's table t are parsed and
// validated by the real validator, and the result type of the whole expression or the compile message
// is compared with the case.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {
namespace {

using namespace zdb;

// A row that names an error leaves the four numbers at zero, since they are read only after a
// successful compile.
struct TSqlTypeCase {
  const char16_t* Text;
  const char* Error;  // substring of the compile message; empty: compiles
  int32_t DataType, SubType, Length, Scale;
};

// Compiles each text with its own validater and expression, so a failed case leaves no state
// behind for the next. StandardNull goes to the validater and decides how a NULL constant is
// treated.
void RunSqlCases(bool StandardNull, const std::vector<TSqlTypeCase>& cases) {
  const TTestCatalog catalog = TTestCatalog::Standard();
  for (const TSqlTypeCase& c : cases) {
    TZDBExprValidater validater(StandardNull);
    auto expr = std::make_unique<TTestCatalogExpr>(catalog, validater, TTestCatalogExpr::TKind::Expression,
                                                   ExpressionOptions());
    // The texts have no FROM clause, so unqualified names such as Qty need a default table, set
    // before Compile.
    expr->DefaultTable = u"t";
    expr->SetExpression(c.Text);
    // The checks below do not name the case themselves. This adds the SQL text to each failure
    // reported until the end of the iteration.
    SCOPED_TRACE(ToUtf8(c.Text));
    try {
      expr->Compile();
    } catch (const EZDBException& e) {
      const std::string message = CompileMessage(e);
      // An empty string is found at position 0 of any message, so the search below would pass for
      // a case that should have compiled. This check is what fails it.
      EXPECT_NE(std::string(c.Error), "") << message;
      EXPECT_NE(message.find(c.Error), std::string::npos) << message;
      continue;
    }
    // A case that should have failed but compiled ends the whole run here, because ASSERT returns
    // from the function and the later rows are not tried.
    ASSERT_STREQ(c.Error, "");
    const TZDBExprToken* root = expr->GetTokens();
    ASSERT_NE(root, nullptr);
    // The root token carries the type of the whole expression: Price + Qty must give data type 9,
    // sub-type 0, length 0 and scale 2.
    EXPECT_EQ(root->GetDataType(), c.DataType);
    EXPECT_EQ(root->GetSubType(), c.SubType);
    EXPECT_EQ(root->GetLength(), c.Length);
    EXPECT_EQ(root->GetScale(), c.Scale);
  }
}

// Operand order matters in these rows: Stamp = Born compiles, while Born = Stamp is refused with a
// request for a Date.
TEST(TypeRulesSql, OperatorsFromText) {
  RunSqlCases(true, {
                        {u"Small + Small", "", 6, 0, 0, 0},
                        {u"Qty * Big", "", 7, 0, 0, 0},
                        {u"7 / 2", "", 8, 0, 0, 0},
                        {u"Price + Qty", "", 9, 0, 0, 2},
                        {u"DATE '2024-01-31' + INTERVAL '1' DAY", "", 10, 0, 0, 0},
                        {u"DATE '2024-01-31' + INTERVAL '1' HOUR", "", 12, 0, 0, 0},
                        {u"Born - Born", "", 14, 128, 0, 0},
                        {u"Stamp - Born", "", 14, 248, 0, 0},
                        {u"INTERVAL '1' YEAR + INTERVAL '3' MONTH", "", 13, 6, 0, 0},
                        {u"INTERVAL '1' DAY + INTERVAL '2' HOUR", "", 14, 192, 0, 0},
                        {u"INTERVAL '1' DAY + 2", "", 14, 128, 0, 0},
                        {u"Born = Stamp", "Expected Date expression but instead found", 0, 0, 0, 0},
                        {u"Stamp = Born", "", 4, 0, 0, 0},
                        {u"Born < Stamp", "", 4, 0, 0, 0},
                        {u"Flag = 1", "", 4, 0, 0, 0},
                        {u"Flag < TRUE", "Flag", 0, 0, 0, 0},
                        {u"'a' = 1", "Expected Char, GUID, or VarChar expression but instead found 1", 0, 0, 0, 0},
                        {u"Months * 2", "but instead found \"Months\"", 0, 0, 0, 0},
                        {u"INTERVAL '1' YEAR * INTERVAL '2' YEAR", "Expected SmallInt, Integer, or BigInt expression",
                         0, 0, 0, 0},
                        {u"'x' LIKE 'a%' ESCAPE 'ab'", "only a single character allowed", 0, 0, 0, 0},
                        {u"Qty IN (1, 2.5, NULL)", "but instead found NULL", 0, 0, 0, 0},
                        {u"1 + NULL", "but instead found NULL", 0, 0, 0, 0},
                    });
}

// The counterpart of the strict rows: 1 + NULL now compiles to type 6, but NULL = NULL is still
// refused.
TEST(TypeRulesSql, NullConstantsWithoutStandardBehaviour) {
  RunSqlCases(false, {
                         {u"1 + NULL", "", 6, 0, 0, 0},
                         {u"Qty IN (1, NULL)", "", 4, 0, 0, 0},
                         {u"NULL = NULL", "but instead found NULL", 0, 0, 0, 0},
                     });
}

// Twice takes one argument, so Twice(1, 2) fails on the count before any type is compared.
// LEFT(Code, 3) shows a length taken from a constant argument.
TEST(TypeRulesSql, FunctionsFromText) {
  RunSqlCases(true, {
                        {u"COALESCE(NULL, NULL)", "at least one of the result expressions must be non-NULL", 0, 0, 0, 0},
                        {u"COALESCE(Small, 1.5)", "", 8, 0, 0, 0},
                        {u"LEFT(Code, 3)", "", 1, 0, 3, 0},
                        {u"CAST(Id AS INTEGER)", "Expected", 0, 0, 0, 0},
                        {u"CAST(Notes AS INTEGER)", "Expected", 0, 0, 0, 0},
                        {u"CAST(Name AS DATE)", "", 10, 0, 0, 0},
                        {u"CAST('x' AS CHAR(0))", "an invalid length was specified", 0, 0, 0, 0},
                        {u"EXTRACT(HOUR FROM Born)", "Expected Time, Timestamp", 0, 0, 0, 0},
                        {u"EXTRACT(HOUR FROM Span)", "", 6, 0, 0, 0},
                        {u"Twice(1, 2)", "invalid number of parameters specified", 0, 0, 0, 0},
                        {u"Twice(Qty)", "", 6, 0, 0, 0},
                    });
}

}  // namespace
}  // namespace zdbtest
