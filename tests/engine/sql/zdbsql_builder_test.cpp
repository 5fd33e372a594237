// The SQL text builder: literals and names, expressions, queries and statements written back, the
// round trip over every case of the grammar case files (parse, build, parse again gives the same
// tree, and building that tree gives the same text), plan annotations and masked secrets.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/sql/sql_case_file.h"
#include "tests/engine/sql/sql_test_expr.h"
#include "tests/engine/sql/sql_tree_text.h"
#include "tests/engine/sql/statement_entries.h"

namespace {

using namespace zdb;
using zdbtest::TTestExpr;

// Shared by the expression tests for the first parse and, where there is one, the second, so a
// difference between two trees comes from the built text and not from the options.
// poForceRowValues is left out on purpose: it changes how a parenthesised value is read, and
// SimpleCaseWithLooseValues adds it where that matters.
const TZDBParseOptions kAll{poAllowQueries,      poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseQualifier,
                            poAllowRowValues,    poAllowAggregates,     poAllowParameters,      poAllowAllColumns,
                            poAllowContains,     poAllowQueryParameters};

// Makes a character value that a test can hang on a parameter node. The declared length is 20, so
// the texts passed in must stay within that. The caller owns the result and moves it into the
// node's Value.
std::unique_ptr<TZDBValue> TextValue(const char16_t* text) {
  auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  value->SetDataType(DataTypeCharacter);
  value->SetLength(20);
  value->SetAsString(text);
  return value;
}

// The compiled expression and the parser are locals that end with this call, so only the returned
// tree lives on, owned by the returned pointer. It reads expressions and parenthesised queries;
// whole statements go through ParseStatement or RunStatementEntry instead.
TZDBTokenPtr ParseWith(const String& text, TZDBParseOptions options) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  return parser.ParseExpr(options);
}

// Uses a new builder for each call, so no text or option carries over from an earlier build. The
// defaults give one line of text: no line breaks, and -1 as the level, which also keeps
// indentation spaces out.
String Built(const TZDBExprToken* tree, bool lineBreaks = false, int32_t indentation = -1) {
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = lineBreaks;
  builder.IndentationLevel = indentation;
  builder.BuildExpr(tree);
  return builder.GetExpressionLiteral();
}

// Parses and builds once and returns the text as UTF-8, to compare with plain char literals; the
// built text is not parsed again here. The temporary tree lives until the end of the full
// expression, so the raw pointer given to Built stays valid.
std::string RoundTrip(const char16_t* text, TZDBParseOptions options = kAll) {
  return ToUtf8(Built(ParseWith(text, options).get()));
}

// The expected text is the builder's normal form and not always the input: a plain name gains
// quotes, so c becomes "c", and the character code #65 comes back as the literal 'A'. Numbers and
// the words null and TRUE keep the spelling they were typed with.
TEST(Builder, LiteralsAndNames) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  const Case cases[] = {
      {u"'O''Brien'", "'O''Brien'"},
      {u"X'0A0B'", "X'0A0B'"},
      {u"INTERVAL '1 02:03:04' DAY TO SECOND", "INTERVAL '1 02:03:04' DAY TO SECOND"},
      {u"INTERVAL '2' YEAR", "INTERVAL '2' YEAR"},
      {u"DATE '2024-01-31' + TIME '10:00' + TIMESTAMP '2024-01-31 10:00'",
       "DATE '2024-01-31' + TIME '10:00' + TIMESTAMP '2024-01-31 10:00'"},
      {u"-5 + 1.5e3 + null + TRUE", "-5 + 1.5e3 + null + TRUE"},
      {u"#65 + 'tab\there'", "'A' + 'tab\there'"},
      {u"\"we\"\"ird\" + \"a b\".c", "\"we\"\"ird\" + \"a b\".\"c\""},
      {u"t.*", "\"t\".*"},
      // A column named "*" stays quoted: only the wildcard is written bare.
      {u"\"*\" + t.\"*\" + COUNT(\"*\") + COUNT(*)", "\"*\" + \"t\".\"*\" + COUNT(\"*\") + COUNT(*)"},
      // Inside a quoted name doubled apostrophes read as one, so the builder doubles them.
      {u"\"O'Brien\" + \"a''''b\"", "\"O''Brien\" + \"a''''b\""},
      {u"a [1 + 2] COLLATE \"ANSI\"", "\"a\" [1 + 2] COLLATE \"ANSI\""},
      {u"?", "?"},
  };
  // The source text goes into the failure message, since the loop runs many cases from one line
  // and the line number alone would not tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.Text), c.Built) << ToUtf8(c.Text);
}

