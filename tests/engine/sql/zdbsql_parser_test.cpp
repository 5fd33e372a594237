// The parser object: scanner, keyword tables, accept/expect vocabulary, literal stack, node positions,
// the bounds on nesting, and what the grammar cases cannot show (types, flags, hooks).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;

// Feeds texts to TZDBExprParser and checks what each layer gives back: tokens with positions,
// keyword lookups, accept and expect answers, saved source texts, node attributes and the refusal
// of deep nesting. A parse needs an expression that already holds its text and an Initialize call
// on it, which leaves the parser on the first token. ScanAll then steps on with NextToken, while
// ParseText hands over to ParseExpr and turns an error into text. A scanned token is stored as
// copies of its fields, because the parser's state moves on with the next step.
struct TScanned {
  Char Kind;
  String Text;
  String Value;
  int32_t Line;
  int32_t Column;
};

// The token is stored before NextToken moves on, as Initialize already stands on the first one.
// The end token is stored too: a text of n tokens gives n + 1 entries, and an empty text gives
// one.
std::vector<TScanned> ScanAll(const String& text) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  std::vector<TScanned> tokens;
  for (;;) {
    tokens.push_back({parser.GetToken(), String(parser.GetTokenText()), parser.GetTokenValue(), parser.GetLine(),
                      parser.GetColumn()});
    if (parser.GetToken() == tkEnd) return tokens;
    parser.NextToken();
  }
}

// The 700 error text of a parse, or the tree text (only the root's operator with Shallow, for trees
// too high to print without deep recursion).
std::string ParseText(const String& text, TZDBParseOptions options = {}, bool Shallow = false) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  try {
    // Initialize reads the first token and can throw for an unterminated one, so it belongs inside
    // the try.
    parser.Initialize(&expr);
    TZDBTokenPtr tree = parser.ParseExpr(options);
    return Shallow ? std::string("root ") + TokenOperatorName(tree->TokenOperator) : zdbtest::TreeText(tree.get());
  } catch (const EZDBException& e) {
    return "error " + std::to_string(e.GetErrorCode()) + ": " + ToUtf8(e.GetErrorMsg());
  }
}

TEST(Scanner, TokenKindsAndValues) {
  // The value is the token without its delimiters and with doubled quotes made single: '''' gives
  // one apostrophe. The scanner doesn't check numbers, so 1.2.3 is one tkNumber. X starts a
  // hexadecimal string when an apostrophe follows; alone or in Xyz it is part of a name.
  struct Case {
    const char16_t* text;
    Char kind;
    const char16_t* value;
  };
  const Case cases[] = {
      {u"abc_9", tkIdentifier, u"abc_9"},
      {u"_x", tkIdentifier, u"_x"},
      {u"\u00e9t\u00e9", tkIdentifier, u"\u00e9t\u00e9"},  // Latin-1 letters are name characters
      {u"'it''s'", tkString, u"it's"},
      {u"''''", tkString, u"'"},
      {u"\"a\"\"b\"", tkQuotedIdentifier, u"a\"b"},
      {u"\"select\"", tkQuotedIdentifier, u"select"},
      {u"#13", tkCharCode, u"#13"},
      {u"#", tkCharCode, u"#"},
      {u"12", tkInteger, u"12"},
      {u"12.5", tkNumber, u"12.5"},
      {u"1e5", tkNumber, u"1e5"},
      {u"1E-3", tkNumber, u"1E-3"},
      {u"1.2.3", tkNumber, u"1.2.3"},
      {u".5", tkNumber, u".5"},
      {u"X'0A1B'", tkHexBytes, u"0A1B"},
      {u"x''", tkHexBytes, u""},
      {u"X", tkIdentifier, u"X"},
      {u"Xyz", tkIdentifier, u"Xyz"},
      {u"?", u'?', u"?"},
      {u"|", u'|', u"|"},
      {u".", u'.', u"."},
  };
  for (const Case& c : cases) {
    const std::vector<TScanned> tokens = ScanAll(c.text);
    ASSERT_EQ(tokens.size(), 2u) << ToUtf8(c.text);
    EXPECT_EQ(tokens[0].Kind, c.kind) << ToUtf8(c.text);
    EXPECT_EQ(tokens[0].Value, c.value) << ToUtf8(c.text);
    EXPECT_EQ(tokens[1].Kind, tkEnd);
  }
  // Two-character operators are two tokens; a sign after a digit ends the number.
  std::vector<Char> kinds;
  for (const TScanned& t : ScanAll(u"a<=b||1-2")) kinds.push_back(t.Kind);
  EXPECT_EQ(kinds, (std::vector<Char>{tkIdentifier, u'<', u'=', tkIdentifier, u'|', u'|', tkInteger, u'-', tkInteger,
                                      tkEnd}));
  // A hexadecimal string's text starts at its apostrophe.
  EXPECT_EQ(ScanAll(u"X'0A'")[0].Text, u"'0A'");
}

