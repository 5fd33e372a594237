// Text import and export of 100,000 rows through a local cursor over a real catalog table (RowID,
// ID Integer, Name VarChar(20), an index on ID, one on Name and the hidden primary key), each beside
// SQLite doing the same work on its own file in the same run:
//  - export: the cursor's rows written as delimited ANSI text (quoted names, CR LF) into memory,
//    beside a prepared SELECT stepped to the end with the same text built from its columns;
//  - import: that text read back into the emptied table in one batch, beside the same text split
//    into fields (quotes undoubled) and inserted with a prepared INSERT in one transaction.
// Both sides hold their file exclusively and get the same cache. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kRows = 100000;
constexpr int32_t kCacheBytes = 64 << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/text_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

std::string NameAt(int32_t I) { return "name \"" + std::to_string(I % 997) + "\", x"; }

struct TBench {
  TBench() {
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    world = std::make_unique<TTableWorld>(*engine, "Bench");
    world->Session().SetCurrentUser(world->Session().GetConfig().GetSystemUser());
    world->Table().SetMaxRowBufferSize(kCacheBytes);
    world->Table().SetMaxIndexBufferSize(kCacheBytes);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    for (int32_t i = 0; i < kRows; ++i) world->Insert(i, FromUtf8(NameAt(i)));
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

std::unique_ptr<TZDBLocalCursor> OpenCursor() {
  TZDBTableManager& m = Bench().world->Manager();
  m.LockObject(ltExclusive);
  m.Open(false);
  std::unique_ptr<TZDBCursor> cursor = m.CreateCursor(u"Bench", false, false, true);
  return std::unique_ptr<TZDBLocalCursor>(static_cast<TZDBLocalCursor*>(cursor.release()));
}

void CloseCursor(std::unique_ptr<TZDBLocalCursor> Cursor) {
  Cursor.reset();
  Bench().world->Manager().UnlockObject(ltExclusive);
}

const std::vector<String> kColumns = {u"ID", u"Name"};

bool ExportTo(TZDBLocalCursor& Cursor, TZDBStream& Stream) {
  return Cursor.ExportTo(Stream, kColumns, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.', u"True",
                         u"False", false, -1);
}

void BM_TextExport(benchmark::State& state) {
  std::unique_ptr<TZDBLocalCursor> cursor = OpenCursor();
  int64_t bytes = 0;
  for (auto _ : state) {
    TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetAnsi);
    if (!ExportTo(*cursor, stream)) state.SkipWithError("the export stopped");
    bytes += stream.GetSize();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
  CloseCursor(std::move(cursor));
}

void BM_TextImport(benchmark::State& state) {
  std::unique_ptr<TZDBLocalCursor> cursor = OpenCursor();
  TZDBMemoryStream text(TZDBMemoryStream::CharacterSetAnsi);
  ExportTo(*cursor, text);
  for (auto _ : state) {
    state.PauseTiming();
    cursor->Empty(true);
    state.ResumeTiming();
    if (!cursor->ImportFrom(text, kColumns, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.',
                            u"True", u"False", false, -1)) {
      state.SkipWithError("the import stopped");
    }
  }
  if (cursor->GetRowCount() != kRows) state.SkipWithError("the import lost rows");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * text.GetSize());
  CloseCursor(std::move(cursor));
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/text.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* FilledSqlite() {
  std::filesystem::remove(Folder() + "/text.db");
  sqlite3* db = OpenSqlite();
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER, name TEXT); CREATE UNIQUE INDEX t_id ON t(id); "
               "CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
  for (int32_t i = 0; i < kRows; ++i) {
    const std::string name = NameAt(i);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// The same text the cursor writes: the ID, a comma, the name quoted with its quotes doubled, CR LF.
std::string SqliteExport(sqlite3* Db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(Db, "SELECT id, name FROM t", -1, &stmt, nullptr);
  std::string out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out += std::to_string(sqlite3_column_int(stmt, 0));
    out += ",\"";
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    for (const char* p = name; *p != 0; ++p) {
      out += *p;
      if (*p == '"') out += '"';
    }
    out += "\"\r\n";
  }
  sqlite3_finalize(stmt);
  return out;
}

void BM_PeerSqliteExport(benchmark::State& state) {
  sqlite3* db = FilledSqlite();
  int64_t bytes = 0;
  for (auto _ : state) bytes += static_cast<int64_t>(SqliteExport(db).size());
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
  sqlite3_close(db);
}

void BM_PeerSqliteImport(benchmark::State& state) {
  sqlite3* db = FilledSqlite();
  const std::string text = SqliteExport(db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  std::string name;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    size_t i = 0;
    while (i < text.size()) {
      int64_t id = 0;
      while (text[i] >= '0' && text[i] <= '9') id = id * 10 + (text[i++] - '0');
      ++i;  // the comma
      name.clear();
      ++i;  // the opening quote
      for (;;) {
        if (text[i] == '"') {
          if (text[i + 1] != '"') break;
          ++i;
        }
        name += text[i++];
      }
      i += 3;  // the closing quote, CR, LF
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
#endif

}  // namespace

BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextImport)->Unit(benchmark::kMillisecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSqliteImport)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"export of 100,000 rows as delimited text", "BM_TextExport", "BM_PeerSqliteExport"},
       {"import of 100,000 rows of delimited text", "BM_TextImport", "BM_PeerSqliteImport"}});
  std::filesystem::remove_all(Folder());
  return result;
}
