// The common frame of INSERT, UPDATE and DELETE (plan head and foot, progress, the target table),
// the filters UPDATE and DELETE place on their target, and the walk of the target's rows inside one
// batch update. The statements' own work is in zdbmodify_statements.cpp.

#include <algorithm>
#include <cmath>

#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

// The table's batch size is the most buffers one flush of its rows file has written: on a table filled
// row by row it stays at 1 or 2, and flushing on it alone wrote (and trimmed the cache back to a
// buffer or two) after nearly every changed row. A batch is never flushed before this many rows.
constexpr int32_t MinRowsPerFlush = 64;

// While alive, the walk's table knows that every row of the cursor's filter is one the walk changes
// (see TZDBTableManager::SetRowsToChange): only when the filters hold the whole condition, and never
// through a view, whose rows the walk changes through another manager.
class TRowsToChangeScope {
 public:
  TRowsToChangeScope(TZDBLocalCursor& Cursor, bool WholeCondition)
      : FTable(WholeCondition && Cursor.GetActiveFilters() ? dynamic_cast<TZDBTableManager*>(&Cursor.GetTableManager())
                                                           : nullptr) {
    if (FTable != nullptr) FTable->SetRowsToChange(&Cursor.GetFilterBitmap());
  }
  ~TRowsToChangeScope() {
    if (FTable != nullptr) FTable->SetRowsToChange(nullptr);
  }
  TRowsToChangeScope(const TRowsToChangeScope&) = delete;
  TRowsToChangeScope& operator=(const TRowsToChangeScope&) = delete;

 private:
  TZDBTableManager* FTable;
};

}  // namespace

// ---- TZDBModifyManager -----------------------------------------------------------------------------

TZDBModifyManager::TZDBModifyManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse)
    : TZDBExecutionManager(EvaluatorToUse, TokensToUse) {}

TZDBModifyManager::~TZDBModifyManager() {
  // A destructor cannot raise: the cursor logs what fails when a filter is dropped.
  try {
    DropTargetFilters();
  } catch (...) {
  }
}

TZDBExprToken& TZDBModifyManager::GetStatement() const {
  TZDBExprToken* statement = Argument(&FTokens, 0);
  if (statement == nullptr) throw EZDBRuntimeError(u"A data-changing statement has no body");
  return *statement;
}

TZDBExprToken* TZDBModifyManager::GetTargetToken() const {
  return Argument(Argument(&GetStatement(), TargetTableClause), 0);
}

TZDBCursorValue* TZDBModifyManager::GetTarget() const {
  TZDBExprToken* target = GetTargetToken();
  return target != nullptr ? ExactOrDynamicCast<TZDBCursorValue>(target->Value.get()) : nullptr;
}

bool TZDBModifyManager::HasParams() { return Count(Argument(&GetStatement(), ParamsClause)) > 0; }

void TZDBModifyManager::EvaluateParams() {
  TZDBExprToken* params = Argument(&GetStatement(), ParamsClause);
  for (int32_t i = 0; i < Count(params); ++i) EvaluateUnlessBound(params->GetArgument(i));
}

void TZDBModifyManager::EvaluateUnlessBound(TZDBExprToken* Token) {
  if (Token != nullptr && !IsBoundReference(*Token)) FEvaluator.Evaluate(Token);
}

void TZDBModifyManager::WritePlanHead() {
  AddPlanTitle(GetStatementWord());
  AddToExecutionPlan(u"", true);
  AddPlanRule(u'=');
  AddToExecutionPlan(u"", true);
  AddPlanStatement(FTokens);
  AddToExecutionPlan(u"", true);
  AddPlanHeading(u"Target Table");
  AddToExecutionPlan(u"", true);
}

bool TZDBModifyManager::Execute() {
  TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
  TZDBExecutionManager::Execute();
  ClearExecutionPlan();
  TZDBLocalSessionManagerBase& session = FEvaluator.GetSessionManager();
  session.StartProgress();
  bool completed = false;
  WithCleanUp(
      [&] {
        if (FWantExecutionPlan) WritePlanHead();
        TZDBExprToken* target = GetTargetToken();
        if (target == nullptr) throw EZDBRuntimeError(u"A data-changing statement has no target table");
        OpenTarget(*target);
        if (FWantExecutionPlan) {
          TZDBCursorValue* value = GetTarget();
          const int32_t rows =
              value != nullptr && value->GetCursor() != nullptr ? value->GetCursor()->GetRowCount() : 0;
          AddToExecutionPlan(target->Name + u": " + IntToText(rows) + u" rows", true);
          AddToExecutionPlan(u"", true);
        }
        completed = ExecuteStatement();
      },
      [&] {
        session.EndProgress();
        FElapsedTime = session.GetTotalProgressTime();
      });
  if (FWantExecutionPlan) AddPlanFoot(completed, GetDoneWord());
  return completed;
}

void TZDBModifyManager::OpenTarget(TZDBExprToken& Target) { FEvaluator.Evaluate(&Target); }

