#pragma once
// The execution managers of the data-changing statements of a local database: INSERT (rows from a
// VALUES list or from a query), UPDATE and DELETE. Each works through the target table's reference
// value (TZDBCursorValue) and its local cursor, whose Insert, Update and Delete apply constraints,
// triggers and row locks.
//
// Statement token (FTokens): the ttDYNSTATEMENT token; its argument 0 is the statement proper, whose
// arguments are, by number: 0 the parameter clause; 2 the target columns (INSERT column list, UPDATE
// SET targets); 3 the VALUES rows of INSERT (each a row of value expressions) or the SET values of
// UPDATE; 4 the source query of INSERT ... SELECT; 6 the target table list (its first token is the
// target); 7 the WHERE clause of UPDATE and DELETE (what remains after the compiler attached the
// conditions of the target table to the target's token, argument 1).
//
// One execution (Execute): figures to 0 and parameters evaluated; the plan cleared and the session's
// progress started; the target opened or refreshed; the rows changed; the progress ended and the
// elapsed time taken, also when an error goes out. The row loops of INSERT ... SELECT, UPDATE and
// DELETE run inside one batch update of the target table: every BatchSize affected rows (but never
// fewer than 64) the batch is flushed and FAffectedRowCount brought up to the count; an error aborts
// the batch (what was flushed before stays written) and goes out. INSERT ... VALUES inserts its rows
// one by one, outside a batch.
//
// Between executions only the table filters placed on the target's cursor by UPDATE and DELETE stay;
// the next execution drops them and places them again.
//
// Not thread-safe: used by the thread of the session that prepared the statement.

#include <functional>
#include <memory>
#include <vector>

#include "engine/exec/zdbexecution_manager.h"

namespace zdb {

class TZDBCursorValue;
class TZDBLocalCursor;
class TZDBQueryManager;

// What the three managers share: the plan flag, the head and foot of their plan, the target table
// and the filters UPDATE and DELETE place on it. Not a class of its own in the engine's interface:
// stm and tests use the three below.
class TZDBModifyManager : public TZDBExecutionManager {
 public:
  TZDBModifyManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse);
  ~TZDBModifyManager() override;

  bool GetWantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // The statement's parameter clause has arguments; each is evaluated.
  bool HasParams() override;
  void EvaluateParams() override;

  // The statement proper (argument 0 of the statement token).
  TZDBExprToken& GetStatement() const;
  // The target table's token and its reference value (null before InitializeStatement).
  TZDBExprToken* GetTargetToken() const;
  TZDBCursorValue* GetTarget() const;

  using TZDBExecutionManager::Execute;
  // True when the statement ran to its end, false when the progress handler stopped it.
  bool Execute() override;

 protected:
  // Evaluates Token (none: nothing) unless it is a parameter or reference that holds its value
  // already (IsBoundReference), which evaluating would leave as it is.
  void EvaluateUnlessBound(TZDBExprToken* Token);
  // "Insert", "Update" or "Delete": the word of the plan's head and foot.
  virtual StringView GetStatementWord() const = 0;
  // "inserted", "updated" or "deleted".
  virtual StringView GetDoneWord() const = 0;
  // The statement's own work, after the target was opened; the continue flag comes back.
  virtual bool ExecuteStatement() = 0;
  // Opens (or refreshes) the target at the start of an execution: evaluated, which leaves it on its
  // first row.
  virtual void OpenTarget(TZDBExprToken& Target);
  // UPDATE and DELETE: as OpenTarget, but an open stored table is refreshed, not moved to its first
  // row: the walk moves to the first row it changes.
  void OpenWalkedTarget(TZDBExprToken& Target);

  // UPDATE and DELETE: the filters of the target (dropped and placed again, then activated), with
  // their plan section. Dropped with Settle false only at the end of the walk's static mode.
  void PlaceTargetFilters();
  void DropTargetFilters(bool Settle = true);
  // UPDATE and DELETE: the walk of the target's rows inside one batch update, which places the
  // target's filters first; RowWork changes the row the target stands on and returns true when it
  // counts.
  bool WalkTargetRows(const std::function<bool()>& RowWork);
  // Work inside one batch update of Cursor: ended when Work returns (its continue flag comes back),
  // aborted when it raises.
  static bool UnderUpdate(TZDBLocalCursor& Cursor, const std::function<bool()>& Work);
  // Flushes the target's batch when the count reached a multiple of the batch size (at least 64).
  void CountRow(int32_t Count, int32_t BatchSize);
  // round(Done / Total x 100): the figure a row loop reports to the session's progress; 100 for an
  // empty total.
  static int32_t ProgressPercent(int32_t Done, int32_t Total);

  bool FWantExecutionPlan = false;

 private:
  void WritePlanHead();
};

class TZDBInsertManager : public TZDBModifyManager {
 public:
  // Makes the source query's manager (a live result wanted) when the INSERT takes its rows from one.
  TZDBInsertManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse);
  ~TZDBInsertManager() override;

  // The source query's manager; null for INSERT ... VALUES.
  TZDBQueryManager* GetQueryManager() const { return FQueryManager.get(); }

  // Binds the target columns and the VALUES rows, opens the target, and prepares the source query.
  void InitializeStatement() override;

 protected:
  StringView GetStatementWord() const override { return u"Insert"; }
  StringView GetDoneWord() const override { return u"inserted"; }
  bool ExecuteStatement() override;
  // INSERT ... VALUES reads no row of its target: an open stored table is refreshed, not moved.
  void OpenTarget(TZDBExprToken& Target) override;

 private:
  bool InsertValues();
  bool InsertFromQuery();

  std::unique_ptr<TZDBQueryManager> FQueryManager;
  // An OUTPUT or INOUT parameter of the VALUES row being inserted, its target column's reference, and
  // the value that reference stood for when the row was filled (null for none): read back after the
  // insert. Kept to be refilled for each row.
  struct TReadBack {
    TZDBValue* Param;
    TZDBValue* Column;
    TZDBValue* Stored;
  };
  std::vector<TReadBack> FReadBacks;
};

class TZDBUpdateManager : public TZDBModifyManager {
 public:
  using TZDBModifyManager::TZDBModifyManager;
  // Binds the SET targets and values, the target table and WHERE; opens the target.
  void InitializeStatement() override;

 protected:
  StringView GetStatementWord() const override { return u"Update"; }
  StringView GetDoneWord() const override { return u"updated"; }
  bool ExecuteStatement() override;
  void OpenTarget(TZDBExprToken& Target) override { OpenWalkedTarget(Target); }
};

class TZDBDeleteManager : public TZDBModifyManager {
 public:
  using TZDBModifyManager::TZDBModifyManager;
  // Binds the target table and WHERE; opens the target.
  void InitializeStatement() override;

 protected:
  StringView GetStatementWord() const override { return u"Delete"; }
  StringView GetDoneWord() const override { return u"deleted"; }
  bool ExecuteStatement() override;
  void OpenTarget(TZDBExprToken& Target) override { OpenWalkedTarget(Target); }
};

}  // namespace zdb
