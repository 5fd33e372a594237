/*
 * Implements a dataset over one database table: it opens the cursor, chooses the index, and finds,
 * limits or links rows by key. Key values go into key buffers, which are record buffers in named
 * slots, filled either from a list of values or through the fields during a key edit; they are
 * then turned into engine key values for the cursor's search or range. The buffers live from the
 * opening of the handle to its closing, so key work needs an open table. A master link feeds the
 * same range slots whenever the master row changes. Index definitions are read on demand, through
 * a short-lived cursor if the table is closed.
 */
#include "engine/components/zdbcomponent_table.h"

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

// ---- TZDBTable -----------------------------------------------------------------------------------

TZDBTable::TZDBTable(TComponent* AOwner) : TZDBDBDataSet(AOwner), FMasterLink(*this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

// An exception leaving a destructor would end the program, so a failing Close is swallowed. The
// link is detached after Close, when a MasterDisabled call finds the table inactive and has no
// range to cancel.
TZDBTable::~TZDBTable() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
  }
  FMasterLink.SetDataSource(nullptr);
}

// While loading, the name is stored without further ado. Later a change needs a closed table and
// marks the index and field definitions stale, because they describe the former table.
void TZDBTable::SetTableName(StringView Value) {
  if (IsLoading()) {
    FTableName = String(Value);
    return;
  }
  if (FTableName == Value) return;
  CheckInactive();
  FTableName = String(Value);
  GetIndexDefs().Updated = false;
  GetFieldDefs().Updated = false;
}

void TZDBTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

// The first dot divides the name: "a.b.c" gives schema "a" and table "b.c". Without a dot the
// schema comes back empty.
void TZDBTable::SplitTableName(String& SchemaName, String& TableName) const {
  const size_t dot = FTableName.find(u'.');
  if (dot == String::npos) {
    SchemaName.clear();
    TableName = FTableName;
  } else {
    SchemaName = FTableName.substr(0, dot);
    TableName = FTableName.substr(dot + 1);
  }
}

// A source showing this very table is refused: its row moves would change the range, which would
// move the row again.
void TZDBTable::SetMasterSource(TDataSource* Value) {
  if (Value != nullptr && Value->GetDataSet() == this) throw EDatabaseError(u"Circular datalinks are not allowed");
  FMasterLink.SetDataSource(Value);
}

// Unless an existing handle is taken over, the cursor stays in a unique_ptr until the index is
// set, so an error on the way frees it. FIndexName holds an index name or a list of field names,
// depending on FFieldsIndex.
std::unique_ptr<TZDBCursor> TZDBTable::CreateHandle() {
  if (GetUseExistingHandle()) return TakeExistingHandle();
  if (FTableName.empty()) throw EDatabaseError(u"Missing table name");
  // Definitions read earlier may no longer match the table, so the next use has to read them
  // again.
  GetIndexDefs().Updated = false;
  String schema, table;
  SplitTableName(schema, table);
  std::unique_ptr<TZDBCursor> cursor;
  try {
    cursor.reset(GetDBHandle()->OpenTable(schema, table, GetReadOnly(), FExclusive));
  } catch (...) {
    RaiseComponentError();
  }
  // The index by name is taken as it stands; by fields it is looked up in the definitions, read from
  // the cursor just opened.
  String indexName;
  if (FFieldsIndex) {
    ReadIndexDefs(*cursor);
    const TIndexDef* def = GetIndexDefs().GetIndexForFields(FIndexName, false);
    if (def == nullptr) throw EDatabaseError(u"No index for fields '" + FIndexName + u"'");
    indexName = def->Name;
  } else {
    indexName = FIndexName;
  }
  try {
    // With no name given, the cursor keeps the order it was opened with.
    if (!indexName.empty()) cursor->SetActiveIndexName(indexName);
  } catch (...) {
    RaiseComponentError();
  }
  return cursor;
}

// The order matters: FillKey checks against the column count and writes into the buffers, so both
// must be there before the master's values are used.
void TZDBTable::AfterOpenHandle() {
  ComputeIndexFieldCount();
  MakeKeyBuffers();
  if (FMasterLink.GetActive() && !FMasterLink.GetFields().empty()) {
    std::vector<TZDBVariant> values;
    for (TField* field : FMasterLink.GetFields()) values.push_back(field->GetAsVariant());
    FillKey(FKeyBuffers[kiRangeStart], values);
    CopyKey(FKeyBuffers[kiRangeStart], FKeyBuffers[kiRangeEnd]);
    FKeyBuffers[kiRangeStart].Modified = FKeyBuffers[kiRangeEnd].Modified = true;
    // Called directly because ApplyRange would also check the browse mode and move to the first
    // row, while the table is still opening.
    ApplyRangeKeys();
  }
}

