// The entry table of the built-in functions (FunctionEntry), filled by the family files
// zdbsql_eval_func_*.cpp, and the context entries: those that only call the evaluator's hooks (cursor,
// statement, session and catalog functions, the aggregates' running steps), which the base evaluator
// leaves empty and the local evaluator supplies.

#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb {

namespace evalfunc {
namespace {

// EXISTS evaluates its query first, so that the hook finds the query's result ready.
void EvalExists(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBExprToken* query = ArgToken(Token, 0);
  if (query == nullptr) return;
  E.EvaluateToken(*query);
  E.EvaluateExists(*query, Token);
}

}  // namespace

void FillContextEntries(TZDBFunctionTable& Table) {
  // Each entry calls the evaluator's own (virtual) operation, so a subclass's override is what runs.
#define ZDB_HOOK(op, hook) \
  SetEntry(Table, op, [](TZDBExprEvaluator& E, TZDBExprToken& Token) { E.hook(Token); })
  ZDB_HOOK(toABORTED, EvaluateAborted);
  ZDB_HOOK(toBOF, EvaluateCursorFunction);
  ZDB_HOOK(toCARDINALITY, EvaluateCardinality);
  ZDB_HOOK(toCOLCOUNT, EvaluateCursorFunction);
  ZDB_HOOK(toCOLNAME, EvaluateCursorFunction);
  ZDB_HOOK(toCURCOMPUTER, EvaluateCurrentComputer);
  ZDB_HOOK(toCURDATABASE, EvaluateCurrentDatabase);
  ZDB_HOOK(toCURUSER, EvaluateCurrentUser);
  ZDB_HOOK(toCURVERSION, EvaluateCurrentVersion);
  ZDB_HOOK(toEOF, EvaluateCursorFunction);
  ZDB_HOOK(toERRORCODE, EvaluateErrorFunction);
  ZDB_HOOK(toERRORMSG, EvaluateErrorFunction);
  ZDB_HOOK(toINTRANS, EvaluateInTransaction);
  ZDB_HOOK(toLASTIDENTITY, EvaluateLastIdentity);
  ZDB_HOOK(toLOADINGUPDATES, EvaluateLoadingUpdates);
  ZDB_HOOK(toOPERATION, EvaluateOperation);
  ZDB_HOOK(toROWCOUNT, EvaluateCursorFunction);
  ZDB_HOOK(toROWSAFFECTED, EvaluateStatementFunction);
  ZDB_HOOK(toSENSITIVE, EvaluateCursorFunction);
  ZDB_HOOK(toSTMTRESULT, EvaluateStmtResult);
  ZDB_HOOK(toUDF, EvaluateUDF);
  ZDB_HOOK(toCOUNT, EvaluateCount);
  ZDB_HOOK(toLIST, EvaluateList);
  ZDB_HOOK(toMAX, EvaluateMax);
  ZDB_HOOK(toMIN, EvaluateMin);
  ZDB_HOOK(toSUM, EvaluateSum);
  ZDB_HOOK(toSUMSQUARE, EvaluateSumSquares);
#undef ZDB_HOOK
  SetEntry(Table, toEXISTS, EvalExists);
}

}  // namespace evalfunc

TZDBEvalEntry FunctionEntry(TZDBTokenOperator Op) {
  static const evalfunc::TZDBFunctionTable& table = []() -> const evalfunc::TZDBFunctionTable& {
    static evalfunc::TZDBFunctionTable t{};
    evalfunc::FillNumericEntries(t);
    evalfunc::FillTextEntries(t);
    evalfunc::FillDateTimeEntries(t);
    evalfunc::FillCastEntries(t);
    evalfunc::FillConditionalEntries(t);
    evalfunc::FillAggregateEntries(t);
    evalfunc::FillContextEntries(t);
    return t;
  }();
  if (Op < toFIRSTFUNCTION || Op > toLASTFUNCTION) return nullptr;
  return table[Op - toFIRSTFUNCTION];
}

}  // namespace zdb
