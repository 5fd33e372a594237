// Condition normalisation and optimisation marking, over parsed conditions and a test table whose
// indexes and row figures the test sets.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_normalize.h"
#include "engine/sql/zdbsql_walk.h"
#include "tests/engine/sql/sql_test_expr.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;
using zdbtest::TTestExpr;

// Checks three passes over compiled conditions: Normalize rewrites the tree, Optimize marks its
// nodes with index levels, row counts and costs, and SetupLinkedColumns changes the type of column
// references. Conditions are given as text, compiled through TTestExpr and compared as tree text
// or by single fields. Optimize works from the indexes and row figures held in the expression, so
// they have to be set before it runs; a later run with new figures replaces the earlier marks.
const TZDBParseOptions kOptions{poAllowRowValues, poAllowContains, poAllowQueries};

std::string Normalized(const char16_t* text, bool caseInsensitive = false, bool noPartial = false,
                       int32_t* partialLength = nullptr, bool* ignoreCase = nullptr) {
  TTestExpr expr(kOptions);
  expr.SetExpression(text);
  expr.Compile();
  expr.Normalize(caseInsensitive, noPartial);
  const TZDBExprToken* root = expr.GetTokens();
  if (partialLength != nullptr) *partialLength = root->PartialLength;
  if (ignoreCase != nullptr) {
    const TZDBExprToken* column = root->TokenType == ttBINARY ? root->GetLeftToken() : root->GetArgument(0);
    *ignoreCase = column->GetIgnoreCase();
  }
  // Removing a NOT at the top makes a lower node the root, and that node must not keep a link to
  // its old parent.
  EXPECT_EQ(root->UpperToken, nullptr);
  return zdbtest::TreeText(root);
}

TEST(Normalize, ComparisonsPatternsAndNot) {
  // A constant on the left changes sides with the operator mirrored, so 5 < a becomes a > 5.
  // Trailing asterisks are cut and PartialLength holds the characters left, 3 for Smi, with 0 for
  // no partial match; a further asterisk inside the text prevents this. NOT moves down and
  // disappears: 5 > a is a < 5, negated a >= 5, and AND turns into OR.
  struct Case {
    const char16_t* Text;
    bool NoPartial;
    const char* Tree;
    int32_t PartialLength;
  };
  const Case cases[] = {
      {u"5 < a", false, "(> a int:5)", 0},
      {u"a < b", false, "(< a b)", 0},
      {u"1 < 2", false, "(< int:1 int:2)", 0},
      {u"'Smi*' = name", false, "(= name char(4):'Smi')", 3},
      {u"name = 'Smi*'", true, "(= name char(4):'Smi*')", 0},
      {u"name = 'Smi**'", false, "(= name char(5):'Smi')", 3},
      {u"name = 'a*b*'", false, "(= name char(4):'a*b*')", 0},
      {u"name = '*'", false, "(ISNOTNULL name NULL)", 0},
      {u"name = '**'", false, "(ISNOTNULL name NULL)", 0},
      // Not equal to "any value" is "no value", as NOT (name = '*') reads too; never "any value".
      {u"name <> '*'", false, "(ISNULL name NULL)", 0},
      {u"NOT (name = '*')", false, "(ISNULL name NULL)", 0},
      {u"name = '*'", true, "(= name char(1):'*')", 0},
      {u"NOT (a = 1 OR b = 2)", false, "(AND (<> a int:1) (<> b int:2))", 0},
      {u"NOT (5 > a AND b LIKE 'x%')", false, "(OR (>= a int:5) (NOTLIKE b char(2):'x%'))", 0},
      {u"NOT (NOT a = 1)", false, "(= a int:1)", 0},
      {u"1 + a = 2 AND 3 = ABS(b)", false, "(AND (= (+ int:1 a) int:2) (= (ABS b) int:3))", 0},
  };
  for (const Case& c : cases) {
    int32_t partial = -1;
    EXPECT_EQ(Normalized(c.Text, false, c.NoPartial, &partial), c.Tree) << ToUtf8(c.Text);
    EXPECT_EQ(partial, c.PartialLength) << ToUtf8(c.Text);
  }
}

