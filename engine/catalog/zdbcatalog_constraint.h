#pragma once
// Constraints of a stored table: primary keys, foreign keys, unique keys and checks. Key constraints
// name the columns they cover and the index that enforces them; a foreign key also names the table
// and key constraint it references, its target columns and its update and delete actions; primary and
// unique keys keep back references to the foreign keys that reference them; a check holds an SQL
// expression compiled against the table. The storage and execution layers enforce them on rows.
//
// Stream form of a constraint ("v" is the catalog version of its container), after the base form
// (Int32 ID, string Name, string Description, Boolean Hidden, Boolean ReadOnly):
//   Int32 ConstraintType                      1 primary key, 2 foreign key, 3 unique, 4 check (fixed)
//   kinds 1, 3: constraint columns (container form), Int32 EnforcingIndexID, source constraints
//   kind 2:     constraint columns, Int32 EnforcingIndexID, Int32 TargetTableID, target columns,
//               Int32 TargetTableConstraintID, Int32 UpdateAction, Int32 DeleteAction
//   kind 4:     string check expression text
//   v >= 2.04:  Int32 ErrorCode, string ErrorMessage
// Elements (no name of their own, so their base form is Int32 ID, Boolean Hidden, Boolean ReadOnly):
//   constraint column  Int32 ColumnID
//   target column      Int32 TargetColumnID
//   back reference     Int32 SourceTableID, Int32 SourceTableConstraintID
// CRC-only forms: a constraint writes its name and Hidden and then the same fields as above; an
// element writes Hidden and its fields. Constraints never enter a table's structure checksum.
//
// Worked example, version 2.05, Unicode: a unique key ID 9 named "U" over the column with ID 4
// (constraint column ID 10), enforced by the index with ID 11, without back references:
//   09 00 00 00 | 01 00 00 00 55 00 | 00 00 00 00 | 00 | 00     base form
//   03 00 00 00                                                  ConstraintType 3
//   01 00 00 00 | 0A 00 00 00 00 00 | 04 00 00 00                one constraint column
//   0B 00 00 00                                                  EnforcingIndexID
//   00 00 00 00                                                  no back references
//   00 00 00 00 | 00 00 00 00                                    ErrorCode 0, empty ErrorMessage
//
// Update and delete actions (fixed): 0 No Action, 1 Cascade, 2 Set Null, 3 Set Default, 4 Restrict.
// Only No Action and Restrict pass validation; the others can be stored and written as text.
//
// Cached objects (column, enforcing index, target table and key, source table and key) are looked up
// by ID on first use and dropped by ClearDependencies.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"

namespace zdb {

class TZDBBaseTable;
class TZDBSchema;
class TZDBConstraint;
class TZDBCheckExpr;

// Constraint kinds and actions (fixed values).
inline constexpr int32_t ctNone = 0;
inline constexpr int32_t ctPrimaryKey = 1;
inline constexpr int32_t ctForeignKey = 2;
inline constexpr int32_t ctUnique = 3;
inline constexpr int32_t ctCheck = 4;

inline constexpr int32_t caNoAction = 0;
inline constexpr int32_t caCascade = 1;
inline constexpr int32_t caSetNull = 2;
inline constexpr int32_t caSetDefault = 3;
inline constexpr int32_t caRestrict = 4;

inline constexpr char16_t SystemPrimaryKeyName[] = u"__PrimaryKey";

// The stored table that holds an object of a table (walks up the parents); null when detached.
TZDBBaseTable* OwningBaseTable(const TZDBConfigObject* Object);

// The parts of a constraint have no name of their own.
class TZDBConstraintPart : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;
  bool GetNameRequired() const override { return false; }
  // The constraint the part belongs to (null when detached).
  TZDBConstraint* GetConstraint() const;
  TZDBConfigObject* GetDependencyParentObject() override;
};

class TZDBConstraintColumn : public TZDBConstraintPart {
 public:
  using TZDBConstraintPart::TZDBConstraintPart;
  int32_t GetColumnID() const { return FColumnID; }
  // The owning table's column with the ID (error 401 when missing); null without ID.
  TZDBColumn* GetColumn() const;
  void SetColumn(TZDBColumn* Value);

