/*
 * Keeps a sliding window of record buffers over a cursor that descendants move, and reports what
 * happens to it through data sources to their links. Opening sizes the window and fills it;
 * navigation moves the active index inside it and fetches one record at a time at either edge.
 * Edits first settle pending work, then run the descendant's operation, and end by re-reading the
 * window from the cursor. Since fetching moves the cursor away from the active record,
 * FCurrentRecord tracks where it stands, and any step that acts on the active record must position
 * the cursor first. Events run from dataset to source to link, and each level filters them.
 */
#include "engine/components/zdbdata_dataset.h"

#include <algorithm>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// ---- TDataSet: opening and closing --------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

// The loop ends because SetDataSet(nullptr) makes each source unregister itself, which shrinks
// FDataSources.
TDataSet::~TDataSet() {
  BeginDestroy();
  // A descendant closes in its own destructor; what is left here is only the framework's part.
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
}

void TDataSet::CheckActive() const {
  if (!GetActive()) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
}

// At design time an open dataset is closed for the caller; at run time the caller gets an error
// instead.
void TDataSet::CheckInactive() {
  if (!GetActive()) return;
  if (IsDesigning()) {
    Close();
    return;
  }
  throw EDatabaseError(u"Cannot perform this operation on an open dataset");
}

// While the component is being loaded the value is only recorded, because the properties and
// components that opening relies on may not be set yet. Loaded applies it later. Setting the value
// already in force fires no events.
void TDataSet::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == GetActive()) return;
  if (Value)
    DoOpen();
  else
    DoClose();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!FStreamedActive) return;
  try {
    SetActive(true);
  } catch (...) {
    // At design time a failed open is swallowed, so that loading can go on with the dataset
    // closed.
    if (!IsDesigning()) throw;
  }
}

void TDataSet::DoOpen() {
  Fire(BeforeOpen);
  // Assigned directly, so no link is told yet. GetActive is still false in dsOpening, and links
  // hear of the opening only at SetState(dsBrowse), when the window is already filled.
  FState = dsOpening;
  try {
    OpenCursor(false);
    ActivateBuffers();
  } catch (...) {
    // An error while closing is dropped, so that the rethrow below passes on the one that made the
    // opening fail.
    try {
      if (IsCursorOpen()) CloseCursor();
    } catch (...) {
    }
    FState = dsInactive;
    throw;
  }
  FState = dsInactive;
  SetState(dsBrowse);
  Fire(AfterOpen);
  // AfterScroll is for arriving on a record, so an empty dataset does not fire it.
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::DoClose() {
  DoBeforeClose();
  try {
    CloseCursor();
  } catch (...) {
    // Even when the cursor fails to close, the dataset becomes inactive and its links are told;
    // only AfterClose is skipped.
    ClearBuffers();
    SetState(dsInactive);
    throw;
  }
  ClearBuffers();
  SetState(dsInactive);
  Fire(AfterClose);
}

void TDataSet::OpenCursor(bool /*InfoQuery*/) { InternalOpen(); }

void TDataSet::CloseCursor() {
  // A count of -1 frees every buffer, the spare included, while the descendant's cursor has not
  // yet been closed.
  SetBufferCount(-1);
  InternalClose();
}

// A count of 4 keeps 5 buffers, 0 keeps only the spare and -1 keeps none. Shrinking from 4 to 2
// with four records and active index 3 frees two buffers, cuts FRecordCount to 2 and moves the
// active index to 1.
void TDataSet::SetBufferCount(int32_t Value) {
  const size_t wanted = Value < 0 ? 0 : static_cast<size_t>(Value) + 1;
  while (FBuffers.size() > wanted) {
    TRecordBuffer buffer = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (FBuffers.size() < wanted) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = Value < 0 ? 0 : Value;
  if (FRecordCount > FBufferCount) FRecordCount = FBufferCount;
  if (FActiveRecord >= FRecordCount) FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
}

// Forgets the records but keeps the buffers allocated for the next fetch. Both end flags true is
// how an empty window is shown.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// The window is as large as the most demanding link asks, and at least 1: links wanting 1, 5 and 3
// give 5 record buffers and the spare. BufferCount is read only here, so a later change to a link
// takes effect at the next opening.
void TDataSet::ActivateBuffers() {
  int32_t count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount);
  ClearBuffers();
  SetBufferCount(count);
  GetNextRecords();
  FBOF = true;
  FEOF = FRecordCount == 0;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return FRecordCount > 0 ? FBuffers[static_cast<size_t>(FActiveRecord)] : nullptr;
}

// Fields read and write through the buffer chosen here, so the state decides which record they
// see. In dsCalcFields that is the buffer being calculated, which need not be the active one.
// States without a case get null unless a descendant overrides this.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (FState) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields: return FCalcBuffer;
    default: return nullptr;
  }
}

