/*
 * Runs a query on behalf of an expression and gives its outcome back as a single value or as a
 * membership test. Execute prepares on first use, then either keeps the result already made in the
 * current run or has the query manager run, and reads the cursor's current row, from which
 * GetReferencedValue serves its value. BuildSubQueryColumns needs the cursor that Execute obtains,
 * and the value set needs those columns, so the calls go in that order. The set caches the
 * cursor's rows: Execute decides whether it stays valid, and FindInValueSet and ValueSetForWalk
 * decide when filling it pays.
 */
#include "engine/exec/zdbquery_value.h"

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

// ---- TZDBQueryManagerValue ----------------------------------------------------------------------

TZDBQueryManagerValue::TZDBQueryManagerValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                             TZDBExprToken& TokensToUse)
    : TZDBReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {
  FQueryManager = std::make_unique<TZDBQueryManager>(EvaluatorToUse, TokensToUse);
  FQueryManager->SetWantLiveResult(true);
  SetDataType(TokensToUse.GetDataType());
  SetSubType(TokensToUse.GetSubType());
  SetScale(TokensToUse.GetScale());
  SetCollation(TokensToUse.Collation);
}

TZDBQueryManagerValue::~TZDBQueryManagerValue() = default;

void TZDBQueryManagerValue::Prepare() {
  if (FPrepared || FPreparing) return;
  FPreparing = true;
  try {
    FQueryManager->InitializeStatement();
  } catch (...) {
    // A failed preparation leaves FPrepared false, and clearing this flag lets a later call past
    // the guard to try again.
    FPreparing = false;
    throw;
  }
  FPreparing = false;
  FPrepared = true;
}

bool TZDBQueryManagerValue::Execute() {
  Prepare();
  TZDBCursor* none = nullptr;
  bool changes = false;
  return FQueryManager->Execute(false, u"", false, false, none, changes, false);
}

// ---- TZDBQueryValue -----------------------------------------------------------------------------

TZDBQueryValue::TZDBQueryValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                               TZDBExprToken& TokensToUse)
    : TZDBQueryManagerValue(EvaluatorToUse, CharacterSetToUse, TokensToUse) {}

TZDBQueryValue::~TZDBQueryValue() {
  // Dependents go first: the values were built over the mapped columns, and those refer to the
  // cursor's own columns.
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FResultCursor.reset();
}

TZDBValue* TZDBQueryValue::GetReferencedValue() const {
  if (!FResultCursor || !FResultCursorRow) return nullptr;
  TZDBCursorColumns& columns = FResultCursor->GetCursorColumns();
  if (columns.GetCount() == 0) return nullptr;
  const TZDBColumn* source = columns.GetCursorColumn(0)->GetSourceColumn();
  if (source == nullptr) return nullptr;
  // Row values are indexed as GetColumns is, not as the cursor columns are, so the position goes
  // through the source column: when cursor column 0 has the third column of GetColumns as its
  // source, item 2 is read.
  const int32_t position = FResultCursor->GetColumns().IndexOf(source);
  TZDBCursorRowValues& values = FResultCursorRow->GetValues();
  return position >= 0 && position < values.GetCount() ? values.GetItem(position) : nullptr;
}

int32_t TZDBQueryValue::GetResultRowCount() const { return FResultCursor ? FResultCursor->GetRowCount() : 0; }

void TZDBQueryValue::ReadCurrentRow() {
  if (!FResultCursor) return;
  if (!FResultCursorRow) FResultCursorRow = FResultCursor->CreateRow(true);
  if (FResultCursor->GetEoF() || FResultCursor->GetRowCount() == 0)
    FResultCursor->InitializeRow(*FResultCursorRow);
  else
    FResultCursor->GetCurrentRow(*FResultCursorRow, false);
}

bool TZDBQueryValue::RunsAgainInThisRun() const {
  const uint64_t run = FEvaluator.GetQueryRunMark();
  // A run mark of 0 never allows reuse. With mark 7, the first outer row executes and records 7,
  // later rows find 7 and may keep the result, and a run marked 8 executes again.
  if (run == 0 || run != FRunMark || !FResultCursor || FTokens.TokenOperator != toUNCORRELATED ||
      FQueryManager->GetAlwaysExecute())
    return true;
  // A write of this process to a source since (a statement or routine of the run changing a table
  // the sub-query reads) asks for the change check.
  return FQueryManager->SumReferencedUpdateCounters() != FRunUpdateCounter;
}

