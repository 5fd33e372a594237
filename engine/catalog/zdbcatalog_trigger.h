#pragma once
// Triggers of a table: a routine that runs before a row operation, after it, or when it fails, for
// inserts, updates, deletes or loaded updates, optionally only for some updated columns and only when a
// condition holds. The storage engine walks the table's twelve per-event lists when it changes rows;
// the execution layer runs the routines.
//
// Stream form of a trigger ("v" is the catalog version of its container), after the base form (Int32
// ID, string Name, string Description, Boolean Hidden, Boolean ReadOnly):
//   Int32 ActionTime                 1 Before, 2 After, 3 Error (fixed)
//   Int32 ActionType                 1 Insert, 2 Update, 3 Delete, 4 All, 5 Load Update (fixed)
//   trigger columns container        only when ActionType is 2 (Update)
//   string condition text            empty when the trigger has no WHEN condition
//   string routine text              first line "TRIGGER <name>", then the body
//   v >= 2.04: Currency RoutineVersion
// A trigger column (no name of its own): Int32 ID, Boolean Hidden, Boolean ReadOnly, Int32 ColumnID.
// Enabled is not written: a trigger read into a new object is enabled, one read into an existing object
// keeps its state. Triggers never enter a table's structure checksum.
//
// RoutineVersion is the catalog version under which the trigger was last changed: every change moves it
// to the current catalog version. A routine last changed before 2.04 parses with the older treatment of
// dynamic statements (names in START TRANSACTION and cursor column lists become text).
//
// Name resolution inside trigger code: "OldRow.x" and "NewRow.x" bind to the routine tree's two row
// variables (the old row is identifier 0, the new row 1), as far as the action type has that row: an
// Insert trigger has only the new row, a Delete trigger only the old row, the others both. A row name
// the trigger does not have stays unbound, which the validator refuses.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_expr.h"

namespace zdb {

class TZDBTrigger;
class TZDBTriggers;

// Action times and types (fixed values).
inline constexpr int32_t atBefore = 1;
inline constexpr int32_t atAfter = 2;
inline constexpr int32_t atError = 3;

inline constexpr int32_t acInsert = 1;
inline constexpr int32_t acUpdate = 2;
inline constexpr int32_t acDelete = 3;
inline constexpr int32_t acAll = 4;
inline constexpr int32_t acLoadUpdate = 5;

// The table (or view) a trigger part belongs to: walks up the parents; null when detached.
TZDBVirtualTable* OwningVirtualTable(const TZDBConfigObject* Object);

// Non-owning selection of stored procedures.
class TZDBSelectedProcedures : public TZDBSelectedConfigObjects {
 public:
  using TZDBSelectedConfigObjects::TZDBSelectedConfigObjects;
  TZDBRoutine* GetProcedure(int32_t Index) const;
};

// The WHEN condition of a trigger (its parent); required to be Boolean.
class TZDBTriggerExpr : public TZDBCatalogExpr {
 public:
  explicit TZDBTriggerExpr(TZDBTrigger* ParentTrigger);
  TZDBTrigger* Trigger() const;

  String GetTypeName() const override;
  TZDBTokenPtr Parse() override;
  void Validate() override;
  void GetDefaultSchemaName(TZDBExprToken* Token, String& Name) override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  TZDBVirtualTable* GetDefaultTable() override;
  void ResolveRowColumnRef(TZDBExprToken* Token) override;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
};

// The routine of a trigger (its parent): "TRIGGER <name>" on the first line, then the body.
class TZDBTriggerRoutine : public TZDBCatalogRoutine {
 public:
  explicit TZDBTriggerRoutine(TZDBTrigger* ParentTrigger);
  TZDBTrigger* Trigger() const;

