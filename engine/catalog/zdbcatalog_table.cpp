#include "engine/catalog/zdbcatalog_table.h"

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

namespace {

template <class T>
const T* SameKind(const TZDBConfigObject& Object) {
  return dynamic_cast<const T*>(&Object);
}

}  // namespace

// ---- columns ------------------------------------------------------------------------------------

TZDBVirtualTable* TZDBColumn::GetTable() const {
  return FParent != nullptr ? dynamic_cast<TZDBVirtualTable*>(FParent->GetParent()) : nullptr;
}

TZDBSelectedConfigObjects& TZDBColumn::List(std::unique_ptr<TZDBSelectedConfigObjects>& Slot) {
  if (Slot == nullptr) {
    Slot = std::make_unique<TZDBSelectedConfigObjects>(FConfig);
    Slot->SetParent(this);
  }
  return *Slot;
}

void TZDBColumn::AssignTypeTo(TZDBExprToken& Token) const {
  Token.SetDataType(DataType);
  Token.SetSubType(SubType);
  Token.SetLength(Length);
  Token.SetScale(Scale);
  Token.Collation = Collation;
}

void TZDBColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBColumn>(FromObject)) {
    DataType = from->DataType;
    SubType = from->SubType;
    Length = from->Length;
    Scale = from->Scale;
    Collation = from->Collation;
    OriginPosition = from->OriginPosition;
    Origin = from->Origin;
  }
}

bool TZDBColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBColumn>(ObjectToCompare);
  return other != nullptr && TZDBCatalogObject::Compare(ObjectToCompare, CompareID) && DataType == other->DataType &&
         SubType == other->SubType && Length == other->Length && Scale == other->Scale &&
         Collation == other->Collation && OriginPosition == other->OriginPosition;
}

void TZDBColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  for (int32_t value : {DataType, SubType, Length, Scale, Collation, OriginPosition}) Stream.WriteInteger(value);
}

void TZDBColumn::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  for (int32_t* field : {&DataType, &SubType, &Length, &Scale, &Collation, &OriginPosition})
    *field = LoadInteger(Stream);
}

TZDBColumn* TZDBColumns::AddColumn(StringView Name, int32_t DataType, int32_t SubType, int32_t Length,
                                   int32_t Scale, int32_t Collation) {
  auto column = std::make_unique<TZDBColumn>(FConfig, FCatalog);
  column->SetName(Name);
  column->DataType = DataType;
  column->SubType = SubType;
  column->Length = Length;
  column->Scale = Scale;
  column->Collation = Collation;
  return AddOwned(std::move(column));
}

// ---- indexes ------------------------------------------------------------------------------------

TZDBColumn* TZDBIndexColumn::GetSourceColumn() const {
  const auto* index = FParent != nullptr ? dynamic_cast<const TZDBIndex*>(FParent->GetParent()) : nullptr;
  TZDBVirtualTable* table = index != nullptr ? index->GetTable() : nullptr;
  if (table == nullptr || SourcePosition < 0 || SourcePosition >= table->GetColumns().GetCount()) return nullptr;
  return table->GetColumns().GetColumn(SourcePosition);
}

void TZDBIndexColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBIndexColumn>(FromObject)) {
    SourcePosition = from->SourcePosition;
    Collation = from->Collation;
    Descending = from->Descending;
  }
}

bool TZDBIndexColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBIndexColumn>(ObjectToCompare);
  return other != nullptr && TZDBCatalogObject::Compare(ObjectToCompare, CompareID) &&
         SourcePosition == other->SourcePosition && Collation == other->Collation && Descending == other->Descending;
}

void TZDBIndexColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteInteger(SourcePosition);
  Stream.WriteInteger(Collation);
  Stream.WriteBoolean(Descending);
}

void TZDBIndexColumn::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  SourcePosition = LoadInteger(Stream);
  Collation = LoadInteger(Stream);
  Descending = LoadBoolean(Stream);
}

TZDBIndex::TZDBIndex(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObject(OwnerConfig, OwnerCatalog),
      FColumns(std::make_unique<TZDBIndexColumns>(OwnerConfig, OwnerCatalog)) {
  FColumns->SetParent(this);
}

TZDBIndexColumn* TZDBIndex::AddColumn(int32_t SourcePosition, int32_t Collation, bool Descending) {
  auto column = std::make_unique<TZDBIndexColumn>(FConfig, FCatalog);
  column->SourcePosition = SourcePosition;
  column->Collation = Collation;
  column->Descending = Descending;
  return FColumns->AddOwned(std::move(column));
}

TZDBVirtualTable* TZDBIndex::GetTable() const {
  return FParent != nullptr ? dynamic_cast<TZDBVirtualTable*>(FParent->GetParent()) : nullptr;
}

void TZDBIndex::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBIndex>(FromObject)) {
    IndexType = from->IndexType;
    FColumns->Assign(*from->FColumns, CopyReferences);
  }
}