// ---- states and events --------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  // Setting the same state again keeps FModified and sends no event.
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, nullptr);
}

// Sends no event and holds back data events by raising the disable count. Every call must be
// paired with RestoreState, on the exception path too, or controls stay disabled.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState previous = FState;
  FState = Value;
  ++FDisableCount;
  return previous;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  if (FDisableCount > 0) --FDisableCount;
}

// Calls nest with DisableControls. Only the one that brings the count to 0 sends a change event,
// which stands in for all those held back meanwhile.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) DataEvent(deDataSetChange, nullptr);
}

void TDataSet::DataEvent(TDataEvent Event, const void* Info) {
  if (Event == deFieldChange && Info != nullptr) {
    auto* field = static_cast<TField*>(const_cast<void*>(Info));
    if (field->GetFieldKind() == fkData || field->GetFieldKind() == fkInternalCalc) FModified = true;
    // Calculated values are refreshed before any link hears of the change. A calculated field's
    // own change does not start this, and during the calculation the state is dsCalcFields, so it
    // cannot recurse.
    if (FState != dsSetKey && AutoCalcFields && FCalcFieldsSize > 0 && !field->IsCalculated() &&
        (FState == dsEdit || FState == dsInsert))
      GetCalcFields(ActiveBuffer());
    field->Change();
  }
  // State changes pass even with controls disabled, so that links keep track of open and editing.
  // All other events are dropped, including deUpdateRecord: links then do not write their pending
  // values before a post.
  if (ControlsDisabled() && Event != deUpdateState) return;
  // A copy, because a handler may attach or detach a source and so change FDataSources during the
  // loop.
  std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DataEvent(Event, Info);
}

void TDataSet::RegisterDataSource(TDataSource& Source) { FDataSources.push_back(&Source); }

void TDataSet::UnregisterDataSource(TDataSource& Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), &Source), FDataSources.end());
}

void TDataSet::DoBeforeClose() { Fire(BeforeClose); }
void TDataSet::DoBeforeDelete() { Fire(BeforeDelete); }
void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll); }
void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

// ---- the record window --------------------------------------------------------------------------

