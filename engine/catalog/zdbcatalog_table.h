#pragma once
// The schema objects as far as the catalog root and its name resolution need them: columns, indexes,
// base tables, views and routines with their parameters, and the containers a schema keeps them in.
// Their complete definitions (constraints, triggers, text indexes, view and routine compilation, the
// CREATE texts) belong to the kinds' own units; these classes carry the fields that name resolution,
// result-table layout and dependency recording read, under the names the kinds use.
//
// Stream forms written here (after the base forms of zdbconfig_object.h and zdbconfig_privilege.h):
//   column        Int32 DataType, SubType, Length, Scale, Collation, OriginPosition
//   index column  Int32 source column position, Int32 Collation, Boolean Descending
//   index         Int32 IndexType, then its index columns as a container
//   table, view   Int32 LockSlot, then the columns and indexes containers (a view: Boolean Updateable
//                 before them)
//   routine param Int32 DataType, SubType, Length, Scale, Collation, Int32 parameter mode (operator)
//   routine       Int32 LockSlot, Currency RoutineVersion, then the parameters container
// CRC-only forms stop after the base CRC form.

#include <memory>

#include "engine/catalog/zdbcatalog_object.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBSchema;
class TZDBVirtualTable;
class TZDBExprParser;
class TZDBExprValidater;
class TZDBExprBuilder;

// Index types (fixed values).
inline constexpr int32_t itPlain = 0;
inline constexpr int32_t itPrimaryKey = 1;
inline constexpr int32_t itForeignKey = 2;
inline constexpr int32_t itUnique = 3;
inline constexpr int32_t itText = 4;

inline constexpr char16_t RowIDColumnName[] = u"__RowID";

class TZDBColumn : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  // Position of the column in the table a view column comes from (0: its own position).
  int32_t OriginPosition = 0;
  // Where a result column comes from (table "." column); not stored.
  String Origin;
  // The base table's column behind a column of an updateable view.
  TZDBColumn* BaseColumn = nullptr;

  // The table that holds the column (null for a detached column).
  TZDBVirtualTable* GetTable() const;
  // Constraint information taken from the origin column; the table kinds fill it in.
  void SetOriginConstraintInfo() {}
  // The type attributes of the column onto a token, its writers keeping them consistent.
  void AssignTypeTo(TZDBExprToken& Token) const;

  // What the column's generated, computed and default expressions refer to, filled by their
  // compilation; ReferencingColumns lists the columns whose expressions refer to this one.
  bool ReferencesFunctions = false;
  TZDBSelectedConfigObjects& GetReferencedColumns() { return List(FReferencedColumns); }
  TZDBSelectedConfigObjects& GetReferencingColumns() { return List(FReferencingColumns); }
  TZDBSelectedConfigObjects& GetReferencedFunctions() { return List(FReferencedFunctions); }
  TZDBSelectedConfigObjects& GetReferencedDefaultColumns() { return List(FReferencedDefaultColumns); }
  TZDBSelectedConfigObjects& GetReferencedDefaultFunctions() { return List(FReferencedDefaultFunctions); }

  String GetTypeName() const override { return u"column"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  TZDBSelectedConfigObjects& List(std::unique_ptr<TZDBSelectedConfigObjects>& Slot);
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedColumns;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencingColumns;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedFunctions;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedDefaultColumns;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedDefaultFunctions;
};

class TZDBColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBColumn* GetColumn(int32_t Index) const { return static_cast<TZDBColumn*>(GetObject(Index)); }
  TZDBColumn* FindColumn(StringView Name, bool RaiseException) const {
    return static_cast<TZDBColumn*>(FindByName(Name, RaiseException));
  }
  String GetTypeName() const override { return u"column"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBColumn>(FConfig, FCatalog);
  }
  // The parser, validator and builder the expressions of catalog-less columns use (result and cursor
  // tables);
  // the owner of the columns sets them and keeps them alive.
  TZDBExprParser* Parser = nullptr;
  TZDBExprValidater* Validater = nullptr;
  TZDBExprBuilder* Builder = nullptr;
  // Adds a new column with a name and the type attributes.
  TZDBColumn* AddColumn(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                        int32_t Scale = 0, int32_t Collation = 0);
};

