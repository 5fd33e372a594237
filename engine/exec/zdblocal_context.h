#pragma once
// TZDBEvaluatorContext: the state of one evaluation by the local evaluator. Every caller that
// evaluates (a table manager's checks and defaults, a filter, a query, a statement, procedure or script
// manager, a trigger) keeps a context of its own and installs a copy of it for the duration of the
// call (TZDBLocalExprEvaluator::PushContext / PopContext): whatever the evaluation changes (the current
// database after USE, Aborted, the exception being handled, the debugger's state) changes in the copy
// and ends with it, and the caller's context stays as it was.
//
// The exception being handled is kept by value (code, message, line, column): ERRORCODE(), ERRORMSG()
// and a re-raise read it long after the handler that caught the original has finished.
//
// Threads: used by the thread that holds the session, except EvaluationState, which the script
// debugger's owner may set from another thread (a stop request) while the script runs: it is atomic,
// and the evaluation reads it at each check point.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/storage/zdblocal_evaluator_base.h"

namespace zdb {

class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBVirtualTable;

// Called before each statement (Exception nil) and for each exception leaving a statement.
using TZDBEvaluatorNotificationEvent = std::function<void(TZDBExprToken& Token, const std::exception* Exception)>;

class TZDBEvaluatorContext : public TZDBEvaluatorContextBase {
 public:
  TZDBEvaluatorContext() = default;
  TZDBEvaluatorContext(const TZDBEvaluatorContext&) = delete;
  TZDBEvaluatorContext& operator=(const TZDBEvaluatorContext&) = delete;

  // Copies every field, the event sinks included.
  void Assign(const TZDBEvaluatorContext& Source);
  // Lets go of the event sinks and the handled exception (a copy kept for reuse).
  void Empty() noexcept {
    OnProgress = nullptr;
    OnStatusMessage = nullptr;
    OnLogMessage = nullptr;
    OnNotification = nullptr;
    CurException.reset();
  }
  // Sets both the context's own database and the current one.
  void SetDatabaseManager(TZDBLocalDatabaseManagerBase* Value) {
    DatabaseManager = Value;
    CurrentDatabaseManager = Value;
  }
  void SetCurrentDatabaseManager(TZDBLocalDatabaseManagerBase* Value) { CurrentDatabaseManager = Value; }
  // Closes a current database other than the context's own (after USE), and makes the own one current
  // again, also when closing fails.
  void CloseCurrentDatabase();

  TZDBEvaluationState GetEvaluationState() const { return FEvaluationState.load(std::memory_order_acquire); }
  void SetEvaluationState(TZDBEvaluationState Value) { FEvaluationState.store(Value, std::memory_order_release); }

  // The database the context was made for, and the one statements act on now.
  TZDBLocalDatabaseManagerBase* DatabaseManager = nullptr;
  TZDBLocalDatabaseManagerBase* CurrentDatabaseManager = nullptr;
  TZDBProgressEvent OnProgress;
  TZDBUserStatusMessageEvent OnStatusMessage;
  TZDBLogMessageEvent OnLogMessage;
  TZDBEvaluatorNotificationEvent OnNotification;
  bool Aborted = false;
  bool StatementResult = false;
  bool NotifyExceptions = false;
  // The exception being (or last) handled by an EXCEPTION block, as a copy.
  std::optional<EZDBException> CurException;
  bool RetryAfterException = false;
  bool LoadingUpdates = false;
  bool FoundErrors = false;
  // The row operation whose triggers, checks or defaults are evaluated, its table and current row.
  TZDBTableOperation OperationType = toInsertRow;
  TZDBVirtualTable* CurrentTable = nullptr;
  TZDBValues* CurrentRowValues = nullptr;
  // The result row a grouped query is building: item 0 its row identifier, then the select columns.
  // ResultRowNumber is the row's number once it has one (0 before); ResultRowCount the rows of the
  // result table so far. Together they key the aggregates' group lists.
  TZDBValues* ResultRowValues = nullptr;
  int32_t ResultRowNumber = 0;
  int32_t ResultRowCount = 0;

 private:
  std::atomic<TZDBEvaluationState> FEvaluationState{esRun};
};

}  // namespace zdb
