// The table manager's row changes (InsertRow, UpdateRow, DeleteRow with their constraint checks and
// index upkeep) on a real catalog table (RowID, ID Integer, Name VarChar(20), the hidden primary key
// and 0, 1 or 3 indexes of its own), each beside SQLite doing the same work in the same run with
// prepared statements, the same indexes, journal off and the matching synchronous setting:
//  - 100,000 inserts with the table held exclusively (written and flushed to disk at the end), beside
//    one transaction in locking_mode EXCLUSIVE, synchronous FULL (its commit flushes to disk too);
//  - inserts in shared autocommit mode, each written out at once: 100,000 with FlushWrites off beside
//    autocommit inserts with synchronous off; 1,000 with FlushWrites on (a flush to disk per row)
//    beside synchronous FULL;
//  - 100,000 inserts in one transaction beside BEGIN ... COMMIT;
//  - 100,000 updates (the Name, which the Name index follows) and deletes of each row, walked forward
//    with read-ahead, the table held exclusively and flushed to disk at the end, beside UPDATE/DELETE
//    by rowid in one exclusive transaction, synchronous FULL.
// Both sides get the same 2 MB caches, and one untimed round each before the measured ones. The ratios
// are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::TTableShape;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kRows = 100000;
constexpr int32_t kFlushedRows = 1000;
constexpr int32_t kCacheBytes = 2 << 20;

enum TMode { mdExclusive, mdAutocommit, mdAutocommitFlush, mdTransaction };

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/rowchange_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// The rows' names cycle through 997 texts, made once on each side in its own text form: a row's
// text is the caller's, made before either side's insert, and making it anew for every row measured
// the two sides' string building (ours converting to UTF-16 as well) with their inserts.
constexpr int32_t kNames = 997;

const String& NameOf(int32_t I) {
  static const std::vector<String> names = [] {
    std::vector<String> made;
    for (int32_t n = 0; n < kNames; ++n) made.push_back(u"name" + FromUtf8(std::to_string(n)));
    return made;
  }();
  return names[static_cast<size_t>(I % kNames)];
}

// A fresh engine and table in their own folder.
struct TOurTable {
  explicit TOurTable(int32_t Indexes) {
    std::filesystem::remove_all(Folder() + "/ours");
    std::filesystem::create_directories(Folder() + "/ours");
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder() + "/ours"));
    TTableShape shape;
    shape.Indexes = Indexes;
    world = std::make_unique<TTableWorld>(*engine, "Bench", nullptr, shape);
    world->Table().SetMaxRowBufferSize(kCacheBytes);
    world->Table().SetMaxIndexBufferSize(kCacheBytes);
  }
  ~TOurTable() {
    world.reset();
    engine.reset();
  }
  TZDBTableManager& M() const { return world->Manager(); }
  void InsertRows(int32_t Count) {
    TZDBTableManager& m = M();
    std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
    TZDBRowsetRowValues values(*m.GetRowsetManager(), CharacterSetUnicode);
    values.SetRow(row.get());
    for (int32_t i = 0; i < Count; ++i) {
      values.Clear();
      values.GetItem(1)->SetAsInteger(i);
      values.GetItem(2)->SetAsString(NameOf(i));
      int32_t number = 0, version = 0, counter = 0;
      m.InsertRow(values, number, version, counter, false);
    }
    values.SetRow(nullptr);
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TTableWorld> world;
};