  const String& GetName() const override;
  String GetTypeName() const override { return u"constraint column"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

  [[noreturn]] virtual void BlobColumnError() const;

 private:
  mutable TZDBColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TZDBTargetTableColumn : public TZDBConstraintPart {
 public:
  using TZDBConstraintPart::TZDBConstraintPart;
  int32_t GetTargetColumnID() const { return FTargetColumnID; }
  // The constraint's target table's column with the ID (error 401 when missing); null without ID.
  TZDBColumn* GetTargetColumn() const;
  void SetTargetColumn(TZDBColumn* Value);

  const String& GetName() const override;
  String GetTypeName() const override { return u"constraint column"; }
  void ClearDependencies() override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  mutable TZDBColumn* FTargetColumn = nullptr;
  int32_t FTargetColumnID = 0;
};

// A back reference of a key to a foreign key that references it.
class TZDBSourceConstraint : public TZDBConstraintPart {
 public:
  using TZDBConstraintPart::TZDBConstraintPart;
  int32_t GetSourceTableID() const { return FSourceTableID; }
  int32_t GetSourceTableConstraintID() const { return FSourceTableConstraintID; }
  TZDBSchema* GetSourceSchema() const;
  // By ID among the schema's tables; the maintenance copy while that table is maintained.
  TZDBBaseTable* GetSourceTable() const;
  void SetSourceTable(TZDBBaseTable* Value);
  TZDBConstraint* GetSourceTableConstraint() const;
  void SetSourceTableConstraint(TZDBConstraint* Value);
  // Sets the source table ID only while it is 0.
  void AssignSourceTableID(int32_t ID);

  String GetTypeName() const override { return u"source constraint"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  mutable TZDBBaseTable* FSourceTable = nullptr;
  int32_t FSourceTableID = 0;
  mutable TZDBConstraint* FSourceTableConstraint = nullptr;
  int32_t FSourceTableConstraintID = 0;
};

// The part containers never report duplicates.
class TZDBConstraintColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBConstraintColumn* GetConstraintColumn(int32_t Index) const {
    return static_cast<TZDBConstraintColumn*>(GetObject(Index));
  }
  TZDBConstraintColumn* AddColumn(TZDBColumn* Column);
  String GetTypeName() const override { return u"constraint column"; }
  bool IsDuplicate(TZDBConfigObject*, TZDBConfigObject*) const override { return false; }
  String GetCreateSQLSeparator() const override { return u", "; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBConstraintColumn>(FConfig, FCatalog);
  }
  int32_t GetMinElementStreamSize() const override { return 10; }

  static String GetTableName() { return u"ConstraintColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBTargetTableColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBTargetTableColumn* GetTargetTableColumn(int32_t Index) const {
    return static_cast<TZDBTargetTableColumn*>(GetObject(Index));
  }
  TZDBTargetTableColumn* AddColumn(TZDBColumn* Column);
  String GetTypeName() const override { return u"constraint column"; }
  bool IsDuplicate(TZDBConfigObject*, TZDBConfigObject*) const override { return false; }
  String GetCreateSQLSeparator() const override { return u", "; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBTargetTableColumn>(FConfig, FCatalog);
  }
  int32_t GetMinElementStreamSize() const override { return 10; }
};

class TZDBSourceConstraints : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBSourceConstraint* GetSourceConstraint(int32_t Index) const {
    return static_cast<TZDBSourceConstraint*>(GetObject(Index));
  }
  String GetTypeName() const override { return u"source constraint"; }
  bool IsDuplicate(TZDBConfigObject*, TZDBConfigObject*) const override { return false; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBSourceConstraint>(FConfig, FCatalog);
  }
  int32_t GetMinElementStreamSize() const override { return 14; }
};

class TZDBConstraint : public TZDBCatalogObject {
 public:
  TZDBConstraint(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBConstraint() override;

  int32_t GetConstraintType() const { return FConstraintType; }
  // Creates the parts the kind needs when they are missing, then marks the constraint modified.
  void SetConstraintType(int32_t Value);
  String GetConstraintTypeName() const;
  bool IsKey() const { return FConstraintType == ctPrimaryKey || FConstraintType == ctUnique; }
  // The parts of the current kind; null when the kind has none of them.
  TZDBConstraintColumns* GetConstraintColumns() const { return FConstraintColumns.get(); }
  TZDBTargetTableColumns* GetTargetTableColumns() const { return FTargetTableColumns.get(); }
  TZDBSourceConstraints* GetSourceConstraints() const { return FSourceConstraints.get(); }
  TZDBCheckExpr* GetCheckExpr() const { return FCheckExpr.get(); }
  TZDBSelectedColumns* GetReferencedCheckColumns() const { return FReferencedCheckColumns.get(); }
  TZDBSelectedFunctions* GetReferencedCheckFunctions() const { return FReferencedCheckFunctions.get(); }
  // The check expression's text (empty for other kinds); setting it on a check replaces the text.
  String GetCheckText() const;
  void SetCheckText(StringView Value);

  // The table that owns the constraint (null when detached).
  TZDBBaseTable* GetTable() const { return OwningBaseTable(this); }
  int32_t GetEnforcingIndexID() const { return FEnforcingIndexID; }
  bool GetEnforcingIndexSet() const { return FEnforcingIndexID != 0; }
  TZDBIndex* GetEnforcingIndex() const;
  void SetEnforcingIndex(TZDBIndex* Value);
  TZDBSchema* GetTargetSchema() const;
  int32_t GetTargetTableID() const { return FTargetTableID; }
  TZDBBaseTable* GetTargetTable() const;
  // Refuses a foreign key between a session-temporary table and another (unless one of them is a
  // maintenance copy) before anything changes.
  void SetTargetTable(TZDBBaseTable* Value);
  int32_t GetTargetTableConstraintID() const { return FTargetTableConstraintID; }
  TZDBConstraint* GetTargetTableConstraint() const;
  void SetTargetTableConstraint(TZDBConstraint* Value);
  // Sets the target table ID only while it is 0.
  void AssignTargetTableID(int32_t ID);
  int32_t GetUpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(int32_t Value);
  int32_t GetDeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(int32_t Value);
  int32_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const String& GetErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(StringView Value);
  bool GetAltered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }

  // Adds a back reference of this key to a foreign key of another (or the same) table.
  TZDBSourceConstraint* AddSourceConstraint(TZDBBaseTable* SourceTable, TZDBConstraint* SourceConstraint);
  // Removes and frees the back reference to Value; error 401 with Value's ID when there is none.
  void RemoveSourceConstraint(const TZDBConstraint* Value);
  void CheckConstraintTypeAlter(int32_t NewConstraintType) const;
  TZDBAlterStates GetAlterState(const TZDBConstraint& OldConstraint);
  static String GetCreateActionName(int32_t Action);
  String GetCreateConstraintTypeName() const;
  String BuildDefinitionSQL(bool IncludeDescription) const;

  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"constraint"; }
  void ClearDependencies() override;
  void BuildDependencies() override;
  TZDBConfigObject* GetDependencyParentObject() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  bool Same(const TZDBConfigObject& ObjectToCompare) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void InvalidConstraintTypeError() const;
  [[noreturn]] virtual void InvalidActionError() const;

 private:
  // Creates the parts of the current kind that are missing.
  void CreateParts();
  // Frees every part, so that the kind's own can be made afresh.
  void FreeParts();
  void ValidateSourceConstraints();

  int32_t FConstraintType = ctNone;
  std::unique_ptr<TZDBConstraintColumns> FConstraintColumns;
  mutable TZDBIndex* FEnforcingIndex = nullptr;
  int32_t FEnforcingIndexID = 0;
  mutable TZDBBaseTable* FTargetTable = nullptr;
  int32_t FTargetTableID = 0;
  std::unique_ptr<TZDBTargetTableColumns> FTargetTableColumns;
  mutable TZDBConstraint* FTargetTableConstraint = nullptr;
  int32_t FTargetTableConstraintID = 0;
  std::unique_ptr<TZDBSourceConstraints> FSourceConstraints;
  int32_t FUpdateAction = caNoAction;
  int32_t FDeleteAction = caNoAction;
  std::unique_ptr<TZDBCheckExpr> FCheckExpr;
  std::unique_ptr<TZDBSelectedColumns> FReferencedCheckColumns;
  std::unique_ptr<TZDBSelectedFunctions> FReferencedCheckFunctions;
  int32_t FErrorCode = 0;
  String FErrorMessage;
  bool FAltered = false;
  String FAlterSQL;
};

// The constraints of a table: names are unique ignoring case, and a table has one primary key.
class TZDBConstraints : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBConstraint* GetConstraint(int32_t Index) const { return static_cast<TZDBConstraint*>(GetObject(Index)); }
  String GetTypeName() const override { return u"constraint"; }
  bool IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const override;
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBConstraint>(FConfig, FCatalog);
  }
  int32_t GetMinElementStreamSize() const override { return 22; }

  static String GetTableName() { return u"Constraints"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