// The control characters 1 and 31 count as blanks. The end token has an empty text rather than the
// blanks or comments before it.
TEST(Scanner, BlanksAndCommentsAlone) {
  for (const char16_t* text : {u"", u"   ", u"\r\n\t ", u"-- all comment", u"/* a */ /* b */", u"-- x\r\n-- y",
                               u"\x01\x1f"}) {
    const std::vector<TScanned> tokens = ScanAll(text);
    ASSERT_EQ(tokens.size(), 1u) << ToUtf8(text);
    EXPECT_EQ(tokens[0].Kind, tkEnd);
    EXPECT_EQ(tokens[0].Text, u"");
  }
}

TEST(Scanner, LinesAndColumns) {
  // CR LF, a lone CR and a lone LF each end one line.
  const std::vector<TScanned> tokens = ScanAll(u"a b\r\n  c\rd\n\n   e");
  ASSERT_EQ(tokens.size(), 6u);
  const int32_t expected[][2] = {{1, 1}, {1, 3}, {2, 3}, {3, 1}, {5, 4}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tokens[i].Line, expected[i][0]) << i;
    EXPECT_EQ(tokens[i].Column, expected[i][1]) << i;
  }
  // Comments count their line breaks too.
  const std::vector<TScanned> commented = ScanAll(u"/* one\r\ntwo\rthree */ x -- y\n z");
  EXPECT_EQ(commented[0].Line, 3);
  EXPECT_EQ(commented[0].Column, 10);
  EXPECT_EQ(commented[1].Line, 4);
  EXPECT_EQ(commented[1].Column, 2);
  // A string that spans lines: the line is where it ends, the column where it starts.
  const std::vector<TScanned> spanning = ScanAll(u"  'a\nb'");
  EXPECT_EQ(spanning[0].Line, 2);
  EXPECT_EQ(spanning[0].Column, 3);
  EXPECT_EQ(spanning[0].Value, u"a\nb");
}

// The end token has the column of the last character on its line, not the one after it, and blanks
// count: cd with two blanks gives 4. An empty line gives 1, so the column doesn't fall to 0.
TEST(Scanner, EndColumn) {
  EXPECT_EQ(ScanAll(u"ab").back().Column, 2);
  EXPECT_EQ(ScanAll(u"ab\ncd  ").back().Column, 4);
  EXPECT_EQ(ScanAll(u"ab\r\n").back().Column, 1);
  EXPECT_EQ(ScanAll(u"").back().Column, 1);
}

