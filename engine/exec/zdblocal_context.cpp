// The evaluation context of the local evaluator (see zdblocal_context.h).

#include "engine/exec/zdblocal_context.h"

#include "engine/storage/zdblocal_database_base.h"

namespace zdb {

void TZDBEvaluatorContext::Assign(const TZDBEvaluatorContext& Source) {
  if (&Source == this) return;
  DatabaseManager = Source.DatabaseManager;
  CurrentDatabaseManager = Source.CurrentDatabaseManager;
  // Every statement execution copies a context, most often one without sinks into a copy emptied of
  // them: an empty sink is not copied over an empty one.
  if (Source.OnProgress || OnProgress) OnProgress = Source.OnProgress;
  if (Source.OnStatusMessage || OnStatusMessage) OnStatusMessage = Source.OnStatusMessage;
  if (Source.OnLogMessage || OnLogMessage) OnLogMessage = Source.OnLogMessage;
  if (Source.OnNotification || OnNotification) OnNotification = Source.OnNotification;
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
