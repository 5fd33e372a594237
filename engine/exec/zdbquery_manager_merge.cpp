// TZDBQueryManager: what a query does with the queries inside it and after it: the sources of its
// sub-queries, which its result depends on too; the result of the next query of a set-operation chain
// merged into its own; the check that a sub-query used as a single value returns at most one row; and
// SELECT ... INTO.

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/exec/zdbquery_row_keys.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

// A row of a result table to read the result's rows into, with the values bound to it.
struct TScanRow {
  explicit TScanRow(TZDBTableManager& Manager, int32_t CharacterSet)
      : Row(Manager.CreateNewRow()), Values(*Manager.GetRowsetManager(), CharacterSet) {
    Values.SetRow(Row.get());
  }
  ~TScanRow() { Values.SetRow(nullptr); }
  std::unique_ptr<TZDBRowsetRow> Row;
  TZDBRowsetRowValues Values;
};

// Calls OnRow(number) for every live row of the result, read into Scan; deleted rows are passed over.
// A result larger than its cache is read past it (see TZDBRowsetRunReader).
template <class TOnRow>
void ForEachLiveRow(TZDBTableManager& Manager, TScanRow& Scan, TOnRow&& OnRow) {
  TZDBRowsetRunReader reader(*Manager.GetRowsetManager());
  const int32_t last = Manager.GetPhysicalRowCount();
  for (int32_t number = 1; number <= last; ++number) {
    bool changes = false;
    if (!reader.Read(number, 1, *Scan.Row, changes) && !Manager.ReadRowCopy(number, *Scan.Row)) break;
    if (Scan.Row->GetStatus() != TZDBRowsetRow::StatusLive) continue;
    Scan.Values.Reset();
    OnRow(number);
  }
}

// The target work row emptied, then the source's values copied into it as far as both reach.
void CopyRowValues(TZDBRowsetRowValues& Target, TZDBRowsetRowValues& Source) {
  Target.Clear();
  const int32_t count = std::min(Target.GetCount(), Source.GetCount());
  for (int32_t i = 0; i < count; ++i) Target.GetItem(i)->Assign(*Source.GetItem(i));
}

void DeleteResultRow(TZDBTableManager& Manager, TZDBRowsetRowValues& Values, const TZDBRowsetRow& Row, int32_t Number) {
  Manager.GotoRowNumber(Number);
  int32_t counter = Row.GetUpdateCounter();
  Manager.DeleteRow(Values, Number, counter, Row.GetVersion());
}

}  // namespace

// ---- set operations -------------------------------------------------------------------------------

bool TZDBQueryManager::MergeNextQuery() {
  TZDBExprToken* next = Argument(&FTokens, MergedQueryClause);
  if (next == nullptr) return true;
  auto* value = dynamic_cast<TZDBQueryManagerValue*>(next->Value.get());
  if (value == nullptr) throw EZDBRuntimeError(u"The next query of a set operation has no query value");
  TZDBQueryManager& right = value->GetQueryManager();
  right.SetWantExecutionPlan(FGenerateExecutionPlan);
  // The right operand merges its own next query first: a chain is evaluated from its right end.
  const bool completed = value->Execute();
  CopyMergedQueryPlan(right);
  if (!completed) return false;
  const TZDBExprToken* clause = Argument(next, SetOperationClause);
  MergeResult(right, clause != nullptr ? clause->TokenOperator : toNONE);
  return true;
}

void TZDBQueryManager::CopyMergedQueryPlan(TZDBQueryManager& Right) {
  if (FGenerateExecutionPlan) WriteMergedQueryPlan(Right.GetExecutionPlan());
}

void TZDBQueryManager::MergeResult(TZDBQueryManager& Right, TZDBTokenOperator Operator) {
  TZDBTableManager& manager = ResultManager();
  TZDBTableManager& other = Right.ResultManager();
  const int32_t characterSet = FEvaluator.GetCharacterSet();
  CreateWorkRows();
  WithCleanUp([&] { MergeRows(Right, Operator, manager, other, characterSet); },
              [this] {
                FreeWorkRows();
                FResultKeys.reset();
              });
  const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy);
  if (orderBy >= 0) FResultIndex = orderBy;
}