void TDataSet::SetCurrentRecord(int32_t Index) {
  // Skips repositioning when the cursor already stands on that record. The index is stored only
  // after the move, so a move that throws does not record a position that was not reached.
  if (FCurrentRecord == Index) return;
  InternalSetToRecord(FBuffers[static_cast<size_t>(Index)]);
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the window into the spare buffer. With 3 record buffers, a full window [A
// B C | spare] becomes [B C D | A's buffer]; a window with room just grows by one. Neither case
// selects the new record; callers do that.
bool TDataSet::GetNextRecord() {
  // The fetch is relative to the cursor, so it must stand on the last record of the window. With
  // an empty window it goes from wherever InternalFirst or the like left it.
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FBufferCount)];
  if (GetRecord(spare, gmNext, true) != grOK) {
    // A failed fetch may have left the cursor past the end, so its position counts as unknown.
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == FBufferCount) {
    // The window is full: its first record leaves and its buffer becomes the spare one.
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    // Every index dropped by one, so this keeps the same record active. If the active record was
    // the one that left, index 0 now means the next record.
    if (FActiveRecord > 0) --FActiveRecord;
  } else {
    std::swap(FBuffers[static_cast<size_t>(FRecordCount)], FBuffers[static_cast<size_t>(FBufferCount)]);
    ++FRecordCount;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Mirror of GetNextRecord, reading the record before the window. With 3 record buffers, [B C D |
// spare] with C active at 1 becomes [A B C | D's buffer] with C active at 2.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FBufferCount)];
  if (GetRecord(spare, gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // The spare buffer goes to the front; the last buffer (a free one, or the last record of a full
  // window) becomes the spare one.
  std::rotate(FBuffers.begin(), FBuffers.end() - 1, FBuffers.end());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The cap matters when the active record was the last of a full window and has just left it, and
  // when the window was empty, where min(1, 0) gives 0.
  FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
  FCurrentRecord = 0;
  return true;
}

// Only fills free places, so no record is pushed out of the window. The result is the number
// fetched, which is 0 for a full window.
int32_t TDataSet::GetNextRecords() {
  int32_t count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

// ---- navigation ---------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, nullptr);
  // Leaving a record stores a pending change instead of dropping it, and a failing post throws,
  // which stops the caller's move. The base Post leaves dsSetKey as it is, so a descendant that
  // uses that state must end it in its override.
  if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) Post();
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // The flags and the change signal are set even when the fetch fails, so that no view shows stale rows.
  const auto settle = [this] {
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, nullptr);
  };
  try {
    // The window is empty at this point, so InternalFirst must leave the cursor where the next
    // gmNext fetch returns the first record.
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    settle();
    throw;
  }
  settle();
  DoAfterScroll();
}

// Fills the window backwards from the end, so the last record sits in its last used place and
// becomes the active one.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  const auto settle = [this] {
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange, nullptr);
  };
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    settle();
    throw;
  }
  FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
  settle();
  DoAfterScroll();
}

