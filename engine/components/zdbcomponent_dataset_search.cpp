// TZDBDataSet: searching, filters, record locks, stream copies, cached updates and provider support.
// Everything here is a cursor operation; the dataset only keeps its window of records in step.
//
// Filter states: no filter (handle 0, no record filter); expression filter created and active; record
// filter attached (the cursor calls back for each candidate row, read into the filter buffer's row);
// internal filtering (switched on only for the length of one FindRecord). Caching: while it runs the
// dataset works on the caching cursor and the filter state of the base cursor is parked.

#include <algorithm>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/components/zdbcomponent_dataset.h"
#include "engine/components/zdbdata_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// The error rule for the operations that turn a user abort into the silent abort.
template <class F>
void Guarded(F&& Call) {
  // RaiseComponentError takes no argument and works on the exception being handled, so it has to
  // be called from inside a catch block, as here.
  try {
    Call();
  } catch (...) {
    RaiseComponentError();
  }
}

// The error rule for the operations that ignore a user abort.
template <class F>
void AbortIgnored(F&& Call) {
  // The abort handler must stand before the catch-all. An aborted call then counts as done, and
  // the caller goes on with whatever state the cursor was left in.
  try {
    Call();
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

// A large object counts as text only when it is a CLOB. A null column, meaning the cursor column
// has no source column, is not text, so LocateRecord then passes a partial length of 0.
bool IsTextColumn(const TZDBColumn* Column) {
  if (Column == nullptr) return false;
  return Column->GetDataType() == DataTypeCharacter ||
         (Column->GetDataType() == DataTypeLargeObject && Column->GetSubType() == SubTypeClob);
}

}  // namespace

// ---- Locate and Lookup --------------------------------------------------------------------------

bool TZDBDataSet::LocateRecord(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t Options) {
  // The search moves the cursor without moving the framework's active record. CursorPosChanged
  // therefore runs before anything can fail, so that a later UpdateCursorPos repositions the
  // cursor even after an abort or an error.
  CheckBrowseMode();
  CursorPosChanged();
  const StringView trimmed = TrimWhite(KeyFields);
  if (trimmed.empty()) throw EDatabaseError(u"No fields specified for locate");
  bool found = false;
  try {
    std::unique_ptr<TZDBMappedCursorColumns> columns = FHandle->GetColumnsForNames(trimmed);
    // The values are built over the mapped columns, so the columns are declared first and
    // destroyed last.
    TZDBContainedCursorColumnValues values(columns.get());
    // Surplus values are ignored and surplus columns get no value. With three columns and two
    // values, supplied is 2, and partial matching below applies to the column at index 1, the last
    // one that has a value.
    const int32_t supplied = std::min(static_cast<int32_t>(KeyValues.size()), values.GetCount());
    for (int32_t i = 0; i < supplied; ++i) values.GetItem(i)->SetAsVariant(KeyValues[static_cast<size_t>(i)]);
    // The partial length is the size of the last supplied value as a string: "Sm" under
    // loPartialKey gives 2. It stays 0 without the option, without values, for a null value and
    // for a column that is not text.
    int32_t partialLength = 0;
    if ((Options & loPartialKey) != 0 && supplied > 0 &&
        IsTextColumn(columns->GetCursorColumn(supplied - 1)->GetSourceColumn())) {
      const TZDBValue* last = values.GetItem(supplied - 1);
      partialLength = last->GetNull() ? 0 : static_cast<int32_t>(last->GetAsString().size());
    }
    found = FHandle->Locate(*columns, values, partialLength, (Options & loCaseInsensitive) != 0);
  } catch (const EZDBAbortException&) {
    // A user abort is reported as "not found", so Locate does not resync and Lookup returns Null.
    return false;
  } catch (...) {
    RaiseComponentError();
  }
  return found;
}

// The before-scroll event fires even when nothing is found. Resync and the after-scroll event
// follow only on a hit, so a miss leaves the window of records as it was.
bool TZDBDataSet::Locate(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) {
    Resync(0);
    DoAfterScroll();
  }
  return found;
}

