// A prepared point SELECT through the whole local engine: a real local session and database manager,
// the statement prepared once by PrepareStatement, then executed ZDB_STATEMENT_BENCH_RUNS times
// (100,000 by default) with a new value of its parameter each time; every execution hands back its
// cursor, whose one row is read and which is then freed, as a client does. The table holds
// ZDB_STATEMENT_BENCH_ROWS rows (10,000 by default) with a primary-key index on ID. Beside it, SQLite
// does the same over its own file in the same run (INTEGER PRIMARY KEY, journal off, synchronous off,
// exclusive locking): bind, step, read the column, reset. Both are measured per execution; the ratio
// is printed at the end. Two more cases run the same point SELECT through a view of the table (beside
// a SQLite view) and with a stored function in its select item (beside SQLite computing the same
// expression itself, having no stored functions), a tenth as many times each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "bench/exec_bench_world.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"

#include "bench/bench_sqlite.h"

namespace {

using namespace zdb;
using zdbbench::EnvCount;

int32_t Rows() {
  static const int32_t rows = EnvCount("ZDB_STATEMENT_BENCH_ROWS", 10000);
  return rows;
}

int32_t Runs() {
  static const int32_t runs = EnvCount("ZDB_STATEMENT_BENCH_RUNS", 100000);
  return runs;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/statement_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

std::string NameAt(int32_t I) { return "name" + std::to_string(I); }

// The next key asked for: a walk over the table with a stride, so that consecutive executions do not
// find their row on the same page.
int32_t KeyAt(int64_t Step) { return static_cast<int32_t>((Step * 7919) % Rows()); }

struct TBench {
  TBench() {
    std::filesystem::create_directories(Folder() + "/tmp");
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    engine->GetSettings().SetTempTablesPath(FromUtf8(Folder() + "/tmp"));
    session = std::make_unique<TZDBLocalSessionManager>(*engine, false, false);
    session->Open(u"P", u"Bench", u"Statement benchmark");
    session->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBConfig& config = session->GetConfig();
    session->GetConfigManager().BeginUpdate();
    auto entry = std::make_unique<TZDBDatabaseContainer>(&config);
    entry->SetName(u"Sales");
    entry->SetPath(u"Sales");
    entry->GrantDefaultPrivileges();
    TZDBDatabaseContainer* added = config.GetDatabases().AddOwned(std::move(entry));
    config.SetModified(true);
    session->GetConfigManager().EndUpdate();
    database = std::make_unique<TZDBLocalDatabaseManager>(*added, false, *session, engine->GetOSFileManager());
    database->Open(ltShared);
    CreateTable();
    Fill();
    Run(u"CREATE VIEW CustomersView AS SELECT ID, Name FROM Customers");
    Run(u"CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  }
  void Run(const char16_t* SQL) {
    std::unique_ptr<TZDBStatementManager> statement(database->PrepareStatement(SQL));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  ~TBench() {
    database.reset();
    session.reset();
    engine.reset();
  }
  void CreateTable() {
    TZDBBaseTable* table = database->BeginCreateTable(u"Customers");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
      // SQLite's default page cache is 2 MB: the table gets as much for its rows and for its index.
      table->SetMaxRowBufferSize(2 << 20);
      table->SetMaxIndexBufferSize(2 << 20);
      auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
      index->SetName(u"PK");
      index->SetIndexType(itPrimaryKey);
      TZDBIndex* key = table->GetIndexes().AddOwned(std::move(index));
      key->AddColumn(table->GetColumns().FindColumn(u"ID", true));
      table->DynamicCreate();
      database->EndCreateTable(table);
    } catch (...) {
      database->CancelCreateTable(table);
      throw;
    }
  }
  void Fill() {
    std::unique_ptr<TZDBCursor> cursor(database->OpenTable(u"", u"Customers", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t i = 0; i < Rows(); ++i) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(i);
      row->GetValues().GetItem(2)->SetAsString(FromUtf8(NameAt(i)));
      cursor->Insert(*row);
    }
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TZDBLocalSessionManager> session;
  std::unique_ptr<TZDBLocalDatabaseManager> database;
};

std::unique_ptr<TBench>& BenchHolder() {
  static std::unique_ptr<TBench> bench;
  return bench;
}

TBench& Bench() {
  if (!BenchHolder()) BenchHolder() = std::make_unique<TBench>();
  return *BenchHolder();
}

constexpr const char16_t* TableSelect = u"SELECT Name FROM Customers WHERE ID = ?";
constexpr const char16_t* ViewSelect = u"SELECT Name FROM CustomersView WHERE ID = ?";
constexpr const char16_t* FunctionSelect = u"SELECT Twice(ID) FROM Customers WHERE ID = ?";

int32_t ExtraRuns() { return std::max(Runs() / 10, 1); }

// Prepares SQL once and executes it for a new key each iteration, reading the last item of its row.
// Doubled: that item is twice the key, read from a row that computes the items a cursor computes
// (as a client's rows do), and checked.
void PreparedPointSelect(benchmark::State& state, const char16_t* SQL, bool Doubled = false) {
  TBench& bench = Bench();
  TZDBStatementManager* statement = bench.database->PrepareStatement(SQL);
  TZDBParamValue& param = *statement->GetParamValues().GetParam(0);
  int64_t step = 0;
  int64_t found = 0;
  int64_t wrong = 0;
  for (auto _ : state) {
    const int32_t key = KeyAt(step++);
    param.SetAsInteger(key);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(Doubled);
    if (!cursor->GetEoF()) {
      cursor->GetCurrentRow(*row, false);
      TZDBValue& item = *row->GetValues().GetItem(row->GetValues().GetCount() - 1);
      if (Doubled) {
        if (item.GetNull() || item.GetAsInteger() != key * 2) ++wrong;
      } else {
        benchmark::DoNotOptimize(item.GetAsString());
      }
      ++found;
    }
  }
  if (found != step) state.SkipWithError("a key was not found");
  if (wrong != 0) state.SkipWithError("a computed item was wrong");
  state.SetItemsProcessed(state.iterations());
  delete statement;
}

void BM_PreparedPointSelect(benchmark::State& state) { PreparedPointSelect(state, TableSelect); }
void BM_PreparedPointSelectThroughView(benchmark::State& state) { PreparedPointSelect(state, ViewSelect); }
void BM_PreparedPointSelectWithFunction(benchmark::State& state) { PreparedPointSelect(state, FunctionSelect, true); }

#ifdef ZDB_HAVE_SQLITE
// Opened and filled by the first peer case that runs; closed at the end.
sqlite3* gSqlite = nullptr;

sqlite3* SqliteDatabase() {
  if (gSqlite == nullptr) {
    gSqlite = zdbbench::NewPeerSqlite(
        Folder() + "/statement.db",
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE VIEW customers_view AS SELECT id, name FROM customers;",
        "INSERT INTO customers VALUES (?, ?)", Rows(), [](sqlite3_stmt* Insert, int32_t I) {
          const std::string name = NameAt(I);
          sqlite3_bind_int(Insert, 1, I);
          sqlite3_bind_text(Insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        });
  }
  return gSqlite;
}

// Doubled: as for ours, the item is twice the key, read as a number and checked.
void SqlitePointSelect(benchmark::State& state, const char* SQL, bool Doubled = false) {
  sqlite3* db = SqliteDatabase();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, SQL, -1, &select, nullptr);
  int64_t step = 0;
  int64_t found = 0;
  int64_t wrong = 0;
  for (auto _ : state) {
    const int32_t key = KeyAt(step++);
    sqlite3_bind_int(select, 1, key);
    if (sqlite3_step(select) == SQLITE_ROW) {
      if (Doubled) {
        if (sqlite3_column_type(select, 0) == SQLITE_NULL || sqlite3_column_int(select, 0) != key * 2) ++wrong;
      } else {
        benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
      }
      ++found;
    }
    sqlite3_reset(select);
  }
  if (found != step) state.SkipWithError("a key was not found");
  if (wrong != 0) state.SkipWithError("a computed item was wrong");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(select);
}

void BM_PeerSqlitePreparedPointSelect(benchmark::State& state) {
  SqlitePointSelect(state, "SELECT name FROM customers WHERE id = ?");
}
void BM_PeerSqlitePreparedPointSelectThroughView(benchmark::State& state) {
  SqlitePointSelect(state, "SELECT name FROM customers_view WHERE id = ?");
}
void BM_PeerSqlitePreparedPointSelectWithFunction(benchmark::State& state) {
  SqlitePointSelect(state, "SELECT id * 2 FROM customers WHERE id = ?", true);
}
#endif

BENCHMARK(BM_PreparedPointSelect)->Iterations(Runs())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparedPointSelectThroughView)->Iterations(ExtraRuns())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparedPointSelectWithFunction)->Iterations(ExtraRuns())->Unit(benchmark::kMicrosecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqlitePreparedPointSelect)->Iterations(Runs())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqlitePreparedPointSelectThroughView)->Iterations(ExtraRuns())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqlitePreparedPointSelectWithFunction)->Iterations(ExtraRuns())->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"prepared point SELECT by primary key", "BM_PreparedPointSelect/iterations:" + std::to_string(Runs()),
        "BM_PeerSqlitePreparedPointSelect/iterations:" + std::to_string(Runs())},
       {"the same through a view", "BM_PreparedPointSelectThroughView/iterations:" + std::to_string(ExtraRuns()),
        "BM_PeerSqlitePreparedPointSelectThroughView/iterations:" + std::to_string(ExtraRuns())},
       {"the same with a stored function in its item",
        "BM_PreparedPointSelectWithFunction/iterations:" + std::to_string(ExtraRuns()),
        "BM_PeerSqlitePreparedPointSelectWithFunction/iterations:" + std::to_string(ExtraRuns())}});
  BenchHolder().reset();
#ifdef ZDB_HAVE_SQLITE
  if (gSqlite != nullptr) sqlite3_close(gSqlite);
#endif
  std::filesystem::remove_all(Folder());
  return result;
}