void OurInserts(benchmark::State& state, TMode Mode) {
  const int32_t indexes = static_cast<int32_t>(state.range(0));
  const int32_t count = Mode == mdAutocommitFlush ? kFlushedRows : kRows;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TOurTable table(indexes);
      TZDBTableManager& m = table.M();
      table.world->Session().FlushWrites = Mode == mdAutocommitFlush;
      if (Mode == mdExclusive) m.LockObject(ltExclusive);
      m.Open(false);
      state.ResumeTiming();
      if (Mode == mdTransaction) table.world->StartTransaction();
      table.InsertRows(count);
      if (Mode == mdTransaction) table.world->Commit(false);
      if (Mode == mdExclusive) m.Flush();
      state.PauseTiming();
      m.ForceClose();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_InsertExclusive(benchmark::State& state) { OurInserts(state, mdExclusive); }
void BM_InsertAutocommit(benchmark::State& state) { OurInserts(state, mdAutocommit); }
void BM_InsertAutocommitFlush(benchmark::State& state) { OurInserts(state, mdAutocommitFlush); }
void BM_InsertTransaction(benchmark::State& state) { OurInserts(state, mdTransaction); }

// Updates (Delete false) or deletes of every row by number, the table held exclusively.
void OurChanges(benchmark::State& state, bool Delete) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      TOurTable table(2);
      TZDBTableManager& m = table.M();
      m.LockObject(ltExclusive);
      m.Open(false);
      table.InsertRows(kRows);
      m.Flush();
      std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
      TZDBRowsetRowValues values(*m.GetRowsetManager(), CharacterSetUnicode);
      state.ResumeTiming();
      // The rows are walked forward as a cursor walks them, reading ahead (a move to a given number
      // reads that row alone).
      bool changes = false;
      TZDBRowsetNavigator& navigator = m.GetRowsetNavigator();
      int32_t n = 0;
      for (bool on = navigator.First(changes); on; on = navigator.Next(changes)) {
        n = navigator.GetRowNumber();
        row->Assign(navigator.GetRow());
        values.SetRow(row.get());
        int32_t counter = row->GetUpdateCounter();
        if (Delete) {
          m.DeleteRow(values, n, counter, row->GetVersion());
        } else {
          values.GetItem(2)->SetAsString(NameOf(n + 500));
          m.UpdateRow(values, n, counter, row->GetVersion());
        }
      }
      m.Flush();
      state.PauseTiming();
      if (n != kRows || m.GetRowCount() != (Delete ? 0 : kRows)) state.SkipWithError("the walk missed rows");
      values.SetRow(nullptr);
      m.ForceClose();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_UpdateByNumber(benchmark::State& state) { OurChanges(state, false); }
void BM_DeleteByNumber(benchmark::State& state) { OurChanges(state, true); }

#ifdef ZDB_HAVE_SQLITE
const std::string& PeerNameOf(int32_t I) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (int32_t n = 0; n < kNames; ++n) made.push_back("name" + std::to_string(n));
    return made;
  }();
  return names[static_cast<size_t>(I % kNames)];
}

sqlite3* FreshSqlite(int32_t Indexes, TMode Mode) {
  const std::string path = Folder() + "/peer.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
  // Our exclusive mode and our flushed autocommit mode both end with a flush to disk.
  const bool durable = Mode == mdAutocommitFlush || Mode == mdExclusive;
  sqlite3_exec(db, durable ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
               nullptr);
  if (Mode == mdExclusive) sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT);", nullptr, nullptr, nullptr);
  if (Indexes >= 1) sqlite3_exec(db, "CREATE INDEX t_id ON t(id);", nullptr, nullptr, nullptr);
  if (Indexes >= 2) sqlite3_exec(db, "CREATE INDEX t_name ON t(name);", nullptr, nullptr, nullptr);
  if (Indexes >= 3) sqlite3_exec(db, "CREATE INDEX t_name2 ON t(name);", nullptr, nullptr, nullptr);
  return db;
}

