/*
 * Builds a small database with two indexed tables on a storage session and compiles and runs SQL
 * against it, giving rows back as text. The constructor works upwards from configuration and
 * evaluator to catalog, table files and database manager; the destructor takes the upper layers
 * down again in reverse. Compiled trees belong to the world and last until the next compilation of
 * the same kind. Running a query calls back into the database, which opens tables and views and
 * makes the temporary tables that hold results.
 */
#include "tests/engine/exec/query_world.h"

#include <unistd.h>

#include <stdexcept>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/storage/zdblocal_cursor.h"
#include "platform/sysinfo.h"

namespace zdb::querytest {

namespace {

// NULL becomes the same word that InsertMany reads as NULL, so tests use one notation in both
// directions.
std::string TextOf(const TZDBValue& Value) { return Value.GetNull() ? "NULL" : ToUtf8(Value.GetAsString()); }

// A statement as a client sends it: dynamic parameters ("?") are allowed wherever a value may stand.
class TClientStatement : public TZDBCatalogStatement {
 public:
  using TZDBCatalogStatement::TZDBCatalogStatement;
  TZDBTokenPtr Parse() override {
    TZDBExprParser& parser = GetConfig()->GetParser();
    parser.Initialize(this);
    return parser.ParseStatement(
        TZDBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowParameters});
  }
};

}  // namespace

// ---- TQueryDatabase ---------------------------------------------------------------------------------

TZDBVirtualTableManager* TQueryDatabase::OpenTableManager(const String& SchemaName, const String& TableName,
                                                          bool Exclusive) {
  // Lets a test make one table fail: the check comes before the lookup, ignores case and applies
  // even if the table exists.
  if (!FailOpenOf.empty() && TextEqualsIgnoreCase(FailOpenOf, TableName))
    throw EZDBException(401, u"The table " + TableName + u" cannot be opened");
  TZDBSchema* schema = FRealCatalog.GetSchemaByName(SchemaName, true);
  TZDBVirtualTable* object = FRealCatalog.FindVirtualTable(schema, TableName, nullptr, true, true);
  // Views and base tables have separate sets of managers, so the kind of object found decides
  // which one opens it. Anything that is neither is reported as a missing table.
  if (auto* view = dynamic_cast<TZDBView*>(object))
    return static_cast<TZDBVirtualTableManager*>(FViewManagers->Open(*view, Exclusive ? ltExclusive : ltShared));
  auto* table = dynamic_cast<TZDBBaseTable*>(object);
  if (table == nullptr) throw EZDBException(401, u"The table " + TableName + u" does not exist");
  TZDBSchemaObjectManager* manager = GetTableManagers()->Open(*table, Exclusive ? ltExclusive : ltShared);
  return static_cast<TZDBTableManager*>(manager);
}

// A view whose manager is still in use stays, and the caller's pointer is left set to show it.
// Otherwise the manager goes before the view it was opened on, and the pointer is cleared.
void TQueryDatabase::RemoveTemporaryView(TZDBView*& ExistingView) {
  if (ExistingView == nullptr || !FViewManagers) return;
  if (TZDBViewManager* manager = FViewManagers->FindViewManager(*ExistingView))
    if (manager->GetUseCount() > 0) return;
  FViewManagers->Remove(*ExistingView);
  FRealCatalog.GetDefaultSchema()->GetTemporaryViews().DeleteAndFree(ExistingView);
  ExistingView = nullptr;
}

// The new table gets the list as its parent but is not in it yet. The caller holds the raw pointer
// and must hand it to EndCreateTemporaryTable, or to CancelCreateTemporaryTable if creation fails.
TZDBBaseTable* TQueryDatabase::BeginCreateTemporaryTable(const String& TableName, bool SessionScope) {
  TZDBTemporaryTables& temporaries = FRealCatalog.GetDefaultSchema()->GetTemporaryTables();
  std::unique_ptr<TZDBBaseTable> table(
      static_cast<TZDBBaseTable*>(temporaries.GetNewObject(GetSessionManager().GetConfig().GetSystemUser()).release()));
  if (SessionScope)
    table->SetTemporaryForSession(true);
  else
    table->SetTemporary(true);
  // The count is not taken back when a creation is cancelled or a table removed, so numbers do not
  // recur. In process 812 the third table has the internal name Result812_3 and, if the caller
  // gave no name, the visible name Result3.
  ++TemporaryTablesMade;
  // The files go to the shared temporary folder: the process number keeps parallel test programs apart.
  const String internal =
      u"Result" + FromUtf8(std::to_string(platform::ProcessId()) + "_" + std::to_string(TemporaryTablesMade));
  table->SetInternalName(internal);
  table->SetName(TableName.empty() ? u"Result" + FromUtf8(std::to_string(TemporaryTablesMade)) : TableName);
  // Starts at 101, clear of slots 1 and 2 of the two permanent tables.
  table->SetLockSlot(100 + TemporaryTablesMade);
  table->SetParent(&temporaries);
  return table.release();
}

