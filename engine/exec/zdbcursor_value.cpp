#include "engine/exec/zdbcursor_value.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"
#include "engine/storage/zdbvirtual_table_manager.h"

namespace zdb {

namespace {

constexpr int32_t JoinListArgument = 2;

String DecimalText(int32_t Value) { return FromUtf8(std::to_string(Value)); }

// Whether a move on from place At of a join's probe looks at the table for changes first. The probe
// looked a moment before its first row: the rows after it are those of the same look, read from the
// cache as it stood then (a row the cache has not is read after a look of its own, see
// TZDBLocalCursor::GotoProbedRow). A long run of one key still looks now and then, as a walk's moves
// do, so that a hold on the table comes to its pauses.
constexpr size_t ProbeRowsPerLook = 64;
bool ProbeMoveLooks(size_t At) { return At % ProbeRowsPerLook == 0; }

}  // namespace

TZDBCursorValue::TZDBCursorValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                 TZDBExprToken& TableToken)
    : TZDBReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TZDBCursorValue::~TZDBCursorValue() {
  FActiveRow.reset();
  FCursor.reset();
  if (FDatabaseManager != nullptr) {
    try {
      FDatabaseManager->Close(false);
    } catch (...) {
      // A destructor cannot report it; the database's own close logs its failures.
    }
  }
}

void TZDBCursorValue::ClosedCursorError() const {
  throw EZDBException(ZDB_ERROR_CURSOR,
                      SubstituteArgs(ZDB_MSG_CURSOR_AT, {StringView(FToken.Name), StringView(DecimalText(FToken.Line)),
                                                         StringView(DecimalText(FToken.Col)),
                                                         StringView(ZDB_DETAIL_CURSOR_CLOSED)}),
                      FToken.Line, FToken.Col);
}

TZDBValue* TZDBCursorValue::GetReferencedValue() const {
  if (!FCursor) ClosedCursorError();
  TZDBCursorColumns& columns = FCursor->GetCursorColumns();
  if (columns.GetCount() == 0) return nullptr;
  const TZDBColumn* source = columns.GetCursorColumn(0)->GetSourceColumn();
  return source != nullptr ? GetColumnValue(FCursor->GetColumns().IndexOf(source)) : nullptr;
}

TZDBValue* TZDBCursorValue::GetColumnValue(int32_t Position) const {
  if (!FCursor || !FActiveRow) ClosedCursorError();
  TZDBCursorRowValues& values = FActiveRow->GetValues();
  if (Position < 0 || Position >= values.GetCount()) return nullptr;
  return values.GetItem(Position);
}

void TZDBCursorValue::Open() {
  FProbing = false;
  if (!FCursor) {
    OpenCursor();
  } else {
    FCursor->Refresh();
  }
  MoveFirst();
}

bool TZDBCursorValue::OpenUnpositioned() {
  FProbing = false;
  if (FCursor) return ReadsStoredTable();
  OpenCursor();
  if (!ReadsStoredTable()) {
    MoveFirst();
    return true;
  }
  // Until an execution positions it, the value stands as at the end of the table.
  StandAtEnd();
  return true;
}

bool TZDBCursorValue::RefreshUnpositioned(bool ClearRow) {
  if (!FCursor || !ReadsStoredTable()) return false;
  FProbing = false;
  FCursor->Refresh();
  StandAtEnd(ClearRow);
  return true;
}

bool TZDBCursorValue::ReadsStoredTable() const {
  if (FToken.TokenOperator == toDERIVED || FCursor->GetNumViewManagers() > 0) return false;
  // Asked at every execution of a prepared INSERT: a base table is the usual one.
  const auto* table = ExactOrDynamicCast<const TZDBBaseTable>(&FCursor->GetTable());
  return table != nullptr && !table->GetResultSet() && table->GetTableLoadMethod() == nullptr;
}