  String GetTypeName() const override;
  TZDBTokenPtr Parse() override;
  void GetDefaultSchemaName(TZDBExprToken* Token, String& Name) override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  TZDBVirtualTable* GetDefaultTable() override;
  void ResolveRowColumnRef(TZDBExprToken* Token) override;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void ProcedureFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  void Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
             bool IncludePlanCosts) override;
  // The row variable of the compiled tree: 0 the old row, 1 the new row; null before compilation.
  TZDBExprToken* RowVariable(int32_t Identifier) const;
};

class TZDBTriggerColumn : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;
  int32_t GetColumnID() const { return FColumnID; }
  // The owning table's column with the ID (error 401 when missing); null without ID.
  TZDBColumn* GetColumn() const;
  void SetColumn(TZDBColumn* Value);
  // The trigger the column belongs to (null when detached).
  TZDBTrigger* GetTrigger() const;

  const String& GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"trigger column"; }
  void ClearDependencies() override;
  TZDBConfigObject* GetDependencyParentObject() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  mutable TZDBColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TZDBTriggerColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBTriggerColumn* GetTriggerColumn(int32_t Index) const { return static_cast<TZDBTriggerColumn*>(GetObject(Index)); }
  TZDBTriggerColumn* AddColumn(TZDBColumn* Column);
  String GetTypeName() const override { return u"trigger column"; }
  bool IsDuplicate(TZDBConfigObject*, TZDBConfigObject*) const override { return false; }
  String GetCreateSQLSeparator() const override { return u", "; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBTriggerColumn>(FConfig, FCatalog);
  }
  int32_t GetMinElementStreamSize() const override { return 10; }

  static String GetTableName() { return u"TriggerColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBTrigger : public TZDBCatalogObject {
 public:
  TZDBTrigger(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBTrigger() override;

  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // Keep and give back Enabled around an operation that switches triggers off.
  void SaveEnabled() { FOldEnabled = FEnabled; }
  void RestoreEnabled() { FEnabled = FOldEnabled; }
  int32_t GetActionTime() const { return FActionTime; }
  void SetActionTime(int32_t Value);
  int32_t GetActionType() const { return FActionType; }
  void SetActionType(int32_t Value);
  // "Before", "After", "Error"; empty for other values.
  String GetActionTimeName() const;
  // "Insert", "Update", "Delete", "All", "Load Update"; empty for other values.
  String GetActionTypeName() const;
  TZDBTriggerColumns& GetTriggerColumns() { return *FTriggerColumns; }
  const TZDBTriggerColumns& GetTriggerColumns() const { return *FTriggerColumns; }
  TZDBTriggerExpr& GetConditionExpr() { return *FConditionExpr; }
  TZDBTriggerRoutine& GetDefinition() { return *FDefinition; }
  const String& GetConditionText() const;
  void SetConditionText(StringView Value);
  const String& GetDefinitionText() const;
  void SetDefinitionText(StringView Value);
  TZDBSelectedColumns& GetReferencedOldRowColumns() { return *FReferencedOldRowColumns; }
  TZDBSelectedColumns& GetReferencedNewRowColumns() { return *FReferencedNewRowColumns; }
  TZDBSelectedFunctions& GetReferencedFunctions() { return *FReferencedFunctions; }
  TZDBSelectedProcedures& GetReferencedProcedures() { return *FReferencedProcedures; }
  bool GetPositionChanged() const { return FPositionChanged; }
  void SetPositionChanged(bool Value) { FPositionChanged = Value; }
  int32_t GetOldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  Currency GetRoutineVersion() const { return FRoutineVersion; }
  // The table (or view) that owns the trigger (null when detached).
  TZDBVirtualTable* GetTable() const { return OwningVirtualTable(this); }
  // Which row variables the action type has.
  bool HasOldRow() const;
  bool HasNewRow() const;

  String BuildDefinitionSQL(bool IncludeDescription) const;

  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"trigger"; }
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
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void InvalidActionTimeError() const;
  [[noreturn]] virtual void InvalidActionTypeError() const;

 private:
  // The four lists of what the trigger's texts refer to, for the walks that treat them alike.
  std::array<TZDBSelectedConfigObjects*, 4> Selections() const;

  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  std::unique_ptr<TZDBTriggerColumns> FTriggerColumns;
  std::unique_ptr<TZDBTriggerExpr> FConditionExpr;
  std::unique_ptr<TZDBTriggerRoutine> FDefinition;
  std::unique_ptr<TZDBSelectedColumns> FReferencedOldRowColumns;
  std::unique_ptr<TZDBSelectedColumns> FReferencedNewRowColumns;
  std::unique_ptr<TZDBSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TZDBSelectedProcedures> FReferencedProcedures;
  bool FPositionChanged = false;
  int32_t FOldPosition = -1;
  Currency FRoutineVersion;
  String FAlterSQL;
};