void TQueryDatabase::EndCreateTemporaryTable(TZDBBaseTable* NewTable) {
  // Ownership passes from the caller to the list here; from now on the table is freed through
  // RemoveTemporaryTable.
  NewTable->SetParent(nullptr);
  FRealCatalog.GetDefaultSchema()->GetTemporaryTables().AddOwned(std::unique_ptr<TZDBBaseTable>(NewTable));
}

void TQueryDatabase::CancelCreateTemporaryTable(TZDBBaseTable* NewTable) {
  TZDBTemporaryTables& temporaries = FRealCatalog.GetDefaultSchema()->GetTemporaryTables();
  // A table already in the list belongs to it, and deleting it here would free it twice.
  if (temporaries.IndexOf(NewTable) < 0) delete NewTable;
}

void TQueryDatabase::RemoveTemporaryTable(TZDBBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  FRealCatalog.GetDefaultSchema()->GetTemporaryTables().DeleteAndFree(ExistingTable);
  ExistingTable = nullptr;
}

int32_t TQueryDatabase::TemporaryTableCount() const {
  return FRealCatalog.GetDefaultSchema()->GetTemporaryTables().GetCount();
}

int32_t TQueryDatabase::TemporaryTablesInUse() const {
  // Results kept spare for reuse exist but serve no query: with three temporary tables and one
  // spare, two are in use. The cast is needed because SpareResultCount takes a non-const
  // reference.
  return TemporaryTableCount() - SpareResultCount(const_cast<TQueryDatabase&>(*this));
}

// ---- TQueryWorld ------------------------------------------------------------------------------------

TQueryWorld::TQueryWorld(TZDBEngineManager& Engine) : FSession(std::make_unique<TStorageTestSession>(Engine)) {
  // The configuration has to be open first, since the system user and the catalog's objects come
  // from it. The session is given only a plain pointer to the evaluator, which the world owns.
  FSession->OpenConfiguration(u"P", u"Q");
  FEvaluator = std::make_unique<TZDBLocalExprEvaluator>(*FSession, CharacterSetUnicode, true);
  FSession->UseEvaluator(FEvaluator.get());
  TZDBConfig& config = FSession->GetConfig();
  FSession->SetCurrentUser(config.GetSystemUser());
  auto database = std::make_unique<TZDBDatabaseContainer>(&config);
  database->SetName(u"Sales");
  database->SetPath(u"Sales");
  auto catalog = std::make_unique<TZDBCatalog>(&config);
  catalog->SetParent(database.get());
  // The plain pointer is taken before the catalog moves into the database container, which then
  // owns it; it stays valid as long as FDatabase does.
  FCatalog = catalog.get();
  database->SetCatalog(std::move(catalog));
  FDatabase = std::move(database);

  TZDBBaseTable& customers =
      AddTable(u"Customers", 1, {{u"ID", KindInteger}, {u"Name", KindText}, {u"City", KindText}});
  AddIndex(customers, u"ByID", itUnique, u"ID");
  TZDBBaseTable& orders =
      AddTable(u"Orders", 2, {{u"ID", KindInteger}, {u"CustomerID", KindInteger}, {u"Amount", KindInteger}});
  AddIndex(orders, u"ByID", itUnique, u"ID");
  AddIndex(orders, u"ByCustomer", itPlain, u"CustomerID");
  // The files are created after the indexes were added, so that each table is created with its
  // full definition.
  for (TZDBBaseTable* table : {&customers, &orders}) CreateTableFiles(*table);

  FDb = std::make_unique<TQueryDatabase>(*FSession, *FDatabase, Engine.GetOSFileManager(), *FCatalog);
  // The hook captures this world and reaches the database through FDb, so it can only be called
  // while FDb is set.
  FCatalog->OnRemoveTemporaryView = [this](TZDBView*& View) { FDb->RemoveTemporaryView(View); };
  FDb->OpenFiles();
  FContext.SetDatabaseManager(FDb.get());
}

TQueryWorld::~TQueryWorld() {
  // The compiled trees go first, while the catalog they were compiled against still exists.
  FQuery.reset();
  FStatement.reset();
  // Cursors a test left open go before the table managers they read.
  FDb->GetCursors().FreeObjects();
  // View managers are freed while the table files are still open, and the database goes before the
  // evaluator and session it works with.
  FDb->FreeViewManagers();
  FDb->CloseFiles();
  FDb.reset();
  FEvaluator.reset();
}

TZDBBaseTable& TQueryWorld::AddTable(StringView Name, int32_t LockSlot,
                                     const std::vector<std::pair<String, int32_t>>& Columns) {
  TZDBConfig& config = FSession->GetConfig();
  TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
  std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(tables.GetNewObject(config.GetSystemUser()).release()));
  table->SetName(Name);
  // System columns are made before the test's own, so Insert and Delete can count on the first
  // named column being item 1 of a row.
  table->CreateSystemColumns();
  for (const auto& [name, kind] : Columns) {
    if (kind == KindInteger)
      table->GetColumns().AddColumn(name, DataTypeInteger);
    else
      table->GetColumns().AddColumn(name, DataTypeCharacter, SubTypeVarying, 20, 0);
  }
  table->SetLockSlot(LockSlot);
  return *tables.AddOwned(std::move(table));
}

