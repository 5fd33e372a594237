// The tree analysis walks and the join-order helpers, on trees the parser builds (column references
// bound to their FROM tables by hand where a walk needs the binding the validator would make).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_walk.h"
#include "tests/engine/sql/sql_test_expr.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;
using zdbtest::TTestExpr;

// Every tree in this file is compiled with this one option set, so a text that needs another kind
// of expression needs its option added here.
const TZDBParseOptions kOptions{poAllowQueries,   poAllowTableQualifier, poAllowRowValues, poAllowAggregates,
                                poAllowParameters, poAllowAllColumns,    poAllowContains};

// Parses and compiles one text on construction. The tests use node pointers from Root() only while
// the TParsed they came from is still in scope.
struct TParsed {
  explicit TParsed(const char16_t* text) : Expr(kOptions) {
    Expr.SetExpression(text);
    Expr.Compile();
  }
  TZDBExprToken* Root() const { return Expr.GetTokens(); }
  TTestExpr Expr;
};

// What the validator would do for the walks here: a qualified column is bound to the FROM table of
// its query named (or aliased) so.
void BindColumns(TZDBExprToken* node) {
  if (node == nullptr) return;
  // A column written without a qualifier is left unbound, so trees for the walks that ask about
  // tables must write t.a and not just a.
  if (node->TokenType == ttCOLUMNREF && !node->SourceName.empty()) {
    // Only the nearest query is searched. A column that names a table of an outer query stays
    // unbound.
    if (TZDBExprToken* query = EnclosingQuery(node)) {
      // Argument 6 of a query is its FROM list. It can be null, which the loop condition checks
      // before it asks for the count.
      TZDBExprToken* from = query->GetArgument(6);
      for (int32_t i = 0; from != nullptr && i < from->GetNumArguments(); ++i) {
        TZDBExprToken* table = from->GetArgument(i);
        // An alias hides the table's own name: after FROM t AS x only x.a binds, t.a does not.
        const String& name = table->CorrelationName.empty() ? table->Name : table->CorrelationName;
        // The loop runs on after a match, so if two tables answer to the same name the last one
        // wins.
        if (TextEqualsIgnoreCase(name, node->SourceName)) node->SourceToken = table;
      }
    }
  }
  // Operands and arguments are both visited, so columns inside nested queries are bound too, each
  // against its own query.
  BindColumns(node->GetLeftToken());
  BindColumns(node->GetRightToken());
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) BindColumns(node->GetArgument(i));
}

TEST(Walks, ContainmentQuestions) {
  using TWalk = bool (*)(const TZDBExprToken*);
  struct Case {
    const char16_t* Text;
    TWalk Walk;
    const char* Name;
    bool Expected;
  };
  // The column and aggregate walks do not look into a subquery: (SELECT a FROM t) holds no column
  // of the outer expression, and SUM inside a subquery is no aggregate of it. A row passes
  // IsColumnRefOrRow only if all its elements are columns, so (a, b) does and (a, 1) does not.
  const Case cases[] = {
      {u"a + 1", ContainsColumnRef, "column", true},
      {u"1 + 'x'", ContainsColumnRef, "column", false},
      {u"?", ContainsColumnRef, "column", false},
      {u"(SELECT a FROM t)", ContainsColumnRef, "column", false},
      {u"ABS(-(b))", ContainsColumnRef, "column", true},
      {u"x IN (1, 2)", ContainsColumnRef, "column", true},
      {u"COUNT(*) + 1", ContainsAggregate, "aggregate", true},
      {u"(SELECT SUM(a) FROM t)", ContainsAggregate, "aggregate", false},
      {u"NOT (MAX(a) > 1)", ContainsAggregate, "aggregate", true},
      {u"UPPER(a)", ContainsAggregate, "aggregate", false},
      {u"f(1) + 2", ContainsUDF, "udf", true},
      {u"ABS(1)", ContainsUDF, "udf", false},
      {u"a IN (SELECT b FROM t)", ContainsQuery, "query", true},
      {u"a IN (1)", ContainsQuery, "query", false},
      {u"(a, b)", IsColumnRefOrRow, "column or row", true},
      {u"(a, 1)", IsColumnRefOrRow, "column or row", false},
      {u"a", IsColumnRefOrRow, "column or row", true},
      {u"a + b", IsColumnRefOrRow, "column or row", false},
  };
  for (const Case& c : cases) {
    TParsed p(c.Text);
    EXPECT_EQ(c.Walk(p.Root()), c.Expected) << c.Name << ": " << ToUtf8(c.Text);
  }
}

