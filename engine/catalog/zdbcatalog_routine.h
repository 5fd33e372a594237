#pragma once
// Stored procedures and functions of a schema: their parameters, the result of a function, the routine
// text (compiled against the catalog), whether the body is SQL or an external-routines module, what
// the body calls, lock slot and the catalog version the text was written for; the CREATE, ALTER and
// DROP texts and the six information tables.
//
// Stream forms (Int32 integers, Currency as 8 bytes, strings as in zdbconfig_object.h):
//   parameter  base form (zdbconfig_object.h), then Int32 mode, data type, sub-type, length, size,
//              scale, collation
//   routine    privileged form (zdbconfig_privilege.h), Currency UserVersion, Int32 ImplementationType,
//              Int32 SecurityType, string definition text, string ModuleName, the parameters container,
//              the result parameter (its form, no count), Currency RoutineVersion (from 2.04 on), Int32
//              LockSlot
// The CRC-only form passes CRCOnly to the parameters and is otherwise the same.
//
// Two routine bodies are the same when SameSQLText holds (zdbsql_compiled.h): a change of letter case
// inside a string literal is a change.

#include <memory>

#include "engine/catalog/zdbcatalog_table.h"

namespace zdb {

class TZDBModule;
class TZDBParamValues;
class TZDBUserRoutine;

// Parameter modes (the values of ParamTypeInput ... in zdbparam.h).
inline constexpr int32_t RoutineParamNone = 0;
inline constexpr int32_t RoutineParamIn = 1;
inline constexpr int32_t RoutineParamOut = 2;
inline constexpr int32_t RoutineParamInOut = 3;
inline constexpr int32_t RoutineParamReturns = 4;

inline constexpr int32_t ImplementationSQL = 0;
inline constexpr int32_t ImplementationExternal = 1;
inline constexpr int32_t MaxRoutineCount = 4096;

class TZDBRoutineParam : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;