// Reads the found row into a temporary buffer instead of scrolling to it: there are no scroll
// events and no Resync, and the active record stays. The options are 0, so the match is neither
// partial nor case-insensitive.
TZDBVariant TZDBDataSet::Lookup(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues,
                                StringView ResultFields) {
  TZDBVariant result = TZDBVariant::Null();
  if (!LocateRecord(KeyFields, KeyValues, 0)) return result;
  TRecordBuffer temp = GetTempBuffer();
  // The temporary state together with FLookupBuffer directs field reads to the temporary buffer.
  // Both must be undone on every way out, or later reads would still go to that buffer.
  const TDataSetState saved = SetTempState(dsCalcFields);
  FLookupBuffer = temp;
  try {
    Guarded([&] { FHandle->GetCurrentRow(RowOf(temp), false); });
    // The calculated fields are worked out after the row has arrived and before the result is
    // read, because the result field may itself be calculated.
    GetCalcFields(temp);
    result = FieldByName(ResultFields).GetAsVariant();
  } catch (...) {
    FLookupBuffer = nullptr;
    RestoreState(saved);
    throw;
  }
  FLookupBuffer = nullptr;
  RestoreState(saved);
  return result;
}

// Moves to the next, prior, first or last record that passes the filters, even while Filtered is
// off. In that case the filters are switched on for this one move and taken off again before the
// window is resynced.
bool TZDBDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  CursorPosChanged();
  // Next and Prior start from the cursor's own position, so the cursor is first put on the active
  // record.
  UpdateCursorPos();
  const bool internal = !GetFiltered();
  if (internal) {
    // The flag must be set before ActivateFilters, because InstallExprFilter activates a handle
    // only when Filtered or this flag is on.
    FInternalFiltered = true;
    try {
      ActivateFilters();
    } catch (...) {
      FInternalFiltered = false;
      DeactivateFilters(false);
      throw;
    }
  }
  try {
    if (GoForward) {
      if (Restart)
        FHandle->First();
      else
        FHandle->Next();
      found = !FHandle->GetEoF();
    } else {
      if (Restart)
        FHandle->Last();
      else
        FHandle->Prior();
      found = !FHandle->GetBoF();
    }
  } catch (const EZDBAbortException&) {
    found = false;
  } catch (...) {
    if (internal) {
      FInternalFiltered = false;
      // A second failure while removing the filters is dropped. Once this inner handler ends, the
      // failed move is again the current exception, and that is the one RaiseComponentError
      // reports.
      try {
        DeactivateFilters(false);
      } catch (...) {
      }
    }
    RaiseComponentError();
  }
  if (internal) {
    FInternalFiltered = false;
    DeactivateFilters(false);
  }
  if (found) {
    Resync(0);
    DoAfterScroll();
  }
  return found;
}

// ---- filters ------------------------------------------------------------------------------------

void TZDBDataSet::InstallExprFilter(int32_t Handle) {
  // While filtering is on, the new filter takes effect at once: with old handle 3 and new handle
  // 5, filter 3 is dropped, 5 is stored and then activated. Handle 0 only removes the old filter,
  // and failures are then ignored.
  if (GetFiltered() || FInternalFiltered) {
    CursorPosChanged();
    try {
      if (FExprFilterHandle != 0) FHandle->DropFilter(FExprFilterHandle);
      FExprFilterHandle = Handle;
      if (Handle != 0) FHandle->ActivateFilter(Handle);
    } catch (...) {
      if (Handle != 0) RaiseComponentError();
    }
    return;
  }
  // With both filtering switches off, the old filter is dropped and the new handle is only
  // recorded, not activated.
  try {
    if (FExprFilterHandle != 0) FHandle->DropFilter(FExprFilterHandle);
  } catch (...) {
    FExprFilterHandle = Handle;
    if (Handle != 0) RaiseComponentError();
    return;
  }
  FExprFilterHandle = Handle;
}

