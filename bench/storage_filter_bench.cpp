// Expression filters of a local cursor over a real catalog table (RowID, ID Integer, Name VarChar(20),
// an index on ID, one on Name, one on (Name, ID) and the hidden primary key), of ZDB_FILTER_BENCH_ROWS rows (100,000 by
// default), each beside SQLite doing the same work on its own file in the same run. One iteration
// makes the filter, activates it and walks the rows it leaves (SQLite: a prepared SELECT stepped to
// the end):
//  - "ID = c" through the index, and "ID + 0 = c", which reads every row;
//  - "ID IN (a, b, c)";
//  - "ID = c AND Name = d";
//  - "Name LIKE 'p%'", a prefix sought in the Name index (with cost optimisation; about 1% of the
//    rows; SQLite with case-sensitive LIKE, so that its index serves the prefix too);
//  - "(Name, ID) >= (d, c)", a row value sought in the (Name, ID) index (about 0.1% to 0.7% of the
//    rows: d is one of the last names in Name order), as a query filter, the way a WHERE clause
//    places it (expression filters take no row values);
//  - Next over a filter that leaves 1% of the rows (the filter made once).
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "tests/engine/exec/row_value_condition.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::RowValueConditionTree;
using zdb::tablemanagertest::TTableShape;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kCacheBytes = 64 << 20;

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = getenv("ZDB_FILTER_BENCH_ROWS");
    const int32_t n = text != nullptr ? atoi(text) : 0;
    return n > 0 ? n : 100000;
  }();
  return rows;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/filter_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// IDs in a scrambled order, so that the index order is not the physical one.
int32_t IDAt(int32_t I) { return static_cast<int32_t>((static_cast<int64_t>(I) * 7919) % Rows()); }
std::string NameAt(int32_t I) { return "name" + std::to_string(I % 997); }

