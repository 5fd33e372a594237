/*
 * Drives a migration: a library bound through a module names the objects of a source and hands out
 * SQL statements, and the caller's Execute callback runs them. Migrate is the entry point; it
 * opens the module, exchanges parameters, then works through either one typed object list or
 * separate lists of tables, views, functions and procedures. The calls to the module share one
 * handle and one parameter list, so the handle must be open before a getter is used. Rows go
 * through CopyRows, whose result tells whether the caller's callbacks want the run to go on. The
 * rest stores the migrator, writes its SQL text and lays out the information tables.
 */
#include "engine/catalog/zdbcatalog_modulemigrator.h"

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// Cuts blanks and line ends from the tail only; leading ones and tabs stay. "Copy\r\n " gives
// "Copy", and a text of blanks alone gives an empty string because end stops at 0 before the index
// would run below it.
String TrimDescription(StringView Text) {
  size_t end = Text.size();
  while (end > 0 && (Text[end - 1] == u' ' || Text[end - 1] == u'\r' || Text[end - 1] == u'\n')) --end;
  return String(Text.substr(0, end));
}

}  // namespace

// Without a configuration the parameter list falls back to the Unicode character set.
TZDBMigrator::TZDBMigrator(TZDBConfig* OwnerConfig)
    : TZDBModuleUser(OwnerConfig),
      FParamValues(std::make_unique<TZDBParamValues>(OwnerConfig != nullptr ? OwnerConfig->GetCharacterSet() : csUnicode)) {}

// Out of line for the parameter list's complete type; the base closes the handle.
TZDBMigrator::~TZDBMigrator() = default;

int32_t TZDBMigrator::GetModuleType() const { return ModuleTypeMigrator; }

// The old list is emptied first, so parameters from an earlier call, with their values, don't mix
// with the ones the library reports now.
void TZDBMigrator::GetParams() {
  FParamValues->RemoveAll();
  GetModule()->CallGetParams(FModuleHandle, *FParamValues);
}

void TZDBMigrator::SetParams() { GetModule()->CallSetParams(FModuleHandle, *FParamValues); }

void TZDBMigrator::GetObjectNames(TZDBStringsList& Names) {
  Names.Clear();
  GetModule()->CallGetObjectNames(FModuleHandle, Names);
}
void TZDBMigrator::GetTableNames(TZDBStringsList& Names) {
  Names.Clear();
  GetModule()->CallGetTableNames(FModuleHandle, Names);
}
void TZDBMigrator::GetViewNames(TZDBStringsList& Names) {
  Names.Clear();
  GetModule()->CallGetViewNames(FModuleHandle, Names);
}
void TZDBMigrator::GetFunctionNames(TZDBStringsList& Names) {
  Names.Clear();
  GetModule()->CallGetFunctionNames(FModuleHandle, Names);
}
void TZDBMigrator::GetProcedureNames(TZDBStringsList& Names) {
  Names.Clear();
  GetModule()->CallGetProcedureNames(FModuleHandle, Names);
}
void TZDBMigrator::GetIndexNames(StringView TableName, TZDBStringsList& Names) {
  GetModule()->CallGetIndexNames(FModuleHandle, TableName, Names);
}
void TZDBMigrator::GetTriggerNames(StringView TableName, TZDBStringsList& Names) {
  GetModule()->CallGetTriggerNames(FModuleHandle, TableName, Names);
}
void TZDBMigrator::GetCreateObjectStatement(StringView ObjectName, StringView ObjectType, bool PostCreate,
                                            String& Statement) {
  GetModule()->CallGetCreateObjectStatement(FModuleHandle, ObjectName, ObjectType, PostCreate, Statement);
}
void TZDBMigrator::GetCreateTableStatement(StringView TableName, String& Statement) {
  GetModule()->CallGetCreateTableStatement(FModuleHandle, TableName, Statement);
}
void TZDBMigrator::GetCreateIndexStatement(StringView TableName, StringView IndexName, String& Statement) {
  GetModule()->CallGetCreateIndexStatement(FModuleHandle, TableName, IndexName, Statement);
}
void TZDBMigrator::GetCreateTriggerStatement(StringView TableName, StringView TriggerName, String& Statement) {
  GetModule()->CallGetCreateTriggerStatement(FModuleHandle, TableName, TriggerName, Statement);
}
void TZDBMigrator::GetCreateViewStatement(StringView ViewName, String& Statement) {
  GetModule()->CallGetCreateViewStatement(FModuleHandle, ViewName, Statement);
}
void TZDBMigrator::GetCreateFunctionStatement(StringView FunctionName, String& Statement) {
  GetModule()->CallGetCreateFunctionStatement(FModuleHandle, FunctionName, Statement);
}
void TZDBMigrator::GetCreateProcedureStatement(StringView ProcedureName, String& Statement) {
  GetModule()->CallGetCreateProcedureStatement(FModuleHandle, ProcedureName, Statement);
}
void TZDBMigrator::GetRowsToInsert(StringView TableName, int32_t& RowsToInsert) {
  GetModule()->CallGetRowsToInsert(FModuleHandle, TableName, RowsToInsert);
}
void TZDBMigrator::GetInsertStatement(StringView TableName, String& Statement) {
  GetModule()->CallGetInsertStatement(FModuleHandle, TableName, Statement);
}

