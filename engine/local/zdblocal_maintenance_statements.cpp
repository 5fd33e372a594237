// The table maintenance statements as the local evaluator runs them (VERIFY, REPAIR, OPTIMIZE and
// EMPTY TABLE): each turns its statement token into one call of the context's current database
// manager. A failure is logged under the statement's function code and passes on unchanged.
//
// Statement tokens: argument 0 the table; VERIFY and REPAIR: 1 the STRUCTURE ONLY marker, 2 the
// STATISTICS marker (which changes nothing); OPTIMIZE: 1 the USING index or nil; EMPTY: 1 the IGNORE
// CONSTRAINTS marker.

#include "engine/local/zdblocal_maintenance_statements.h"

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// Function codes of the event log.
constexpr int32_t VerifyTableFunction = 119;
constexpr int32_t RepairTableFunction = 124;
constexpr int32_t OptimizeTableFunction = 125;
constexpr int32_t EmptyTableFunction = 129;

using schemastmt::Arg;
using schemastmt::CurrentDatabase;
using schemastmt::Logged;
using schemastmt::NameOf;

TZDBExprToken* VerifyOrRepair(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool repair = Token.TokenOperator == toREPAIRTABLE;
  Logged(Evaluator, repair ? RepairTableFunction : VerifyTableFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String table = NameOf(Arg(&Token, 0));
    const bool structureOnly = Arg(&Token, 1) != nullptr;
    const bool result = repair ? database.RepairTable(table, structureOnly) : database.VerifyTable(table, structureOnly);
    Evaluator.Context().StatementResult = result;
  });
  return nullptr;
}

TZDBExprToken* Optimize(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, OptimizeTableFunction, [&] {
    CurrentDatabase(Evaluator, Token).OptimizeTable(NameOf(Arg(&Token, 0)), NameOf(Arg(&Token, 1)));
  });
  return nullptr;
}

TZDBExprToken* Empty(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, EmptyTableFunction, [&] {
    CurrentDatabase(Evaluator, Token).EmptyTable(NameOf(Arg(&Token, 0)), Arg(&Token, 1) != nullptr);
  });
  return nullptr;
}

}  // namespace

void InstallMaintenanceStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetStatementEntry(toVERIFYTABLE, VerifyOrRepair);
  Evaluator.SetStatementEntry(toREPAIRTABLE, VerifyOrRepair);
  Evaluator.SetStatementEntry(toOPTIMIZETABLE, Optimize);
  Evaluator.SetStatementEntry(toEMPTYTABLE, Empty);
}

}  // namespace zdb