void TZDBCursorValue::OpenCursor() {
  TZDBLocalDatabaseManagerBase* database = nullptr;
  if (!FToken.DatabaseName.empty()) {
    if (!FEvaluator.OnOpenDatabase)
      RaiseNotAvailable(FToken, u"Opening another database");
    database = FEvaluator.OnOpenDatabase(FToken.DatabaseName);
  } else {
    database = FEvaluator.Context().CurrentDatabaseManager;
    if (database == nullptr) throw EZDBRuntimeError(u"A table reference was opened without a current database");
    database->Open(ltShared);
  }
  try {
    TZDBVirtualTableManager* manager = database->OpenTableManager(FToken.SourceName, FToken.Name, false);
    try {
      // Writable: the target of INSERT, UPDATE and DELETE changes its rows through this cursor.
      std::unique_ptr<TZDBCursor> cursor = manager->CreateCursor(FToken.Name, false, false, false);
      auto* local = dynamic_cast<TZDBLocalCursor*>(cursor.get());
      if (local == nullptr) throw EZDBRuntimeError(u"A table reference needs a local cursor");
      cursor.release();
      FCursor.reset(local);
    } catch (...) {
      manager->Close(false, true, true);
      throw;
    }
    // The open of the manager is the cursor's from here on: it gives it back when it goes. The
    // computed items of an updatable view are columns its cursor computes for each row.
    FActiveRow = FCursor->CreateRow(FCursor->GetNumViewManagers() > 0);
    FClearedAtEnd = false;
  } catch (...) {
    FActiveRow.reset();
    FCursor.reset();
    database->Close(false);
    throw;
  }
  FDatabaseManager = database;
}

// ---- moving inside the own table -------------------------------------------------------------------

void TZDBCursorValue::ReadActiveRow(TDirection Direction) {
  if (Direction == TDirection::Forward ? FCursor->GetEoF() : FCursor->GetBoF()) {
    StandAtEnd();
    return;
  }
  FAtEnd = false;
  FClearedAtEnd = false;
  FCursor->ReadRow(*FActiveRow);
}

void TZDBCursorValue::StandAtEnd(bool ClearRow) {
  FAtEnd = true;
  if (ClearRow) FActiveRow->GetValues().Clear();
  FClearedAtEnd = ClearRow;
  FActiveRow->SetNumber(0);
  FActiveRow->SetStatus(0);
}

void TZDBCursorValue::SkipInactive(TDirection Direction) {
  ReadActiveRow(Direction);
  while (!FAtEnd && FActiveRow->GetStatus() != 0) {
    if (Direction == TDirection::Forward)
      FCursor->Next();
    else
      FCursor->Prior();
    ReadActiveRow(Direction);
  }
}

void TZDBCursorValue::MoveInProbe(bool FromEnd, TDirection Direction, bool Look) {
  const bool forward = Direction == TDirection::Forward;
  // A value at its end has no row further on either way.
  if (!FromEnd && FAtEnd) {
    StandAtEnd();
    return;
  }
  // The places count from 1: 0 stands before the first row of the probe, its size + 1 after the last.
  size_t at = FromEnd ? (forward ? 0 : FProbeRows.size() + 1) : FProbeAt;
  // The row number the move goes on from.
  int32_t from = FromEnd ? (forward ? 0 : INT32_MAX) : FProbeRows[at - 1];
  for (;;) {
    at = forward ? at + 1 : at - 1;
    if (at < 1 || at > FProbeRows.size()) {
      FProbeAt = forward ? FProbeRows.size() + 1 : 0;
      StandAtEnd();
      return;
    }
    const int32_t number = FProbeRows[at - 1];
    // The rows of a run of numbers are read ahead together when the cache has not the first.
    int32_t run = 1;
    while (forward && at - 1 + static_cast<size_t>(run) < FProbeRows.size() &&
           FProbeRows[at - 1 + static_cast<size_t>(run)] == number + run)
      ++run;
    if (!FCursor->GotoProbedRow(number, run, Look)) {
      // The table changed: the probe is made again for the same linked values, and the move goes on
      // from the row it went from, as over the bitmap of a filter evaluated again.
      if (!FCursor->ProbeQueryFilter(FProbeHandle, FProbeRows, false)) {
        FProbing = false;
        StandAtEnd();
        return;
      }
      Look = false;
      at = forward ? static_cast<size_t>(std::upper_bound(FProbeRows.begin(), FProbeRows.end(), from) - FProbeRows.begin())
                   : static_cast<size_t>(std::lower_bound(FProbeRows.begin(), FProbeRows.end(), from) - FProbeRows.begin()) + 1;
      continue;
    }
    Look = false;
    from = number;
    FProbeAt = at;
    FAtEnd = false;
    FClearedAtEnd = false;
    FCursor->ReadRow(*FActiveRow);
    if (FActiveRow->GetStatus() == 0) return;
  }
}