TEST(Walks, NextColumnRefEnumeratesInTextOrder) {
  // The texts put the columns under AND, in rows and under BETWEEN, yet each names a, b, c and d
  // in that order, so one expected string serves all.
  for (const char16_t* text : {u"a = b AND c = d", u"(a, b) = (c, d)", u"ABS(a) + b BETWEEN c AND d"}) {
    TParsed p(text);
    std::string names;
    // Each step hands the last column back to get the next one. A walk that failed to advance
    // would never end, so the guard stops it after ten names and the comparison fails instead.
    int guard = 0;
    for (TZDBExprToken* column = NextColumnRef(p.Root(), nullptr); column != nullptr && guard < 10;
         column = NextColumnRef(p.Root(), column), ++guard)
      names += ToUtf8(column->Name);
    EXPECT_EQ(names, "abcd") << ToUtf8(text);
  }
  TParsed none(u"1 + 2");
  EXPECT_EQ(NextColumnRef(none.Root(), nullptr), nullptr);
}

TEST(Walks, FirstPositionTokenFollowsTheText) {
  TParsed p(u"5 < a");
  TZDBExprToken* five = p.Root()->GetLeftToken();
  EXPECT_EQ(FirstPositionToken(p.Root()), five);
  // The operands change places in the tree, but each keeps its position in the text, which is what
  // FirstPositionToken goes by.
  ReverseComparison(*p.Root());
  EXPECT_EQ(p.Root()->GetLeftToken()->Name, u"a");
  EXPECT_EQ(FirstPositionToken(p.Root()), five) << "the constant still stands first in the text";
  TParsed column(u"x");
  EXPECT_EQ(FirstPositionToken(column.Root()), column.Root());
}

TEST(Walks, EnclosingQueries) {
  TParsed p(u"EXISTS(SELECT a FROM t UNION SELECT b FROM (SELECT c FROM u WHERE c = 1) AS d)");
  TZDBExprToken* outer = p.Root()->GetArgument(0);
  // Argument 10 of a query holds the right operand of its set operation, here the SELECT after
  // UNION.
  TZDBExprToken* operand = outer->GetArgument(10);
  // From the FROM list (6) to its first table, whose argument 0 is the query of the derived table.
  TZDBExprToken* derived = operand->GetArgument(6)->GetArgument(0)->GetArgument(0);
  // Argument 7 is the WHERE clause. Its first argument is the condition c = 1, and the left
  // operand of that is the column.
  TZDBExprToken* c = derived->GetArgument(7)->GetArgument(0)->GetLeftToken();
  ASSERT_EQ(c->Name, u"c");
  EXPECT_EQ(EnclosingQuery(c), derived);
  EXPECT_EQ(EnclosingQuery(outer), nullptr);
  // Argument 2 is the select list; the column sits one level below its first item.
  TZDBExprToken* b = operand->GetArgument(2)->GetArgument(0)->GetArgument(0);
  EXPECT_EQ(EnclosingQuery(b), operand);
  EXPECT_EQ(EnclosingLeadQuery(b), outer) << "the right operand of a UNION leads to the query it belongs to";
  EXPECT_EQ(OutermostQuery(c), outer) << "past the derived table and the set operand";
  EXPECT_EQ(FindEnclosingRoutine(c), nullptr);
  EXPECT_EQ(FindEnclosingBlock(c), nullptr);
}