// Several spellings of one thing end in a single form, which is what the expected texts pin down.
// EXTRACT(DAY FROM d) gets a comma in place of FROM, || becomes +, LTRIM(s) becomes TRIM(LEADING '
// ', "s"), and a CASE without ELSE gains ELSE NULL.
TEST(Builder, OperatorsPredicatesAndFunctions) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  // Comparison is exact, down to spacing. An expression CASE in searched form has two spaces
  // before its first WHEN, and unary minus is followed by a space before a column but not before a
  // number.
  const Case cases[] = {
      {u"(a + b) * -c MOD 2", "(\"a\" + \"b\") * - \"c\" MOD 2"},
      {u"NOT a = 1 OR b <> 2 AND c >= 3", "NOT \"a\" = 1 OR \"b\" <> 2 AND \"c\" >= 3"},
      {u"(a - b) DAY TO SECOND", "(\"a\" - \"b\") DAY TO SECOND"},
      {u"x LIKE 'a!%' ESCAPE '!'", "\"x\" LIKE 'a!%' ESCAPE '!'"},
      {u"x NOT BETWEEN 1 AND 2", "\"x\" NOT BETWEEN 1 AND 2"},
      {u"x IN (1, 2) AND y NOT IN (SELECT z FROM t)",
       "\"x\" IN (1, 2) AND \"y\" NOT IN (SELECT ALL \"z\" FROM \"t\")"},
      {u"x IS NOT NULL", "\"x\" IS NOT NULL"},
      {u"x DOES NOT CONTAIN ANY 'w'", "\"x\" DOES NOT CONTAIN ANY 'w'"},
      {u"(a, b) = (1, 2)", "(\"a\", \"b\") = (1, 2)"},
      {u"CAST(b AS VARCHAR(1) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
       "CAST(\"b\", VARCHAR(1) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')"},
      {u"CAST(d AS CHAR COLLATE x DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',')",
       "CAST(\"d\", CHAR(1) COLLATE \"x\" DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',')"},
      {u"CAST(n AS DECIMAL(10, 2)) + CAST(n AS INTERVAL DAY)", "CAST(\"n\", DECIMAL(10, 2)) + CAST(\"n\", INTERVAL DAY)"},
      {u"COUNT(DISTINCT a) + COUNT(*) + LIST(DISTINCT ORDERED s USING ',')",
       "COUNT(DISTINCT \"a\") + COUNT(*) + LIST(DISTINCT ORDERED \"s\", ',')"},
      {u"EXTRACT(DAY FROM d)", "EXTRACT(DAY, \"d\")"},
      {u"TRIM(LEADING ' ' FROM s) || LTRIM(s)", "TRIM(LEADING ' ', \"s\") + TRIM(LEADING ' ', \"s\")"},
      {u"CASE x WHEN 1 THEN 'a' END", "CASE  WHEN \"x\" = 1 THEN 'a' ELSE NULL END"},
      {u"EXISTS(SELECT 1)", "EXISTS (SELECT ALL 1)"},
      {u"CURRENT_DATE(UTC) + f(1, 2) + IF(a THEN 1 ELSE 2) + REPEAT('x' FOR 2)",
       "CURRENT_DATE(UTC) + f(1, 2) + IF(\"a\", 1, 2) + REPEAT('x', 2)"},
      {u"\u00e9t\u00e9(1) + \u00e9t\u00e9", "\xc3\xa9t\xc3\xa9(1) + \"\xc3\xa9t\xc3\xa9\""},
      {u"INTRANSACTION + INTRANSACTION(x) + PI() + RAND()", "INTRANSACTION + INTRANSACTION(\"x\") + PI() + RAND()"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.Text), c.Built) << ToUtf8(c.Text);
}

TEST(Builder, LooserOperandsKeepTheirShape) {
  // Trees that were not read from text as they stand (the copied operand of a simple CASE, rewritten
  // conditions) carry no parentheses marks: the builder adds them where the shape needs them.
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  // Parentheses are expected only where precedence or grouping calls for them. In a - (b - c) they
  // must return, as a - b - c would group to the left; around a || 'x' before LIKE they stay away,
  // because concatenation binds tighter. In the last row the operand a OR b is copied into a
  // comparison with c and needs them there.
  const Case cases[] = {
      {u"(a + b) * c", "(\"a\" + \"b\") * \"c\""},
      {u"a - (b - c)", "\"a\" - (\"b\" - \"c\")"},
      {u"(a OR b) AND NOT (c AND d)", "(\"a\" OR \"b\") AND NOT (\"c\" AND \"d\")"},
      {u"NOT (NOT a)", "NOT (NOT \"a\")"},
      {u"(a = b) = (c OR d)", "(\"a\" = \"b\") = (\"c\" OR \"d\")"},
      {u"- (a + 1) BETWEEN (b OR c) AND 2", "- (\"a\" + 1) BETWEEN (\"b\" OR \"c\") AND 2"},
      {u"(a || 'x') LIKE (b OR c) ESCAPE (d)", "\"a\" + 'x' LIKE (\"b\" OR \"c\") ESCAPE \"d\""},
      {u"CASE a OR b WHEN c OR d THEN 1 END", "CASE \"a\" OR \"b\" WHEN \"c\" OR \"d\" THEN 1 ELSE NULL END"},
      {u"CASE a OR b WHEN c THEN 1 END", "CASE  WHEN (\"a\" OR \"b\") = \"c\" THEN 1 ELSE NULL END"},
  };
  for (const Case& c : cases) {
    TZDBTokenPtr tree = ParseWith(c.Text, kAll);
    // A stack of nodes still to visit replaces recursion. The order of the visit does not matter,
    // since each node is changed on its own.
    std::vector<TZDBExprToken*> pending{tree.get()};
    while (!pending.empty()) {
      TZDBExprToken* node = pending.back();
      pending.pop_back();
      // Leaves and one-sided operators have null children, which are pushed unchecked and dropped
      // here.
      if (node == nullptr) continue;
      // Clearing the mark removes the only record of the parentheses that were typed, so those in
      // the built text must come from the builder's own look at the operators.
      node->Parentheses = false;
      pending.push_back(node->GetLeftToken());
      pending.push_back(node->GetRightToken());
      // Operands also sit in argument lists and not just left and right. Without this step, marks
      // inside them would survive and the test would pass without testing those places.
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) pending.push_back(node->GetArgument(i));
    }
    const String built = Built(tree.get());
    EXPECT_EQ(ToUtf8(built), c.Built) << ToUtf8(c.Text);
    // The exact text alone would not prove that the meaning was kept, so the text is parsed again.
    // The first tree has its marks cleared while the second may carry them, so what counts here is
    // the shape of the tree.
    EXPECT_TRUE(SameTree(tree.get(), ParseWith(built, kAll).get())) << ToUtf8(c.Text);
  }
}