// Returns false only when Progress or RowCopied asked to stop. A table refused by BeginRows counts
// as skipped, not stopped: the result is true and EndRows isn't called for it.
bool TZDBMigrator::CopyRows(StringView TableName, bool ObjectWise, const TMigrateOptions& Options) {
  if (Options.BeginRows && !Options.BeginRows(TableName, ObjectWise)) return true;
  bool goOn = true;
  try {
    // The row count is an upper limit. With rows = 3 and an empty second statement, one row is
    // executed, the loop ends and the result is still true. A count of 0 runs no row but still
    // reaches EndRows.
    int32_t rows = 0;
    GetRowsToInsert(TableName, rows);
    for (int32_t i = 1; i <= rows; ++i) {
      // Asked before the statement is fetched, so a stop here leaves no row fetched but not
      // executed.
      if (Options.Progress && !Options.Progress()) {
        goOn = false;
        break;
      }
      String statement;
      GetInsertStatement(TableName, statement);
      if (statement.empty()) break;
      Options.Execute(statement);
      // Called after the row is executed, with a count from 1: the first of 3 rows reports (1, 3).
      // A stop here keeps that row.
      if (Options.RowCopied && !Options.RowCopied(i, rows)) {
        goOn = false;
        break;
      }
    }
  } catch (...) {
    // EndRows(true) reports the failure, so a caller that began the table can finish it on this
    // path too.
    if (Options.EndRows) {
      try {
        Options.EndRows(true);
      } catch (...) {
        // The row's own error is the one to report.
      }
    }
    throw;
  }
  // Also reached after a stop by the caller; false means only that no exception occurred. It
  // stands outside the try block, so an exception from EndRows itself doesn't call it a second
  // time.
  if (Options.EndRows) Options.EndRows(false);
  return goOn;
}

// Called after the table's rows are copied, so the inserts run before these indexes and triggers
// are created.
void TZDBMigrator::CreateIndexesAndTriggers(StringView TableName, const TMigrateOptions& Options) {
  TZDBStringsList names;
  GetIndexNames(TableName, names);
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    String statement;
    GetCreateIndexStatement(TableName, names.GetStrings(i), statement);
    Options.Execute(statement);
  }
  GetTriggerNames(TableName, names);
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    String statement;
    GetCreateTriggerStatement(TableName, names.GetStrings(i), statement);
    Options.Execute(statement);
  }
}

