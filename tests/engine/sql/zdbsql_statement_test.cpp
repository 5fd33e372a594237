// Statements and the procedural language beyond the case files: nesting bounds of blocks and control
// statements, and a parser serving statements after a failure.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;

// Feeds generated and hand-written source text to the parser to pin how deeply blocks, control
// statements and expressions may nest, and how one parser object behaves across several inputs.
// The nesting tests build long inputs by repeating a piece and pass them to a helper that folds
// success or failure into one string to match. The last two tests drive a parser directly, because
// they hand it a new expression after an earlier parse. In either case the text goes into a
// compiled expression, Initialize comes next, and only then the parse call.
String Repeat(StringView piece, int count) {
  String text;
  text.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

enum class TEntry { Block, Statement };

// Yields "root " plus the type name of the top token, or "error 700: ..." built from the code and
// message of an EZDBException. Other exceptions pass through and fail the test that called it.
std::string Parse(const String& text, TEntry entry, TZDBParseOptions options = {}) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  try {
    parser.Initialize(&expr);
    TZDBTokenPtr tree = entry == TEntry::Block ? parser.ParseNamedBlock(options) : parser.ParseStatement(options);
    return std::string("root ") + TokenTypeName(tree->TokenType);
  } catch (const EZDBException& e) {
    return "error " + std::to_string(e.GetErrorCode()) + ": " + ToUtf8(e.GetErrorMsg());
  }
}

// The closing parenthesis belongs to the match, because the compile error text wraps its detail in
// parentheses.
const std::string kTooDeep = "nested deeper than 256 levels)";
const std::string kTooHigh = "tree deeper than 1000 levels)";

TEST(BlockNesting, DeepInputIsRefusedWithoutExhaustingTheStack) {
  const int deep = 100000;
  // All but the last text close what they open, so the refusal has to come from the depth and not
  // from a missing END. The last one alternates two constructs, which shows that they count
  // towards one bound.
  const String texts[] = {
      Repeat(u"BEGIN ", deep) + Repeat(u"END; ", deep - 1) + u"END",
      u"BEGIN " + Repeat(u"IF a THEN ", deep) + Repeat(u"END IF; ", deep) + u"END",
      u"BEGIN " + Repeat(u"LOOP ", deep) + Repeat(u"END LOOP; ", deep) + u"END",
      u"BEGIN " + Repeat(u"l: LOOP ", deep) + Repeat(u"END LOOP l; ", deep) + u"END",
      u"BEGIN " + Repeat(u"WHILE a DO ", deep) + Repeat(u"END WHILE; ", deep) + u"END",
      u"BEGIN " + Repeat(u"REPEAT ", deep) + Repeat(u"UNTIL a END REPEAT; ", deep) + u"END",
      u"BEGIN " + Repeat(u"CASE WHEN a THEN ", deep) + Repeat(u"END CASE; ", deep) + u"END",
      u"BEGIN " + Repeat(u"CASE a WHEN 1 THEN ", deep) + Repeat(u"END CASE; ", deep) + u"END",
      u"BEGIN SET a = 1; EXCEPTION " + Repeat(u"BEGIN ", deep) + Repeat(u"END; ", deep) + u"END",
      u"BEGIN SET a = 1; FINALLY " + Repeat(u"IF a THEN ", deep) + Repeat(u"END IF; ", deep) + u"END",
      u"BEGIN IF " + Repeat(u"(", deep) + u"a" + Repeat(u")", deep) + u" THEN END IF; END",
      Repeat(u"BEGIN IF a THEN ", deep),  // never closed
  };
  for (const String& text : texts) {
    const std::string result = Parse(text, TEntry::Block);
    EXPECT_NE(result.find(kTooDeep), std::string::npos) << result.substr(0, 200);
    // With start position 0, rfind can match only at index 0, so this tests the prefix without
    // searching the whole message.
    EXPECT_EQ(result.rfind("error 700: ", 0), 0u) << result.substr(0, 200);
  }
}

