#include "engine/components/zdbcomponent_table.h"

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_session.h"

namespace zdb {

// ---- TZDBTable -----------------------------------------------------------------------------------

TZDBTable::TZDBTable(TComponent* AOwner) : TZDBDBDataSet(AOwner), FMasterLink(*this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TZDBTable::~TZDBTable() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
  }
  FMasterLink.SetDataSource(nullptr);
}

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

void TZDBTable::SetMasterSource(TDataSource* Value) {
  if (Value != nullptr && Value->GetDataSet() == this) throw EDatabaseError(u"Circular datalinks are not allowed");
  FMasterLink.SetDataSource(Value);
}

std::unique_ptr<TZDBCursor> TZDBTable::CreateHandle() {
  if (GetUseExistingHandle()) return TakeExistingHandle();
  if (FTableName.empty()) throw EDatabaseError(u"Missing table name");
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
    if (!indexName.empty()) cursor->SetActiveIndexName(indexName);
  } catch (...) {
    RaiseComponentError();
  }
  return cursor;
}

void TZDBTable::AfterOpenHandle() {
  ComputeIndexFieldCount();
  MakeKeyBuffers();
  if (FMasterLink.GetActive() && !FMasterLink.GetFields().empty()) {
    std::vector<TZDBVariant> values;
    for (TField* field : FMasterLink.GetFields()) values.push_back(field->GetAsVariant());
    FillKey(FKeyBuffers[kiRangeStart], values);
    CopyKey(FKeyBuffers[kiRangeStart], FKeyBuffers[kiRangeEnd]);
    FKeyBuffers[kiRangeStart].Modified = FKeyBuffers[kiRangeEnd].Modified = true;
    ApplyRangeKeys();
  }
}

void TZDBTable::BeforeCloseHandle() {
  FreeKeyBuffers();
  FIndexFieldCount = 0;
}

void TZDBTable::ComputeIndexFieldCount() {
  const TZDBIndex* index = FHandle != nullptr ? FHandle->GetActiveIndexObject() : nullptr;
  FIndexFieldCount = index != nullptr ? index->GetColumns().GetCount() : 0;
}

void TZDBTable::MakeKeyBuffers() {
  try {
    for (TKeyBuffer& key : FKeyBuffers) {
      key = TKeyBuffer{};
      key.Row = FHandle->CreateRow(false);
      FHandle->InitializeRow(*key.Row);
    }
  } catch (...) {
    FreeKeyBuffers();
    RaiseComponentError();
  }
}

void TZDBTable::FreeKeyBuffers() {
  for (TKeyBuffer& key : FKeyBuffers) key = TKeyBuffer{};
}

void TZDBTable::ClearKeyBuffer(TKeyBuffer& Key) {
  Key.Modified = false;
  Key.FieldCount = 0;
  if (Key.Row) FHandle->InitializeRow(*Key.Row);
}

void TZDBTable::CopyKey(const TKeyBuffer& From, TKeyBuffer& To) {
  To.Modified = From.Modified;
  To.FieldCount = From.FieldCount;
  if (From.Row && To.Row) To.Row->GetValues().Assign(From.Row->GetValues());
}

void TZDBTable::FillKey(TKeyBuffer& Key, const std::vector<TZDBVariant>& Values) {
  if (FIndexFieldCount == 0) throw EDatabaseError(u"No index currently active");
  if (static_cast<int32_t>(Values.size()) > FIndexFieldCount) throw EDatabaseError(u"Field index out of range");
  ClearKeyBuffer(Key);
  const TZDBIndex* index = FHandle->GetActiveIndexObject();
  TZDBCursorRowValues& row = Key.Row->GetValues();
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      const TZDBColumn* source = index->GetColumns().GetIndexColumn(static_cast<int32_t>(i))->GetSourceColumn();
      const int32_t position = source != nullptr ? source->GetPosition() : -1;
      if (position < 1 || position >= row.GetCount())
        throw EDatabaseError(u"Cannot access index field '__RowID'");
      row.GetItem(position)->SetAsVariant(Values[i]);
    }
  } catch (const EDatabaseError&) {
    throw;
  } catch (...) {
    RaiseComponentError();
  }
  Key.Modified = true;
  Key.FieldCount = static_cast<int32_t>(Values.size());
}

