#include "engine/exec/zdbroutine_manager.h"

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

class TSystemUserScope {
 public:
  explicit TSystemUserScope(TZDBLocalSessionManagerBase& Session) : FSession(Session) { FSession.PushCurrentUser(); }
  ~TSystemUserScope() { FSession.PopCurrentUser(); }
  TSystemUserScope(const TSystemUserScope&) = delete;
  TSystemUserScope& operator=(const TSystemUserScope&) = delete;

 private:
  TZDBLocalSessionManagerBase& FSession;
};

}  // namespace

TZDBRoutineManager::TZDBRoutineManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBRoutine& RoutineToManage)
    : TZDBSchemaObjectManager(OwnerDatabaseManager, RoutineToManage), FRoutine(RoutineToManage) {}

TZDBExprToken* TZDBRoutineManager::GetDefinitionTokens() const { return FRoutine.GetDefinition().GetTokens(); }

void TZDBRoutineManager::OpenObject() {
  TSystemUserScope systemUser(GetSessionManager());
  FRoutine.Compile();
  if (FRoutine.GetImplementationType() == ImplementationSQL) {
    FRoutine.GetDefinition().Unlock();
    TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
    std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(GetContext());
    try {
      evaluator.InitializeTokens(GetDefinitionTokens());
    } catch (...) {
      evaluator.RestoreContext(std::move(saved));
      throw;
    }
    evaluator.RestoreContext(std::move(saved));
  } else {
    FRoutine.OpenModule();
  }
}

void TZDBRoutineManager::CloseObject() {
  try {
    TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
    std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(GetContext());
    try {
      evaluator.ResetTokens(GetDefinitionTokens());
    } catch (...) {
      evaluator.RestoreContext(std::move(saved));
      throw;
    }
    evaluator.RestoreContext(std::move(saved));
    if (FRoutine.GetImplementationType() == ImplementationSQL)
      FRoutine.Decompile();
    else
      FRoutine.CloseModule();
  } catch (const std::exception& e) {
    // Closing never fails its caller: the failure goes to the session's log only.
    try {
      GetSessionManager().LogException(e, 0);
    } catch (...) {
    }
  }
}

std::unique_ptr<TZDBSchemaObjectManager> TZDBRoutineManagers::CreateManager(
    TZDBLocalDatabaseManagerBase& DatabaseManager, TZDBPrivilegedSchemaObject& SchemaObject) {
  auto* routine = dynamic_cast<TZDBRoutine*>(&SchemaObject);
  if (routine == nullptr) throw EZDBRuntimeError(u"A routine manager manages procedures and functions only");
  return std::make_unique<TZDBRoutineManager>(DatabaseManager, *routine);
}

}  // namespace zdb
