// Query validation against the test catalog: clause requirements, naming of select columns, "*"
// expansion, scopes and correlation, duplicate names, large objects, set operations, ORDER BY and
// GROUP BY binding and their limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_walk.h"
#include "tests/engine/sql/testcatalog.h"
#include "tests/engine/sql/validate_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

// Compiles queries against the fixture's catalog and then reads the token tree that validation
// leaves behind. Refusals are checked through Outcome, while accepted queries are compiled with
// Statement and inspected by slot. In a query node slot 2 is the select list, 6 is FROM, 7 is
// WHERE, 9 is HAVING, 10 is the next member of a set operation and 11 is ORDER BY. Validation may
// append hidden columns to the select list, so its argument count can exceed what the query text
// selects.
class ValidateQueryTest : public TValidateFixture {
 protected:
  // The visible select columns of a compiled query: "name type length" each.
  static std::vector<std::string> Columns(const TZDBExprToken* Query) {
    std::vector<std::string> result;
    const TZDBExprToken* select = Query->GetArgument(2);
    for (int32_t i = 0; i < select->GetNumArguments(); ++i) {
      const TZDBExprToken* c = select->GetArgument(i);
      // Hidden columns are helpers added by validation for sorting and aggregates. Skipping them
      // leaves the shape that a caller of the query sees.
      if (c->Hidden) continue;
      // The type is written as its raw number, so the expected strings depend on the values of the
      // data type constants.
      result.push_back(ToUtf8(c->CorrelationName) + " " + std::to_string(c->GetDataType()) + " " +
                       std::to_string(c->GetLength()));
    }
    return result;
  }
};

// Outcome is compared as a prefix in the first test and as the full text in the placement test.
struct TCase {
  const char16_t* Text;
  const char* Outcome;
};

