/*
 * Keeps a database's definition and carries reference checks, renames, drops, locks and
 * transactions through to what the database holds. Reference operations handle the definition's
 * own privileges first, then open the catalog through the configuration, act on it and close it
 * again. The configuration is expected to fill FCatalog between the begin and end calls, so it is
 * tested after each begin. Locks and transactions take another path: they follow FDefaultSchema, a
 * pointer not owned here, and skip it when it is null. The rest stores the settings, writes them
 * as SQL and lays out the information table.
 */
#include "engine/catalog/zdbconfig_database.h"

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

TZDBDatabaseContainer::TZDBDatabaseContainer(TZDBConfig* OwnerConfig) : TZDBDatabaseContainer(OwnerConfig, nullptr) {}

TZDBDatabaseContainer::TZDBDatabaseContainer(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser)
    : TZDBPrivilegedConfigObject(OwnerConfig, OwnerUser) {
  // Runs in this constructor because virtual calls now resolve to this class, so CreatePrivileges
  // yields TZDBDatabasePrivileges. During the base constructor they would not reach that override.
  InitializePrivileges();
}

TZDBDatabaseContainer::~TZDBDatabaseContainer() = default;

std::unique_ptr<TZDBPrivileges> TZDBDatabaseContainer::CreatePrivileges() {
  return std::make_unique<TZDBDatabasePrivileges>(FConfig);
}

void TZDBDatabaseContainer::SetPath(StringView Value) {
  // An equal value returns early, so setting the same path again does not mark the configuration
  // modified. The setters below keep the same rule.
  if (Value == StringView(FPath)) return;
  FPath = String(Value);
  SetModified(true);
}

void TZDBDatabaseContainer::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  FInMemory = Value;
  SetModified(true);
}

void TZDBDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (Value == FEncryptedCatalog) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TZDBDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (Value == FDefaultCollation) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TZDBDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

void TZDBDatabaseContainer::SetCatalog(std::unique_ptr<TZDBConfigObject> Value) {
  FCatalog = std::move(Value);
  // The schema pointer is not owned and must not outlive the catalog it belongs to. A non-null
  // catalog leaves the pointer as it was, so SetDefaultSchema has to be called separately.
  if (FCatalog == nullptr) FDefaultSchema = nullptr;
}

// Errors reach the caller here, unlike in RenameReference and DropReference: a reference found in
// the catalog, or a catalog that cannot be read, has to stop the operation that asked. Without a
// configuration only the definition's own privileges are checked.
void TZDBDatabaseContainer::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBPrivilegedConfigObject::CheckReference(ReferencedObject);
  if (FConfig == nullptr) return;
  // Stands before the try, so a begin that throws is not followed by an end. Once it succeeds,
  // exactly one end runs, on the normal path or in the handler.
  FConfig->DoBeginReadCatalog(this);
  try {
    if (FCatalog == nullptr) CatalogNotReadError();
    FCatalog->CheckReference(ReferencedObject);
  } catch (...) {
    FConfig->DoEndReadCatalog(this);
    throw;
  }
  FConfig->DoEndReadCatalog(this);
}

void TZDBDatabaseContainer::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  // Outside the try: a failure in the definition's own privileges still reaches the caller, while
  // a failure in the catalog does not.
  TZDBPrivilegedConfigObject::RenameReference(ReferencedObject, NewName);
  if (FConfig == nullptr) return;
  // A catalog that cannot be updated must not stop the rename of the user or role elsewhere.
  try {
    FConfig->DoBeginUpdateCatalog(this);
    // Raised inside the try, so a missing catalog takes the cancel path like any other failed
    // update.
    if (FCatalog == nullptr) CatalogNotReadError();
    FCatalog->RenameReference(ReferencedObject, NewName);
    FConfig->DoEndUpdateCatalog(this);
  } catch (...) {
    FConfig->DoCancelUpdateCatalog(this);
  }
}

// Works as RenameReference does: the definition's own references go first, and a catalog that
// fails to update is cancelled without stopping the drop of the user or role elsewhere.
void TZDBDatabaseContainer::DropReference(TZDBConfigObject* ReferencedObject) {
  TZDBPrivilegedConfigObject::DropReference(ReferencedObject);
  if (FConfig == nullptr) return;
  try {
    FConfig->DoBeginUpdateCatalog(this);
    if (FCatalog == nullptr) CatalogNotReadError();
    FCatalog->DropReference(ReferencedObject);
    FConfig->DoEndUpdateCatalog(this);
  } catch (...) {
    FConfig->DoCancelUpdateCatalog(this);
  }
}

// Characters are two bytes wide, so a path of 10 characters adds 20. The catalog counts only while
// it is read.
int64_t TZDBDatabaseContainer::GetMemorySize() const {
  return TZDBPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size()) +
         (FCatalog != nullptr ? FCatalog->GetMemorySize() : 0);
}

int32_t TZDBDatabaseContainer::GetMemoryCount() const {
  return TZDBPrivilegedConfigObject::GetMemoryCount() + (FCatalog != nullptr ? FCatalog->GetMemoryCount() : 0);
}

