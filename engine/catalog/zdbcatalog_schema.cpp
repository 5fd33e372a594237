/*
 * Holds the content of one database schema by owning a container for each kind of object and
 * passing catalog operations on to them. Base tables, views, procedures and functions are the
 * stored content: copying, comparing, saving and loading run through these four in that order,
 * after the schema's own part. Two joined lists, virtual tables and routines, are rebuilt from
 * those containers by the Refresh methods and hold the same object pointers. Lock and transaction
 * calls go to the schema and also to the tables in its transaction list, with release running
 * tables first and schema last.
 */
#include "engine/catalog/zdbcatalog_schema.h"

#include "engine/catalog/zdbcatalog_root.h"

namespace zdb {

namespace {

// Lock and Unlock both ask this, so a lock type passed to the tables on the way in is also passed
// on the way out. Other lock types stop at the schema itself.
bool ForwardsToTables(int32_t LockType) { return LockType == ltWrite || LockType == ltTransaction; }

}  // namespace

// ---- TZDBSchemaObjects ----------------------------------------------------------------------------

TZDBSchemaObjects::TZDBSchemaObjects(TZDBConfig* OwnerConfig, TZDBSchema* OwnerSchema)
    : TZDBSelectedConfigObjects(OwnerConfig), FSchema(OwnerSchema) {}

// Adds to the selection without clearing it first; ClearDependencies on the schema empties it.
// Temporary tables and views are not gathered.
void TZDBSchemaObjects::SelectObjects() {
  FSchema->GetTables().AddToSelection(*this);
  FSchema->GetViews().AddToSelection(*this);
  FSchema->GetFunctions().AddToSelection(*this);
  FSchema->GetProcedures().AddToSelection(*this);
}

// Makes a new object of Template's kind from this schema's matching container, with the same owner
// as Template. Nothing of Template's content is copied here, and the result goes to the caller
// without being added to the container. A template that has no owner concept, or is none of the
// four kinds, gives null, so callers must test for it.
std::unique_ptr<TZDBConfigObject> TZDBSchemaObjects::CreateObjectLike(TZDBConfigObject* Template) {
  auto* privileged = dynamic_cast<TZDBPrivilegedConfigObject*>(Template);
  if (privileged == nullptr) return nullptr;
  TZDBUser* owner = privileged->GetOwner();
  if (dynamic_cast<TZDBBaseTable*>(Template) != nullptr) return FSchema->GetTables().CreateOwnedObject(owner);
  if (dynamic_cast<TZDBView*>(Template) != nullptr) return FSchema->GetViews().CreateOwnedObject(owner);
  if (dynamic_cast<TZDBProcedure*>(Template) != nullptr) return FSchema->GetProcedures().CreateOwnedObject(owner);
  if (dynamic_cast<TZDBFunction*>(Template) != nullptr) return FSchema->GetFunctions().CreateOwnedObject(owner);
  return nullptr;
}

// ---- TZDBSchema -----------------------------------------------------------------------------------

TZDBSchema::TZDBSchema(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  FVirtualTables = std::make_unique<TZDBVirtualTables>(OwnerConfig, OwnerCatalog);
  FTables = std::make_unique<TZDBBaseTables>(OwnerConfig, OwnerCatalog);
  FTemporaryTables = std::make_unique<TZDBTemporaryTables>(OwnerConfig, OwnerCatalog);
  FBatchTables = std::make_unique<TZDBReferencedTables>(OwnerConfig, OwnerCatalog);
  FTransactionTables = std::make_unique<TZDBReferencedTables>(OwnerConfig, OwnerCatalog);
  FViews = std::make_unique<TZDBViews>(OwnerConfig, OwnerCatalog);
  FTemporaryViews = std::make_unique<TZDBTemporaryViews>(OwnerConfig, OwnerCatalog);
  FRoutines = std::make_unique<TZDBRoutines>(OwnerConfig, OwnerCatalog);
  FProcedures = std::make_unique<TZDBProcedures>(OwnerConfig, OwnerCatalog);
  FFunctions = std::make_unique<TZDBFunctions>(OwnerConfig, OwnerCatalog);
  FSchemaObjects = std::make_unique<TZDBSchemaObjects>(OwnerConfig, this);
  FSchemaDifference = std::make_unique<TZDBSchemaDifference>(OwnerConfig);
  // Runs after all the lists are made, because each pointer is dereferenced here. The list type is
  // spelled out since the pointers have different classes and no common type could be deduced.
  for (TZDBConfigObject* container :
       std::initializer_list<TZDBConfigObject*>{FVirtualTables.get(), FTables.get(), FTemporaryTables.get(),
                                                FBatchTables.get(), FTransactionTables.get(), FViews.get(),
                                                FTemporaryViews.get(), FRoutines.get(), FProcedures.get(),
                                                FFunctions.get(), FSchemaObjects.get(), FSchemaDifference.get()})
    container->SetParent(this);
  // Temporary objects take their IDs from their container and never reach the stream.
  FTemporaryTables->SetTemporary(true);
  FTemporaryViews->SetTemporary(true);
}

// The resets are the exact reverse of the constructor's order. Writing them out keeps the teardown
// independent of the order in which the members are declared.
TZDBSchema::~TZDBSchema() {
  // The lists that refer to owned objects go before the owners.
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  FFunctions.reset();
  FProcedures.reset();
  FRoutines.reset();
  FTemporaryViews.reset();
  FViews.reset();
  FTransactionTables.reset();
  FBatchTables.reset();
  FTemporaryTables.reset();
  FTables.reset();
  FVirtualTables.reset();
}

void TZDBSchema::SetSystemObject(bool Value) {
  TZDBPrivilegedCatalogObject::SetSystemObject(Value);
  FTables->SetSystemObject(Value);
  FViews->SetSystemObject(Value);
  FProcedures->SetSystemObject(Value);
  FFunctions->SetSystemObject(Value);
}

// The separate temporary containers are left out: they were marked temporary in the constructor
// and stay so even when Value is false.
void TZDBSchema::SetTemporary(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporary(Value);
  FTables->SetTemporary(Value);
  FViews->SetTemporary(Value);
  FProcedures->SetTemporary(Value);
  FFunctions->SetTemporary(Value);
}

void TZDBSchema::SetTemporaryForSession(bool Value) {
  TZDBPrivilegedCatalogObject::SetTemporaryForSession(Value);
  FTables->SetTemporaryForSession(Value);
  FViews->SetTemporaryForSession(Value);
  FProcedures->SetTemporaryForSession(Value);
  FFunctions->SetTemporaryForSession(Value);
}

// Only the gathered selection is emptied; the tables, views and routines stay in their containers.
void TZDBSchema::ClearDependencies() {
  TZDBPrivilegedCatalogObject::ClearDependencies();
  FSchemaObjects->Clear();
}

int64_t TZDBSchema::GetMemorySize() const {
  int64_t size = TZDBPrivilegedCatalogObject::GetMemorySize();
  for (const TZDBConfigObject* list :
       std::initializer_list<const TZDBConfigObject*>{FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(),
                                                      FBatchTables.get(), FTransactionTables.get(), FViews.get(),
                                                      FVirtualTables.get(), FProcedures.get(), FFunctions.get(),
                                                      FRoutines.get()})
    size += list->GetMemorySize();
  return size;
}

int32_t TZDBSchema::GetMemoryCount() const {
  int32_t count = TZDBPrivilegedCatalogObject::GetMemoryCount();
  for (const TZDBConfigObject* list : std::initializer_list<const TZDBConfigObject*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FViews.get(), FVirtualTables.get(),
           FProcedures.get(), FFunctions.get(), FRoutines.get()})
    count += list->GetMemoryCount();
  return count;
}

