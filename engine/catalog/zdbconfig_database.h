#pragma once
// Database definitions of a configuration: name, where the files live (or that the database lives in
// memory), whether the catalog file is enciphered, the default collation and the session slots of the
// database's lock file; and, once read, the database's catalog.
//
// Stream form, after the privileged form (zdbconfig_privilege.h), the same in the CRC-only form:
//   string  Path
//   Boolean InMemory
//   Boolean EncryptedCatalog   (read from 1.06 on, else false)
//   Int32   MaxSessionCount
//   Int32   DefaultCollation   (read from 2.04 on, else 0)

#include <memory>

#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

inline constexpr char16_t ZDB_DETAIL_CATALOG_NOT_READ[] = u"The catalog was not read properly";
inline constexpr Currency EncryptedCatalogVersion = Currency::FromRaw(10600);
inline constexpr Currency DefaultCollationVersion = Currency::FromRaw(20400);
inline constexpr int32_t MaxDatabaseCount = 4096;

class TZDBDatabaseContainer : public TZDBPrivilegedConfigObject {
 public:
  explicit TZDBDatabaseContainer(TZDBConfig* OwnerConfig);
  TZDBDatabaseContainer(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser);
  ~TZDBDatabaseContainer() override;

  const String& GetPath() const { return FPath; }
  void SetPath(StringView Value);
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool GetEncryptedCatalog() const { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool Value);
  int32_t GetDefaultCollation() const { return FDefaultCollation; }
  void SetDefaultCollation(int32_t Value);
  int32_t GetMaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  bool GetSessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }
  // The catalog while it is read; the definition owns it. The catalog root routes the reference
  // operations to the objects of its default schema, and locks through DefaultSchema.
  TZDBConfigObject* GetCatalog() const { return FCatalog.get(); }
  void SetCatalog(std::unique_ptr<TZDBConfigObject> Value);
  std::unique_ptr<TZDBConfigObject> ReleaseCatalog() { return std::move(FCatalog); }
  // The catalog's default schema, which follows the definition's locks and transactions.
  TZDBPrivilegedConfigObject* GetDefaultSchema() const { return FDefaultSchema; }
  void SetDefaultSchema(TZDBPrivilegedConfigObject* Value) { FDefaultSchema = Value; }

  String GetTypeName() const override { return u"database"; }
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  // Restricted writes PATH '' instead of the real path.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;
  void Lock(int32_t LockType) override;
  void Unlock(int32_t LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void StartTransaction() override;
  void EndTransaction() override;
  [[noreturn]] virtual void CatalogNotReadError() const;

 protected:
  std::unique_ptr<TZDBPrivileges> CreatePrivileges() override;

 private:
  String FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = 4096;
  std::unique_ptr<TZDBConfigObject> FCatalog;
  TZDBPrivilegedConfigObject* FDefaultSchema = nullptr;
  bool FSessionIsolation = false;
};

class TZDBDatabasePrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"DatabasePrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildPrivilegeTable(CharacterSet, Table); }
};

class TZDBDatabaseContainers : public TZDBPrivilegedConfigObjects {
 public:
  explicit TZDBDatabaseContainers(TZDBConfig* OwnerConfig) : TZDBPrivilegedConfigObjects(OwnerConfig) {}
  TZDBDatabaseContainer* GetDatabaseContainer(int32_t Index) const {
    return static_cast<TZDBDatabaseContainer*>(GetObject(Index));
  }
  String GetTypeName() const override { return u"database"; }
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBDatabaseContainer>(FConfig);
  }
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override {
    return std::make_unique<TZDBDatabaseContainer>(FConfig, OwnerUser);
  }
  int32_t GetMaxCount() const override { return MaxDatabaseCount; }
  static String GetTableName() { return u"Databases"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