  int32_t GetParamType() const { return FParamType; }
  void SetParamType(int32_t Value);
  int32_t GetDataType() const { return FDataType; }
  void SetDataType(int32_t Value);
  int32_t GetSubType() const { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t GetLength() const { return FLength; }
  void SetLength(int32_t Value);
  int32_t GetSize() const { return FSize; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t Value);
  int32_t GetCollation() const { return FCollation; }
  void SetCollation(int32_t Value);
  String GetDataTypeName() const;
  // "IN", "OUT", "INOUT", "RETURNS"; empty for mode 0.
  String GetModeName() const;

  String GetTypeName() const override { return u"routine parameter"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  int32_t FParamType = RoutineParamNone;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

class TZDBRoutineParams : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBRoutineParam* GetParam(int32_t Index) const { return static_cast<TZDBRoutineParam*>(GetObject(Index)); }
  String GetTypeName() const override { return u"routine parameter"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBRoutineParam>(FConfig, FCatalog);
  }
  String GetCreateSQLSeparator() const override { return u", "; }
  // A new parameter appended with its mode and type.
  TZDBRoutineParam* AddParam(StringView Name, int32_t ParamType, int32_t DataType, int32_t SubType = 0,
                             int32_t Length = 0, int32_t Scale = 0);
};

class TZDBProcedureParams : public TZDBRoutineParams {
 public:
  using TZDBRoutineParams::TZDBRoutineParams;
  static String GetTableName() { return u"ProcedureParams"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBFunctionParams : public TZDBRoutineParams {
 public:
  using TZDBRoutineParams::TZDBRoutineParams;
  static String GetTableName() { return u"FunctionParams"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBRoutine : public TZDBPrivilegedSchemaObject {
 public:
  TZDBRoutine(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  ~TZDBRoutine() override;

  int32_t GetImplementationType() const { return FImplementationType; }
  void SetImplementationType(int32_t Value);
  int32_t GetSecurityType() const { return FSecurityType; }
  void SetSecurityType(int32_t Value);
  // The routine text ("PROCEDURE ... BEGIN ... END") as a catalog expression.
  TZDBUserRoutine& GetDefinition() const { return *FDefinition; }
  const String& GetDefinitionText() const;
  void SetDefinitionText(StringView Value);
  const String& GetModuleName() const { return FModuleName; }
  // The cached module, else the configuration's module named ModuleName (error 401 when missing).
  TZDBModule* GetModule();
  // Caches the module; a different name is stored and marks the routine modified.
  void SetModule(TZDBModule* Value);
  TZDBRoutineParams& GetParams() { return *FParams; }
  const TZDBRoutineParams& GetParams() const { return *FParams; }
  TZDBRoutineParam& GetResultParam() const { return *FResultParam; }
  int32_t GetModuleHandle() const { return FModuleHandle; }
  Currency GetRoutineVersion() const { return FRoutineVersion; }
  void SetRoutineVersion(Currency Value) { FRoutineVersion = Value; }
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  TZDBSelectedConfigObjects& GetReferencedFunctions() { return *FReferencedFunctions; }
  TZDBSelectedConfigObjects& GetReferencedProcedures() { return *FReferencedProcedures; }
  // Parameters of mode IN or INOUT, and of mode OUT or INOUT.
  int32_t GetNumInputParams() const;
  int32_t GetNumOutputParams() const;

  // From the parsed routine text (the routine token): the parameters, the result, the module.
  void BuildParams(const TZDBExprToken& Tokens);
  void BuildResultParam(const TZDBExprToken& Tokens);
  void BuildModule(const TZDBExprToken& Tokens);

  // External routines: one use of the module's library and one working handle while open.
  void OpenModule();
  void CloseModule();
  // Runs the external routine: the input values go to the module, its output values come back.
  void CallExternalRoutine(TZDBParamValues& ParamValues);

  // The body: the definition text from its first SQL word BEGIN (the whole text without one).
  String GetRoutineBody() const;
  // The routine text: head, parameters, result, body or EXTERNAL NAME, and with options the
  // DESCRIPTION, VERSION and ATTRIBUTES lines.
  String BuildRoutineText(bool WithOptions) const;

  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"routine"; }
  void ClearDependencies() override;
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;
  void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;

 protected:
  virtual std::unique_ptr<TZDBUserRoutine> CreateDefinition() = 0;
  // Makes the definition; the kinds call it from their constructors.
  void InitializeDefinition();

  int32_t FImplementationType = ImplementationSQL;
  int32_t FSecurityType = 0;
  std::unique_ptr<TZDBUserRoutine> FDefinition;
  String FModuleName;
  TZDBModule* FModule = nullptr;
  std::unique_ptr<TZDBRoutineParams> FParams;
  std::unique_ptr<TZDBRoutineParam> FResultParam;
  int32_t FModuleHandle = 0;
  Currency FRoutineVersion;
  int32_t FLockSlot = 0;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedFunctions;
  std::unique_ptr<TZDBSelectedConfigObjects> FReferencedProcedures;
  String FAlterSQL;
};

class TZDBProcedure : public TZDBRoutine {
 public:
  TZDBProcedure(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  String GetTypeName() const override { return u"procedure"; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  std::unique_ptr<TZDBUserRoutine> CreateDefinition() override;
};

class TZDBFunction : public TZDBRoutine {
 public:
  TZDBFunction(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  String GetTypeName() const override { return u"function"; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  std::unique_ptr<TZDBUserRoutine> CreateDefinition() override;
};

class TZDBRoutineContainer : public TZDBPrivilegedCatalogObjects {
 public:
  using TZDBPrivilegedCatalogObjects::TZDBPrivilegedCatalogObjects;
  TZDBRoutine* GetRoutine(int32_t Index) const { return static_cast<TZDBRoutine*>(GetObject(Index)); }
  void ObjectsChanged() override;
  // The container check, then the same check against the schema's other routine kind: a procedure
  // and a function of one schema cannot share a name.
  void CheckDuplicate(TZDBConfigObject* NewObject) const override;

 protected:
  // The schema's container of the other kind, or null.
  virtual TZDBRoutineContainer* Other() const = 0;
  mutable bool FCheckingDuplicates = false;
};

class TZDBProcedures : public TZDBRoutineContainer {
 public:
  using TZDBRoutineContainer::TZDBRoutineContainer;
  String GetTypeName() const override { return u"procedure"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
  static String GetTableName() { return u"Procedures"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 protected:
  TZDBRoutineContainer* Other() const override;
};

class TZDBFunctions : public TZDBRoutineContainer {
 public:
  using TZDBRoutineContainer::TZDBRoutineContainer;
  String GetTypeName() const override { return u"function"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override;
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override;
  static String GetTableName() { return u"Functions"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 protected:
  TZDBRoutineContainer* Other() const override;
};

class TZDBRoutines : public TZDBPrivilegedCatalogObjects {
 public:
  TZDBRoutines(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
      : TZDBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  String GetTypeName() const override { return u"routine"; }
  int32_t GetMaxCount() const override { return MaxRoutineCount; }
};

class TZDBProcedurePrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"ProcedurePrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildPrivilegeTable(CharacterSet, Table); }
};

class TZDBFunctionPrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"FunctionPrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildPrivilegeTable(CharacterSet, Table); }
};

}  // namespace zdb