void TZDBSchema::Reset() {
  TZDBPrivilegedCatalogObject::Reset();
  FTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

// When FromObject is not a schema, only the base part is assigned and the containers keep their
// content. The virtual table and routine lists are not copied, since their entries would point at
// the source schema's objects.
void TZDBSchema::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBSchema*>(&FromObject)) {
    FTables->Assign(*from->FTables, CopyReferences);
    FViews->Assign(*from->FViews, CopyReferences);
    FProcedures->Assign(*from->FProcedures, CopyReferences);
    FFunctions->Assign(*from->FFunctions, CopyReferences);
  }
}

// The null test must come first, as the later terms dereference other. Evaluation stops at the
// first difference, and temporary objects play no part in the result.
bool TZDBSchema::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBSchema*>(&ObjectToCompare);
  return other != nullptr && TZDBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FTables->Compare(*other->FTables, CompareID) && FViews->Compare(*other->FViews, CompareID) &&
         FProcedures->Compare(*other->FProcedures, CompareID) && FFunctions->Compare(*other->FFunctions, CompareID);
}

// No marker is written here between the containers, so position alone tells them apart. Load must
// read in the same order, and changing the order or adding a container changes the stream form.
void TZDBSchema::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  FTables->Save(Stream, CRCOnly);
  FViews->Save(Stream, CRCOnly);
  FProcedures->Save(Stream, CRCOnly);
  FFunctions->Save(Stream, CRCOnly);
}