TEST(Normalize, CaseOptionOnlyAddsCaseInsensitivity) {
  bool ignoreCase = false;
  Normalized(u"name = 'x'", true, false, nullptr, &ignoreCase);
  EXPECT_TRUE(ignoreCase);
  Normalized(u"name = 'x'", false, false, nullptr, &ignoreCase);
  EXPECT_FALSE(ignoreCase);
  Normalized(u"name > 'x'", true, false, nullptr, &ignoreCase);
  EXPECT_FALSE(ignoreCase) << "only = and <> against a text take the option";
  Normalized(u"name LIKE 'x%'", true, false, nullptr, &ignoreCase);
  EXPECT_TRUE(ignoreCase);

  TTestExpr expr(kOptions);
  expr.SetExpression(u"name = 'x'");
  expr.Compile();
  // The flag is set by hand before normalising with the option off: the option can add it but must
  // not clear it.
  expr.GetTokens()->GetLeftToken()->SetIgnoreCase(true);
  expr.Normalize(false, false);
  EXPECT_TRUE(expr.GetTokens()->GetLeftToken()->GetIgnoreCase());
}

// For AND, one usable side is enough for level 1. For OR, a 0 on either side gives 0, unless the
// flag beside the other level is set, which gives 1.
TEST(Optimize, CombiningLevels) {
  EXPECT_EQ(CombineOptimizeTypes(2, 2), 2);
  EXPECT_EQ(CombineOptimizeTypes(2, 0), 1);
  EXPECT_EQ(CombineOptimizeTypes(0, 0), 0);
  EXPECT_EQ(CombineOrOptimizeTypes(2, false, 0, false), 0);
  EXPECT_EQ(CombineOrOptimizeTypes(2, true, 0, false), 1);
  EXPECT_EQ(CombineOrOptimizeTypes(0, false, 2, true), 1);
  EXPECT_EQ(CombineOrOptimizeTypes(1, false, 1, false), 1);
}

struct TOptimized {
  explicit TOptimized(const char16_t* text, bool costs = false) : Expr(kOptions) {
    Expr.SetExpression(text);
    Expr.Compile();
    // The index on a returns 5 rows and the one on c 400, out of 1000 in the table; b and d have
    // no index.
    Expr.Indexes = {{u"a", 5}, {u"c", 400}};
    Expr.RowSize = 100;
    Expr.RowCount = 1000;
    Expr.CostOptimization = costs;
    Expr.Optimize();
  }
  const TZDBExprToken* Root() const { return Expr.GetTokens(); }
  TTestExpr Expr;
};

TEST(Optimize, LevelsOfAndAndOr) {
  // Level 2 comes with the name of the index, a single term that uses none has level 0 and the
  // name T, and a mix of both kinds has an empty name. In a IN (1, b) the column b isn't a
  // constant, so the index on a is not used.
  struct Case {
    const char16_t* Text;
    int32_t Type;
    const char* Name;
  };
  const Case cases[] = {
      {u"a = 1", 2, "ix_a"},          {u"b = 1", 0, "T"},          {u"a = 1 AND b = 2", 1, ""},
      {u"b = 2 OR a = 1", 0, ""},     {u"a = 1 OR a = 2", 2, "ix_a"}, {u"a BETWEEN 1 AND 2", 2, "ix_a"},
      {u"a IN (1, b)", 0, "T"},       {u"a IS NULL", 2, "ix_a"},
  };
  for (const Case& c : cases) {
    TOptimized o(c.Text);
    EXPECT_EQ(o.Root()->OptimizeType, c.Type) << ToUtf8(c.Text);
    EXPECT_EQ(ToUtf8(o.Root()->OptimizeName), c.Name) << ToUtf8(c.Text);
  }
}