// Builds the expression filter from the Filter text and options, and attaches the record filter
// when a handler is assigned; both can be in force together. If the user aborts building the
// expression, the handle stays 0 and no expression filter applies.
void TZDBDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  int32_t handle = 0;
  if (!GetFilter().empty()) {
    try {
      handle = FHandle->CreateFilter(GetFilter(), (GetFilterOptions() & foCaseInsensitive) != 0,
                                     (GetFilterOptions() & foNoPartialCompare) != 0, 1);
    } catch (const EZDBAbortException&) {
      handle = 0;
    } catch (...) {
      RaiseComponentError();
    }
  }
  InstallExprFilter(handle);
  FFilterExecutionTime += FHandle->GetFilterExecutionTime();
  if (GetOnFilterRecord()) AttachRecordFilter();
}

// The expression filter is deactivated but not dropped: FExprFilterHandle keeps its handle until
// InstallExprFilter replaces it. While closing, errors from the deactivation are swallowed so that
// they do not stop the close.
void TZDBDataSet::DeactivateFilters(bool Closing) {
  if (FHandle == nullptr) return;
  DetachRecordFilter();
  if (FExprFilterHandle == 0) return;
  try {
    FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (const EZDBAbortException&) {
  } catch (...) {
    if (!Closing) RaiseComponentError();
  }
}

// The cursor is given a pointer to the filter buffer's pool row. Whenever the pool rows are made
// anew, the filter must be detached or attached again, or the cursor would keep a pointer to the
// old row.
void TZDBDataSet::AttachRecordFilter() {
  FHandle->SetOnFilterRow([this](bool& Accept) { FilterCallback(Accept); });
  FHandle->SetFilterRow(&RowOf(FFilterRecordBuffer));
}

void TZDBDataSet::DetachRecordFilter() {
  if (FHandle == nullptr) return;
  FHandle->SetOnFilterRow(nullptr);
  FHandle->SetFilterRow(nullptr);
}

// Runs for each candidate row in the dsFilter state. Accept starts as true, so a handler that does
// not touch it keeps the row. The handler is looked up on each call, so a replaced one takes
// effect without a new callback.
void TZDBDataSet::FilterCallback(bool& Accept) {
  const TDataSetState saved = SetTempState(dsFilter);
  Accept = true;
  try {
    if (GetOnFilterRecord()) GetOnFilterRecord()(*this, Accept);
  } catch (...) {
    // A failing handler does not hide rows: the row stays accepted.
    Accept = true;
    InternalHandleException();
  }
  RestoreState(saved);
}

void TZDBDataSet::SetFiltered(bool Value) {
  if (!GetActive()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != GetFiltered()) {
    // The property is stored first because InstallExprFilter consults GetFiltered when
    // ActivateFilters runs.
    TDataSet::SetFiltered(Value);
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters(false);
  }
  // An active dataset returns to the first record even when the value has not changed.
  First();
}

// The new filter is created before the old one is dropped, so an expression the engine rejects
// raises here and leaves the old filter in force.
void TZDBDataSet::ReplaceExprFilter(StringView Text, uint32_t Options) {
  int32_t handle = 0;
  if (!Text.empty()) {
    try {
      handle =
          FHandle->CreateFilter(Text, (Options & foCaseInsensitive) != 0, (Options & foNoPartialCompare) != 0, 1);
    } catch (const EZDBAbortException&) {
      handle = 0;
    } catch (...) {
      RaiseComponentError();
    }
  }
  FFilterExecutionTime = 0;
  InstallExprFilter(handle);
  FFilterExecutionTime = FHandle->GetFilterExecutionTime();
}

void TZDBDataSet::SetFilterText(StringView Value) {
  const bool live = GetActive() && GetFiltered();
  if (live) {
    CheckBrowseMode();
    if (Value != StringView(GetFilter())) {
      ReplaceExprFilter(Value, GetFilterOptions());
    }
  }
  // The text is stored only after the new filter is in place. If ReplaceExprFilter raises, the
  // property still holds the old text.
  TDataSet::SetFilterText(Value);
  if (live) First();
}

void TZDBDataSet::SetFilterOptions(uint32_t Value) {
  const bool live = GetActive() && GetFiltered();
  if (live) {
    CheckBrowseMode();
    if (Value != GetFilterOptions()) {
      // The property still holds the old options at this point, so the new ones are passed
      // explicitly.
      ReplaceExprFilter(GetFilter(), Value);
    }
  }
  TDataSet::SetFilterOptions(Value);
  if (live) First();
}

void TZDBDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!GetActive() || !GetFiltered()) {
    TDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  // Whether there is a handler must be noted before Value is moved from.
  const bool attach = static_cast<bool>(Value);
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (attach)
    AttachRecordFilter();
  else
    DetachRecordFilter();
  First();
}