class TZDBIndexColumn : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;
  // Position of the source column in the table's columns.
  int32_t SourcePosition = 0;
  int32_t Collation = 0;
  bool Descending = false;

  // The table's column at SourcePosition, or null.
  TZDBColumn* GetSourceColumn() const;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"index column"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
};

class TZDBIndexColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBIndexColumn* GetIndexColumn(int32_t Index) const { return static_cast<TZDBIndexColumn*>(GetObject(Index)); }
  String GetTypeName() const override { return u"index column"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBIndexColumn>(FConfig, FCatalog);
  }
  // Index columns are unnamed: the same column may even appear twice.
  void CheckDuplicate(TZDBConfigObject*) const override {}
};

class TZDBIndex : public TZDBCatalogObject {
 public:
  TZDBIndex(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  int32_t IndexType = itPlain;
  TZDBIndexColumns& GetColumns() { return *FColumns; }
  const TZDBIndexColumns& GetColumns() const { return *FColumns; }
  // Appends a column over the table's column at SourcePosition.
  TZDBIndexColumn* AddColumn(int32_t SourcePosition, int32_t Collation, bool Descending);
  TZDBVirtualTable* GetTable() const;

  String GetTypeName() const override { return u"index"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  std::unique_ptr<TZDBIndexColumns> FColumns;
};

class TZDBIndexes : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBIndex* GetIndex(int32_t Index) const { return static_cast<TZDBIndex*>(GetObject(Index)); }
  String GetTypeName() const override { return u"index"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBIndex>(FConfig, FCatalog); }
  // The first index (not a text index) whose leading column is the column the reference names; -1.
  int32_t GetIndexNumberForToken(const TZDBExprToken& Token) const;
  // The first text index whose leading column is the column the reference names; -1.
  int32_t GetTextIndexNumberForToken(const TZDBExprToken& Token) const;
};

// Tables and views: the objects a FROM clause names.
class TZDBVirtualTable : public TZDBPrivilegedCatalogObject {
 public:
  TZDBVirtualTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  TZDBColumns& GetColumns() { return *FColumns; }
  const TZDBColumns& GetColumns() const { return *FColumns; }
  TZDBIndexes& GetIndexes() { return *FIndexes; }
  const TZDBIndexes& GetIndexes() const { return *FIndexes; }
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value) { FLockSlot = Value; }
  // The schema that holds the table (through its container), or null.
  TZDBSchema* GetSchema() const;
  // The first primary-key index, or null.
  TZDBIndex* GetPrimaryKey() const;
  // The hidden "__RowID" as column 0, unless the table has columns already.
  void CreateSystemColumns();

  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 protected:
  std::unique_ptr<TZDBColumns> FColumns;
  std::unique_ptr<TZDBIndexes> FIndexes;
  int32_t FLockSlot = 0;
};

class TZDBBaseTable : public TZDBVirtualTable {
 public:
  TZDBBaseTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  String GetTypeName() const override { return u"table"; }
  // The system primary key (over "__RowID") when the table has no primary-key index.
  void CheckForPrimaryKeyConstraint();
  // Takes a new index into the table's bookkeeping, then appends it.
  void AddIndex(std::unique_ptr<TZDBIndex> Index);
};