void TZDBCursorValue::MoveFirst(bool Activated) {
  if (!FCursor) ClosedCursorError();
  if (FProbing) {
    MoveInProbe(true, TDirection::Forward, !Activated);
    return;
  }
  if (Activated) {
    FCursor->FirstAfterActivation();
  } else {
    FCursor->First();
  }
  SkipInactive(TDirection::Forward);
}

void TZDBCursorValue::MoveLast(bool Activated) {
  if (!FCursor) ClosedCursorError();
  if (FProbing) {
    MoveInProbe(true, TDirection::Backward, !Activated);
    return;
  }
  if (Activated) {
    FCursor->LastAfterActivation();
  } else {
    FCursor->Last();
  }
  SkipInactive(TDirection::Backward);
}

void TZDBCursorValue::MoveNext() {
  if (!FCursor) ClosedCursorError();
  if (FProbing) {
    MoveInProbe(false, TDirection::Forward, ProbeMoveLooks(FProbeAt));
    return;
  }
  FCursor->Next();
  SkipInactive(TDirection::Forward);
}

void TZDBCursorValue::MovePrior() {
  if (!FCursor) ClosedCursorError();
  if (FProbing) {
    MoveInProbe(false, TDirection::Backward, ProbeMoveLooks(FProbeAt));
    return;
  }
  FCursor->Prior();
  SkipInactive(TDirection::Backward);
}

// ---- joins -----------------------------------------------------------------------------------------

int32_t TZDBCursorValue::JoinCount() const {
  if (FJoinWalk) return static_cast<int32_t>(FJoinSteps.size());
  const TZDBExprToken* joins = FToken.GetNumArguments() > JoinListArgument ? FToken.GetArgument(JoinListArgument) : nullptr;
  return joins != nullptr ? joins->GetNumArguments() : 0;
}

TZDBExprToken& TZDBCursorValue::Join(int32_t Index) const {
  if (FJoinWalk) return *FJoinSteps[static_cast<size_t>(Index)].Join;
  return *FToken.GetArgument(JoinListArgument)->GetArgument(Index);
}

TZDBCursorValue& TZDBCursorValue::TargetOf(const TZDBExprToken& Join) {
  TZDBExprToken* target = Join.TargetToken;
  TZDBCursorValue* value = target != nullptr ? AsCursorValue(target->Value.get()) : nullptr;
  if (value == nullptr) throw EZDBRuntimeError(u"A join target was not opened as a table reference");
  return *value;
}

TZDBCursorValue& TZDBCursorValue::TargetAt(int32_t Index) const {
  if (FJoinWalk) return *FJoinSteps[static_cast<size_t>(Index)].Target;
  return TargetOf(Join(Index));
}

void TZDBCursorValue::BeginJoinWalk() {
  EndJoinWalk();
  const int32_t count = JoinCount();
  for (int32_t i = 0; i < count; ++i) {
    TZDBExprToken& join = Join(i);
    TZDBExprToken* target = join.TargetToken;
    TZDBCursorValue* value = target != nullptr ? AsCursorValue(target->Value.get()) : nullptr;
    if (value == nullptr) {
      FJoinSteps.clear();
      return;
    }
    FJoinSteps.push_back({&join, value});
  }
  for (const TJoinStep& step : FJoinSteps) step.Target->BeginJoinWalk();
  FJoinWalk = true;
}