// A column count of 0 makes FillKey and GetIndexField refuse their work until the next opening
// computes it again.
void TZDBTable::BeforeCloseHandle() {
  FreeKeyBuffers();
  FIndexFieldCount = 0;
}

void TZDBTable::ComputeIndexFieldCount() {
  const TZDBIndex* index = FHandle != nullptr ? FHandle->GetActiveIndexObject() : nullptr;
  FIndexFieldCount = index != nullptr ? index->GetColumns().GetCount() : 0;
}

// Builds two sets of slots: the working keys and the ones that park them while updates are cached.
// A failure halfway frees what has been made so far.
void TZDBTable::MakeKeyBuffers() {
  try {
    for (TKeyBuffer* keys : {FKeyBuffers, FSaveKeyBuffers}) {
      for (int32_t i = 0; i < kiCount; ++i) {
        keys[i] = TKeyBuffer{};
        keys[i].Buffer = AllocRecordBuffer();
        FHandle->InitializeRow(KeyRow(keys[i]));
      }
    }
  } catch (...) {
    FreeKeyBuffers();
    RaiseComponentError();
  }
}

void TZDBTable::FreeKeyBuffers() {
  // FKeyBuffer points at one of the slots emptied below, so it is dropped first.
  FKeyBuffer = nullptr;
  for (TKeyBuffer* keys : {FKeyBuffers, FSaveKeyBuffers}) {
    for (int32_t i = 0; i < kiCount; ++i) {
      FreeRecordBuffer(keys[i].Buffer);
      keys[i] = TKeyBuffer{};
    }
  }
}

// A field count of 0 means that no limit is set; KeyValuesOf then passes -1.
void TZDBTable::ClearKeyBuffer(TKeyBuffer& Key) {
  Key.Modified = false;
  Key.FieldCount = 0;
  if (Key.Buffer != nullptr) KeyRow(Key).Initialize();
}

// Copies the row's contents, not the pointer, so both slots keep their own buffer. If either
// buffer is missing, just the flag and the count are taken over.
void TZDBTable::CopyKey(const TKeyBuffer& From, TKeyBuffer& To) {
  To.Modified = From.Modified;
  To.FieldCount = From.FieldCount;
  if (From.Buffer != nullptr && To.Buffer != nullptr) {
    TZDBCursorRow& target = KeyRow(To);
    target.Initialize();
    target.Assign(KeyRow(From));
  }
}

// During a key edit the key slot stands in for the current record. That is how AssignKeyField can
// fill a key through the ordinary field objects.
TRecordBuffer TZDBTable::GetActiveRecordBuffer() {
  if (GetState() == dsSetKey) return FKeyBuffer != nullptr ? FKeyBuffer->Buffer : nullptr;
  return TZDBDBDataSet::GetActiveRecordBuffer();
}

// Values follow the order of the index columns but are stored at each column's position in the
// table. With an index on table columns 3 and 1, the values {7, 'x'} put 7 at position 3 and 'x'
// at position 1, and FieldCount becomes 2. Fewer values than columns make a partial key; more are
// refused.
void TZDBTable::FillKey(TKeyBuffer& Key, const std::vector<TZDBVariant>& Values) {
  if (FIndexFieldCount == 0) throw EDatabaseError(u"No index currently active");
  if (static_cast<int32_t>(Values.size()) > FIndexFieldCount) throw EDatabaseError(u"Field index out of range");
  // Without this, columns not given now would keep values from the key used before.
  ClearKeyBuffer(Key);
  const TZDBIndex* index = FHandle->GetActiveIndexObject();
  TZDBCursorRowValues& row = KeyRow(Key).GetValues();
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      const TZDBColumn* source = index->GetColumns().GetIndexColumn(static_cast<int32_t>(i))->GetSourceColumn();
      const int32_t position = source != nullptr ? source->GetPosition() : -1;
      // Usable positions run from 1 to GetCount() - 1; an index column without a source column has
      // been given -1 and fails here too.
      if (position < 1 || position >= row.GetCount())
        throw EDatabaseError(u"Cannot access index field '__RowID'");
      row.GetItem(position)->SetAsVariant(Values[i]);
    }
  } catch (const EDatabaseError&) {
    // The error thrown above already has its final form, so it bypasses RaiseComponentError.
    throw;
  } catch (...) {
    RaiseComponentError();
  }
  Key.Modified = true;
  Key.FieldCount = static_cast<int32_t>(Values.size());
}

