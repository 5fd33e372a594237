#pragma once
// A schema groups the schema objects of a catalog: stored tables, views, procedures and functions, the
// temporary tables and views of sessions, and the working lists the engine keeps about them. It is
// saved inside the catalog's stream, passes transaction locks on to the tables taking part in a
// transaction, and builds the two snapshots scripts are written from.
//
// Stream form (after the privileged form of zdbconfig_privilege.h): the containers tables, views,
// procedures and functions, in this order, each as Int32 N followed by its N elements. Temporary
// tables and views, the batch and transaction lists, the combined lists and the snapshots are never
// stored.
//
// Lock order: a write or transaction lock takes the schema first and then each transaction table in
// list order; releasing goes the other way (tables first, then the schema), so that two sessions
// that both lock a schema with its tables never wait on each other crosswise.

#include <memory>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_table.h"

namespace zdb {

class TZDBSchema;

class TZDBSchemaObjects : public TZDBSelectedConfigObjects {
 public:
  TZDBSchemaObjects(TZDBConfig* OwnerConfig, TZDBSchema* OwnerSchema);
  TZDBSchema* GetSchema() const { return FSchema; }
  void SelectObjects() override;
  std::unique_ptr<TZDBConfigObject> CreateObjectLike(TZDBConfigObject* Template) override;
  static String GetTableName() { return u"SchemaObjects"; }

 private:
  TZDBSchema* FSchema;
};

class TZDBSchemaDifference : public TZDBConfigObjectsDifference {
 public:
  using TZDBConfigObjectsDifference::TZDBConfigObjectsDifference;
  static String GetTableName() { return u"SchemaDifference"; }
};

class TZDBSchema : public TZDBPrivilegedCatalogObject {
 public:
  TZDBSchema(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  ~TZDBSchema() override;

  TZDBBaseTables& GetTables() { return *FTables; }
  TZDBTemporaryTables& GetTemporaryTables() { return *FTemporaryTables; }
  TZDBTemporaryViews& GetTemporaryViews() { return *FTemporaryViews; }
  TZDBReferencedTables& GetBatchTables() { return *FBatchTables; }
  TZDBReferencedTables& GetTransactionTables() { return *FTransactionTables; }
  TZDBViews& GetViews() { return *FViews; }
  TZDBVirtualTables& GetVirtualTables() { return *FVirtualTables; }
  TZDBProcedures& GetProcedures() { return *FProcedures; }
  TZDBFunctions& GetFunctions() { return *FFunctions; }
  TZDBRoutines& GetRoutines() { return *FRoutines; }
  TZDBSchemaObjects& GetSchemaObjects() { return *FSchemaObjects; }
  TZDBSchemaDifference& GetSchemaDifference() { return *FSchemaDifference; }

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"schema"; }
  void ClearDependencies() override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Decompile() override;
  void Lock(int32_t LockType) override;
  void Unlock(int32_t LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

  // Every table, then every view (references only); error 405 when the list is full.
  void RefreshVirtualTables();
  // Every function, then every procedure.
  void RefreshRoutines();

 private:
  // Declared in creation order; destroyed in reverse.
  std::unique_ptr<TZDBVirtualTables> FVirtualTables;
  std::unique_ptr<TZDBBaseTables> FTables;
  std::unique_ptr<TZDBTemporaryTables> FTemporaryTables;
  std::unique_ptr<TZDBReferencedTables> FBatchTables;
  std::unique_ptr<TZDBReferencedTables> FTransactionTables;
  std::unique_ptr<TZDBViews> FViews;
  std::unique_ptr<TZDBTemporaryViews> FTemporaryViews;
  std::unique_ptr<TZDBRoutines> FRoutines;
  std::unique_ptr<TZDBProcedures> FProcedures;
  std::unique_ptr<TZDBFunctions> FFunctions;
  std::unique_ptr<TZDBSchemaObjects> FSchemaObjects;
  std::unique_ptr<TZDBSchemaDifference> FSchemaDifference;
};

class TZDBSchemas : public TZDBPrivilegedCatalogObjects {
 public:
  using TZDBPrivilegedCatalogObjects::TZDBPrivilegedCatalogObjects;
  TZDBSchema* GetSchema(int32_t Index) const { return static_cast<TZDBSchema*>(GetObject(Index)); }
  String GetTypeName() const override { return u"schema"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
  static String GetTableName() { return u"Schema"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