TEST(Walks, QueryQuestions) {
  struct Case {
    const char16_t* Text;
    bool Joins, Conditions, NoJoinOptimize, JoinOptimizeCosts;
  };
  // Tables separated by a comma count as a join. HasConditions looks at WHERE and not at ON, so
  // the third query has a join but no conditions. The last query has no FROM and must answer false
  // to everything.
  const Case cases[] = {
      {u"(SELECT a FROM t)", false, false, false, false},
      {u"(SELECT a FROM t, u WHERE a = 1)", true, true, false, false},
      {u"(SELECT a FROM t JOIN u ON a = b NOJOINOPTIMIZE)", true, false, true, false},
      {u"(SELECT a FROM t JOINOPTIMIZECOSTS)", false, false, false, true},
      {u"(SELECT 1)", false, false, false, false},
  };
  for (const Case& c : cases) {
    TParsed p(c.Text);
    const TZDBExprToken* q = p.Root();
    EXPECT_EQ(HasJoins(q), c.Joins) << ToUtf8(c.Text);
    EXPECT_EQ(HasConditions(q), c.Conditions) << ToUtf8(c.Text);
    EXPECT_EQ(HasNoJoinOptimize(q), c.NoJoinOptimize) << ToUtf8(c.Text);
    EXPECT_EQ(HasJoinOptimizeCosts(q), c.JoinOptimizeCosts) << ToUtf8(c.Text);
  }
  // A condition moved onto a FROM table counts as well.
  TParsed p(u"(SELECT a FROM t)");
  TZDBExprToken* table = p.Root()->GetArgument(6)->GetArgument(0);
  // Argument 1 of a table is its own condition list. An empty token is enough, since the test only
  // needs the list to be non-empty.
  table->GetArgument(1)->AddArgument(new TZDBExprToken());
  EXPECT_TRUE(HasConditions(p.Root()));
}

TEST(Walks, TablesMixedByOperatorsAndArguments) {
  struct Case {
    const char16_t* Where;
    bool Mixes;
  };
  // Comparing one table's column with another's is not mixing, as in t.a = u.b. It is mixing when
  // one operand, one argument list or one row draws on both tables, or when AND joins conditions
  // on different tables. The IN case stays within t and so does not mix.
  const Case cases[] = {
      {u"t.a = u.b", false},          {u"t.a + u.b > 1", true},      {u"t.a = 1 AND u.b = 2", true},
      {u"ABS(t.a) = u.b", false},     {u"COALESCE(t.a, u.b) = 1", true}, {u"t.a BETWEEN u.b AND 1", true},
      {u"t.a IN (1, t.c)", false},    {u"(t.a, u.b) = (1, 2)", true},
  };
  for (const Case& c : cases) {
    const String text = u"(SELECT 1 FROM t, u WHERE " + String(c.Where) + u")";
    TParsed p(text.c_str());
    // MixesTables tells tables apart by the binding, so this must come before it.
    BindColumns(p.Root());
    const TZDBExprToken* where = p.Root()->GetArgument(7)->GetArgument(0);
    EXPECT_EQ(MixesTables(where), c.Mixes) << ToUtf8(c.Where);
  }
}

TEST(Walks, ReferencesToTables) {
  TParsed p(u"(SELECT 1 FROM t JOIN u ON t.a = u.b WHERE u.c = 1 OR t.d = 2)");
  BindColumns(p.Root());
  TZDBExprToken* from = p.Root()->GetArgument(6);
  TZDBExprToken* t = from->GetArgument(0);
  TZDBExprToken* u = from->GetArgument(1);
  // Argument 2 of a table lists the joins that start from it, so the join to u hangs on t.
  TZDBExprToken* join = t->GetArgument(2)->GetArgument(0);
  TZDBExprToken* where = p.Root()->GetArgument(7)->GetArgument(0);
  EXPECT_TRUE(JoinReferencesTable(join, u));
  EXPECT_TRUE(ConditionReferencesTable(where, t));
  EXPECT_TRUE(ReferencesJoinedTable(where)) << "u.c belongs to the second table";
  // The right side of the OR is t.d = 2, which touches only the first table in the FROM list.
  EXPECT_FALSE(ReferencesJoinedTable(where->GetRightToken()));
  EXPECT_EQ(FindJoinSource(p.Root(), toINNERJOIN, u), t);
  EXPECT_TRUE(IsInnerJoinTarget(p.Root(), u));
  EXPECT_FALSE(IsInnerJoinTarget(p.Root(), t));
  // With this join left out of the search, nothing else leads to u.
  EXPECT_FALSE(IsOtherJoinTarget(p.Root(), join, u));
}