// The returned reference belongs to the key's own row. ApplyRangeKeys relies on this when it holds
// the low key while the high one is being populated.
TZDBCursorKeyValues& TZDBTable::KeyValuesOf(TKeyBuffer& Key) {
  FHandle->PopulateKey(KeyRow(Key), Key.FieldCount == 0 ? -1 : Key.FieldCount);
  return KeyRow(Key).GetKeyValues();
}

// Flag and count are compared first: a cleared key and a filled one differ even if their values
// happen to match, and so do keys of different length.
bool TZDBTable::SameKey(TKeyBuffer& A, TKeyBuffer& B) {
  if (A.Modified != B.Modified || A.FieldCount != B.FieldCount) return false;
  return KeyValuesOf(A).Compare(KeyValuesOf(B), 0, false) == 0;
}

// The key is copied to kiSavedKey before it is touched, so that Cancel can bring it back. Without
// Clear, editing goes on from the values already in the slot.
void TZDBTable::StartKeyEdit(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[Index];
  CopyKey(*FKeyBuffer, FKeyBuffers[kiSavedKey]);
  if (Clear) ClearKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  // The edit starts with the key's own flag, so that committing without a change leaves the flag
  // as it was.
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, nullptr);
}

// Commit takes over the dataset's modified flag; otherwise the saved copy replaces the edited key.
// FKeyBuffer keeps pointing at the slot afterwards, and it is the state dsSetKey that tells
// whether it is in use.
void TZDBTable::EndKeyEdit(bool Commit) {
  DataEvent(deCheckBrowseMode, nullptr);
  if (FKeyBuffer != nullptr) {
    if (Commit)
      FKeyBuffer->Modified = GetModified();
    else
      CopyKey(FKeyBuffers[kiSavedKey], *FKeyBuffer);
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, nullptr);
}

void TZDBTable::Post() {
  TZDBDBDataSet::Post();
  // Tested after the inherited call: if the state is still dsSetKey, what is being posted is a key
  // and not a record.
  if (GetState() == dsSetKey) EndKeyEdit(true);
}

void TZDBTable::Cancel() {
  // A key edit ends here: the framework's cancel would leave the key as edited.
  if (GetState() == dsSetKey) {
    EndKeyEdit(false);
    return;
  }
  TZDBDBDataSet::Cancel();
}

int32_t TZDBTable::GetKeyFieldCount() const {
  if (GetState() != dsSetKey || FKeyBuffer == nullptr) throw EDatabaseError(u"Dataset not in edit or insert mode");
  return FKeyBuffer->FieldCount;
}

void TZDBTable::SetKeyFieldCount(int32_t Value) {
  if (GetState() != dsSetKey || FKeyBuffer == nullptr) throw EDatabaseError(u"Dataset not in edit or insert mode");
  // Limits the key to its leading index columns; 0 lifts the limit.
  FKeyBuffer->FieldCount = Value;
}

// Searches with the key in the lookup slot, which the caller has filled. An exact search that
// fails returns false without a resync and without the after-scroll event; a nearest search
// resyncs in either case.
bool TZDBTable::GotoLookupKey(bool Nearest) {
  CheckBrowseMode();
  DoBeforeScroll();
  // Comes before Find, because the cursor may have left the current record even if the search
  // fails or throws.
  CursorPosChanged();
  TKeyBuffer& key = FKeyBuffers[kiLookup];
  bool found = false;
  try {
    found = FHandle->Find(KeyValuesOf(key), Nearest, false);
  } catch (const EZDBAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError();
  }
  if (found || Nearest) {
    Resync(0);
    DoAfterScroll();
  }
  return found;
}

bool TZDBTable::FindKey(const std::vector<TZDBVariant>& KeyValues) {
  // Settles a pending edit before the key is overwritten; if that fails, the lookup key is still
  // the old one.
  CheckBrowseMode();
  FillKey(FKeyBuffers[kiLookup], KeyValues);
  return GotoLookupKey(false);
}

