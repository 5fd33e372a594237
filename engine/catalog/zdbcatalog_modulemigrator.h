#pragma once
// Migrators: configuration objects that tie a migrator module (module type 400) to the engine. A
// migrator keeps the values of the parameters its module declares and forwards the migration
// questions to the module: which objects the source has, the SQL that re-creates each, and the INSERT
// statements that copy table rows. Migrate runs the whole order that the MIGRATE statement drives.
//
// Stream form, after the base form (zdbconfig_object.h): string ModuleName. Parameter values and the
// handle are not stored.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/zdbcatalog_moduletext.h"

namespace zdb {

class TZDBParamValues;
class TZDBStringsList;

class TZDBMigrator : public TZDBModuleUser {
 public:
  explicit TZDBMigrator(TZDBConfig* OwnerConfig);
  ~TZDBMigrator() override;

  TZDBParamValues& GetParamValues() { return *FParamValues; }
  // Empties the values and fills them from the module; passes them to the module.
  void GetParams();
  void SetParams();
  void GetObjectNames(TZDBStringsList& ObjectNames);
  void GetTableNames(TZDBStringsList& TableNames);
  void GetViewNames(TZDBStringsList& ViewNames);
  void GetFunctionNames(TZDBStringsList& FunctionNames);
  void GetProcedureNames(TZDBStringsList& ProcedureNames);
  void GetIndexNames(StringView TableName, TZDBStringsList& IndexNames);
  void GetTriggerNames(StringView TableName, TZDBStringsList& TriggerNames);
  void GetCreateObjectStatement(StringView ObjectName, StringView ObjectType, bool PostCreate, String& Statement);
  void GetCreateTableStatement(StringView TableName, String& Statement);
  void GetCreateIndexStatement(StringView TableName, StringView IndexName, String& Statement);
  void GetCreateTriggerStatement(StringView TableName, StringView TriggerName, String& Statement);
  void GetCreateViewStatement(StringView ViewName, String& Statement);
  void GetCreateFunctionStatement(StringView FunctionName, String& Statement);
  void GetCreateProcedureStatement(StringView ProcedureName, String& Statement);
  void GetRowsToInsert(StringView TableName, int32_t& RowsToInsert);
  void GetInsertStatement(StringView TableName, String& Statement);

  // The whole migration in the order of the MIGRATE statement: open, parameters (a name that matches
  // no parameter raises the list's not-found error), the objects (object-wise when the module exports
  // object names, else table-wise), with data the rows, close also after a failure. Execute runs one
  // statement in the target; Progress says whether to go on before each row.
  //
  // A target that copies rows in batches sets the three row hooks: BeginRows before a table's rows
  // are asked for (ObjectWise: the name is the module's object name; else the table was just made by
  // the table's create statement; false: that table's rows are not copied), RowCopied after each row's
  // statement ran (Row counts from 1 out of the Rows announced; false stops the migration), EndRows
  // once the copy ends (Failed: a row or a hook raised, and that error passes on after it).
  struct TMigrateOptions {
    std::vector<std::pair<String, String>> Params;  // name, value as text
    // Called after Params with the module's parameter values, before they go back to the module.
    std::function<void(TZDBParamValues& Values)> AssignParams;
    bool WithData = true;
    std::function<void(const String& Statement)> Execute;
    std::function<bool()> Progress;
    std::function<bool(StringView TableName, bool ObjectWise)> BeginRows;
    std::function<bool(int32_t Row, int32_t Rows)> RowCopied;
    std::function<void(bool Failed)> EndRows;
  };
  void Migrate(const TMigrateOptions& Options);

  String GetTypeName() const override { return u"migrator"; }
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t GetModuleType() const override;

 private:
  // Copies the rows of one table; false when the progress check said stop.
  bool CopyRows(StringView TableName, bool ObjectWise, const TMigrateOptions& Options);
  void CreateIndexesAndTriggers(StringView TableName, const TMigrateOptions& Options);
  std::unique_ptr<TZDBParamValues> FParamValues;
};

class TZDBMigrators : public TZDBConfigObjects {
 public:
  explicit TZDBMigrators(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBMigrator* GetMigrator(int32_t Index) const { return static_cast<TZDBMigrator*>(GetObject(Index)); }
  String GetTypeName() const override { return u"migrator"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBMigrator>(FConfig); }
  static String GetTableName() { return u"Migrators"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// Containers that exist only for their information tables.
struct TZDBMigratorParams {
  static String GetTableName() { return u"MigratorParams"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};
struct TZDBMigratorTables {
  static String GetTableName() { return u"MigratorTables"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};
struct TZDBMigratorViews {
  static String GetTableName() { return u"MigratorViews"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { TZDBMigratorTables::BuildTable(CharacterSet, Table); }
};
struct TZDBMigratorFunctions {
  static String GetTableName() { return u"MigratorFunctions"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { TZDBMigratorTables::BuildTable(CharacterSet, Table); }
};
struct TZDBMigratorProcedures {
  static String GetTableName() { return u"MigratorProcedures"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { TZDBMigratorTables::BuildTable(CharacterSet, Table); }
};

}  // namespace zdb