// The result is negative for backward moves. With a full window of 3, index 1 active and one more
// record beyond it, MoveBy(3) steps to index 2, fetches and stays at 2, then fails to fetch: FEOF
// is set and the result is 2. FEOF thus turns true on trying to pass the last record, not on
// reaching it, and a move of 0 still fires the scroll events.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    DoBeforeScroll();
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else if (GetNextRecord()) {
        // The fetch may have shifted the window, so the index is set from the new count.
        FActiveRecord = FRecordCount - 1;
      } else {
        FEOF = true;
        break;
      }
      --Distance;
      ++moved;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else if (GetPriorRecord()) {
        FActiveRecord = 0;
      } else {
        FBOF = true;
        break;
      }
      ++Distance;
      --moved;
    }
    // Info points at a local variable, so receivers may read it only during the call.
    DataEvent(deDataSetScroll, &moved);
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the window from the cursor, so callers position it first. If the current record cannot
// be read, the next one and then the prior one is tried, unless rmExact asks for an error. The
// record found lands in place 0, followed by those after it.
void TDataSet::Resync(uint32_t Mode) {
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FBufferCount)];
  bool found = GetRecord(spare, gmCurrent, false) == grOK;
  if (!found && (Mode & rmExact) != 0) throw EDatabaseError(u"Record not found or changed by another user");
  if (!found) found = GetRecord(spare, gmNext, false) == grOK;
  if (!found) found = GetRecord(spare, gmPrior, false) == grOK;
  if (!found) {
    ClearBuffers();
    DataEvent(deDataSetChange, nullptr);
    return;
  }
  std::swap(FBuffers[0], FBuffers[static_cast<size_t>(FBufferCount)]);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  // The neighbours have not been checked for the ends, so both flags start false; a later move
  // past an end sets them.
  FBOF = false;
  FEOF = false;
  GetNextRecords();
  DataEvent(deDataSetChange, nullptr);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Resync works from the cursor, which earlier fetches may have left at an edge of the window.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// ---- editing ------------------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  // Repeats Operation for as long as the handler answers daRetry, so the handler must remove the
  // cause first. Without a handler the action stays daFail and the original error goes on.
  // Exceptions other than EDatabaseError are not offered to the handler.
  for (;;) {
    try {
      Operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // With no record to edit, a new one is begun instead. A closed dataset comes this way too and
  // gets its error from CheckBrowseMode in Append.
  if (FRecordCount == 0) {
    Append();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(u"Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  CheckOperation(
      [this] {
        // Done inside the operation so that a retry also starts from the active record.
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, nullptr);
  Fire(AfterEdit);
}

// The flag is set last, after the descendant has initialised the buffer; Insert and Append may
// then replace it.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(u"Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  DoBeforeScroll();
  // The cursor stands on the record the new one goes before.
  UpdateCursorPos();
  // With 3 record buffers, [A B C | spare] and B active at 1 becomes [A new B | C's buffer], and
  // the count stays 3.
  const int32_t at = FRecordCount == 0 ? 0 : FActiveRecord;
  // The spare buffer comes in at the active position; a full window gives up its last record.
  std::rotate(FBuffers.begin() + at, FBuffers.end() - 1, FBuffers.end());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  FActiveRecord = at;
  CursorPosChanged();
  InitRecord(FBuffers[static_cast<size_t>(at)]);
  if (FRecordCount == 1) SetBookmarkFlag(FBuffers[static_cast<size_t>(at)], bfBOF);
  FEOF = false;
  // Set before OnNewRecord, so that the handler can fill in fields and Cancel, which ignores
  // dsBrowse, can undo the insert if the handler throws.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    Cancel();
    throw;
  }
  DataEvent(deDataSetChange, nullptr);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Append() {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(u"Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  DoBeforeScroll();
  // The window shows the last records, then the new one after them.
  ClearBuffers();
  InternalLast();
  // Leaves one record buffer free for the new record: with 4 of them at most 3 earlier records are
  // loaded, and with 1 none.
  while (FRecordCount < FBufferCount - 1 && GetPriorRecord()) {
  }
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(FRecordCount)];
  InitRecord(buffer);
  // The end flag tells the descendant that the record is appended.
  SetBookmarkFlag(buffer, bfEOF);
  ++FRecordCount;
  FActiveRecord = FRecordCount - 1;
  CursorPosChanged();
  FBOF = false;
  FEOF = true;
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    Cancel();
    throw;
  }
  DataEvent(deDataSetChange, nullptr);
  Fire(AfterInsert);
  DoAfterScroll();
}

// Stops at the first data field without a value. Read-only fields are passed over, since the user
// could not fill them in.
void TDataSet::CheckRequiredFields() {
  for (const auto& field : FFields) {
    if (!field->Required || field->ReadOnly || field->GetFieldKind() != fkData) continue;
    if (field->GetIsNull())
      throw EDatabaseError(SubstituteArgs(u"Field '%s' must have a value", {field->GetDisplayName()}));
  }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  // Links write their pending values into the fields on this event, so it must come before the
  // required fields are checked.
  DataEvent(deUpdateRecord, nullptr);
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, nullptr);
  Fire(BeforePost);
  // If this throws, the state remains dsEdit or dsInsert, so the values can be corrected and
  // posted again.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  // Mode 0 accepts a neighbour when the posted record can no longer be read at the cursor.
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) return;
  DataEvent(deCheckBrowseMode, nullptr);
  Fire(BeforeCancel);
  // Read now, because SetState below erases the difference between an edit and an insert.
  const bool inserting = FState == dsInsert;
  InternalCancel();
  if (inserting && FRecordCount > 0) {
    // The new record leaves the window; its buffer becomes the spare one.
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FActiveRecord + 1, FBuffers.end());
    --FRecordCount;
    // After a cancelled insert the index already means the record that followed the new one. After
    // a cancelled append nothing follows, so it steps back: [A B new] with index 2 becomes [A B]
    // with index 1.
    if (FActiveRecord >= FRecordCount && FRecordCount > 0) FActiveRecord = FRecordCount - 1;
    CursorPosChanged();
  }
  SetState(dsBrowse);
  UpdateCursorPos();
  Resync(0);
  Fire(AfterCancel);
}