void TQueryWorld::CreateTableFiles(TZDBBaseTable& Table) {
  Table.DynamicCreate();
  Table.SetCheckSum();
}

void TQueryWorld::AddIndex(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column) {
  auto index = std::make_unique<TZDBIndex>(Table.GetConfig(), Table.GetCatalog());
  index->SetName(Name);
  index->SetIndexType(Type);
  // The table owns the index before its column is added; the local pointer is empty after the
  // move, so the work goes on through the returned one. The column must already exist.
  TZDBIndex* added = Table.GetIndexes().AddOwned(std::move(index));
  added->AddColumn(Table.GetColumns().FindColumn(Column, true));
}

TZDBBaseTable& TQueryWorld::Table(StringView Name) const {
  return *FCatalog->FindTable(FCatalog->GetDefaultSchema(), Name, nullptr, true, false);
}

void TQueryWorld::Insert(StringView TableName, const std::vector<std::string>& Values) {
  InsertMany(TableName, {Values});
}

void TQueryWorld::InsertMany(StringView TableName, const std::vector<std::vector<std::string>>& Rows) {
  TZDBVirtualTableManager* manager = FDb->OpenTableManager(u"", String(TableName), false);
  std::unique_ptr<TZDBCursor> cursor = manager->CreateCursor(String(TableName), false, false, false);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  // One row object serves all rows, and initializing it each time keeps values of the previous row
  // out of a shorter one. Values are given as text for integer columns too. The first refused row
  // ends the load with an exception.
  for (const std::vector<std::string>& values : Rows) {
    cursor->InitializeRow(*row);
    for (size_t i = 0; i < values.size(); ++i) {
      TZDBValue* value = row->GetValues().GetItem(static_cast<int32_t>(i) + 1);
      if (values[i] == "NULL")
        value->SetNull(true);
      else
        value->SetAsString(FromUtf8(values[i]));
    }
    if (!cursor->Insert(*row)) throw std::runtime_error("insert refused");
  }
}

void TQueryWorld::Delete(StringView TableName, int32_t ID) {
  TZDBVirtualTableManager* manager = FDb->OpenTableManager(u"", String(TableName), false);
  std::unique_ptr<TZDBCursor> cursor = manager->CreateCursor(String(TableName), false, false, false);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  // The loop steps on only when nothing was deleted: after a deletion the cursor already stands on
  // the following row, and another step would skip it. All rows with the ID go; if there are none,
  // nothing happens.
  for (cursor->First(); !cursor->GetEoF();) {
    cursor->GetCurrentRow(*row, false);
    if (row->GetValues().GetItem(1)->GetAsInteger() == ID) {
      cursor->Delete(*row);
    } else {
      cursor->Next();
    }
  }
}

TZDBExprToken& TQueryWorld::Compile(const std::string& Sql) {
  // Destroys the previous query and with it the tree an earlier call returned, so that reference
  // must no longer be used. The error for a missing tree keeps a null pointer from being
  // dereferenced.
  FQuery.reset();
  FQuery = std::make_unique<TZDBCatalogQuery>(nullptr);
  FQuery->SetCatalog(FCatalog);
  FQuery->SetExpression(FromUtf8(Sql));
  FQuery->Compile();
  if (FQuery->GetTokens() == nullptr) throw std::logic_error("no tree for " + Sql);
  return *FQuery->GetTokens();
}

// Keeps its tree in a member of its own, so a query from Compile and a statement from here can be
// held at the same time.
TZDBExprToken& TQueryWorld::CompileStatement(const std::string& Sql) {
  FStatement.reset();
  FStatement = std::make_unique<TClientStatement>(nullptr);
  FStatement->SetCatalog(FCatalog);
  FStatement->SetExpression(FromUtf8(Sql));
  FStatement->Compile();
  if (FStatement->GetTokens() == nullptr) throw std::logic_error("no tree for " + Sql);
  return *FStatement->GetTokens();
}

int32_t TQueryWorld::OpenCursors() const {
  int32_t count = 0;
  // The search starts from handle 0, and NextObject moves the handle on with each object it finds.
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (FDb->GetCursors().NextObject(handle, object)) ++count;
  return count;
}

TRows TQueryWorld::Rows(TZDBCursor& Cursor) {
  TRows rows;
  std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
  TZDBCursorColumns& columns = Cursor.GetCursorColumns();
  for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*row, false);
    std::string text;
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      // Columns without a source column and hidden ones are left out. The value is therefore
      // looked up by the source column's own position in the cursor, not by the loop index.
      const TZDBColumn* source = columns.GetCursorColumn(i)->GetSourceColumn();
      if (source == nullptr || source->GetHidden()) continue;
      if (!text.empty()) text += "|";
      text += TextOf(*row->GetValues().GetItem(Cursor.GetColumns().IndexOf(source)));
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace zdb::querytest
