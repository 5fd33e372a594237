// Rows and BLOB values in the table files, each beside SQLite doing the same work on its own file in
// the same run (one transaction, journal off, synchronous off, pages of 4 KB, a cache of 2 MB on both
// sides):
//  - appending 1,000,000 rows of 5 columns (RowID, a VARCHAR(20), an INTEGER, a DOUBLE, a DATE)
//    through the rows navigator, beside a prepared INSERT into a rowid table;
//  - reading 100,000 rows back by row number in random order (all five values), beside a prepared
//    SELECT by rowid;
//  - writing and reading a 1 MB BLOB value (4 KB blocks), beside an INSERT and a SELECT of a 1 MB blob.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbrows_file.h"
#include "tests/engine/storage/table_file_owner.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

// The row count is also the upper bound of the numbers RandomNumbers picks, so the append and read
// benchmarks must keep building exactly this many rows.
constexpr int32_t kRows = 1000000;
constexpr int32_t kReads = 100000;
// 2,097,152 bytes. OpenSqlite spells the same size as a literal cache_size=-2048, where a negative
// value counts KiB, so a change here has to be made there too.
constexpr int32_t kCacheBytes = 2 * 1024 * 1024;
constexpr int32_t kBlobBlock = 4096;
constexpr int32_t kBlobBytes = 1024 * 1024;

// The first call makes the folder and later calls return the same path. mkdtemp writes the final
// name over the X's, so the pattern has to be a writable array and not a string literal.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/rows_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// Eight names, so that i & 7 is always a valid index. They live as long as the program, which lets
// SqliteAppend bind them with SQLITE_STATIC, without a copy.
const String kNames[] = {u"Anderson", u"Baker", u"Carter", u"Dalton", u"Evans", u"Fischer", u"Garcia", u"Hughes"};

// A table held exclusively by its session (as inside one transaction: nothing is shared).
class TBenchOwner : public tablefiletest::TTestOwner {
 public:
  TBenchOwner(TZDBFileManager& Files, StringView TableName) : TTestOwner(Files, Folder()) {
    Name = String(TableName);
    CheckSum = 1;
    SuppressCreateWarning = true;
    MaxBufferSize = kCacheBytes;
    // BM_BlobRead1MB later swaps this flag for WriteLocked before it reopens its file.
    ExclusiveLocked = true;
  }
};

// Supplies the column layout and row size that the rowset manager asks its owner for. The BLOB
// callbacks do nothing because none of the five columns is a BLOB, and a computed column would
// come out as null.
class TBenchTable : public TZDBRowsetOwner {
 public:
  TBenchTable() {
    Columns.SetCatalogCharacterSet(CharacterSetUnicode);
    // Column IDs run from 1 to 5, while Append and the read loop address the same columns by
    // position, 0 to 4.
    Columns.AddColumn(u"__RowID", DataTypeInteger, 0, 0, 0)->SetID(1);
    Columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0)->SetID(2);
    Columns.AddColumn(u"Amount", DataTypeInteger, 0, 0, 0)->SetID(3);
    Columns.AddColumn(u"Price", DataTypeFloat, 0, 0, 0)->SetID(4);
    Columns.AddColumn(u"Day", DataTypeDate, 0, 0, 0)->SetID(5);
    Columns.UpdateColumnSelections();
  }
  TZDBColumns& GetColumns() const override { return Columns; }
  // Rounds the row size up to a multiple of 8: 61 gives 68 / 8 * 8 = 64, and 64 stays 64.
  int32_t GetRowsetRowSize() const override { return (Columns.GetRowsetRowSize() + 7) / 8 * 8; }
  void ReadBlobStream(int32_t, int32_t, TZDBMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TZDBMemoryStream&, int32_t, int32_t&) override {}
  void ComputeColumn(TZDBRowValues&, TZDBExprToken*, TZDBValue& ResultValue) override { ResultValue.SetNull(true); }
  // The RowID counter of a new table does not come round here.
  bool RowIDInUse(int32_t) override { return false; }

  // Declared before Columns, which is given its address: it is built first and destroyed last.
  TZDBConfig Config;
  // Mutable because GetColumns is const yet hands out a non-const reference.
  mutable TZDBColumns Columns{&Config, nullptr};
};

