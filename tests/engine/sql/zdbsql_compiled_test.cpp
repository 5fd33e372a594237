// The compiled expression: the compile cycle and its hooks, error 700 and the imposed start position,
// text comparison and the stream form, tree transfer, and the renaming of symbols in text and tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_walk.h"
#include "tests/engine/sql/sql_test_expr.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;
using zdbtest::TTestExpr;

// Takes a compiled expression through text changes, compiles, loads, assignments and renames, and
// checks its tree, its compiled state and the hooks that ran. A different text drops the tree and
// Compile builds a new one, so the tests watch which operations keep, replace or copy that tree.
// TTestExpr logs its hook calls in Calls and has switches that force a failure, a missing tree or
// a nested change. These options admit subqueries with table and schema qualifiers, for texts that
// have a FROM clause.
const TZDBParseOptions kQueryOptions{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier};

TEST(CompiledExpr, CompileRunsTheHooksInOrderAndKeepsTheTreeUntilTheTextChanges) {
  TTestExpr expr;
  expr.SetExpression(u"a + 1");
  EXPECT_FALSE(expr.GetCompiled());
  expr.Compile();
  ASSERT_TRUE(expr.GetCompiled());
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"Parse", "Validate", "AfterCompile"}));
  const TZDBExprToken* tree = expr.GetTokens();
  ASSERT_NE(tree, nullptr);
  expr.SetExpression(u"a + 1");  // the same text
  EXPECT_EQ(expr.GetTokens(), tree);
  EXPECT_TRUE(expr.GetCompiled());
  expr.Calls.clear();
  expr.SetExpression(u"a + 2");
  EXPECT_FALSE(expr.GetCompiled());
  EXPECT_EQ(expr.GetTokens(), nullptr);
  EXPECT_EQ(expr.Calls, std::vector<std::string>{"AfterDecompile"});
  EXPECT_EQ(expr.GetExpressionLength(), 5);
}

// A parse that yields no tree still counts as a success, but Validate and AfterCompile are
// skipped. A true GetCompiled therefore doesn't promise a tree, and callers must check GetTokens
// for null.
TEST(CompiledExpr, ParseWithoutTreeEndsCompiledWithNoTree) {
  TTestExpr expr;
  expr.NoTree = true;
  expr.SetExpression(u"anything");
  expr.Compile();
  EXPECT_TRUE(expr.GetCompiled());
  EXPECT_EQ(expr.GetTokens(), nullptr);
  EXPECT_EQ(expr.Calls, std::vector<std::string>{"Parse"});
}

TEST(CompiledExpr, FailedCompilesLeaveNoTree) {
  {
    TTestExpr expr;
    expr.FailValidate = true;
    expr.SetExpression(u"a = 1");
    EXPECT_THROW(expr.Compile(), EZDBException);
    EXPECT_FALSE(expr.GetCompiled());
    EXPECT_EQ(expr.GetTokens(), nullptr);
    // The three nodes are the comparison, the column a and the literal 1.
    EXPECT_EQ(expr.Released, 3) << "the validated tree is released node by node";
    // A later compile tries again.
    expr.FailValidate = false;
    expr.Compile();
    EXPECT_TRUE(expr.GetCompiled());
  }
  {
    TTestExpr expr;
    expr.SetExpression(u"a = ");
    EXPECT_THROW(expr.Compile(), EZDBException);
    EXPECT_FALSE(expr.GetCompiled());
    EXPECT_EQ(expr.Calls, std::vector<std::string>{"Parse"});
  }
}

// RecompileInHook makes a hook touch the expression while Compile is still running. Each hook
// appears once in the log, so the nested attempt neither restarts the cycle nor drops the tree
// being built.
TEST(CompiledExpr, ANestedChangeDuringACompileIsIgnored) {
  TTestExpr expr;
  expr.RecompileInHook = true;
  expr.SetExpression(u"a");
  expr.Compile();
  EXPECT_TRUE(expr.GetCompiled());
  EXPECT_NE(expr.GetTokens(), nullptr);
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"Parse", "Validate", "AfterCompile"}));
}