void TZDBCursorValue::EndJoinWalk() {
  if (!FJoinWalk) return;
  FJoinWalk = false;
  for (const TJoinStep& step : FJoinSteps) step.Target->EndJoinWalk();
  FJoinSteps.clear();
}

void TZDBCursorValue::ExpectJoinChecks(int32_t Checks) const {
  for (int32_t i = 0; i < JoinCount(); ++i) {
    const TZDBExprToken* target = Join(i).TargetToken;
    const TZDBCursorValue* value = target != nullptr ? AsCursorValue(target->Value.get()) : nullptr;
    if (value == nullptr || !value->FCursor) continue;
    if (auto* table = ExactOrDynamicCast<TZDBTableManager>(&value->FCursor->GetTableManager()))
      table->ExpectReadHoldChecks(Checks);
    value->ExpectJoinChecks(Checks);
  }
}

bool TZDBCursorValue::IsFirstTable() const {
  const TZDBExprToken* from = FToken.UpperToken;
  return from != nullptr && from->GetNumArguments() > 0 && from->GetArgument(0) == &FToken;
}

bool TZDBCursorValue::ProbeJoin(TZDBExprToken& Join) {
  auto* filter = static_cast<TZDBQueryFilter*>(Join.FilterObject);
  if (filter == nullptr) return false;
  const int32_t handle = filter->GetHandle();
  // The rows of the last probe stand for a driver row that brings the same values (see
  // TZDBQueryFilter::SameOrSaveInputs).
  const bool kept = FProbing && FProbeHandle == handle;
  FProbing = FCursor->ProbeQueryFilter(handle, FProbeRows, kept);
  FProbeHandle = handle;
  return FProbing;
}

bool TZDBCursorValue::PositionJoin(int32_t Index, TDirection Direction, bool Activate, bool WantProgress,
                                   bool& Continue) {
  TZDBExprToken& join = Join(Index);
  TZDBCursorValue& target = TargetAt(Index);
  // A join whose condition is one indexed equality reads the entries equal to the driver row's value
  // straight from the index; any other activates its filter, and the target moves to its first or
  // last row at once: the activation leaves its position alone.
  const bool probed = Activate && join.TokenOperator != toCROSSJOIN && target.ProbeJoin(join);
  const bool activated =
      !probed && Activate && join.TokenOperator != toCROSSJOIN && ActivateJoinFilter(join, *target.FCursor, false);
  // Filters that keep no row (a left outer join's driver row without a match) leave the target no row
  // to move to: it stands at its end as the move would leave it, without the move asking its table
  // for changes again right after the activation did.
  const bool none = probed ? target.FProbeRows.empty()
                           : target.FCursor->GetFiltersInEffect() && target.FCursor->GetRowCount() == 0;
  if (target.JoinCount() == 0 && none) {
    // Driver row after driver row without a match finds the target's row as the last one left it:
    // cleared, with nothing read into it or written to it since.
    if (!target.FAtEnd || !target.FClearedAtEnd || target.FActiveRow->GetValues().GetModified()) target.StandAtEnd();
    return join.TokenOperator == toLEFTOUTERJOIN;
  }
  const bool found = Direction == TDirection::Forward ? target.FirstRow(WantProgress, Continue, probed || activated)
                                                      : target.LastRow(WantProgress, Continue, probed || activated);
  return found || join.TokenOperator == toLEFTOUTERJOIN;
}

bool TZDBCursorValue::PositionJoins(TDirection Direction, bool WantProgress, bool& Continue) {
  bool result = true;
  for (int32_t i = 0; i < JoinCount() && Continue; ++i)
    if (!PositionJoin(i, Direction, true, WantProgress, Continue)) result = false;
  return result;
}

void TZDBCursorValue::CheckProgress(bool WantProgress, bool& Continue) {
  if (WantProgress) Continue = FEvaluator.GetSessionManager().GetProgress().CheckInterval();
}

