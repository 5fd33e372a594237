// The table manager's frequent paths on a real catalog table (RowID, ID Integer, Name VarChar(20), an
// index on ID, one on Name and the hidden primary key), each beside SQLite doing the same work on its
// own file in the same run:
//  - the change check of a shared table that nobody changed (read lock, rows and index headers read,
//    counters compared; the read lock released), beside "PRAGMA data_version" in autocommit; the system
//    calls of one check are counted in the file layer and printed;
//  - reading a row by number in random order, in shared mode (change check, row, read lock released)
//    and with the table held exclusively, beside a prepared SELECT by rowid in autocommit (shared) and
//    with locking_mode EXCLUSIVE;
//  - inserting 20,000 rows in one transaction (rows file and three indexes), beside prepared INSERTs into
//    a rowid table with two indexes in one transaction, journal off, synchronous off.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kRows = 20000;
constexpr int32_t kInserts = 20000;
// Both sides get the same cache: 2 MB for rows and for index pages here, 2 MB of pages for SQLite.
constexpr int32_t kCacheBytes = 2 << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/table_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// The real file system, counting the calls that reach the operating system.
class TCountingFileSystem : public platform::TPosixFileSystem {
 public:
  std::atomic<int64_t> Calls{0};
  int ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    ++Calls;
    return TPosixFileSystem::ReadAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    ++Calls;
    return TPosixFileSystem::WriteAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteGatherAt(int Handle, const platform::TWritePiece* Pieces, int PieceCount, int64_t Offset,
                    int64_t& Done) override {
    ++Calls;
    return TPosixFileSystem::WriteGatherAt(Handle, Pieces, PieceCount, Offset, Done);
  }
  int GetSize(int Handle, int64_t& Size) override {
    ++Calls;
    return TPosixFileSystem::GetSize(Handle, Size);
  }
  int LockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++Calls;
    return TPosixFileSystem::LockRange(Handle, Offset, Length);
  }
  int UnlockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++Calls;
    return TPosixFileSystem::UnlockRange(Handle, Offset, Length);
  }
  int Flush(int Handle) override {
    ++Calls;
    return TPosixFileSystem::Flush(Handle);
  }
};

// One engine whose configuration lies in the bench folder, and a table of kRows rows.
struct TBench {
  TBench() {
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    files = std::make_unique<TZDBOSFileManager>(&engine->GetEnvironment(), fs);
    world = std::make_unique<TTableWorld>(*engine, "Bench", files.get());
    world->Table().SetMaxRowBufferSize(kCacheBytes);
    world->Table().SetMaxIndexBufferSize(kCacheBytes);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    for (int32_t i = 0; i < kRows; ++i) world->Insert(i, u"name" + FromUtf8(std::to_string(i % 997)));
    world->Manager().ForceClose();
    world->Manager().UnlockObject(ltExclusive);
  }
  TCountingFileSystem fs;
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TZDBOSFileManager> files;
  std::unique_ptr<TTableWorld> world;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void BM_CheckForChangesShared(benchmark::State& state) {
  TBench& bench = Bench();
  TZDBTableManager& m = bench.world->Manager();
  m.Open(false);
  const int64_t before = bench.fs.Calls.load();
  int64_t checks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.CheckForChanges(false));
    m.UnlockObject(ltRead);
    ++checks;
  }
  state.counters["syscalls_per_check"] =
      checks > 0 ? static_cast<double>(bench.fs.Calls.load() - before) / static_cast<double>(checks) : 0.0;
  m.ForceClose();
}

void ReadRows(benchmark::State& state, bool Exclusive) {
  TBench& bench = Bench();
  TZDBTableManager& m = bench.world->Manager();
  if (Exclusive) m.LockObject(ltExclusive);
  m.Open(false);
  std::mt19937 random(7);
  int64_t sum = 0;
  for (auto _ : state) {
    const int32_t n = static_cast<int32_t>(random() % kRows) + 1;
    if (!Exclusive) m.CheckForChanges(false);
    TZDBRowsetRow* row = m.GetRow(n, 0);
    sum += row->GetVersion();
    m.PutRow(row);
    if (!Exclusive) m.UnlockObject(ltRead);
  }
  benchmark::DoNotOptimize(sum);
  m.ForceClose();
  if (Exclusive) m.UnlockObject(ltExclusive);
}