TEST(CompiledExpr, ErrorsCarryTheTypeNameAndTheImposedStartPosition) {
  struct Case {
    int32_t StartLine, StartColumn, Line, Column;
  };
  for (const Case c : {Case{0, 0, 3, 5}, Case{10, 0, 10, 5}, Case{0, 7, 3, 7}, Case{10, 7, 10, 7}}) {
    TTestExpr expr({}, u"statement");
    expr.StartLine = c.StartLine;
    expr.StartColumn = c.StartColumn;
    expr.SetExpression(u"a +\r\nb +\n    )");
    try {
      expr.Compile();
      // Records a compile that throws nothing, which would otherwise pass unnoticed, and lets the
      // remaining cases run.
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 700);
      EXPECT_EQ(e.GetErrorLine(), c.Line);
      EXPECT_EQ(e.GetErrorColumn(), c.Column);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "An error was found in the statement at line " + std::to_string(c.Line) +
                                             " and column " + std::to_string(c.Column) +
                                             " (Expected expression but instead found ))");
    }
  }
}

// Blanks and CR LF pairs at the end are ignored, also when mixed, but a lone LF at the end or a
// blank in front makes the texts differ.
TEST(CompiledExpr, CompareIgnoresCaseTrailingBlanksAndLineBreaks) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    bool Equal;
  };
  const Case cases[] = {
      {u"a = 1", u"A = 1", true},         {u"a = 1", u"a = 1   ", true},     {u"a = 1", u"a = 1\r\n", true},
      {u"a = 1", u"a = 1 \r\n\r\n  ", true}, {u"a = 1", u" a = 1", false},  {u"a = 1", u"a = 2", false},
      {u"a = 1", u"a = 1\n", false},
      // Inside a literal the case is data: a change there is a change of the expression.
      {u"'x'", u"'X'", false},             {u"A = 'x'", u"a = 'x'", true},
  };
  for (const Case& c : cases) {
    TTestExpr a, b;
    a.SetExpression(c.A);
    b.SetExpression(c.B);
    EXPECT_EQ(a.Compare(b), c.Equal) << ToUtf8(c.A) << " / " << ToUtf8(c.B);
  }
}

// Save writes the source text alone, with its doubled apostrophe, so the stream is as long as one
// WriteString of that text. Load acts like setting the text: an equal one keeps the tree, another
// one needs a new Compile.
TEST(CompiledExpr, OnlyTheTextIsStoredAndLoadingTheSameTextKeepsTheTree) {
  TTestExpr expr;
  expr.SetExpression(u"x = 'it''s'");
  expr.Compile();
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  expr.Save(stream);
  TZDBMemoryStream expected(TZDBMemoryStream::CharacterSetUnicode);
  expected.WriteString(u"x = 'it''s'");
  EXPECT_EQ(stream.GetSize(), expected.GetSize());

  const TZDBExprToken* tree = expr.GetTokens();
  stream.SetPosition(0);
  expr.Load(stream);
  EXPECT_EQ(expr.GetTokens(), tree);
  EXPECT_TRUE(expr.GetCompiled());

  TTestExpr other;
  other.SetExpression(u"y");
  other.Compile();
  stream.SetPosition(0);
  other.Load(stream);
  EXPECT_FALSE(other.GetCompiled());
  EXPECT_EQ(other.GetExpression(), u"x = 'it''s'");
  other.Compile();
  EXPECT_TRUE(SameTree(other.GetTokens(), expr.GetTokens()));
}

