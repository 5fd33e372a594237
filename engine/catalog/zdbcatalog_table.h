#pragma once
// The schema objects as far as the catalog root and its name resolution need them: columns, indexes,
// base tables and views, and the containers a schema keeps them in (routines: zdbcatalog_routine.h).
// Their complete definitions (constraints, triggers, text indexes, view and routine compilation, the
// CREATE texts) belong to the kinds' own units; these classes carry the fields that name resolution,
// result-table layout and dependency recording read, under the names the kinds use.
//
// Stream forms written here (after the base forms of zdbconfig_object.h and zdbconfig_privilege.h;
// columns and indexes are described in zdbcatalog_column.h and zdbcatalog_index.h):
//   table         Int32 LockSlot, then the columns and indexes containers
//   view          the table's fields, then string definition text, Boolean WithCheck, Boolean Updateable
// CRC-only forms stop after the base CRC form.

#include <memory>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_object.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBSchema;
class TZDBVirtualTable;
class TZDBBaseTable;
class TZDBExprParser;
class TZDBExprValidater;
class TZDBExprBuilder;
class TZDBTriggers;
class TZDBViewDefinition;
class TZDBReferencedVirtualTables;
class TZDBAuthorization;

// Tables, views and routines: privileged objects that live in a schema and carry a user version.
class TZDBPrivilegedSchemaObject : public TZDBPrivilegedCatalogObject {
 public:
  using TZDBPrivilegedCatalogObject::TZDBPrivilegedCatalogObject;
  Currency GetUserVersion() const { return FUserVersion; }
  // Marks the object modified when the value differs.
  void SetUserVersion(Currency Value);
  // The schema that holds the object (through its container), or null.
  TZDBSchema* GetSchema() const;

 protected:
  Currency FUserVersion = Currency::FromInt(1);
};

// Tables and views: the objects a FROM clause names.
class TZDBVirtualTable : public TZDBPrivilegedSchemaObject {
 public:
  TZDBVirtualTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  ~TZDBVirtualTable() override;
  TZDBColumns& GetColumns() { return *FColumns; }
  const TZDBColumns& GetColumns() const { return *FColumns; }
  TZDBIndexes& GetIndexes() { return *FIndexes; }
  const TZDBIndexes& GetIndexes() const { return *FIndexes; }
  TZDBTriggers& GetTriggers() { return *FTriggers; }
  const TZDBTriggers& GetTriggers() const { return *FTriggers; }
  int32_t GetLockSlot() const { return FLockSlot; }
  // Marks the object modified when the value differs.
  void SetLockSlot(int32_t Value);
  // The first primary-key index, or null.
  TZDBIndex* GetPrimaryKey() const;
  // The hidden "__RowID" as column 0, unless the table has columns already.
  void CreateSystemColumns();

  // A maintenance copy of another table (OPTIMIZE TABLE and similar work), and whether the copied
  // table was session-temporary.
  bool GetMaintenance() const { return FMaintenance; }
  void SetMaintenance(bool Value) { FMaintenance = Value; }
  bool GetTemporaryMaintenance() const { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool Value) { FTemporaryMaintenance = Value; }
  // While set, lookups of this table by ID from constraints go to its maintenance copy.
  bool GetMaintaining() const { return FMaintaining; }
  void SetMaintaining(bool Value) { FMaintaining = Value; }
  bool GetBatchOperation() const { return FBatchOperation; }
  void SetBatchOperation(bool Value) { FBatchOperation = Value; }
  bool GetLoadingCache() const { return FLoadingCache; }
  void SetLoadingCache(bool Value) { FLoadingCache = Value; }
  bool GetCached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  // Nothing for tables; a view refuses an index it cannot carry.
  virtual void CheckIndexable() {}
  // The table's ranges in the database lock file, by its LockSlot.
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameValidation() const override { return !FMaintenance; }
  String GetTypeName() const override { return u"table or view"; }
  // The visitor operations reach the columns and indexes.
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  bool DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 protected:
  std::unique_ptr<TZDBColumns> FColumns;
  std::unique_ptr<TZDBIndexes> FIndexes;
  std::unique_ptr<TZDBTriggers> FTriggers;
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FTemporaryMaintenance = false;
  bool FMaintaining = false;
  bool FBatchOperation = false;
  bool FLoadingCache = false;
  bool FCached = false;
};

