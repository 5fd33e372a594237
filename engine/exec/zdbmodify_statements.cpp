// The work of INSERT (VALUES rows, or the rows of a source query), UPDATE and DELETE on the target
// table's cursor. The common frame is in zdbmodify_managers.cpp.

#include <typeinfo>
#include <vector>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbparam.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_file.h"

namespace zdb {

namespace {

using namespace exec_tokens;

TZDBValue& ValueOf(TZDBExprToken& Token) {
  if (!Token.Value) throw EZDBRuntimeError(u"A token of a data-changing statement has no value");
  return *Token.Value;
}

// Binds every token of the target table list and opens (or refreshes) each table.
void OpenTargetTables(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Statement) {
  TZDBExprToken* tables = Argument(&Statement, TargetTableClause);
  Evaluator.Initialize(tables);
  for (int32_t i = 0; i < Count(tables); ++i) Evaluator.Evaluate(tables->GetArgument(i));
}

// A value expression that is a reference to a statement parameter the caller reads back.
bool IsOutputParamRef(const TZDBExprToken& Token) {
  if (Token.TokenType != ttDYNPARAMREF) return false;
  const auto* reference = ExactOrDynamicCast<const TZDBDynamicParamReferenceValue>(Token.Value.get());
  if (reference == nullptr) return false;
  const int32_t type = reference->GetParamType();
  return type == ParamTypeOutput || type == ParamTypeInputOutput;
}

// The value a column or statement parameter reference stands for now; null for another kind of value
// or when it stands for nothing. The classes are told by the identity of their type records: a
// comparison of type_info objects that differ compares their names, twice per value here, and a class
// whose record is not the one this program holds (a copy in a loaded library) only takes the caller's
// slower way.
TZDBValue* ReferencedValue(const TZDBValue& Value) {
  const std::type_info* type = &typeid(Value);
  if (type == &typeid(TZDBColumnReferenceValue)) {
    return static_cast<const TZDBColumnReferenceValue&>(Value).TZDBColumnReferenceValue::GetReferencedValue();
  }
  if (type == &typeid(TZDBDynamicParamReferenceValue)) {
    return static_cast<const TZDBDynamicParamReferenceValue&>(Value).TZDBDynamicParamReferenceValue::GetReferencedValue();
  }
  return nullptr;
}

// To.Assign(From) for a value written to a target column, or a column's value read back into an
// output parameter, reading and writing the values column and parameter references stand for directly.
// Through a reference, every read of From looked its value up again (a column's through its table's
// cursor, for its null flag and again for its content): a fifth of a prepared one-row INSERT. And
// Assign goes by From's own type, which for a reference is the type it was bound with: a parameter
// given a value of another type since (text for an Integer column) had its text's bytes read as an
// integer, where its value converts as any value of that type does. Target is what To stands for
// (ReferencedValue(To)), which the caller has found.
void AssignThroughReferences(TZDBValue& To, TZDBValue& From, TZDBValue* Target) {
  const TZDBValue* source = Target != nullptr ? ReferencedValue(From) : nullptr;
  if (source == nullptr) {
    To.Assign(From);
    return;
  }
  // A column set to itself (SET Name = Name) is still assigned: that marks it changed.
  Target->Assign(*source);
}

void AssignThroughReferences(TZDBValue& To, TZDBValue& From) { AssignThroughReferences(To, From, ReferencedValue(To)); }

// Whether Target.Assign(Source) would leave Target as it is: both hold a whole number (or a date, time
// or timestamp, stored as one) of one type, not NULL, with the same value. A contained value stores
// such a value in place, as its bytes, with nothing else to mark. (A Boolean is left out: a stored byte
// other than 1 reads as true as well, and the assignment would write 1.)
bool HoldsSameFixedValue(const TZDBValue& Target, const TZDBValue& Source) {
  const int32_t type = Target.GetDataType();
  if (type != Source.GetDataType() || Target.GetNull() || Source.GetNull()) return false;
  switch (type) {
    case DataTypeSmallInt:
      return Target.GetRawSmallInt() == Source.GetRawSmallInt();
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
      return Target.GetRawInteger() == Source.GetRawInteger();
    case DataTypeBigInt:
    case DataTypeTimestamp:
      return Target.GetRawLargeInt() == Source.GetRawLargeInt();
    default:
      return false;
  }
}

// An OUTPUT or INOUT parameter of a VALUES row takes what the insert stored in its column (Column the
// column's reference, Stored the value it stood for when the row was filled, null when it stood for
// none). The stored value is most often the one the parameter gave: then nothing is written again.
void ReadBackParam(TZDBValue& Param, TZDBValue& Column, const TZDBValue* Stored) {
  TZDBValue* target = ReferencedValue(Param);
  if (target == nullptr || Stored == nullptr) {
    AssignThroughReferences(Param, Column);
    return;
  }
  if (!HoldsSameFixedValue(*target, *Stored)) target->Assign(*Stored);
}

}  // namespace

// ---- INSERT ------------------------------------------------------------------------------------------

TZDBInsertManager::TZDBInsertManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse)
    : TZDBModifyManager(EvaluatorToUse, TokensToUse) {
  if (TZDBExprToken* source = Argument(&GetStatement(), SourceQuery)) {
    FQueryManager = std::make_unique<TZDBQueryManager>(EvaluatorToUse, *source);
    FQueryManager->SetWantLiveResult(true);
  }
}