bool TZDBIndex::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBIndex>(ObjectToCompare);
  return other != nullptr && TZDBCatalogObject::Compare(ObjectToCompare, CompareID) && IndexType == other->IndexType &&
         FColumns->Compare(*other->FColumns, CompareID);
}

void TZDBIndex::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteInteger(IndexType);
  FColumns->Save(Stream, CRCOnly);
}

void TZDBIndex::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  IndexType = LoadInteger(Stream);
  FColumns->Load(Stream);
}

namespace {

int32_t FindLeadingIndex(const TZDBIndexes& Indexes, const TZDBExprToken& Token, bool TextIndex) {
  for (int32_t i = 0; i < Indexes.GetCount(); ++i) {
    const TZDBIndex* index = Indexes.GetIndex(i);
    if ((index->IndexType == itText) != TextIndex || index->GetColumns().GetCount() == 0) continue;
    const TZDBColumn* column = index->GetColumns().GetIndexColumn(0)->GetSourceColumn();
    if (column != nullptr && TextEqualsIgnoreCase(column->GetName(), Token.Name)) return i;
  }
  return -1;
}

}  // namespace

int32_t TZDBIndexes::GetIndexNumberForToken(const TZDBExprToken& Token) const {
  return FindLeadingIndex(*this, Token, false);
}

int32_t TZDBIndexes::GetTextIndexNumberForToken(const TZDBExprToken& Token) const {
  return FindLeadingIndex(*this, Token, true);
}

// ---- tables and views ---------------------------------------------------------------------------

TZDBVirtualTable::TZDBVirtualTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FColumns(std::make_unique<TZDBColumns>(OwnerConfig, OwnerCatalog)),
      FIndexes(std::make_unique<TZDBIndexes>(OwnerConfig, OwnerCatalog)) {
  FColumns->SetParent(this);
  FIndexes->SetParent(this);
}

TZDBSchema* TZDBVirtualTable::GetSchema() const {
  return FParent != nullptr ? dynamic_cast<TZDBSchema*>(FParent->GetParent()) : nullptr;
}

TZDBIndex* TZDBVirtualTable::GetPrimaryKey() const {
  for (int32_t i = 0; i < FIndexes->GetCount(); ++i)
    if (FIndexes->GetIndex(i)->IndexType == itPrimaryKey) return FIndexes->GetIndex(i);
  return nullptr;
}

void TZDBVirtualTable::SetTemporary(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
}

void TZDBVirtualTable::SetTemporaryForSession(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
}

void TZDBVirtualTable::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBVirtualTable>(FromObject)) {
    FLockSlot = from->FLockSlot;
    FColumns->Assign(*from->FColumns, CopyReferences);
    FIndexes->Assign(*from->FIndexes, CopyReferences);
  }
}

bool TZDBVirtualTable::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBVirtualTable>(ObjectToCompare);
  return other != nullptr && TZDBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FColumns->Compare(*other->FColumns, CompareID) && FIndexes->Compare(*other->FIndexes, CompareID);
}

void TZDBVirtualTable::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteInteger(FLockSlot);
  FColumns->Save(Stream, CRCOnly);
  FIndexes->Save(Stream, CRCOnly);
}

void TZDBVirtualTable::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  FLockSlot = LoadInteger(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
}

TZDBBaseTable::TZDBBaseTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog) {}

void TZDBVirtualTable::CreateSystemColumns() {
  if (FColumns->GetCount() > 0) return;
  TZDBColumn* rowID = FColumns->AddColumn(RowIDColumnName, DataTypeInteger);
  rowID->SetHidden(true);
}

void TZDBBaseTable::CheckForPrimaryKeyConstraint() {
  if (GetPrimaryKey() != nullptr) return;
  CreateSystemColumns();
  auto index = std::make_unique<TZDBIndex>(FConfig, FCatalog);
  index->SetName(FIndexes->GetUniqueName(u"__PrimaryKey"));
  index->IndexType = itPrimaryKey;
  index->SetHidden(true);
  TZDBIndex* added = FIndexes->AddOwned(std::move(index));
  added->AddColumn(0, 0, false);
}

void TZDBBaseTable::AddIndex(std::unique_ptr<TZDBIndex> Index) { FIndexes->AddOwned(std::move(Index)); }

TZDBView::TZDBView(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog) {}

void TZDBView::CompileDefinition() {
  if (FDefinitionTokens == nullptr || FCatalog == nullptr || FDefinitionCompiled || FCompilingDefinition) return;
  FCompilingDefinition = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FCompilingDefinition};
  FColumns->Clear();
  int32_t liveIndex = -1;
  FUpdateable = FCatalog->ReturnsLiveResult(FDefinitionTokens, liveIndex);
  if (FUpdateable)
    FCatalog->BuildLiveResultTable(FDefinitionTokens, *this);
  else
    FCatalog->BuildResultTable(FDefinitionTokens, *this, false, true);
  int32_t count = 0;
  FCatalog->SetViewOriginPositions(this, count);
  FDefinitionCompiled = true;
}