// ---- record locks -------------------------------------------------------------------------------

void TZDBDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  TRecordBuffer record = ActiveBuffer();
  if (record == nullptr) throw EDatabaseError(u"Cannot perform this operation on an empty dataset");
  // The row to lock is named by the number held in the active buffer's pool row.
  Guarded([&] { FHandle->LockRow(RowOf(record).GetNumber(), -1, -1); });
  GetCalcFields(record);
  DataEvent(deRecordChange, nullptr);
}

void TZDBDataSet::UnlockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  TRecordBuffer record = ActiveBuffer();
  // Unlocking on an empty dataset does nothing, whereas LockCurrentRecord raises an error there.
  if (record == nullptr) return;
  AbortIgnored([&] { FHandle->UnlockRow(RowOf(record).GetNumber()); });
}

void TZDBDataSet::UnlockAllRecords() {
  CheckBrowseMode();
  AbortIgnored([&] { FHandle->UnlockAllRows(); });
}

bool TZDBDataSet::RecordIsLocked() {
  // Requires only an open dataset, not browse mode, so it does not end an edit. The cursor answers
  // for its own current row, hence the repositioning first.
  CheckActive();
  UpdateCursorPos();
  bool locked = false;
  Guarded([&] { locked = FHandle->GetRowLocked(); });
  return locked;
}

// ---- stream copies ------------------------------------------------------------------------------

void TZDBDataSet::SaveToStream(TStream& DestStream) {
  CheckActive();
  TZDBStreamWrapper wrapper(DestStream);
  Guarded([&] { FHandle->SaveToStream(wrapper, false); });
  // Saving moves the cursor through its rows. Marking the position as changed makes
  // UpdateCursorPos bring it back to the active record.
  CursorPosChanged();
  UpdateCursorPos();
}

void TZDBDataSet::LoadFromStream(TStream& SourceStream) {
  CheckActive();
  SourceStream.SetPosition(0);
  TZDBStreamWrapper wrapper(SourceStream);
  Guarded([&] { FHandle->LoadFromStream(wrapper, 0); });
  CursorPosChanged();
  UpdateCursorPos();
  // The load can change the rows behind the window, so the buffers are fetched again, which
  // SaveToStream does not need.
  Resync(0);
}

// ---- cached updates -----------------------------------------------------------------------------

void TZDBDataSet::SaveCursorState() {
  FSaveFiltered = GetFiltered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = GetFilter();
  FSaveFilterOptions = GetFilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = GetOnFilterRecord();
  FSaveFilterExecutionTime = FFilterExecutionTime;
  // The parked handle belongs to the base cursor. Zeroing the field keeps later filter changes
  // from dropping that handle on the caching cursor.
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  // Stored without touching a cursor: the caching cursor starts unfiltered.
  TDataSet::SetFiltered(false);
  TDataSet::SetFilterText(u"");
  TDataSet::SetFilterOptions(0);
}

void TZDBDataSet::ClearCursorState() {
  // Filtered goes off first, while FHandle is still the caching cursor. The setters after it then
  // merely store their values and build no filter.
  SetFiltered(false);
  FInternalFiltered = false;
  SetOnFilterRecord(nullptr);
  SetFilterText(u"");
  SetFilterOptions(0);
}