// Copies the stored settings only. The catalog, the default schema and session isolation stay with
// each object, since the catalog has a single owner. Fields are set directly, so the setters'
// modified mark is not triggered here.
void TZDBDatabaseContainer::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBDatabaseContainer*>(&FromObject)) {
    FPath = from->FPath;
    FInMemory = from->FInMemory;
    FEncryptedCatalog = from->FEncryptedCatalog;
    FMaxSessionCount = from->FMaxSessionCount;
    FDefaultCollation = from->FDefaultCollation;
  }
}

void TZDBDatabaseContainer::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  Stream.WriteInteger(FDefaultCollation);
}

// Fields are read in the order Save writes them. The version tests decide whether a field is read
// at all: at version 2.03 the encrypted flag is read, but the collation is not and becomes 0.
void TZDBDatabaseContainer::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedConfigObject::Load(Stream);
  FPath = LoadString(Stream);
  FInMemory = LoadBoolean(Stream);
  FEncryptedCatalog = GetConfigVersion() >= EncryptedCatalogVersion ? LoadBoolean(Stream) : false;
  FMaxSessionCount = LoadInteger(Stream);
  FDefaultCollation = GetConfigVersion() >= DefaultCollationVersion ? LoadInteger(Stream) : 0;
}

// A database in memory gets no PATH clause. The catalog clause is written either way, while
// description and attributes appear only when they have text. The first two arguments have no
// effect.
String TZDBDatabaseContainer::GetCreateSQL(bool, bool, bool Restricted) {
  String text = u"CREATE DATABASE " + QuoteIdentifier(FName) + u"\r\n";
  if (FInMemory)
    text += u"IN MEMORY";
  else
    text += u"PATH " + QuoteWithChar(Restricted ? String() : FPath, u'\'');
  text += FEncryptedCatalog ? u"\r\nENCRYPTED CATALOG" : u"\r\nUNENCRYPTED CATALOG";
  if (!FDescription.empty()) text += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
  if (!FAttributes.empty()) text += u"\r\nATTRIBUTES " + QuoteWithChar(TrimSQLText(FAttributes), u'\'');
  return text;
}

String TZDBDatabaseContainer::GetDropSQL(bool, bool) { return u"DROP DATABASE " + QuoteIdentifier(FName); }

int32_t TZDBDatabaseContainer::GetLockOffset(int32_t LockType) const {
  // The slot is fixed at 1 because the database rows of the lock table have a slot step of 0;
  // ltRead, for example, gives 0x1004001.
  return LockOffsetOf(TZDBLockKind::DatabaseContainer, LockType, 1);
}

int32_t TZDBDatabaseContainer::GetLockRange(int32_t LockType) const {
  return LockRangeOf(TZDBLockKind::DatabaseContainer, LockType);
}

// The definition is locked before its schema, and Unlock goes the other way round. The transaction
// counts and transactions below nest in the same order.
void TZDBDatabaseContainer::Lock(int32_t LockType) {
  TZDBPrivilegedConfigObject::Lock(LockType);
  if (FDefaultSchema != nullptr) FDefaultSchema->Lock(LockType);
}

void TZDBDatabaseContainer::Unlock(int32_t LockType) {
  if (FDefaultSchema != nullptr) FDefaultSchema->Unlock(LockType);
  TZDBPrivilegedConfigObject::Unlock(LockType);
}

void TZDBDatabaseContainer::IncTransactionLockCount() {
  TZDBPrivilegedConfigObject::IncTransactionLockCount();
  if (FDefaultSchema != nullptr) FDefaultSchema->IncTransactionLockCount();
}

void TZDBDatabaseContainer::DecTransactionLockCount() {
  if (FDefaultSchema != nullptr) FDefaultSchema->DecTransactionLockCount();
  TZDBPrivilegedConfigObject::DecTransactionLockCount();
}

void TZDBDatabaseContainer::StartTransaction() {
  TZDBPrivilegedConfigObject::StartTransaction();
  if (FDefaultSchema != nullptr) FDefaultSchema->StartTransaction();
}

void TZDBDatabaseContainer::EndTransaction() {
  if (FDefaultSchema != nullptr) FDefaultSchema->EndTransaction();
  TZDBPrivilegedConfigObject::EndTransaction();
}

void TZDBDatabaseContainer::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
  // Grants each number from PrivilegeCreate to PrivilegeRestore, both included, so a privilege
  // constant inserted between them is granted as well.
  for (int32_t number = PrivilegeCreate; number <= PrivilegeRestore; ++number)
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TZDBDatabaseContainer::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
}

void TZDBDatabaseContainer::CatalogNotReadError() const {
  TZDBConfigObject::MetadataError(ZDB_DETAIL_CATALOG_NOT_READ, 0, 0);
}

void TZDBDatabaseContainers::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddVarChar(u"Path", 255);
  Table.AddColumn(u"InMemory", DataTypeBoolean);
  Table.AddColumn(u"EncryptedCatalog", DataTypeBoolean);
  Table.AddVarChar(u"DefaultCollation", 40);
  Table.AddVarChar(u"CatalogCharacterSet", 30);
  Table.AddColumn(u"CatalogVersion", DataTypeDecimal);
  // Applies to CatalogVersion, the column added last, so it must come before the next Add call.
  Table.Columns.back().Scale = 2;
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

}  // namespace zdb