TEST(Scanner, UnterminatedRuns) {
  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case cases[] = {
      {u"/* open", "An error was found in the expression at line 1 and column 7 (Missing /)"},
      {u"a /* one\n two", "An error was found in the expression at line 2 and column 4 (Missing /)"},
      {u"'open", "An error was found in the expression at line 1 and column 5 (Missing ')"},
      {u"X'0A", "An error was found in the expression at line 1 and column 4 (Missing ')"},
      {u"\"open", "An error was found in the expression at line 1 and column 5 (Missing \")"},
      {u"\"a\r\nb\"", "An error was found in the expression at line 1 and column 3 (Missing \")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseText(c.text), std::string("error 700: ") + c.message) << ToUtf8(c.text);
  }
}

TEST(Keywords, ListsAreSortedAndLookupIgnoresCase) {
  // Neighbours must strictly ascend: equal ones fail as well, so a word listed twice in different
  // case would also be caught.
  auto sorted = [](const auto& words) {
    for (size_t i = 1; i < words.size(); ++i)
      if (TextCompareIgnoreCase(words[i - 1], words[i]) >= 0) return false;
    return true;
  };
  EXPECT_TRUE(sorted(TZDBExprParser::FunctionKeywords()));
  EXPECT_TRUE(sorted(TZDBExprParser::StatementKeywords()));
  EXPECT_TRUE(sorted(TZDBExprParser::ControlKeywords()));

  // A word can be in several lists with a different operator in each: delete is toDELETE as a
  // statement and toDELETECURSOR as a control word. Synonyms share an operator, as char_length and
  // CHARACTER_LENGTH do, and toNONE answers for a word that is not in the list.
  struct Case {
    const char16_t* text;
    TZDBTokenOperator function, statement, control;
  };
  const Case cases[] = {
      {u"select", toNONE, toSELECT, toNONE},
      {u"Select", toNONE, toSELECT, toNONE},
      {u"TABLE", toNONE, toSELECT, toNONE},
      {u"char_length", toLENGTH, toNONE, toNONE},
      {u"CHARACTER_LENGTH", toLENGTH, toNONE, toNONE},
      {u"ln", toLOG, toNONE, toNONE},
      {u"Log10", toLOG10, toNONE, toNONE},
      {u"case", toICASE, toNONE, toCASE},
      {u"IF", toIIF, toNONE, toIF},
      {u"repeat", toREPEATSTR, toNONE, toREPEAT},
      {u"delete", toNONE, toDELETE, toDELETECURSOR},
      {u"SET", toNONE, toSETDYN, toSET},
      {u"ALLTRIM", toTRIMBOTH, toNONE, toNONE},
      {u"upper", toUPPER, toNONE, toNONE},
      {u"zzz", toNONE, toNONE, toNONE},
      {u"\"upper\"", toUPPER, toNONE, toNONE},  // the lookup itself looks at the value only
  };
  for (const Case& c : cases) {
    TZDBCompiledExpr expr;
    expr.SetExpression(c.text);
    TZDBExprParser parser;
    parser.Initialize(&expr);
    // Lookups read the current token without consuming it, which is why three can follow one
    // Initialize.
    EXPECT_EQ(parser.LookupFunctionName(), c.function) << ToUtf8(c.text);
    EXPECT_EQ(parser.LookupStatementName(), c.statement) << ToUtf8(c.text);
    EXPECT_EQ(parser.LookupControlName(), c.control) << ToUtf8(c.text);
  }
  // Every keyword finds its own entry.
  TZDBExprParser parser;
  for (StringView word : TZDBExprParser::FunctionKeywords()) {
    TZDBCompiledExpr expr;
    expr.SetExpression(String(word));
    parser.Initialize(&expr);
    EXPECT_NE(parser.LookupFunctionName(), toNONE) << ToUtf8(word);
  }
}

TEST(Keywords, EveryFunctionKeywordHasItsRoutine) {
  // 79 functions have a grammar routine; CASE's two lists, the ten EXTRACT results, SUMSQUARE and UDF
  // have none. Every keyword reaches one: none may answer "not available".
  TZDBExprParser parser;
  for (StringView word : TZDBExprParser::FunctionKeywords()) {
    TZDBCompiledExpr expr;
    // The text breaks off after the parenthesis, so parse errors are expected here and what
    // matters is which message they carry. The options below keep aggregates and exception
    // functions from being refused for a different reason.
    expr.SetExpression(String(word) + u"(");
    parser.Initialize(&expr);
    try {
      parser.ParseExpr(TZDBParseOptions{poAllowAggregates, poAllowExceptionHandling});
    } catch (const EZDBException& e) {
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()).find("not available"), std::string::npos) << ToUtf8(word);
    }
  }
}