// A record still being inserted is cancelled rather than deleted. A pending edit is not posted
// first; its record is deleted and the state returns to dsBrowse.
void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) throw EDatabaseError(u"Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, nullptr);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(dsBrowse);
  CursorPosChanged();
  // When the deleted record can no longer be read, the next one becomes active, or the prior one
  // if it was the last.
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

// ---- fields -------------------------------------------------------------------------------------

TField* TDataSet::FindField(StringView FieldName) const {
  for (const auto& field : FFields)
    if (TextCompareIgnoreCase(field->GetFieldName(), FieldName) == 0) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(StringView FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) throw EDatabaseError(SubstituteArgs(u"Field '%s' not found", {FieldName}));
  return *field;
}

TField& TDataSet::AddField(StringView FieldName, TFieldType DataType, int32_t Size, TFieldKind FieldKind) {
  CheckInactive();
  if (FindField(FieldName) != nullptr)
    throw EDatabaseError(SubstituteArgs(u"Duplicate field name '%s'", {FieldName}));
  // Only fields that hold data turn the default fields off; adding a calculated or lookup field
  // still lets CreateFields make the rest.
  if (FieldKind == fkData || FieldKind == fkInternalCalc) FDefaultFields = false;
  FFields.push_back(CreateField(*this, FieldName, DataType, Size, FieldKind));
  return *FFields.back();
}

void TDataSet::InitFieldDefs() {
  if (FFieldDefs.Updated) return;
  InternalInitFieldDefs();
  // Set only after success, so a failed attempt is made again on the next call.
  FFieldDefs.Updated = true;
}

// Only the owning pointers move, so references returned by AddField stay valid. Default fields of
// an earlier call must have gone through DestroyDefaultFields, or they would be kept behind the
// new ones.
void TDataSet::CreateFields() {
  if (!FDefaultFields) return;
  std::vector<std::unique_ptr<TField>> made;
  for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    auto field = zdb::CreateField(*this, def.Name, def.DataType, def.Size, fkData);
    field->ReadOnly = def.ReadOnly;
    field->Required = def.Required;
    field->InternalCalcField = def.InternalCalcField;
    made.push_back(std::move(field));
  }
  // The fields the application added (calculated, lookup) stay after the data fields.
  for (auto& field : FFields) made.push_back(std::move(field));
  FFields = std::move(made);
}

// Calculated fields are laid out one after another in field order, each taking one byte more than
// its data size: sizes 4 and 8 give offsets 0 and 5 and a total of 14. Other fields are matched to
// definitions by name, and one without a definition stops the binding. Unbinding leaves the total
// at 0, which makes GetCalcFields do nothing.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (auto& field : FFields) {
    if (field->IsCalculated()) {
      field->SetFieldNo(0);
      field->SetOffset(Binding ? FCalcFieldsSize : 0);
      if (Binding) FCalcFieldsSize += 1 + field->GetDataSize();
      continue;
    }
    if (!Binding) {
      field->SetFieldNo(0);
      continue;
    }
    const TFieldDef* def = FFieldDefs.Find(field->GetFieldName());
    if (def == nullptr) throw EDatabaseError(SubstituteArgs(u"Field '%s' not found", {field->GetFieldName()}));
    field->SetFieldNo(def->FieldNo);
  }
}

// Calculated and lookup fields came from the application, so they survive closing. With
// application-defined data fields nothing is removed.
void TDataSet::DestroyDefaultFields() {
  if (!FDefaultFields) return;
  FFields.erase(std::remove_if(FFields.begin(), FFields.end(), [](const std::unique_ptr<TField>& f) { return !f->IsCalculated(); }),
                FFields.end());
}

std::vector<TZDBVariant> TDataSet::GetFieldValues(StringView FieldNames) {
  std::vector<TZDBVariant> values;
  for (const String& name : SplitFieldNames(FieldNames)) values.push_back(FieldByName(name).GetAsVariant());
  return values;
}

