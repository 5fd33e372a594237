#pragma once
// What the statement, script, procedure, routine and view managers of a local database share: the
// context whose events go to the session, the session's local evaluator, the parameter list, quiet
// logging of a failure and the catalog read around a compile.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "engine/exec/zdblocal_context.h"
#include "engine/foundation/zdbbase.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

class TZDBCatalog;
class TZDBCatalogManager;
class TZDBCatalogStatement;
class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBParamValues;

namespace local_managers {

// Status states of an execution.
constexpr int32_t ExecutionStarted = 0;
constexpr int32_t ExecutionNotCompleted = 1;
constexpr int32_t ExecutionCompleted = 2;

// A context bound to the database whose progress, status and log messages go to the session.
std::unique_ptr<TZDBEvaluatorContext> CreateSessionContext(TZDBLocalDatabaseManagerBase& Database);

// The database's catalog and the session's local evaluator; Needer opens the error when either is
// missing ("A script", "A procedure", ...).
TZDBCatalog& CatalogOf(TZDBLocalDatabaseManagerBase& Database, StringView Needer);
TZDBLocalExprEvaluator& LocalEvaluatorOf(TZDBLocalDatabaseManagerBase& Database, StringView Needer);

// A parameter list that refers to the tokens' own values, in the session's character set.
std::unique_ptr<TZDBParamValues> CreateReferencedParamValues(TZDBLocalDatabaseManagerBase& Database);

// Binds each parameter token of the clause (null: none) by evaluating it and adds its value to the list.
void AddParamValues(TZDBLocalExprEvaluator& Evaluator, TZDBParamValues& Params, TZDBExprToken* Clause);

// Logging must not hide the failure being reported.
void LogQuietly(TZDBLocalSessionManagerBase& Session, const std::exception& Failure, int32_t FunctionCode);

// Compiles under a read of the catalog, then runs Work. The compile-time locks and the catalog read go
// in every case (the first failure stands); a failure runs Undo (whose own failure is dropped) first.
void CompileUnderCatalogRead(TZDBCatalogStatement& Compiled, TZDBCatalogManager& Catalog,
                             const std::function<void()>& Work, const std::function<void()>& Undo);

}  // namespace local_managers

}  // namespace zdb