// A rows file of its own, opened exclusively.
struct TBenchRows {
  // Members are built in declaration order, so Files, Owner and Table exist before Rows takes
  // them, and Navigator, declared last, is destroyed before the Rows it works on. Keep that order
  // when adding members.
  explicit TBenchRows(StringView TableName, bool Fresh)
      : Files(nullptr), Owner(Files, TableName), Rows(Owner, Table) {
    // Removing a file that does not exist is no error. With Fresh false the file stays, which is
    // how ReadTable gets back the rows it built.
    if (Fresh) std::filesystem::remove(Folder() + "/" + ToUtf8(TableName) + ".ZDBTbl");
    Rows.CreateAndOpen();
    Navigator = std::make_unique<TZDBRowsetNavigator>(Rows);
  }
  // Appends Count rows, then writes what is left in the cache.
  void Append(int32_t Count) {
    // One row buffer serves all the inserts. It is declared before values, which points into it,
    // and so outlives it.
    std::unique_ptr<TZDBRowsetRow> row = Rows.CreateNewRow();
    TZDBRowsetRowValues values(Rows, CharacterSetUnicode);
    values.SetRow(row.get());
    for (int32_t i = 0; i < Count; ++i) {
      values.Clear();
      // The RowID is read from the rowset before each insert, where the SQLite side computes i +
      // 1.
      values.GetRowValue(0)->SetAsInteger(Rows.GetLastRowID());
      values.GetRowValue(1)->SetAsString(kNames[i & 7]);
      values.GetRowValue(2)->SetAsInteger(i);
      values.GetRowValue(3)->SetAsDouble(i * 0.25);
      // Day numbers cycle through 3650 values, 738000 to 741649; row i = 3650 starts again at
      // 738000. SqliteAppend uses the same formula.
      values.GetRowValue(4)->SetAsInteger(738000 + i % 3650);
      int32_t number = 0;
      int32_t counter = 0;
      Navigator->Insert(Rows.GetLastVersion(), values, number, counter);
    }
    // Part of the measured time, as the COMMIT is on the SQLite side.
    Rows.FlushTableFile(false);
  }
  TZDBOSFileManager Files;
  TBenchOwner Owner;
  TBenchTable Table;
  TZDBRowsetManager Rows;
  std::unique_ptr<TZDBRowsetNavigator> Navigator;
};

// The fixed seed gives both sides the same sequence. Numbers run from 1 to kRows inclusive, as
// rows are numbered from 1, and may repeat.
std::vector<int32_t> RandomNumbers() {
  std::vector<int32_t> numbers(kReads);
  std::mt19937 random(42);
  std::uniform_int_distribution<int32_t> pick(1, kRows);
  for (int32_t& n : numbers) n = pick(random);
  return numbers;
}