void TZDBModifyManager::OpenWalkedTarget(TZDBExprToken& Target) {
  // The move to the first row would be thrown away, and on a table whose first slots are free (rows
  // deleted from its front) it stepped over every one of them at every execution.
  TZDBCursorValue* target = GetTarget();
  if (target != nullptr && target->RefreshUnpositioned()) return;
  TZDBModifyManager::OpenTarget(Target);
}

// ---- filters of UPDATE and DELETE ------------------------------------------------------------------

void TZDBModifyManager::DropTargetFilters(bool Settle) {
  TZDBExprToken* table = GetTargetToken();
  TZDBCursorValue* target = GetTarget();
  if (table != nullptr) DropTableFilters(*table, target != nullptr ? target->GetCursor() : nullptr, Settle);
}

void TZDBModifyManager::PlaceTargetFilters() {
  TZDBExprToken& statement = GetStatement();
  if (!HasConditions(&statement)) return;
  if (FWantExecutionPlan) {
    AddPlanHeading(u"Filtering");
    AddToExecutionPlan(u"", true);
  }
  DropTargetFilters();
  TZDBExprToken& table = *GetTargetToken();
  TZDBLocalCursor& cursor = *GetTarget()->GetCursor();
  AddTableFilters(table, cursor, FWantExecutionPlan);
  TZDBExprToken* remaining = Argument(Argument(&statement, WhereClause), 0);
  if (FWantExecutionPlan && remaining != nullptr) AddResidualConditionPlan(*remaining);
  // A single table: every level at once.
  ActivateTableFilters(table, cursor, 0, 2);
}

void TZDBModifyManager::CountRow(int32_t RowCount, int32_t BatchSize) {
  const int32_t every = std::max(BatchSize, MinRowsPerFlush);
  if (RowCount % every != 0) return;
  GetTarget()->GetCursor()->FlushUpdate();
  FAffectedRowCount = RowCount;
}

bool TZDBModifyManager::WalkTargetRows(const std::function<bool()>& RowWork) {
  TZDBCursorValue& target = *GetTarget();
  TZDBLocalCursor& cursor = *target.GetCursor();
  TZDBLocalSessionManagerBase& session = FEvaluator.GetSessionManager();
  TZDBExprToken* remaining = Argument(Argument(&GetStatement(), WhereClause), 0);
  const int32_t batchSize = cursor.GetTableManager().GetBatchSize();
  bool Continue = true;
  int32_t count = 0;
  bool result = true;
  // The static mode ends after the batch, so that the cursor follows the table again as the next
  // execution finds it, after an abort as the rows were put back. The walk's filters go first, and
  // without a bitmap built for the static mode that ends next: they served this execution only (the
  // next one places its own), and leaving the static mode would evaluate them over the whole table
  // once more for nobody.
  WithCleanUp(
      [&] {
        result = UnderUpdate(cursor, [&] {
          // Inside the batch: its transaction lock keeps every writer out from here on, so the filters
          // read the table under it, as the walk does, and take no read lock of their own (two calls
          // to the lock file at every execution).
          PlaceTargetFilters();
          // Static: rows the statement changes or moves in the walk's order are not met a second time.
          cursor.SetStatic(true);
          bool onRow = target.FirstRow(true, Continue);
          const TRowsToChangeScope toChange(cursor, remaining == nullptr);
          const int32_t total = onRow ? cursor.GetRowCount() : 0;
          while (onRow && Continue) {
            bool moved = false;
            if (remaining == nullptr || FEvaluator.ConditionHolds(*remaining)) {
              const int32_t number = target.GetActiveRow()->GetNumber();
              if (RowWork()) CountRow(++count, batchSize);
              // A cursor in physical order that loses its row (a delete) settles on the row after it:
              // that row is the next one to handle, not one to step over.
              moved = cursor.AtEoF() || cursor.GetRowNumber() != number;
            }
            onRow = moved ? target.RefreshRow(true, Continue) : target.NextRow(true, Continue);
            if (!onRow) break;
            Continue = session.CheckProgressInterval(ProgressPercent(count, total));
          }
          FAffectedRowCount = count;
          return Continue;
        });
      },
      [&] {
        WithCleanUp([&] { DropTargetFilters(false); }, [&] { cursor.SetStatic(false); });
      });
  return result;
}

bool TZDBModifyManager::UnderUpdate(TZDBLocalCursor& Cursor, const std::function<bool()>& Work) {
  Cursor.BeginUpdate();
  bool Continue = true;
  try {
    Continue = Work();
    Cursor.EndUpdate();
  } catch (...) {
    try {
      Cursor.AbortUpdate();
    } catch (...) {
    }
    throw;
  }
  return Continue;
}

int32_t TZDBModifyManager::ProgressPercent(int32_t Done, int32_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(std::lround(static_cast<double>(Done) / Total * 100.0));
}

}  // namespace zdb