TEST(Optimize, TheBestAndTermMovesToTheFront) {
  // Written order isn't kept among the remaining terms either: d comes out before b.
  TOptimized o(u"b = 1 AND d = 2 AND a = 3");
  EXPECT_EQ(zdbtest::TreeText(o.Root()), "(AND (= a int:3) (AND (= d int:2) (= b int:1)))");
  EXPECT_EQ(o.Root()->GetLeftToken()->OptimizeType, 2);
  EXPECT_EQ(o.Root()->OptimizeType, 1);
  // Already in front: nothing moves.
  TOptimized front(u"a = 3 AND b = 1");
  EXPECT_EQ(zdbtest::TreeText(front.Root()), "(AND (= a int:3) (= b int:1))");
}

TEST(Optimize, ACheapTermWithdrawsADearIndex) {
  // a = 1 returns 5 rows (cost 50); reading those 5 rows costs 500, below the 4000 of c's index.
  TOptimized o(u"c = 2 AND a = 1", true);
  const TZDBExprToken* root = o.Root();
  EXPECT_EQ(zdbtest::TreeText(root), "(AND (= a int:1) (= c int:2))");
  const TZDBExprToken* c = root->GetRightToken();
  // The level drops to 0 but LastOptimizeType keeps the 2, so a later run can bring it back. The
  // root adds both costs, 50 + 500 = 550, and the levels 2 and 0 combine to 1.
  EXPECT_EQ(c->OptimizeType, 0);
  EXPECT_EQ(c->LastOptimizeType, 2);
  EXPECT_EQ(ToUtf8(c->OptimizeName), "T");
  EXPECT_EQ(c->OptimizeCount, 5);
  EXPECT_EQ(c->OptimizeCost, 500);
  EXPECT_EQ(root->OptimizeCount, 5);
  EXPECT_EQ(root->OptimizeCost, 550);
  EXPECT_EQ(root->OptimizeType, 1);

  // A dear index stays when reading the cheap term's rows would cost more, also when the condition
  // was optimised before with other figures.
  TOptimized keep(u"a = 1 AND c = 2", true);
  // Five rows of 100000 cost 500000, far above the 4000 of c's index. The run in the constructor
  // had withdrawn that index, so this one has to restore level 2 and clear the saved one.
  keep.Expr.RowSize = 100000;
  keep.Expr.Optimize();
  EXPECT_EQ(keep.Root()->GetRightToken()->OptimizeType, 2);
  EXPECT_EQ(keep.Root()->GetRightToken()->LastOptimizeType, 0);
}

TEST(LinkedColumns, MarkedAndUnmarked) {
  TTestExpr expr(kOptions);
  expr.SetExpression(u"a = b + 1");
  expr.Compile();
  // Two bare tokens stand for two tables, and what counts is their address. A column bound to a
  // table other than the target becomes linked, and the result tells whether a node changed.
  TZDBExprToken first, second;
  TZDBExprToken* a = expr.GetTokens()->GetLeftToken();
  TZDBExprToken* b = expr.GetTokens()->GetRightToken()->GetLeftToken();
  a->SourceToken = &first;
  b->SourceToken = &second;
  EXPECT_TRUE(expr.SetupLinkedColumns(&first));
  EXPECT_EQ(a->TokenType, ttCOLUMNREF);
  EXPECT_EQ(b->TokenType, ttLINKEDCOLUMNREF);
  EXPECT_FALSE(expr.SetupLinkedColumns(&first)) << "nothing changes the second time";
  EXPECT_TRUE(expr.SetupLinkedColumns(&second));
  EXPECT_EQ(a->TokenType, ttLINKEDCOLUMNREF);
  EXPECT_EQ(b->TokenType, ttCOLUMNREF) << "a linked reference turns back for its own table";
  EXPECT_TRUE(expr.SetupLinkedColumns(nullptr));
  EXPECT_EQ(a->TokenType, ttCOLUMNREF) << "and for none";
  EXPECT_EQ(b->TokenType, ttCOLUMNREF);
  EXPECT_FALSE(expr.SetupLinkedColumns(nullptr)) << "an unlinked tree stays as it is";
  // References of the target's own table, or bound to none, are never linked.
  b->SourceToken = nullptr;
  EXPECT_FALSE(expr.SetupLinkedColumns(&first));
  EXPECT_EQ(b->TokenType, ttCOLUMNREF);
}

}  // namespace