TZDBInsertManager::~TZDBInsertManager() = default;

void TZDBInsertManager::InitializeStatement() {
  TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
  TZDBExprToken& statement = GetStatement();
  FEvaluator.Initialize(Argument(&statement, TargetColumns));
  FEvaluator.Initialize(Argument(&statement, ValueList));
  OpenTargetTables(FEvaluator, statement);
  if (FQueryManager) FQueryManager->InitializeStatement();
}

bool TZDBInsertManager::ExecuteStatement() {
  TZDBExprToken* columns = Argument(&GetStatement(), TargetColumns);
  for (int32_t i = 0; i < Count(columns); ++i) EvaluateUnlessBound(columns->GetArgument(i));
  return FQueryManager ? InsertFromQuery() : InsertValues();
}

void TZDBInsertManager::OpenTarget(TZDBExprToken& Target) {
  // Every VALUES row starts from a fresh active row (InitializeRow): the move to the first row read
  // that row, at every execution, for nothing, and clearing it here cleared it twice. The refresh
  // still finds what others changed.
  TZDBCursorValue* target = FQueryManager ? nullptr : GetTarget();
  if (target != nullptr && target->RefreshUnpositioned(false)) return;
  TZDBModifyManager::OpenTarget(Target);
}

bool TZDBInsertManager::InsertValues() {
  TZDBExprToken& statement = GetStatement();
  TZDBExprToken* columns = Argument(&statement, TargetColumns);
  TZDBExprToken* rows = Argument(&statement, ValueList);
  TZDBCursorValue& target = *GetTarget();
  TZDBLocalCursor& cursor = *target.GetCursor();
  TZDBCursorRow& row = *target.GetActiveRow();
  for (int32_t r = 0; r < Count(rows); ++r) {
    TZDBExprToken* values = rows->GetArgument(r);
    if (values == nullptr) continue;
    const int32_t width = std::min(Count(values), Count(columns));
    FReadBacks.clear();
    cursor.InitializeRow(row);
    for (int32_t j = 0; j < width; ++j) {
      TZDBExprToken* value = values->GetArgument(j);
      if (value == nullptr) continue;
      EvaluateUnlessBound(value);
      TZDBValue& column = ValueOf(*columns->GetArgument(j));
      TZDBValue& given = ValueOf(*value);
      // The row's own value of the column: the insert writes into these same row values, and an
      // OUTPUT or INOUT parameter reads back from it.
      TZDBValue* stored = ReferencedValue(column);
      AssignThroughReferences(column, given, stored);
      if (IsOutputParamRef(*value)) FReadBacks.push_back({&given, &column, stored});
    }
    // The target is not read through its cursor: the cursor stays where it stood.
    if (cursor.Insert(row, false)) ++FAffectedRowCount;
    // What the insert made (defaults, identities, computed columns, triggers' changes) goes back to the
    // caller's OUTPUT and INOUT parameters.
    for (const TReadBack& back : FReadBacks) ReadBackParam(*back.Param, *back.Column, back.Stored);
  }
  return true;
}

