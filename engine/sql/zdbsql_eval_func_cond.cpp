// Conditional built-in functions: CASE, COALESCE, IF, IFNULL and NULLIF. Each evaluates only the
// branch it chooses, so a branch that would fail (or is costly) on rows where it is not chosen is never
// run there.

#include <cstdint>

#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

// The chosen branch evaluated and copied into the result with its conversion; a NULL branch makes the
// result NULL in both modes.
void TakeBranch(TZDBExprEvaluator& E, TZDBExprToken& Token, TZDBExprToken* Branch) {
  if (Branch == nullptr) return SetNullResult(Token);
  E.EvaluateToken(*Branch);
  if (Branch->Value->GetNull())
    SetNullResult(Token);
  else
    Result(Token).Assign(*Branch->Value);
}

bool ReadsTrue(const TZDBValue* V) { return V != nullptr && !V->GetNull() && V->GetAsBoolean(); }

// CASE: argument 0 holds the conditions, argument 1 one result per condition. The grammar ends the
// conditions with a marked TRUE constant whose result is the ELSE branch (or a NULL constant).
void EvalCase(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBExprToken* conditions = ArgToken(Token, 0);
  const TZDBExprToken* results = ArgToken(Token, 1);
  if (conditions == nullptr || results == nullptr) return;
  const int32_t count = conditions->GetNumArguments();
  for (int32_t i = 0; i < count; ++i) {
    TZDBExprToken* condition = conditions->GetArgument(i);
    if (condition == nullptr) continue;
    bool chosen = condition->TokenOperator == toDEFAULT && condition->TokenType == ttCONST;
    if (!chosen) {
      E.EvaluateToken(*condition);
      chosen = ReadsTrue(condition->Value.get());
    }
    if (chosen) return TakeBranch(E, Token, ArgToken(*results, i));
  }
  SetNullResult(Token);
}

void EvalCoalesce(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i) {
    const TZDBValue* v = EvalArg(E, Token, i);
    if (v != nullptr && !v->GetNull()) {
      Result(Token).Assign(*v);
      return;
    }
  }
  SetNullResult(Token);
}

// IFNULL(x THEN a ELSE b): a when x is NULL, else b.
void EvalIfNull(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* x = EvalArg(E, Token, 0);
  TakeBranch(E, Token, ArgToken(Token, x == nullptr || x->GetNull() ? 1 : 2));
}

// IF(c THEN a ELSE b): a NULL condition chooses b.
void EvalIf(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* c = EvalArg(E, Token, 0);
  TakeBranch(E, Token, ArgToken(Token, ReadsTrue(c) ? 1 : 2));
}

// NULLIF(a, b): NULL when both are known and equal under a's collation, else a.
void EvalNullIf(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* a = EvalArg(E, Token, 0);
  const TZDBValue* b = EvalArg(E, Token, 1);
  if (a == nullptr) return;
  if (b != nullptr && !a->GetNull() && !b->GetNull() &&
      a->Compare(*b, Token.PartialLength, false, ArgToken(Token, 0)->Collation) == 0) {
    return SetNullResult(Token);
  }
  Result(Token).Assign(*a);
}

}  // namespace

void FillConditionalEntries(TZDBFunctionTable& Table) {
  SetEntry(Table, toICASE, EvalCase);
  SetEntry(Table, toCOALESCE, EvalCoalesce);
  SetEntry(Table, toIFNULL, EvalIfNull);
  SetEntry(Table, toIIF, EvalIf);
  SetEntry(Table, toNULLIF, EvalNullIf);
}

}  // namespace zdb::evalfunc