void SqliteInsertRows(sqlite3* db, int32_t Count) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
  for (int32_t i = 0; i < Count; ++i) {
    const std::string& name = PeerNameOf(i);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void PeerInserts(benchmark::State& state, TMode Mode) {
  const int32_t indexes = static_cast<int32_t>(state.range(0));
  const int32_t count = Mode == mdAutocommitFlush ? kFlushedRows : kRows;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = FreshSqlite(indexes, Mode);
    state.ResumeTiming();
    const bool batch = Mode == mdExclusive || Mode == mdTransaction;
    if (batch) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    SqliteInsertRows(db, count);
    if (batch) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_PeerInsertExclusive(benchmark::State& state) { PeerInserts(state, mdExclusive); }
void BM_PeerInsertAutocommit(benchmark::State& state) { PeerInserts(state, mdAutocommit); }
void BM_PeerInsertAutocommitFlush(benchmark::State& state) { PeerInserts(state, mdAutocommitFlush); }
void BM_PeerInsertTransaction(benchmark::State& state) { PeerInserts(state, mdTransaction); }

void PeerChanges(benchmark::State& state, bool Delete) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = FreshSqlite(2, mdExclusive);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    SqliteInsertRows(db, kRows);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, Delete ? "DELETE FROM t WHERE rowid = ?" : "UPDATE t SET name = ? WHERE rowid = ?", -1,
                       &stmt, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t n = 1; n <= kRows; ++n) {
      if (Delete) {
        sqlite3_bind_int(stmt, 1, n);
      } else {
        const std::string& name = PeerNameOf(n + 500);
        sqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, n);
      }
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PeerUpdateByNumber(benchmark::State& state) { PeerChanges(state, false); }
void BM_PeerDeleteByNumber(benchmark::State& state) { PeerChanges(state, true); }
#endif

BENCHMARK(BM_InsertExclusive)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InsertAutocommit)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InsertAutocommitFlush)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InsertTransaction)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UpdateByNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeleteByNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerInsertExclusive)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerInsertAutocommit)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeerInsertAutocommitFlush)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeerInsertTransaction)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerUpdateByNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerDeleteByNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

// One untimed round of each side before the measured ones: the first benchmark of the program would
// otherwise be the one that grows the process's heap, and ours runs first.
void WarmUp() {
  {
    TOurTable table(3);
    table.M().Open(false);
    table.world->StartTransaction();
    table.InsertRows(kRows);
    table.world->Commit(false);
    table.M().ForceClose();
  }
#ifdef ZDB_HAVE_SQLITE
  sqlite3* db = FreshSqlite(3, mdTransaction);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  SqliteInsertRows(db, kRows);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  WarmUp();
  std::vector<zdbbench::Ratio> ratios;
  const auto add = [&](const std::string& What, const std::string& Ours, const std::string& Peer,
                       const std::string& Suffix) {
    ratios.push_back({What, Ours + Suffix, Peer + Suffix});
  };
  for (const char* n : {"0", "1", "3"}) {
    const std::string idx = std::string(", ") + n + " indexes";
    add("100,000 inserts, exclusive" + idx, "BM_InsertExclusive/", "BM_PeerInsertExclusive/",
        std::string(n) + "/iterations:3/real_time");
    add("100,000 inserts, shared autocommit" + idx, "BM_InsertAutocommit/", "BM_PeerInsertAutocommit/",
        std::string(n) + "/iterations:1/real_time");
    add("100,000 inserts, one transaction" + idx, "BM_InsertTransaction/", "BM_PeerInsertTransaction/",
        std::string(n) + "/iterations:3/real_time");
  }
  for (const char* n : {"0", "1", "3"})
    add(std::string("1,000 inserts, shared autocommit, flushed, ") + n + (n[0] == '1' ? " index" : " indexes"),
        "BM_InsertAutocommitFlush/", "BM_PeerInsertAutocommitFlush/", std::string(n) + "/iterations:1/real_time");
  add("100,000 updates by row number, exclusive", "BM_UpdateByNumber", "BM_PeerUpdateByNumber", "/iterations:3/real_time");
  add("100,000 deletes by row number, exclusive", "BM_DeleteByNumber", "BM_PeerDeleteByNumber", "/iterations:3/real_time");
  const int result = zdbbench::RunWithRatios(argc, argv, ratios);
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
