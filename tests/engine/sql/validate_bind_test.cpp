// Binding of procedural names by the validator: labels of ITERATE, LEAVE and RETRY, declared
// variables and arrays, cursors, statements and routine parameters.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {
namespace {

using namespace zdb;

// Walks depth first: the node itself, its left and right tokens, then its arguments, and returns
// the first match. A null node ends a branch, so callers need not check for absent operands. A
// Match that never returns true turns the search into a visit of the whole tree.
TZDBExprToken* FindNode(TZDBExprToken* Node, const std::function<bool(const TZDBExprToken&)>& Match) {
  if (Node == nullptr) return nullptr;
  if (Match(*Node)) return Node;
  if (TZDBExprToken* found = FindNode(Node->GetLeftToken(), Match)) return found;
  if (TZDBExprToken* found = FindNode(Node->GetRightToken(), Match)) return found;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) {
    if (TZDBExprToken* found = FindNode(Node->GetArgument(i), Match)) return found;
  }
  return nullptr;
}

// Returns the first such control in walk order, or null when the tree has none.
TZDBExprToken* FindControl(TZDBExprToken* Root, TZDBTokenOperator Op) {
  return FindNode(Root, [Op](const TZDBExprToken& n) { return n.TokenType == ttCONTROL && n.TokenOperator == Op; });
}

class ValidateBindTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so neither the catalog nor the
  // validater carries anything from one test to another.
  TTestCatalog Catalog = TTestCatalog::Standard();
  TZDBExprValidater Validater{false};

  // Parsed only: the tests bind single nodes of trees that as a whole would not validate.
  std::unique_ptr<TTestCatalogExpr> Compiled(const String& Text, TTestCatalogExpr::TKind Kind,
                                             TZDBParseOptions Options) {
    auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Validater, Kind, Options);
    expr->SetExpression(Text);
    TZDBTokenPtr tree = expr->Parse();
    expr->SetTokens(tree.get());
    // Binds the validater to this expression, so that later direct calls to BindLabel and
    // ValidateExpr work in its context. Each further call of this helper moves the binding to the
    // newer expression.
    Validater.Initialize(expr.get());
    // The caller must hold the result for as long as it uses raw node pointers or the validater
    // bound to it.
    return expr;
  }
  std::unique_ptr<TTestCatalogExpr> Block(const String& Text) {
    return Compiled(Text, TTestCatalogExpr::TKind::Block,
                    {poAllowDeclarations, poAllowRetry, poAllowExceptionHandling, poAllowQueries});
  }
  // "ok" or the compile message of Action.
  static std::string Outcome(const std::function<void()>& Action) {
    try {
      Action();
      return "ok";
    } catch (const EZDBException& e) {
      // A wrong code is reported but does not stop the test, so the message is still returned and
      // compared. Exceptions of other types pass through.
      EXPECT_EQ(e.GetErrorCode(), 700);
      return CompileMessage(e);
    }
  }
};

// ---- Labels -------------------------------------------------------------------------------------------

struct TLabelCase {
  const char16_t* Text;
  TZDBTokenOperator Control;
  // What the control binds to: the operator of a loop, toNAMED for a BEGIN block; or an error.
  TZDBTokenOperator Target;
  // Empty when binding must succeed. Otherwise a part of the message, and Target is then not
  // compared.
  const char* Error;
};

