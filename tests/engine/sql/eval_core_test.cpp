// The evaluator's core: node values, constants, row values, the walks and the hooks, end to end from
// SQL text through the validator and the test catalog.

#include <gtest/gtest.h>

#include "engine/foundation/zdbtypes.h"
#include "tests/engine/sql/eval_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

TEST(EvalCore, NilTokensDoNothing) {
  TEvalFixture f(true);
  f.Evaluator.Evaluate(nullptr);
  f.Evaluator.Initialize(nullptr);
  f.Evaluator.Reset(nullptr);
  EXPECT_EQ(f.Evaluator.InitializeTokenCalls, 0);
  EXPECT_EQ(f.Evaluator.ResetTokenCalls, 0);
}

TEST(EvalCore, ConstantsKeepTheirLiteralAcrossEvaluations) {
  TEvalFixture f(true);
  TZDBExprToken& root = f.Compile(u"'abc'");
  for (int pass = 0; pass < 2; ++pass) {
    TZDBValue& value = f.Evaluate();
    EXPECT_FALSE(value.GetNull());
    EXPECT_EQ(value.GetAsString(), u"abc");
  }
  EXPECT_EQ(root.Value->GetDataType(), DataTypeCharacter);
}

TEST(EvalCore, ColumnReferencesReadTheCurrentRow) {
  TEvalFixture f(true);
  f.Compile(u"Qty");
  f.Row.Set(u"Qty", u"5");
  EXPECT_EQ(f.Evaluate().GetAsInteger(), 5);
  f.Row.Set(u"Qty", u"6");
  EXPECT_EQ(f.Evaluate().GetAsInteger(), 6);
  f.Row.SetNull(u"Qty");
  EXPECT_TRUE(f.Evaluate().GetNull());
}

}  // namespace
}  // namespace zdbtest