// Uses the base class setters, so no cursor is called: the base cursor kept its expression filter
// while parked. FHandle must already be the base cursor, and the caller attaches the record filter
// again.
void TZDBDataSet::RestoreCursorState() {
  FExprFilterHandle = FSaveExprFilterHandle;
  TDataSet::SetOnFilterRecord(FSaveOnFilterRecord);
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  TDataSet::SetFilterText(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetFiltered(FSaveFiltered);
  FSaveOnFilterRecord = nullptr;
}

void TZDBDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TZDBCursor* base = FHandle;
  try {
    TZDBCursor* caching = nullptr;
    Guarded([&] { caching = base->StartCachedUpdates(); });
    // The base cursor's record filter reads into the filter buffer's row, which is about to be made
    // anew for the caching cursor: it must not keep the old row.
    base->SetOnFilterRow(nullptr);
    base->SetFilterRow(nullptr);
    FCachedHandle = base;
    // The handle is switched before the rows are recreated, so that they are made for the caching
    // cursor. SaveCursorState comes last, once the filter state can be parked.
    FHandle = caching;
    RecreateCursorRows();
    FCachingUpdates = true;
    SaveCursorState();
  } catch (...) {
    // Goes back to the base cursor with new pool rows, so an active record filter has to be
    // attached again to receive the new filter row.
    FHandle = base;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    RecreateCursorRows();
    if (GetFiltered() && GetOnFilterRecord()) AttachRecordFilter();
    throw;
  }
  First();
}

void TZDBDataSet::EndCachedUpdates() {
  if (!FCachingUpdates) return;
  // The order matters: the handle first, so that the rows are made for the base cursor, then the
  // filter state, because the check for attaching the record filter reads the restored properties.
  const auto backToBase = [this] {
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    RecreateCursorRows();
    RestoreCursorState();
    if (GetFiltered() && GetOnFilterRecord()) AttachRecordFilter();
  };
  try {
    const TDataSetState state = GetState();
    // A pending edit is cancelled here, because the CheckBrowseMode inside ClearCursorState would
    // otherwise have to deal with it.
    if (state == dsEdit || state == dsInsert || state == dsSetKey) Cancel();
    ClearCursorState();
  } catch (...) {
    // Caching ends even when the clean-up fails. The base cursor is back in place, but it is not
    // refreshed before the error goes on.
    backToBase();
    CursorPosChanged();
    throw;
  }
  backToBase();
  Guarded([&] { FHandle->Refresh(); });
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

void TZDBDataSet::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  // A failed apply keeps the changes cached (and caching on) so that they can be applied again.
  Guarded([&] { FCachedHandle->ApplyCachedUpdates(IgnoreMissingUpdates); });
  EndCachedUpdates();
}

void TZDBDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    Guarded([&] { FCachedHandle->CancelCachedUpdates(); });
  } catch (...) {
    // Unlike a failed apply, a failed cancel still ends caching, and the error is raised
    // afterwards.
    EndCachedUpdates();
    throw;
  }
  EndCachedUpdates();
}

// ---- provider support ---------------------------------------------------------------------------

std::unique_ptr<EUpdateError> TZDBDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  // E is rethrown to sort it by type, so it must not be null. With Prev's code 12, an engine error
  // with code 30 gives error code 30 and previous error 12; any other exception gives 0 and 12.
  // The context is left empty.
  const int32_t previous = Prev != nullptr ? Prev->GetErrorCode() : 0;
  try {
    std::rethrow_exception(E);
  } catch (const EZDBException& e) {
    return std::make_unique<EUpdateError>(e.GetMessage(), String(), e.GetErrorCode(), previous, E);
  } catch (const EZDBError& e) {
    return std::make_unique<EUpdateError>(e.GetMessage(), String(), e.GetErrorCode(), previous, E);
  } catch (const std::exception& e) {
    return std::make_unique<EUpdateError>(ExceptionMessage(e), String(), 0, previous, E);
  } catch (...) {
    return std::make_unique<EUpdateError>(u"Unknown error", String(), 0, previous, E);
  }
}

void TZDBDataSet::PSReset() {
  // Only the cursor is refreshed; the window of records is not resynced here. A closed dataset is
  // left alone.
  if (FHandle != nullptr) AbortIgnored([&] { FHandle->Refresh(); });
}

bool TZDBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
  if (!OnUpdateRecord) return false;
  // A handler that leaves the action unchanged counts as a failure, and only uaApplied reports the
  // update as done. The handler receives Delta, not this dataset.
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}

}  // namespace zdb