// Accept calls answer false and stay where they are, or answer true and step on; Skip and Expect
// calls throw where the token doesn't fit. Peek calls look one token ahead: from the quoted name
// they see the unquoted keyword behind it.
TEST(AcceptExpect, KeywordsNeverMatchQuotedIdentifiers) {
  TZDBCompiledExpr expr;
  expr.SetExpression(u"\"AND\" and ( x");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  EXPECT_FALSE(parser.IsKeyword(u"AND"));
  EXPECT_TRUE(parser.IsNameToken());
  EXPECT_TRUE(parser.PeekKeyword(u"AND"));
  EXPECT_EQ(parser.GetTokenText(), u"\"AND\"");  // the peek left the position as it was
  parser.NextToken();
  EXPECT_TRUE(parser.IsKeyword(u"AND"));
  EXPECT_TRUE(parser.PeekTokenKind(u'('));
  EXPECT_FALSE(parser.AcceptKeyword(u"OR"));
  EXPECT_TRUE(parser.AcceptKeyword(u"AND"));
  EXPECT_FALSE(parser.AcceptChar(u')'));
  parser.SkipChar(u'(');
  // The failed skip doesn't move, so the next error still names x at column 13.
  EXPECT_THROW(parser.SkipKeyword(u"FROM"), EZDBException);
  try {
    parser.ExpectChar(u')');
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorMsg(), u"An error was found in the expression at line 1 and column 13 (Expected ) but instead found x)");
  }
}

TEST(LiteralStack, NestedSourceTexts) {
  TZDBCompiledExpr expr;
  expr.SetExpression(u"a + (b /* c */ * 2) - d");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  // A push remembers where the current token starts, and a pop returns the source from there to
  // the start of the token now current. Comments and blanks in between are kept, which is why the
  // inner text ends with a blank. Pops come in the reverse order of the pushes.
  parser.PushLiteral();  // at a
  parser.NextToken();
  parser.NextToken();    // (
  parser.PushLiteral();
  while (!parser.IsTokenKind(u'-')) parser.NextToken();
  EXPECT_EQ(parser.PopLiteralText(), u"(b /* c */ * 2) ");
  parser.NextToken();
  parser.NextToken();
  EXPECT_EQ(parser.PopLiteralText(), u"a + (b /* c */ * 2) - d");
  // Many levels grow the stack.
  for (int i = 0; i < 40; ++i) parser.PushLiteral();
  for (int i = 0; i < 40; ++i) parser.PopLiteralText();
}

TEST(NodePositions, OperatorsCarryTheTokenAfterThem) {
  TZDBCompiledExpr expr;
  // ExprPos counts characters of the whole text from 1, CR and LF as one each: a 1, CR 2, LF 3,
  // two blanks, + 6, a blank, - 8, b 9, a blank, * 11. Col starts again on the second line, where
  // - is at 5.
  expr.SetExpression(u"a\r\n  + -b * 3");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  TZDBTokenPtr tree = parser.ParseExpr({});
  // The + node is made after + was consumed: at -, line 2 column 5, position 7.
  EXPECT_EQ(tree->TokenOperator, toADD);
  EXPECT_EQ(tree->Line, 2);
  EXPECT_EQ(tree->Col, 5);
  EXPECT_EQ(tree->ExprPos, 8);
  const TZDBExprToken* a = tree->GetLeftToken();
  EXPECT_EQ(a->Line, 1);
  EXPECT_EQ(a->Col, 1);
  EXPECT_EQ(a->ExprPos, 1);
  // The negation is made after its operand, at *.
  const TZDBExprToken* negate = tree->GetRightToken()->GetLeftToken();
  EXPECT_EQ(negate->TokenOperator, toNEGATE);
  EXPECT_EQ(negate->ExprPos, 11);
  EXPECT_EQ(negate->GetLeftToken()->ExprPos, 9);
}