// Execute is called without a test and must be set; the other callbacks may be empty. Statements
// already executed aren't undone here when a callback stops the run or an error is thrown.
void TZDBMigrator::Migrate(const TMigrateOptions& Options) {
  OpenModule();
  try {
    GetParams();
    // Named values go in first, so AssignParams sees them and can replace them. Only SetParams
    // passes the result to the library, which is why it comes last.
    for (const auto& [name, value] : Options.Params) FParamValues->FindByName(name).SetAsString(value);
    if (Options.AssignParams) Options.AssignParams(*FParamValues);
    SetParams();
    bool goOn = true;
    // An object migrator gives one list whose entries pair a name with a type. Its objects are all
    // created first, then rows are copied, then indexes and triggers follow.
    if (GetModule()->GetObjectMigratorModule()) {
      TZDBStringsList objects;
      GetObjectNames(objects);
      for (int32_t i = 0; i < objects.GetCount(); ++i) {
        String statement;
        GetCreateObjectStatement(objects.GetName(i), objects.GetValue(i), false, statement);
        Options.Execute(statement);
      }
      auto isTable = [&](int32_t i) { return TextEqualsIgnoreCase(objects.GetValue(i), u"TABLE"); };
      if (Options.WithData)
        for (int32_t i = 0; i < objects.GetCount() && goOn; ++i)
          if (isTable(i)) goOn = CopyRows(objects.GetName(i), true, Options);
      if (goOn) {
        for (int32_t i = 0; i < objects.GetCount(); ++i)
          if (isTable(i)) CreateIndexesAndTriggers(objects.GetName(i), Options);
        // The list is fetched afresh for the second pass, which asks for each object's statement
        // with PostCreate true. An empty statement means nothing to do for that object.
        GetObjectNames(objects);
        for (int32_t i = 0; i < objects.GetCount(); ++i) {
          String statement;
          GetCreateObjectStatement(objects.GetName(i), objects.GetValue(i), true, statement);
          if (!statement.empty()) Options.Execute(statement);
        }
      }
    } else {
      TZDBStringsList tables;
      GetTableNames(tables);
      // Here each table is finished, with rows, indexes and triggers, before the next is created.
      // A stop during the rows leaves that table without its indexes and triggers and skips views,
      // functions and procedures.
      for (int32_t i = 0; i < tables.GetCount() && goOn; ++i) {
        String statement;
        GetCreateTableStatement(tables.GetStrings(i), statement);
        Options.Execute(statement);
        if (Options.WithData) goOn = CopyRows(tables.GetStrings(i), false, Options);
        if (goOn) CreateIndexesAndTriggers(tables.GetStrings(i), Options);
      }
      if (goOn) {
        using TNames = void (TZDBMigrator::*)(TZDBStringsList&);
        using TText = void (TZDBMigrator::*)(StringView, String&);
        // Pairs each name getter with its statement getter, so one loop serves the three kinds;
        // the order of the array is the order of creation.
        const std::pair<TNames, TText> kinds[] = {
            {&TZDBMigrator::GetViewNames, &TZDBMigrator::GetCreateViewStatement},
            {&TZDBMigrator::GetFunctionNames, &TZDBMigrator::GetCreateFunctionStatement},
            {&TZDBMigrator::GetProcedureNames, &TZDBMigrator::GetCreateProcedureStatement}};
        for (const auto& [names, text] : kinds) {
          TZDBStringsList list;
          (this->*names)(list);
          for (int32_t i = 0; i < list.GetCount(); ++i) {
            String statement;
            (this->*text)(list.GetStrings(i), statement);
            Options.Execute(statement);
          }
        }
      }
    }
  } catch (...) {
    try {
      CloseModule();
    } catch (...) {
      // The migration's own error is the one to report.
    }
    throw;
  }
  // On this path an error from closing reaches the caller, though the statements have already run.
  CloseModule();
}

// The module name follows the base class's data; Load must read in the same order.
void TZDBMigrator::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBModuleUser::Save(Stream, CRCOnly);
  Stream.WriteString(FModuleName);
}

void TZDBMigrator::Load(TZDBMemoryStream& Stream) {
  TZDBModuleUser::Load(Stream);
  FModuleName = LoadString(Stream);
  // Drops the pointer held from before the load, since it may belong to another module name.
  FModule = nullptr;
}

// The three flags have no effect. The DESCRIPTION line is left out for an empty description, but
// one of blanks alone still writes it, with an empty text.
String TZDBMigrator::GetCreateSQL(bool, bool, bool) {
  String sql = u"CREATE MIGRATOR " + QuoteIdentifier(FName) + u"\r\nMODULE " + QuoteIdentifier(GetModule()->GetName());
  if (!FDescription.empty()) sql += u"\r\nDESCRIPTION " + QuoteWithChar(TrimDescription(FDescription), u'\'');
  return sql;
}

String TZDBMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + QuoteIdentifier(FName); }

void TZDBMigrators::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"ModuleName", 255);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

void TZDBMigratorParams::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddVarChar(u"Mode", 15);
  Table.AddVarChar(u"Type", 30);
  Table.AddVarChar(u"Collation", 40);
  for (StringView name : {u"Length", u"Precision", u"Scale"}) Table.AddColumn(name, DataTypeInteger);
  Table.AddVarChar(u"DefaultValue", 60, false);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddIndexes(1, 1);
}

void TZDBMigratorTables::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddIndexes(1, 1);
}

}  // namespace zdb
