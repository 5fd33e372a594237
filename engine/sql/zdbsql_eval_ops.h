#pragma once
// Shared by the operator units of the evaluator (zdbsql_eval_ops*.cpp): type classes and the entries
// that the operator table takes from the predicate unit.

#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_eval.h"

namespace zdb::eval_ops {

inline bool IsSmallWhole(int32_t Type) { return Type == DataTypeSmallInt || Type == DataTypeInteger; }
inline bool IsWhole(int32_t Type) {
  return Type == DataTypeSmallInt || Type == DataTypeInteger || Type == DataTypeBigInt;
}

void And(TZDBExprEvaluator& E, TZDBExprToken& Token);
void Or(TZDBExprEvaluator& E, TZDBExprToken& Token);
void Not(TZDBExprEvaluator& E, TZDBExprToken& Token);

// The six comparisons: the left value's Compare with the right one under the node's partial length
// and the left operand's collation.
template <TZDBTokenOperator Op>
void Compare(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBExprToken* left = Token.GetLeftToken();
  TZDBValue* l = E.Operand(left);
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestAnyNull(l) || E.TestAnyNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  const int32_t c = l->Compare(*r, Token.PartialLength, false, left->Collation);
  bool answer = false;
  if constexpr (Op == toEQ) answer = c == 0;
  if constexpr (Op == toNE) answer = c != 0;
  if constexpr (Op == toLT) answer = c < 0;
  if constexpr (Op == toLE) answer = c <= 0;
  if constexpr (Op == toGT) answer = c > 0;
  if constexpr (Op == toGE) answer = c >= 0;
  TZDBExprEvaluator::Result(Token).SetAsBoolean(answer);
}

}  // namespace zdb::eval_ops