// Works for any record buffer, not just the active one: field access is redirected to Buffer
// through FCalcBuffer and dsCalcFields. Both are put back on every path, and the previous buffer
// is saved so that calls can nest.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0 || Buffer == nullptr) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer savedBuffer = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    // Otherwise a field that is not computed this time would keep a value from the buffer's
    // earlier contents.
    ClearCalcFields(Buffer);
    CalculateFields(Buffer);
  } catch (...) {
    FCalcBuffer = savedBuffer;
    RestoreState(saved);
    throw;
  }
  FCalcBuffer = savedBuffer;
  RestoreState(saved);
}

// Lookup fields come first, so an OnCalcFields handler can use their values. If the lookup dataset
// is missing or closed, the field stays as ClearCalcFields left it.
void TDataSet::CalculateFields(TRecordBuffer /*Buffer*/) {
  for (const auto& field : FFields) {
    if (field->GetFieldKind() != fkLookup || field->LookupDataSet == nullptr || !field->LookupDataSet->GetActive())
      continue;
    std::vector<TZDBVariant> keys = GetFieldValues(field->KeyFields);
    field->SetAsVariant(field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField));
  }
  if (AutoCalcFields || FState == dsCalcFields) Fire(OnCalcFields);
}

// ---- bookmarks, searching, data -----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TRecordBuffer buffer = ActiveBuffer();
  // A record not yet stored has no position to return to, so it gives an empty bookmark, which
  // GotoBookmark ignores.
  if (!GetActive() || buffer == nullptr || FState == dsInsert || GetBookmarkFlag(buffer) != bfCurrent) return {};
  TBookmark bookmark;
  GetBookmarkData(buffer, bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  // With rmExact a vanished record raises an error instead of quietly landing on its neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// The base finds nothing; a descendant that can search overrides this and Lookup.
bool TDataSet::Locate(StringView, const std::vector<TZDBVariant>&, uint32_t) { return false; }

TZDBVariant TDataSet::Lookup(StringView, const std::vector<TZDBVariant>&, StringView) { return TZDBVariant::Null(); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& Field, TBlobStreamMode) {
  throw EDatabaseError(SubstituteArgs(u"Field '%s' is not a BLOB field of this dataset", {Field.GetFieldName()}));
}

bool TDataSet::GetFieldData(TField&, void*) { return false; }

void TDataSet::SetFieldData(TField& Field, const void*) {
  throw EDatabaseError(SubstituteArgs(u"Field '%s' cannot be modified", {Field.GetDisplayName()}));
}

// ---- TDataSource and TDataLink ------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// The dataset goes first, so that links are still attached and hear that they have become
// inactive. Each link then removes itself from FDataLinks, which ends the loop.
TDataSource::~TDataSource() {
  BeginDestroy();
  SetDataSet(nullptr);
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) {
    FDataSet->UnregisterDataSource(*this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FDataSet->RegisterDataSource(*this);
    FreeNotification(FDataSet);
  }
  DataEvent(deUpdateState, nullptr);
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  DataEvent(deUpdateState, nullptr);
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && FDataSet != nullptr && AComponent == static_cast<TComponent*>(FDataSet)) {
    FDataSet->UnregisterDataSource(*this);
    // Cleared before the event, so that links and GetState see no dataset rather than one being
    // destroyed.
    FDataSet = nullptr;
    DataEvent(deUpdateState, nullptr);
  }
  TComponent::Notification(AComponent, Operation);
}

void TDataSource::AddDataLink(TDataLink& Link) { FDataLinks.push_back(&Link); }

void TDataSource::RemoveDataLink(TDataLink& Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), &Link), FDataLinks.end());
}

void TDataSource::DataEvent(TDataEvent Event, const void* Info) {
  if (Event == deUpdateState) {
    const TDataSetState state = GetState();
    // Compares the state as seen through this source, so disabling it counts as a change to
    // dsInactive.
    if (state != FState) {
      FState = state;
      if (OnStateChange) OnStateChange(*this);
    }
  } else if (FEnabled && OnDataChange &&
             (Event == deFieldChange || Event == deRecordChange || Event == deDataSetChange ||
              Event == deDataSetScroll || Event == deLayoutChange)) {
    // Info is a field only for deFieldChange; for a scroll it points at the distance, so it must
    // not be cast there.
    OnDataChange(*this, Event == deFieldChange ? static_cast<TField*>(const_cast<void*>(Info)) : nullptr);
  }
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->DataEvent(Event, Info);
}