TEST_F(ValidateBindTest, LabelsBindToTheRightBlockOrLoop) {
  // In the case with labels a and b, the nearest loop around ITERATE a is the REPEAT, yet the
  // target must be the outer LOOP because the label decides. Without a label, LEAVE may bind to a
  // plain BEGIN block, while ITERATE there is an error.
  const TLabelCase cases[] = {
      {u"BEGIN WHILE TRUE DO LEAVE; END WHILE; END", toLEAVE, toWHILE, ""},
      {u"BEGIN WHILE TRUE DO ITERATE; END WHILE; END", toITERATE, toWHILE, ""},
      {u"BEGIN lbl: LOOP LEAVE lbl; END LOOP lbl; END", toLEAVE, toLOOP, ""},
      {u"BEGIN a: LOOP b: REPEAT ITERATE a; UNTIL TRUE END REPEAT; END LOOP a; END", toITERATE, toLOOP, ""},
      {u"BEGIN b: WHILE TRUE DO LEAVE b; END WHILE b; END", toLEAVE, toWHILE, ""},
      {u"BEGIN LEAVE; END", toLEAVE, toNAMED, ""},
      {u"BEGIN ITERATE; END", toITERATE, toNONE, "ITERATE not allowed in non-looping statement block"},
      {u"BEGIN LEAVE nowhere; END", toLEAVE, toNONE, "the referenced label does not exist"},
      {u"BEGIN WHILE TRUE DO LEAVE other; END WHILE; END", toLEAVE, toNONE, "the referenced label does not exist"},
  };
  for (const TLabelCase& c : cases) {
    auto expr = Block(c.Text);
    TZDBExprToken* control = FindControl(expr->GetTokens(), c.Control);
    ASSERT_NE(control, nullptr) << ToUtf8(c.Text);
    // BindLabel is called on the one node, so the rest of the statement is never validated.
    const std::string outcome = Outcome([&] { Validater.BindLabel(control); });
    if (*c.Error != 0) {
      EXPECT_NE(outcome.find(c.Error), std::string::npos) << ToUtf8(c.Text) << ": " << outcome;
      continue;
    }
    ASSERT_EQ(outcome, "ok") << ToUtf8(c.Text);
    // Binding stores its result in SourceToken. The null check must come first, since the next
    // line reads through it.
    ASSERT_NE(control->SourceToken, nullptr) << ToUtf8(c.Text);
    EXPECT_EQ(control->SourceToken->TokenOperator, c.Target) << ToUtf8(c.Text);
  }
}

TEST_F(ValidateBindTest, RetryBindsToTheOutermostBlock) {
  auto expr = Block(u"BEGIN BEGIN RETRY; END; END");
  TZDBExprToken* retry = FindControl(expr->GetTokens(), toRETRY);
  ASSERT_NE(retry, nullptr);
  Validater.BindLabel(retry);
  // Compares node identity, not operators: both BEGIN blocks would look alike, and only the root
  // is the outer one.
  EXPECT_EQ(retry->SourceToken, expr->GetTokens());
}

TEST_F(ValidateBindTest, LeaveOutsideAnyBlock) {
  auto expr = Block(u"BEGIN END");
  // This token is built by hand and never linked into the tree, so it has no enclosing block even
  // though the validater is bound to an expression whose root is one.
  TZDBExprToken leave;
  leave.TokenType = ttCONTROL;
  leave.TokenOperator = toLEAVE;
  EXPECT_NE(Outcome([&] { Validater.BindLabel(&leave); }).find("ITERATE or LEAVE not allowed outside of block"),
            std::string::npos);
}

// ---- Variables, cursors, statements, parameters ------------------------------------------------------

