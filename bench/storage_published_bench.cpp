// Published updates on a real catalog table (RowID, ID Integer, Name VarChar(20), an index on ID, one
// on Name and the hidden primary key), each beside SQLite's session extension doing the same work on its
// own file in the same run:
//  - 20,000 inserts in one transaction into a published table, each logged as a record, then the log
//    saved into a stream; beside 20,000 prepared INSERTs in one transaction with a session attached,
//    then the session's changeset taken;
//  - the same inserts into a table that is not published, for the share of the logging;
//  - those 20,000 insert records applied to an empty table of another database, in one batch
//    update; beside the changeset applied to an empty database in one transaction.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/storage/table_manager_test_util.h"

#ifdef ZDB_HAVE_SQLITE
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::tablemanagertest::TTableShape;
using zdb::tablemanagertest::TTableWorld;

constexpr int32_t kRows = 20000;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/published_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

String NameOf(int32_t I) { return u"name" + FromUtf8(std::to_string(I % 997)); }

// An engine and a table in a folder of its own, made afresh.
struct TDatabase {
  TDatabase(const std::string& Sub, bool Published) {
    const std::string dir = Folder() + "/" + Sub;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(dir));
    TTableShape shape;
    shape.Published = Published;
    world = std::make_unique<TTableWorld>(*engine, Sub, nullptr, shape);
    world->Session().SetCurrentUser(world->Session().GetConfig().GetSystemUser());
    world->Table().GrantDefaultPrivileges();
    world->Manager().Open(false);
  }
  ~TDatabase() {
    world.reset();
    engine.reset();
  }
  void InsertRows() {
    TZDBTableManager& m = world->Manager();
    std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
    TZDBRowsetRowValues values(*m.GetRowsetManager(), world->Session().GetCharacterSet());
    values.SetRow(row.get());
    world->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      values.Clear();
      values.GetItem(1)->SetAsInteger(i);
      values.GetItem(2)->SetAsString(NameOf(i));
      int32_t number = 0, version = 0, counter = 0;
      m.Insert(values, number, version, counter);
    }
    world->Commit(false);
    values.SetRow(nullptr);
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TTableWorld> world;
};

void Inserts(benchmark::State& state, bool Published) {
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TDatabase db("insert", Published);
      TZDBMemoryStream log(CharacterSetUnicode);
      state.ResumeTiming();
      db.InsertRows();
      if (Published) db.world->Manager().SaveUpdatesToStream(log, true);
      state.PauseTiming();
      bytes = log.GetSize();
    }
    state.ResumeTiming();
  }
  state.counters["log_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same inserts into a table that is not published: what logging adds is the difference.
void BM_UnpublishedInserts(benchmark::State& state) { Inserts(state, false); }
void BM_PublishedInserts(benchmark::State& state) { Inserts(state, true); }

void BM_LoadUpdates(benchmark::State& state) {
  TZDBMemoryStream log(CharacterSetUnicode);
  {
    TDatabase source("source", true);
    source.InsertRows();
    source.world->Manager().SaveUpdatesToStream(log, true);
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      TDatabase target("target", false);
      TZDBTableManager& m = target.world->Manager();
      log.SetPosition(0);
      const int32_t total = log.ReadInteger();
      state.ResumeTiming();
      m.BeginBatchUpdate();
      m.BeginLoadUpdates(false);
      m.LoadUpdatesFromStream(log, total, false);
      m.EndLoadUpdates(false);
      m.EndBatchUpdate();
      state.PauseTiming();
      if (m.GetRowCount() != kRows) state.SkipWithError("rows missing after the load");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite(const std::string& Name) {
  std::filesystem::remove(Folder() + "/" + Name);
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/" + Name).c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, name TEXT); CREATE INDEX t_n ON t(n); "
               "CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  return db;
}

// The inserts with a session recording them; the changeset comes back in Changeset.
void SqliteInserts(sqlite3* Db, int& Size, void*& Changeset) {
  sqlite3_session* session = nullptr;
  sqlite3session_create(Db, "main", &session);
  sqlite3session_attach(session, "t");
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &stmt, nullptr);
  for (int32_t i = 0; i < kRows; ++i) {
    const std::string name = ToUtf8(NameOf(i));
    sqlite3_bind_int(stmt, 1, i + 1);
    sqlite3_bind_int(stmt, 2, i);
    sqlite3_bind_text(stmt, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3session_changeset(session, &Size, &Changeset);
  sqlite3session_delete(session);
}

void BM_PeerSqliteSessionInserts(benchmark::State& state) {
  int size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = OpenSqlite("insert.db");
    state.ResumeTiming();
    void* changeset = nullptr;
    SqliteInserts(db, size, changeset);
    state.PauseTiming();
    sqlite3_free(changeset);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["log_bytes"] = size;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PeerSqliteApplyChangeset(benchmark::State& state) {
  int size = 0;
  void* changeset = nullptr;
  {
    sqlite3* source = OpenSqlite("source.db");
    SqliteInserts(source, size, changeset);
    sqlite3_close(source);
  }
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = OpenSqlite("target.db");
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3changeset_apply(
        db, size, changeset, nullptr, [](void*, int, sqlite3_changeset_iter*) { return SQLITE_CHANGESET_OMIT; },
        nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  sqlite3_free(changeset);
  state.SetItemsProcessed(state.iterations() * kRows);
}
#endif

}  // namespace

BENCHMARK(BM_UnpublishedInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PublishedInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteSessionInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerSqliteApplyChangeset)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"20,000 logged inserts and the log saved", "BM_PublishedInserts/iterations:3",
        "BM_PeerSqliteSessionInserts/iterations:3"},
       {"20,000 insert records applied", "BM_LoadUpdates/iterations:3",
        "BM_PeerSqliteApplyChangeset/iterations:3"}});
  std::filesystem::remove_all(Folder());
  return result;
}