// Sends no state update, since virtual calls from this destructor would no longer reach the
// descendant.
TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(*this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(*this);
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->AddDataLink(*this);
  UpdateState();
}

// Tells the descendant only about real changes, first of activity and then of editing. A dataset
// closed during an edit therefore gives ActiveChanged before EditingChanged.
void TDataLink::UpdateState() {
  TDataSet* dataSet = GetDataSet();
  const bool active = FDataSource != nullptr && FDataSource->GetEnabled() && dataSet != nullptr && dataSet->GetActive();
  if (active != FActive) {
    FActive = active;
    ActiveChanged();
  }
  const TDataSetState state = active ? dataSet->GetState() : dsInactive;
  const bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Apart from state updates, an inactive link receives nothing, so the overrides can count on an
// open dataset.
void TDataLink::DataEvent(TDataEvent Event, const void* Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange:
    case deRecordChange:
      if (FActive) RecordChanged(Event == deFieldChange ? static_cast<TField*>(const_cast<void*>(Info)) : nullptr);
      break;
    case deDataSetChange:
      if (FActive) DataSetChanged();
      break;
    case deDataSetScroll:
      if (FActive) DataSetScrolled(Info != nullptr ? *static_cast<const int32_t*>(Info) : 0);
      break;
    case deLayoutChange:
    case deFieldListChange:
      if (FActive) LayoutChanged();
      break;
    case deUpdateRecord:
      if (FActive) UpdateData();
      break;
    case deCheckBrowseMode:
      if (FActive) CheckBrowseMode();
      break;
  }
}

void TMasterDataLink::SetFieldNames(StringView Value) {
  FFieldNames = String(Value);
  UpdateFields();
}

// The list holds plain pointers to the master's fields, so it is emptied while the link is
// inactive and rebuilt when the layout changes. A name the master does not have throws.
void TMasterDataLink::UpdateFields() {
  FFields.clear();
  TDataSet* master = GetDataSet();
  if (!GetActive() || master == nullptr) return;
  for (const String& name : SplitFieldNames(FFieldNames)) FFields.push_back(&master->FieldByName(name));
}

// The fields are resolved first, so that OnMasterChange can already read the new master's values.
void TMasterDataLink::ActiveChanged() {
  UpdateFields();
  if (GetActive()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

// A null Field means the whole record may have changed. Otherwise only the linked fields count:
// with names "A;B", a change to C leaves the detail alone.
void TMasterDataLink::RecordChanged(TField* Field) {
  if (!OnMasterChange) return;
  if (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end()) OnMasterChange();
}

// Does not call the base, which would report the layout change as a record change and fire
// OnMasterChange.
void TMasterDataLink::LayoutChanged() { UpdateFields(); }

// ---- TCustomConnection --------------------------------------------------------------------------

TCustomConnection::~TCustomConnection() { FDataSets.clear(); }

// Deferred while loading, as with a dataset's SetActive. The comparison uses the descendant's
// actual state, not a stored flag. If DoConnect or DoDisconnect throws, the After event is not
// fired.
void TCustomConnection::SetConnected(bool Value) {
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnectedState()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

// Registering twice has no effect, so a single UnRegisterClient is enough.
void TCustomConnection::RegisterClient(TDataSet& DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end()) FDataSets.push_back(&DataSet);
}

void TCustomConnection::UnRegisterClient(TDataSet& DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), &DataSet), FDataSets.end());
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (!FStreamedConnected) return;
  try {
    SetConnected(true);
  } catch (...) {
    // As with datasets, a connection that fails at design time does not stop loading.
    if (!IsDesigning()) throw;
  }
}

}  // namespace zdb