// Cases that differ in one detail stand side by side to show where a rule begins. For example,
// Data passes through UNION ALL but not through UNION, DISTINCT or ORDER BY, which have to compare
// values. Label needs no prefix in a query over t and u because only u has such a column, and t
// stays usable as a prefix even when the table has the alias x.
TEST_F(ValidateQueryTest, ClauseRequirementsAndScopes) {
  const TCase cases[] = {
      {u"SELECT Qty, COUNT(*) FROM t",
       "Invalid expression \"Qty\" found, GROUP BY clause required for any column references"},
      {u"SELECT Qty, COUNT(*) FROM t GROUP BY Qty", "ok"},
      {u"SELECT COUNT(*) FROM t ORDER BY 1", "Invalid expression 1 found, ORDER BY clause not allowed"},
      {u"SELECT Qty FROM t HAVING Qty > 1",
       "Invalid expression \"Qty\" > 1 found, GROUP BY clause required for any column references"},
      {u"SELECT x.Qty FROM t x", "ok"},
      {u"SELECT t.Qty FROM t x", "ok"},
      {u"SELECT y.Qty FROM t x", "Expected column name expression but instead found \"y\".\"Qty\""},
      // A quoted "*" names a column; only the bare wildcard expands.
      {u"SELECT \"*\" FROM t", "The column * does not exist"},
      {u"SELECT Qty FROM t, t", "Invalid expression \"t\" found, duplicate table or table correlation name found"},
      {u"SELECT t.Qty FROM t, t AS t2", "ok"},
      {u"SELECT u.Qty FROM t JOIN u ON u.Id = t.Qty", "ok"},
      {u"SELECT Label FROM t, u", "ok"},
      {u"SELECT DISTINCT Data FROM t", "Invalid expression \"Data\" found, BLOB expressions not allowed"},
      {u"SELECT DISTINCT Notes FROM t", "Invalid expression \"Notes\" found, BLOB expressions not allowed"},
      {u"SELECT Data FROM t UNION ALL SELECT Data FROM t", "ok"},
      {u"SELECT Data FROM t UNION SELECT Data FROM t", "Invalid expression \"Data\" found, BLOB expressions not allowed"},
      {u"SELECT Qty, Name FROM t UNION SELECT Id FROM u", "Invalid expression \"Id\" found, column counts do not match"},
      {u"SELECT Qty FROM t UNION SELECT Label FROM u", "Expected"},
      {u"SELECT NULL FROM t",
       "Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression"},
      {u"SELECT Qty FROM t ORDER BY Data", "Invalid expression \"Data\" found, BLOB expressions not allowed"},
      {u"SELECT Qty FROM t RANGE 1 TO 'x'", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      // A dynamic parameter has no word in kind descriptions.
      {u"SELECT Qty FROM t RANGE Qty", "Expected constant value expression but instead found \"Qty\""},
  };
  for (const TCase& c : cases) {
    const std::string outcome = Outcome(c.Text);
    // Cutting the outcome to the expected length makes this a prefix test. The entry "Expected"
    // compares only the first 8 characters, so it accepts any message that starts with that word.
    // The full outcome is printed on failure.
    EXPECT_EQ(outcome.substr(0, std::string(c.Outcome).size()), c.Outcome) << ToUtf8(c.Text) << "\n  " << outcome;
  }
}

// Both limits are probed on each side of the boundary: 256 items pass and 257 are refused. All
// items are the same column, which shows that the limit counts the items written and not the
// distinct columns.
TEST_F(ValidateQueryTest, GroupAndOrderLimits) {
  auto items = [](int n) {
    String list;
    // The comma goes before every item but the first, so items(3) gives "Qty, Qty, Qty".
    for (int i = 0; i < n; ++i) list += i == 0 ? u"Qty" : u", Qty";
    return list;
  };
  EXPECT_EQ(Outcome(u"SELECT Qty FROM t GROUP BY " + items(256)), "ok");
  EXPECT_EQ(Outcome(u"SELECT Qty FROM t GROUP BY " + items(257)),
            "Invalid expression \"Qty\" found, the maximum number of GROUP BY columns (256) exceeded");
  EXPECT_EQ(Outcome(u"SELECT Qty FROM t ORDER BY " + items(256)), "ok");
  EXPECT_EQ(Outcome(u"SELECT Qty FROM t ORDER BY " + items(257)),
            "Invalid expression \"Qty\" found, the maximum number of ORDER BY columns (256) exceeded");
}

// A repeated name gets a number at its end, in select order, and the first holder keeps the plain
// name. In "Qty AS Name, Name" the alias comes first, so the real Name column becomes Name1.
// Expressions without a name of their own share the base "Expression" and are numbered the same
// way, and aggregates are named after their function and operand.
TEST_F(ValidateQueryTest, SelectColumnsAreNamedUniquelyAndSized) {
  // Text is an owning String and not a pointer, because the last case is concatenated at run time
  // and its temporary would be gone before the loop reads it.
  struct TNames {
    String Text;
    std::vector<std::string> Columns;
  };
  // The two quotes belong to the SQL text, so the literal's value has 2000 characters. At that
  // length the column's type number changes from 1 to 3 and its length is reported as 0, while the
  // empty literal gets length 60.
  const String longText = u"'" + String(2000, u'x') + u"'";
  const TNames cases[] = {
      {u"SELECT Qty, Qty FROM t", {"Qty 6 0", "Qty1 6 0"}},
      {u"SELECT Qty AS Name, Name FROM t", {"Name 6 0", "Name1 1 30"}},
      {u"SELECT 1 + 1", {"Expression 6 0"}},
      {u"SELECT 1, 2, 3", {"Expression 6 0", "Expression1 6 0", "Expression2 6 0"}},
      {u"SELECT SUM(Qty), SUM(Qty), COUNT(*), MAX(Qty + 1) FROM t",
       {"SUM of Qty 7 0", "SUM of Qty1 7 0", "COUNT of ALL 6 0", "MAX of Expression 6 0"}},
      {u"SELECT '' FROM t", {"Expression 1 60"}},
      {u"SELECT " + longText + u" FROM t", {"Expression 3 0"}},
  };
  for (const TNames& c : cases) {
    auto expr = Statement(c.Text);
    // The assertion leaves the test at the first query that does not compile, so Columns never
    // reads the tree of a refused statement.
    ASSERT_NO_THROW(expr->Compile()) << ToUtf8(c.Text);
    EXPECT_EQ(Columns(expr->GetTokens()), c.Columns) << ToUtf8(c.Text);
  }
}

// An unqualified star takes the FROM tables in order and, within each, the columns in catalog
// order. The test relies on t and u being the first two tables of the standard catalog.
TEST_F(ValidateQueryTest, StarExpandsTheColumnsOfEveryFromTable) {
  auto expr = Statement(u"SELECT * FROM t, u");
  expr->Compile();
  const std::vector<std::string> columns = Columns(expr->GetTokens());
  // This has to be an assertion: the lines below index back from the end, and on a shorter list
  // the unsigned subtraction would wrap around.
  ASSERT_EQ(columns.size(), Catalog.Tables[0].Columns.size() + Catalog.Tables[1].Columns.size());
  EXPECT_EQ(columns.front(), "Qty 6 0");
  // u's Id and Qty follow t's columns under new names.
  EXPECT_EQ(columns[columns.size() - 3], "Id1 6 0");
  EXPECT_EQ(columns[columns.size() - 2], "Qty1 6 0");
  // Label keeps its plain name because no column of t is called that.
  EXPECT_EQ(columns.back(), "Label 1 20");

  // The select list decides the order, not FROM: v's columns come first although v is the second
  // table. Nothing is renumbered, since v has no Qty and t's other columns are not selected.
  auto qualified = Statement(u"SELECT v.*, t.Qty FROM t, v");
  qualified->Compile();
  EXPECT_EQ(Columns(qualified->GetTokens()), (std::vector<std::string>{"Id 6 0", "Note 1 10", "Qty 6 0"}));
}

TEST_F(ValidateQueryTest, SubQueriesAreMarkedCorrelatedOnlyWhenTheyReachOut) {
  auto correlated = Statement(u"SELECT Qty FROM t WHERE Qty IN (SELECT Id FROM u WHERE u.Id = t.Qty)");
  correlated->Compile();
  auto uncorrelated = Statement(u"SELECT Qty FROM t WHERE Qty IN (SELECT Id FROM u WHERE u.Id = 3)");
  uncorrelated->Compile();
  // The IN predicate stays in WHERE when its sub-query is correlated and moves onto t otherwise.
  auto findQuery = [](TZDBExprToken* root) {
    // The WHERE clause node is present even when all its conditions have moved away, so an empty
    // argument list is the sign to look on the first FROM table instead. There, argument 1 holds
    // the table's own conditions.
    const TZDBExprToken* where = root->GetArgument(7);
    const TZDBExprToken* in = where->GetNumArguments() > 0 ? where->GetArgument(0)
                                                           : root->GetArgument(6)->GetArgument(0)->GetArgument(1)->GetArgument(0);
    // The second operand of IN is the sub-query node, which carries the correlation mark in its
    // operator.
    return in->GetArgument(1);
  };
  EXPECT_EQ(findQuery(correlated->GetTokens())->TokenOperator, toCORRELATED);
  EXPECT_EQ(findQuery(uncorrelated->GetTokens())->TokenOperator, toUNCORRELATED);
  // The mark belongs to the inner query only. The outer query is nobody's sub-query and keeps
  // toNONE.
  EXPECT_EQ(correlated->GetTokens()->TokenOperator, toNONE);
}

// The three sort items cover an alias, a plain column name and a column that is not selected. The
// first two reuse existing select columns, and the third makes validation add one.
TEST_F(ValidateQueryTest, OrderByItemsBindToSelectColumnsByNameOrExpression) {
  auto expr = Statement(u"SELECT Qty AS n, Name FROM t ORDER BY n, Name, Price");
  expr->Compile();
  const TZDBExprToken* query = expr->GetTokens();
  const TZDBExprToken* select = query->GetArgument(2);
  const TZDBExprToken* order = query->GetArgument(11);
  ASSERT_EQ(order->GetNumArguments(), 3);
  // These compare node addresses, not contents: a sort item has to point at the select column node
  // itself.
  EXPECT_EQ(order->GetArgument(0)->SourceToken, select->GetArgument(0));
  EXPECT_EQ(order->GetArgument(1)->SourceToken, select->GetArgument(1));
  // Price is not selected: a hidden column computes it.
  ASSERT_EQ(select->GetNumArguments(), 3);
  // The extra column goes behind the visible ones, so the positions of the selected columns do not
  // shift.
  EXPECT_TRUE(select->GetArgument(2)->Hidden);
  EXPECT_EQ(order->GetArgument(2)->SourceToken, select->GetArgument(2));
  EXPECT_EQ(order->GetArgument(2)->GetDataType(), DataTypeDecimal);
  // The caller still sees two columns, since the one added for Price is hidden.
  EXPECT_EQ(Columns(query), (std::vector<std::string>{"n 6 0", "Name 1 30"}));
}

// The query node itself takes over the type and length of its single column, here character with
// length 30. A sub-query can then be type-checked like any other value.
TEST_F(ValidateQueryTest, AQueryOfOneColumnTakesItsType) {
  auto expr = Statement(u"SELECT Name FROM t");
  expr->Compile();
  EXPECT_EQ(expr->GetTokens()->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(expr->GetTokens()->GetLength(), 30);
}

// ---- Placing conditions ---------------------------------------------------------------------------------

// Where the conditions ended: "where: ..." then "<table>: ..." per FROM table with conditions, each
// condition written as SQL.
std::string Placement(TTestCatalogExpr& Expr) {
  // The text lists WHERE first and then the FROM tables in order, each with its own conditions
  // before its joins. Owners without conditions leave no trace, so an expected string also proves
  // that nothing was placed elsewhere.
  const TZDBExprToken* query = Expr.GetTokens();
  std::string text;
  auto list = [&](const std::string& owner, const TZDBExprToken* clause) {
    if (clause == nullptr || clause->GetNumArguments() == 0) return;
    text += (text.empty() ? "" : "; ") + owner + ":";
    for (int32_t i = 0; i < clause->GetNumArguments(); ++i) {
      String sql;
      Expr.Build(clause->GetArgument(i), false, sql, false, false);
      // The bar separates conditions held as separate arguments, while an AND inside the text
      // comes from a single condition tree. The case with t.Qty = 1 AND t.Small = 2 therefore
      // shows that two conditions moved onto one table are joined into one.
      text += (i == 0 ? " " : " | ") + ToUtf8(sql);
    }
  };
  list("where", query->GetArgument(7));
  const TZDBExprToken* from = query->GetArgument(6);
  for (int32_t i = 0; i < from->GetNumArguments(); ++i) {
    const TZDBExprToken* table = from->GetArgument(i);
    // The alias is preferred, as it tells apart two uses of the same table.
    list(ToUtf8(table->CorrelationName.empty() ? table->Name : table->CorrelationName),
         table->GetNumArguments() > 1 ? table->GetArgument(1) : nullptr);
    // Argument 2 of a table lists its joins, each a clause with its own conditions. A table node
    // may be shorter than that, hence the count checks before each access.
    const TZDBExprToken* joins = table->GetNumArguments() > 2 ? table->GetArgument(2) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->GetNumArguments(); ++j) list("join", joins->GetArgument(j));
  }
  return text;
}

// A condition moves only when it reads a single table and moving it keeps the result. After a LEFT
// OUTER JOIN, u.Qty = 1 has to stay in WHERE: filtering u earlier would turn the rejected matches
// into rows padded with NULLs. The same kind of test inside ON may move onto u, because it only
// decides which rows of u can match. An OR across two tables stays whole, and 1 = u.Qty is turned
// round to put the column on the left.
TEST_F(ValidateQueryTest, ConditionsMoveOntoTheTablesTheyFilter) {
  const TCase cases[] = {
      {u"SELECT t.Qty FROM t, u WHERE t.Qty = u.Id", "where: \"t\".\"Qty\" = \"u\".\"Id\""},
      {u"SELECT t.Qty FROM t, u WHERE t.Qty = 1 AND t.Small = 2", "t: \"t\".\"Qty\" = 1 AND \"t\".\"Small\" = 2"},
      {u"SELECT t.Qty FROM t, u WHERE t.Qty = u.Id AND t.Small = 1",
       "where: \"t\".\"Qty\" = \"u\".\"Id\"; t: \"t\".\"Small\" = 1"},
      {u"SELECT t.Qty FROM t, u WHERE 1 = u.Qty", "u: \"u\".\"Qty\" = 1"},
      {u"SELECT t.Qty FROM t LEFT OUTER JOIN u ON t.Qty = u.Id WHERE u.Qty = 1",
       "where: \"u\".\"Qty\" = 1; join: \"t\".\"Qty\" = \"u\".\"Id\""},
      {u"SELECT t.Qty FROM t INNER JOIN u ON t.Qty = u.Id WHERE u.Qty = 1",
       "join: \"t\".\"Qty\" = \"u\".\"Id\"; u: \"u\".\"Qty\" = 1"},
      {u"SELECT t.Qty FROM t INNER JOIN u ON t.Qty = u.Id AND u.Qty = 2",
       "join: \"t\".\"Qty\" = \"u\".\"Id\"; u: \"u\".\"Qty\" = 2"},
      {u"SELECT t.Qty FROM t LEFT OUTER JOIN u ON t.Qty = u.Id AND u.Qty = 2",
       "join: \"t\".\"Qty\" = \"u\".\"Id\"; u: \"u\".\"Qty\" = 2"},
      {u"SELECT t.Qty FROM t, u WHERE t.Qty = 1 OR u.Qty = 2", "where: \"t\".\"Qty\" = 1 OR \"u\".\"Qty\" = 2"},
  };
  for (const TCase& c : cases) {
    auto expr = Statement(c.Text);
    ASSERT_NO_THROW(expr->Compile()) << ToUtf8(c.Text);
    EXPECT_EQ(Placement(*expr), c.Outcome) << ToUtf8(c.Text);
  }
}

// ---- Aggregates -----------------------------------------------------------------------------------------

TEST_F(ValidateQueryTest, AggregatesGainRunningPartsAndBindToSelectColumns) {
  // An average is kept as a running sum and count. Validation adds both as hidden select columns
  // and appends references to them to the call, which then has its operand and two parts.
  auto avg = Statement(u"SELECT AVG(Qty) FROM t");
  avg->Compile();
  const TZDBExprToken* select = avg->GetTokens()->GetArgument(2);
  // The first step reaches the select column and the second the expression it computes.
  const TZDBExprToken* call = select->GetArgument(0)->GetArgument(0);
  ASSERT_EQ(call->GetNumArguments(), 3);
  ASSERT_EQ(select->GetNumArguments(), 3);
  // Argument 0 is the operand in the call and the visible column in the select list, so the parts
  // have the same index, 1 and 2, in both.
  for (int32_t part = 1; part <= 2; ++part) {
    const TZDBExprToken* ref = call->GetArgument(part);
    EXPECT_EQ(ref->TokenType, ttSELECTCOLUMNREF);
    EXPECT_EQ(ref->SourceToken, select->GetArgument(part));
    EXPECT_TRUE(select->GetArgument(part)->Hidden);
  }
  EXPECT_EQ(select->GetArgument(1)->GetArgument(0)->TokenOperator, toSUM);
  EXPECT_EQ(select->GetArgument(2)->GetArgument(0)->TokenOperator, toCOUNT);

  // An aggregate inside a larger expression is replaced by a reference to a select column that
  // computes it. SUM(Qty) is already selected, even if further right, so that column serves and no
  // hidden one is added.
  auto part = Statement(u"SELECT COALESCE(SUM(Qty), 0), SUM(Qty) FROM t");
  part->Compile();
  select = part->GetTokens()->GetArgument(2);
  const TZDBExprToken* sum = select->GetArgument(0)->GetArgument(0)->GetArgument(0);
  EXPECT_EQ(sum->TokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(sum->SourceToken, select->GetArgument(1));  // the same expression is computed once
  EXPECT_EQ(select->GetNumArguments(), 2);

  auto having = Statement(u"SELECT Qty, COUNT(*) FROM t GROUP BY Qty HAVING Qty > 1");
  having->Compile();
  const TZDBExprToken* condition = having->GetTokens()->GetArgument(9);
  // HAVING filters finished groups, so its Qty has to refer to the grouped select column and no
  // longer to the row of t.
  EXPECT_EQ(condition->GetLeftToken()->TokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(condition->GetLeftToken()->SourceToken, having->GetTokens()->GetArgument(2)->GetArgument(0));
}

// The message starts with the offending expression, so the test searches for the reason instead of
// comparing a prefix.
TEST_F(ValidateQueryTest, NestedAggregatesAreRefused) {
  const std::string outcome = Outcome(u"SELECT SUM(MAX(Qty)) FROM t");
  EXPECT_NE(outcome.find("nested aggregate functions not allowed"), std::string::npos) << outcome;
}

// The members of a set operation compute, in their own scope, what the lead's ORDER BY sorts by,
// so that every row carries the sort value at the same place.
TEST_F(ValidateQueryTest, SetMembersComputeTheLeadsOrderBy) {
  auto hidden = [](const TZDBExprToken* Query) {
    std::vector<const TZDBExprToken*> columns;
    const TZDBExprToken* select = Query->GetArgument(2);
    for (int32_t i = 0; i < select->GetNumArguments(); ++i) {
      if (select->GetArgument(i)->Hidden) columns.push_back(select->GetArgument(i));
    }
    return columns;
  };
  // The sort expression is not selected, so both members need a hidden column for it: the lead
  // computes Qty + 1 from t and the member computes it from u.
  auto expr = Statement(u"SELECT Qty FROM t UNION SELECT Id FROM u ORDER BY Qty + 1");
  expr->Compile();
  const TZDBExprToken* lead = expr->GetTokens();
  const TZDBExprToken* member = lead->GetArgument(10);
  ASSERT_EQ(hidden(lead).size(), 1u);
  ASSERT_EQ(hidden(member).size(), 1u);
  // Equal positions matter because the rows of both members are sorted together by that one place.
  EXPECT_EQ(hidden(lead)[0]->Position, hidden(member)[0]->Position);
  // The member's copy reads the member's own table.
  const TZDBExprToken* sum = hidden(member)[0]->GetArgument(0);
  // The node type is asserted first, as only a binary node is sure to have the left operand read
  // below.
  ASSERT_EQ(sum->TokenType, ttBINARY);
  ASSERT_NE(sum->GetLeftToken()->SourceToken, nullptr);
  // The SourceToken of a column reference is the table it reads, unlike that of a sort item, which
  // is a select column.
  EXPECT_EQ(ToUtf8(sum->GetLeftToken()->SourceToken->Name), "u");
  EXPECT_EQ(lead->GetArgument(11)->GetArgument(0)->SourceToken, hidden(lead)[0]);

  // Sorting by a select column of the lead (by name or the same expression) adds nothing anywhere.
  for (const char16_t* text : {u"SELECT Qty FROM t UNION SELECT Id FROM u ORDER BY Qty",
                               u"SELECT Qty + 1 FROM t UNION SELECT Id FROM u ORDER BY Qty + 1"}) {
    // The sort value is already a visible column of the lead, and the member delivers its
    // counterpart at the same place: Id for Qty in the first query, Id for Qty + 1 in the second.
    auto plain = Statement(text);
    plain->Compile();
    EXPECT_TRUE(hidden(plain->GetTokens()).empty()) << ToUtf8(text);
    EXPECT_TRUE(hidden(plain->GetTokens()->GetArgument(10)).empty()) << ToUtf8(text);
  }
  // What a member cannot compute is refused.
  EXPECT_EQ(Outcome(u"SELECT Qty FROM t UNION SELECT Id FROM u ORDER BY Price"), "The column Price does not exist");
}

}  // namespace
}  // namespace zdbtest
