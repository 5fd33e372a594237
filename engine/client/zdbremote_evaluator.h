#pragma once
// Expressions over rows of remote cursors, evaluated on the client: a column reference reads the
// column at its position in the evaluator's current row.

#include <memory>

#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_eval.h"

namespace zdb {

class TZDBRowValues;

class TZDBRemoteExprEvaluator : public TZDBExprEvaluator {
 public:
  using TZDBExprEvaluator::TZDBExprEvaluator;

  // A node that has a value keeps it; a column reference gets a reference into the current row.
  void InitializeTokenValue(TZDBExprToken& Token) override;

  // The row the expressions are evaluated on (borrowed; null: none).
  TZDBRowValues* CurrentRowValues = nullptr;
};

class TZDBRemoteColumnReferenceValue : public TZDBReferenceValue {
 public:
  // A value in the evaluator's character set, typed as the token.
  TZDBRemoteColumnReferenceValue(TZDBRemoteExprEvaluator& EvaluatorToUse, TZDBExprToken& Token);

  // The column at the token's position in the current row; null without a current row (or outside it).
  TZDBValue* GetReferencedValue() const override;

  TZDBRemoteExprEvaluator& GetEvaluator() const { return FEvaluator; }

 private:
  TZDBRemoteExprEvaluator& FEvaluator;
  TZDBExprToken& FToken;
};

}  // namespace zdb
