// Reading rows through the data-access components: a local session component, a table of
// ZDB_DATASET_BENCH_ROWS rows (10,000 by default; an integer key, a name of up to 20 characters and a
// decimal amount), and each iteration walks all of it from First to the end with Next, reading the three
// fields of every record through their TField objects (found once, as a form's controls hold them).
// Two ways in: the table component on the table, and the query component on "SELECT * FROM" it. Beside
// them, SQLite in the same run steps through the same rows of its own file (journal off, synchronous off,
// exclusive locking) with one prepared SELECT, reading the three columns of each row, then resets.
// Measured per row; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "bench/exec_bench_world.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/components/zdbcomponent_table.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"

#include "bench/bench_sqlite.h"

namespace {

using namespace zdb;
using zdbbench::EnvCount;

int32_t Rows() {
  static const int32_t rows = EnvCount("ZDB_DATASET_BENCH_ROWS", 10000);
  return rows;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/dataset_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

std::string NameAt(int32_t I) { return "name" + std::to_string(I); }
// Hundredths: the amount of row I is I * 1.25.
int64_t CentsAt(int32_t I) { return static_cast<int64_t>(I) * 125; }

// The session, the Shop database with its Customers table filled, and the two datasets over it.
struct TBench {
  TBench() {
    GetGlobalEngine()->GetInstance().SetConfigPath(FromUtf8(Folder()));
    session = std::make_unique<TZDBSession>(nullptr);
    session->SetSessionName(u"Bench");
    session->SetLoginUser(u"Administrator");
    session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    const std::string path = Folder() + "/Shop";
    std::filesystem::create_directories(path);
    session->Execute(u"CREATE DATABASE Shop PATH '" + FromUtf8(path) + u"'");
    TZDBDatabase& shop = session->OpenDatabase(u"Shop");
    shop.Execute(u"CREATE TABLE Customers (ID INTEGER NOT NULL, Name VARCHAR(20), Amount DECIMAL(12,2), "
                 u"CONSTRAINT Key PRIMARY KEY (ID))");
    TParams params;
    params.CreateParam(ftInteger, u"ID", ptInput);
    params.CreateParam(ftWideString, u"Name", ptInput);
    params.CreateParam(ftBCD, u"Amount", ptInput);
    for (int32_t i = 0; i < Rows(); ++i) {
      params.GetItem(0).SetValue(TZDBVariant::FromInteger(i));
      params.GetItem(1).SetValue(TZDBVariant::FromUnicodeString(FromUtf8(NameAt(i))));
      params.GetItem(2).SetValue(TZDBVariant::FromCurrency(Currency::FromRaw(CentsAt(i) * 100)));
      shop.Execute(u"INSERT INTO Customers VALUES (?, ?, ?)", &params);
    }
    session->CloseDatabase(shop);

    table = std::make_unique<TZDBTable>(nullptr);
    table->SetSessionName(u"Bench");
    table->SetDatabaseName(u"Shop");
    table->SetTableName(u"Customers");
    table->Open();
    query = std::make_unique<TZDBQuery>(nullptr);
    query->SetSessionName(u"Bench");
    query->SetDatabaseName(u"Shop");
    query->GetSQL().SetText(u"SELECT * FROM Customers");
    query->Open();
  }
  ~TBench() {
    query.reset();
    table.reset();
    session.reset();
  }
  std::unique_ptr<TZDBSession> session;
  std::unique_ptr<TZDBTable> table;
  std::unique_ptr<TZDBQuery> query;
};

std::unique_ptr<TBench>& BenchHolder() {
  static std::unique_ptr<TBench> bench;
  return bench;
}

TBench& Bench() {
  if (!BenchHolder()) BenchHolder() = std::make_unique<TBench>();
  return *BenchHolder();
}

// Every record from First on, reading its three fields.
void ScanDataSet(benchmark::State& state, TDataSet& DataSet) {
  TField& id = DataSet.FieldByName(u"ID");
  TField& name = DataSet.FieldByName(u"Name");
  TField& amount = DataSet.FieldByName(u"Amount");
  int64_t rows = 0;
  for (auto _ : state) {
    int64_t seen = 0;
    for (DataSet.First(); !DataSet.GetEof(); DataSet.Next()) {
      benchmark::DoNotOptimize(id.GetAsInteger());
      benchmark::DoNotOptimize(name.GetAsString());
      benchmark::DoNotOptimize(amount.GetAsCurrency());
      ++seen;
    }
    if (seen != Rows()) state.SkipWithError("a row was missing");
    rows += seen;
  }
  state.SetItemsProcessed(rows);
}

void BM_TableComponentScan(benchmark::State& state) { ScanDataSet(state, *Bench().table); }
void BM_QueryComponentScan(benchmark::State& state) { ScanDataSet(state, *Bench().query); }

#ifdef ZDB_HAVE_SQLITE
// Opened and filled by the peer case; closed at the end.
sqlite3* gSqlite = nullptr;

sqlite3* SqliteDatabase() {
  if (gSqlite == nullptr) {
    gSqlite = zdbbench::NewPeerSqlite(
        Folder() + "/dataset.db", "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, amount INTEGER);",
        "INSERT INTO customers VALUES (?, ?, ?)", Rows(), [](sqlite3_stmt* Insert, int32_t I) {
          const std::string name = NameAt(I);
          sqlite3_bind_int(Insert, 1, I);
          sqlite3_bind_text(Insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(Insert, 3, CentsAt(I));
        });
  }
  return gSqlite;
}

void BM_PeerSqliteScan(benchmark::State& state) {
  sqlite3* db = SqliteDatabase();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM customers", -1, &select, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    int64_t seen = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_int64(select, 2));
      ++seen;
    }
    sqlite3_reset(select);
    if (seen != Rows()) state.SkipWithError("a row was missing");
    rows += seen;
  }
  state.SetItemsProcessed(rows);
  sqlite3_finalize(select);
}
#endif

BENCHMARK(BM_TableComponentScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryComponentScan)->Unit(benchmark::kMillisecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteScan)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  zdb::StartupComponents();
  const int result =
      zdbbench::RunWithRatios(argc, argv,
                              {{"rows read through the table component", "BM_TableComponentScan", "BM_PeerSqliteScan"},
                               {"rows read through the query component", "BM_QueryComponentScan", "BM_PeerSqliteScan"}});
  BenchHolder().reset();
  zdb::ShutdownComponents();
  zdb::ShutdownFoundation();
#ifdef ZDB_HAVE_SQLITE
  if (gSqlite != nullptr) sqlite3_close(gSqlite);
#endif
  std::filesystem::remove_all(Folder());
  return result;
}