TEST(BlockNesting, ExpressionsInsideBlocksShareTheBound) {
  // 200 nested blocks leave room for an expression of 56 levels, not of 57.
  const String begin = Repeat(u"BEGIN ", 200);
  const String end = Repeat(u"END; ", 199) + u"END";
  // 200 blocks, 55 parentheses and the constant itself make 256 levels; one more parenthesis makes
  // 257 and is refused.
  EXPECT_EQ(Parse(begin + u"SET a = " + Repeat(u"(", 55) + u"1" + Repeat(u")", 55) + u"; " + end, TEntry::Block),
            "root ttBLOCK");
  EXPECT_NE(Parse(begin + u"SET a = " + Repeat(u"(", 56) + u"1" + Repeat(u")", 56) + u"; " + end, TEntry::Block)
                .find(kTooDeep),
            std::string::npos);
}

TEST(BlockNesting, UpToTheLimitParses) {
  const int limit = ZDB_SQL_MAX_NESTING;
  // The outermost END carries no semicolon, so a balanced text needs one "END; " fewer than it has
  // BEGINs.
  EXPECT_EQ(Parse(Repeat(u"BEGIN ", limit) + Repeat(u"END; ", limit - 1) + u"END", TEntry::Block), "root ttBLOCK");
  EXPECT_NE(Parse(Repeat(u"BEGIN ", limit + 1) + Repeat(u"END; ", limit) + u"END", TEntry::Block).find(kTooDeep),
            std::string::npos);
  // An IF adds four tree levels for one level of nesting: the height bound comes first.
  const String deepIf = u"BEGIN " + Repeat(u"IF a THEN ", 250) + Repeat(u"END IF; ", 250) + u"END";
  // 250 IFs at four levels each already give 1000 before the block is counted, while their nesting
  // stays below 256. With 200 IFs the tree is only about 800 high.
  EXPECT_NE(Parse(deepIf, TEntry::Block).find(kTooHigh), std::string::npos);
  const String fineIf = u"BEGIN " + Repeat(u"IF a THEN ", 200) + Repeat(u"END IF; ", 200) + u"END";
  EXPECT_EQ(Parse(fineIf, TEntry::Block), "root ttBLOCK");
}

TEST(StatementParser, ServesStatementsAfterAFailure) {
  TZDBExprParser parser;
  TZDBCompiledExpr broken;
  broken.SetExpression(Repeat(u"BEGIN ", 1000));
  parser.Initialize(&broken);
  // The exception leaves the parser from deep inside nested blocks, so depth or position kept from
  // this run would spoil the next one unless Initialize resets it.
  EXPECT_THROW(parser.ParseNamedBlock({}), EZDBException);
  TZDBCompiledExpr good;
  good.SetExpression(u"DELETE FROM t WHERE a = (((1)))");
  parser.Initialize(&good);
  EXPECT_EQ(zdbtest::TreeText(parser.ParseStatement({}).get()),
            "(ttDYNSTATEMENT:toDELETE (query from:((table t)) where:((= a int:1))))");
}

TEST(StatementParser, TerminatorFollowsTheExpression) {
  // A statement terminator other than ";" ends statements and procedural statements alike.
  TZDBExprParser parser;
  TZDBCompiledExpr expr;
  // Set once, the terminator survives the later SetExpression calls; that is why "SELECT 1;" is
  // refused at the end.
  expr.LineTerm = u'!';
  expr.SetExpression(u"BEGIN SET a = 1! IF a THEN LEAVE! END IF! END!");
  parser.Initialize(&expr);
  EXPECT_NO_THROW(parser.ParseNamedBlock(TZDBParseOptions{poRequireLineTerm}));
  expr.SetExpression(u"SELECT 1!");
  parser.Initialize(&expr);
  EXPECT_NO_THROW(parser.ParseStatement(TZDBParseOptions{poAllowQueries, poRequireLineTerm}));
  expr.SetExpression(u"SELECT 1;");
  parser.Initialize(&expr);
  EXPECT_THROW(parser.ParseStatement(TZDBParseOptions{poAllowQueries, poRequireLineTerm}), EZDBException);
}

}  // namespace
