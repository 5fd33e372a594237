// INSERT, UPDATE and DELETE from SQL text through their execution managers over real tables of the
// query tests' world, each beside SQLite doing the same work on its own file in the same run (journal
// off, synchronous off, exclusive locking, the same indexes, the same 2 MB caches):
//  - a prepared UPDATE with an indexed WHERE that changes 1% of a ZDB_DML_BENCH_ROWS-row table
//    (10,000 by default) per execution, the range moving on each time;
//  - a prepared DELETE with an indexed WHERE of 1% of another table of as many rows per execution
//    (50 executions, so that half the table goes);
//  - a prepared INSERT ... VALUES with three parameters, executed ZDB_DML_BENCH_INSERTS times (100,000
//    by default) into an empty table with a unique and a plain index: in one transaction of the
//    table (the test world has no database transaction: the table manager's own transaction is
//    started and committed around the executions, as the database's does for each of its tables),
//    and in autocommit, each row written out as it is inserted.
// ZDB_DML_BENCH_UPDATES (0 by default: as many as the timing wants) fixes the count of UPDATE
// executions, so that instruction counts of runs compare (the work of one depends on its range).
// The tables are filled row by row, so their rows files' batch size (the most buffers one flush ever
// wrote) is small, as on such a table in use: UPDATE and DELETE flush their batch every 64 rows, the
// least they ever flush. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "bench/exec_bench_world.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/foundation/zdbstartup.h"
// The query tests' world, compiled into this program.
#include "tests/engine/exec/query_world.cpp"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::querytest::TQueryWorld;
using zdbbench::EnvCount;

int32_t Rows() {
  static const int32_t rows = EnvCount("ZDB_DML_BENCH_ROWS", 10000);
  return rows;
}
int32_t Inserts() {
  static const int32_t inserts = EnvCount("ZDB_DML_BENCH_INSERTS", 100000);
  return inserts;
}
// Rows one UPDATE or DELETE changes.
int32_t Slice() { return std::max(1, Rows() / 100); }
constexpr int32_t DeleteExecutions = 50;
constexpr int32_t CacheBytes = 2 << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/dml_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