TEST(CompiledExpr, TokensAndAssignCarryTreeTextAndState) {
  TTestExpr source(kQueryOptions);
  source.SetExpression(u"a IN (SELECT b FROM t)");
  source.Compile();
  TZDBExprToken* query = source.GetTokens()->GetArgument(1);
  ASSERT_EQ(query->TokenType, ttQUERY);
  // The WHERE-less select list item: its parent (the select column) holds the source text.
  TZDBExprToken* column = query->GetArgument(2)->GetArgument(0)->GetArgument(0);

  TTestExpr target;
  // The text ends with a blank because a source text runs up to the start of the next token, here
  // FROM. No hook runs, since the tree arrives already parsed.
  target.SetTokens(column);
  EXPECT_TRUE(target.GetCompiled());
  EXPECT_EQ(target.GetExpression(), u"b ");
  EXPECT_EQ(target.Calls.size(), 0u);
  target.SetTokens(nullptr);
  EXPECT_FALSE(target.GetCompiled());
  EXPECT_EQ(target.GetExpression(), u"");

  TTestExpr copy;
  // With true the tree comes along under a root of its own: equal in content, different in
  // address. With false just the text comes, and the target's old tree for z has to go because it
  // no longer describes the text.
  copy.Assign(source, true);
  EXPECT_TRUE(copy.GetCompiled());
  EXPECT_TRUE(SameTree(copy.GetTokens(), source.GetTokens()));
  EXPECT_NE(copy.GetTokens(), source.GetTokens());
  TTestExpr textOnly;
  textOnly.SetExpression(u"z");
  textOnly.Compile();
  textOnly.Assign(source, false);
  EXPECT_FALSE(textOnly.GetCompiled());
  EXPECT_EQ(textOnly.GetTokens(), nullptr);
  EXPECT_EQ(textOnly.GetExpression(), source.GetExpression());
}

TEST(CompiledExpr, BaseHooksAreNeutral) {
  TTestExpr expr(kQueryOptions);
  expr.SetExpression(u"EXISTS(SELECT a FROM s.t x WHERE a = 1)");
  expr.Compile();
  TZDBExprToken* query = expr.GetTokens()->GetArgument(0);
  TZDBExprToken* column = query->GetArgument(7)->GetArgument(0)->GetLeftToken();
  // A stale value in the output string would show, because each of these hooks has to overwrite
  // it, with an empty text when there is no answer.
  String name = u"junk";
  expr.GetDefaultTableName(column, name);
  EXPECT_EQ(name, u"t");
  expr.GetDefaultDatabaseName(column, name);
  EXPECT_EQ(name, u"s") << "two names other than Information and Default are database and table";
  expr.GetDefaultSchemaName(column, name);
  EXPECT_EQ(name, u"");
  expr.GetDefaultDatabaseName(query, name);
  EXPECT_EQ(name, u"") << "only column references have a default database";
  expr.GetDefaultTableName(expr.GetTokens(), name);
  EXPECT_EQ(name, u"") << "outside any query";
  EXPECT_EQ(expr.GetFunctionParam(u"f", 0), nullptr);
  EXPECT_FALSE(expr.TableHasColumn(query, column));
  column->TokenOperator = toUNIQUE;
  expr.ResolveRowColumnRef(column);
  EXPECT_EQ(column->TokenOperator, toNONE);
  column->OptimizeType = 2;
  column->OptimizeName = u"ix";
  column->OptimizeCost = 9;
  // The qualified call runs the base version even if TTestExpr overrides it; the values set above
  // make the clearing visible.
  expr.TZDBCompiledExpr::OptimizeCondition(column, true);
  EXPECT_EQ(column->OptimizeType, 0);
  EXPECT_EQ(column->OptimizeName, u"");
  EXPECT_EQ(column->OptimizeCost, 0);
  EXPECT_EQ(expr.GetPlan(), u"");
  EXPECT_EQ(expr.LineTerm, u';');
}

