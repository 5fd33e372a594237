// Local cursors over a real catalog table of 1,000,000 rows (RowID, ID Integer, Name VarChar(20), an
// index on ID, one on Name and the hidden primary key), each beside SQLite doing the same work on its
// own file in the same run:
//  - First/Next over every row in physical order, reading each row's ID, beside a prepared full-table
//    SELECT stepped to the end;
//  - the same in the order of the index on ID, beside a SELECT ... ORDER BY id through its index;
//  - Locate by the indexed ID at random, beside a prepared SELECT ... WHERE id = ?.
// Both sides hold their file exclusively (SQLite: locking_mode EXCLUSIVE) and get the same cache. The
// scans are also run in shared mode, where every move asks the table for changes under a read lock.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kRows = 1000000;
constexpr int32_t kCacheBytes = 64 << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/cursor_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// IDs in a scrambled order, so that the index order is not the physical one.
int32_t IDAt(int32_t I) { return static_cast<int32_t>((static_cast<int64_t>(I) * 7919) % kRows); }

struct TBench {
  TBench() {
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    world = std::make_unique<TTableWorld>(*engine, "Bench");
    world->Table().SetMaxRowBufferSize(kCacheBytes);
    world->Table().SetMaxIndexBufferSize(kCacheBytes);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    for (int32_t i = 0; i < kRows; ++i) world->Insert(IDAt(i), u"name" + FromUtf8(std::to_string(i % 997)));
    world->Manager().Close(false, false, false);
    world->Manager().UnlockObject(ltExclusive);
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TTableWorld> world;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// A cursor over the bench table, opened as the database manager opens one (the table held in the
// mode asked for); closing the cursor closes the table.
std::unique_ptr<TZDBCursor> OpenCursor(bool Indexed, bool Exclusive) {
  TZDBTableManager& m = Bench().world->Manager();
  if (Exclusive) m.LockObject(ltExclusive);
  m.Open(false);
  std::unique_ptr<TZDBCursor> cursor = m.CreateCursor(u"Bench", true, Indexed, Exclusive);
  if (Indexed) cursor->SetActiveIndex(0);
  return cursor;
}

void CloseCursor(std::unique_ptr<TZDBCursor> Cursor, bool Exclusive) {
  Cursor.reset();
  if (Exclusive) Bench().world->Manager().UnlockObject(ltExclusive);
}

void Scan(benchmark::State& state, bool Indexed, bool Exclusive) {
  std::unique_ptr<TZDBCursor> cursor = OpenCursor(Indexed, Exclusive);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  int64_t sum = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->ReadRow(*row);
      sum += row->GetValues().GetItem(1)->GetAsInteger();
      ++rows;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  CloseCursor(std::move(cursor), Exclusive);
}

void BM_CursorPhysicalScan(benchmark::State& state) { Scan(state, false, true); }
void BM_CursorIndexScan(benchmark::State& state) { Scan(state, true, true); }
void BM_CursorPhysicalScanShared(benchmark::State& state) { Scan(state, false, false); }
void BM_CursorIndexScanShared(benchmark::State& state) { Scan(state, true, false); }

void BM_CursorLocate(benchmark::State& state) {
  std::unique_ptr<TZDBCursor> cursor = OpenCursor(true, true);
  auto columns = cursor->GetColumnsForNames(StringView(u"ID"));
  TZDBValues values(CharacterSetUnicode);
  auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  value->SetDataType(DataTypeInteger);
  TZDBValue* id = value.get();
  values.Add(value.release());
  std::mt19937 random(11);
  int64_t found = 0;
  for (auto _ : state) {
    id->SetAsInteger(static_cast<int32_t>(random() % kRows));
    found += cursor->Locate(*columns, values, 0, false) ? 1 : 0;
  }
  if (found != state.iterations()) state.SkipWithError("a locate missed its row");
  state.SetItemsProcessed(state.iterations());
  CloseCursor(std::move(cursor), true);
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite(bool Exclusive) {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/cursor.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
               nullptr);
  if (Exclusive) sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  return db;
}

void FillSqlite() {
  static const bool filled = [] {
    std::filesystem::remove(Folder() + "/cursor.db");
    sqlite3* db = OpenSqlite(true);
    sqlite3_exec(db,
                 "CREATE TABLE t (id INTEGER, name TEXT); CREATE UNIQUE INDEX t_id ON t(id); "
                 "CREATE INDEX t_name ON t(name);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = "name" + std::to_string(i % 997);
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

void SqliteScan(benchmark::State& state, const char* Sql, bool Exclusive) {
  FillSqlite();
  sqlite3* db = OpenSqlite(Exclusive);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, Sql, -1, &stmt, nullptr);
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

void BM_PeerSqliteFullScan(benchmark::State& state) { SqliteScan(state, "SELECT id, name FROM t", true); }
void BM_PeerSqliteIndexScan(benchmark::State& state) {
  SqliteScan(state, "SELECT id, name FROM t INDEXED BY t_id ORDER BY id", true);
}
void BM_PeerSqliteFullScanShared(benchmark::State& state) { SqliteScan(state, "SELECT id, name FROM t", false); }
void BM_PeerSqliteIndexScanShared(benchmark::State& state) {
  SqliteScan(state, "SELECT id, name FROM t INDEXED BY t_id ORDER BY id", false);
}

void BM_PeerSqliteLocate(benchmark::State& state) {
  FillSqlite();
  sqlite3* db = OpenSqlite(true);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, id, name FROM t WHERE id = ?", -1, &stmt, nullptr);
  std::mt19937 random(11);
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, static_cast<int>(random() % kRows));
    if (sqlite3_step(stmt) == SQLITE_ROW) ++found;
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
    sqlite3_reset(stmt);
  }
  if (found != state.iterations()) state.SkipWithError("a select missed its row");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
#endif

}  // namespace

BENCHMARK(BM_CursorPhysicalScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorIndexScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorPhysicalScanShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorIndexScanShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorLocate)->Unit(benchmark::kMicrosecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteFullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteIndexScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteFullScanShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteIndexScanShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteLocate)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"1,000,000 rows First/Next, physical order", "BM_CursorPhysicalScan", "BM_PeerSqliteFullScan"},
       {"1,000,000 rows First/Next, index order", "BM_CursorIndexScan", "BM_PeerSqliteIndexScan"},
       {"physical order, shared", "BM_CursorPhysicalScanShared", "BM_PeerSqliteFullScanShared"},
       {"index order, shared", "BM_CursorIndexScanShared", "BM_PeerSqliteIndexScanShared"},
       {"Locate by an indexed column", "BM_CursorLocate", "BM_PeerSqliteLocate"}});
  std::filesystem::remove_all(Folder());
  return result;
}
