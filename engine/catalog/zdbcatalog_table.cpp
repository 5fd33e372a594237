/*
 * Implements what tables and views share: a TZDBVirtualTable owns its columns, indexes and
 * triggers, and its overrides let the base class do its part first and then pass the same call
 * down to those containers. BuildDependencies and AlterReferences work the other way round: they
 * walk the combined table list of the catalog's default schema and let the other tables look for,
 * or rename, their references to this one. That list stays current because
 * TZDBVirtualTableContainer reports its changes to the schema. Save and Load must keep the same
 * field order, and new base tables start out with their hidden row ID column.
 */
#include "engine/catalog/zdbcatalog_table.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

namespace {

template <class T>
const T* SameKind(const TZDBConfigObject& Object) {
  // The pointer form of dynamic_cast gives null for an object of another kind instead of throwing,
  // so Assign and Compare can test the result. Classes derived from T are accepted too.
  return dynamic_cast<const T*>(&Object);
}

}  // namespace

// ---- tables and views ---------------------------------------------------------------------------

void TZDBPrivilegedSchemaObject::SetUserVersion(Currency Value) {
  // An equal value returns early, so setting the same version again does not mark the object
  // modified.
  if (Value == FUserVersion) return;
  FUserVersion = Value;
  SetModified(true);
}

TZDBSchema* TZDBPrivilegedSchemaObject::GetSchema() const {
  // The direct parent is the container, and the container's parent is the schema. An object
  // without a container, or one whose container hangs under something other than a schema, gives
  // null.
  return FParent != nullptr ? dynamic_cast<TZDBSchema*>(FParent->GetParent()) : nullptr;
}

TZDBVirtualTable::TZDBVirtualTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FColumns(std::make_unique<TZDBColumns>(OwnerConfig, OwnerCatalog)),
      FIndexes(std::make_unique<TZDBIndexes>(OwnerConfig, OwnerCatalog)),
      FTriggers(std::make_unique<TZDBTriggers>(OwnerConfig, OwnerCatalog)) {
  // The parent link lets a column, index or trigger find its table through its container, so it is
  // set before anything can be added.
  FColumns->SetParent(this);
  FIndexes->SetParent(this);
  FTriggers->SetParent(this);
}

TZDBVirtualTable::~TZDBVirtualTable() {
  // Triggers name columns: they go first, then the indexes, then the columns.
  FTriggers.reset();
  FIndexes.reset();
  FColumns.reset();
}

void TZDBVirtualTable::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  // The slot is part of the stored form and decides which lock file ranges the table uses, so a
  // change has to be marked for saving.
  FLockSlot = Value;
  SetModified(true);
}

int32_t TZDBVirtualTable::GetLockOffset(int32_t LockType) const {
  // The offset depends on both the lock type and this table's slot, while the range in
  // GetLockRange depends on the lock type alone. Tables therefore differ in where they lock, not
  // in how much.
  return LockOffsetOf(TZDBLockKind::VirtualTable, LockType, FLockSlot);
}
int32_t TZDBVirtualTable::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::VirtualTable, LockType); }

TZDBIndex* TZDBVirtualTable::GetPrimaryKey() const {
  for (int32_t i = 0; i < FIndexes->GetCount(); ++i)
    if (FIndexes->GetIndex(i)->GetIndexType() == itPrimaryKey) return FIndexes->GetIndex(i);
  return nullptr;
}

void TZDBVirtualTable::SetSystemObject(bool Value) {
  // The flag is pushed down at the time of the call. The containers keep their own copy of the
  // state, so setting it on the table alone would leave its parts behind.
  TZDBPrivilegedSchemaObject::SetSystemObject(Value);
  FColumns->SetSystemObject(Value);
  FIndexes->SetSystemObject(Value);
  FTriggers->SetSystemObject(Value);
}

void TZDBVirtualTable::SetTemporary(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
  FTriggers->SetTemporary(Value);
}

void TZDBVirtualTable::SetTemporaryForSession(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
  FTriggers->SetTemporaryForSession(Value);
}

