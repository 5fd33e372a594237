/*
 * Keeps what statement executions share: the context's database, the two reported figures, the
 * parameter step and the plan text. The evaluator's current database is read once, in the
 * constructor, and the catalog lookup later goes through the context instead. Plan lines collect
 * in one builder, which is emptied without giving up its capacity.
 */
#include "engine/exec/zdbexecution_manager.h"

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_database_base.h"

namespace zdb {

TZDBExecutionManager::TZDBExecutionManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse)
    : FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {
  TZDBEvaluatorContext* current = FEvaluator.GetContext();
  FContext->SetDatabaseManager(current != nullptr ? current->CurrentDatabaseManager : nullptr);
}

TZDBExecutionManager::~TZDBExecutionManager() = default;

TZDBCatalog* TZDBExecutionManager::GetCatalog() const {
  if (FContext->DatabaseManager == nullptr) return nullptr;
  return ExactOrDynamicCast<TZDBCatalog>(&FContext->DatabaseManager->GetCatalog());
}

void TZDBExecutionManager::AddToExecutionPlan(StringView Value, bool Wrap) {
  TZDBStringBuilder& plan = FExecutionPlanBuilder;
  if (plan.GetCapacity() == 0) plan.SetCapacity(ExecutionPlanCapacity);
  // The break goes before a line, not after it: A, an empty line and B give A, two breaks, B,
  // while an empty line added first leaves no trace.
  if (plan.GetLength() > 0) plan.Append(u"\r\n");
  if (Wrap) {
    plan.Append(WrapText(Value, u"\r\n", u" ,", false, ExecutionPlanWidth));
  } else {
    plan.Append(Value);
  }
}

void TZDBExecutionManager::ClearExecutionPlan() {
  const int32_t capacity = FExecutionPlanBuilder.GetCapacity();
  FExecutionPlanBuilder.SetLength(0);
  // Needed only if setting the length to 0 reduced the capacity.
  if (FExecutionPlanBuilder.GetCapacity() < capacity) FExecutionPlanBuilder.SetCapacity(capacity);
}

bool TZDBExecutionManager::Execute() {
  // Reset before the parameters are evaluated, so an error there leaves no figures from the
  // previous execution.
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  EvaluateParams();
  return false;
}

void TZDBExecutionManager::SetExecutionPlan(StringView Value) {
  ClearExecutionPlan();
  FExecutionPlanBuilder.Append(Value);
}

}  // namespace zdb
