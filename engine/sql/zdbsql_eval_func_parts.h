#pragma once
// What the family files of the built-in function entries share: argument access, the NULL test of the
// evaluator's mode, and each family's filling of the entry table. Internal to engine/sql.

#include <cstdint>

#include "engine/foundation/zdbvalue.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb::evalfunc {

// The entry table, indexed by operator minus toFIRSTFUNCTION.
inline constexpr int32_t kFunctionCount = toLASTFUNCTION - toFIRSTFUNCTION + 1;
using TZDBFunctionTable = TZDBEvalEntry[kFunctionCount];

inline void SetEntry(TZDBFunctionTable& Table, TZDBTokenOperator Op, TZDBEvalEntry Handler) {
  Table[Op - toFIRSTFUNCTION] = Handler;
}

void FillNumericEntries(TZDBFunctionTable& Table);
void FillTextEntries(TZDBFunctionTable& Table);
void FillDateTimeEntries(TZDBFunctionTable& Table);
void FillCastEntries(TZDBFunctionTable& Table);
void FillConditionalEntries(TZDBFunctionTable& Table);
void FillAggregateEntries(TZDBFunctionTable& Table);
void FillContextEntries(TZDBFunctionTable& Table);

// Argument Index of the token, nil when the call has no such argument.
inline TZDBExprToken* ArgToken(const TZDBExprToken& Token, int32_t Index) {
  return Index < Token.GetNumArguments() ? Token.GetArgument(Index) : nullptr;
}

// Evaluates argument Index and gives its value; nil when the call has no such argument.
inline TZDBValue* EvalArg(TZDBExprEvaluator& E, TZDBExprToken& Token, int32_t Index) {
  return E.Argument(Token, Index);
}

// The token's result value (created before the entry runs).
inline TZDBValue& Result(TZDBExprToken& Token) { return *Token.Value; }

// With standard NULL behaviour: whether the value is NULL (an absent argument is not). Without, nothing
// is tested and a NULL reads as its type's empty content.
inline bool NullInMode(const TZDBExprEvaluator& E, const TZDBValue* V) {
  return E.GetStandardNullBehavior() && V != nullptr && V->GetNull();
}

// Makes the result NULL (the content becomes the type's empty one).
inline void SetNullResult(TZDBExprToken& Token) { Result(Token).SetNull(true); }

inline bool IsText(const TZDBValue& V) {
  return V.GetDataType() == DataTypeCharacter ||
         (V.GetDataType() == DataTypeLargeObject && V.GetSubType() == SubTypeClob);
}

}  // namespace zdb::evalfunc