TEST(JoinOrder, ReversingARightOuterJoin) {
  TParsed p(u"(SELECT 1 FROM a RIGHT OUTER JOIN b ON a.x < b.y)");
  BindColumns(p.Root());
  TZDBExprToken* query = p.Root();
  NumberTables(query, true);
  TZDBExprToken* a = query->GetArgument(6)->GetArgument(0);
  TZDBExprToken* b = query->GetArgument(6)->GetArgument(1);
  // a RIGHT OUTER JOIN b becomes b LEFT OUTER JOIN a. The condition turns with it, from a.x < b.y
  // to b.y > a.x, so its meaning is the same.
  ASSERT_TRUE(ReverseJoin(query, toRIGHTOUTERJOIN, b, false));
  EXPECT_EQ(zdbtest::TreeText(query),
            "(query select:ALL (col int:1) from:((table b (LEFTOUTERJOIN:a (> b.y a.x))) (table a)))");
  // The positions given by NumberTables must follow the new order, not the one in the text.
  EXPECT_EQ(b->Position, 0);
  EXPECT_EQ(a->Position, 1);
  // The join has moved to b, and a copy left on a would join the two tables twice.
  EXPECT_EQ(a->GetArgument(2)->GetNumArguments(), 0);
  EXPECT_TRUE(CheckJoinOrder(query));
}

TEST(JoinOrder, ReversingANonexistentJoinChangesNothing) {
  TParsed p(u"(SELECT 1 FROM a JOIN b ON a.x = b.y, c)");
  BindColumns(p.Root());
  const std::string before = zdbtest::TreeText(p.Root());
  TZDBExprToken* a = p.Root()->GetArgument(6)->GetArgument(0);
  TZDBExprToken* c = p.Root()->GetArgument(6)->GetArgument(2);
  // A join leads to b and none leads to a, so the call must refuse and leave the tree as it was;
  // the next call works on the same tree.
  EXPECT_FALSE(ReverseJoin(p.Root(), toLEFTOUTERJOIN, a, false));
  EXPECT_EQ(zdbtest::TreeText(p.Root()), before);
  // The cross join to c is found when no join of the operator leads there.
  EXPECT_TRUE(ReverseJoin(p.Root(), toLEFTOUTERJOIN, c, false));
  EXPECT_EQ(p.Root()->GetArgument(6)->GetArgument(0), c);
}

TEST(JoinOrder, ChainsAndOrderChecks) {
  // a JOIN b JOIN c: reversing the join to c first turns the join into b around.
  TParsed p(u"(SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y)");
  BindColumns(p.Root());
  NumberTables(p.Root(), true);
  TZDBExprToken* c = p.Root()->GetArgument(6)->GetArgument(2);
  ASSERT_TRUE(ReverseJoin(p.Root(), toINNERJOIN, c, false));
  EXPECT_EQ(p.Root()->GetArgument(6)->GetArgument(0), c);
  // After the reversal c leads, and the table now second must be reached through an inner join.
  EXPECT_TRUE(IsInnerJoinTarget(p.Root(), p.Root()->GetArgument(6)->GetArgument(1)));
  EXPECT_TRUE(CheckJoinOrder(p.Root()));

  // A join condition that refers to a table listed after the join's own source breaks the order.
  TParsed bad(u"(SELECT 1 FROM a JOIN b ON b.x = c.x, c)");
  BindColumns(bad.Root());
  EXPECT_FALSE(CheckJoinOrder(bad.Root()));
  // With c listed first, the ON condition b.x = c.x refers only to tables already in place when b
  // is joined.
  TParsed good(u"(SELECT 1 FROM c, a JOIN b ON b.x = c.x)");
  BindColumns(good.Root());
  EXPECT_TRUE(CheckJoinOrder(good.Root()));

  TParsed moved(u"(SELECT 1 FROM a, b, c)");
  TZDBExprToken* from = moved.Root()->GetArgument(6);
  TZDBExprToken* ta = from->GetArgument(0);
  TZDBExprToken* tc = from->GetArgument(2);
  // The table that moves is the last one passed, tc. With true it goes before ta, turning abc into
  // cab; with false it goes right after ta, giving acb.
  MoveTable(moved.Root(), ta, tc, true);
  EXPECT_EQ(ToUtf8(from->GetArgument(0)->Name + from->GetArgument(1)->Name + from->GetArgument(2)->Name), "cab");
  MoveTable(moved.Root(), ta, tc, false);
  EXPECT_EQ(ToUtf8(from->GetArgument(0)->Name + from->GetArgument(1)->Name + from->GetArgument(2)->Name), "acb");
  // MoveTable keeps Position in step by itself, as NumberTables was not called on this tree.
  EXPECT_EQ(tc->Position, 1);
}

}  // namespace