// Nothing is paused, so creating, opening and closing the file count too, as they do in
// BM_PeerSqliteAppend.
void BM_RowsAppend(benchmark::State& state) {
  for (auto _ : state) {
    TBenchRows bench(u"Append", true);
    bench.Append(kRows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The table the reads use, built once and closed by main.
std::unique_ptr<TBenchRows> gReadTable;

// The building object goes out of scope before the file is opened again, so two exclusive owners
// never hold it at once and the reads do not start with the cache the append filled.
TBenchRows& ReadTable() {
  if (!gReadTable) {
    {
      TBenchRows build(u"Read", true);
      build.Append(kRows);
    }
    gReadTable = std::make_unique<TBenchRows>(u"Read", false);
  }
  return *gReadTable;
}

void BM_RowsReadByNumber(benchmark::State& state) {
  // Called before the timing loop, so building the table is not measured.
  TBenchRows& bench = ReadTable();
  const std::vector<int32_t> numbers = RandomNumbers();
  String name;
  for (auto _ : state) {
    // The sum takes in all five values and goes to DoNotOptimize, so the compiler cannot drop the
    // reads.
    int64_t sum = 0;
    bool changes = false;
    for (const int32_t n : numbers) {
      bench.Navigator->GotoNumber(n, 0, changes);
      TZDBRowsetRowValues& v = bench.Navigator->GetRowValues();
      sum += v.GetRowValue(0)->GetAsInteger() + v.GetRowValue(2)->GetAsInteger() + v.GetRowValue(4)->GetAsInteger();
      // The cast cuts off the fraction, 2.75 adding 2; the SQLite loop does the same.
      sum += static_cast<int64_t>(v.GetRowValue(3)->GetAsDouble());
      v.GetRowValue(1)->GetRawString(name);
      sum += static_cast<int64_t>(name.size());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

struct TBenchBlobs {
  TBenchBlobs() : Files(nullptr), Owner(Files, u"Blobs"), Blobs(Owner, kBlobBlock), Value(CharacterSetUnicode) {
    std::filesystem::remove(Folder() + "/Blobs.ZDBBlb");
    Blobs.CreateAndOpen();
    Value.SetSize(kBlobBytes);
    // Keeps the low byte of i * 7: i = 37 gives 259, stored as 3. The largest product, 7,340,025,
    // fits an int32_t.
    for (int32_t i = 0; i < kBlobBytes; ++i) Value.GetMemory()[i] = static_cast<uint8_t>(i * 7);
  }
  TZDBOSFileManager Files;
  TBenchOwner Owner;
  TZDBBlobManager Blobs;
  TZDBMemoryStream Value;
};

void BM_BlobWrite1MB(benchmark::State& state) {
  TBenchBlobs bench;
  for (auto _ : state) {
    // Reset for every pass, so each write starts from the same state as the first one, as each
    // SQLite pass inserts a new row.
    int32_t first = 0;
    bench.Blobs.WriteStream(1, first, bench.Value);
    bench.Blobs.FlushTableFile(false);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobBytes});
}

void BM_BlobRead1MB(benchmark::State& state) {
  TBenchBlobs bench;
  // Kept outside the loop: ReadStream needs the value as WriteStream left it.
  int32_t first = 0;
  bench.Blobs.WriteStream(1, first, bench.Value);
  bench.Blobs.FlushTableFile(false);
  bench.Blobs.Close();
  // The lock flags change while the file is closed, so Open already finds the new state.
  bench.Owner.ExclusiveLocked = false;
  bench.Owner.WriteLocked = true;
  bench.Blobs.Open();
  TZDBMemoryStream read(CharacterSetUnicode);
  for (auto _ : state) {
    // A cold cache each time: the value comes from the file through read-ahead.
    bench.Blobs.DiscardBuffers(false);
    bench.Blobs.ReadStream(1, first, read);
    benchmark::DoNotOptimize(read.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobBytes});
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite(const std::string& Name, bool Fresh) {
  const std::string path = Folder() + "/" + Name + ".db";
  if (Fresh) std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The page size takes effect on a database that is still empty, so it must be set before the
  // first CREATE TABLE. The other settings belong to the connection and are repeated on each open.
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-2048;",
               nullptr, nullptr, nullptr);
  return db;
}

void SqliteAppend(sqlite3* db, int32_t Count) {
  // INTEGER PRIMARY KEY makes id an alias of the rowid, so the later SELECT by id is a direct
  // rowid lookup.
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount INTEGER, price REAL, day INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &stmt, nullptr);
  for (int32_t i = 0; i < Count; ++i) {
    const String& name = kNames[i & 7];
    sqlite3_bind_int(stmt, 1, i + 1);
    // The length is in bytes, two per UTF-16 unit: "Baker" passes 10.
    sqlite3_bind_text16(stmt, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, i);
    sqlite3_bind_double(stmt, 4, i * 0.25);
    sqlite3_bind_int(stmt, 5, 738000 + i % 3650);
    sqlite3_step(stmt);
    // A statement must be reset before it can be bound again for the next row.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_PeerSqliteAppend(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = OpenSqlite("append", true);
    SqliteAppend(db, kRows);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PeerSqliteReadByRowid(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static builds the table once. Closing and reopening drops the cache filled by the inserts.
  static sqlite3* db = [] {
    sqlite3* build = OpenSqlite("read", true);
    SqliteAppend(build, kRows);
    sqlite3_close(build);
    return OpenSqlite("read", false);
  }();
  const std::vector<int32_t> numbers = RandomNumbers();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount, price, day FROM t WHERE id = ?", -1, &stmt, nullptr);
  String name;
  for (auto _ : state) {
    int64_t sum = 0;
    for (const int32_t n : numbers) {
      sqlite3_bind_int(stmt, 1, n);
      sqlite3_step(stmt);
      sum += sqlite3_column_int(stmt, 0) + sqlite3_column_int(stmt, 2) + sqlite3_column_int(stmt, 4);
      sum += static_cast<int64_t>(sqlite3_column_double(stmt, 3));
      // The text is fetched before its byte count, so the count is that of the UTF-16 form. The
      // pointer is valid until the reset, so the name is copied first.
      const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, 1));
      name.assign(text, static_cast<size_t>(sqlite3_column_bytes16(stmt, 1) / 2));
      sum += static_cast<int64_t>(name.size());
      sqlite3_reset(stmt);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_PeerSqliteBlobWrite1MB(benchmark::State& state) {
  sqlite3* db = OpenSqlite("blobs", true);
  sqlite3_exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr);
  std::vector<uint8_t> value(kBlobBytes);
  for (int32_t i = 0; i < kBlobBytes; ++i) value[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b (v) VALUES (?)", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_blob(stmt, 1, value.data(), kBlobBytes, SQLITE_STATIC);
    // Without a BEGIN each insert commits by itself, the counterpart of the flush after each write
    // on our side.
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobBytes});
}

void BM_PeerSqliteBlobRead1MB(benchmark::State& state) {
  sqlite3* db = OpenSqlite("blobread", true);
  sqlite3_exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr);
  std::vector<uint8_t> value(kBlobBytes, 7);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b (id, v) VALUES (1, ?)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, value.data(), kBlobBytes, SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  db = OpenSqlite("blobread", false);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM b WHERE id = 1", -1, &stmt, nullptr);
  std::vector<uint8_t> read(kBlobBytes);
  for (auto _ : state) {
    // A cold page cache each time, as ours.
    sqlite3_db_release_memory(db);
    sqlite3_step(stmt);
    // The copy must come before the reset, which ends the life of SQLite's pointer. The stored
    // value is kBlobBytes long, exactly the size of read.
    std::memcpy(read.data(), sqlite3_column_blob(stmt, 0), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(read.data());
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobBytes});
}
#endif

}  // namespace

BENCHMARK(BM_RowsAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RowsReadByNumber)->Unit(benchmark::kMillisecond);
// The fixed count bounds the file growth: on the SQLite side 100 passes leave about 100 MB.
BENCHMARK(BM_BlobWrite1MB)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_BlobRead1MB)->Unit(benchmark::kMicrosecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerSqliteReadByRowid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteBlobWrite1MB)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_PeerSqliteBlobRead1MB)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  // Each pair is matched by the benchmark's reported name, and a fixed count adds "/iterations:N"
  // to it. Changing an Iterations call above means changing the string here.
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"Append 1,000,000 rows of 5 columns vs SQLite INSERT", "BM_RowsAppend/iterations:3",
        "BM_PeerSqliteAppend/iterations:3"},
       {"Read 100,000 rows by number vs SQLite by rowid", "BM_RowsReadByNumber", "BM_PeerSqliteReadByRowid"},
       {"Write a 1 MB BLOB vs SQLite INSERT of a blob", "BM_BlobWrite1MB/iterations:100",
        "BM_PeerSqliteBlobWrite1MB/iterations:100"},
       {"Read a 1 MB BLOB vs SQLite SELECT of a blob", "BM_BlobRead1MB", "BM_PeerSqliteBlobRead1MB"}});
  // Closes the read table while its folder still exists and before the foundation is shut down;
  // left to static destruction, it would close after both.
  gReadTable.reset();
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