// Optional words are written out: SELECT gains ALL, JOIN becomes INNER JOIN, LEFT JOIN becomes
// LEFT OUTER JOIN, and a table or column alias gains AS. The input t x therefore comes back as "t"
// AS "x".
TEST(Builder, Queries) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  // The comma and JOIN mix in the second row checks that a join stays with the table it was
  // written after: b is joined to c, while a and d remain separate entries of the FROM list.
  const Case cases[] = {
      {u"(SELECT a FROM t UNION SELECT b FROM u ORDER BY 1)",
       "(SELECT ALL \"a\" FROM \"t\" UNION SELECT ALL \"b\" FROM \"u\" ORDER BY 1)"},
      {u"(SELECT * FROM a, b JOIN c ON x = y, d)",
       "(SELECT ALL * FROM \"a\", \"b\" INNER JOIN \"c\" ON \"x\" = \"y\", \"d\")"},
      {u"(SELECT a FROM t x LEFT JOIN u ON 1 = 1 JOIN v ON 2 = 2 WHERE a = 1 GROUP BY a COLLATE c HAVING COUNT(*) > 1 "
       u"ORDER BY a DESC RANGE 1 TO 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS)",
       "(SELECT ALL \"a\" FROM \"t\" AS \"x\" LEFT OUTER JOIN \"u\" ON 1 = 1 INNER JOIN \"v\" ON 2 = 2 WHERE \"a\" = 1 "
       "GROUP BY \"a\" COLLATE \"c\" HAVING COUNT(*) > 1 ORDER BY \"a\" DESC RANGE 1 TO 5 NOJOINOPTIMIZE "
       "JOINOPTIMIZECOSTS)"},
      {u"(SELECT DISTINCT x AS \"y\"\"z\" FROM (SELECT a FROM t) AS d)",
       "(SELECT DISTINCT \"x\" AS \"y\"\"z\" FROM (SELECT ALL \"a\" FROM \"t\") AS \"d\")"},
      {u"(SELECT a FROM db.s.t)", "(SELECT ALL \"a\" FROM \"db\".\"s\".\"t\")"},
      // A wildcard takes a bare alias only.
      {u"(SELECT *  F, t.* \"G\" FROM t)", "(SELECT ALL * \"F\", \"t\".* \"G\" FROM \"t\")"},
      {u"(SELECT \"*\" AS a, t.\"*\", * FROM t)", "(SELECT ALL \"*\" AS \"a\", \"t\".\"*\", * FROM \"t\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.Text), c.Built) << ToUtf8(c.Text);
}

// A bare TABLE operand ends after its one table; written as SELECT * FROM, a comma behind it would be read
// into the FROM list. Each built text must read back to the tree it came from.
TEST(Builder, BareTableOperandsKeepTheirEnd) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  // Each row in the TABLE form has a neighbour that a wrong end would swallow. Had (TABLE t, 1)
  // been written with SELECT * FROM "t", the parser would go on to look for a second table at the
  // 1.
  const Case cases[] = {
      {u"(TABLE t, 1)", "(TABLE \"t\", 1)"},
      {u"(1, TABLE t x, 2)", "(1, TABLE \"t\" AS \"x\", 2)"},
      {u"COALESCE(TABLE t, 1)", "COALESCE(TABLE \"t\", 1)"},
      {u"a IN (1, TABLE t)", "\"a\" IN (1, TABLE \"t\")"},
      // Anything more than one plain table keeps the SELECT form.
      {u"(1, SELECT * FROM t, u)", "(1, SELECT ALL * FROM \"t\", \"u\")"},
      {u"(1, SELECT * FROM t WHERE a = 1)", "(1, SELECT ALL * FROM \"t\" WHERE \"a\" = 1)"},
      {u"(1, SELECT t.* FROM t)", "(1, SELECT ALL \"t\".* FROM \"t\")"},
      {u"(1, SELECT DISTINCT * FROM t)", "(1, SELECT DISTINCT * FROM \"t\")"},
      // Parenthesised or at the top, a query is written out in full.
      {u"(TABLE t) < 1", "(SELECT ALL * FROM \"t\") < 1"},
      {u"TABLE t", "SELECT ALL * FROM \"t\""},
  };
  for (const Case& c : cases) {
    // The tree is kept, which RoundTrip does not do, because it is compared below with the tree
    // read from the built text.
    TZDBTokenPtr tree = ParseWith(c.Text, kAll);
    const String built = Built(tree.get());
    EXPECT_EQ(ToUtf8(built), c.Built) << ToUtf8(c.Text);
    TZDBTokenPtr again = ParseWith(built, kAll);
    EXPECT_TRUE(SameTree(tree.get(), again.get())) << ToUtf8(c.Text);
  }
}

// CASE x WHEN a = b compares x with a comparison. Searched, that value needs parentheses, which read
// back as a row value where row values are forced: such a CASE is written in its simple form.
TEST(Builder, SimpleCaseWithLooseValues) {
  // The addition makes a new set and leaves kAll as it is, so the loop below can run each case
  // under both.
  const TZDBParseOptions forced = kAll + poForceRowValues;
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  // One loose value moves the whole CASE to the simple form. In the first row the searched form
  // would need "x" = ("a" = "b"), so the harmless WHEN 2 is written simply as well. The last two
  // rows hold no such value and stay searched.
  const Case cases[] = {
      {u"CASE x WHEN a = b THEN 1 WHEN 2 THEN 3 END", "CASE \"x\" WHEN \"a\" = \"b\" THEN 1 WHEN 2 THEN 3 ELSE NULL END"},
      {u"CASE x + 1 WHEN a OR b THEN 1 ELSE 2 END", "CASE \"x\" + 1 WHEN \"a\" OR \"b\" THEN 1 ELSE 2 END"},
      // Values that need no parentheses keep the searched form.
      {u"CASE x WHEN 1 THEN 2 END", "CASE  WHEN \"x\" = 1 THEN 2 ELSE NULL END"},
      {u"CASE WHEN x = 1 THEN 2 WHEN y = 2 THEN 3 END", "CASE  WHEN \"x\" = 1 THEN 2 WHEN \"y\" = 2 THEN 3 ELSE NULL END"},
  };
  for (const Case& c : cases) {
    // The builder is not told which options the text will be read with, so one text has to serve
    // both sets. That is why the expected string is the same in both passes.
    for (const TZDBParseOptions options : {kAll, forced}) {
      TZDBTokenPtr tree = ParseWith(c.Text, options);
      const String built = Built(tree.get());
      EXPECT_EQ(ToUtf8(built), c.Built) << ToUtf8(c.Text);
      // The second parse must use the options of the first; with the other set the same text could
      // give a different tree and the comparison would say nothing about the builder.
      TZDBTokenPtr again = ParseWith(built, options);
      EXPECT_TRUE(SameTree(tree.get(), again.get())) << ToUtf8(c.Text);
    }
  }
}