// A stored view, or a derived table of a statement (Temporary). Its definition, texts, dependency
// operations and the view containers' tables live in zdbcatalog_view.{h,cpp}.
class TZDBView : public TZDBVirtualTable {
 public:
  TZDBView(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  ~TZDBView() override;
  String GetTypeName() const override { return FTemporary ? u"derived table" : u"view"; }
  bool GetUpdateable() const { return FUpdateable; }
  // Marks the view modified when the value differs.
  void SetUpdateable(bool Value);
  bool GetWithCheck() const { return FWithCheck; }
  // Marks the view modified when the value differs.
  void SetWithCheck(bool Value);
  TZDBViewDefinition& GetDefinition() { return *FDefinition; }
  const TZDBViewDefinition& GetDefinition() const { return *FDefinition; }
  // The query text of a stored view (no "VIEW ... AS" head).
  const String& GetDefinitionText() const;
  void SetDefinitionText(StringView Value);
  TZDBReferencedVirtualTables& GetReferencedTables() { return *FReferencedTables; }
  TZDBSelectedFunctions& GetReferencedFunctions() { return *FReferencedFunctions; }
  // The query tree: the borrowed tree of a derived table when one is set, else the compiled tree of
  // the definition (null before it compiles). The view never frees a borrowed tree.
  TZDBExprToken* GetDefinitionTokens() const;
  void SetDefinitionTokens(TZDBExprToken* Value) {
    FDefinitionTokens = Value;
    FDefinitionCompiled = false;
  }
  // Columns, updatability and origin positions from the query tree: the borrowed tree once per tree,
  // or a stored view's definition (compiled when it is not yet).
  void CompileDefinition();
  // The after-compile step over a query tree: references sorted, columns kept when the result's shape
  // is unchanged and rebuilt otherwise (without marking the catalog modified), origin positions.
  void DefinitionCompiled(TZDBExprToken* Query);
  // What the validator meets in a stored view's query.
  void TableFound(TZDBExprToken* Token);
  void FunctionFound(TZDBExprToken* Token);
  // "VIEW "name" AS", the query, and with IncludeOptions the check option and option lines.
  String BuildViewText(bool IncludeOptions) const;
  // Puts every visible index of the view on a result table, over its columns of the same names.
  void CreateResultTableIndexes(TZDBVirtualTable& ResultTable);
  [[noreturn]] virtual void UpdateableIndexError();

  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void CheckIndexable() override;

 private:
  // The option lines of the target that differ from this view's (ALTER texts).
  String BuildOptionsDifference(const TZDBView& Target) const;

  std::unique_ptr<TZDBViewDefinition> FDefinition;
  bool FWithCheck = false;
  bool FUpdateable = false;
  std::unique_ptr<TZDBReferencedVirtualTables> FReferencedTables;
  std::unique_ptr<TZDBSelectedFunctions> FReferencedFunctions;
  String FAlterSQL;
  TZDBExprToken* FDefinitionTokens = nullptr;
  bool FDefinitionCompiled = false;
  // Set while the definition compiles, so that a definition that reaches its own view stops there.
  bool FCompilingDefinition = false;
};

// Owning containers of tables and views; each change refreshes the schema's combined list.
class TZDBVirtualTableContainer : public TZDBPrivilegedCatalogObjects {
 public:
  using TZDBPrivilegedCatalogObjects::TZDBPrivilegedCatalogObjects;
  TZDBVirtualTable* GetTable(int32_t Index) const { return static_cast<TZDBVirtualTable*>(GetObject(Index)); }
  void ObjectsChanged() override;
};

class TZDBBaseTables : public TZDBVirtualTableContainer {
 public:
  using TZDBVirtualTableContainer::TZDBVirtualTableContainer;
  TZDBBaseTable* GetBaseTable(int32_t Index) const;
  String GetTypeName() const override { return u"table"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
  // Every published table gets a new publish ID.
  void ResetPublishIDs();

  static String GetTableName() { return u"Tables"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// Session-temporary tables, internal result tables and maintenance copies: never saved, so they never
// mark the catalog modified.
class TZDBTemporaryTables : public TZDBBaseTables {
 public:
  using TZDBBaseTables::TZDBBaseTables;
  String GetTypeName() const override { return u"temporary table"; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
  // A maintenance copy of a session-temporary table lives beside its source under the same ID and
  // name: the two are no duplicates of each other.
  bool IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const override;

  static String GetTableName() { return u"TemporaryTables"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// A view cannot take the name of a table of its schema (nor a derived table that of a table or view).
class TZDBViews : public TZDBVirtualTableContainer {
 public:
  using TZDBVirtualTableContainer::TZDBVirtualTableContainer;
  TZDBView* GetView(int32_t Index) const { return static_cast<TZDBView*>(GetObject(Index)); }
  String GetTypeName() const override { return u"view"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
  void CheckDuplicate(TZDBConfigObject* NewObject) const override;

  static String GetTableName() { return u"Views"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 protected:
  // Stops the mutual checks between the containers of one schema.
  mutable bool FCheckingDuplicates = false;
};

// Derived tables of the statements being compiled: never saved, so they never mark anything modified.
class TZDBTemporaryViews : public TZDBViews {
 public:
  using TZDBViews::TZDBViews;
  TZDBView* GetTemporaryView(int32_t Index) const { return GetView(Index); }
  String GetTypeName() const override { return u"derived table"; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
  void CheckDuplicate(TZDBConfigObject* NewObject) const override;
  [[noreturn]] void ObjectExistsError(TZDBConfigObject* Existing) const override;

  static String GetTableName() { return u"TemporaryViews"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// Lists of references to tables and views owned elsewhere.
class TZDBVirtualTables : public TZDBPrivilegedCatalogObjects {
 public:
  TZDBVirtualTables(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
      : TZDBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TZDBVirtualTable* GetTable(int32_t Index) const { return static_cast<TZDBVirtualTable*>(GetObject(Index)); }
  String GetTypeName() const override { return u"table or view"; }
};

// Tables related to others (by constraints, a batch or a transaction), owned by their schema. The
// orders are ascending; SortByTimeStamp puts a table after the tables it depends on when their stamps
// are equal. RemoveDuplicates drops adjacent entries of the same table (sort first).
class TZDBReferencedTables : public TZDBVirtualTables {
 public:
  using TZDBVirtualTables::TZDBVirtualTables;
  TZDBBaseTable* GetBaseTable(int32_t Index) const;
  String GetTypeName() const override { return u"referenced table"; }
  bool GetModified() const override { return false; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
  void SortByLockSlot();
  void SortByID();
  void SortByTimeStamp();
  void RemoveDuplicates();
};

}  // namespace zdb
