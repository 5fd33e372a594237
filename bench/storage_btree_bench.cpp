// The index B+-tree beside SQLite doing the same work in the same run: a WITHOUT ROWID table keyed like
// the index (an integer key and the row number), 4 KB pages on both sides, a cache of the same size,
// one transaction, no journal, no syncing.
//  - inserting 1,000,000 integer keys in ascending and in random order (the file written at the end);
//  - 100,000 point searches of random keys in a tree of 1,000,000;
//  - a range scan of 100,000 keys from a random start with Next;
//  - deleting 200,000 random keys of a tree of 1,000,000.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "tests/engine/storage/table_file_owner.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

// Each benchmark builds or borrows an index, runs its work in the timed loop and reports how many
// keys it handled. TOurs wraps the engine's index and TPeer a SQLite database, and both get the
// same key lists and the same cache size. Benchmarks that change a tree build a fresh one per
// iteration with the clock paused, while the searches and scans share one tree that BuiltOurs or
// BuiltPeer fills on first use. The files live in one temporary folder, which main deletes after
// the run, once the ratios have been worked out from the benchmark names.
constexpr int32_t kPage = 4096;
constexpr int32_t kKeys = 1000000;
constexpr int32_t kSearches = 100000;
constexpr int32_t kScan = 100000;
constexpr int32_t kDeletes = 200000;
// 67,108,864 bytes. The engine takes the figure in bytes, SQLite in KiB, so TPeer divides it by
// 1024.
constexpr int32_t kCacheBytes = 64 * 1024 * 1024;

// The folder is made on the first call and its path kept for the rest of the process, so all
// callers agree on it.
const std::string& Folder() {
  static const std::string folder = [] {
    // mkdtemp writes the unique suffix over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/btree_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// A permutation of 1 to 1,000,000, so no key repeats. The fixed seed gives both engines the same
// order, and a prefix of the list serves as a random sample without duplicates.
const std::vector<int32_t>& Shuffled() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k(kKeys);
    std::iota(k.begin(), k.end(), 1);
    std::shuffle(k.begin(), k.end(), std::mt19937(7));
    return k;
  }();
  return keys;
}

std::vector<int32_t> Ascending() {
  std::vector<int32_t> k(kKeys);
  std::iota(k.begin(), k.end(), 1);
  return k;
}

class TBenchOwner : public tablefiletest::TTestOwner {
 public:
  explicit TBenchOwner(TZDBFileManager& Files) : TTestOwner(Files, Folder()) {
    Name = u"Bench";
    CheckSum = 1;
    SuppressCreateWarning = true;
    MaxBufferSize = kCacheBytes;
    ExclusiveLocked = true;
  }
};

// Describes one unique integer column. The size of 4 bytes matches the int32_t keys, and Finish
// comes after the column has been added.
TZDBIndexLayout KeyLayout() {
  TZDBIndexLayout layout;
  layout.Name = u"PK";
  layout.TypeName = u"index";
  layout.UniqueKeys = true;
  layout.IndexType = 1;
  TZDBIndexColumnLayout c;
  c.DataType = DataTypeInteger;
  c.ColumnSize = 4;
  layout.Columns.push_back(c);
  layout.Finish();
  return layout;
}

// An index file of one unique integer index in the benchmark's folder.
struct TOurs {
  TOurs() : Files(nullptr), Owner(Files) {
    // The benchmarks use the same file name in the same folder, so what an earlier one left has to
    // go before a new index is created.
    std::filesystem::remove(Folder() + "/Bench.ZDBIdx");
    File = std::make_unique<TZDBIndexManager>(Owner, std::vector<TZDBIndexLayout>{KeyLayout()}, kPage);
    File->CreateAndOpen();
    Nav = std::make_unique<TZDBIndexNavigator>(*File, 0);
    Key = std::make_unique<TZDBContainedIndexKeyValues>(File->GetLayout(0), CharacterSetUnicode);
  }
  // Fills the one shared key object and returns a reference to it, so the next call overwrites the
  // previous key. The row number equals the key: KeyOf(5) stands for key 5 in row 5.
  TZDBContainedIndexKeyValues& KeyOf(int32_t K) {
    Key->GetItem(0)->SetAsInteger(K);
    Key->SetRowID(K);
    return *Key;
  }
  void Insert(const std::vector<int32_t>& Keys) {
    for (int32_t k : Keys) Nav->Insert(KeyOf(k), k);
    // Flushing here puts the writing of the file inside the time measured by the insert
    // benchmarks.
    File->FlushTableFile(false);
  }