TEST(NodeAttributes, TypesFlagsAndSlots) {
  TZDBCompiledExpr expr;
  TZDBExprParser parser;
  auto parse = [&](const String& text, TZDBParseOptions options = {}) {
    expr.SetExpression(text);
    parser.Initialize(&expr);
    return parser.ParseExpr(options);
  };
  TZDBTokenPtr sum = parse(u"'a' || b + 1");
  EXPECT_EQ(sum->GetDataType(), DataTypeCharacter);  // the left operand's type
  EXPECT_EQ(parse(u"a = 1")->GetDataType(), DataTypeBoolean);
  EXPECT_EQ(parse(u"NOT a")->GetDataType(), DataTypeBoolean);
  EXPECT_EQ(parse(u"a IN (1)")->GetDataType(), DataTypeBoolean);

  // Parentheses around a single expression make no node of their own, just a flag on the node
  // inside them.
  TZDBTokenPtr inner = parse(u"(a + 1)");
  EXPECT_TRUE(inner->Parentheses);
  EXPECT_FALSE(parse(u"a + 1")->Parentheses);
  TZDBTokenPtr row = parse(u"((a), b)", TZDBParseOptions{poAllowRowValues});
  EXPECT_EQ(row->TokenType, ttROWVALUE);
  EXPECT_EQ(row->GetDataType(), 0);
  EXPECT_FALSE(row->GetArgument(0)->Parentheses);  // the first member's flag is cleared
  EXPECT_EQ(row->ExprPos, 3);                       // the first member's position

  TZDBTokenPtr interval = parse(u"(d1 - d2) DAY TO SECOND");
  EXPECT_EQ(interval->TokenOperator, toSUBINTERVAL);
  EXPECT_EQ(interval->GetDataType(), DataTypeDayTimeInterval);
  EXPECT_EQ(interval->GetSubType(), 240);
  TZDBTokenPtr ym = parse(u"INTERVAL '1-2' YEAR TO MONTH");
  EXPECT_EQ(ym->GetDataType(), DataTypeYearMonthInterval);
  EXPECT_EQ(ym->GetSubType(), 6);

  TZDBTokenPtr date = parse(u"DATE '2024-01-31'");
  EXPECT_EQ(date->GetDataType(), DataTypeDate);
  EXPECT_EQ(date->TokenConstant, u"2024-01-31");
  EXPECT_EQ(parse(u"#9")->TokenConstant, u"\t");

  // Column references have two argument slots, the second of which takes the COLLATE clause;
  // poAllowDirection adds a third.
  TZDBTokenPtr star = parse(u"*", TZDBParseOptions{poAllowAllColumns});
  EXPECT_EQ(star->GetNumArguments(), 2);
  EXPECT_EQ(parse(u"a")->GetNumArguments(), 2);
  EXPECT_EQ(parse(u"a", TZDBParseOptions{poAllowDirection})->GetNumArguments(), 3);
  TZDBTokenPtr collated = parse(u"a COLLATE ENU_CI");
  const TZDBExprToken* clause = collated->GetArgument(1);
  EXPECT_EQ(clause->TokenType, ttCLAUSE);
  EXPECT_EQ(clause->TokenOperator, toCOLLATE);
  EXPECT_EQ(clause->GetArgument(0)->TokenType, ttCOLLATIONREF);
  EXPECT_EQ(clause->GetArgument(0)->Name, u"ENU_CI");

  TZDBTokenPtr isNull = parse(u"a IS NULL");
  EXPECT_TRUE(isNull->GetArgument(1)->GetNullConstant());
}

