/*
 * Opens and closes the runtime form of a stored procedure or function. Opening compiles the
 * routine and then branches on its implementation type: an SQL routine has its token tree
 * initialized by the evaluator, any other has its module opened. Closing resets the tokens and
 * then undoes the same branch, and the factory at the end accepts routine objects only.
 */
#include "engine/exec/zdbroutine_manager.h"

#include <memory>
#include <utility>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_manager_support.h"
#include "engine/foundation/zdberror.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

TZDBRoutineManager::TZDBRoutineManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBRoutine& RoutineToManage)
    : TZDBSchemaObjectManager(OwnerDatabaseManager, RoutineToManage), FRoutine(RoutineToManage) {}

TZDBExprToken* TZDBRoutineManager::GetDefinitionTokens() const { return FRoutine.GetDefinition().GetTokens(); }

void TZDBRoutineManager::OpenObject() {
  TZDBSystemUserScope systemUser(GetSessionManager());
  // GetDefinitionTokens is null for an SQL routine until this has run, and InitializeTokens below
  // needs the tree.
  FRoutine.Compile();
  if (FRoutine.GetImplementationType() == ImplementationSQL) {
    FRoutine.GetDefinition().Unlock();
    TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
    TZDBInstalledContext installed(evaluator, GetContext());
    evaluator.InitializeTokens(GetDefinitionTokens());
  } else {
    FRoutine.OpenModule();
  }
}

void TZDBRoutineManager::CloseObject() {
  try {
    {
      TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
      TZDBInstalledContext installed(evaluator, GetContext());
      evaluator.ResetTokens(GetDefinitionTokens());
    }
    if (FRoutine.GetImplementationType() == ImplementationSQL)
      FRoutine.Decompile();
    else
      FRoutine.CloseModule();
  } catch (const std::exception& e) {
    // Closing never fails its caller: the failure goes to the session's log only.
    local_managers::LogQuietly(GetSessionManager(), e, 0);
  }
}

std::unique_ptr<TZDBSchemaObjectManager> TZDBRoutineManagers::CreateManager(
    TZDBLocalDatabaseManagerBase& DatabaseManager, TZDBPrivilegedSchemaObject& SchemaObject) {
  auto* routine = dynamic_cast<TZDBRoutine*>(&SchemaObject);
  if (routine == nullptr) throw EZDBRuntimeError(u"A routine manager manages procedures and functions only");
  return std::make_unique<TZDBRoutineManager>(DatabaseManager, *routine);
}

}  // namespace zdb