  // The order of these members matters: Owner is built on Files, File on Owner, and Nav on File.
  // Destruction runs in reverse, so each goes before what it was built on.
  TZDBOSFileManager Files;
  TBenchOwner Owner;
  std::unique_ptr<TZDBIndexManager> File;
  std::unique_ptr<TZDBIndexNavigator> Nav;
  std::unique_ptr<TZDBContainedIndexKeyValues> Key;
};

void BM_InsertAscending(benchmark::State& state) {
  const std::vector<int32_t> keys = Ascending();
  for (auto _ : state) {
    // Creating the index file, and closing it below, stay out of the measurement. The clock has to
    // be running again when the iteration ends.
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>();
    state.ResumeTiming();
    ours->Insert(keys);
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_InsertRandom(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>();
    state.ResumeTiming();
    ours->Insert(Shuffled());
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Filled on the first call and then shared by the point search and the range scan, which leave its
// keys alone. Both call it before their timed loop, so filling it isn't measured.
TOurs& BuiltOurs() {
  static std::unique_ptr<TOurs> ours;
  if (!ours) {
    ours = std::make_unique<TOurs>();
    ours->Insert(Ascending());
  }
  return *ours;
}

void BM_PointSearch(benchmark::State& state) {
  TOurs& ours = BuiltOurs();
  const std::vector<int32_t>& keys = Shuffled();
  bool changes = false;
  // 64 bits are needed: 100,000 row numbers of up to 1,000,000 can add up to about
  // 100,000,000,000.
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kSearches; ++i) {
      if (ours.Nav->Search(ours.KeyOf(keys[static_cast<size_t>(i)]), 0, false, changes) == 0) found += ours.Nav->GetRowNumber();
    }
  }
  // Keeps the compiler from dropping the searches because their sum is otherwise unused.
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kSearches);
}

void BM_RangeScan(benchmark::State& state) {
  TOurs& ours = BuiltOurs();
  bool changes = false;
  int64_t sum = 0;
  int32_t round = 0;
  for (auto _ : state) {
    // Moves the start with each round: round 0 starts at key 1, round 1 at 77,778, round 2 at
    // 155,555. The remainder stays below 900,000, so a start of at most 900,000 leaves room for
    // 100,000 keys.
    ours.Nav->Search(ours.KeyOf(1 + (round++ * 77777) % (kKeys - kScan)), 0, false, changes);
    sum += ours.Nav->GetRowNumber();
    // Counts from 1 because the search has already supplied the first row, leaving 99,999 calls of
    // Next.
    for (int32_t i = 1; i < kScan && ours.Nav->Next(changes); ++i) sum += ours.Nav->GetRowNumber();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScan);
}

void BM_Delete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>();
    // Deleting uses the tree up, so each iteration fills a full one again, outside the measured
    // time.
    ours->Insert(Ascending());
    state.ResumeTiming();
    const std::vector<int32_t>& keys = Shuffled();
    // The first 200,000 entries of the permutation are distinct and all in the tree, so each
    // delete has a key to remove.
    for (int32_t i = 0; i < kDeletes; ++i) {
      const int32_t k = keys[static_cast<size_t>(i)];
      ours->Nav->Delete(ours->KeyOf(k), k);
    }
    ours->File->FlushTableFile(false);
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDeletes);
}

#ifdef ZDB_HAVE_SQLITE

// WITHOUT ROWID keeps the rows in the primary key's own B-tree, so SQLite too maintains a single
// tree.
struct TPeer {
  TPeer() {
    const std::string path = Folder() + "/peer.db";
    std::filesystem::remove(path);
    sqlite3_open(path.c_str(), &Db);
    // The page size has to be set before the first table is created, since SQLite fixes it when it
    // writes the database.
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    // A negative cache_size is in KiB, a positive one in pages: 67,108,864 / 1024 gives -65536,
    // which is 64 MiB.
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
  }
  // sqlite3_close refuses to close while a prepared statement is open, so callers finalize theirs
  // first.
  ~TPeer() { sqlite3_close(Db); }
  void Exec(const std::string& Sql) { sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr); }
  // The caller owns the statement and has to finalize it.
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr);
    return stmt;
  }
  void Insert(const std::vector<int32_t>& Keys) {
    // Without an explicit transaction SQLite would commit after each row.
    Exec("BEGIN");
    sqlite3_stmt* stmt = Prepare("INSERT INTO t(k, r) VALUES (?, ?)");
    for (int32_t k : Keys) {
      sqlite3_bind_int(stmt, 1, k);
      sqlite3_bind_int(stmt, 2, k);
      sqlite3_step(stmt);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    Exec("COMMIT");
  }
  sqlite3* Db = nullptr;
};