bool TZDBQueryValue::Execute() {
  Prepare();
  // Another row of the run that made the result: the cursor, its current row and the value set stand
  // as that execution left them.
  if (!RunsAgainInThisRun()) return true;
  // Cleared before running, so that an exception or a stopped execution leaves no mark by which
  // the next evaluation would take the result as finished.
  FRunMark = 0;
  // The value set outlives this execution only when the result stays as it was; a failure drops it.
  const bool keepValueSet = FValueSetValid;
  FValueSetValid = false;
  bool changes = false;
  bool completed = false;
  if (!FResultCursor) {
    TZDBCursor* made = nullptr;
    completed = FQueryManager->Execute(true, FTokens.Name, true, false, made, changes, false);
    if (made != nullptr) {
      auto* local = dynamic_cast<TZDBLocalCursor*>(made);
      if (local == nullptr) {
        // FResultCursor does not own the cursor yet, so it is freed here before the throw.
        delete made;
        throw EZDBRuntimeError(u"A sub-query's result needs a local cursor");
      }
      FResultCursor.reset(local);
      FResultCursorRow = FResultCursor->CreateRow(true);
    }
  } else {
    TZDBCursor* given = FResultCursor.get();
    completed = FQueryManager->Execute(false, u"", false, false, given, changes, false);
  }
  ReadCurrentRow();
  FValueSetValid = keepValueSet && completed && !changes;
  if (completed) {
    FRunMark = FEvaluator.GetQueryRunMark();
    FRunUpdateCounter = FQueryManager->GetUpdateCounter();
  }
  return completed;
}

bool TZDBQueryValue::BuildValueSet() {
  FValueSet.clear();
  if (!FResultCursor || !FSubQueryColumns || FSubQueryColumns->GetCount() != 1) return false;
  const TZDBColumn* source = FSubQueryColumns->GetCursorColumn(0)->GetSourceColumn();
  // A column the cursor computes for each row is left to the locate.
  if (source == nullptr || source->GetComputed() || !IsExactIntegerType(source->GetDataType())) return false;
  const int32_t position = FResultCursor->GetColumns().IndexOf(source);
  if (position < 0) return false;
  // A separate row keeps the walk from overwriting FResultCursorRow, which GetReferencedValue
  // reads.
  std::unique_ptr<TZDBCursorRow> row = FResultCursor->CreateRow(false);
  if (position >= row->GetValues().GetCount()) return false;
  // The locate that the set stands in for leaves the cursor on another row as well.
  FSearchesSinceFill = 0;
  FValueSetRows = 0;
  for (FResultCursor->First(); !FResultCursor->GetEoF(); FResultCursor->Next()) {
    // NULL rows count too: this is the cost of the filling, which FindInValueSet weighs against
    // the searches made.
    ++FValueSetRows;
    FResultCursor->ReadRow(*row);
    const TZDBValue& value = *row->GetValues().GetItem(position);
    if (!value.GetNull()) FValueSet.insert(value.GetAsLargeInt());
  }
  FValueSetValid = true;
  return true;
}

bool TZDBQueryValue::FindInValueSet(const TZDBValue& Search, bool& Found) {
  if (FValueSetUnusable || FTokens.TokenOperator == toCORRELATED || FQueryManager->GetAlwaysExecute()) return false;
  if (Search.GetNull() || !IsExactIntegerType(Search.GetDataType())) return false;
  ++FSearchesSinceFill;
  if (!FValueSetValid) {
    // The first search fills at once, as FValueSetRows starts at 0. Searches the set answers count
    // as well: after a filling of 100 rows and 30 answered searches, a dropped set sends the next
    // 70 searches to the locate (counts 31 to 100), and the one that reaches 101 fills it again.
    if (FSearchesSinceFill <= FValueSetRows) return false;
    if (!BuildValueSet()) {
      // Final for this object. BuildValueSet also fails without a cursor or sub-query columns, so
      // both must exist before the first search that gets this far.
      FValueSetUnusable = true;
      return false;
    }
  }
  Found = FValueSet.count(Search.GetAsLargeInt()) != 0;
  return true;
}

const std::unordered_set<int64_t>* TZDBQueryValue::ValueSetForWalk(int32_t DataType, int64_t Rows) {
  if (FValueSetUnusable || FTokens.TokenOperator != toUNCORRELATED || FQueryManager->GetAlwaysExecute() ||
      !FResultCursor || !FSubQueryValues || FSubQueryValues->GetCount() != 1 ||
      FSubQueryValues->GetItem(0)->GetDataType() != DataType)
    return nullptr;
  if (!FValueSetValid) {
    // The walk's size is known beforehand, so the count of past searches is not consulted: 500
    // result rows against a walk of 200 give null, 200 against 200 fill the set. A set already
    // valid is given whatever its size.
    if (GetResultRowCount() > Rows) return nullptr;
    if (!BuildValueSet()) {
      FValueSetUnusable = true;
      return nullptr;
    }
  }
  // Points at the member itself, so the next filling changes what the caller sees.
  return &FValueSet;
}

void TZDBQueryValue::BuildSubQueryColumns() {
  if (FSubQueryColumns || !FResultCursor) return;
  auto columns = std::make_unique<TZDBMappedCursorColumns>(FResultCursor.get());
  TZDBCursorColumns& cursorColumns = FResultCursor->GetCursorColumns();
  for (int32_t i = 0; i < cursorColumns.GetCount(); ++i) {
    TZDBCursorColumn* column = cursorColumns.GetCursorColumn(i);
    TZDBColumn* source = column->GetSourceColumn();
    // Skipped columns do not count towards the one-column test of the value set, so one visible
    // column beside a hidden one still qualifies.
    if (source == nullptr || source->GetHidden()) continue;
    // The mapping refers to the cursor's own columns; it owns none.
    columns->Add(column);
  }
  FSubQueryValues = std::make_unique<TZDBContainedCursorColumnValues>(columns.get());
  FSubQueryColumns = std::move(columns);
}

}  // namespace zdb