void TZDBTable::FindNearest(const std::vector<TZDBVariant>& KeyValues) {
  CheckBrowseMode();
  FillKey(FKeyBuffers[kiLookup], KeyValues);
  GotoLookupKey(true);
}

// Puts the start and end keys in effect and returns whether anything changed. The kiCurRange slots
// remember the range last applied: after a range from 5 to 5, asking for 5 to 5 again returns
// false without touching the cursor, while 6 to 6 sets a new range.
bool TZDBTable::ApplyRangeKeys() {
  TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  if (SameKey(start, FKeyBuffers[kiCurRangeStart]) && SameKey(end, FKeyBuffers[kiCurRangeEnd])) return false;
  try {
    TZDBCursorKeyValues& low = KeyValuesOf(start);
    FHandle->SetRange(low, KeyValuesOf(end));
  } catch (...) {
    RaiseComponentError();
  }
  // Recorded after SetRange has succeeded, so a failed attempt is not mistaken for the range in
  // effect.
  CopyKey(start, FKeyBuffers[kiCurRangeStart]);
  CopyKey(end, FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TZDBTable::ApplyRange() {
  CheckBrowseMode();
  try {
    // The move to the first row is skipped when the range is unchanged, so the current row stays.
    // EAbort, the silent exception, ends the call without an error for the caller.
    if (ApplyRangeKeys()) First();
  } catch (const EAbort&) {
  }
}

void TZDBTable::SetRange(const std::vector<TZDBVariant>& StartValues, const std::vector<TZDBVariant>& EndValues) {
  CheckActive();
  CheckBrowseMode();
  FillKey(FKeyBuffers[kiRangeStart], StartValues);
  FillKey(FKeyBuffers[kiRangeEnd], EndValues);
  ApplyRange();
}

// Returns whether there was a range to cancel, so that the caller knows if the rows must be
// fetched again.
bool TZDBTable::CancelCursorRange() {
  if (FHandle == nullptr || !FHandle->GetRangeInEffect()) return false;
  try {
    FHandle->CancelRange();
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
  // With the record of the applied range cleared, setting the same range again is seen as a change
  // and reaches the cursor.
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TZDBTable::CancelRange() {
  CheckBrowseMode();
  // Brings the cursor to the current record first, so that Resync shows the same row among those
  // that reappear.
  UpdateCursorPos();
  if (CancelCursorRange()) Resync(0);
}

bool TZDBTable::GetRanged() { return GetActive() && FHandle != nullptr && FHandle->GetRangeInEffect(); }

int32_t TZDBTable::GetPhysicalRecordCount() {
  CheckActive();
  if (FHandle == nullptr) return 0;
  try {
    return FHandle->GetTotalRowCount();
  } catch (...) {
    RaiseComponentError();
  }
}

// Finds the field for a column of the active index by comparing field numbers with the column's
// position, both counted from 1.
TField& TZDBTable::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= FIndexFieldCount) throw EDatabaseError(u"Field index out of range");
  const TZDBColumn* source =
      FHandle->GetActiveIndexObject()->GetColumns().GetIndexColumn(Index)->GetSourceColumn();
  const int32_t position = source != nullptr ? source->GetPosition() : 0;
  if (position <= 0) throw EDatabaseError(u"Cannot access index field '__RowID'");
  for (int32_t i = 0; i < GetFieldCount(); ++i)
    if (GetField(i).GetFieldNo() == position) return GetField(i);
  // The column exists but the dataset has no field for it; the definition supplies the name for
  // the message. Definitions count from 0, so position 3 is definition 2.
  const TFieldDef* def = position - 1 < GetFieldDefs().GetCount() ? &GetFieldDefs()[position - 1] : nullptr;
  throw EDatabaseError(u"Cannot access index field '" + (def ? def->Name : String()) + u"'");
}

// Rebuilds the definitions from the cursor's indexes, leaving out hidden and text ones, so
// positions in the two lists can differ. An index on Name descending and City gives the fields
// "Name;City" and the descending fields "Name". Pointers to earlier definitions must not be kept
// across this call.
void TZDBTable::ReadIndexDefs(TZDBCursor& Cursor) {
  TIndexDefs& defs = GetIndexDefs();
  defs.Clear();
  TZDBCursorIndexes& indexes = Cursor.GetIndexes();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    TZDBIndex* index = indexes.GetIndex(i);
    if (index->GetHidden() || index->GetIndexType() == itText) continue;
    uint32_t options = 0;
    if (index->GetIndexType() == itPrimaryKey) options = ixPrimary;
    if (index->GetIndexType() == itUnique) options = ixUnique;
    String fields, desc, caseIns;
    const TZDBIndexColumns& columns = index->GetColumns();
    auto append = [](String& List, const String& Name) {
      if (!List.empty()) List += u";";
      List += Name;
    };
    for (int32_t c = 0; c < columns.GetCount(); ++c) {
      const TZDBIndexColumn* column = columns.GetIndexColumn(c);
      append(fields, column->GetName());
      if (column->GetDescending()) append(desc, column->GetName());
      if ((column->GetCollation() & (1 << 20)) != 0) append(caseIns, column->GetName());
    }
    TIndexDef& def = defs.Add(index->GetName(), fields, options);
    def.DescFields = desc;
    def.CaseInsFields = caseIns;
  }
  // Set last: if reading throws, the list still counts as stale and is read again.
  defs.Updated = true;
}

// Runs Read on the open cursor if there is one, otherwise on one opened read-only and shared for
// this call. Read must not keep the cursor, which is freed on return in the second case.
template <class F>
void TZDBTable::WithDefinitionCursor(TZDBDatabaseFlag Flag, F&& Read) {
  if (FHandle != nullptr) {
    Read(*FHandle);
    return;
  }
  const bool old = SetDatabaseFlag(Flag, true);
  // Puts back the flag's former value rather than false, so a flag that was already set stays set.
  // Being declared before the cursor, it is destroyed after it, and the flag holds until the
  // cursor is gone. Its destructor may run while another exception is under way, so it lets none
  // out.
  struct Release {
    TZDBTable& Table;
    TZDBDatabaseFlag Flag;
    bool Old;
    ~Release() {
      try {
        Table.SetDatabaseFlag(Flag, Old);
      } catch (...) {
      }
    }
  } release{*this, Flag, old};
  if (FTableName.empty()) throw EDatabaseError(u"Missing table name");
  String schema, table;
  SplitTableName(schema, table);
  std::unique_ptr<TZDBCursor> cursor;
  try {
    cursor.reset(GetDBHandle()->OpenTable(schema, table, true, false));
    Read(*cursor);
  } catch (const EDatabaseError&) {
    throw;
  } catch (...) {
    RaiseComponentError();
  }
}

TIndexDefs& TZDBTable::UpdatedIndexDefs() {
  if (!GetIndexDefs().Updated) WithDefinitionCursor(dbfIndexList, [this](TZDBCursor& Cursor) { ReadIndexDefs(Cursor); });
  return GetIndexDefs();
}

void TZDBTable::GetIndexNames(TStrings& List) {
  // Fetched before BeginUpdate: if the definitions cannot be read, the list is untouched and no
  // update is left open.
  TIndexDefs& defs = UpdatedIndexDefs();
  List.BeginUpdate();
  List.Clear();
  for (int32_t i = 0; i < defs.GetCount(); ++i) List.Add(defs[i].Name);
  List.EndUpdate();
}

String TZDBTable::ResolveIndexName() {
  if (!FFieldsIndex) return FIndexName;
  if (FIndexName.empty()) return String();
  const TIndexDef* def = UpdatedIndexDefs().GetIndexForFields(FIndexName, false);
  if (def == nullptr) throw EDatabaseError(u"No index for fields '" + FIndexName + u"'");
  return def->Name;
}

// Returns a pointer into Defs, good until the definitions are read again, or null if no index is
// chosen.
const TIndexDef* TZDBTable::SelectedIndexDef(TIndexDefs& Defs) const {
  if (FIndexName.empty()) return nullptr;
  return FFieldsIndex ? Defs.GetIndexForFields(FIndexName, false) : Defs.Find(FIndexName);
}

// On a closed table the choice is just stored, and an index that does not exist shows up when the
// table opens.
void TZDBTable::SetIndex(StringView Value, bool FieldsIndex) {
  if (GetActive()) CheckBrowseMode();
  if (FIndexName == Value && FFieldsIndex == FieldsIndex) return;
  if (!GetActive()) {
    FIndexName = String(Value);
    FFieldsIndex = FieldsIndex;
    return;
  }
  // Checked before anything changes: fields no index covers leave the table as it was.
  if (FieldsIndex && UpdatedIndexDefs().GetIndexForFields(Value, false) == nullptr)
    throw EDatabaseError(u"No index for fields '" + String(Value) + u"'");
  // Record buffers and bookmarks follow the index: the table opens again on the new one.
  Close();
  FIndexName = String(Value);
  FFieldsIndex = FieldsIndex;
  Open();
}

// Start and end get the same key, so the range holds the rows whose leading index columns equal
// the master's values. With an index on CustNo and OrderNo and a master row of CustNo 12, both
// ends are {12} with a count of 1, and all orders of customer 12 remain.
void TZDBTable::MasterChanged() {
  if (!GetActive() || FHandle == nullptr) return;
  // No master fields (yet): nothing links the rows, so none are hidden.
  if (FMasterLink.GetFields().empty()) {
    MasterDisabled();
    return;
  }
  CheckBrowseMode();
  std::vector<TZDBVariant> values;
  for (TField* field : FMasterLink.GetFields()) values.push_back(field->GetAsVariant());
  FillKey(FKeyBuffers[kiRangeStart], values);
  CopyKey(FKeyBuffers[kiRangeStart], FKeyBuffers[kiRangeEnd]);
  ApplyRange();
}

void TZDBTable::SetMasterFields(StringView Value) {
  FMasterLink.SetFieldNames(Value);
  if (FMasterLink.GetActive()) MasterChanged();
}

// Drops whatever range is in effect, including one set through SetRange, since both share the same
// slots.
void TZDBTable::MasterDisabled() {
  try {
    if (GetActive()) CancelRange();
  } catch (...) {
    // The master went away: the table shows its rows unranged or as they were.
  }
}

void TZDBTable::DoOnNewRecord() {
  // Gives the new row the master's values in the leading index columns, so that it falls within
  // the linked range. This comes before the inherited call, so code run from there finds the
  // values in place.
  if (FMasterLink.GetActive()) {
    const std::vector<TField*>& master = FMasterLink.GetFields();
    for (size_t i = 0; i < master.size() && static_cast<int32_t>(i) < FIndexFieldCount; ++i)
      GetIndexField(static_cast<int32_t>(i)).SetAsVariant(master[i]->GetAsVariant());
  }
  TZDBDBDataSet::DoOnNewRecord();
}

void TZDBTable::InternalInitFieldDefs() {
  if (FHandle != nullptr) {
    TZDBDBDataSet::InternalInitFieldDefs();
    return;
  }
  // Closed: the definitions come from the table opened for the purpose.
  WithDefinitionCursor(dbfFieldList, [this](TZDBCursor& Cursor) {
    // The inherited method works on FHandle, so the temporary cursor is lent to it. Reset takes it
    // back even after an error; otherwise FHandle would point to a freed cursor and the table
    // would seem to have a handle.
    FHandle = &Cursor;
    struct Reset {
      TZDBCursor*& Handle;
      ~Reset() { Handle = nullptr; }
    } reset{FHandle};
    TZDBDBDataSet::InternalInitFieldDefs();
  });
}

void TZDBTable::InternalPost() {
  // The handlers are attached for this one operation and come off on both ways out, so a failed
  // post does not leave them behind.
  AttachMessageHandlers(false);
  try {
    TZDBDBDataSet::InternalPost();
  } catch (...) {
    DetachMessageHandlers();
    throw;
  }
  DetachMessageHandlers();
}

void TZDBTable::InternalDelete() {
  AttachMessageHandlers(false);
  try {
    TZDBDBDataSet::InternalDelete();
  } catch (...) {
    DetachMessageHandlers();
    throw;
  }
  DetachMessageHandlers();
}

// ---- moving to another table's row ----------------------------------------------------------------

void TZDBTable::GotoCurrent(TZDBTable& Table) {
  CheckActive();
  CheckBrowseMode();
  Table.CheckBrowseMode();
  // Names are compared as written, apart from case: "main.orders" and "orders" do not match.
  if (TextCompareIgnoreCase(GetDatabaseName(), Table.GetDatabaseName()) != 0 ||
      TextCompareIgnoreCase(FTableName, Table.FTableName) != 0)
    throw EDatabaseError(u"Source and destination tables are incompatible");
  // The source's cursor must stand on its current record before that record's values are used.
  Table.UpdateCursorPos();
  TRecordBuffer source = Table.GetActiveRecordBuffer();
  // An empty source stands on no row: there is nowhere to go.
  if (source == nullptr) return;
  try {
    FHandle->SetToRowValues(Table.RowOf(source).GetValues());
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
  DoBeforeScroll();
  CursorPosChanged();
  Resync(0);
  DoAfterScroll();
}

// ---- cached updates -------------------------------------------------------------------------------

void TZDBTable::RecreateCursorRows() {
  // Every pool row is made anew for the cursor now in use, key buffers included; the keys keep their
  // values, so that a range or a search key survives the switch to and from the caching cursor.
  std::vector<std::unique_ptr<TZDBCursorRow>> kept;
  // The copies are made before the inherited call replaces the rows. A slot without a buffer gets
  // an empty entry, so that the counter in the second loop meets the slots in the same order.
  for (TKeyBuffer* keys : {FKeyBuffers, FSaveKeyBuffers}) {
    for (int32_t i = 0; i < kiCount; ++i) {
      if (keys[i].Buffer == nullptr) {
        kept.emplace_back();
        continue;
      }
      kept.push_back(FHandle->CreateRow(true));
      kept.back()->Assign(KeyRow(keys[i]));
    }
  }
  TZDBDBDataSet::RecreateCursorRows();
  size_t at = 0;
  for (TKeyBuffer* keys : {FKeyBuffers, FSaveKeyBuffers}) {
    for (int32_t i = 0; i < kiCount; ++i, ++at) {
      if (keys[i].Buffer == nullptr || !kept[at]) continue;
      KeyRow(keys[i]).Initialize();
      KeyRow(keys[i]).Assign(*kept[at]);
    }
  }
}

void TZDBTable::SaveCursorState() {
  TZDBDBDataSet::SaveCursorState();
  // The caching cursor shows the rows unlinked and unranged; master and keys come back at the end.
  FSaveMasterFields = GetMasterFields();
  // Must be paired with RestoreCursorState: a second save in between would overwrite the parked
  // link and keys with the emptied ones.
  FSaveMasterSource = GetMasterSource();
  FMasterLink.SetFieldNames(u"");
  FMasterLink.SetDataSource(nullptr);
  for (int32_t i = 0; i < kiCount; ++i) {
    CopyKey(FKeyBuffers[i], FSaveKeyBuffers[i]);
    ClearKeyBuffer(FKeyBuffers[i]);
  }
}

void TZDBTable::ClearCursorState() {
  TZDBDBDataSet::ClearCursorState();
  // Runs after the inherited call and acts on the cursor that FHandle names by then.
  CancelCursorRange();
}

void TZDBTable::RestoreCursorState() {
  TZDBDBDataSet::RestoreCursorState();
  // The base cursor still has the range it had: the parked keys put it in effect again (no change,
  // so no move). The master link comes back last, fields before source, so that a master that moved
  // meanwhile moves the range with it.
  for (int32_t i = 0; i < kiCount; ++i) CopyKey(FSaveKeyBuffers[i], FKeyBuffers[i]);
  // Clearing the record of the applied range makes parked range keys count as new, so
  // ApplyRangeKeys hands them to the cursor. If no range had been set, the parked keys are blank
  // too, the comparison finds them equal, and no range is made.
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  ApplyRangeKeys();
  FMasterLink.SetFieldNames(FSaveMasterFields);
  FMasterLink.SetDataSource(FSaveMasterSource);
  FSaveMasterSource = nullptr;
  FSaveMasterFields.clear();
}

// ---- detail links and index fields ----------------------------------------------------------------

void TZDBTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  // Emptied first, so a table without a master or master fields returns two empty lists.
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = GetMasterSource() != nullptr ? GetMasterSource()->GetDataSet() : nullptr;
  if (master == nullptr || GetMasterFields().empty()) return;
  for (const String& name : SplitFieldNames(GetMasterFields())) MasterFields.push_back(&master->FieldByName(name));
  TIndexDefs& defs = UpdatedIndexDefs();
  // The detail fields come from the chosen index, or from the primary key if none is chosen. They
  // cover the whole index and may outnumber the master fields.
  const TIndexDef* def = SelectedIndexDef(defs);
  for (int32_t i = 0; def == nullptr && i < defs.GetCount(); ++i)
    if ((defs[i].Options & ixPrimary) != 0) def = &defs[i];
  if (def == nullptr) return;
  for (const String& name : SplitFieldNames(def->Fields)) DetailFields.push_back(&FieldByName(name));
}

bool TZDBTable::GetIsIndexField(const TField& Field) {
  // Table columns are numbered from 1, so a field with 0 or less belongs to no column.
  if (Field.GetFieldNo() <= 0 || FHandle == nullptr) return false;
  const TZDBIndex* index = FHandle->GetActiveIndexObject();
  if (index == nullptr) return false;
  for (int32_t i = 0; i < index->GetColumns().GetCount(); ++i) {
    const TZDBColumn* source = index->GetColumns().GetIndexColumn(i)->GetSourceColumn();
    if (source != nullptr && source->GetPosition() == Field.GetFieldNo()) return true;
  }
  return false;
}

// ---- provider support -----------------------------------------------------------------------------

void TZDBTable::PSSetCommandText(StringView Text) {
  if (!Text.empty()) SetTableName(Text);
}

namespace {

// Whether every field Fields names exists in DataSet (any set does when it has no fields).
bool FieldsExist(const TDataSet& DataSet, const String& Fields) {
  if (DataSet.GetFieldCount() == 0) return true;
  for (const String& name : SplitFieldNames(Fields))
    if (DataSet.FindField(name) == nullptr) return false;
  return true;
}

}  // namespace

// A failure to read the definitions gives an empty string, the same answer as when no index fits.
String TZDBTable::PSGetKeyFieldsW() {
  try {
    TIndexDefs& defs = UpdatedIndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if ((defs[i].Options & ixUnique) != 0 && FieldsExist(*this, defs[i].Fields)) return defs[i].Fields;
  } catch (...) {
  }
  return String();
}

// Prefers the chosen index, then a primary key, then a unique index, passing over those with
// fields the dataset lacks. The caller gets its own copy, since the list may be rebuilt later.
std::unique_ptr<TIndexDef> TZDBTable::PSGetDefaultOrder() {
  const TIndexDef* found = nullptr;
  try {
    TIndexDefs& defs = UpdatedIndexDefs();
    const TIndexDef* def = SelectedIndexDef(defs);
    if (def != nullptr && FieldsExist(*this, def->Fields)) found = def;
    for (uint32_t kind : {static_cast<uint32_t>(ixPrimary), static_cast<uint32_t>(ixUnique)}) {
      for (int32_t i = 0; found == nullptr && i < defs.GetCount(); ++i)
        if ((defs[i].Options & kind) != 0 && FieldsExist(*this, defs[i].Fields)) found = &defs[i];
    }
  } catch (...) {
    found = nullptr;
  }
  return found != nullptr ? std::make_unique<TIndexDef>(*found) : nullptr;
}

// A mask of 0 selects all definitions. Unlike the two methods above, this one lets errors reach
// the caller.
std::vector<TIndexDef> TZDBTable::PSGetIndexDefs(uint32_t IndexTypes) {
  std::vector<TIndexDef> result;
  TIndexDefs& defs = UpdatedIndexDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IndexTypes == 0 || (defs[i].Options & IndexTypes) != 0) result.push_back(defs[i]);
  return result;
}