// The expected texts of INSERT, UPDATE and DELETE begin with a space, unlike the definition
// statements further down. The comparison is exact, so a change to that space shows up here.
TEST(Builder, DataManipulationStatements) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  const Case cases[] = {
      {u"INSERT INTO D.T VALUES ('a', X'59'), (?, 2)", " INSERT INTO \"D\".\"T\" VALUES ('a', X'59'), (?, 2)"},
      {u"INSERT INTO T (a, \"b c\") SELECT x, y FROM U", " INSERT INTO \"T\" (\"a\", \"b c\") SELECT ALL \"x\", \"y\" FROM \"U\""},
      {u"UPDATE T X SET X.a = 1, (b, c) = (?, 2) WHERE d = 3 OR e = 4",
       " UPDATE \"T\" AS \"X\" SET \"X\".\"a\" = 1, (\"b\", \"c\") = (?, 2) WHERE \"d\" = 3 OR \"e\" = 4"},
      {u"DELETE FROM T", " DELETE FROM \"T\""},
      {u"DELETE FROM T WHERE a IN (SELECT b FROM U)", " DELETE FROM \"T\" WHERE \"a\" IN (SELECT ALL \"b\" FROM \"U\")"},
  };
  // A narrower set than kAll. It lacks poAllowRowValues, yet the assignment (b, c) = (?, 2) and
  // the rows after VALUES parse, so these lists do not depend on that option.
  const TZDBParseOptions options{poAllowQueries, poAllowSchemaQualifier, poAllowParameters, poAllowTableQualifier};
  for (const Case& c : cases) {
    // ParseWith cannot be used here, as it starts at the expression entry, so the same set-up is
    // repeated with ParseStatement.
    TZDBCompiledExpr expr;
    expr.SetExpression(c.Text);
    TZDBExprParser parser;
    parser.Initialize(&expr);
    TZDBTokenPtr tree = parser.ParseStatement(options);
    TZDBExprBuilder builder;
    builder.BuildStatement(tree.get());
    EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()), c.Built) << ToUtf8(c.Text);
  }
  // A new builder makes sure that the empty result comes from the null tree and not from a cleared
  // earlier text.
  TZDBExprBuilder builder;
  builder.BuildStatement(nullptr);
  EXPECT_EQ(builder.GetExpressionLiteral(), u"");
}

// Parses a statement (or a routine or block by its entry), builds it on one line, and checks the
// text parses again to the same tree.
std::string BuiltStatement(const char16_t* text, TZDBParseOptions options, const std::string& entry = "statement") {
  // Used for the original and for the built text, so both go through the same entry and options.
  // EXPECT_TRUE is used because the ASSERT macros return without a value and cannot stand in a
  // lambda that returns a tree. An unknown entry is thus reported and the tree handed back as it
  // is.
  auto parse = [&](const String& sql) {
    TZDBCompiledExpr expr;
    expr.SetExpression(sql);
    TZDBExprParser parser;
    parser.Initialize(&expr);
    TZDBTokenPtr tree;
    EXPECT_TRUE(zdbtest::RunStatementEntry(parser, entry, options, tree)) << entry;
    return tree;
  };
  TZDBTokenPtr tree = parse(text);
  TZDBExprBuilder builder;
  builder.BuildStatement(tree.get());
  const String built = builder.GetExpressionLiteral();
  TZDBTokenPtr again = parse(built);
  // Checked before returning, so each caller gets the tree comparison as well as its own
  // comparison of the text. The message shows the built text, which is what has to be looked at
  // when the trees differ.
  EXPECT_TRUE(SameTree(tree.get(), again.get())) << ToUtf8(built);
  return ToUtf8(built);
}

// Defaults and optional words are normalised here too. ON UPDATE NO ACTION disappears while ON
// DELETE SET NULL stays, ADD c becomes ADD COLUMN "c", and CHAR without a length becomes CHAR(1).
// BuiltStatement proves for each row that nothing was lost by this.
TEST(Builder, DefinitionStatements) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  const Case cases[] = {
      {u"CREATE TEMPORARY TABLE t (id INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5) NOT NULL "
       u"PRIMARY KEY ERROR CODE 1 MESSAGE 'dup' DESCRIPTION 'key', n VARCHAR(5) COMPRESSION 3 DEFAULT 'x' "
       u"REFERENCES u (x) ON UPDATE NO ACTION ON DELETE SET NULL, CONSTRAINT c CHECK (n > 'a') DESCRIPTION 'c', "
       u"LIKE v INCLUDING INDEXES) READONLY MAX BLOB BUFFER SIZE 9",
       "CREATE TEMPORARY TABLE \"t\" (\"id\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5) NOT "
       "NULL PRIMARY KEY ERROR CODE 1 MESSAGE 'dup' DESCRIPTION 'key', \"n\" VARCHAR(5) COMPRESSION 3 DEFAULT 'x' "
       "REFERENCES \"u\" (\"x\") ON DELETE SET NULL, CONSTRAINT \"c\" CHECK (\"n\" > 'a') DESCRIPTION 'c', LIKE \"v\" "
       "INCLUDING INDEXES) READONLY MAX BLOB BUFFER SIZE 9"},
      {u"ALTER TABLE t ADD c INTEGER AT 1, ALTER d SET 'x', ALTER CONSTRAINT k AS FOREIGN KEY (a) REFERENCES u (b), "
       u"RENAME COLUMN e TO f, DROP CONSTRAINT g",
       "ALTER TABLE \"t\" ADD COLUMN \"c\" INTEGER AT 1, ALTER COLUMN \"d\" SET 'x', ALTER CONSTRAINT \"k\" AS FOREIGN "
       "KEY (\"a\") REFERENCES \"u\" (\"b\"), RENAME COLUMN \"e\" TO \"f\", DROP CONSTRAINT \"g\""},
      // Names that are keywords stay names because they are quoted.
      {u"CREATE TABLE \"SELECT\" (\"PRIMARY\" INTEGER, \"CHECK\" CHAR)",
       "CREATE TABLE \"SELECT\" (\"PRIMARY\" INTEGER, \"CHECK\" CHAR(1))"},
      {u"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION VERSION 2",
       "CREATE VIEW \"v\" AS SELECT ALL \"a\" FROM \"t\" WITH CHECK OPTION VERSION 2"},
      {u"CREATE TEXT INDEX i ON t (c COLLATE x) INDEXED WORD LENGTH 3 WORD GENERATOR g",
       "CREATE TEXT INDEX \"i\" ON \"t\" (\"c\" COLLATE \"x\") INDEXED WORD LENGTH 3 WORD GENERATOR \"g\""},
      {u"DROP TRIGGER tr FROM t", "DROP TRIGGER \"tr\" FROM \"t\""},
      {u"RENAME INDEX i ON t TO j", "RENAME INDEX \"i\" ON \"t\" TO \"j\""},
      {u"GRANT ALL PRIVILEGES ON TABLE t TO a, \"b c\"", "GRANT ALL PRIVILEGES ON TABLE \"t\" TO \"a\", \"b c\""},
      {u"REVOKE r FROM u", "REVOKE \"r\" FROM \"u\""},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES x, y INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES",
       "BACKUP DATABASE \"d\" AS \"b\" TO STORE \"s\" TABLES \"x\", \"y\" INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES"},
      {u"EXPORT TABLE t TO f IN STORE s (a) FORMAT XML ENCODING ANSI DATE FORMAT 'yyyy' INCLUDE HEADERS MAX ROWS 5",
       "EXPORT TABLE \"t\" TO \"f\" IN STORE \"s\" (\"a\") FORMAT XML ENCODING ANSI DATE FORMAT 'yyyy' INCLUDE HEADERS "
       "MAX ROWS 5"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON LAST Fri OF Jan, Dec BETWEEN 3 AND 4 BEGIN END",
       "CREATE JOB \"j\" RUN AS \"u\" FROM 1 TO 2 MONTHLY ON LAST Fri OF Jan, Dec BETWEEN 3 AND 4 BEGIN END"},
      {u"CREATE TRIGGER tr AFTER UPDATE OF a, b ON t WHEN a > 1 BEGIN END DESCRIPTION 'd'",
       "CREATE TRIGGER \"tr\" AFTER UPDATE OF \"a\", \"b\" ON \"t\" WHEN \"a\" > 1 BEGIN END DESCRIPTION 'd'"},
      {u"CREATE FUNCTION f (a INTEGER, OUT b VARCHAR(2) DESCRIPTION 'x') RETURNS BIGINT EXTERNAL NAME m",
       "CREATE FUNCTION \"f\" (\"a\" INTEGER, OUT \"b\" VARCHAR(2) DESCRIPTION 'x') RETURNS BIGINT EXTERNAL NAME \"m\""},
  };
  // One set serves all rows. The out parameters are there for the last row, whose function
  // declares OUT b.
  const TZDBParseOptions options{poAllowQueries, poAllowOutParameters};
  for (const Case& c : cases) EXPECT_EQ(BuiltStatement(c.Text, options), c.Built) << ToUtf8(c.Text);
}