bool TZDBTable::SameKey(TKeyBuffer& A, TKeyBuffer& B) {
  if (A.Modified != B.Modified || A.FieldCount != B.FieldCount) return false;
  FHandle->PopulateKey(*A.Row, A.FieldCount == 0 ? -1 : A.FieldCount);
  FHandle->PopulateKey(*B.Row, B.FieldCount == 0 ? -1 : B.FieldCount);
  return A.Row->GetKeyValues().Compare(B.Row->GetKeyValues(), 0, false) == 0;
}

bool TZDBTable::GotoKey(bool Nearest) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TKeyBuffer& key = FKeyBuffers[kiLookup];
  bool found = false;
  try {
    FHandle->PopulateKey(*key.Row, key.FieldCount == 0 ? -1 : key.FieldCount);
    found = FHandle->Find(key.Row->GetKeyValues(), Nearest, false);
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
  CheckBrowseMode();
  FillKey(FKeyBuffers[kiLookup], KeyValues);
  return GotoKey(false);
}

void TZDBTable::FindNearest(const std::vector<TZDBVariant>& KeyValues) {
  CheckBrowseMode();
  FillKey(FKeyBuffers[kiLookup], KeyValues);
  GotoKey(true);
}

bool TZDBTable::ApplyRangeKeys() {
  TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  if (SameKey(start, FKeyBuffers[kiCurRangeStart]) && SameKey(end, FKeyBuffers[kiCurRangeEnd])) return false;
  try {
    FHandle->PopulateKey(*start.Row, start.FieldCount == 0 ? -1 : start.FieldCount);
    FHandle->PopulateKey(*end.Row, end.FieldCount == 0 ? -1 : end.FieldCount);
    FHandle->SetRange(start.Row->GetKeyValues(), end.Row->GetKeyValues());
  } catch (...) {
    RaiseComponentError();
  }
  CopyKey(start, FKeyBuffers[kiCurRangeStart]);
  CopyKey(end, FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TZDBTable::ApplyRange() {
  CheckBrowseMode();
  try {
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

bool TZDBTable::CancelCursorRange() {
  if (FHandle == nullptr || !FHandle->GetRangeInEffect()) return false;
  try {
    FHandle->CancelRange();
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TZDBTable::CancelRange() {
  CheckBrowseMode();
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

TField& TZDBTable::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= FIndexFieldCount) throw EDatabaseError(u"Field index out of range");
  const TZDBColumn* source =
      FHandle->GetActiveIndexObject()->GetColumns().GetIndexColumn(Index)->GetSourceColumn();
  const int32_t position = source != nullptr ? source->GetPosition() : 0;
  if (position <= 0) throw EDatabaseError(u"Cannot access index field '__RowID'");
  for (int32_t i = 0; i < GetFieldCount(); ++i)
    if (GetField(i).GetFieldNo() == position) return GetField(i);
  const TFieldDef* def = position - 1 < GetFieldDefs().GetCount() ? &GetFieldDefs()[position - 1] : nullptr;
  throw EDatabaseError(u"Cannot access index field '" + (def ? def->Name : String()) + u"'");
}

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
  defs.Updated = true;
}

template <class F>
void TZDBTable::WithDefinitionCursor(TZDBDatabaseFlag Flag, F&& Read) {
  if (FHandle != nullptr) {
    Read(*FHandle);
    return;
  }
  const bool old = SetDatabaseFlag(Flag, true);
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

void TZDBTable::MasterChanged() {
  if (!GetActive() || FHandle == nullptr) return;
  CheckBrowseMode();
  std::vector<TZDBVariant> values;
  for (TField* field : FMasterLink.GetFields()) values.push_back(field->GetAsVariant());
  FillKey(FKeyBuffers[kiRangeStart], values);
  CopyKey(FKeyBuffers[kiRangeStart], FKeyBuffers[kiRangeEnd]);
  ApplyRange();
}

void TZDBTable::MasterDisabled() {
  try {
    if (GetActive()) CancelRange();
  } catch (...) {
    // The master went away: the table shows its rows unranged or as they were.
  }
}

void TZDBTable::DoOnNewRecord() {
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
    FHandle = &Cursor;
    struct Reset {
      TZDBCursor*& Handle;
      ~Reset() { Handle = nullptr; }
    } reset{FHandle};
    TZDBDBDataSet::InternalInitFieldDefs();
  });
}

void TZDBTable::InternalPost() {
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


}  // namespace zdb