void TZDBQueryManager::MergeRows(TZDBQueryManager& Right, TZDBTokenOperator Operator, TZDBTableManager& Manager,
                                 TZDBTableManager& Other, int32_t CharacterSet) {
  switch (Operator) {
    case toEXCEPT:
    case toEXCEPTALL: {
      // Each row of the right result takes away one equal row of this one.
      FResultIndex = ResultIndexNamed(TZDBResultIndex::Distinct);
      TScanRow scan(Other, CharacterSet);
      ForEachLiveRow(Other, scan, [&](int32_t) {
        CopyRowValues(*FResultRowValues, scan.Values);
        if (!IsNewRow(true)) DeleteResultRow(Manager, *FResultRowValues, *FResultRow, FResultRow->GetNumber());
      });
      break;
    }
    case toINTERSECT:
    case toINTERSECTALL: {
      // A row of this result stays when the right result has an equal row. Under ALL each right row
      // keeps one row of this result only (an equal row kept m times here and n times there stays
      // min(m, n) times): the right rows used are taken out while the merge runs and put back after it,
      // so that a later run that reuses the right result finds it whole.
      const bool all = Operator == toINTERSECTALL;
      std::vector<std::unique_ptr<TZDBRowsetRow>> used;
      Right.CreateWorkRows();
      WithCleanUp(
          [&] {
            Right.FResultIndex = Right.ResultIndexNamed(TZDBResultIndex::Distinct);
            TScanRow scan(Manager, CharacterSet);
            ForEachLiveRow(Manager, scan, [&](int32_t Number) {
              CopyRowValues(*Right.FResultRowValues, scan.Values);
              if (Right.IsNewRow(all)) {
                DeleteResultRow(Manager, scan.Values, *scan.Row, Number);
              } else if (all) {
                auto copy = Other.CreateNewRow();
                copy->Assign(*Right.FResultRow);
                DeleteResultRow(Other, *Right.FResultRowValues, *Right.FResultRow, Right.FResultRow->GetNumber());
                used.push_back(std::move(copy));
              }
            });
          },
          [&] {
            for (const std::unique_ptr<TZDBRowsetRow>& row : used) {
              Right.FResultRow->Assign(*row);
              Right.FResultRowValues->Reset();
              Right.InsertResultRow();
            }
            const int32_t orderBy = Right.ResultIndexNamed(TZDBResultIndex::OrderBy);
            if (orderBy >= 0) Right.FResultIndex = orderBy;
            Right.FreeWorkRows();
          });
      break;
    }
    case toUNION: {
      FResultIndex = ResultIndexNamed(TZDBResultIndex::Distinct);
      // When the generation just made this result it still holds its rows' keys: a right row goes in
      // when none of them equals it.
      TScanRow scan(Other, CharacterSet);
      // Where the right result's key columns have the shape of this one's (CopiedAsStored), a right
      // row's key is looked for in its own values, and only a new row is copied.
      std::vector<const TZDBValue*> keyValues;
      bool byScan = FResultKeys != nullptr;
      if (byScan) {
        for (const TZDBResultRowKeys::TColumn& column : FResultKeys->GetColumns()) {
          if (column.Position >= scan.Values.GetCount() || column.Position >= FResultRowValues->GetCount() ||
              !TZDBResultRowKeys::CopiedAsStored(*scan.Values.GetItem(column.Position),
                                                 *FResultRowValues->GetItem(column.Position))) {
            byScan = false;
            break;
          }
          keyValues.push_back(scan.Values.GetItem(column.Position));
        }
      }
      ForEachLiveRow(Other, scan, [&](int32_t) {
        if (byScan && FResultKeys->GetEncoded()) {
          if (!FResultKeys->AddIfNewValues(keyValues.data())) return;
          CopyRowValues(*FResultRowValues, scan.Values);
          InsertResultRow();
          return;
        }
        CopyRowValues(*FResultRowValues, scan.Values);
        if (FResultKeys ? FResultKeys->AddIfNew(*FResultRowValues) : IsNewRow(false)) InsertResultRow();
      });
      break;
    }
    case toUNIONALL: {
      TScanRow scan(Other, CharacterSet);
      ForEachLiveRow(Other, scan, [&](int32_t) {
        CopyRowValues(*FResultRowValues, scan.Values);
        InsertResultRow();
      });
      break;
    }
    default:
      throw EZDBRuntimeError(u"A set operation without a known operator");
  }
}