// The texts are built on one line, with blocks, labels, loops and branches nested in them. An
// empty branch is covered too: ELSEIF b THEN is followed directly by ELSE and must come back that
// way.
TEST(Builder, ProceduralCode) {
  struct Case {
    const char16_t* Text;
    const char* Built;
  };
  const Case cases[] = {
      // Keywords as names: quoted, they neither start a statement nor end a list.
      {u"BEGIN DECLARE \"END\" INTEGER DEFAULT 1; DECLARE c INSENSITIVE CURSOR FOR s; \"l\": WHILE \"END\" < 3 DO "
       u"SET \"END\" = \"END\" + 1; LEAVE l; END WHILE l; RETURN 1; EXCEPTION RAISE; END",
       "BEGIN DECLARE \"END\" INTEGER DEFAULT 1; DECLARE \"c\" INSENSITIVE CURSOR FOR \"s\"; \"l\": WHILE \"END\" < 3 "
       "DO SET \"END\" = \"END\" + 1; LEAVE \"l\"; END WHILE \"l\"; RETURN 1; EXCEPTION RAISE; END"},
      {u"BEGIN IF a THEN CALL p(1); ELSEIF b THEN ELSE FETCH RELATIVE -1 FROM c (x) INTO y, z; END IF; END",
       "BEGIN IF \"a\" THEN CALL \"p\"(1); ELSEIF \"b\" THEN ELSE FETCH RELATIVE -1 FROM \"c\" (\"x\") INTO \"y\", "
       "\"z\"; END IF; END"},
      // A simple CASE is written in its searched form, which reads to the same tree.
      {u"BEGIN CASE x WHEN 1 THEN COMMIT NO FLUSH; ELSE ROLLBACK; END CASE; END",
       "BEGIN CASE WHEN \"x\" = 1 THEN COMMIT NO FLUSH; ELSE ROLLBACK; END CASE; END"},
  };
  const TZDBParseOptions options{poRequireReturn, poAllowExceptionHandling};
  for (const Case& c : cases) EXPECT_EQ(BuiltStatement(c.Text, options, "block"), c.Built) << ToUtf8(c.Text);
  // An empty parameter list is dropped altogether: FUNCTION f() comes back without its
  // parentheses, and BuiltStatement checks that this still reads to the same tree.
  EXPECT_EQ(BuiltStatement(u"FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END", TZDBParseOptions{}, "function"),
            "FUNCTION \"f\" RETURNS INTEGER BEGIN RETURN 1; END");
  // IN is the default mode of a parameter, so it is left out of the built text. An OUT parameter
  // keeps its word, as the CREATE FUNCTION case above shows.
  EXPECT_EQ(BuiltStatement(u"SCRIPT (IN a INTEGER) BEGIN END", TZDBParseOptions{}, "script"),
            "SCRIPT (\"a\" INTEGER) BEGIN END");

  // With line breaks each statement stands on its own line, one level deeper than its block.
  TZDBCompiledExpr expr;
  // A block with a loop in it is the smallest text that shows two levels of nesting.
  expr.SetExpression(u"BEGIN LOOP ABORT; END LOOP; END");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  TZDBTokenPtr tree = parser.ParseNamedBlock(TZDBParseOptions{});
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = true;
  builder.IndentationLevel = 0;
  builder.BuildStatement(tree.get());
  // Each level adds three spaces. Starting from level 0, LOOP and END LOOP stand at six, ABORT
  // inside the loop at nine and the closing END at three, while the opening BEGIN has no
  // indentation because it continues the current line.
  EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()),
            "BEGIN\r\n      LOOP\r\n         ABORT;\r\n      END LOOP;\r\n   END");
}

