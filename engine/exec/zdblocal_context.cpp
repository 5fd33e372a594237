// The evaluation context of the local evaluator (see zdblocal_context.h).

#include "engine/exec/zdblocal_context.h"

#include "engine/storage/zdblocal_database_base.h"

namespace zdb {

void TZDBEvaluatorContext::Assign(const TZDBEvaluatorContext& Source) {
  if (&Source == this) return;
  DatabaseManager = Source.DatabaseManager;
  CurrentDatabaseManager = Source.CurrentDatabaseManager;
  OnProgress = Source.OnProgress;
  OnStatusMessage = Source.OnStatusMessage;
  OnLogMessage = Source.OnLogMessage;
  OnNotification = Source.OnNotification;
  Aborted = Source.Aborted;
  StatementResult = Source.StatementResult;
  SetEvaluationState(Source.GetEvaluationState());
  NotifyExceptions = Source.NotifyExceptions;
  CurException = Source.CurException;
  RetryAfterException = Source.RetryAfterException;
  LoadingUpdates = Source.LoadingUpdates;
  FoundErrors = Source.FoundErrors;
  OperationType = Source.OperationType;
  CurrentTable = Source.CurrentTable;
  CurrentRowValues = Source.CurrentRowValues;
  ResultRowValues = Source.ResultRowValues;
  ResultRowNumber = Source.ResultRowNumber;
  ResultRowCount = Source.ResultRowCount;
}

void TZDBEvaluatorContext::CloseCurrentDatabase() {
  TZDBLocalDatabaseManagerBase* current = CurrentDatabaseManager;
  if (current == nullptr || current == DatabaseManager) {
    CurrentDatabaseManager = DatabaseManager;
    return;
  }
  try {
    current->Close(false);
  } catch (...) {
    CurrentDatabaseManager = DatabaseManager;
    throw;
  }
  CurrentDatabaseManager = DatabaseManager;
}

}  // namespace zdb