bool TZDBInsertManager::InsertFromQuery() {
  TZDBCursor* made = nullptr;
  bool changes = false;
  bool Continue = FQueryManager->Execute(true, u"Query", true, true, made, changes, false);
  std::unique_ptr<TZDBCursor> source(made);
  if (!Continue || !source) return Continue;
  auto* local = dynamic_cast<TZDBLocalCursor*>(source.get());
  if (local == nullptr) throw EZDBRuntimeError(u"The source query of an INSERT needs a local cursor");
  // A live source computes its select items that are not plain columns: the row carries them.
  std::unique_ptr<TZDBCursorRow> sourceRow = source->CreateRow(true);
  // The source's visible columns in order: column i of the source fills target column i.
  std::vector<int32_t> positions;
  TZDBCursorColumns& sourceColumns = source->GetCursorColumns();
  for (int32_t i = 0; i < sourceColumns.GetCount(); ++i) {
    const TZDBColumn* column = sourceColumns.GetCursorColumn(i)->GetSourceColumn();
    if (column == nullptr || column->GetHidden()) continue;
    positions.push_back(source->GetColumns().IndexOf(column));
  }
  TZDBExprToken* columns = Argument(&GetStatement(), TargetColumns);
  const int32_t width = std::min(Count(columns), static_cast<int32_t>(positions.size()));
  TZDBCursorValue& target = *GetTarget();
  TZDBLocalCursor& cursor = *target.GetCursor();
  TZDBCursorRow& row = *target.GetActiveRow();
  TZDBLocalSessionManagerBase& session = FEvaluator.GetSessionManager();
  // Rows the statement inserts into a table it also reads are not read again.
  local->SetStatic(true);
  const int32_t total = source->GetRowCount();
  const int32_t batchSize = cursor.GetTableManager().GetBatchSize();
  int32_t count = 0;
  return UnderUpdate(cursor, [&] {
    source->First();
    while (Continue && !source->GetEoF()) {
      source->ReadRow(*sourceRow);
      if (sourceRow->GetStatus() != TZDBRowsetRow::StatusFree) {
        cursor.InitializeRow(row);
        for (int32_t i = 0; i < width; ++i)
          ValueOf(*columns->GetArgument(i)).Assign(*sourceRow->GetValues().GetItem(positions[static_cast<size_t>(i)]));
        if (cursor.Insert(row)) CountRow(++count, batchSize);
      }
      source->Next();
      Continue = session.CheckProgressInterval(ProgressPercent(count, total));
    }
    FAffectedRowCount = count;
    return Continue;
  });
}

// ---- UPDATE ------------------------------------------------------------------------------------------

void TZDBUpdateManager::InitializeStatement() {
  TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
  TZDBExprToken& statement = GetStatement();
  FEvaluator.Initialize(Argument(&statement, TargetColumns));
  FEvaluator.Initialize(Argument(&statement, ValueList));
  FEvaluator.Initialize(Argument(&statement, WhereClause));
  OpenTargetTables(FEvaluator, statement);
}

bool TZDBUpdateManager::ExecuteStatement() {
  TZDBExprToken& statement = GetStatement();
  TZDBExprToken* targets = Argument(&statement, TargetColumns);
  TZDBExprToken* values = Argument(&statement, ValueList);
  TZDBCursorValue& target = *GetTarget();
  TZDBLocalCursor& cursor = *target.GetCursor();
  TZDBCursorRow& row = *target.GetActiveRow();
  const bool pessimistic = FEvaluator.GetSessionManager().RowLockProtocol == rpPessimistic;
  return WalkTargetRows([&] {
    // The lock is for this change only: the cursor's lock list does not keep it.
    if (pessimistic) cursor.LockCursorRow(row, false);
    try {
      for (int32_t i = 0; i < Count(targets); ++i) {
        TZDBExprToken* column = targets->GetArgument(i);
        TZDBExprToken* value = Argument(values, i);
        if (column == nullptr || value == nullptr) continue;
        FEvaluator.Evaluate(column);
        FEvaluator.Evaluate(value);
        AssignThroughReferences(ValueOf(*column), ValueOf(*value));
      }
      return cursor.Update(row);
    } catch (...) {
      if (pessimistic) {
        try {
          cursor.UnlockCursorRow(row, false);
        } catch (...) {
        }
      }
      throw;
    }
  });
}

// ---- DELETE ------------------------------------------------------------------------------------------

void TZDBDeleteManager::InitializeStatement() {
  TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
  TZDBExprToken& statement = GetStatement();
  FEvaluator.Initialize(Argument(&statement, WhereClause));
  OpenTargetTables(FEvaluator, statement);
}

bool TZDBDeleteManager::ExecuteStatement() {
  TZDBCursorValue& target = *GetTarget();
  TZDBLocalCursor& cursor = *target.GetCursor();
  TZDBCursorRow& row = *target.GetActiveRow();
  return WalkTargetRows([&] { return cursor.Delete(row); });
}

}  // namespace zdb