TEST(Builder, PasswordConstantsOnlyInDefinitionText) {
  // A stored definition keeps its password; text meant for plans or logs shows the mask.
  const TZDBParseOptions options;
  // BuiltStatement sets neither of the plan and parameter value flags, which is the case of
  // definition text: the constant must survive, or a stored statement could not be run again.
  EXPECT_EQ(BuiltStatement(u"CREATE USER u PASSWORD 'pw'", options), "CREATE USER \"u\" PASSWORD 'pw'");
  // Exactly one of the two flags is on in each pass: first IncludeParameterValues alone, then
  // IncludePlan alone. Either one must be enough to bring up the mask.
  for (bool plan : {false, true}) {
    TZDBCompiledExpr expr;
    expr.SetExpression(
        u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'pw' STORE r ENCRYPTED WITH PASSWORD 'key'");
    TZDBExprParser parser;
    parser.Initialize(&expr);
    TZDBTokenPtr tree = parser.ParseStatement(options);
    TZDBExprBuilder builder;
    builder.IncludePlan = plan;
    builder.IncludeParameterValues = !plan;
    builder.BuildStatement(tree.get());
    // The mask has eight characters whatever it covers: the two constants here have two and three
    // characters and look alike in the output. The host and the user name are not masked.
    EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()),
              "ALTER STORE \"s\" AS REMOTE HOST 'h' PORT 1 USER \"u\" PASSWORD '********' STORE \"r\" ENCRYPTED WITH "
              "PASSWORD '********'");
  }
}

TEST(Builder, LineBreaksAndIndentation) {
  // One tree is used for all the layouts below, which also shows that building leaves it
  // unchanged.
  TZDBTokenPtr tree = ParseWith(u"(SELECT a, b FROM t WHERE a = 1)", kAll);
  EXPECT_EQ(ToUtf8(Built(tree.get(), false, -1)), "(SELECT ALL \"a\", \"b\" FROM \"t\" WHERE \"a\" = 1)");
  // A sub-query inside an expression is one line whatever the options.
  EXPECT_EQ(ToUtf8(Built(tree.get(), true, 0)), "(SELECT ALL \"a\", \"b\" FROM \"t\" WHERE \"a\" = 1)");
  // Calling BuildQuery directly makes the query the outermost text, so the layout options take
  // effect, unlike the sub-query case above.
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = true;
  builder.IndentationLevel = 0;
  builder.BuildQuery(tree.get(), false);
  EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()),
            "(SELECT ALL\r\n   \"a\",\r\n   \"b\"\r\n   FROM \"t\"\r\n   WHERE \"a\" = 1)");
  // The same builder is used again, so the earlier text has to be cleared first. The options are
  // not reset by this: IndentationLevel is still 0 in the next build, and the expected text
  // depends on it.
  builder.ClearExpr();
  builder.IncludeLineBreaks = false;
  builder.BuildQuery(tree.get(), false);
  // With level 0 but no line breaks, the three spaces of indentation are still written after the
  // separating space, which makes four before "a". Text meant for one line therefore needs level
  // -1, as Built and BuildTree use.
  EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()), "(SELECT ALL    \"a\",    \"b\"    FROM \"t\"    WHERE \"a\" = 1)");
}

TEST(Builder, SeveralConditionsKeepTheirOrs) {
  // Conditions gathered from FROM tables and WHERE are joined by AND; an OR among them keeps its
  // meaning only inside parentheses.
  TZDBTokenPtr tree = ParseWith(u"(SELECT a FROM t WHERE a = 1 OR b = 2)", kAll);
  // Argument 6 of the query node holds the FROM tables, and its argument 0 is the table t. Both
  // positions are fixed by the parser's tree layout, so a change to that layout has to be followed
  // here.
  TZDBExprToken* table = tree->GetArgument(6)->GetArgument(0);
  TZDBTokenPtr moved = ParseWith(u"c = 3 OR d = 4", kAll);
  // Argument 1 of the table holds the conditions gathered for it. release() gives the node up to
  // that list, so that it is not freed a second time when moved goes out of scope.
  table->GetArgument(1)->AddArgument(moved.release());
  const String text = Built(tree.get());
  // The table's condition comes first, then the one from WHERE. Without parentheses AND would bind
  // first, giving c = 3 OR (d = 4 AND a = 1) OR b = 2, and a row with c = 3 but neither a = 1 nor
  // b = 2 would wrongly pass.
  EXPECT_EQ(ToUtf8(text), "(SELECT ALL \"a\" FROM \"t\" WHERE (\"c\" = 3 OR \"d\" = 4) AND (\"a\" = 1 OR \"b\" = 2))");
}

// ---- Round trip over the case files ---------------------------------------------------------------------

struct TCase {
  // The case file and the line in it, joined as file:line. It heads the failure messages, as the
  // text of a case alone does not tell where it is kept.
  std::string Where;
  // Name of the parser entry that reads the case. ParseEntry handles "expr" itself and passes
  // other names to RunStatementEntry.
  std::string Entry;
  TZDBParseOptions Options;
  String Sql;
};

// Every case that parses, from the grammar's case files.
std::vector<TCase> SuccessCases() {
  std::vector<TCase> cases;
  // The needed fields are copied out, because the loaded sections are gone once the loop ends.
  // Cases that expect an error are skipped, since they give no tree to build from.
  for (const zdbtest::TSection& section : zdbtest::LoadSections(ZDB_SQL_CASES_DIR))
    for (const zdbtest::TCase& c : section.Cases)
      if (!c.ExpectError)
        cases.push_back({c.File + ":" + std::to_string(c.Line), c.Entry, c.Options, FromUtf8(c.Sql)});
  return cases;
}