// Spans are replaced from the last to the first so that earlier positions stay valid. In the first
// case the tables are at characters 16 and 36; putting Orders at 16 first would move the other to
// 41. Names match without regard to case, and a qualifier in front of a renamed column stays as
// written.
TEST(CompiledExpr, RenameSymbolsPatchesTheRealSpansFromTheEnd) {
  struct Case {
    const char16_t* Text;
    TZDBTokenType Type;
    const char16_t* Old;
    const char16_t* New;
    const char16_t* Expected;
  };
  const Case cases[] = {
      // Both references, the second at the place the first one's growth moved it to.
      {u"(SELECT a FROM t) = (SELECT b FROM T)", ttTABLEREF, u"t", u"Orders",
       u"(SELECT a FROM Orders) = (SELECT b FROM Orders)"},
      {u"(SELECT a FROM Longname) + (SELECT b FROM longname)", ttTABLEREF, u"longname", u"x",
       u"(SELECT a FROM x) + (SELECT b FROM x)"},
      // Qualifiers with blanks and comments around the dot, quoted names, a schema in front.
      {u"t . /* c */ a + \"a\" * a", ttCOLUMNREF, u"a", u"Amount", u"t . /* c */ Amount + \"Amount\" * Amount"},
      {u"(SELECT x FROM s.\"my t\" WHERE \"my t\".x = 1)", ttTABLEREF, u"my t", u"new", u"(SELECT x FROM s.\"new\" WHERE \"my t\".x = 1)"},
      // A name that needs quotes gets them, with an embedded quote doubled.
      {u"a + b", ttCOLUMNREF, u"a", u"two words\"q", u"\"two words\"\"q\" + b"},
      {u"\"it''s\" + b", ttCOLUMNREF, u"it's", u"O'Brien", u"\"O''Brien\" + b"},
      // The copies of a CASE operand share its position: it is patched once.
      {u"CASE a WHEN 1 THEN a ELSE 0 END", ttCOLUMNREF, u"a", u"bb", u"CASE bb WHEN 1 THEN bb ELSE 0 END"},
      // A derived table's name is its correlation name: there is no table name in the text to patch.
      {u"EXISTS(SELECT 1 FROM (SELECT 1 FROM u) AS d)", ttTABLEREF, u"d", u"e", u"EXISTS(SELECT 1 FROM (SELECT 1 FROM u) AS d)"},
  };
  for (const Case& c : cases) {
    TTestExpr expr(kQueryOptions + poAllowAllColumns);
    expr.SetExpression(c.Text);
    // The expression is not compiled yet at this point; the rename leaves it compiled.
    expr.RenameSymbols(c.Type, c.Old, c.New);
    EXPECT_EQ(ToUtf8(expr.GetExpression()), ToUtf8(c.Expected));
    EXPECT_EQ(expr.GetExpressionLength(), static_cast<int32_t>(expr.GetExpression().size()));
    EXPECT_TRUE(expr.GetCompiled());
    // The patched text reads back as the renamed tree.
    TTestExpr again(kQueryOptions + poAllowAllColumns);
    again.SetExpression(expr.GetExpression());
    again.Compile();
    EXPECT_EQ(zdbtest::TreeText(again.GetTokens()), zdbtest::TreeText(expr.GetTokens())) << ToUtf8(c.Text);
  }
}

// A second rename of the same compiled tree finds its names where the first one moved them.
TEST(CompiledExpr, RenameSymbolsTwiceOnOneTree) {
  TTestExpr expr(kQueryOptions + poAllowAllColumns);
  expr.SetExpression(u"(SELECT a, b FROM t WHERE b > a) = (SELECT c FROM t)");
  // LongerName adds nine characters, so the first b moves from character 12 to 21. With the old
  // positions the next rename would write into the middle of LongerName, which fills 9 to 18.
  expr.RenameSymbols(ttCOLUMNREF, u"a", u"LongerName");
  expr.RenameSymbols(ttCOLUMNREF, u"b", u"B2");
  expr.RenameSymbols(ttTABLEREF, u"t", u"x");
  EXPECT_EQ(ToUtf8(expr.GetExpression()), "(SELECT LongerName, B2 FROM x WHERE B2 > LongerName) = (SELECT c FROM x)");
}

}  // namespace