bool TZDBCursorValue::SettleJoins(TDirection Direction, bool WantProgress, bool& Continue) {
  bool result = false;
  while (Continue && !FAtEnd) {
    result = PositionJoins(Direction, WantProgress, Continue);
    if (result) break;
    if (Direction == TDirection::Forward)
      MoveNext();
    else
      MovePrior();
    CheckProgress(WantProgress, Continue);
  }
  return result && !FAtEnd;
}

bool TZDBCursorValue::FirstRow(bool WantProgress, bool& Continue, bool Activated) {
  MoveFirst(Activated);
  if (FAtEnd) {
    if (!IsFirstTable()) PositionJoins(TDirection::Forward, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(TDirection::Forward, WantProgress, Continue);
}

bool TZDBCursorValue::LastRow(bool WantProgress, bool& Continue, bool Activated) {
  MoveLast(Activated);
  if (FAtEnd) {
    PositionJoins(TDirection::Backward, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(TDirection::Backward, WantProgress, Continue);
}

bool TZDBCursorValue::IndexEndRow(int32_t IndexNumber, bool Last, bool Looked) {
  if (!FCursor) ClosedCursorError();
  FCursor->GotoIndexEnd(IndexNumber, Last, !Looked);
  ReadActiveRow(Last ? TDirection::Backward : TDirection::Forward);
  if (!FAtEnd && FActiveRow->GetStatus() != 0) StandAtEnd();
  return !FAtEnd;
}

bool TZDBCursorValue::AdvanceJoin(int32_t Index, TDirection Direction, bool WantProgress, bool& Continue) {
  TZDBExprToken& join = Join(Index);
  TZDBCursorValue& target = TargetAt(Index);
  // A target standing at its end (a left outer join's row without a match) has no row further on: a
  // move would only ask its table for changes and read the end again, once for every driver row.
  const bool moved = !target.FAtEnd && (Direction == TDirection::Forward ? target.NextRow(WantProgress, Continue)
                                                                         : target.PriorRow(WantProgress, Continue));
  if (moved) return true;
  if (Index == 0 || !AdvanceJoin(Index - 1, Direction, WantProgress, Continue)) return false;
  // An earlier join moved on: this target starts again under its filter, which stays as activated.
  const bool found = Direction == TDirection::Forward ? target.FirstRow(WantProgress, Continue)
                                                      : target.LastRow(WantProgress, Continue);
  return found || join.TokenOperator == toLEFTOUTERJOIN;
}

bool TZDBCursorValue::NextRow(bool WantProgress, bool& Continue) {
  if (JoinCount() == 0) {
    MoveNext();
    return !FAtEnd;
  }
  if (!FAtEnd && AdvanceJoin(JoinCount() - 1, TDirection::Forward, WantProgress, Continue)) return true;
  MoveNext();
  return SettleJoins(TDirection::Forward, WantProgress, Continue);
}

bool TZDBCursorValue::PriorRow(bool WantProgress, bool& Continue) {
  if (JoinCount() == 0) {
    MovePrior();
    return !FAtEnd;
  }
  if (!FAtEnd && AdvanceJoin(JoinCount() - 1, TDirection::Backward, WantProgress, Continue)) return true;
  MovePrior();
  return SettleJoins(TDirection::Backward, WantProgress, Continue);
}

bool TZDBCursorValue::RefreshRow(bool WantProgress, bool& Continue) {
  if (!FCursor) ClosedCursorError();
  SkipInactive(TDirection::Forward);
  if (FAtEnd) {
    PositionJoins(TDirection::Forward, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SettleJoins(TDirection::Forward, WantProgress, Continue);
}

bool ActivateJoinFilter(TZDBExprToken& Join, TZDBLocalCursor& TargetCursor, bool Settle) {
  auto* filter = static_cast<TZDBQueryFilter*>(Join.FilterObject);
  if (filter == nullptr) return false;
  TargetCursor.ActivateQueryFilter(filter->GetHandle(), Settle);
  return true;
}

}  // namespace zdb