TEST(NodeAttributes, CheckForNotNullLeavesNotForTheCaller) {
  TZDBCompiledExpr expr;
  expr.SetExpression(u"x NOT NULL");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  // NOT could begin an operator such as NOT LIKE after x. With this option the parser returns x
  // and stands on NOT, so a caller can read NOT NULL as a clause of its own.
  TZDBTokenPtr x = parser.ParseOr(TZDBParseOptions{poCheckForNotNull});
  EXPECT_EQ(zdbtest::TreeText(x.get()), "x");
  EXPECT_TRUE(parser.IsKeyword(u"NOT"));
}

// An expression that names its own rule for table qualifiers.
class TQualifierExpr : public TZDBCompiledExpr {
 public:
  // Lets t.a and u.b through although the parse gets no poAllowTableQualifier; the qualifier is
  // read past and SourceName stays empty.
  bool AllowTableQualifier() override { return true; }
};

TEST(NodeAttributes, TableQualifierAcceptedAndDroppedWhenTheExpressionAllowsIt) {
  TQualifierExpr expr;
  expr.SetExpression(u"t.a + u.b");
  TZDBExprParser parser;
  parser.Initialize(&expr);
  TZDBTokenPtr tree = parser.ParseExpr({});
  EXPECT_EQ(zdbtest::TreeText(tree.get()), "(+ a b)");
  EXPECT_TRUE(tree->GetLeftToken()->SourceName.empty());
}

TEST(Errors, StartPositionOfTheExpressionWins) {
  TZDBCompiledExpr expr;
  expr.SetExpression(u"a +\n  )");
  expr.StartLine = 10;
  expr.StartColumn = 4;
  TZDBExprParser parser;
  parser.Initialize(&expr);
  try {
    parser.ParseExpr({});
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorLine(), 10);
    EXPECT_EQ(e.GetErrorColumn(), 4);
    EXPECT_EQ(e.GetErrorMsg(),
              u"An error was found in the expression at line 10 and column 4 (Expected expression but instead found ))");
  }
}

// ---- Nesting ------------------------------------------------------------------------------------