void TZDBSchema::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  FTables->Load(Stream);
  FViews->Load(Stream);
  FProcedures->Load(Stream);
  FFunctions->Load(Stream);
}

void TZDBSchema::Validate() {
  TZDBPrivilegedCatalogObject::Validate();
  FTables->Validate();
  FViews->Validate();
  FProcedures->Validate();
  FFunctions->Validate();
}

void TZDBSchema::Decompile() {
  FTables->Decompile();
  FViews->Decompile();
  FProcedures->Decompile();
  FFunctions->Decompile();
}

// The schema is locked before its tables. With two transaction tables, a write lock takes the
// schema, table 0, then table 1. The transaction list must stay the same until the matching
// Unlock, or the releases would reach different tables than the locks did.
void TZDBSchema::Lock(int32_t LockType) {
  TZDBPrivilegedCatalogObject::Lock(LockType);
  if (!ForwardsToTables(LockType)) return;
  for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->Lock(LockType);
}

// Tables are released before the schema, so the schema's own lock covers the whole time its tables
// are held.
void TZDBSchema::Unlock(int32_t LockType) {
  if (ForwardsToTables(LockType))
    for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->Unlock(LockType);
  TZDBPrivilegedCatalogObject::Unlock(LockType);
}

void TZDBSchema::IncTransactionLockCount() {
  TZDBPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->IncTransactionLockCount();
}

// Mirrors IncTransactionLockCount, with the schema's own count dropped last. Both walk the
// transaction list as it stands at the call, so the counts balance only if the list has not
// changed in between.
void TZDBSchema::DecTransactionLockCount() {
  for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->DecTransactionLockCount();
  TZDBPrivilegedCatalogObject::DecTransactionLockCount();
}

void TZDBSchema::StartTransaction() {
  TZDBPrivilegedCatalogObject::StartTransaction();
  for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->StartTransaction();
}

// The schema's transaction opens before those of its tables and ends after them.
void TZDBSchema::EndTransaction() {
  for (int32_t i = 0; i < FTransactionTables->GetCount(); ++i) FTransactionTables->GetTable(i)->EndTransaction();
  TZDBPrivilegedCatalogObject::EndTransaction();
}

// Rebuilds the joined list from scratch, base tables first and then views. It has to run again
// after a table or view is added or removed, or the list would miss the new object or keep a
// pointer to one that is gone. Without a view container only base tables are listed.
void TZDBSchema::RefreshVirtualTables() {
  if (FVirtualTables == nullptr) return;
  FVirtualTables->Clear();
  for (TZDBConfigObject* table : FTables->GetObjects()) FVirtualTables->Add(table);
  if (FViews != nullptr)
    for (TZDBConfigObject* view : FViews->GetObjects()) FVirtualTables->Add(view);
  // Reaching the limit already counts as full: with a maximum of 10, nine tables and views
  // together pass and ten report the error.
  if (FVirtualTables->GetCount() == FVirtualTables->GetMaxCount()) FVirtualTables->MaxObjectsError();
}

// Lists functions before procedures. The function container may be absent, because the constructor
// makes it after the procedures and the destructor frees it before them; a call in between lists
// procedures only. Names in the joined list do not clash, since the routine containers check a new
// name against the other kind as well.
void TZDBSchema::RefreshRoutines() {
  if (FRoutines == nullptr || FProcedures == nullptr) return;
  FRoutines->Clear();
  if (FFunctions != nullptr)
    for (TZDBConfigObject* function : FFunctions->GetObjects()) FRoutines->Add(function);
  for (TZDBConfigObject* procedure : FProcedures->GetObjects()) FRoutines->Add(procedure);
}

// ---- TZDBSchemas ----------------------------------------------------------------------------------

std::unique_ptr<TZDBConfigObject> TZDBSchemas::CreateObject() { return CreateOwnedObject(nullptr); }

// CreateObject comes through here with a null owner, so a schema must be constructible without
// one. The caller owns the result, which is not yet in this container.
std::unique_ptr<TZDBPrivilegedConfigObject> TZDBSchemas::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBSchema>(FConfig, OwnerUser, FCatalog);
}

void TZDBSchemas::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddIndexes(1, 1);
}

}  // namespace zdb