void TZDBView::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteInteger(FLockSlot);
  Stream.WriteBoolean(FUpdateable);
  FColumns->Save(Stream, CRCOnly);
  FIndexes->Save(Stream, CRCOnly);
}

void TZDBView::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  FLockSlot = LoadInteger(Stream);
  FUpdateable = LoadBoolean(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
}

void TZDBVirtualTableContainer::ObjectsChanged() {
  if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) schema->RefreshVirtualTables();
}

std::unique_ptr<TZDBConfigObject> TZDBBaseTables::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBBaseTables::CreateOwnedObject(TZDBUser* OwnerUser) {
  auto table = std::make_unique<TZDBBaseTable>(FConfig, OwnerUser, FCatalog);
  table->CreateSystemColumns();
  return table;
}

std::unique_ptr<TZDBConfigObject> TZDBViews::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBViews::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBView>(FConfig, OwnerUser, FCatalog);
}

// ---- routines -----------------------------------------------------------------------------------

void TZDBRoutineParam::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBRoutineParam>(FromObject)) {
    DataType = from->DataType;
    SubType = from->SubType;
    Length = from->Length;
    Scale = from->Scale;
    Collation = from->Collation;
    ParamType = from->ParamType;
  }
}

bool TZDBRoutineParam::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBRoutineParam>(ObjectToCompare);
  return other != nullptr && TZDBCatalogObject::Compare(ObjectToCompare, CompareID) && DataType == other->DataType &&
         SubType == other->SubType && Length == other->Length && Scale == other->Scale &&
         Collation == other->Collation && ParamType == other->ParamType;
}

void TZDBRoutineParam::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  for (int32_t value : {DataType, SubType, Length, Scale, Collation, static_cast<int32_t>(ParamType)})
    Stream.WriteInteger(value);
}

void TZDBRoutineParam::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  for (int32_t* field : {&DataType, &SubType, &Length, &Scale, &Collation}) *field = LoadInteger(Stream);
  const int32_t mode = LoadInteger(Stream);
  if (mode != toINPUT && mode != toOUTPUT && mode != toINPUTOUTPUT && mode != toRESULT)
    MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  ParamType = static_cast<TZDBTokenOperator>(mode);
}

TZDBRoutineParam* TZDBRoutineParams::AddParam(StringView Name, TZDBTokenOperator ParamType, int32_t DataType,
                                              int32_t SubType, int32_t Length, int32_t Scale) {
  auto param = std::make_unique<TZDBRoutineParam>(FConfig, FCatalog);
  param->SetName(Name);
  param->ParamType = ParamType;
  param->DataType = DataType;
  param->SubType = SubType;
  param->Length = Length;
  param->Scale = Scale;
  return AddOwned(std::move(param));
}

TZDBRoutine::TZDBRoutine(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FParams(std::make_unique<TZDBRoutineParams>(OwnerConfig, OwnerCatalog)),
      FReferencedFunctions(std::make_unique<TZDBSelectedConfigObjects>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TZDBSelectedConfigObjects>(OwnerConfig)) {
  FParams->SetParent(this);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

TZDBRoutineParam* TZDBRoutine::GetResultParam() const {
  for (int32_t i = 0; i < FParams->GetCount(); ++i)
    if (FParams->GetParam(i)->ParamType == toRESULT) return FParams->GetParam(i);
  return nullptr;
}

void TZDBRoutine::SetTemporary(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporary(Value);
  FParams->SetTemporary(Value);
}

void TZDBRoutine::SetTemporaryForSession(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporaryForSession(Value);
  FParams->SetTemporaryForSession(Value);
}

void TZDBRoutine::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = SameKind<TZDBRoutine>(FromObject)) {
    FLockSlot = from->FLockSlot;
    RoutineVersion = from->RoutineVersion;
    FParams->Assign(*from->FParams, CopyReferences);
  }
}

bool TZDBRoutine::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBRoutine>(ObjectToCompare);
  return other != nullptr && TZDBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FParams->Compare(*other->FParams, CompareID);
}

void TZDBRoutine::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteInteger(FLockSlot);
  Stream.WriteCurrency(RoutineVersion);
  FParams->Save(Stream, CRCOnly);
}

void TZDBRoutine::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  FLockSlot = LoadInteger(Stream);
  RoutineVersion = LoadCurrency(Stream);
  FParams->Load(Stream);
}

void TZDBRoutineContainer::ObjectsChanged() {
  if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) schema->RefreshRoutines();
}

std::unique_ptr<TZDBConfigObject> TZDBProcedures::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBProcedures::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBProcedure>(FConfig, OwnerUser, FCatalog);
}

std::unique_ptr<TZDBConfigObject> TZDBFunctions::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBFunctions::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBFunction>(FConfig, OwnerUser, FCatalog);
}

}  // namespace zdb