struct TBench {
  TBench() {
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    TTableShape shape;
    shape.NameIDIndex = true;
    world = std::make_unique<TTableWorld>(*engine, "Bench", nullptr, shape);
    evaluator = std::make_unique<TZDBLocalExprEvaluator>(world->Session(), CharacterSetUnicode, true);
    world->Session().UseEvaluator(evaluator.get());
    world->Session().SetCurrentUser(world->Session().GetConfig().GetSystemUser());
    world->Table().SetMaxRowBufferSize(kCacheBytes);
    world->Table().SetMaxIndexBufferSize(kCacheBytes);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    for (int32_t i = 0; i < Rows(); ++i) world->Insert(IDAt(i), FromUtf8(NameAt(i)));
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TTableWorld> world;
  std::unique_ptr<TZDBLocalExprEvaluator> evaluator;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

std::unique_ptr<TZDBCursor> OpenCursor() {
  TZDBTableManager& m = Bench().world->Manager();
  m.Open(false);
  return m.CreateCursor(u"Bench", true, false, true);
}

int64_t Walk(TZDBCursor& Cursor, TZDBCursorRow& Row) {
  int64_t sum = 0;
  for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
    Cursor.ReadRow(Row);
    sum += Row.GetValues().GetItem(1)->GetAsInteger();
  }
  return sum;
}

// Expression(i) gives the filter text of iteration i.
template <class F>
void Filter(benchmark::State& state, F&& Expression, int32_t Costs = 0) {
  std::unique_ptr<TZDBCursor> cursor = OpenCursor();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  int64_t sum = 0;
  int64_t rows = 0;
  int32_t i = 0;
  for (auto _ : state) {
    const int32_t handle = cursor->CreateFilter(FromUtf8(Expression(i++)), false, false, Costs);
    cursor->ActivateFilter(handle);
    rows += cursor->GetRowCount();
    sum += Walk(*cursor, *row);
    cursor->DropFilter(handle);
  }
  benchmark::DoNotOptimize(sum);
  if (rows == 0) state.SkipWithError("the filters left no row");
  state.SetItemsProcessed(state.iterations());
}

int32_t ValueAt(int32_t I) { return static_cast<int32_t>((static_cast<int64_t>(I) * 104729) % Rows()); }

void BM_FilterIndexedEq(benchmark::State& state) {
  Filter(state, [](int32_t I) { return "ID = " + std::to_string(ValueAt(I)); });
}
void BM_FilterScanEq(benchmark::State& state) {
  Filter(state, [](int32_t I) { return "ID + 0 = " + std::to_string(ValueAt(I)); });
}
void BM_FilterIn(benchmark::State& state) {
  Filter(state, [](int32_t I) {
    return "ID IN (" + std::to_string(ValueAt(I)) + ", " + std::to_string(ValueAt(I + 1)) + ", " +
           std::to_string(ValueAt(I + 2)) + ")";
  });
}
// The row that holds ID v is the one inserted at i with IDAt(i) = v; its name is NameAt(i).
void BM_FilterMixed(benchmark::State& state) {
  Filter(state, [](int32_t I) {
    const int32_t at = ValueAt(I);
    return "ID = " + std::to_string(IDAt(at)) + " AND Name = '" + NameAt(at) + "'";
  });
}

// "name1%" .. "name99%": "nameP" and "namePx" for ten digits x, 11 of the 997 names.
std::string LikePrefix(int32_t I) { return "name" + std::to_string(10 + ValueAt(I) % 90); }
void BM_FilterLikePrefix(benchmark::State& state) {
  Filter(state, [](int32_t I) { return "Name LIKE '" + LikePrefix(I) + "%'"; }, 1);
}

// "name99" and "name990" .. "name996" are the last names in Name order, each on about 100 rows.
std::string RowValueName(int32_t I) { return "name99" + std::to_string(I % 7); }

// One iteration compiles the condition, places it as a query filter, activates it and walks the rows.
void BM_FilterRowValue(benchmark::State& state) {
  std::unique_ptr<TZDBCursor> cursor = OpenCursor();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  int64_t sum = 0;
  int64_t rows = 0;
  bool indexed = true;
  int32_t i = 0;
  for (auto _ : state) {
    const std::string condition =
        "(Name, ID) >= ('" + RowValueName(i) + "', " + std::to_string(ValueAt(i)) + ")";
    ++i;
    // The query hangs its conditions under a table node of its own.
    TZDBTokenPtr holder = RowValueConditionTree(local, FromUtf8(condition));
    TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, holder->GetArgument(0), false, true, 0, nullptr, true);
    indexed = indexed && filter.GetOptimizeType() == 2;
    local.ActivateQueryFilter(filter.GetHandle());
    rows += cursor->GetRowCount();
    sum += Walk(*cursor, *row);
    local.DropQueryFilter(filter.GetHandle());
    Bench().evaluator->ResetTokens(holder->GetArgument(0));
  }
  benchmark::DoNotOptimize(sum);
  if (rows == 0) state.SkipWithError("the filters left no row");
  if (!indexed) state.SkipWithError("the row value was not answered from the index");
  state.SetItemsProcessed(state.iterations());
}

void BM_FilterNextOnePercent(benchmark::State& state) {
  std::unique_ptr<TZDBCursor> cursor = OpenCursor();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->ActivateFilter(cursor->CreateFilter(FromUtf8("ID < " + std::to_string(Rows() / 100)), false, false, 0));
  int64_t sum = 0;
  for (auto _ : state) sum += Walk(*cursor, *row);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * cursor->GetRowCount());
}

// The same walk in the order of the index on ID: a result this sparse bounds the walk to its key span.
void BM_FilterNextOnePercentIndexed(benchmark::State& state) {
  TZDBTableManager& m = Bench().world->Manager();
  m.Open(false);
  std::unique_ptr<TZDBCursor> cursor = m.CreateCursor(u"Bench", true, true, true);
  cursor->SetActiveIndex(0);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->ActivateFilter(cursor->CreateFilter(FromUtf8("ID < " + std::to_string(Rows() / 100)), false, false, 0));
  int64_t sum = 0;
  for (auto _ : state) sum += Walk(*cursor, *row);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * cursor->GetRowCount());
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/filter.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  // Our character columns compare case-sensitively; so does LIKE here, which lets the index serve it.
  sqlite3_exec(db, "PRAGMA case_sensitive_like=ON;", nullptr, nullptr, nullptr);
  return db;
}