String Repeat(StringView piece, int count) {
  // The count must not be negative, because the cast would turn it into a huge size. Reserving
  // once avoids repeated growth, as some callers ask for 100000 pieces.
  String text;
  text.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Both texts spell out their limit, 256 and 1000, so they must change together with
// ZDB_SQL_MAX_NESTING and ZDB_SQL_MAX_TREE_HEIGHT. The last parenthesis closes the detail part of
// the error message.
const std::string kTooDeep = "Expression nested deeper than 256 levels)";
const std::string kTooHigh = "Expression tree deeper than 1000 levels)";

TEST(Nesting, DeepInputIsRefusedWithoutExhaustingTheStack) {
  const int deep = 100000;
  // The texts nest through different parts of the grammar, since each route that recurses has to
  // count its levels. The UNION chain counts as nesting although it is written flat, and the
  // unclosed text is refused for its depth before the missing parentheses are noticed.
  const String texts[] = {
      Repeat(u"(", deep) + u"1" + Repeat(u")", deep),
      Repeat(u"NOT (", deep) + u"a" + Repeat(u")", deep),
      Repeat(u"-(", deep) + u"1" + Repeat(u")", deep),
      Repeat(u"f(", deep) + u"1" + Repeat(u")", deep),
      Repeat(u"a[", deep) + u"1" + Repeat(u"]", deep),
      Repeat(u"a BETWEEN (", deep) + u"1" + Repeat(u") AND 2", deep),
      Repeat(u"CASE WHEN ", deep) + u"a" + Repeat(u" THEN 1 END", deep),
      Repeat(u"CASE ", deep) + u"a" + Repeat(u" WHEN 1 THEN 2 END", deep),
      Repeat(u"ABS(", deep) + u"1" + Repeat(u")", deep),
      Repeat(u"CAST(", deep) + u"1" + Repeat(u" AS INTEGER)", deep),
      u"(" + Repeat(u"SELECT a FROM (", deep) + u"SELECT 1" + Repeat(u") d", deep) + u")",
      u"(SELECT a FROM t" + Repeat(u" UNION SELECT a FROM t", deep) + u")",
      Repeat(u"(", deep),  // never closed
  };
  for (const String& text : texts) {
    const std::string result = ParseText(text, TZDBParseOptions{poAllowRowValues, poAllowQueries});
    EXPECT_NE(result.find(kTooDeep), std::string::npos) << result.substr(0, 200);
    EXPECT_EQ(result.rfind("error 700: ", 0), 0u);
  }
}

TEST(Nesting, LongChainsAreMeasured) {
  // A flat chain is built by a loop, not by nesting, but later walks recurse over its height.
  const String chain = u"a" + Repeat(u" OR a", 100000);
  const std::string result = ParseText(chain);
  EXPECT_NE(result.find(kTooHigh), std::string::npos) << result.substr(0, 200);
  // Chains inside parentheses add up: 200 levels of six.
  const String nested = Repeat(u"(a + ", 200) + u"1" + Repeat(u") * 2 * 3 * 4 * 5 + 1", 200);
  EXPECT_NE(ParseText(nested).find(kTooHigh), std::string::npos);
  EXPECT_EQ(ParseText(Repeat(u"(a + ", 200) + u"1" + Repeat(u")", 200), {}, true), "root toADD");
}

TEST(Nesting, UpToTheLimitParses) {
  // A primary inside n parentheses is the (n + 1)-th nested primary.
  const int limit = ZDB_SQL_MAX_NESTING;
  // With the limit at 256, 255 pairs of parentheses and the literal make 256 nested primaries; one
  // more pair makes 257.
  EXPECT_EQ(ParseText(Repeat(u"(", limit - 1) + u"1" + Repeat(u")", limit - 1)), "int:1");
  EXPECT_NE(ParseText(Repeat(u"(", limit) + u"1" + Repeat(u")", limit)).find(kTooDeep), std::string::npos);
  // n operators over n + 1 operands: a tree n + 1 levels high.
  const int height = ZDB_SQL_MAX_TREE_HEIGHT;
  // With the limit at 1000, 999 operators give exactly 1000 levels; one more gives 1001.
  EXPECT_EQ(ParseText(u"a" + Repeat(u" + a", height - 1), {}, true), "root toADD");
  EXPECT_NE(ParseText(u"a" + Repeat(u" + a", height)).find(kTooHigh), std::string::npos);
  // The refusal points at a node beyond the limit: here an operand of the deepest +.
  const std::string error = ParseText(u"a" + Repeat(u" + a", height));
  // The chain leans left, so the first + is the deepest. It sits on level 1000, which puts its
  // operands on level 1001, and the second a is at column 5.
  EXPECT_NE(error.find("line 1 and column 5 ("), std::string::npos) << error;
}

TEST(Parser, ServesManyTexts) {
  // The first parse breaks off inside an open parenthesis with its state half done. Initialize
  // alone has to clear that, so that one parser can serve further texts after an error.
  TZDBExprParser parser;
  TZDBCompiledExpr first;
  first.SetExpression(u"(1 +");
  parser.Initialize(&first);
  EXPECT_THROW(parser.ParseExpr({}), EZDBException);
  TZDBCompiledExpr second;
  second.SetExpression(u"2");
  parser.Initialize(&second);
  EXPECT_EQ(zdbtest::TreeText(parser.ParseExpr({}).get()), "int:2");
  EXPECT_EQ(parser.GetExpr(), &second);
}

}  // namespace