class TZDBView : public TZDBVirtualTable {
 public:
  TZDBView(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  String GetTypeName() const override { return u"view"; }
  bool GetUpdateable() const { return FUpdateable; }
  void SetUpdateable(bool Value) { FUpdateable = Value; }
  // The query tree of the definition. A temporary view borrows the statement's derived-table query;
  // the view never frees it.
  TZDBExprToken* GetDefinitionTokens() const { return FDefinitionTokens; }
  void SetDefinitionTokens(TZDBExprToken* Value) {
    FDefinitionTokens = Value;
    FDefinitionCompiled = false;
  }
  // The after-compile step of the definition: columns, updatability and origin positions from the
  // query tree, once per tree. Without a tree nothing happens.
  void CompileDefinition();

  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  bool FUpdateable = false;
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
  String GetTypeName() const override { return u"table"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
};

class TZDBTemporaryTables : public TZDBBaseTables {
 public:
  using TZDBBaseTables::TZDBBaseTables;
  void ObjectsChanged() override {}
};

class TZDBViews : public TZDBVirtualTableContainer {
 public:
  using TZDBVirtualTableContainer::TZDBVirtualTableContainer;
  String GetTypeName() const override { return u"view"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
};

class TZDBTemporaryViews : public TZDBViews {
 public:
  using TZDBViews::TZDBViews;
  void ObjectsChanged() override {}
};

// Lists of references to tables and views owned elsewhere.
class TZDBVirtualTables : public TZDBPrivilegedCatalogObjects {
 public:
  TZDBVirtualTables(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
      : TZDBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TZDBVirtualTable* GetTable(int32_t Index) const { return static_cast<TZDBVirtualTable*>(GetObject(Index)); }
  String GetTypeName() const override { return u"table or view"; }
};

class TZDBReferencedTables : public TZDBVirtualTables {
 public:
  using TZDBVirtualTables::TZDBVirtualTables;
};

// ---- Routines -----------------------------------------------------------------------------------

class TZDBRoutineParam : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  // toINPUT, toOUTPUT, toINPUTOUTPUT or toRESULT.
  TZDBTokenOperator ParamType = toINPUT;

  String GetTypeName() const override { return u"parameter"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
};

class TZDBRoutineParams : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBRoutineParam* GetParam(int32_t Index) const { return static_cast<TZDBRoutineParam*>(GetObject(Index)); }
  String GetTypeName() const override { return u"parameter"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBRoutineParam>(FConfig, FCatalog);
  }
  TZDBRoutineParam* AddParam(StringView Name, TZDBTokenOperator ParamType, int32_t DataType, int32_t SubType = 0,
                             int32_t Length = 0, int32_t Scale = 0);
};

class TZDBRoutine : public TZDBPrivilegedCatalogObject {
 public:
  TZDBRoutine(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  TZDBRoutineParams& GetParams() { return *FParams; }
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value) { FLockSlot = Value; }
  // The catalog version the body was written for.
  Currency RoutineVersion = CurrentConfigVersion;
  // The parameter of mode toRESULT, or null.
  TZDBRoutineParam* GetResultParam() const;
  // What the body calls, filled by its compilation.
  TZDBSelectedConfigObjects& GetReferencedFunctions() { return *FReferencedFunctions; }
  TZDBSelectedConfigObjects& GetReferencedProcedures() { return *FReferencedProcedures; }

  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 protected:
  std::unique_ptr<TZDBRoutineParams> FParams;
  int32_t FLockSlot = 0;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedFunctions;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedProcedures;
};

class TZDBProcedure : public TZDBRoutine {
 public:
  using TZDBRoutine::TZDBRoutine;
  String GetTypeName() const override { return u"procedure"; }
};

class TZDBFunction : public TZDBRoutine {
 public:
  using TZDBRoutine::TZDBRoutine;
  String GetTypeName() const override { return u"function"; }
};

class TZDBRoutineContainer : public TZDBPrivilegedCatalogObjects {
 public:
  using TZDBPrivilegedCatalogObjects::TZDBPrivilegedCatalogObjects;
  TZDBRoutine* GetRoutine(int32_t Index) const { return static_cast<TZDBRoutine*>(GetObject(Index)); }
  void ObjectsChanged() override;
};

class TZDBProcedures : public TZDBRoutineContainer {
 public:
  using TZDBRoutineContainer::TZDBRoutineContainer;
  String GetTypeName() const override { return u"procedure"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
};

class TZDBFunctions : public TZDBRoutineContainer {
 public:
  using TZDBRoutineContainer::TZDBRoutineContainer;
  String GetTypeName() const override { return u"function"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
};

class TZDBRoutines : public TZDBPrivilegedCatalogObjects {
 public:
  TZDBRoutines(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
      : TZDBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  String GetTypeName() const override { return u"routine"; }
};

}  // namespace zdb