// The tree of one case by its entry; nil for a clause entry, whose piece is covered by the
// statements that hold it.
TZDBTokenPtr ParseEntry(const std::string& entry, const String& text, TZDBParseOptions options,
                        bool built = false) {
  // Expressions have their own entry on the parser and never take a terminator, so they leave
  // before the statement set-up.
  if (entry == "expr") return ParseWith(text, options);
  TZDBCompiledExpr expr;
  // The builder writes a statement without its terminator, which belongs to the script around it.
  expr.SetExpression(built && options.Has(poRequireLineTerm) ? text + u";" : text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  TZDBTokenPtr tree;
  // A null result means that the entry gives no tree of its own and is no failure. A text that
  // does not parse shows up differently, as an exception that the caller catches.
  if (!zdbtest::RunStatementEntry(parser, entry, options, tree)) return nullptr;
  return tree;
}

// The tree text without the source texts that nodes keep of what was written (a default's or a
// view's text as typed): the built text writes the same tree in its own words.
std::string TreeTextWithoutSources(const TZDBExprToken* tree) {
  // The texts are cleared on a copy because the caller still needs its tree: the round trip builds
  // the first tree again for the second layout. The const_cast is there only for the parameter
  // type of CloneTree.
  TZDBExprToken* copy = CloneTree(const_cast<TZDBExprToken*>(tree));
  std::vector<TZDBExprToken*> pending{copy};
  while (!pending.empty()) {
    TZDBExprToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    // For a constant node this text is the value itself and has to stay; without the exception the
    // trees of a = 1 and a = 2 would give the same text.
    if (node->TokenType != ttCONST) node->TokenConstant.clear();
    pending.push_back(node->GetLeftToken());
    pending.push_back(node->GetRightToken());
    for (int32_t i = 0; i < node->GetNumArguments(); ++i) pending.push_back(node->GetArgument(i));
  }
  const std::string text = zdbtest::TreeText(copy);
  // The copy is held by a plain pointer and has to be freed by hand, after its text has been
  // taken.
  FreeTokenTree(copy);
  return text;
}

String BuildTree(const TZDBExprToken* tree, bool lineBreaks) {
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = lineBreaks;
  // Level 0 goes with line breaks and -1 without them, so the one-line text gets no indentation
  // spaces. Trees from the "expr" entry come through here as well, so BuildStatement has to write
  // plain expressions too.
  builder.IndentationLevel = lineBreaks ? 0 : -1;
  builder.BuildStatement(tree);
  return builder.GetExpressionLiteral();
}

TEST(BuilderRoundTrip, EveryCaseOfTheCaseFiles) {
  const std::vector<TCase> cases = SuccessCases();
  // Guards against a run that passes because it did nothing: with a wrong directory or an empty
  // load the loop below would have no case to fail on.
  ASSERT_GT(cases.size(), 100u);
  size_t built = 0;
  // Every family of trees takes part: definitions and administration, data manipulation, procedural
  // code, routine entries.
  std::map<std::string, size_t> families;
  for (const TCase& c : cases) {
    TZDBTokenPtr first;
    try {
      // An exception from one case is caught and reported, so the remaining cases still run. Both
      // try blocks in this loop serve that purpose.
      first = ParseEntry(c.Entry, c.Sql, c.Options);
    } catch (const EZDBException& e) {
      ADD_FAILURE() << c.Where << ": the case itself does not parse: " << e.what();
      continue;
    }
    // Clause entries have no tree and are left out of the count as well, which is why built is
    // checked again at the end.
    if (first == nullptr) continue;
    ++built;
    // Data manipulation and definition statements share the node type ttDYNSTATEMENT, so only the
    // operator tells them apart.
    const bool manipulation = first->TokenOperator == toINSERT || first->TokenOperator == toUPDATE ||
                              first->TokenOperator == toDELETE;
    switch (first->TokenType) {
      case ttDYNSTATEMENT: ++families[manipulation ? "manipulation" : "definition"]; break;
      case ttBLOCK:
      case ttCONTROL: ++families["procedural"]; break;
      case ttFUNCTION:
      case ttPROCEDURE:
      case ttSCRIPT:
      case ttJOB:
      case ttTRIGGER: ++families["routine"]; break;
      // Trees of other types, such as plain expressions, belong to no family but still take the
      // full round trip below.
      default: break;
    }
    // Both layouts must read back to the same tree: line breaks and indentation may change the
    // look of the text but not its meaning.
    for (bool lineBreaks : {false, true}) {
      const String text = BuildTree(first.get(), lineBreaks);
      TZDBTokenPtr second;
      try {
        // The last argument marks the text as built, so that a terminator is added where the
        // options ask for one.
        second = ParseEntry(c.Entry, text, c.Options, true);
      } catch (const EZDBException& e) {
        ADD_FAILURE() << c.Where << ": built text does not parse: " << ToUtf8(text) << "\n  " << e.what();
        // Moves on to the other layout of the same case, not to the next case, so both layouts are
        // reported if both fail.
        continue;
      }
      EXPECT_TRUE(SameTree(first.get(), second.get()))
          << c.Where << ": " << ToUtf8(c.Sql) << "\n  built: " << ToUtf8(text) << "\n  first:  "
          << zdbtest::TreeText(first.get()) << "\n  second: " << zdbtest::TreeText(second.get());
      // A second comparison that does not rest on SameTree: the printed trees must match as well,
      // so a difference that one check overlooks can still be caught by the other.
      EXPECT_EQ(TreeTextWithoutSources(first.get()), TreeTextWithoutSources(second.get())) << c.Where;
      // The text must be a fixed point: building the tree that was read from it gives the same
      // text again, in the same layout. Otherwise a definition that is stored and reloaded could
      // change a little each time.
      EXPECT_EQ(ToUtf8(BuildTree(second.get(), lineBreaks)), ToUtf8(text)) << c.Where << ": not stable";
    }
  }
  // Counts trees that were really built, whereas the check at the top counts loaded cases, among
  // them clause entries without a tree.
  EXPECT_GT(built, 100u);
  // Looking up a family that never occurred creates it with a count of 0, so a missing family
  // fails here and does not go unnoticed.
  for (const char* family : {"definition", "manipulation", "procedural", "routine"})
    EXPECT_GT(families[family], 0u) << family;
}

// ---- Plans and secrets ---------------------------------------------------------------------------------

std::string Plan(const char16_t* text, bool costs, int32_t rowSize = 100) {
  // The steps run in the order a real condition takes: compile, describe the table, normalise,
  // optimise, and only then build. The annotations come from what the optimiser left in the tree,
  // so the indexes and row figures have to be set before it runs.
  TTestExpr expr(kAll);
  expr.SetExpression(text);
  expr.Compile();
  // Two indexed columns with very different key counts: a has 5 and c has 400, while b has no
  // index. This gives the cases a cheap index, an expensive one and a plain row scan.
  expr.Indexes = {{u"a", 5}, {u"c", 400}};
  expr.RowSize = rowSize;
  expr.RowCount = 1000;
  expr.CostOptimization = costs;
  expr.Normalize(false, false);
  expr.Optimize();
  TZDBExprBuilder builder;
  builder.IncludePlan = true;
  // The same argument switches cost optimisation above and the cost figures here, so a plan
  // without figures was also made without weighing costs.
  builder.IncludePlanCosts = costs;
  builder.IncludeParameterValues = true;
  builder.BuildExpr(expr.GetTokens());
  return ToUtf8(builder.GetExpressionLiteral());
}

TEST(BuilderPlan, Annotations) {
  struct Case {
    const char16_t* Text;
    bool Costs;
    const char* Plan;
  };
  // The figures follow from the set-up in Plan: a row scan reads 1000 rows of 100 bytes, 100000
  // bytes or 97.66KB. For c = 2 AND a = 1 the index on a leaves 5 rows, so testing c on them costs
  // 500B and the index on c with its 400 keys is passed over. The condition with the index scan is
  // listed first, even where it was written second.
  const Case cases[] = {
      {u"a = 1", true, "\"a\" = 1\r\n\r\nIndex scan (ix_a): 5 keys, 50B estimated cost"},
      {u"a = 1", false, "\"a\" = 1\r\n\r\nIndex scan (ix_a)"},
      {u"b = 1", true,
       "\"b\" = 1\r\n\r\nRow scan (T): 1000 rows, 97.66KB estimated cost\r\n\r\nHint: Create index(es) (T) on column(s) b "
       "for possible better performance"},
      {u"a = 'x*'", false, "\"a\" = 'x'\r\n\r\nPartial length match on 1 char(s) Index scan (ix_a)"},
      {u"1 = 1", false, "1 = 1"},
      {u"a = 1 OR a = 2", false, "\"a\" = 1 OR \"a\" = 2\r\n\r\nIndex scan (ix_a)"},
      {u"b = 1 AND a = 2", false,
       "\"a\" = 2\r\n\r\nIndex scan (ix_a)\r\n\r\nAND\r\n\r\n\"b\" = 1\r\n\r\nRow scan (T)\r\n\r\nHint: Create index(es) (T) "
       "on column(s) b for possible better performance"},
      {u"c = 2 AND a = 1", true,
       "\"a\" = 1\r\n\r\nIndex scan (ix_a): 5 keys, 50B estimated cost\r\n\r\nAND\r\n\r\n\"c\" = 2\r\n\r\nRow scan with one or "
       "more index scans eliminated due to cost (T): 5 rows, 500B estimated cost"},
      {u"a BETWEEN 1 AND 2", false, "\"a\" BETWEEN 1 AND 2\r\n\r\nIndex scan (ix_a)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.Text, c.Costs), c.Plan) << ToUtf8(c.Text);
}

TEST(BuilderPlan, ParameterValuesAndPasswords) {
  TZDBTokenPtr tree = ParseWith(u"a = ? AND b = ? AND c = ?", kAll);
  // AND groups to the left, so the tree is ((a = ? AND b = ?) AND c = ?). Two steps left and one
  // right reach the parameter of a; left, right, right reaches that of b. The parameter of c is
  // left without a value on purpose.
  TZDBExprToken* p1 = tree->GetLeftToken()->GetLeftToken()->GetRightToken();
  TZDBExprToken* p2 = tree->GetLeftToken()->GetRightToken()->GetRightToken();
  p1->SetDataType(DataTypeCharacter);
  p1->Value = TextValue(u"it's");
  // A typed value that is null differs from having no value at all: this one must be written as
  // NULL, while the parameter without a value stays a question mark.
  auto number = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  number->SetDataType(DataTypeInteger);
  number->SetNull(true);
  p2->Value = std::move(number);
  TZDBExprBuilder builder;
  builder.BuildExpr(tree.get());
  // The values are already attached at this point, so this shows that they stay out of the text
  // until IncludeParameterValues asks for them.
  EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()), "\"a\" = ? AND \"b\" = ? AND \"c\" = ?");
  builder.ClearExpr();
  builder.IncludeParameterValues = true;
  builder.BuildExpr(tree.get());
  // Covers the three outcomes: a text is quoted with its apostrophe doubled, a null value becomes
  // NULL, and a missing value leaves the question mark.
  EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()), "\"a\" = 'it''s' AND \"b\" = NULL AND \"c\" = ?");

  // CREATE USER u PASSWORD ?, CREATE STORE s ... PASSWORD ? ... ENCRYPTION PASSWORD ?: the slots
  // that hold passwords never show their value.
  struct Slot {
    // Kind goes into the statement's TokenID and Index is the argument position of the parameter.
    // The two together decide about the mask, so neither is enough alone.
    int32_t Kind, Index;
    bool Masked;
  };
  // Unmasked slots are mixed in to show that the mask is not simply put on everything: Kind 13
  // masks argument 1 but not 2, Kind 5 masks 7 and 11 but not 9, and argument 1 is shown again
  // under Kind 9.
  for (const Slot s : {Slot{13, 1, true}, Slot{13, 2, false}, Slot{5, 7, true}, Slot{5, 11, true}, Slot{5, 9, false},
                       Slot{9, 1, false}}) {
    // The statement is put together by hand, as only its operator, its kind and the position of
    // the parameter matter here. The smart pointer frees it at the end of each pass.
    TZDBTokenPtr statement(new TZDBExprToken());
    statement->TokenType = ttDYNSTATEMENT;
    statement->TokenOperator = toCREATE;
    statement->TokenID = s.Kind;
    // Makes room for the highest position used by the slots above, which is 11; SetArgument below
    // needs the position to exist.
    statement->SetNumArguments(15);
    TZDBExprToken* param = new TZDBExprToken();
    param->TokenType = ttDYNPARAMREF;
    param->SetDataType(DataTypeCharacter);
    param->Value = TextValue(u"s3cret");
    // The parameter has to be placed before the build. From here on it belongs to the statement,
    // so the plain pointer is not freed separately.
    statement->SetArgument(s.Index, param);
    builder.ClearExpr();
    // Only the parameter node is handed over, so the builder has to find out from the node's place
    // in its statement whether the value is a password. IncludeParameterValues is still on from
    // above, as ClearExpr keeps the options.
    builder.BuildExpr(param);
    EXPECT_EQ(ToUtf8(builder.GetExpressionLiteral()), s.Masked ? "'********'" : "'s3cret'") << s.Kind << "/" << s.Index;
  }
}

}  // namespace