// A non-owning list of triggers (one per event).
class TZDBReferencedTriggers : public TZDBCatalogObjects {
 public:
  TZDBReferencedTriggers(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
      : TZDBCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TZDBTrigger* GetTrigger(int32_t Index) const { return static_cast<TZDBTrigger*>(GetObject(Index)); }
  String GetTypeName() const override { return u"trigger"; }
  bool GetModified() const override { return false; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
};

// The triggers of a table in firing order, with the per-event lists the row operations walk.
class TZDBTriggers : public TZDBCatalogObjects {
 public:
  TZDBTriggers(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBTriggers() override;

  TZDBTrigger* GetTrigger(int32_t Index) const { return static_cast<TZDBTrigger*>(GetObject(Index)); }
  // The list of an action time (1..3) and event (1 Insert, 2 Update, 3 Delete, 5 Load Update); made
  // empty on first use. Any other pair is a misuse.
  TZDBReferencedTriggers& GetEventTriggers(int32_t ActionTime, int32_t ActionType);
  TZDBReferencedTriggers& GetBeforeInsertTriggers() { return GetEventTriggers(atBefore, acInsert); }
  TZDBReferencedTriggers& GetAfterInsertTriggers() { return GetEventTriggers(atAfter, acInsert); }
  TZDBReferencedTriggers& GetErrorInsertTriggers() { return GetEventTriggers(atError, acInsert); }
  TZDBReferencedTriggers& GetBeforeUpdateTriggers() { return GetEventTriggers(atBefore, acUpdate); }
  TZDBReferencedTriggers& GetAfterUpdateTriggers() { return GetEventTriggers(atAfter, acUpdate); }
  TZDBReferencedTriggers& GetErrorUpdateTriggers() { return GetEventTriggers(atError, acUpdate); }
  TZDBReferencedTriggers& GetBeforeDeleteTriggers() { return GetEventTriggers(atBefore, acDelete); }
  TZDBReferencedTriggers& GetAfterDeleteTriggers() { return GetEventTriggers(atAfter, acDelete); }
  TZDBReferencedTriggers& GetErrorDeleteTriggers() { return GetEventTriggers(atError, acDelete); }
  TZDBReferencedTriggers& GetBeforeLoadTriggers() { return GetEventTriggers(atBefore, acLoadUpdate); }
  TZDBReferencedTriggers& GetAfterLoadTriggers() { return GetEventTriggers(atAfter, acLoadUpdate); }
  TZDBReferencedTriggers& GetErrorLoadTriggers() { return GetEventTriggers(atError, acLoadUpdate); }
  // Rebuilds the twelve lists from the container, in container order.
  void SetupTriggerInformation();

  String GetTypeName() const override { return u"trigger"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBTrigger>(FConfig, FCatalog); }
  void ObjectsChanged() override { SetupTriggerInformation(); }
  int32_t GetMinElementStreamSize() const override { return 26; }

  static String GetTableName() { return u"Triggers"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  std::array<std::unique_ptr<TZDBReferencedTriggers>, 12> FEventTriggers;
};

}  // namespace zdb
