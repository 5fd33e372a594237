#pragma once
// What the storage layer needs of the local evaluator, which lives in a higher layer (engine/exec)
// and derives from this class. The storage operations that run triggers, computed columns and
// constraint checks call it; each adds here the operations it calls as it is built.
//
// Contexts: storage keeps evaluation contexts of its own (a schema object manager has one) without
// knowing their fields. It asks the evaluator for a new one, installs a copy of it around each
// evaluation (InstallContext, RestoreContext; the installed copy is what the evaluation changes),
// and reads and writes the few fields of the installed copy that a row operation needs.
//
// Trigger code: the token trees of a trigger's condition and routine are initialized once when the
// table opens and reset when it closes; a run binds the routine's two row variables (old row first,
// new row second) to the rows, keeping the tokens' previous values on the evaluator's value stack.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class EZDBException;
class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalSessionManagerBase;
class TZDBValue;
class TZDBValues;
class TZDBVirtualTable;

// How an evaluation runs (FIXED values: the script debugger passes them on).
enum TZDBEvaluationState : int32_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// The row operation an evaluation runs inside (FIXED values).
enum TZDBTableOperation : int32_t { toInsertRow = 0, toUpdateRow = 1, toDeleteRow = 2, toLoadRow = 3, toVerifyRow = 4 };

// The event sinks of an evaluation context.
using TZDBProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TZDBUserStatusMessageEvent = std::function<void(const String& StatusMessage, bool UserStatus)>;
using TZDBLogMessageEvent = std::function<void(const String& LogMessage)>;

// An evaluation context as storage holds it; the evaluator's own context class derives from it.
class TZDBEvaluatorContextBase {
 public:
  TZDBEvaluatorContextBase() = default;
  virtual ~TZDBEvaluatorContextBase() = default;
  TZDBEvaluatorContextBase(const TZDBEvaluatorContextBase&) = delete;
  TZDBEvaluatorContextBase& operator=(const TZDBEvaluatorContextBase&) = delete;
};

class TZDBLocalEvaluatorBase {
 public:
  explicit TZDBLocalEvaluatorBase(TZDBLocalSessionManagerBase& SessionManagerToUse)
      : FSessionManager(SessionManagerToUse) {}
  virtual ~TZDBLocalEvaluatorBase() = default;
  TZDBLocalEvaluatorBase(const TZDBLocalEvaluatorBase&) = delete;
  TZDBLocalEvaluatorBase& operator=(const TZDBLocalEvaluatorBase&) = delete;

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

  // ---- contexts ----
  // A new context bound to DatabaseManager (its own and current database), with CurrentTable as its
  // table and the three sinks as its events.
  virtual std::unique_ptr<TZDBEvaluatorContextBase> CreateContext(TZDBLocalDatabaseManagerBase* DatabaseManager,
                                                                  TZDBVirtualTable* CurrentTable,
                                                                  TZDBProgressEvent OnProgress,
                                                                  TZDBUserStatusMessageEvent OnStatusMessage,
                                                                  TZDBLogMessageEvent OnLogMessage) = 0;
  // The current database of a context made by CreateContext; null when the evaluator keeps none.
  virtual TZDBLocalDatabaseManagerBase* GetCurrentDatabase(const TZDBEvaluatorContextBase& /*Context*/) const {
    return nullptr;
  }
  // Installs a copy of Context (one made by CreateContext) and gives back what was installed before
  // (null when nothing was); RestoreContext frees the copy and puts that back.
  virtual std::unique_ptr<TZDBEvaluatorContextBase> InstallContext(const TZDBEvaluatorContextBase& Context) = 0;
  virtual void RestoreContext(std::unique_ptr<TZDBEvaluatorContextBase> Saved) noexcept = 0;
  // The installed context's row operation, whether updates are being loaded, and the exception an
  // ERROR trigger handles (null for none; copied).
  virtual void SetRowOperation(TZDBTableOperation Operation, bool LoadingUpdates, const EZDBException* Exception) = 0;
  // The installed context's current row (null for none).
  virtual void SetCurrentRowValues(TZDBValues* Values) = 0;
  // What the evaluation under the installed context asked for: stop the row operation (Aborted),
  // run it again after the exception it handled (RetryAfterException).
  virtual bool GetAborted() const = 0;
  virtual bool GetRetryAfterException() const = 0;

  // ---- token trees ----
  // Initializes or resets every token of a tree (nothing for null).
  virtual void InitializeTokens(TZDBExprToken* Root) = 0;
  virtual void ResetTokens(TZDBExprToken* Root) = 0;
  // Evaluates a condition tree; true when it ran and its value is true.
  virtual bool ConditionHolds(TZDBExprToken& Condition) = 0;
  // Evaluates a value tree (a default, a generated column, a check) under the installed context and
  // gives its value to Result (NULL when the tree gives none).
  virtual void EvaluateValue(TZDBExprToken& Root, TZDBValue& Result) = 0;
  // For a filter's walk over the rows of a table: when Condition is an IN over a sub-query that does
  // not depend on the row, whose one column holds INTEGER values, the values of its result (run now,
  // as the condition's first evaluation of the walk would run it), NULLs left out. A row whose INTEGER
  // column holds a value then passes exactly when the value is in the set, which stays as it is for
  // the walk. Null when the condition has another shape or the set would cost more than the walk of
  // Rows rows it stands in for; the rows are then evaluated one by one.
  virtual const std::unordered_set<int64_t>* InQueryValueSet(TZDBExprToken& /*Condition*/, int64_t /*Rows*/) {
    return nullptr;
  }
  // Runs the body of a routine, trigger, job or script tree.
  virtual void ExecuteRoutineBody(TZDBExprToken& Token) = 0;
  // Moves a token's value onto the value stack (the token is left without one), and back.
  virtual void PushTokenValue(TZDBExprToken& Token) = 0;
  virtual void PopTokenValue(TZDBExprToken& Token) = 0;
  // Points a trigger routine's row variable at a row (null for none), giving the token a value when
  // it has none.
  virtual void BindRowVariable(TZDBExprToken& RowVariable, TZDBValues* RowValues) = 0;

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
};

// Context installed for the scope's life; the evaluator's previous one comes back, also when the work
// inside raises.
class TZDBInstalledContext {
 public:
  TZDBInstalledContext(TZDBLocalEvaluatorBase& Evaluator, const TZDBEvaluatorContextBase& Context)
      : FEvaluator(Evaluator), FSaved(Evaluator.InstallContext(Context)) {}
  ~TZDBInstalledContext() { FEvaluator.RestoreContext(std::move(FSaved)); }
  TZDBInstalledContext(const TZDBInstalledContext&) = delete;
  TZDBInstalledContext& operator=(const TZDBInstalledContext&) = delete;

 private:
  TZDBLocalEvaluatorBase& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContextBase> FSaved;
};

}  // namespace zdb