// An unnamed value goes to the index column at its place in the list. The caller must have started
// a key edit, or the value would be meant for the current record.
void TZDBTable::AssignKeyField(int32_t Index, const String& Name, const TZDBVariant& Value) {
  TField& field = Name.empty() ? GetIndexField(Index) : FieldByName(Name);
  field.SetAsVariant(Value);
}

void TZDBTable::PSSetParams(const TParams& Params) {
  if (Params.GetCount() > 0) {
    Open();
    // Both ends get the same values, so the range holds the rows equal to the parameters. With
    // three index columns and two parameters, the count is set to 2 and the third column is left
    // open.
    for (TKeyIndex end : {kiRangeStart, kiRangeEnd}) {
      StartKeyEdit(end, true);
      try {
        for (int32_t i = 0; i < Params.GetCount(); ++i)
          AssignKeyField(i, Params[i].GetName(), Params[i].GetValue());
        // As with SetRange, fewer values than index columns make a partial key; the columns not
        // given would otherwise be searched as NULL and match nothing.
        if (Params.GetCount() < FIndexFieldCount) FKeyBuffer->FieldCount = Params.GetCount();
      } catch (...) {
        // Ends the key edit and restores the key this slot had before; the range in effect has not
        // been touched yet.
        Cancel();
        throw;
      }
      Post();
    }
    ApplyRange();
  } else if (GetActive()) {
    CancelRange();
  }
  PSReset();
}

}  // namespace zdb