void FillSqlite() {
  static const bool filled = [] {
    std::filesystem::remove(Folder() + "/filter.db");
    sqlite3* db = OpenSqlite();
    sqlite3_exec(db,
                 "CREATE TABLE t (id INTEGER, name TEXT); CREATE UNIQUE INDEX t_id ON t(id); "
                 "CREATE INDEX t_name ON t(name); CREATE INDEX t_name_id ON t(name, id);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string name = NameAt(i);
      sqlite3_bind_int(stmt, 1, IDAt(i));
      sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
  }();
  benchmark::DoNotOptimize(filled);
}

// Bind(stmt, i) binds the parameters of iteration i.
template <class F>
void Sqlite(benchmark::State& state, const char* Sql, F&& Bind) {
  FillSqlite();
  sqlite3* db = OpenSqlite();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, Sql, -1, &stmt, nullptr);
  int64_t sum = 0;
  int64_t rows = 0;
  int32_t i = 0;
  for (auto _ : state) {
    Bind(stmt, i++);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(stmt, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      ++rows;
    }
    sqlite3_reset(stmt);
  }
  benchmark::DoNotOptimize(sum);
  if (rows == 0) state.SkipWithError("the selects found no row");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_PeerSqliteIndexedEq(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE id = ?", [](sqlite3_stmt* S, int32_t I) { sqlite3_bind_int(S, 1, ValueAt(I)); });
}
void BM_PeerSqliteScanEq(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE id + 0 = ?",
         [](sqlite3_stmt* S, int32_t I) { sqlite3_bind_int(S, 1, ValueAt(I)); });
}
void BM_PeerSqliteIn(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE id IN (?, ?, ?)", [](sqlite3_stmt* S, int32_t I) {
    for (int k = 0; k < 3; ++k) sqlite3_bind_int(S, k + 1, ValueAt(I + k));
  });
}
void BM_PeerSqliteMixed(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE id = ? AND name = ?", [](sqlite3_stmt* S, int32_t I) {
    const int32_t at = ValueAt(I);
    sqlite3_bind_int(S, 1, IDAt(at));
    const std::string name = NameAt(at);
    sqlite3_bind_text(S, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  });
}
void BM_PeerSqliteLikePrefix(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE name LIKE ?", [](sqlite3_stmt* S, int32_t I) {
    const std::string pattern = LikePrefix(I) + "%";
    sqlite3_bind_text(S, 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  });
}
void BM_PeerSqliteRowValue(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM t WHERE (name, id) >= (?, ?)", [](sqlite3_stmt* S, int32_t I) {
    const std::string name = RowValueName(I);
    sqlite3_bind_text(S, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(S, 2, ValueAt(I));
  });
}
void BM_PeerSqliteNextOnePercent(benchmark::State& state) {
  FillSqlite();
  sqlite3* db = OpenSqlite();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM t WHERE id < ?", -1, &stmt, nullptr);
  sqlite3_bind_int(stmt, 1, Rows() / 100);
  int64_t sum = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(stmt, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      ++rows;
    }
    sqlite3_reset(stmt);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
#endif

}  // namespace

BENCHMARK(BM_FilterIndexedEq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterScanEq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterNextOnePercent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterNextOnePercentIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterLikePrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterRowValue)->Unit(benchmark::kMicrosecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteIndexedEq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteScanEq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteNextOnePercent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteLikePrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteRowValue)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"filter ID = c through the index", "BM_FilterIndexedEq", "BM_PeerSqliteIndexedEq"},
       {"filter ID + 0 = c, every row read", "BM_FilterScanEq", "BM_PeerSqliteScanEq"},
       {"filter ID IN (3 values)", "BM_FilterIn", "BM_PeerSqliteIn"},
       {"filter ID = c AND Name = d", "BM_FilterMixed", "BM_PeerSqliteMixed"},
       {"Next over a 1% filter", "BM_FilterNextOnePercent", "BM_PeerSqliteNextOnePercent"},
       {"filter Name LIKE 'prefix%' through the index", "BM_FilterLikePrefix", "BM_PeerSqliteLikePrefix"},
       {"filter (Name, ID) >= (d, c) through the index", "BM_FilterRowValue", "BM_PeerSqliteRowValue"}});
  std::filesystem::remove_all(Folder());
  return result;
}