void BM_GetRowShared(benchmark::State& state) { ReadRows(state, false); }
void BM_GetRowExclusive(benchmark::State& state) { ReadRows(state, true); }

void BM_InsertInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(Folder() + "/insert");
    std::filesystem::create_directories(Folder() + "/insert");
    auto engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder() + "/insert"));
    {
      TTableWorld world(*engine, "Insert");
      world.Manager().Open(false);
      state.ResumeTiming();
      world.StartTransaction();
      for (int32_t i = 0; i < kInserts; ++i) world.Insert(i, u"name" + FromUtf8(std::to_string(i % 997)));
      world.Commit(false);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}

// The same rows through the table manager's own InsertRow: identity, defaults and constraints looked
// at, every index kept, the transaction's row lock recorded.
void BM_InsertRowInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(Folder() + "/insertrow");
    std::filesystem::create_directories(Folder() + "/insertrow");
    auto engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder() + "/insertrow"));
    {
      TTableWorld world(*engine, "InsertRow");
      TZDBTableManager& m = world.Manager();
      m.Open(false);
      std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
      TZDBRowsetRowValues values(*m.GetRowsetManager(), CharacterSetUnicode);
      values.SetRow(row.get());
      state.ResumeTiming();
      world.StartTransaction();
      for (int32_t i = 0; i < kInserts; ++i) {
        values.Clear();
        values.GetItem(1)->SetAsInteger(i);
        values.GetItem(2)->SetAsString(u"name" + FromUtf8(std::to_string(i % 997)));
        int32_t number = 0, version = 0, counter = 0;
        m.InsertRow(values, number, version, counter, false);
      }
      world.Commit(false);
      state.PauseTiming();
      values.SetRow(nullptr);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite(const std::string& Name, bool Exclusive) {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/" + Name).c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
               nullptr);
  if (Exclusive) sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  return db;
}

void FillSqlite(sqlite3* db, int32_t Count) {
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER, name TEXT); CREATE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
  for (int32_t i = 0; i < Count; ++i) {
    const std::string name = "name" + std::to_string(i % 997);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

const std::string& SqliteTable() {
  static const std::string name = [] {
    std::filesystem::remove(Folder() + "/read.db");
    sqlite3* db = OpenSqlite("read.db", false);
    FillSqlite(db, kRows);
    sqlite3_close(db);
    return std::string("read.db");
  }();
  return name;
}

void BM_PeerSqliteDataVersion(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteTable(), false);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_step(stmt);
    benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void SqliteRead(benchmark::State& state, bool Exclusive) {
  sqlite3* db = OpenSqlite(SqliteTable(), Exclusive);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM t WHERE rowid = ?", -1, &stmt, nullptr);
  std::mt19937 random(7);
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, static_cast<int>(random() % kRows) + 1);
    sqlite3_step(stmt);
    sum += sqlite3_column_int(stmt, 0);
    sqlite3_reset(stmt);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_PeerSqliteReadShared(benchmark::State& state) { SqliteRead(state, false); }
void BM_PeerSqliteReadExclusive(benchmark::State& state) { SqliteRead(state, true); }

void BM_PeerSqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(Folder() + "/insert.db");
    sqlite3* db = OpenSqlite("insert.db", false);
    state.ResumeTiming();
    FillSqlite(db, kInserts);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
#endif

}  // namespace

BENCHMARK(BM_CheckForChangesShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRowShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRowExclusive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRowInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteDataVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteReadShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteReadExclusive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"change check of an unchanged shared table", "BM_CheckForChangesShared", "BM_PeerSqliteDataVersion"},
       {"row by number, shared", "BM_GetRowShared", "BM_PeerSqliteReadShared"},
       {"row by number, exclusive", "BM_GetRowExclusive", "BM_PeerSqliteReadExclusive"},
       {"20,000 inserts in one transaction", "BM_InsertInOneTransaction/iterations:3", "BM_PeerSqliteInsert/iterations:3"}});
  std::filesystem::remove_all(Folder());
  return result;
}