void TZDBVirtualTable::BuildDependencies() {
  TZDBCatalog* catalog = FCatalog;
  // Without a catalog or a default schema there is no list to search, and nothing is recorded.
  if (catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBVirtualTables& tables = catalog->GetDefaultSchema()->GetVirtualTables();
  // The table skips itself and asks the others whether they refer to it. CheckReference then
  // descends into their columns, indexes and triggers, which is where such references are found.
  for (int32_t i = 0; i < tables.GetCount(); ++i)
    if (tables.GetTable(i) != this) tables.GetTable(i)->CheckReference(this);
}

void TZDBVirtualTable::AlterReferences(StringView NewName) {
  TZDBCatalog* catalog = FCatalog;
  if (catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBVirtualTables& tables = catalog->GetDefaultSchema()->GetVirtualTables();
  // The table is passed along with the new name, so the others can match the object while it is
  // being renamed.
  for (int32_t i = 0; i < tables.GetCount(); ++i)
    if (tables.GetTable(i) != this) tables.GetTable(i)->RenameReference(this, NewName);
}

bool TZDBVirtualTable::DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) {
  // The search stops at the first hit: the object's own dependencies, then those of the columns,
  // then those of the triggers.
  return TZDBPrivilegedSchemaObject::DependencyExists(SourceObject, OrderedOnly) ||
         FColumns->DependencyExists(SourceObject, OrderedOnly) || FTriggers->DependencyExists(SourceObject, OrderedOnly);
}

void TZDBVirtualTable::Reset() {
  TZDBPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

void TZDBVirtualTable::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBPrivilegedSchemaObject::CheckReference(ReferencedObject);
  FColumns->CheckReference(ReferencedObject);
  FIndexes->CheckReference(ReferencedObject);
  FTriggers->CheckReference(ReferencedObject);
}

void TZDBVirtualTable::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  TZDBPrivilegedSchemaObject::UpdateReferenceID(ReferencedObject, NewID);
  FColumns->UpdateReferenceID(ReferencedObject, NewID);
  FIndexes->UpdateReferenceID(ReferencedObject, NewID);
  FTriggers->UpdateReferenceID(ReferencedObject, NewID);
}

void TZDBVirtualTable::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  TZDBPrivilegedSchemaObject::RenameReference(ReferencedObject, NewName);
  FColumns->RenameReference(ReferencedObject, NewName);
  FIndexes->RenameReference(ReferencedObject, NewName);
  FTriggers->RenameReference(ReferencedObject, NewName);
}

void TZDBVirtualTable::DropReference(TZDBConfigObject* ReferencedObject) {
  TZDBPrivilegedSchemaObject::DropReference(ReferencedObject);
  FColumns->DropReference(ReferencedObject);
  FIndexes->DropReference(ReferencedObject);
}

void TZDBVirtualTable::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  // A source that is not a table or view contributes only the base part. The fields are written
  // directly, not through SetUserVersion and SetLockSlot, so their change marks are not raised
  // here.
  if (const auto* from = SameKind<TZDBVirtualTable>(FromObject)) {
    FUserVersion = from->FUserVersion;
    FLockSlot = from->FLockSlot;
    FColumns->Assign(*from->FColumns, CopyReferences);
    FIndexes->Assign(*from->FIndexes, CopyReferences);
    FTriggers->Assign(*from->FTriggers, CopyReferences);
  }
}

bool TZDBVirtualTable::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBVirtualTable>(ObjectToCompare);
  // The lock slot is copied by Assign but not compared: two tables with slots 3 and 7 and
  // otherwise equal definitions count as equal. The cheap tests run before the container
  // comparisons.
  return other != nullptr && TZDBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FUserVersion == other->FUserVersion && FColumns->Compare(*other->FColumns, CompareID) && FIndexes->Compare(*other->FIndexes, CompareID) &&
         FTriggers->Compare(*other->FTriggers, CompareID);
}

void TZDBVirtualTable::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  // The checksum form ends here, so the lock slot, columns and indexes do not enter it through
  // this method. Load cannot read that short form.
  if (CRCOnly) return;
  Stream.WriteInteger(FLockSlot);
  FColumns->Save(Stream, CRCOnly);
  FIndexes->Save(Stream, CRCOnly);
}

void TZDBVirtualTable::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  // Reads exactly what the full form of Save wrote, in the same order. A field added to one must
  // be added to the other at the same place, or the containers after it are read from the wrong
  // position.
  FLockSlot = LoadInteger(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
}

void TZDBVirtualTable::CreateSystemColumns() {
  // A table that already has columns is left alone, so a second call adds no second row ID.
  if (FColumns->GetCount() > 0) return;
  TZDBColumn* rowID = FColumns->AddColumn(RowIDColumnName, DataTypeInteger);
  rowID->SetHidden(true);
}

void TZDBVirtualTableContainer::ObjectsChanged() {
  // A container that is not attached to a schema has no combined list to refresh, and the change
  // passes silently.
  if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) schema->RefreshVirtualTables();
}

std::unique_ptr<TZDBConfigObject> TZDBBaseTables::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBBaseTables::CreateOwnedObject(TZDBUser* OwnerUser) {
  auto table = std::make_unique<TZDBBaseTable>(FConfig, OwnerUser, FCatalog);
  // The row ID goes in before the caller receives the table, so columns added later come after it.
  table->CreateSystemColumns();
  return table;
}

}  // namespace zdb
