#pragma once
// Queries from SQL text over real tables: a session of the storage tests with the real local
// evaluator, a database entry with a real catalog, two tables made through the storage layer
// (Customers: ID with a unique index, Name, City; Orders: ID with a unique index, CustomerID with a
// plain index, Amount) and a database manager that opens their managers and makes the temporary
// result tables as the local database manager does (temporary tables of the Default schema, files
// removed when closed). The database counts its opens, so a test can see every open given back.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/storage/zdbtable_manager.h"
#include "tests/engine/storage/storage_test_util.h"

namespace zdb::querytest {

using namespace storagetest;

class TQueryDatabase : public TTestDatabaseManager {
 public:
  TQueryDatabase(TStorageTestSession& Session, TZDBDatabaseContainer& Database, TZDBFileManager& Files,
                 TZDBCatalog& Catalog)
      : TTestDatabaseManager(Session, Database, Files),
        FRealCatalog(Catalog),
        FViewManagers(std::make_unique<TZDBViewManagers>(*this)) {}
  ~TQueryDatabase() override { FreeViewManagers(); }

  // Opens not yet given back; temporary tables made so far.
  int32_t UseCount = 0;
  int32_t TemporaryTablesMade = 0;
  // Makes the next OpenTableManager of this table name fail with 401.
  String FailOpenOf;

  TZDBLockableConfigObject& GetCatalog() const override { return FRealCatalog; }
  std::unique_ptr<TZDBTableManager> CreateTableManager(TZDBBaseTable& Table) override {
    return CreateLocalTableManager(*this, Table);
  }
  void Open(TZDBLockType) override { ++UseCount; }
  void Close(bool) override { --UseCount; }

  TZDBVirtualTableManager* OpenTableManager(const String& SchemaName, const String& TableName, bool Exclusive) override;
  TZDBBaseTable* BeginCreateTemporaryTable(const String& TableName, bool SessionScope) override;
  void EndCreateTemporaryTable(TZDBBaseTable* NewTable) override;
  void CancelCreateTemporaryTable(TZDBBaseTable* NewTable) override;
  void RemoveTemporaryTable(TZDBBaseTable*& ExistingTable) override;

  int32_t TemporaryTableCount() const;
  // Those that a query holds: every temporary table but the spare results.
  int32_t TemporaryTablesInUse() const;

  // Views and derived tables open through view managers, as in the local database manager; they go
  // before the table managers they read.
  TZDBViewManagers* GetViewManagers() const { return FViewManagers.get(); }
  void FreeViewManagers() { FViewManagers.reset(); }
  // A derived table's view goes when its statement lets it go (kept while a cursor still reads it).
  void RemoveTemporaryView(TZDBView*& ExistingView);

 private:
  TZDBCatalog& FRealCatalog;
  std::unique_ptr<TZDBViewManagers> FViewManagers;
};

// A row of a result as text: values joined by "|", NULL as "NULL".
using TRows = std::vector<std::string>;

class TQueryWorld {
 public:
  explicit TQueryWorld(TZDBEngineManager& Engine);
  ~TQueryWorld();

  TStorageTestSession& Session() const { return *FSession; }
  TZDBLocalExprEvaluator& Evaluator() const { return *FEvaluator; }
  TQueryDatabase& Db() const { return *FDb; }
  TZDBCatalog& Catalog() const { return *FCatalog; }
  TZDBEvaluatorContext& Context() { return FContext; }
  TZDBBaseTable& Table(StringView Name) const;

  // Inserts one row through a cursor of the table: values in column order after the system column,
  // "NULL" for NULL.
  void Insert(StringView TableName, const std::vector<std::string>& Values);
  // Inserts the rows through one cursor.
  void InsertMany(StringView TableName, const std::vector<std::vector<std::string>>& Rows);
  // Deletes the rows of the table whose first column has this value.
  void Delete(StringView TableName, int32_t ID);

  // Parses and validates a SELECT against the catalog; the tree lives until the next Compile.
  TZDBExprToken& Compile(const std::string& Sql);
  // Parses and validates a statement (INSERT, UPDATE, DELETE...) against the catalog; the tree lives
  // until the next CompileStatement.
  TZDBExprToken& CompileStatement(const std::string& Sql);

  // Kinds of the columns AddTable makes: INTEGER, VARCHAR(20).
  static constexpr int32_t KindInteger = 0;
  static constexpr int32_t KindText = 1;
  // A base table of the Default schema: the system columns, then these columns. The files are made
  // by CreateTableFiles once its columns and indexes are settled.
  TZDBBaseTable& AddTable(StringView Name, int32_t LockSlot, const std::vector<std::pair<String, int32_t>>& Columns);
  void AddIndex(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column);
  static void CreateTableFiles(TZDBBaseTable& Table);

  // The cursors registered with the database now.
  int32_t OpenCursors() const;
  // Every row of a cursor from the first on, the visible cursor columns in order.
  static TRows Rows(TZDBCursor& Cursor);

 private:
  std::unique_ptr<TStorageTestSession> FSession;
  std::unique_ptr<TZDBLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TZDBDatabaseContainer> FDatabase;
  TZDBCatalog* FCatalog = nullptr;
  std::unique_ptr<TQueryDatabase> FDb;
  TZDBEvaluatorContext FContext;
  std::unique_ptr<TZDBCatalogQuery> FQuery;
  std::unique_ptr<TZDBCatalogStatement> FStatement;
};

}  // namespace zdb::querytest