// ---- the sources of sub-queries ------------------------------------------------------------------

void TZDBQueryManager::AddReferencedTables(TZDBExprToken* Node) {
  if (Node == nullptr) return;
  if (Node->TokenType == ttQUERY && (Node->UpperToken == nullptr || Node->UpperToken->TokenType != ttTABLEREF)) {
    // The sub-query collected its sources when it was prepared.
    if (auto* value = dynamic_cast<TZDBQueryManagerValue*>(Node->Value.get())) {
      TZDBQueryManager& query = value->GetQueryManager();
      for (int32_t i = 0; i < query.GetNumReferencedTableManagers(); ++i)
        AddReferencedTableManager(query.GetReferencedTableManager(i));
    }
    return;
  }
  if (Node->TokenType == ttTABLEREF) {
    const auto* table = ExactOrDynamicCast<TZDBCursorValue>(Node->Value.get());
    if (table != nullptr && table->GetCursor() != nullptr)
      if (auto* manager = ExactOrDynamicCast<TZDBTableManager>(&table->GetCursor()->GetTableManager()))
        AddReferencedTableManager(*manager);
    return;
  }
  AddReferencedTables(Node->GetLeftToken());
  AddReferencedTables(Node->GetRightToken());
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) AddReferencedTables(Node->GetArgument(i));
}

// ---- the scalar check ---------------------------------------------------------------------------

void TZDBQueryManager::CheckScalarResult(TZDBCursor& Cursor) {
  if (FTokens.TokenOperator != toCORRELATED && FTokens.TokenOperator != toUNCORRELATED) return;
  const TZDBExprToken* upper = FTokens.UpperToken;
  if (upper == nullptr || upper->TokenType == ttQUERY) return;
  const TZDBTokenOperator use = upper->TokenOperator;
  if (use == toDERIVED || use == toEXISTS || use == toIN || use == toNOTIN) return;
  if (Cursor.GetRowCount() < 2) return;
  TZDBExprBuilder builder;
  builder.BuildQuery(&FTokens, true);
  throw EZDBException(ZDB_ERROR_VALUE,
                      SubstituteArgs(ZDB_MSG_VALUE, {StringView(ZDB_SUBJECT_QUERY), StringView(builder.GetExpressionLiteral()),
                                                     u"A scalar query can only return a single value"}),
                      FTokens.Line, FTokens.Col);
}

// ---- INTO -------------------------------------------------------------------------------------------

void TZDBQueryManager::AssignIntoTargets(TZDBCursor& Cursor) {
  TZDBExprToken* targets = Argument(&FTokens, IntoClause);
  if (targets == nullptr || targets->GetNumArguments() == 0) return;
  std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
  // An empty result leaves every target NULL rather than a value of an earlier run.
  if (Cursor.GetEoF() || Cursor.GetRowCount() == 0)
    Cursor.InitializeRow(*row);
  else
    Cursor.GetCurrentRow(*row, false);
  TZDBCursorColumns& columns = Cursor.GetCursorColumns();
  for (int32_t i = 0; i < targets->GetNumArguments(); ++i) {
    TZDBExprToken* target = targets->GetArgument(i);
    if (target == nullptr) continue;
    FEvaluator.Evaluate(target);
    if (!target->Value) throw EZDBRuntimeError(u"An INTO target has no value to assign to");
    const TZDBColumn* source = i < columns.GetCount() ? columns.GetCursorColumn(i)->GetSourceColumn() : nullptr;
    const int32_t position = source != nullptr ? Cursor.GetColumns().IndexOf(source) : -1;
    if (position < 0 || position >= row->GetValues().GetCount()) {
      target->Value->SetNull(true);
      continue;
    }
    target->Value->Assign(*row->GetValues().GetItem(position));
  }
}

}  // namespace zdb