struct TBench : zdbbench::TQueryBenchWorld {
  TBench() : TQueryBenchWorld(Folder()) {
    for (const auto& [name, slot] : {std::pair<const char16_t*, int32_t>{u"Items", 3}, {u"Lines", 4}}) {
      TZDBBaseTable& table = world->AddTable(name, slot,
                                             {{u"ID", TQueryWorld::KindInteger},
                                              {u"CustomerID", TQueryWorld::KindInteger},
                                              {u"Amount", TQueryWorld::KindInteger}});
      world->AddIndex(table, u"ByID", itUnique, u"ID");
      world->AddIndex(table, u"ByCustomer", itPlain, u"CustomerID");
      TQueryWorld::CreateTableFiles(table);
    }
    // SQLite's default page cache is 2 MB: each of our tables gets as much for its rows and for its
    // indexes.
    for (const char16_t* name : {u"Customers", u"Orders", u"Items", u"Lines"}) {
      world->Table(name).SetMaxRowBufferSize(CacheBytes);
      world->Table(name).SetMaxIndexBufferSize(CacheBytes);
    }
    std::vector<std::vector<std::string>> customers, orders;
    for (int32_t i = 0; i < Rows(); ++i) {
      customers.push_back({std::to_string(i), "name" + std::to_string(i % 997), "C" + std::to_string(i % 50)});
      orders.push_back({std::to_string(i), std::to_string(i % 1000), std::to_string(i % 100)});
    }
    world->InsertMany(u"Customers", customers);
    world->InsertMany(u"Orders", orders);
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// The statement's parameter I (0-based).
TZDBValue& Param(TZDBModifyManager& Manager, int32_t I) {
  return *Manager.GetStatement().GetArgument(0)->GetArgument(I)->Value;
}

template <class TManager>
std::unique_ptr<TManager> Prepare(const std::string& Sql) {
  TQueryWorld& world = *Bench().world;
  TZDBExprToken& tokens = world.CompileStatement(Sql);
  TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
  auto manager = std::make_unique<TManager>(world.Evaluator(), tokens);
  manager->InitializeStatement();
  return manager;
}

void BM_UpdateIndexedWhere(benchmark::State& state) {
  auto manager = Prepare<TZDBUpdateManager>("UPDATE Customers SET City = ? WHERE ID >= ? AND ID < ?");
  TQueryWorld& world = *Bench().world;
  TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
  int64_t changed = 0;
  int32_t step = 0;
  for (auto _ : state) {
    const int32_t from = (step++ % 100) * Slice();
    Param(*manager, 0).SetAsString(u"U" + IntToText(step));
    Param(*manager, 1).SetAsInteger(from);
    Param(*manager, 2).SetAsInteger(from + Slice());
    manager->Execute();
    changed += manager->GetAffectedRowCount();
  }
  if (changed != static_cast<int64_t>(state.iterations()) * Slice()) state.SkipWithError("wrong count of updated rows");
  state.SetItemsProcessed(state.iterations());
}

void BM_DeleteIndexedWhere(benchmark::State& state) {
  auto manager = Prepare<TZDBDeleteManager>("DELETE FROM Orders WHERE ID >= ? AND ID < ?");
  TQueryWorld& world = *Bench().world;
  TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
  int64_t deleted = 0;
  int32_t step = 0;
  for (auto _ : state) {
    const int32_t from = step++ * Slice();
    Param(*manager, 0).SetAsInteger(from);
    Param(*manager, 1).SetAsInteger(from + Slice());
    manager->Execute();
    deleted += manager->GetAffectedRowCount();
  }
  if (deleted != static_cast<int64_t>(state.iterations()) * Slice()) state.SkipWithError("wrong count of deleted rows");
  state.SetItemsProcessed(state.iterations());
}

void OurInserts(benchmark::State& state, StringView Table, bool Transaction) {
  auto manager = Prepare<TZDBInsertManager>("INSERT INTO " + ToUtf8(String(Table)) + " VALUES (?, ?, ?)");
  TQueryWorld& world = *Bench().world;
  TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
  auto& table = dynamic_cast<TZDBTableManager&>(manager->GetTarget()->GetCursor()->GetTableManager());
  auto& base = dynamic_cast<TZDBBaseTable&>(table.GetVirtualTable());
  int64_t inserted = 0;
  int32_t next = 0;
  for (auto _ : state) {
    if (Transaction) {
      table.LockObject(ltTransaction);
      base.StartTransaction();
      table.StartTransaction(true);
    }
    for (int32_t i = 0; i < Inserts(); ++i, ++next) {
      Param(*manager, 0).SetAsInteger(next);
      Param(*manager, 1).SetAsInteger(next % 1000);
      Param(*manager, 2).SetAsInteger(next % 100);
      manager->Execute();
      inserted += manager->GetAffectedRowCount();
    }
    if (Transaction) {
      table.Commit(false);
      base.EndTransaction();
      table.UnlockObject(ltTransaction);
    }
  }
  if (inserted != static_cast<int64_t>(state.iterations()) * Inserts()) state.SkipWithError("wrong count of inserted rows");
  state.SetItemsProcessed(state.iterations() * Inserts());
}

void BM_InsertValuesTransaction(benchmark::State& state) { OurInserts(state, u"Items", true); }
void BM_InsertValuesAutocommit(benchmark::State& state) { OurInserts(state, u"Lines", false); }

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/dml.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    std::filesystem::remove(Folder() + "/dml.db");
    sqlite3* made = OpenSqlite();
    sqlite3_exec(made,
                 "CREATE TABLE customers (id INTEGER, name TEXT, city TEXT); CREATE UNIQUE INDEX c_id ON customers(id);"
                 "CREATE TABLE orders (id INTEGER, customerid INTEGER, amount INTEGER);"
                 "CREATE UNIQUE INDEX o_id ON orders(id); CREATE INDEX o_customer ON orders(customerid);"
                 "CREATE TABLE items (id INTEGER, customerid INTEGER, amount INTEGER);"
                 "CREATE UNIQUE INDEX i_id ON items(id); CREATE INDEX i_customer ON items(customerid);"
                 "CREATE TABLE lines (id INTEGER, customerid INTEGER, amount INTEGER);"
                 "CREATE UNIQUE INDEX l_id ON lines(id); CREATE INDEX l_customer ON lines(customerid);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(made, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* customer = nullptr;
    sqlite3_stmt* order = nullptr;
    sqlite3_prepare_v2(made, "INSERT INTO customers VALUES (?, ?, ?)", -1, &customer, nullptr);
    sqlite3_prepare_v2(made, "INSERT INTO orders VALUES (?, ?, ?)", -1, &order, nullptr);
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string name = "name" + std::to_string(i % 997);
      const std::string city = "C" + std::to_string(i % 50);
      sqlite3_bind_int(customer, 1, i);
      sqlite3_bind_text(customer, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(customer, 3, city.c_str(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
      sqlite3_step(customer);
      sqlite3_reset(customer);
      sqlite3_bind_int(order, 1, i);
      sqlite3_bind_int(order, 2, i % 1000);
      sqlite3_bind_int(order, 3, i % 100);
      sqlite3_step(order);
      sqlite3_reset(order);
    }
    sqlite3_finalize(customer);
    sqlite3_finalize(order);
    sqlite3_exec(made, "COMMIT", nullptr, nullptr, nullptr);
    return made;
  }();
  return db;
}

void BM_PeerSqliteUpdateIndexedWhere(benchmark::State& state) {
  sqlite3* db = Sqlite();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "UPDATE customers SET city = ? WHERE id >= ? AND id < ?", -1, &stmt, nullptr);
  int64_t changed = 0;
  int32_t step = 0;
  for (auto _ : state) {
    const int32_t from = (step++ % 100) * Slice();
    const std::string city = "U" + std::to_string(step);
    sqlite3_bind_text(stmt, 1, city.c_str(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, from);
    sqlite3_bind_int(stmt, 3, from + Slice());
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    changed += sqlite3_changes(db);
  }
  if (changed != static_cast<int64_t>(state.iterations()) * Slice()) state.SkipWithError("wrong count of updated rows");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
}

void BM_PeerSqliteDeleteIndexedWhere(benchmark::State& state) {
  sqlite3* db = Sqlite();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM orders WHERE id >= ? AND id < ?", -1, &stmt, nullptr);
  int64_t deleted = 0;
  int32_t step = 0;
  for (auto _ : state) {
    const int32_t from = step++ * Slice();
    sqlite3_bind_int(stmt, 1, from);
    sqlite3_bind_int(stmt, 2, from + Slice());
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    deleted += sqlite3_changes(db);
  }
  if (deleted != static_cast<int64_t>(state.iterations()) * Slice()) state.SkipWithError("wrong count of deleted rows");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
}

void PeerInserts(benchmark::State& state, const char* Table, bool Transaction) {
  sqlite3* db = Sqlite();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + Table + " VALUES (?, ?, ?)").c_str(), -1, &stmt, nullptr);
  int64_t inserted = 0;
  int32_t next = 0;
  for (auto _ : state) {
    if (Transaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < Inserts(); ++i, ++next) {
      sqlite3_bind_int(stmt, 1, next);
      sqlite3_bind_int(stmt, 2, next % 1000);
      sqlite3_bind_int(stmt, 3, next % 100);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
      inserted += sqlite3_changes(db);
    }
    if (Transaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (inserted != static_cast<int64_t>(state.iterations()) * Inserts()) state.SkipWithError("wrong count of inserted rows");
  state.SetItemsProcessed(state.iterations() * Inserts());
  sqlite3_finalize(stmt);
}

void BM_PeerSqliteInsertValuesTransaction(benchmark::State& state) { PeerInserts(state, "items", true); }
void BM_PeerSqliteInsertValuesAutocommit(benchmark::State& state) { PeerInserts(state, "lines", false); }
#endif

}  // namespace

[[maybe_unused]] benchmark::internal::Benchmark* const UpdateBench = [] {
  auto* bench = benchmark::RegisterBenchmark("BM_UpdateIndexedWhere", BM_UpdateIndexedWhere)->Unit(benchmark::kMicrosecond);
  if (const int32_t runs = EnvCount("ZDB_DML_BENCH_UPDATES", 0); runs > 0) bench->Iterations(runs);
  return bench;
}();
BENCHMARK(BM_DeleteIndexedWhere)->Unit(benchmark::kMicrosecond)->Iterations(DeleteExecutions);
BENCHMARK(BM_InsertValuesTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertValuesAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteUpdateIndexedWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteDeleteIndexedWhere)->Unit(benchmark::kMicrosecond)->Iterations(DeleteExecutions);
BENCHMARK(BM_PeerSqliteInsertValuesTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeerSqliteInsertValuesAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"UPDATE, indexed WHERE, 1% of the rows", "BM_UpdateIndexedWhere", "BM_PeerSqliteUpdateIndexedWhere"},
       {"DELETE, indexed WHERE, 1% of the rows", "BM_DeleteIndexedWhere/iterations:50",
        "BM_PeerSqliteDeleteIndexedWhere/iterations:50"},
       {"prepared INSERT VALUES, one transaction", "BM_InsertValuesTransaction/iterations:1",
        "BM_PeerSqliteInsertValuesTransaction/iterations:1"},
       {"prepared INSERT VALUES, autocommit", "BM_InsertValuesAutocommit/iterations:1",
        "BM_PeerSqliteInsertValuesAutocommit/iterations:1"}});
  std::filesystem::remove_all(Folder());
  return result;
}