void BM_PeerInsertAscending(benchmark::State& state) {
  const std::vector<int32_t> keys = Ascending();
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<TPeer>();
    state.ResumeTiming();
    peer->Insert(keys);
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_PeerInsertRandom(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<TPeer>();
    state.ResumeTiming();
    peer->Insert(Shuffled());
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

TPeer& BuiltPeer() {
  static std::unique_ptr<TPeer> peer;
  if (!peer) {
    peer = std::make_unique<TPeer>();
    peer->Insert(Ascending());
    // The transaction stays open, so the searches and scans that follow don't take and release the
    // file lock for each statement.
    peer->Exec("BEGIN");
  }
  return *peer;
}

void BM_PeerPointSearch(benchmark::State& state) {
  TPeer& peer = BuiltPeer();
  sqlite3_stmt* stmt = peer.Prepare("SELECT r FROM t WHERE k = ?");
  const std::vector<int32_t>& keys = Shuffled();
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kSearches; ++i) {
      sqlite3_bind_int(stmt, 1, keys[static_cast<size_t>(i)]);
      if (sqlite3_step(stmt) == SQLITE_ROW) found += sqlite3_column_int(stmt, 0);
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kSearches);
}

void BM_PeerRangeScan(benchmark::State& state) {
  TPeer& peer = BuiltPeer();
  sqlite3_stmt* stmt = peer.Prepare("SELECT r FROM t WHERE k >= ? ORDER BY k");
  int64_t sum = 0;
  int32_t round = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, 1 + (round++ * 77777) % (kKeys - kScan));
    // Counts from 0, unlike the engine's scan, because the first step fetches the first row. The
    // query has no LIMIT, so the counter ends the scan and the reset below abandons the rest.
    for (int32_t i = 0; i < kScan && sqlite3_step(stmt) == SQLITE_ROW; ++i) sum += sqlite3_column_int(stmt, 0);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScan);
}

void BM_PeerDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<TPeer>();
    peer->Insert(Ascending());
    state.ResumeTiming();
    peer->Exec("BEGIN");
    sqlite3_stmt* stmt = peer->Prepare("DELETE FROM t WHERE k = ?");
    const std::vector<int32_t>& keys = Shuffled();
    for (int32_t i = 0; i < kDeletes; ++i) {
      sqlite3_bind_int(stmt, 1, keys[static_cast<size_t>(i)]);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // The commit is timed, as the flush is in BM_Delete, so both sides pay for writing their
    // changes.
    peer->Exec("COMMIT");
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDeletes);
}

#endif

}  // namespace

// A fixed iteration count adds "/iterations:3" to the benchmark's reported name. Change the count
// and the names listed in main must change with it.
BENCHMARK(BM_InsertAscending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
// With no fixed count the library chooses the number of iterations, and the name stays plain.
BENCHMARK(BM_PointSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerInsertAscending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerInsertRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerPointSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRangeScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// Each entry gives a label, the engine's benchmark and its SQLite counterpart. The folder is
// removed after the run, because the benchmarks keep their files in it.
int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"Insert 1,000,000 ascending keys vs SQLite", "BM_InsertAscending/iterations:3", "BM_PeerInsertAscending/iterations:3"},
       {"Insert 1,000,000 random keys vs SQLite", "BM_InsertRandom/iterations:3", "BM_PeerInsertRandom/iterations:3"},
       {"100,000 point searches vs SQLite", "BM_PointSearch", "BM_PeerPointSearch"},
       {"Range scan of 100,000 keys vs SQLite", "BM_RangeScan", "BM_PeerRangeScan"},
       {"Delete 200,000 random keys vs SQLite", "BM_Delete/iterations:3", "BM_PeerDelete/iterations:3"}});
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