TEST_F(ValidateBindTest, DeclaredNamesBindInnermostFirstAndTakeTheirType) {
  auto expr = Block(
      u"BEGIN DECLARE a INTEGER; DECLARE arr CHAR(3) ARRAY [10]; "
      u"BEGIN DECLARE a VARCHAR(7); SET x = a + arr[2]; END; END");
  TZDBExprToken* set = FindControl(expr->GetTokens(), toSET);
  ASSERT_NE(set, nullptr);
  // The argument of SET is the assignment, and its right side is a + arr[2]. Validating just that
  // side keeps x, which is not declared, out of the test.
  TZDBExprToken* sum = set->GetArgument(0)->GetRightToken();
  Validater.ValidateExpr(sum);
  const TZDBExprToken* a = sum->GetLeftToken();
  EXPECT_EQ(a->TokenType, ttVARIABLEREF);
  // The inner declaration hides the outer one. (Declared lengths are read when the declaration itself
  // is validated, which these tests do not do.)
  EXPECT_EQ(a->GetDataType(), DataTypeCharacter);
  // Two levels up from the bound name and down through argument 1 lies the length constant. The
  // text 7 comes from VARCHAR(7), which confirms that the inner declaration was found.
  EXPECT_EQ(a->SourceToken->UpperToken->UpperToken->GetArgument(1)->GetArgument(0)->TokenConstant, u"7");
  const TZDBExprToken* element = sum->GetRightToken();
  EXPECT_EQ(element->TokenType, ttARRAYELEMENTREF);
  // An element reference takes the type of one element, here CHAR(3), so it is character data with
  // the fixed sub-type.
  EXPECT_EQ(element->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(element->GetSubType(), SubTypeFixed);
  EXPECT_EQ(sum->GetDataType(), DataTypeCharacter);
}

// INTEGER elements would suit the addition, so the refusal comes from the missing index and not
// from the type.
TEST_F(ValidateBindTest, AnArrayWithoutIndexIsRefusedAsAnOperand) {
  auto expr = Block(u"BEGIN DECLARE arr INTEGER ARRAY [10]; SET x = arr + 1; END");
  TZDBExprToken* sum = FindControl(expr->GetTokens(), toSET)->GetArgument(0)->GetRightToken();
  EXPECT_NE(Outcome([&] { Validater.ValidateExpr(sum); }).find("array references not allowed"), std::string::npos);
}

TEST_F(ValidateBindTest, UnknownNameOutsideAQueryAsksForAVariable) {
  auto expr = Block(u"BEGIN SET x = nothing + 1; END");
  TZDBExprToken* sum = FindControl(expr->GetTokens(), toSET)->GetArgument(0)->GetRightToken();
  const std::string outcome = Outcome([&] { Validater.ValidateExpr(sum); });
  // A reverse search starting at position 0 can match only there, which makes this a prefix test.
  // The found expression after it is left open.
  EXPECT_EQ(outcome.rfind("Expected array variable name, array variable element name, or variable name expression "
                          "but instead found",
                          0),
            0u)
      << outcome;
}

TEST_F(ValidateBindTest, CursorsAndStatementsBindToTheirDeclarations) {
  auto expr = Block(
      u"BEGIN DECLARE c CURSOR FOR st; DECLARE s2 STATEMENT; OPEN c; EXECUTE s2; EXECUTE st; OPEN d; "
      u"EXECUTE s3; END");
  std::vector<TZDBExprToken*> refs;
  // The callback always returns false, so the walk never stops early and refs fills in the order
  // of the statements: c, s2, st, d, s3.
  FindNode(expr->GetTokens(), [&](const TZDBExprToken& n) {
    // The callback receives a const node, but the tree itself is not const, so casting it away to
    // validate the node later is allowed.
    if (n.TokenType == ttCURSORREF || n.TokenType == ttSTATEMENTREF) refs.push_back(const_cast<TZDBExprToken*>(&n));
    return false;
  });
  // The names in the two DECLARE statements are not references and are not counted. The fixed
  // indexes below depend on this size.
  ASSERT_EQ(refs.size(), 5u);
  // The first three names, c, s2 and st, have declarations; d and s3 at indexes 3 and 4 have none.
  for (size_t i = 0; i < 3; ++i) {
    Validater.ValidateExpr(refs[i]);
    ASSERT_NE(refs[i]->SourceToken, nullptr) << i;
    EXPECT_EQ(ToUtf8(refs[i]->SourceToken->Name), ToUtf8(refs[i]->Name));
  }
  EXPECT_EQ(refs[0]->SourceToken->TokenType, ttCURSOR);
  EXPECT_EQ(refs[2]->SourceToken->TokenType, ttSTATEMENT);  // the cursor's statement
  EXPECT_NE(Outcome([&] { Validater.ValidateExpr(refs[3]); }).find("the referenced cursor does not exist"),
            std::string::npos);
  EXPECT_NE(Outcome([&] { Validater.ValidateExpr(refs[4]); }).find("the referenced statement does not exist"),
            std::string::npos);
}

TEST_F(ValidateBindTest, RoutineParametersBindAndTakeTheirDeclaredType) {
  auto expr = Compiled(u"FUNCTION f(IN first VARCHAR(20), n INTEGER) RETURNS VARCHAR(40) BEGIN RETURN first + nope; END",
                       TTestCatalogExpr::TKind::Function, {poAllowDeclarations});
  TZDBExprToken* ret = FindControl(expr->GetTokens(), toRETURN);
  ASSERT_NE(ret, nullptr);
  TZDBExprToken* sum = ret->GetArgument(0);
  // Validates the left operand alone, because the sum as a whole would fail on nope.
  Validater.ValidateExpr(sum->GetLeftToken());
  EXPECT_EQ(sum->GetLeftToken()->TokenType, ttPARAMREF);
  EXPECT_EQ(sum->GetLeftToken()->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(ToUtf8(sum->GetLeftToken()->SourceToken->Name), "first");
  TZDBExprToken ref;
  ref.TokenType = ttPARAMREF;
  ref.Name = u"nope";
  TZDBExprToken* original = sum->GetRightToken();
  // The hand-made reference takes the place of the right operand, so it is looked up from inside
  // the function and fails because no parameter is called nope.
  sum->SetRightToken(&ref);
  const std::string outcome = Outcome([&] { Validater.ValidateExpr(&ref); });
  // The original operand goes back before anything else can end the test. The tree lives longer
  // than ref, which is a local, and would otherwise keep a pointer to a destroyed token.
  sum->SetRightToken(original);
  EXPECT_NE(outcome.find("the referenced parameter does not exist"), std::string::npos) << outcome;
}

}  // namespace
}  // namespace zdbtest
